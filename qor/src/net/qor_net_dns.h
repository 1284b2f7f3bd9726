// Name resolution: requests, the five record types, record type numbers, transaction results, the wire
// format, and the DNS client with its cache, recursion from the root servers and CNAME chains.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
} // namespace qor::network

namespace qor::network::dns
{
// What a caller asks for and gets back with the answer.
struct request
{
    // Compared ignoring ASCII case; a trailing dot is part of the name.
    string name;
    // The caller's own value, never interpreted.
    uint64_t context = 0;
};

// The answer to a request: the request handed back, and the records, or none when nothing was found.
template <typename Record>
using answer_callback = callback<void(auto_ptr<request>, auto_ptr<array<Record>>)>;

// Every record begins with these: the lifetime in milliseconds (negative when none was given) and the time
// the record was decoded or made up.
struct record_times
{
    int64_t time_to_live = -1;
    time::stopwatch received;
};

namespace a
{
struct record : record_times
{
    // The first octet most significant.
    uint32_t address = 0;
};
using callback = answer_callback<record>;
} // namespace a

namespace aaaa
{
struct record : record_times
{
    ipv6_address address;
};
using callback = answer_callback<record>;
} // namespace aaaa

namespace mx
{
struct record : record_times
{
    uint16_t preference = 0;
    string exchange;
};
using callback = answer_callback<record>;
} // namespace mx

namespace srv
{
struct record : record_times
{
    // Provided, so that a record made in place is not zeroed before its members are set.
    record() noexcept {}

    uint16_t priority = 0;
    uint16_t weight = 0;
    string target;
    uint16_t port = 0;
    // Addresses of the target that came in the same response.
    array<a::record> a_records;
    array<aaaa::record> aaaa_records;
};
using callback = answer_callback<record>;
// Reorders [first, end) of one priority group as RFC 2782 selects: each place drawn in proportion to the
// weights of the records not yet placed; zero weights stay last. `weight_sum` is the group's sum.
void shuffle_by_weight(array<record>& records, int32_t first, int32_t end, uint32_t weight_sum,
                       random::uniform::generator& draws);
} // namespace srv

namespace naptr
{
struct record : record_times
{
    uint16_t order = 0;
    uint16_t preference = 0;
    string flags;
    // The first piece of the services text; the pieces after it, which "+" separates, follow.
    string service;
    array<string> more_services;
    string regexp;
    string replacement;
};
using callback = answer_callback<record>;
// Splits the services text at "+" into `service` and `more_services`; false for a malformed text.
bool parse_services(record& out, array_const_ref<char> services);
} // namespace naptr

// The standard resource-record type numbers.
using record_type = int32_t;
namespace record_types
{
inline constexpr record_type a = 1;
inline constexpr record_type ns = 2;
inline constexpr record_type cname = 5;
inline constexpr record_type soa = 6;
inline constexpr record_type mx = 15;
inline constexpr record_type aaaa = 28;
inline constexpr record_type srv = 33;
inline constexpr record_type naptr = 35;
inline constexpr record_type opt = 41;
} // namespace record_types
// "A", "AAAA", "SRV" and the other names of log entries; "!!!" for a number without one.
array_const_ref<char> type_name(record_type type) noexcept;

// The outcome of one transaction.
enum class result : int32_t
{
    success = 0,
    invalid_name = 1,
    logic_error = 2,
    invalid_answer = 3,
    timeout = 4,
};
// "Success", "Invalid Name", "Logic Error", "Invalid Answer", "Timeout"; "!!!" for other values.
array_const_ref<char> result_name(result value) noexcept;

// IPv6 values in the order of ipv6_address::compare.
struct ipv6_order
{
    static bool less(const ipv6_address& a, const ipv6_address& b) noexcept { return ipv6_address::compare(a, b) < 0; }
    static bool equal(const ipv6_address& a, const ipv6_address& b) noexcept { return a == b; }
};

// One question of a message; the numbers are the 16-bit wire values. Its name views text that the message
// owns.
struct question
{
    array_const_ref<char> name;
    int32_t type = 0;
    int32_t record_class = 0;
};

struct resource_record
{
    // Labels joined with ".", bytes as they stand, no trailing dot; the root is empty. Views text that the
    // message owns; records whose names point at one name share its text.
    array_const_ref<char> name;
    int32_t type = 0;
    int32_t record_class = 0;
    // Seconds, at most 604800.
    uint32_t ttl = 0;
    // Where the RDATA starts in the message, for names that point elsewhere in it.
    int32_t data_offset = 0;
    // The RDATA inside the message's `raw`.
    array_const_ref<unsigned char> data;
};

// One parsed DNS message. Its names and RDATA view its own storage, so it is neither copied nor moved.
struct message
{
    // The texts of a message's names, kept where they were first written.
    class name_texts
    {
    public:
        name_texts() noexcept = default;
        name_texts(const name_texts&) = delete;
        name_texts& operator=(const name_texts&) = delete;
        array_const_ref<char> keep(array_const_ref<char> text);

    private:
        static constexpr int32_t inline_size = 256;
        char m_inline[inline_size];
        int32_t m_used = 0;
        array<array<char>> m_more;
    };

    message() noexcept = default;
    message(const message&) = delete;
    message& operator=(const message&) = delete;

    array<unsigned char> raw;
    uint16_t id = 0;
    bool is_query = false;
    int32_t opcode = 0;
    bool authoritative = false;
    bool truncated = false;
    bool recursion_desired = false;
    bool recursion_available = false;
    int32_t response_code = 0;
    array<question> questions;
    array<resource_record> answers;
    array<resource_record> authorities;
    array<resource_record> additionals;
    name_texts names;

    // None for a malformed message; the question and the identifier are not looked at.
    static auto_ptr<message> parse(array_const_ref<unsigned char> bytes);
};

// Appends the domain name at the offset, following compression pointers, and moves the offset past the
// bytes the name takes there. False for label types 0x40 and 0x80, a cut-off name and a pointer loop,
// leaving the name as it was. With a carver, the text of a name read into an empty string is carved from it.
bool read_name(string& name, array_const_ref<unsigned char> bytes, int32_t& offset, block_carver* carver = nullptr);
// The name at a pointer target; no byte is visited twice.
bool read_name_at(string& name, array_const_ref<unsigned char> bytes, int32_t offset);
// True when the two wire-form questions at offset 12 ask the same (name ignoring ASCII case, type, class).
bool same_question(array_const_ref<unsigned char> query, array_const_ref<unsigned char> answer);

// The lines of a record set for log entries: a header, then one line per record led by its remaining
// seconds; "nullptr" for none.
string records_text(const shared_ptr<array<a::record>>& records);
string records_text(const shared_ptr<array<aaaa::record>>& records);
string records_text(const shared_ptr<array<mx::record>>& records);
string records_text(const shared_ptr<array<srv::record>>& records);
string records_text(const shared_ptr<array<naptr::record>>& records);

// The thirteen root name servers a to m of the published root hints, port 53.
array_const_ref<address> root_nameservers();
// Appends the root name servers in table order.
void append_root_nameservers(array<address>& out);

// A hook asked before the hosts file and the resolvers for every name the communicator looks up; an
// answer it gives is used in place of theirs. The base answers nothing.
class preprocessor
{
public:
    preprocessor() noexcept = default;
    preprocessor(const preprocessor&) = delete;
    preprocessor& operator=(const preprocessor&) = delete;
    virtual ~preprocessor() = default;

    // None: no answer, ask the next source.
    virtual auto_ptr<array<a::record>> query_a(array_const_ref<char> name);
    virtual auto_ptr<array<aaaa::record>> query_aaaa(array_const_ref<char> name);
    virtual auto_ptr<array<srv::record>> query_srv(array_const_ref<char> name);
    virtual auto_ptr<array<mx::record>> query_mx(array_const_ref<char> name);
    virtual auto_ptr<array<naptr::record>> query_naptr(array_const_ref<char> name);
};

namespace hidden
{
// While a list is installed the client starts from it in place of the root servers; null restores the
// table. For tests; returns the list installed before.
const array<address>* install_test_root_nameservers(const array<address>* roots) noexcept;
} // namespace hidden

// The resolver of the communicator: answers from the cache or asks name servers through its transport,
// recursing from the root servers when none is configured and following CNAME chains. Answers are always
// posted to the transport's dispatcher, never given inside a call.
class client
{
public:
    struct options
    {
        // Asked in list order; usable only with a numeric address, whose port is the server's. Empty: the
        // root servers.
        array<address> nameservers;
        // Nonzero asks every query for DNSSEC records.
        int32_t dnssec_ok = 0;
    };

    // Sends transactions to name servers and hands each back once, through a posted message.
    class transport
    {
    public:
        // One question in flight and what its name servers answered.
        struct transaction
        {
            uint32_t serial = 0;
            string query_name;
            record_type query_type = 0;
            array<unsigned char> request_message;
            array<unsigned char> response_message;
            // Most preferred first.
            array<address> nameservers;
            // Name servers still to be resolved into addresses.
            array<string> nameserver_names;
            array_set<uint32_t> responded_ipv4;
            array_set<ipv6_address, ipv6_order> responded_ipv6;
            address responding_nameserver;
            auto_ptr<handle> nameserver_a_request;
            auto_ptr<handle> nameserver_aaaa_request;
            result outcome = result::success;
            // The budget that keeps a hostile zone from holding a transaction for ever.
            time::stopwatch created;
            int32_t referrals = 0;
            int32_t cname_steps = 0;
            int32_t nameserver_resolutions = 0;
        };
        using completion = callback<void(auto_ptr<transaction>)>;

        transport() noexcept = default;
        transport(const transport&) = delete;
        transport& operator=(const transport&) = delete;
        virtual ~transport() = default;
        // The dispatcher that completions and the client's own answers run on.
        virtual const shared_ptr<qor::message::dispatcher>& sender() const noexcept = 0;
        virtual void start_transaction(auto_ptr<transaction> t, completion done) = 0;
        // One tick at once, once anything has been started.
        virtual void send_now() = 0;

        void start(auto_ptr<transaction> t, completion done) { start_transaction(std::move(t), std::move(done)); }
    };
    class transport2;
    using transaction = transport::transaction;

    // A queued request; it is the handle that the caller holds.
    template <typename Record>
    class pending_request;

    // The budget of one transaction; past any of them it ends with a time-out.
    static constexpr int32_t max_referrals = 32;
    static constexpr int32_t max_cname_steps = 16;
    static constexpr int32_t max_nameserver_resolutions = 8;
    static constexpr int64_t max_transaction_ms = 30'000;
    static constexpr int32_t request_timeout_ms = 20'000;
    static constexpr int64_t negative_ttl_ms = 30'000;

    // The transport goes through the communicator's sockets, dispatcher and communication flag.
    explicit client(communicator2& owner);
    // Over another transport, for tests.
    explicit client(auto_ptr<transport> replacement);
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    // Answers every waiting request with none.
    ~client();

    // Copies the options, then drops the unusable name servers.
    void set_options(const options& replacement);
    // Drops every name server without a numeric address, listing them in one Error entry.
    void ensure_valid_options();
    const options& get_options() const noexcept { return m_options; }

    // The callback runs once, later, with the request and the records or none; never after the handle has
    // gone.
    auto_ptr<handle> query_a(auto_ptr<request> asked, a::callback done);
    auto_ptr<handle> query_aaaa(auto_ptr<request> asked, aaaa::callback done);
    auto_ptr<handle> query_srv(auto_ptr<request> asked, srv::callback done);
    auto_ptr<handle> query_naptr(auto_ptr<request> asked, naptr::callback done);

    // Empties every cache; waiting requests and transactions in flight go on.
    void clear_cache();

    // Writes the query of the name; `invalid_name` for a label of 64 characters or more.
    result make_query(array<unsigned char>& out, array_const_ref<char> name, record_type type) const;

    // The resolution engine's steps, public for tests that feed them crafted answers.
    auto_ptr<transaction> create_transaction(array_const_ref<char> name, record_type type);
    void reset_nameservers(transaction& t) const;
    void transaction_complete(auto_ptr<transaction> t);
    // True when the transaction is finished (delivered or joined), false when it was redirected to a CNAME
    // target; the message is consumed.
    bool extract_records(transaction& t, auto_ptr<message> parsed);

    transport& name_server_transport() noexcept { return *m_transport; }
    int32_t held_transaction_count() const noexcept { return m_held.size(); }
    uint64_t next_serial() const noexcept { return m_next_serial; }

    template <typename Record>
    struct type_state;

private:
    template <typename Record>
    friend class pending_request;

    template <typename Record>
    auto_ptr<handle> query(type_state<Record>& state, record_type type, auto_ptr<request> asked,
                           answer_callback<Record> done);
    template <typename Record>
    void add(type_state<Record>& state, record_type type, pending_request<Record>& pending);
    template <typename Record>
    void finish_transaction(type_state<Record>& state, const transaction& t, shared_ptr<array<Record>> records);
    template <typename Record>
    bool extract(type_state<Record>& state, transaction& t, auto_ptr<message> parsed);

    bool is_nameserver_error(transaction& t, const message& m) const;
    bool recurse(transaction& t, const message& m) const;
    void hold(auto_ptr<transaction> t);
    void nameserver_a_done(auto_ptr<request> asked, auto_ptr<array<a::record>> records);
    void nameserver_aaaa_done(auto_ptr<request> asked, auto_ptr<array<aaaa::record>> records);
    void nameserver_query_complete(int32_t index);
    // 0 go on, 1 redirected to the target, 2 joined to the transaction that resolves it.
    class names_in_progress;
    int32_t process_cname(names_in_progress& names, transaction& t, array_const_ref<char> target);
    void resubmit(auto_ptr<transaction> t);
    // Gives up on the transaction: no further name server is asked.
    static void give_up(transaction& t) noexcept;
    static bool over_budget(const transaction& t) noexcept;

    auto_ptr<type_state<a::record>> m_a;
    auto_ptr<type_state<aaaa::record>> m_aaaa;
    auto_ptr<type_state<srv::record>> m_srv;
    auto_ptr<type_state<mx::record>> m_mx;
    auto_ptr<type_state<naptr::record>> m_naptr;
    auto_ptr<transport> m_transport;
    array<auto_ptr<transaction>> m_held;
    options m_options;
    uint64_t m_next_serial = 0;
    // The draws of the SRV weight shuffles, seeded once at the first.
    auto_ptr<random::uniform::generator> m_random;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::network::dns
