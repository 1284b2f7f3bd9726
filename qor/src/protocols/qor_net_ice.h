// ICE (RFC 5245) records: candidates, pairs and check lists with their priorities, foundations, list
// operations and SDP forms, the credentials, and their dumps for the log.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "crypto/qor_hash_md5.h"
#include "net/qor_net_address.h"
#include "protocols/qor_net_stun.h"
#include "protocols/qor_sdp.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <utility>

namespace qor::network::ice
{
template <typename T>
class ref;

namespace hidden
{
// The count and identity that candidates and pairs share. The count is plain: the records belong to the one
// thread of their RTP session. The identity is a serial number of the process, from 1 up, that the dumps use
// to cross-reference records without writing memory addresses into the log.
class record
{
public:
    record(const record&) = delete;
    record& operator=(const record&) = delete;

    uint64_t id() const noexcept { return m_id; }

protected:
    record() noexcept;
    ~record() = default;

private:
    template <typename T>
    friend class ice::ref;

    int32_t m_references = 1;
    uint64_t m_id;
};
} // namespace hidden

// A counted reference to a candidate or pair; null is none.
template <typename T>
class ref
{
public:
    ref() noexcept = default;
    ref(std::nullptr_t) noexcept {}
    // Retains the record.
    explicit ref(T* record) noexcept : m_record(record) { retain(); }
    // Takes over the reference that a new record starts with.
    static ref adopt(T* record) noexcept
    {
        ref r;
        r.m_record = record;
        return r;
    }
    ref(const ref& other) noexcept : m_record(other.m_record) { retain(); }
    ref(ref&& other) noexcept : m_record(std::exchange(other.m_record, nullptr)) {}
    ~ref() { release(m_record); }

    ref& operator=(const ref& other) noexcept
    {
        T* previous = m_record;
        m_record = other.m_record;
        retain();
        release(previous);
        return *this;
    }
    ref& operator=(ref&& other) noexcept
    {
        if (this != &other)
            release(std::exchange(m_record, std::exchange(other.m_record, nullptr)));
        return *this;
    }
    void reset() noexcept { release(std::exchange(m_record, nullptr)); }

    T* get() const noexcept { return m_record; }
    T* operator->() const noexcept { return m_record; }
    T& operator*() const noexcept { return *m_record; }
    explicit operator bool() const noexcept { return m_record != nullptr; }
    friend bool operator==(const ref& a, const ref& b) noexcept { return a.m_record == b.m_record; }

private:
    void retain() const noexcept
    {
        if (m_record)
            ++m_record->m_references;
    }
    static void release(T* record) noexcept
    {
        if (record && --record->m_references == 0)
            delete record;
    }

    T* m_record = nullptr;
};

enum class candidate_type : int32_t
{
    host = 0,
    server_reflexive = 1,
    peer_reflexive = 2,
    relayed = 3,
};

enum class pair_state : int32_t
{
    frozen = 0,
    waiting = 1,
    in_progress = 2,
    succeeded = 3,
    failed = 4,
};

enum class role : int32_t
{
    controlling = 0,
    controlled = 1,
};

enum class check_list_state : int32_t
{
    running = 0,
    completed = 1,
    failed = 2,
};

// "Host", "Server Reflexive", "Peer Reflexive", "Relayed"; "(Invalid Value) " and the number otherwise.
string candidate_type_name(candidate_type type);
// "Frozen", "Waiting", "In Progress", "Succeeded", "Failed"; "(Invalid Value)" otherwise.
array_const_ref<char> pair_state_name(pair_state state) noexcept;
// "Running", "Completed", "Failed"; "(Invalid Value)" otherwise.
array_const_ref<char> check_list_state_name(check_list_state state) noexcept;
// "Controlling", "Controlled"; "(Invalid Value)" otherwise.
array_const_ref<char> role_name(role r) noexcept;

// Which type of candidate is preferred as the default one of a component; the highest merit wins.
struct default_candidate_merits
{
    int32_t host = 0;
    int32_t server_reflexive = 1;
    int32_t relayed = 2;

    void swap(default_candidate_merits& other) noexcept;
    // "Host", "ServerReflexive", "Relayed".
    void to_xml(xml::tree& element) const;

    friend bool operator==(const default_candidate_merits&, const default_candidate_merits&) noexcept = default;
};

class candidate : public hidden::record
{
public:
    static ref<candidate> create();
    // A candidate of type peer reflexive learned on the base: its address, the base's component and its
    // peer-reflexive priority, and the base's address as related address.
    static ref<candidate> make_peer_reflexive(const ref<candidate>& base, const network::address& learned);

    // The priority of the current type and component; the local preference must stay below 65536.
    uint32_t compute_priority(uint32_t local_preference) const noexcept;
    // 20 Base64 characters from the type, the IP of the base (or the own address) and of the server.
    string compute_foundation() const;

    // Takes a UDP candidate with a numeric address; false, changing nothing, for any other.
    bool from_sdp(const sdp::candidate& in);
    sdp::candidate& to_sdp(sdp::candidate& out) const;
    sdp::remote_candidate& to_sdp_remote_candidate(sdp::remote_candidate& out) const;
    void add_to_sdp(sdp::media_description& media) const;
    void add_remote_candidate_to_sdp(sdp::media_description& media) const;

    // The attributes; with the flag also a "Base" child, which is the element itself for a candidate
    // without base.
    void to_xml(xml::tree& element, bool with_base) const;
    // A "Candidate" element printed with indent 2 from the level.
    string to_string(int32_t level) const;

    int32_t component = 1;
    candidate_type type = candidate_type::host;
    uint32_t priority = 0;
    // What checks from this candidate carry in PRIORITY, and what a peer-reflexive candidate on it gets.
    uint32_t peer_reflexive_priority = 0;
    string foundation;
    network::address address;
    // The STUN or TURN server the candidate came from.
    network::address server_address;
    network::address related_address;
    // The host candidate of a server- or peer-reflexive one; none for other and for remote candidates.
    ref<candidate> base;

private:
    friend class ref<candidate>;
    candidate() noexcept = default;
    ~candidate() = default;
};

class candidate_pair : public hidden::record
{
public:
    // Frozen, with the pair priority for the role and the two foundations joined.
    static ref<candidate_pair> create(ref<candidate> local, ref<candidate> remote, role r);

    // The pair priority for the role from the two candidates' priorities.
    uint64_t compute_priority(role r) const noexcept;

    // The attributes and a "Check" child; with the flag also a "GeneratingPair" child.
    void to_xml(xml::tree& element, bool with_generating) const;
    // A "CandidatePair" element printed with indent 2 from the level.
    string to_string(int32_t level) const;

    ref<candidate> local;
    ref<candidate> remote;
    uint64_t priority = 0;
    string foundation;
    bool nominated = false;
    pair_state state = pair_state::frozen;
    // The magic cookie and the transaction id of the pair's connectivity check.
    stun::transaction_id check_id;
    // The role under which the check was sent.
    role check_role = role::controlling;
    // For a valid pair that was not itself checked: the pair whose check produced it.
    ref<candidate_pair> generating_pair;

private:
    friend class ref<candidate_pair>;
    candidate_pair(ref<candidate> local_candidate, ref<candidate> remote_candidate, role r);
    ~candidate_pair() = default;
};

// 2^32 × min(G, D) + 2 × max(G, D) + (1 when G > D), G the controlling side's candidate priority.
uint64_t pair_priority(uint32_t controlling, uint32_t controlled) noexcept;

class candidate_list : public array<ref<candidate>>
{
public:
    // The SDP candidates that `candidate::from_sdp` takes, in order; the others are dropped.
    void assign_from_sdp(array_const_ref<sdp::candidate> candidates);
    // Of candidates with equal address and the same base, the one of higher priority stays, in the earlier
    // place; of equal priorities the earlier one.
    void remove_redundant();
    // The index of the host, server-reflexive or relayed candidate of the component with the highest merit
    // (the first of equal merits), or the size when there is none.
    int32_t find_default(int32_t component, const default_candidate_merits& merits) const noexcept;
    // Releases that many candidates from the end.
    void truncate(int32_t count) noexcept;
};

// Held in descending priority.
class pair_list : public array<ref<candidate_pair>>
{
public:
    // The first component-1 pair of each foundation becomes waiting.
    void unfreeze_first_of_each_foundation();
    // Every frozen pair of exactly that foundation becomes waiting.
    void unfreeze_foundation(array_const_ref<char> foundation) noexcept;
    // Before the first pair of strictly lower priority; returns the index.
    int32_t insert_by_priority(ref<candidate_pair> pair);
    ref<candidate_pair> find_first_in_state(pair_state state) const noexcept;
    bool has_waiting() const noexcept;
    // Every pair succeeded or failed; true when empty.
    bool all_finished() const noexcept;
    // True when empty.
    bool all_frozen() const noexcept;
    // Some pair's local candidate has the component.
    bool has_component(int32_t component) const noexcept;
    // The first or last nominated pair of the component (by its local candidate), or none.
    ref<candidate_pair> find_nominated(int32_t component) const noexcept;
    ref<candidate_pair> find_last_nominated(int32_t component) const noexcept;
    // For a new list replacing `older`: every pair takes the default state, or the state, check id and role of
    // the older pair between the same addresses; where that pair succeeded, the valid list's references to
    // it move to the new one.
    void inherit_states(pair_list& valid_list, const pair_list& older, pair_state default_state);

    // "PairCount", then a "ValidPair" child per pair: the whole pair when it was generated by a check, else
    // its "Id" alone.
    void valid_list_to_xml(xml::tree& element) const;
};

// Negative when the first pair comes before the second.
using pair_comparison = int32_t (*)(const candidate_pair&, const candidate_pair&);

// -1 when the first has the higher priority, 1 when the lower, 0 when equal.
int32_t compare_priority(const candidate_pair& a, const candidate_pair& b) noexcept;
// In place, by heap sort: pairs that compare equal keep no particular order.
void sort_by_priority(pair_list& pairs, pair_comparison compare) noexcept;
// The pairs of equal component and address family in descending priority, a server-reflexive local
// candidate replaced by its base, duplicates pruned, each with a fresh transaction id.
pair_list form_check_list(const candidate_list& local, const candidate_list& remote, role r);

struct check_list
{
    pair_list pairs;
    check_list_state state = check_list_state::running;

    // Every pair priority for the role, then the list sorted again.
    void recompute_priorities(role r) noexcept;
    // "State", "PairCount" and a "CandidatePair" child per pair.
    void to_xml(xml::tree& element) const;
    // A "CheckList" element printed with indent 2 from the level.
    string to_string(int32_t level) const;
};

struct credentials
{
    string ufrag;
    string password;

    // A 6-digit user fragment and a 32-digit password of upper-case hex from the cryptographic generator.
    void generate();
    // At least 4 characters of user fragment and 22 of password.
    bool is_conforming() const noexcept;
    // Each value from the media level where it is set there, else from the session level; stored only when
    // the two conform.
    bool from_sdp(const sdp::media_ice& media, const sdp::session_ice& session);
    // "Ufrag" and "Conforming"; the password is never written.
    void to_xml(xml::tree& element) const;
};

// A stream's own ICE state: its credentials and candidates, the checks and the pairs chosen.
struct local_info
{
    credentials local_credentials;
    candidate_list local_candidates;
    check_list checks;
    pair_list valid_list;
    pair_list triggered_checks;
    ref<candidate_pair> selected_rtp;
    ref<candidate_pair> selected_rtcp;
};

// One entry of the peer's remote-candidates attribute.
struct remote_candidate
{
    int32_t component = 0;
    network::address address;
};

class remote_candidate_list : public array<remote_candidate>
{
public:
    // The entries with a component of 1 to 256, a port and a numeric address, in order.
    void assign_from_sdp(array_const_ref<sdp::remote_candidate> entries);
};

// Sets the IPv4 value from dotted text, else the IPv6 value from IPv6 text; false, changing nothing, for
// anything else and for the unspecified addresses 0.0.0.0 and ::, which hold no IP.
bool parse_numeric_address(network::address& out, array_const_ref<char> text) noexcept;
// The IP as foundations hash it: IPv4 as 4 little-endian bytes, IPv6 as eight 32-bit little-endian groups.
void hash_address(hash::md5::computer_optimized& md5, const network::address& a) noexcept;
} // namespace qor::network::ice
