/*
 * Names interface kinds, writes interface entries as text, and works out which local addresses a
 * socket may use. Most of it works on a detector's snapshot: the filter narrows and reorders one
 * in place, while the constraint reads one and fills a list of addresses. Both take a list of
 * kinds in order of preference, but an empty list keeps nothing in the filter and allows
 * everything in the constraint. An IPv4 value of 0 or an all-zero IPv6 value stands for no address
 * of that family.
 */
#include "net/qor_net_interfaces.h"

#include "core/qor_format.h"
#include "text/qor_net_address_text.h"

#include <charconv>
#include <cstring>

#include <iterator>
#include <utility>

namespace qor::network
{
namespace
{
struct kind_names
{
    array_const_ref<char> display;
    array_const_ref<char> settings;
};
// Indexed by the kind's value.
constexpr kind_names kinds[] = {
    {"Unspecified", "unspecified"}, {"Loopback", "loopback"}, {"Wi-Fi", "wifi"}, {"Access Point", "ap"},
    {"Cellular", "cellular"},       {"Cable", "cable"},       {"VPN", "vpn"},    {"Tunnel", "tunnel"},
};
// The index is the flag's bit number: "point-to-point" at 2 belongs to 1 << 2 = 4.
constexpr array_const_ref<char> flag_names[] = {"up", "loopback", "point-to-point", "multicast"};

const kind_names* names_of(interface_kind kind) noexcept
{
    const int32_t value = int32_t(kind);
    // The value is signed, so both ends need the test before it may index the table.
    return value >= 0 && value < int32_t(std::size(kinds)) ? &kinds[value] : nullptr;
}

bool has_ipv6(const address& a) noexcept
{
    return !a.ipv6.is_zero();
}

// fe80:0:0:0 as the first four groups.
bool link_local_ipv6(const ipv6_address& a) noexcept
{
    return a.groups[0] == 0xFE80 && a.groups[1] == 0 && a.groups[2] == 0 && a.groups[3] == 0;
}

bool loopback_ipv6(const ipv6_address& a) noexcept
{
    static const ipv6_address one = {{0, 0, 0, 0, 0, 0, 0, 1}};
    return a == one;
}

bool link_local(const address& a) noexcept
{
    if (a.ipv4 != 0)
        return (a.ipv4 >> 16) == 0xA9FE && (a.ipv6.is_zero() || link_local_ipv6(a.ipv6));
    return link_local_ipv6(a.ipv6);
}

bool loopback(const address& a) noexcept
{
    if (a.ipv4 != 0)
        return (a.ipv4 >> 24) == 127 && (a.ipv6.is_zero() || loopback_ipv6(a.ipv6));
    return loopback_ipv6(a.ipv6);
}

bool contains(array_const_ref<interface_kind> kinds_list, interface_kind kind) noexcept
{
    for (interface_kind k : kinds_list)
        if (k == kind)
            return true;
    return false;
}

// The first position of the kind in the list.
int32_t position_of(array_const_ref<interface_kind> kinds_list, interface_kind kind) noexcept
{
    for (int32_t i = 0; i < kinds_list.size(); ++i)
        if (kinds_list[i] == kind)
            return i;
    // A kind that is not listed sorts behind all listed ones.
    return kinds_list.size();
}

bool is_virtual(interface_kind kind) noexcept
{
    return kind == interface_kind::vpn || kind == interface_kind::tunnel;
}

// The kind shared by every up, non-loopback entry that is neither a VPN nor a tunnel; unspecified when there
// is none or they differ.
interface_kind common_kind(const interface_snapshot& snapshot) noexcept
{
    bool seen = false;
    interface_kind common = interface_kind::unspecified;
    for (const interface_info& e : snapshot) {
        if (is_virtual(e.kind) || (e.flags & interface_flags::up) == 0 || (e.flags & interface_flags::loopback) != 0)
            continue;
        // Without `seen` the first entry would be compared with the initial unspecified and end
        // the search. Wi-Fi and a VPN, both up, give Wi-Fi; Wi-Fi and cable give unspecified.
        if (seen && e.kind != common)
            return interface_kind::unspecified;
        seen = true;
        common = e.kind;
    }
    return common;
}

// The max-heap sift of the kind ordering: the parent against its left child, then the larger of those
// against the right child; a child is taken only when its position is strictly larger.
void sift_down(interface_snapshot& entries, array<int32_t>& positions, int32_t node, int32_t count)
{
    for (;;) {
        int32_t largest = node;
        const int32_t left = 2 * node + 1;
        const int32_t right = left + 1;
        if (left < count && positions[left] > positions[largest])
            largest = left;
        if (right < count && positions[right] > positions[largest])
            largest = right;
        if (largest == node)
            return;
        // Both arrays swap together, so that positions[i] stays the position of entries[i]. With
        // positions 1, 2, 3 and node 0 the right child wins, giving 3, 2, 1, and node 2 has no
        // children.
        std::swap(entries[node], entries[largest]);
        std::swap(positions[node], positions[largest]);
        node = largest;
    }
}
} // namespace

array_const_ref<char> interface_kind_name(interface_kind kind) noexcept
{
    const kind_names* n = names_of(kind);
    return n ? n->display : array_const_ref<char>("!!!");
}

array_const_ref<char> interface_kind_settings_name(interface_kind kind) noexcept
{
    const kind_names* n = names_of(kind);
    // The fallback is itself a settings name, so whatever is returned here can be parsed again.
    return n ? n->settings : kinds[0].settings;
}

bool parse_interface_kind(array_const_ref<char> text, interface_kind& kind) noexcept
{
    for (int32_t i = 0; i < int32_t(std::size(kinds)); ++i) {
        if (array_const_ref<char>::equals_nocase(text, kinds[i].settings)) {
            // The table index becomes the kind, so the table must keep the order of the enum's
            // values.
            kind = interface_kind(i);
            return true;
        }
    }
    return false;
}

void interface_info::to_text(string& out) const
{
    // Everything after the name is gathered on the stack and appended at once: the media filter logs every entry.
    // The longest tail: " (", 39 address characters, "/", 11 digits, two kind names of at most 12, three spaces,
    // the four flags' 36 characters and ")".
    char tail[128];
    int32_t n = 0;
    // Copies without a bounds check, so the longest tail has to fit: 2 + 39 + 1 + 11 + 24 + 3 + 36
    // + 1 = 117 of 128. A new or longer kind or flag name must be added to that sum.
    const auto put = [&tail, &n](array_const_ref<char> text) {
        std::memcpy(tail + n, text.data(), size_t(text.size()));
        n += text.size();
    };
    put(" (");
    // IPv6 wins when both families are set; with neither, nothing stands before the "/".
    if (!address.ipv6.is_zero())
        put(ipv6_to_text(address.ipv6.groups).view());
    else if (address.ipv4 != 0)
        put(ipv4_to_text(address.ipv4).view());
    tail[n++] = '/';
    n = int32_t(std::to_chars(tail + n, tail + sizeof tail, prefix_length).ptr - tail);
    tail[n++] = ' ';
    put(interface_kind_name(kind));
    tail[n++] = ' ';
    put(interface_kind_name(underlying_kind));
    tail[n++] = ' ';
    bool first = true;
    for (int32_t bit = 0; bit < int32_t(std::size(flag_names)); ++bit) {
        if ((flags & (1u << bit)) == 0)
            continue;
        if (!first)
            tail[n++] = ',';
        put(flag_names[bit]);
        first = false;
    }
    tail[n++] = ')';
    // The name has no length limit and therefore bypasses the buffer.
    out.append(name).append(array_const_ref<char>(tail, n));
}

string interface_info::label() const
{
    string out;
    format_append(out, "%{} [%{}]", name, address.numeric_host_text());
    return out;
}

bool is_usable_unicast(const interface_info& entry) noexcept
{
    // The zero address counts as neither link-local nor loopback below, so it needs its own test.
    return (entry.flags & interface_flags::up) != 0 && !entry.address.unspecified() && !link_local(entry.address) &&
           !loopback(entry.address);
}

void interfaces_to_text(const interface_snapshot& snapshot, string& out)
{
    for (const interface_info& e : snapshot) {
        e.to_text(out);
        out.push_back('\n');
    }
}

const interface_info* interface_snapshot::find_by_ip(const address& ip) const noexcept
{
    for (const interface_info& e : *this) {
        // The tests for a set family keep an IPv6-only address, whose IPv4 value is 0, from
        // matching the first IPv6-only entry. The result points into the snapshot and lasts no
        // longer than its entries stay in place.
        if (ip.ipv4 != 0 && e.address.ipv4 == ip.ipv4)
            return &e;
        if (has_ipv6(ip) && e.address.ipv6 == ip.ipv6)
            return &e;
    }
    return nullptr;
}

void interface_snapshot::filter_by_kinds(array_const_ref<interface_kind> allowed, const address& reference)
{
    // Taken before the loop, which moves entries about; entries of kinds that are not allowed
    // count here too.
    const interface_kind common = common_kind(*this);
    int32_t kept = 0;
    for (int32_t i = 0; i < size(); ++i) {
        const interface_info& e = (*this)[i];
        if (allowed.empty() || !contains(allowed, e.kind))
            continue;
        // With VPN and Wi-Fi allowed, a VPN entry is dropped when the only other interface up is
        // cable. When cable and Wi-Fi are both up there is no common kind, and it stays.
        if (is_virtual(e.kind) && common != interface_kind::unspecified && !contains(allowed, common))
            continue;
        if (reference.ipv4 != 0 && e.address.ipv4 == 0)
            continue;
        if (has_ipv6(reference) && !has_ipv6(e.address))
            continue;
        // `kept` never passes `i`, so a move lands on a slot already dealt with; the test avoids
        // moving an entry onto itself.
        if (kept != i)
            (*this)[kept] = std::move((*this)[i]);
        ++kept;
    }
    pop_back(size() - kept);

    array<int32_t> positions;
    positions.reserve(kept);
    for (const interface_info& e : *this)
        positions.push_back(position_of(allowed, e.kind));
    // Builds the heap from the last parent upwards: for 5 entries that is node 1, with children 3
    // and 4. For none or one the start is -1 and the loop is skipped.
    for (int32_t node = kept / 2 - 1; node >= 0; --node)
        sift_down(*this, positions, node, kept);
    // Each round puts the largest remaining position at the end and shrinks the heap, leaving the
    // most preferred kind first. Entries of the same kind can change their order: two of them come
    // out reversed.
    for (int32_t end = kept - 1; end > 0; --end) {
        std::swap((*this)[0], (*this)[end]);
        std::swap(positions[0], positions[end]);
        sift_down(*this, positions, 0, end);
    }
}

bool interface_constraint::apply(array<address>& feasible, const address& local, const address& remote,
                                 const interface_snapshot& snapshot) const
{
    // Cleared first, so that a false result goes with an empty list.
    feasible.clear();
    if (empty()) {
        feasible.push_back(local);
        return true;
    }
    if (local.ipv4 != 0 || has_ipv6(local)) {
        const interface_info* owner = nullptr;
        for (const interface_info& e : snapshot) {
            // An address with an IPv4 value is matched by that alone. The owner's flags and the
            // remote address play no part in this branch.
            if (local.ipv4 != 0 ? e.address.ipv4 == local.ipv4 : e.address.ipv6 == local.ipv6) {
                owner = &e;
                break;
            }
        }
        if (!owner || !contains(*this, owner->kind))
            return false;
        feasible.push_back(local);
        return true;
    }
    // The outer loop over kinds is what puts the addresses in order of preference.
    for (interface_kind kind : *this) {
        for (const interface_info& e : snapshot) {
            if (e.kind != kind || !is_usable_unicast(e))
                continue;
            // One shared family is enough, and a remote without an address fits everything.
            const bool fits = (remote.ipv4 == 0 && !has_ipv6(remote)) || (remote.ipv4 != 0 && e.address.ipv4 != 0) ||
                              (has_ipv6(remote) && has_ipv6(e.address));
            if (!fits)
                continue;
            // Starts as a copy of `local` to keep what else it holds, such as the port; both IP
            // values are then replaced.
            address& a = feasible.emplace_back(local);
            a.ipv4 = e.address.ipv4;
            a.ipv6 = e.address.ipv6;
        }
    }
    return !feasible.empty();
}

bool interface_constraint::apply(array<address>& feasible, const address& local, const address& remote,
                                 interface_detector_base& detector) const
{
    // An empty snapshot will do, as the other overload returns before reading it; this saves
    // asking the detector.
    if (empty())
        return apply(feasible, local, remote, interface_snapshot());
    return apply(feasible, local, remote, detector.do_get_all_interfaces());
}
} // namespace qor::network
