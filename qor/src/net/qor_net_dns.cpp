/*
 * Answers DNS queries from a fixed localhost reply, a cache, a transaction already running for the
 * same name, or a new transaction handed to the transport. A finished transaction comes back to
 * `transaction_complete`, which parses the response and either sends it to other name servers,
 * holds it while a name server's own address is looked up through this same client, or extracts
 * the records. Extraction follows CNAMEs, orders what it found, fills the cache and delivers
 * copies to the waiting requests. Cache, waiting list and names in progress are kept per record
 * type, and a transaction's serial ties it to the names it will answer.
 */
#include "net/qor_net_dns.h"

#include "core/qor_block_cache.h"
#include "core/qor_byte_reader.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "net/qor_net_dns_transport2.h"
#include "net/qor_net_socket_options.h"

#include <algorithm>

namespace qor::network::dns
{
array_const_ref<char> type_name(record_type type) noexcept
{
    switch (type) {
    case 1:
        return "A";
    case 2:
        return "NS";
    case 5:
        return "CNAME";
    case 6:
        return "SOA";
    case 11:
        return "WKS";
    case 12:
        return "PTR";
    case 13:
        return "HINFO";
    case 14:
        return "MINFO";
    case 15:
        return "MX";
    case 16:
        return "TXT";
    case 28:
        return "AAAA";
    case 33:
        return "SRV";
    case 35:
        return "NAPTR";
    case 41:
        return "OPT";
    case 46:
        return "RRSIG";
    case 48:
        return "DNSKEY";
    case 252:
        return "AXFR";
    case 253:
        return "MAILB";
    case 255:
        return "ALL";
    default:
        return "!!!";
    }
}

// Ignores the name and returns null, as do the four queries after it.
auto_ptr<array<a::record>> preprocessor::query_a(array_const_ref<char>)
{
    return {};
}

auto_ptr<array<aaaa::record>> preprocessor::query_aaaa(array_const_ref<char>)
{
    return {};
}

auto_ptr<array<srv::record>> preprocessor::query_srv(array_const_ref<char>)
{
    return {};
}

auto_ptr<array<mx::record>> preprocessor::query_mx(array_const_ref<char>)
{
    return {};
}

auto_ptr<array<naptr::record>> preprocessor::query_naptr(array_const_ref<char>)
{
    return {};
}

array_const_ref<char> result_name(result value) noexcept
{
    // Indexed by the numeric value of the result, so the texts must stay in the order of the enum.
    static constexpr array_const_ref<char> names[] = {"Success", "Invalid Name", "Logic Error", "Invalid Answer",
                                                      "Timeout"};
    return table_name(names, int32_t(value));
}

namespace
{

// Seven days.
constexpr int64_t localhost_ttl_ms = 604'800'000;
// Two minutes, for the MX record made up when a name has none and which therefore brings no TTL
// from a server.
constexpr int64_t implicit_mx_ttl_ms = 120'000;
constexpr uint16_t dns_port = 53;

// One cached answer. A negative time to live marks an entry not filled yet, and null records with
// a positive one are a remembered failure, which is as usable as a real answer.
template <typename Record>
struct cache_entry
{
    int64_t time_to_live = -1;
    time::stopwatch received;
    shared_ptr<array<Record>> records;

    // An unfilled entry is not expired, yet `usable` refuses it too. With a time to live of 300000
    // the entry still counts at 300000 ms elapsed and expires after that; 0 expires at once.
    bool is_expired() const noexcept
    {
        if (time_to_live < 0)
            return false;
        return time_to_live == 0 || received.elapsed_ms() > time_to_live;
    }
    bool usable() const noexcept { return time_to_live >= 0 && !is_expired(); }
};

// The cached array is shared among answers, so a caller gets its own copy to keep or change. Null
// stays null and means that there is no answer.
template <typename Record>
auto_ptr<array<Record>> owned_copy(const shared_ptr<array<Record>>& records)
{
    return records ? auto_ptr<array<Record>>(new array<Record>(*records)) : auto_ptr<array<Record>>();
}

bool is_name(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    return array_const_ref<char>::equals_nocase(a, b);
}

// The owner is the name itself or one of its ancestors, by whole labels; the root is everyone's.
bool is_ancestor_or_self(array_const_ref<char> owner, array_const_ref<char> name) noexcept
{
    if (owner.empty() || is_name(owner, name))
        return true;
    return name.size() > owner.size() && name[name.size() - owner.size() - 1] == '.' &&
           is_name(name.slice(name.size() - owner.size()), owner);
}

bool contains_name(const array<string>& names, array_const_ref<char> name) noexcept
{
    for (const string& n : names)
        if (is_name(n, name))
            return true;
    return false;
}

// The eight groups of an AAAA record's data.
bool read_ipv6(array_const_ref<unsigned char> data, ipv6_address& out) noexcept
{
    byte_reader r(data);
    if (data.size() != 16)
        return false;
    // The size was checked to be 16, so the two-byte reads cannot run out and their results are
    // not looked at.
    for (uint16_t& group : out.groups)
        r.u16(group);
    return true;
}

bool read_ipv4(array_const_ref<unsigned char> data, uint32_t& out) noexcept
{
    byte_reader r(data);
    return data.size() == 4 && r.u32(out);
}

// The records of one response share the moment it was decoded.
void start_record(record_times& out, const resource_record& rr, const time::stopwatch& received) noexcept
{
    // Seconds become milliseconds. The value is widened before the multiplication because from
    // 4294968 seconds on the product no longer fits in 32 bits.
    out.time_to_live = int64_t(rr.ttl) * 1000;
    out.received = received;
}

// Turns the data of an A record into an address. An all-zero address is refused like a wrong
// length, and the callers drop the record on false.
bool decode(const resource_record& rr, const message&, const time::stopwatch& received, a::record& out)
{
    if (!read_ipv4(rr.data, out.address) || out.address == 0)
        return false;
    start_record(out, rr, received);
    return true;
}

bool decode(const resource_record& rr, const message&, const time::stopwatch& received, aaaa::record& out)
{
    if (!read_ipv6(rr.data, out.address) || out.address.is_zero())
        return false;
    start_record(out, rr, received);
    return true;
}

bool decode(const resource_record& rr, const message& m, const time::stopwatch& received, mx::record& out)
{
    byte_reader r(rr.data);
    // The exchange follows the two bytes of preference. It is read from the whole message, not
    // from the record's data, because a compressed name points back to earlier offsets in the
    // message. Three bytes is the least possible: the preference and the root's single zero byte.
    int32_t at = rr.data_offset + 2;
    if (rr.data.size() < 3 || !r.u16(out.preference) || !read_name(out.exchange, m.raw, at))
        return false;
    start_record(out, rr, received);
    return true;
}

// The targets of one response share a carved block.
bool decode(const resource_record& rr, const message& m, const time::stopwatch& received, srv::record& out,
            block_carver& carver)
{
    byte_reader r(rr.data);
    // Priority, weight and port take six bytes, so the target begins at offset 6 and the data
    // needs at least a seventh byte for it.
    int32_t at = rr.data_offset + 6;
    if (rr.data.size() < 7 || !r.u16(out.priority) || !r.u16(out.weight) || !r.u16(out.port) ||
        !read_name(out.target, m.raw, at, &carver))
        return false;
    start_record(out, rr, received);
    return true;
}

// A character-string of the message: its length byte and bytes.
bool read_character_string(byte_reader& r, string& out)
{
    array_const_ref<unsigned char> text;
    if (!r.vector8(text, 0, 0xFF))
        return false;
    out.assign(array_const_ref<char>(reinterpret_cast<const char*>(text.data()), text.size()));
    return true;
}

bool decode(const resource_record& rr, const message& m, const time::stopwatch& received, naptr::record& out)
{
    // The strings may run past the RDATA, as far as the message goes.
    byte_reader r(array_const_ref<unsigned char>(m.raw).slice(rr.data_offset));
    string services;
    // The order of the reads is the order on the wire: two numbers, then flags, services and
    // regexp. The services text is parsed into the record instead of being stored.
    if (rr.data.size() < 5 || !r.u16(out.order) || !r.u16(out.preference) || !read_character_string(r, out.flags) ||
        !read_character_string(r, services) || !read_character_string(r, out.regexp) ||
        !naptr::parse_services(out, services))
        return false;
    // The reader began at the record's data, so its offset is added to that start to get a
    // position in the message. One character of flags, seven of services and an empty regexp take
    // 2 + 2 + 2 + 8 + 1 = 15 bytes, which puts the replacement at `data_offset` + 15.
    int32_t at = rr.data_offset + r.offset();
    if (!read_name(out.replacement, m.raw, at))
        return false;
    start_record(out, rr, received);
    return true;
}

// Maps a record struct to its type on the wire, so that templates can filter a section. The last
// branch takes whatever is left, so a new record struct needs a branch of its own or it would be
// scanned for as NAPTR.
template <typename Record>
constexpr record_type type_of()
{
    if constexpr (std::is_same_v<Record, a::record>)
        return record_types::a;
    else if constexpr (std::is_same_v<Record, aaaa::record>)
        return record_types::aaaa;
    else if constexpr (std::is_same_v<Record, mx::record>)
        return record_types::mx;
    else if constexpr (std::is_same_v<Record, srv::record>)
        return record_types::srv;
    else
        return record_types::naptr;
}

// The names an extraction follows: the query name, then each CNAME target taken.
class alias_chain
{
public:
    // The query name is held as a view, so its string must live unchanged as long as the chain is
    // asked about it. Targets are owned.
    explicit alias_chain(array_const_ref<char> query_name) noexcept : m_query_name(query_name) {}
    array_const_ref<char> last() const noexcept
    {
        return m_targets.empty() ? m_query_name : array_const_ref<char>(m_targets.back());
    }
    // 1 means that no CNAME was followed; `extract` relies on this.
    int32_t size() const noexcept { return 1 + m_targets.size(); }
    bool contains(array_const_ref<char> name) const noexcept
    {
        return is_name(m_query_name, name) || contains_name(m_targets, name);
    }
    void add(string target) { m_targets.push_back(std::move(target)); }

private:
    array_const_ref<char> m_query_name;
    array<string> m_targets;
};

// Gives the types that carve nothing the five-argument form `scan` calls. SRV has a non-template
// overload of that form, which is preferred.
template <typename Record>
bool decode(const resource_record& rr, const message& m, const time::stopwatch& received, Record& out, block_carver&)
{
    return decode(rr, m, received, out);
}

// Scans the section from its last record, following CNAMEs while nothing of the type was found.
template <typename Record>
void scan(const message& m, const array<resource_record>& section, alias_chain& names, const time::stopwatch& received,
          array<Record>& out)
{
    block_carver carver;
    // Records whose names point at one name share its text, so one comparison serves them all.
    array_const_ref<char> compared;
    bool have_compared = false;
    bool matches = false;
    for (int32_t i = section.size() - 1; i >= 0; --i) {
        const resource_record& rr = section[i];
        if (!have_compared || rr.name.data() != compared.data() || rr.name.size() != compared.size()) {
            compared = rr.name;
            have_compared = true;
            // Compared with the end of the chain, so after a CNAME only records owned by its
            // target count.
            matches = is_name(rr.name, names.last());
        }
        if (!matches)
            continue;
        if (rr.type == type_of<Record>()) {
            // Made in place where there is room: emplace_back would build it aside and move it in.
            if (out.size() < out.capacity())
                out.resize(out.size() + 1);
            else
                out.emplace_back();
            // The slot was added before decoding, so a record that cannot be decoded takes it away
            // again.
            if (!decode(rr, m, received, out.back(), carver))
                out.pop_back();
        } else if (rr.type == record_types::cname && out.empty()) {
            string target;
            int32_t at = rr.data_offset;
            // A target already on the chain is not followed. This ends a loop of CNAMEs inside one
            // response, because each restart of the scan needs a new name.
            if (read_name(target, m.raw, at) && !names.contains(target)) {
                names.add(std::move(target));
                // The remembered comparison was made against the previous name and would be wrong
                // for the new one.
                have_compared = false;
                // Starts over from the last record, since the target's records may stand on either
                // side of the CNAME. In a section of two, i becomes 2 and the loop's decrement
                // brings it to 1.
                i = section.size();
            }
        }
    }
}

// Gives SRV records the addresses that came along in the additional section, matched by target
// name. Several records with the same target each get the address, and a record whose target has
// no glue keeps empty lists.
void attach_glue(const message& m, const time::stopwatch& received, array<srv::record>& records)
{
    for (int32_t i = m.additionals.size() - 1; i >= 0; --i) {
        const resource_record& rr = m.additionals[i];
        a::record v4;
        aaaa::record v6;
        // Zero addresses would connect to the local host.
        const bool is_a = rr.type == record_types::a && decode(rr, m, received, v4);
        const bool is_aaaa = rr.type == record_types::aaaa && decode(rr, m, received, v6);
        if (!is_a && !is_aaaa)
            continue;
        for (int32_t j = records.size() - 1; j >= 0; --j) {
            if (!is_name(records[j].target, rr.name))
                continue;
            if (is_a)
                records[j].a_records.push_back(v4);
            else
                records[j].aaaa_records.push_back(v6);
        }
    }
}

// A and AAAA records keep the order `scan` left them in, which is from the section's last record
// to its first.
void order(array<a::record>&, const message&, const time::stopwatch&, random::uniform::generator&) {}
void order(array<aaaa::record>&, const message&, const time::stopwatch&, random::uniform::generator&) {}
// By order, then by preference within the same order; full ties keep the order of the scan.
void order(array<naptr::record>& records, const message&, const time::stopwatch&, random::uniform::generator&)
{
    std::stable_sort(records.begin(), records.end(), [](const naptr::record& x, const naptr::record& y) {
        return x.order != y.order ? x.order < y.order : x.preference < y.preference;
    });
}
void order(array<mx::record>& records, const message&, const time::stopwatch&, random::uniform::generator&)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const mx::record& x, const mx::record& y) { return x.preference < y.preference; });
}
// Places [first, end) of one priority group drawn as RFC 2782 selects: a running sum over the places not yet
// filled picks each one; the chosen one leaves the draw and its weight leaves the sum. Zero weights stay last.
template <typename Weight, typename Swap>
void shuffle_places(int32_t first, int32_t end, uint32_t weight_sum, random::uniform::generator& draws, Weight weight,
                    Swap swap)
{
    // Without weight there is nothing to draw by, and the places stay as they were.
    if (weight_sum == 0)
        return;
    // Trailing places of zero weight are left out of the draw. This relies on zero weights
    // standing at the end of the range, as the sort in `order` puts them.
    while (end > first && weight(end - 1) == 0)
        --end;
    if (end - first < 2)
        return;
    // Summed afresh over the remaining places; `weight_sum` serves just for the test against zero.
    uint32_t left = 0;
    for (int32_t i = first; i < end; ++i)
        left += weight(i);
    // For weights 60, 30 and 10 the first draw is made with `left` at 100. A pick of 75 passes
    // over 60 and stops at 60 + 30 = 90, so the second place is swapped to the front and `left`
    // becomes 70 for the next draw. The last place needs no draw.
    for (int32_t i = first; i + 1 < end; ++i) {
        const uint32_t pick = draws.uniform(left - 1);
        uint32_t running = 0;
        int32_t chosen = i;
        for (int32_t j = i; j < end; ++j) {
            running += weight(j);
            if (running > pick) {
                chosen = j;
                break;
            }
        }
        // With no zero weights left in the range, `left` stays above zero while a draw is still to
        // come, so `left - 1` cannot wrap around.
        left -= weight(chosen);
        if (chosen != i)
            swap(i, chosen);
    }
}

// Moves the records so that place i holds the one that was at places[i]; each record moves once, along the
// permutation's cycles.
void permute(array<srv::record>& records, int32_t* places) noexcept
{
    // With places {2, 0, 1} the records A, B, C become C, A, B: A is held, C moves to place 0, B
    // to place 2, and A goes into place 1. Places done are set to their own index, so later turns
    // of the loop skip them.
    for (int32_t i = 0; i < records.size(); ++i) {
        if (places[i] == i)
            continue;
        srv::record held = std::move(records[i]);
        int32_t j = i;
        while (places[j] != i) {
            const int32_t from = places[j];
            records[j] = std::move(records[from]);
            places[j] = j;
            j = from;
        }
        records[j] = std::move(held);
        places[j] = j;
    }
}

// By priority, then by weight within a priority, then shuffled by weight; sorted and shuffled as places, so
// that the records themselves move once.
void order(array<srv::record>& records, const message& m, const time::stopwatch& received,
           random::uniform::generator& draws)
{
    // Up to 32 records are ordered with places on the stack; a longer list takes them from the
    // heap.
    constexpr int32_t inline_places = 32;
    int32_t on_stack[inline_places];
    array<int32_t> on_heap;
    int32_t* places = on_stack;
    if (records.size() > inline_places) {
        on_heap.resize(records.size());
        places = on_heap.data();
    }
    const int32_t n = records.size();
    for (int32_t i = 0; i < n; ++i)
        places[i] = i;
    // Lower priority numbers come first, and within one priority the larger weight. Besides the
    // order itself this puts zero weights at the end of their group, where `shuffle_places`
    // expects them.
    const auto before = [&records](int32_t x, int32_t y) {
        const srv::record& a = records[x];
        const srv::record& b = records[y];
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    };
    if (n <= inline_places) {
        // Insertion, which keeps equal records in their order, without the heap.
        for (int32_t i = 1; i < n; ++i) {
            const int32_t moving = places[i];
            int32_t j = i;
            for (; j > 0 && before(moving, places[j - 1]); --j)
                places[j] = places[j - 1];
            places[j] = moving;
        }
    } else {
        std::stable_sort(places, places + n, before);
    }
    // One round per priority group. Sorted priorities 10, 10, 20 give the ranges [0, 2) and [2,
    // 3), each shuffled by itself so that no record leaves its priority.
    for (int32_t first = 0; first < n;) {
        int32_t end = first;
        uint32_t sum = 0;
        while (end < n && records[places[end]].priority == records[places[first]].priority)
            sum += records[places[end++]].weight;
        shuffle_places(
            first, end, sum, draws, [&](int32_t i) { return uint32_t(records[places[i]].weight); },
            [&](int32_t i, int32_t j) { std::swap(places[i], places[j]); });
        first = end;
    }
    // The shuffle swapped indexes; the records follow here.
    permute(records, places);
    // Glue is matched by name and does not depend on the places, so it waits until the records
    // have moved with their address lists still empty.
    attach_glue(m, received, records);
}

string expires_in(int64_t time_to_live, const time::stopwatch& received)
{
    return formatted("%{} seconds", std::max<int64_t>(0, time_to_live - received.elapsed_ms()) / 1000);
}
} // namespace

// The same draw made directly on the records of one priority group, [first, end). The caller must
// have the zero weights at the end of the range, and a `weight_sum` of 0 leaves the range
// untouched.
void srv::shuffle_by_weight(array<record>& records, int32_t first, int32_t end, uint32_t weight_sum,
                            random::uniform::generator& draws)
{
    shuffle_places(
        first, end, weight_sum, draws, [&](int32_t i) { return uint32_t(records[i].weight); },
        [&](int32_t i, int32_t j) { std::swap(records[i], records[j]); });
}

namespace
{
// A name's hash ignoring ASCII case: a finished name skips the waiting requests for other names without
// reaching into them.
uint32_t nocase_hash(array_const_ref<char> name) noexcept
{
    uint32_t h = 2166136261u;
    // Folding comes before mixing, so names that differ just in ASCII case get the same hash.
    // Different names may share one too, so a match still needs the names compared.
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(qor::hidden::fold_case(c))) * 16777619u;
    return h;
}
} // namespace

// The names being resolved, sorted, each with the serial of its transaction. A finished name stays as a
// hole until the holes outnumber the rest, so that finishing one name does not move every name after it.
class client::names_in_progress
{
public:
    struct state
    {
        uint32_t serial = 0;
        bool live = false;
    };
    using map = array_map<string, state, nocase_comparator>;

    // Counts holes as well, because it bounds the indexes for `at`.
    int32_t size() const noexcept { return m_map.size(); }
    // Holes are there too: look at `live`.
    map::entry& at(int32_t index) noexcept { return m_map.at(index); }
    // The serial resolving the name, or null.
    const uint32_t* find(array_const_ref<char> name) const noexcept
    {
        // A hole counts as absent: its name is finished and may be asked for again.
        const map::entry* e = m_map.find_entry(name);
        return e && e->value.live ? &e->value.serial : nullptr;
    }
    void set(array_const_ref<char> name, uint32_t serial)
    {
        map::entry* e = m_map.find_entry(name);
        if (!e) {
            m_map.set(name, state{serial, true});
            return;
        }
        // The name fills its old hole again, so that hole must no longer count towards the
        // clean-up.
        if (!e->value.live)
            --m_holes;
        e->value = state{serial, true};
    }
    // The names of one transaction move to another.
    void join(uint32_t from, uint32_t to)
    {
        // After this the names of `from` are answered when `to` finishes.
        for (map::entry& e : m_map)
            if (e.value.live && e.value.serial == from)
                e.value.serial = to;
        m_joined.remove(from);
        // Marks the receiver as possibly having more than one name, so `sole_name` sends its
        // finish through the full search.
        m_joined.insert(to);
    }
    // The index of a transaction's one name where it can have no other: it followed no CNAME and took no
    // other transaction's names. -1 where its names have to be looked for.
    int32_t sole_name(array_const_ref<char> query_name, uint32_t serial, bool followed_cname) const noexcept
    {
        if (followed_cname || m_joined.contains(serial))
            return -1;
        // The entry has to be live and still carry this serial; otherwise the caller falls back to
        // searching all names.
        const int32_t i = m_map.find_index(query_name);
        return i < m_map.size() && m_map.at(i).value.live && m_map.at(i).value.serial == serial ? i : -1;
    }
    // The name at the index goes; nothing moves until `compact`.
    void drop(int32_t index) noexcept
    {
        m_map.at(index).value.live = false;
        ++m_holes;
    }
    // After a transaction's names have been dropped; the holes go once they are the majority.
    void finished(uint32_t serial) noexcept
    {
        m_joined.remove(serial);
        // Ten entries with five holes stay as they are; a sixth hole makes 12 > 10 and starts the
        // clean-up. The cost of moving entries is thus spread over many finished names.
        if (m_holes * 2 <= m_map.size())
            return;
        int32_t kept = 0;
        for (int32_t i = 0; i < m_map.size(); ++i) {
            if (!m_map.at(i).value.live)
                continue;
            // Live entries move down in their old order, which keeps the map sorted.
            if (kept != i)
                m_map.at(kept) = std::move(m_map.at(i));
            ++kept;
        }
        m_map.erase(kept, m_map.size() - kept);
        m_holes = 0;
    }

private:
    map m_map;
    int32_t m_holes = 0;
    // Serials that have taken over another transaction's names.
    array_set<uint32_t> m_joined;
};

template <typename Record>
struct client::type_state
{
    // The hash stands beside the pointer so that most entries for other names are passed over
    // without touching the request.
    struct waiting_request
    {
        pending_request<Record>* pending;
        uint32_t name_hash;
    };
    array_map<string, cache_entry<Record>, nocase_comparator> cache;
    // In order of arrival; owned by the callers' handles.
    array<waiting_request> waiting;
    names_in_progress in_progress;
};

// The handle a caller holds and, at the same time, the entry in the waiting list. The list has a
// bare pointer to it, so destruction takes it off the list. Having no request left means that its
// answer has been posted.
template <typename Record>
class client::pending_request final : public handle
{
public:
    pending_request(client& owner, type_state<Record>& state, auto_ptr<request> asked, answer_callback<Record> done,
                    const shared_ptr<qor::message::dispatcher>& dispatcher)
        : m_client(&owner),
          m_state(&state),
          m_request(std::move(asked)),
          m_callback(std::move(done)),
          m_sender(dispatcher)
    {
    }
    ~pending_request() override { leave(); }

    void deliver(const shared_ptr<array<Record>>& records)
    {
        // The answer is posted, so the callback does not run inside the query that caused it. The
        // request moves into the message, which makes `answered` true and leaves `asked` with
        // nothing to refer to.
        m_sender.post(make_handing_message(QOR_LOCATION, m_callback, std::move(m_request), owned_copy(records)));
    }
    void post_timeout()
    {
        m_sender.post_delayed(make_fun_message(QOR_LOCATION, callback<void()>(this, &pending_request::timed_out)),
                              request_timeout_ms);
    }
    void timed_out()
    {
        // An answer does not withdraw the posted time-out, so the time-out may find the request
        // already gone and must then do nothing.
        if (!m_request)
            return;
        // Off the list first, then a null answer: the transaction may go on for the cache and for
        // other requests, but no longer has this one to answer.
        leave();
        deliver({});
    }
    // The client has gone.
    void orphan() noexcept { m_client = nullptr; }

    bool answered() const noexcept { return !m_request; }
    const request& asked() const noexcept { return *m_request; }

private:
    void leave() noexcept
    {
        // Null once the request has left the list or the client has gone. In the second case the
        // state is gone too and must not be touched.
        if (!m_client)
            return;
        auto& waiting = m_state->waiting;
        for (int32_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].pending == this) {
                waiting.erase(i);
                break;
            }
        }
        m_client = nullptr;
    }

    client* m_client;
    type_state<Record>* m_state;
    auto_ptr<request> m_request;
    answer_callback<Record> m_callback;
    qor::message::sender m_sender;
};

client::client(communicator2& owner) : client(auto_ptr<transport>(new transport2(owner))) {}

client::client(auto_ptr<transport> replacement)
    : m_a(new type_state<a::record>),
      m_aaaa(new type_state<aaaa::record>),
      m_srv(new type_state<srv::record>),
      m_mx(new type_state<mx::record>),
      m_naptr(new type_state<naptr::record>),
      m_transport(std::move(replacement))
{
}

namespace
{
// Gives a null answer to whoever still waits, then cuts the link to the client, as callers may
// keep their handles longer than the client lives.
template <typename State>
void orphan_all(State& state)
{
    for (int32_t i = state.waiting.size() - 1; i >= 0; --i) {
        auto* pending = state.waiting[i].pending;
        if (!pending->answered())
            pending->deliver({});
        pending->orphan();
    }
    state.waiting.clear();
}
} // namespace

client::~client()
{
    // All lists are emptied before the held transactions go. These own handles of their own name
    // server queries, and an orphaned handle leaves the lists alone when destroyed.
    orphan_all(*m_a);
    orphan_all(*m_aaaa);
    orphan_all(*m_srv);
    orphan_all(*m_mx);
    orphan_all(*m_naptr);
    m_options.nameservers.clear();
    m_held.clear();
    m_transport.reset();
}

void client::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

auto_ptr<handle> client::query_a(auto_ptr<request> asked, a::callback done)
{
    check_thread("qor::network::dns::client::query_a");
    return query(*m_a, record_types::a, std::move(asked), std::move(done));
}

auto_ptr<handle> client::query_aaaa(auto_ptr<request> asked, aaaa::callback done)
{
    check_thread("qor::network::dns::client::query_aaaa");
    return query(*m_aaaa, record_types::aaaa, std::move(asked), std::move(done));
}

auto_ptr<handle> client::query_srv(auto_ptr<request> asked, srv::callback done)
{
    check_thread("qor::network::dns::client::query_srv");
    return query(*m_srv, record_types::srv, std::move(asked), std::move(done));
}

auto_ptr<handle> client::query_naptr(auto_ptr<request> asked, naptr::callback done)
{
    check_thread("qor::network::dns::client::query_naptr");
    return query(*m_naptr, record_types::naptr, std::move(asked), std::move(done));
}

// Forgets the cached answers, negative ones included. Running transactions and waiting requests
// stay, and a transaction that finishes later fills the cache again.
void client::clear_cache()
{
    check_thread("qor::network::dns::client::clear_cache");
    m_a->cache = {};
    m_aaaa->cache = {};
    m_srv->cache = {};
    m_mx->cache = {};
    m_naptr->cache = {};
}

template <typename Record>
auto_ptr<handle> client::query(type_state<Record>& state, record_type type, auto_ptr<request> asked,
                               answer_callback<Record> done)
{
    // A null request is replaced by a default one, since everything after this reads its name and
    // context.
    if (!asked)
        asked.reset(new request);
    auto_ptr<pending_request<Record>> pending(
        new pending_request<Record>(*this, state, std::move(asked), std::move(done), m_transport->sender()));
    // This may already post the answer, from the cache for example. The caller still has the
    // handle before the callback runs, because posting does not call it.
    add(state, type, *pending);
    m_transport->send_now();
    // Posted for answered requests as well; `timed_out` sees that and returns.
    pending->post_timeout();
    return pending;
}

// Tries the sources from cheapest to dearest and stops at the first that serves: localhost, a
// usable cache entry, a transaction already in progress, a new transaction.
template <typename Record>
void client::add(type_state<Record>& state, record_type type, pending_request<Record>& pending)
{
    // Listed before it is known how the request will be answered. One answered at once stays
    // listed until its handle goes or times out, and `finish_transaction` skips it by `answered`.
    state.waiting.push_back({&pending, nocase_hash(pending.asked().name)});
    // These references are for use before `deliver`, which gives the request away.
    const request& asked = pending.asked();
    const string& name = asked.name;
    if constexpr (std::is_same_v<Record, a::record> || std::is_same_v<Record, aaaa::record>) {
        if (is_name(name, "localhost")) {
            shared_ptr<array<Record>> local = make_shared<array<Record>>();
            Record& r = local->emplace_back();
            if constexpr (std::is_same_v<Record, a::record>)
                r.address = 0x7F000001;
            else
                r.address.groups[7] = 1;
            r.time_to_live = localhost_ttl_ms;
            r.received.start();
            return pending.deliver(local);
        }
    }
    // The AAAA records of ipv4only.arpa tell a host its network's NAT64 prefix (RFC 7050), so an
    // answer kept from another network could mislead. This lookup does not read the cache, though
    // it can still join a transaction in progress.
    const bool from_cache = type != record_types::aaaa || !is_name(name, "ipv4only.arpa");
    if (const auto* cached = from_cache ? state.cache.find_entry(name) : nullptr; cached && cached->value.usable()) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::add\nUsing cached response.")
                .attribute("Query Name", name)
                .attribute("Query Type", type_name(type))
                .attribute("Context", asked.context)
                .attribute("Expires In", expires_in(cached->value.time_to_live, cached->value.received));
        // Null for a cached failure, which spares a new transaction until the entry expires.
        return pending.deliver(cached->value.records);
    }
    if (state.in_progress.find(name)) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::add\nA query for the same name is already in progress.")
                .attribute("Query Name", name)
                .attribute("Query Type", type_name(type))
                .attribute("Context", asked.context);
        // Nothing is sent. The request is on the waiting list and `finish_transaction` finds it by
        // name.
        return;
    }
    auto_ptr<transaction> t = create_transaction(name, type);
    if (t->outcome != result::success) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::add\nFailed to create DNS query packet.")
                .attribute("Query Name", name)
                .attribute("Query Type", type_name(type))
                .attribute("Context", asked.context)
                .attribute("Result", result_name(t->outcome));
        // A name that makes no valid query gets a null answer at once. Nothing is cached or marked
        // as in progress.
        return pending.deliver({});
    }
    // Recorded before the transaction leaves, because its finish looks for the names to answer by
    // this serial.
    state.in_progress.set(name, t->serial);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::add\nSubmitting transaction.")
            .attribute("Query Name", name)
            .attribute("Query Type", type_name(type));
    m_transport->start(std::move(t), transport::completion(this, &client::transaction_complete));
}

template <typename Record>
void client::finish_transaction(type_state<Record>& state, const transaction& t, shared_ptr<array<Record>> records)
{
    incident::hidden::log log = incident::log_debug(QOR_LOCATION);
    if (log.entry)
        log.message("qor::network::dns::client::finish_transaction\nTransaction finished.")
            .attribute("Query Type", type_name(t.query_type))
            .attribute("Result", result_name(t.outcome))
            .attribute("Response", records_text(records));
    string finished_names;
    int32_t finished = 0;
    names_in_progress& names = state.in_progress;
    // The usual transaction has one name, found by lookup. With CNAMEs followed or names taken
    // over, the walk below visits all entries instead.
    const int32_t sole = names.sole_name(t.query_name, t.serial, t.cname_steps > 0);
    // With a sole name both bounds are its index, so the loop runs once; otherwise it goes from
    // the last entry to 0.
    for (int32_t i = sole >= 0 ? sole : names.size() - 1; i >= (sole >= 0 ? sole : 0); --i) {
        if (!names.at(i).value.live || names.at(i).value.serial != t.serial)
            continue;
        // A reference into the map's entry. It stays good because `drop` only marks the entry, and
        // the clean-up that moves entries waits until after the loop.
        const string& name = names.at(i).key;
        if (!finished_names.empty())
            finished_names.push_back('\n');
        finished_names.append(name);
        cache_entry<Record>& entry = state.cache[name];
        if (records) {
            // Non-null records have at least one element: `extract` drops an empty array, or for
            // MX adds the implicit record. The first record's time to live stands for the whole
            // answer.
            const Record& first = (*records)[0];
            entry.time_to_live = first.time_to_live;
            entry.received = first.received;
            entry.records = records;
            // The implicit MX record has no time to live of its own and gets two minutes from now.
            if (entry.time_to_live < 0) {
                entry.time_to_live = implicit_mx_ttl_ms;
                entry.received.start();
            }
        } else if (entry.time_to_live <= 0 || entry.is_expired()) {
            // A failure leaves the records of the entry alone and sets just its time. A new entry
            // has no records and so becomes a negative answer; an entry that is still valid is not
            // touched at all.
            entry.time_to_live = negative_ttl_ms;
            entry.received.start();
        }
        const uint32_t hash = nocase_hash(name);
        for (int32_t j = state.waiting.size() - 1; j >= 0; --j) {
            if (state.waiting[j].name_hash != hash)
                continue;
            pending_request<Record>& pending = *state.waiting[j].pending;
            // The hash may match for another name, so the names are compared as well. The test for
            // an answer comes first, as an answered request has no name left to compare.
            if (!pending.answered() && is_name(pending.asked().name, name)) {
                pending.deliver(entry.records);
                ++finished;
            }
        }
        names.drop(i);
    }
    // Has to follow the loop, since it may move the entries the loop indexes.
    names.finished(t.serial);
    if (log.entry)
        log.attribute("Finished Names", finished_names).attribute("Finished Request Count", finished);
}

// Turns a response into the final answer for its names. False means that the transaction now asks
// for a CNAME target and must be sent again; true means that it is done, either finished here or
// merged into another one.
template <typename Record>
bool client::extract(type_state<Record>& state, transaction& t, auto_ptr<message> parsed)
{
    shared_ptr<array<Record>> records;
    if (t.outcome == result::success && parsed) {
        records = make_shared<array<Record>>();
        // Room for all answers lets `scan` make its records in place.
        records->reserve(parsed->answers.size());
        alias_chain names(t.query_name);
        time::stopwatch received;
        received.start();
        scan(*parsed, parsed->answers, names, received, *records);
        constexpr bool is_address = std::is_same_v<Record, a::record> || std::is_same_v<Record, aaaa::record>;
        // Addresses in the additional section are used just when the answers had none and named no
        // alias.
        if (is_address && records->empty() && names.size() == 1)
            scan(*parsed, parsed->additionals, names, received, *records);
        constexpr bool is_mx = std::is_same_v<Record, mx::record>;
        // MX goes through the CNAME step even when records were found, and an empty MX array is
        // kept for the implicit record below. For the other types no records means null from here
        // on.
        if (is_mx || records->empty()) {
            if (!is_mx)
                records.reset();
            // A view into the chain's own string, not into the transaction's query name, which
            // `process_cname` replaces.
            const array_const_ref<char> target = names.size() > 1 ? names.last() : "";
            const int32_t step = process_cname(state.in_progress, t, target);
            // 1 asks for another round with the target's name. 2 means that another transaction
            // will answer these names, so this one ends without finishing them. On 0 the
            // extraction goes on with what it has.
            if (step == 1)
                return false;
            if (step == 2)
                return true;
        }
        if (records) {
            if (!m_random)
                m_random.reset(new random::uniform::generator);
            order(*records, *parsed, received, *m_random);
            if constexpr (is_mx) {
                // A name without MX records is its own mail exchanger, as SMTP has it. The
                // record's time to live is left unset for `finish_transaction` to fill in.
                if (records->empty()) {
                    mx::record& implicit = records->emplace_back();
                    implicit.exchange = t.query_name;
                }
            }
        }
    }
    finish_transaction(state, t, std::move(records));
    return true;
}

bool client::extract_records(transaction& t, auto_ptr<message> parsed)
{
    switch (t.query_type) {
    case record_types::a:
        return extract(*m_a, t, std::move(parsed));
    case record_types::aaaa:
        return extract(*m_aaaa, t, std::move(parsed));
    case record_types::mx:
        return extract(*m_mx, t, std::move(parsed));
    case record_types::srv:
        return extract(*m_srv, t, std::move(parsed));
    case record_types::naptr:
        return extract(*m_naptr, t, std::move(parsed));
    default:
        return true;
    }
}

auto_ptr<client::transaction> client::create_transaction(array_const_ref<char> name, record_type type)
{
    auto_ptr<transaction> t(new transaction);
    t->query_name = string(name);
    t->query_type = type;
    t->outcome = make_query(t->request_message, name, type);
    if (t->outcome == result::success) {
        // Given out only for a valid query. The serial stays the same through resubmissions,
        // referrals and CNAMEs, which is how the names in progress and the held transactions are
        // found again.
        t->serial = uint32_t(m_next_serial++);
        // The clock for `over_budget`; it is not restarted when the transaction is sent again.
        t->created.start();
        reset_nameservers(*t);
    }
    return t;
}

void client::reset_nameservers(transaction& t) const
{
    t.nameservers.clear();
    if (!m_options.nameservers.empty()) {
        // Configured servers replace the root servers altogether. The transaction works on its own
        // copy, which it shortens as servers fail.
        t.nameservers = m_options.nameservers;
        return;
    }
    array<address> roots;
    append_root_nameservers(roots);
    if (roots.empty())
        return;
    // Successive transactions start at successive root servers.
    const int32_t first = int32_t(t.serial % uint32_t(roots.size()));
    t.nameservers.reserve(roots.size());
    // With 13 roots and serial 15 the list starts at 15 % 13 = 2 and runs 2 to 12, then 0 and 1.
    // Each root is visited once, so it can be moved out.
    for (int32_t i = 0; i < roots.size(); ++i)
        t.nameservers.push_back(std::move(roots[(first + i) % roots.size()]));
}

// Makes the transaction end as a time-out. With both server lists empty, nothing in
// `transaction_complete` finds a reason to send it again.
void client::give_up(transaction& t) noexcept
{
    t.outcome = result::timeout;
    t.nameservers.clear();
    t.nameserver_names.clear();
    t.response_message.clear();
}

// Bounds the work one transaction may cause, in time, in referrals and in name servers resolved,
// so that servers referring to one another cannot keep it going without end.
bool client::over_budget(const transaction& t) noexcept
{
    return t.created.elapsed_ms() >= max_transaction_ms || t.referrals > max_referrals ||
           t.nameserver_resolutions > max_nameserver_resolutions;
}

void client::transaction_complete(auto_ptr<transaction> t)
{
    auto_ptr<message> parsed;
    if (t->outcome == result::success) {
        parsed = message::parse(t->response_message);
        // A response that cannot be parsed is not tried elsewhere; it goes on to extraction and
        // ends as a null answer.
        if (!parsed)
            t->outcome = result::invalid_answer;
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("qor::network::dns::client::transaction_complete")
            .attribute("Query Name", t->query_name)
            .attribute("Query Type", type_name(t->query_type))
            .attribute("Responding Nameserver", t->responding_nameserver.text())
            .attribute("Result", result_name(t->outcome));
        if (parsed) {
            const auto yes_no = [](bool value) { return value ? "Yes" : "No"; };
            log.attribute("Id", parsed->id)
                .attribute("Type", parsed->is_query ? "Query" : "Answer")
                .attribute("Opcode", parsed->opcode)
                .attribute("Is Authoritative Answer", yes_no(parsed->authoritative))
                .attribute("Is Truncated", yes_no(parsed->truncated))
                .attribute("Is Recursion Desired", yes_no(parsed->recursion_desired))
                .attribute("Is Recursion Available", yes_no(parsed->recursion_available))
                .attribute("Response Code", parsed->response_code)
                .attribute("Query Count", parsed->questions.size())
                .attribute("Answer Count", parsed->answers.size())
                .attribute("Authority Count", parsed->authorities.size())
                .attribute("Additional Count", parsed->additionals.size());
        }
    }
    // Checked before any reason to go on, and the response is dropped too, so even one that just
    // arrived with records counts as a time-out.
    if (over_budget(*t)) {
        give_up(*t);
        parsed.reset();
    }
    bool again = false;
    // The order matters because these tests change the transaction: an error takes the responder
    // off the list, while `recurse` replaces the list with the servers of the zone below. An error
    // response must not be read as a referral while other servers are left.
    if (t->outcome == result::success && is_nameserver_error(*t, *parsed)) {
        again = true;
    } else if (t->outcome == result::timeout && !t->nameserver_names.empty()) {
        // The known servers did not answer, but others are known by name and can still be
        // resolved.
        again = true;
    } else if (t->outcome == result::success && recurse(*t, *parsed)) {
        if (++t->referrals <= max_referrals) {
            again = true;
        } else {
            give_up(*t);
            parsed.reset();
        }
    }
    // Extraction is reached only when nothing above asks for another attempt. When it returns true
    // the transaction is destroyed on leaving this function.
    if (!again && extract_records(*t, std::move(parsed)))
        return;
    resubmit(std::move(t));
}

void client::resubmit(auto_ptr<transaction> t)
{
    // After a time-out the listed servers are of no more use. Emptying the list leads to `hold`,
    // and the outcome is reset for the new attempt.
    if (t->outcome == result::timeout) {
        t->nameservers.clear();
        t->outcome = result::success;
    }
    if (!t->nameservers.empty()) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::transaction_complete\nResubmitting modified transaction.")
                .attribute("Query Name", t->query_name)
                .attribute("Query Type", type_name(t->query_type));
        m_transport->start(std::move(t), transport::completion(this, &client::transaction_complete));
        return;
    }
    hold(std::move(t));
}

// Takes the responder of an error off the server list and tells whether another server is left to
// ask. False lets the caller treat the response as the final word. With servers X, Y and Z and an
// error from Y, the list becomes X, Z and the result is true.
bool client::is_nameserver_error(transaction& t, const message& m) const
{
    if (m.response_code == 0)
        return false;
    const address& responder = t.responding_nameserver;
    int32_t kept = 0;
    bool removed = false;
    for (int32_t i = 0; i < t.nameservers.size(); ++i) {
        const address& e = t.nameservers[i];
        // Either address is enough to recognise the responder. Zero addresses are left out, or
        // entries without an IPv4 address would match one another.
        if ((e.ipv4 != 0 && e.ipv4 == responder.ipv4) || (!e.ipv6.is_zero() && e.ipv6 == responder.ipv6)) {
            removed = true;
            continue;
        }
        if (kept != i)
            t.nameservers[kept] = std::move(t.nameservers[i]);
        ++kept;
    }
    t.nameservers.pop_back(t.nameservers.size() - kept);
    // A retry needs a removal: each one shortens the list, so repeated errors run out of servers.
    // A responder that was not on the list gives no retry.
    const bool answer = removed && (!t.nameservers.empty() || !t.nameserver_names.empty());
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::is_nameserver_error\nNameserver reported error condition.")
            .attribute("Alternative Nameservers Available", answer ? "Yes" : "No");
    return answer;
}

bool client::recurse(transaction& t, const message& m) const
{
    // A referral has no answers and names the next servers in its authority section.
    if (!m.answers.empty() || m.authorities.empty())
        return false;
    array<string> names;
    for (const resource_record& rr : m.authorities) {
        // Only a zone above the name may delegate it.
        if (rr.record_class != 1 || rr.type != record_types::ns || !is_ancestor_or_self(rr.name, t.query_name))
            continue;
        string name;
        int32_t at = rr.data_offset;
        // An NS record whose name cannot be read is passed over and the others still count.
        if (read_name(name, m.raw, at))
            names.push_back(std::move(name));
    }
    if (names.empty())
        return false;
    array<address> servers;
    for (const resource_record& rr : m.additionals) {
        // Addresses count only for the servers just named; others in the section are ignored.
        if ((rr.type != record_types::a && rr.type != record_types::aaaa) || !contains_name(names, rr.name))
            continue;
        uint32_t ipv4 = 0;
        ipv6_address ipv6;
        if (rr.type == record_types::a) {
            // A server that has responded already is not taken again, which keeps a referral from
            // leading back to it.
            if (!read_ipv4(rr.data, ipv4) || t.responded_ipv4.contains(ipv4))
                continue;
        } else {
            if (!read_ipv6(rr.data, ipv6) || t.responded_ipv6.contains(ipv6))
                continue;
        }
        if (ipv4 == 0 && ipv6.is_zero()) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
                log.message("qor::network::dns::client::recurse\nThe additional section of the answer contains "
                            "invalid address for a nameserver.")
                    .attribute("Name", rr.name)
                    .attribute("Type", type_name(rr.type))
                    .attribute("Data", array_const_ref<unsigned char>(rr.data));
            continue;
        }
        // One entry per server name holds both its addresses. The first IPv4 and the first IPv6
        // address win and further ones for the same name are dropped.
        address* existing = nullptr;
        for (address& s : servers)
            if (is_name(s.host, rr.name))
                existing = &s;
        if (existing) {
            if (ipv4 != 0 && existing->ipv4 == 0)
                existing->ipv4 = ipv4;
            if (!ipv6.is_zero() && existing->ipv6.is_zero())
                existing->ipv6 = ipv6;
            continue;
        }
        address& added = servers.emplace_back();
        added.host = rr.name;
        added.ipv4 = ipv4;
        added.ipv6 = ipv6;
        added.port = dns_port;
    }
    // The servers of the parent zone are given up in favour of those it referred to.
    t.nameservers = std::move(servers);
    t.nameserver_names.clear();
    for (string& name : names) {
        // A server without a usable address is remembered by name, for `hold` to resolve once the
        // servers with addresses are used up.
        bool glued = false;
        for (const address& s : t.nameservers)
            glued = glued || is_name(s.host, name);
        if (!glued)
            t.nameserver_names.push_back(std::move(name));
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        string listed;
        for (const address& s : t.nameservers) {
            if (!listed.empty())
                listed.push_back('\n');
            s.append_text(listed);
        }
        for (const string& name : t.nameserver_names) {
            if (!listed.empty())
                listed.push_back('\n');
            listed.append(name);
        }
        log.message("qor::network::dns::client::recurse\nRecursing.")
            .attribute("Query Name", t.query_name)
            .attribute("Query Type", type_name(t.query_type))
            .attribute("Nameservers", listed);
    }
    return true;
}

// Parks the transaction while the next name server's addresses are looked up as ordinary queries
// of this client. Its serial travels as their context and brings the answers back to it.
void client::hold(auto_ptr<transaction> t)
{
    if (t->nameserver_names.empty() || ++t->nameserver_resolutions > max_nameserver_resolutions) {
        // Ends the transaction. `transaction_complete` cannot lead back here, since a time-out
        // with no server names left goes to extraction, which finishes it.
        give_up(*t);
        transaction_complete(std::move(t));
        return;
    }
    // A copy, because the entry is erased below while the name is still in use.
    const string name = t->nameserver_names[0];
    auto_ptr<request> for_a(new request{name, t->serial});
    auto_ptr<request> for_aaaa(new request{name, t->serial});
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::transaction_complete\nPutting transaction on hold while resolving a "
                    "nameserver's name.")
            .attribute("Query Name", t->query_name)
            .attribute("Query Type", type_name(t->query_type))
            .attribute("Nameserver Name", name);
    t->nameserver_names.erase(0);
    // Taken before the move empties `t`. It refers to the transaction and not to the list's slot,
    // so it stays good when the list grows.
    transaction& held = *t;
    m_held.push_back(std::move(t));
    held.nameserver_a_request = query_a(std::move(for_a), a::callback(this, &client::nameserver_a_done));
    held.nameserver_aaaa_request = query_aaaa(std::move(for_aaaa), aaaa::callback(this, &client::nameserver_aaaa_done));
}

namespace
{
// The i-th address of the name goes into the i-th entry, so the i-th A and AAAA records share one.
address& nameserver_at(array<address>& servers, int32_t i, const string& name)
{
    // Two A records and one AAAA record give two entries: the first with both addresses, the
    // second with IPv4 alone.
    while (servers.size() <= i) {
        address& added = servers.emplace_back();
        added.host = name;
        added.port = dns_port;
    }
    return servers[i];
}

// Ends the held transaction's query for its name server's addresses and merges them in by position; the
// transaction's index among the held ones, or -1 when it is gone.
template <typename Record, typename Store>
int32_t merge_nameserver_addresses(array<auto_ptr<client::transaction>>& held, const request& asked,
                                   const array<Record>* records, auto_ptr<handle> client::transaction::*query,
                                   Store store)
{
    for (int32_t index = 0; index < held.size(); ++index) {
        client::transaction& t = *held[index];
        if (t.serial != asked.context)
            continue;
        // Null means that the lookup failed; the query still counts as over, so that the
        // transaction does not wait for it.
        if (records)
            for (int32_t i = 0; i < records->size(); ++i)
                store(nameserver_at(t.nameservers, i, asked.name), (*records)[i]);
        (t.*query).reset();
        return index;
    }
    return -1;
}
} // namespace

void client::nameserver_a_done(auto_ptr<request> asked, auto_ptr<array<a::record>> records)
{
    const int32_t index = merge_nameserver_addresses(m_held, *asked, records.get(), &transaction::nameserver_a_request,
                                                     [](address& e, const a::record& r) { e.ipv4 = r.address; });
    // -1 when no held transaction has the serial any more; the answer is then dropped.
    if (index >= 0)
        nameserver_query_complete(index);
}

void client::nameserver_aaaa_done(auto_ptr<request> asked, auto_ptr<array<aaaa::record>> records)
{
    const int32_t index =
        merge_nameserver_addresses(m_held, *asked, records.get(), &transaction::nameserver_aaaa_request,
                                   [](address& e, const aaaa::record& r) { e.ipv6 = r.address; });
    if (index >= 0)
        nameserver_query_complete(index);
}

void client::nameserver_query_complete(int32_t index)
{
    // A handle that is still set is a lookup still running. Whichever of the two answers comes
    // last carries on.
    if (m_held[index]->nameserver_a_request || m_held[index]->nameserver_aaaa_request)
        return;
    auto_ptr<transaction> t = std::move(m_held[index]);
    m_held.erase(index);
    int32_t kept = 0;
    for (int32_t i = 0; i < t->nameservers.size(); ++i) {
        address& e = t->nameservers[i];
        // Addresses that have responded before are blanked, and an entry left with neither is
        // dropped. The other address of a partly known server may still be tried.
        if (t->responded_ipv4.contains(e.ipv4))
            e.ipv4 = 0;
        if (t->responded_ipv6.contains(e.ipv6))
            e.ipv6 = ipv6_address();
        if (e.ipv4 == 0 && e.ipv6.is_zero())
            continue;
        if (kept != i)
            t->nameservers[kept] = std::move(e);
        ++kept;
    }
    t->nameservers.pop_back(t->nameservers.size() - kept);
    if (over_budget(*t))
        give_up(*t);
    if (!t->nameservers.empty()) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::nameserver_query_complete\nResubmitting modified transaction.")
                .attribute("Query Name", t->query_name)
                .attribute("Query Type", type_name(t->query_type));
        m_transport->start(std::move(t), transport::completion(this, &client::transaction_complete));
        return;
    }
    // This name server gave nothing to ask. Marked as a time-out, the transaction goes back
    // through `transaction_complete`, which holds it again for the next name or, with none left,
    // ends it.
    if (t->outcome != result::timeout) {
        t->outcome = result::timeout;
        t->response_message.clear();
    }
    transaction_complete(std::move(t));
}

// Points the transaction at a CNAME's target. The result is 0 to go on without it, 1 to send the
// transaction again for the target, and 2 when another transaction has taken over its names.
int32_t client::process_cname(names_in_progress& names, transaction& t, array_const_ref<char> target)
{
    if (target.empty())
        return 0;
    const auto log_step = [&](array_const_ref<char> text, array_const_ref<char> query_name) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::process_cname")
                .message(text)
                .attribute("Query Name", query_name)
                .attribute("Cname", target);
    };
    if (const uint32_t* found = names.find(target)) {
        if (*found != t.serial) {
            const uint32_t other = *found;
            // The requests waiting for these names are answered when the other transaction
            // finishes, and no second query for the target is sent.
            names.join(t.serial, other);
            log_step("\nQuery name maps to a cname for which a transaction is already in progress.", t.query_name);
            return 2;
        }
        log_step("\nCNAME loop detected.", t.query_name);
        // The target is one of this transaction's own names, so asking for it again would go in a
        // circle.
        return 0;
    }
    log_step("\nQuery name maps to a CNAME.", t.query_name);
    // Bounds chains that go on from response to response; a longer one ends as a time-out.
    if (++t.cname_steps > max_cname_steps) {
        t.outcome = result::timeout;
        return 0;
    }
    t.query_name = string(target);
    t.outcome = make_query(t.request_message, target, t.query_type);
    if (t.outcome != result::success)
        return 0;
    // The earlier names keep the same serial, so the finish answers and caches them together with
    // the target. A query for a that leads to b leaves both under one serial.
    names.set(target, t.serial);
    // The target may lie in a different zone, so the search starts again from the first servers.
    // Those that responded for the old name may respond again, hence the cleared lists. The time
    // and the counts of referrals and resolutions carry on.
    reset_nameservers(t);
    t.nameserver_names.clear();
    t.responded_ipv4.clear();
    t.responded_ipv6.clear();
    return 1;
}

void client::set_options(const options& replacement)
{
    check_thread("qor::network::dns::client::set_options");
    // Reaches transactions created from now on and those starting over for a CNAME target; others
    // keep the list they have.
    m_options.nameservers = replacement.nameservers;
    m_options.dnssec_ok = replacement.dnssec_ok;
    ensure_valid_options();
}

void client::ensure_valid_options()
{
    // The log is opened before anything is known to be wrong, so that the removed entries can be
    // added as they are found. It is dismissed below when there were none.
    incident::hidden::log log = incident::log_error(QOR_LOCATION);
    if (log.entry)
        log.message("qor::network::dns::client::ensure_valid_options\n"
                    "Removed the following invalid nameserver entries without an IP address:");
    bool removed = false;
    int32_t kept = 0;
    array<address>& servers = m_options.nameservers;
    for (int32_t i = 0; i < servers.size(); ++i) {
        if (servers[i].ipv4 == 0 && servers[i].ipv6.is_zero()) {
            removed = true;
            if (log.entry) {
                string line("\n");
                servers[i].append_text(line);
                log.message(line);
            }
            continue;
        }
        // Entries that stay move down over the removed ones in their old order, and the leftover
        // tail is cut off after the loop.
        if (kept != i)
            servers[kept] = std::move(servers[i]);
        ++kept;
    }
    servers.pop_back(servers.size() - kept);
    if (!removed)
        log.dismiss();
}
} // namespace qor::network::dns
