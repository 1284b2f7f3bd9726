#include "protocols/qor_net_ice.h"

#include "core/qor_array_set.h"
#include "core/qor_base64.h"
#include "core/qor_byte_order.h"
#include "core/qor_hex.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "crypto/qor_random_fortuna.h"

#include <atomic>
#include <cstring>
#include <iterator>

namespace qor::network::ice
{
namespace
{
using text = array_const_ref<char>;

std::atomic<uint64_t> last_record_id{0};

constexpr text sdp_type_names[] = {"host", "srflx", "prflx", "relay"};
constexpr int32_t type_count = int32_t(std::size(sdp_type_names));

text sdp_type_name(candidate_type type) noexcept
{
    const int32_t index = int32_t(type);
    return index >= 0 && index < type_count ? sdp_type_names[index] : text();
}

uint32_t type_preference(candidate_type type) noexcept
{
    switch (type) {
    case candidate_type::host:
        return 126;
    case candidate_type::server_reflexive:
    case candidate_type::peer_reflexive:
        return 100;
    default:
        return 0;
    }
}

// One bit per type, set unless the candidate is of that type.
unsigned char foundation_type_byte(candidate_type type) noexcept
{
    unsigned char byte = 0;
    const candidate_type types[] = {candidate_type::host, candidate_type::server_reflexive,
                                    candidate_type::peer_reflexive, candidate_type::relayed};
    for (int bit = 0; bit < 4; ++bit)
        if (type != types[bit])
            byte |= (unsigned char)(1u << bit);
    return byte;
}

// A decimal from `min` to `max` that takes up the whole text.
bool parse_whole(text t, uint64_t min, uint64_t max, uint64_t& out) noexcept
{
    text rest;
    uint64_t value = 0;
    if (!parse_unsigned_decimal(value, min, max, t, &rest) || !rest.empty())
        return false;
    out = value;
    return true;
}

bool parse_component(text t, int32_t& out) noexcept
{
    uint64_t value = 0;
    if (!parse_whole(t, 1, 256, value))
        return false;
    out = int32_t(value);
    return true;
}

string decimal(int64_t value)
{
    string out;
    append_decimal(out, value);
    return out;
}

// Empties the address in place.
void clear_address(network::address& a) noexcept
{
    a.host.clear();
    a.ipv4 = 0;
    a.ipv6 = ipv6_address();
    a.port = 0;
    a.second_text.clear();
}

// The same component and address between the local candidates, and the same address between the remote ones.
bool same_endpoints(const candidate_pair& a, const candidate_pair& b) noexcept
{
    return a.local->component == b.local->component && a.local->address == b.local->address &&
           a.remote->address == b.remote->address;
}

// Moves the element at `from` down the heap within [0, end) while a child comes after it.
void sift_down(pair_list& pairs, int32_t from, int32_t end, pair_comparison compare) noexcept
{
    int32_t parent = from;
    for (;;) {
        const int32_t left = 2 * parent + 1;
        if (left >= end)
            return;
        int32_t chosen = parent;
        if (compare(*pairs[left], *pairs[chosen]) > 0)
            chosen = left;
        const int32_t right = left + 1;
        if (right < end && compare(*pairs[right], *pairs[chosen]) > 0)
            chosen = right;
        if (chosen == parent)
            return;
        std::swap(pairs[parent], pairs[chosen]);
        parent = chosen;
    }
}
} // namespace

hidden::record::record() noexcept : m_id(last_record_id.fetch_add(1, std::memory_order_relaxed) + 1) {}

void default_candidate_merits::swap(default_candidate_merits& other) noexcept
{
    std::swap(*this, other);
}

// --- Candidates ----------------------------------------------------------------------------------

ref<candidate> candidate::create()
{
    return ref<candidate>::adopt(new candidate());
}

ref<candidate> candidate::make_peer_reflexive(const ref<candidate>& base, const network::address& learned)
{
    ref<candidate> made = create();
    made->component = base->component;
    made->type = candidate_type::peer_reflexive;
    made->address = learned;
    made->base = base;
    made->priority = base->peer_reflexive_priority;
    made->foundation = made->compute_foundation();
    made->related_address = base->address;
    return made;
}

uint32_t candidate::compute_priority(uint32_t local_preference) const noexcept
{
    return (((type_preference(type) << 16) + local_preference + 1) << 8) - uint32_t(component);
}

string candidate::compute_foundation() const
{
    hash::md5::computer_optimized md5;
    md5.update(foundation_type_byte(type));
    hash_address(md5, base ? base->address : address);
    if (type != candidate_type::host)
        hash_address(md5, server_address);
    const hash::md5::digest digest = md5.finish();
    string out;
    base64::append_encoded(out, array_const_ref<unsigned char>(digest.data(), 15), base64::standard_alphabet);
    return out;
}

bool candidate::from_sdp(const sdp::candidate& in)
{
    if (!text::equals_nocase(in.transport, "udp") || in.foundation.empty())
        return false;
    int32_t type_index = 0;
    while (type_index < type_count && !(text(in.type) == sdp_type_names[type_index]))
        ++type_index;
    int32_t new_component = 0;
    uint64_t new_priority = 0;
    uint16_t new_port = 0;
    network::address ip;
    if (type_index == type_count || !parse_component(in.component, new_component) ||
        !parse_whole(in.priority, 1, 0x7FFFFFFF, new_priority) || !parse_port(in.port, new_port) ||
        !parse_numeric_address(ip, in.address))
        return false;
    foundation.assign(in.foundation);
    component = new_component;
    type = candidate_type(type_index);
    priority = uint32_t(new_priority);
    peer_reflexive_priority = 0;
    clear_address(address);
    address.ipv4 = ip.ipv4;
    address.ipv6 = ip.ipv6;
    address.port = new_port;
    clear_address(server_address);
    clear_address(related_address);
    base.reset();
    return true;
}

sdp::candidate& candidate::to_sdp(sdp::candidate& out) const
{
    out.foundation.assign(foundation);
    out.component = decimal(component);
    out.transport.assign("UDP");
    out.priority = decimal(priority);
    out.address = address.numeric_host_text({});
    out.port = decimal(address.port);
    out.type.assign(sdp_type_name(type));
    if (type == candidate_type::host) {
        out.related_address.clear();
        out.related_port.clear();
    } else {
        out.related_address = related_address.numeric_host_text({});
        out.related_port = decimal(related_address.port);
    }
    out.extensions.clear();
    return out;
}

sdp::remote_candidate& candidate::to_sdp_remote_candidate(sdp::remote_candidate& out) const
{
    out.component = decimal(component);
    out.address = address.numeric_host_text({});
    out.port = decimal(address.port);
    return out;
}

void candidate::add_to_sdp(sdp::media_description& media) const
{
    to_sdp(media.attributes.ice.candidates.emplace_back());
}

void candidate::add_remote_candidate_to_sdp(sdp::media_description& media) const
{
    to_sdp_remote_candidate(media.attributes.ice.remote_candidates.emplace_back());
}

void candidate_list::assign_from_sdp(array_const_ref<sdp::candidate> candidates)
{
    clear();
    reserve(candidates.size());
    for (const sdp::candidate& in : candidates) {
        ref<candidate> c = candidate::create();
        if (c->from_sdp(in))
            push_back(std::move(c));
    }
}

void candidate_list::remove_redundant()
{
    for (int32_t later = size() - 1; later >= 1; --later) {
        for (int32_t earlier = later - 1; earlier >= 0; --earlier) {
            const candidate& a = *(*this)[earlier];
            const candidate& b = *(*this)[later];
            if (!(a.address == b.address) || a.base != b.base)
                continue;
            if (b.priority > a.priority)
                std::swap((*this)[earlier], (*this)[later]);
            erase(later);
            break;
        }
    }
}

int32_t candidate_list::find_default(int32_t component, const default_candidate_merits& merits) const noexcept
{
    int32_t found = size();
    int32_t best = 0;
    for (int32_t i = 0; i < size(); ++i) {
        const candidate& c = *(*this)[i];
        if (c.component != component)
            continue;
        int32_t merit = 0;
        switch (c.type) {
        case candidate_type::host:
            merit = merits.host;
            break;
        case candidate_type::server_reflexive:
            merit = merits.server_reflexive;
            break;
        case candidate_type::relayed:
            merit = merits.relayed;
            break;
        default:
            continue;
        }
        if (found == size() || merit > best) {
            found = i;
            best = merit;
        }
    }
    return found;
}

void candidate_list::truncate(int32_t count) noexcept
{
    pop_back(count < size() ? count : size());
}

// --- Pairs ---------------------------------------------------------------------------------------

uint64_t pair_priority(uint32_t controlling, uint32_t controlled) noexcept
{
    const uint64_t low = controlling < controlled ? controlling : controlled;
    const uint64_t high = controlling < controlled ? controlled : controlling;
    return (low << 32) + 2 * high + (controlling > controlled ? 1 : 0);
}

candidate_pair::candidate_pair(ref<candidate> local_candidate, ref<candidate> remote_candidate, role r)
    : local(std::move(local_candidate)), remote(std::move(remote_candidate))
{
    priority = compute_priority(r);
    foundation.reserve(local->foundation.size() + remote->foundation.size());
    foundation.append(local->foundation).append(remote->foundation);
}

ref<candidate_pair> candidate_pair::create(ref<candidate> local, ref<candidate> remote, role r)
{
    return ref<candidate_pair>::adopt(new candidate_pair(std::move(local), std::move(remote), r));
}

uint64_t candidate_pair::compute_priority(role r) const noexcept
{
    return r == role::controlling ? pair_priority(local->priority, remote->priority)
                                  : pair_priority(remote->priority, local->priority);
}

int32_t compare_priority(const candidate_pair& a, const candidate_pair& b) noexcept
{
    if (a.priority > b.priority)
        return -1;
    return a.priority < b.priority ? 1 : 0;
}

void sort_by_priority(pair_list& pairs, pair_comparison compare) noexcept
{
    const int32_t n = pairs.size();
    for (int32_t parent = n / 2 - 1; parent >= 0; --parent)
        sift_down(pairs, parent, n, compare);
    for (int32_t k = n - 1; k >= 1; --k) {
        std::swap(pairs[0], pairs[k]);
        sift_down(pairs, 0, k, compare);
    }
}

pair_list form_check_list(const candidate_list& local, const candidate_list& remote, role r)
{
    pair_list pairs;
    for (const ref<candidate>& l : local)
        for (const ref<candidate>& m : remote)
            if (l->component == m->component && (l->address.ipv4 != 0) == (m->address.ipv4 != 0))
                pairs.push_back(candidate_pair::create(l, m, r));
    sort_by_priority(pairs, compare_priority);
    for (int32_t i = pairs.size() - 1; i >= 0; --i) {
        candidate_pair& p = *pairs[i];
        if (p.local->type == candidate_type::server_reflexive && p.local->base)
            p.local = p.local->base;
    }
    for (int32_t later = pairs.size() - 1; later >= 1; --later) {
        for (int32_t earlier = later - 1; earlier >= 0; --earlier) {
            if (pairs[earlier]->local == pairs[later]->local && pairs[earlier]->remote == pairs[later]->remote) {
                pairs.erase(later);
                break;
            }
        }
    }
    // One draw from the generator for all the transaction ids.
    constexpr int32_t id_size = stun::transaction_id::id_size;
    array<unsigned char> ids;
    ids.resize(pairs.size() * id_size);
    random::fortuna::fill(ids);
    for (int32_t i = 0; i < pairs.size(); ++i)
        std::memcpy(pairs[i]->check_id.bytes + stun::transaction_id::cookie_size, ids.data() + i * id_size,
                    size_t(id_size));
    return pairs;
}

void check_list::recompute_priorities(role r) noexcept
{
    for (const ref<candidate_pair>& p : pairs)
        p->priority = p->compute_priority(r);
    sort_by_priority(pairs, compare_priority);
}

void pair_list::unfreeze_first_of_each_foundation()
{
    array_set<text> seen;
    for (const ref<candidate_pair>& p : *this)
        if (p->local->component == 1 && seen.insert(text(p->foundation)))
            p->state = pair_state::waiting;
}

void pair_list::unfreeze_foundation(array_const_ref<char> foundation) noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->state == pair_state::frozen && text(p->foundation) == foundation)
            p->state = pair_state::waiting;
}

int32_t pair_list::insert_by_priority(ref<candidate_pair> pair)
{
    int32_t index = 0;
    while (index < size() && (*this)[index]->priority >= pair->priority)
        ++index;
    insert(index, std::move(pair));
    return index;
}

ref<candidate_pair> pair_list::find_first_in_state(pair_state state) const noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->state == state)
            return p;
    return nullptr;
}

bool pair_list::has_waiting() const noexcept
{
    return bool(find_first_in_state(pair_state::waiting));
}

bool pair_list::all_finished() const noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->state != pair_state::succeeded && p->state != pair_state::failed)
            return false;
    return true;
}

bool pair_list::all_frozen() const noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->state != pair_state::frozen)
            return false;
    return true;
}

bool pair_list::has_component(int32_t component) const noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->local->component == component)
            return true;
    return false;
}

ref<candidate_pair> pair_list::find_nominated(int32_t component) const noexcept
{
    for (const ref<candidate_pair>& p : *this)
        if (p->nominated && p->local->component == component)
            return p;
    return nullptr;
}

ref<candidate_pair> pair_list::find_last_nominated(int32_t component) const noexcept
{
    for (int32_t i = size() - 1; i >= 0; --i)
        if ((*this)[i]->nominated && (*this)[i]->local->component == component)
            return (*this)[i];
    return nullptr;
}

void pair_list::inherit_states(pair_list& valid_list, const pair_list& older, pair_state default_state)
{
    for (int32_t i = size() - 1; i >= 0; --i) {
        const ref<candidate_pair>& pair = (*this)[i];
        pair->state = default_state;
        int32_t match = older.size() - 1;
        while (match >= 0 && !same_endpoints(*older[match], *pair))
            --match;
        if (match < 0)
            continue;
        const candidate_pair& old = *older[match];
        pair->state = old.state;
        pair->check_id = old.check_id;
        pair->check_role = old.check_role;
        if (pair->state != pair_state::succeeded)
            continue;
        for (ref<candidate_pair>& valid : valid_list) {
            if (valid.get() == &old)
                valid = pair;
            else if (valid->generating_pair.get() == &old)
                valid->generating_pair = pair;
        }
    }
}

// --- Credentials and addresses ---------------------------------------------------------------------

void credentials::generate()
{
    unsigned char bytes[19];
    random::fortuna::fill(array_ref<unsigned char>(bytes, int32_t(sizeof bytes)));
    ufrag.clear();
    password.clear();
    append_hex(ufrag, array_const_ref<unsigned char>(bytes, 3), false);
    append_hex(password, array_const_ref<unsigned char>(bytes + 3, 16), false);
    qor::hidden::wipe(bytes, sizeof bytes);
}

bool credentials::is_conforming() const noexcept
{
    return ufrag.size() >= 4 && password.size() >= 22;
}

bool credentials::from_sdp(const sdp::media_ice& media, const sdp::session_ice& session)
{
    credentials taken;
    taken.ufrag.assign(media.ufrag.empty() ? session.ufrag : media.ufrag);
    taken.password.assign(media.pwd.empty() ? session.pwd : media.pwd);
    if (!taken.is_conforming())
        return false;
    ufrag.swap(taken.ufrag);
    password.swap(taken.password);
    return true;
}

void remote_candidate_list::assign_from_sdp(array_const_ref<sdp::remote_candidate> entries)
{
    clear();
    for (const sdp::remote_candidate& in : entries) {
        remote_candidate entry;
        if (parse_component(in.component, entry.component) && parse_port(in.port, entry.address.port) &&
            parse_numeric_address(entry.address, in.address))
            push_back(std::move(entry));
    }
}

bool parse_numeric_address(network::address& out, array_const_ref<char> t) noexcept
{
    // The unspecified addresses hold no IP: 0.0.0.0 would count as IPv6 and pair with the IPv6 candidates.
    uint32_t ipv4 = 0;
    ipv6_address ipv6;
    if (ipv4_address::parse(t, ipv4)) {
        if (ipv4 == 0)
            return false;
        out.ipv4 = ipv4;
        return true;
    }
    if (!ipv6_address::parse(t, ipv6) || ipv6.is_zero())
        return false;
    out.ipv6 = ipv6;
    return true;
}

void hash_address(hash::md5::computer_optimized& md5, const network::address& a) noexcept
{
    unsigned char bytes[32];
    if (a.ipv6.is_zero()) {
        byte_order::store_le<uint32_t>(bytes, a.ipv4);
        md5.update(array_const_ref<unsigned char>(bytes, 4));
        return;
    }
    for (int i = 0; i < 8; ++i)
        byte_order::store_le<uint32_t>(bytes + 4 * i, a.ipv6.groups[i]);
    md5.update(array_const_ref<unsigned char>(bytes, 32));
}
} // namespace qor::network::ice
