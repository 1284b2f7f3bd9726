// The machine's network interfaces: kinds, flags, snapshots and their texts, the interface constraint of the
// communicator's sockets, the ordering by kind, and the detector that takes snapshots.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network
{
enum class interface_kind : int32_t
{
    unspecified = 0,
    loopback = 1,
    wifi = 2,
    access_point = 3,
    cellular = 4,
    cable = 5,
    vpn = 6,
    tunnel = 7,
};
// "Wi-Fi", "Access Point" and so on; "!!!" for other values.
array_const_ref<char> interface_kind_name(interface_kind kind) noexcept;
// "wifi", "ap" and so on; "unspecified" for other values.
array_const_ref<char> interface_kind_settings_name(interface_kind kind) noexcept;
// A settings name in any letter case; false, leaving the kind alone, for anything else.
bool parse_interface_kind(array_const_ref<char> text, interface_kind& kind) noexcept;

namespace interface_flags
{
inline constexpr uint32_t up = 1;
inline constexpr uint32_t loopback = 2;
inline constexpr uint32_t point_to_point = 4;
inline constexpr uint32_t multicast = 8;
} // namespace interface_flags

// One unicast address of one adapter.
struct interface_info
{
    string name;
    // The IP as its IPv4 or IPv6 value; no host text or port.
    network::address address;
    int32_t prefix_length = 0;
    interface_kind kind = interface_kind::unspecified;
    // What carries a VPN or tunnel's connection, when known; unspecified otherwise.
    interface_kind underlying_kind = interface_kind::unspecified;
    uint32_t flags = 0;

    // "name (address/prefix kind underlying flags)" with the set flags joined by ",", no line break.
    void to_text(string& out) const;
    // "name [address]".
    string label() const;
};

// The detector's entries, in its order.
class interface_snapshot : public array<interface_info>
{
public:
    // The first entry with the address's IPv4 value (when it has one) or its IPv6 value (when it has one).
    const interface_info* find_by_ip(const address& ip) const noexcept;
    // Keeps the entries of the allowed kinds, VPNs and tunnels only over an allowed common kind, of the
    // reference address's families, and orders them by the position of their kind in the allowed list.
    void filter_by_kinds(array_const_ref<interface_kind> allowed, const address& reference);
};

// Up, with an address that is neither unspecified, link-local nor loopback.
bool is_usable_unicast(const interface_info& entry) noexcept;

// Appends the text of every entry, each followed by "\n".
void interfaces_to_text(const interface_snapshot& snapshot, string& out);

class interface_detector_base
{
public:
    interface_detector_base() noexcept = default;
    interface_detector_base(const interface_detector_base&) = delete;
    interface_detector_base& operator=(const interface_detector_base&) = delete;
    virtual ~interface_detector_base() = default;

    virtual interface_snapshot do_get_all_interfaces() = 0;
    // The local address that the system would use towards the remote one; empty on failure.
    virtual address get_local_address(const address& remote) = 0;
};

// The allowed kinds, most preferred first; empty allows everything.
class interface_constraint : public array<interface_kind>
{
public:
    // The local addresses that a socket bound to `local` may use towards `remote`: `local` itself when the
    // constraint is empty or when it names an address of an allowed kind; for the unspecified address, one
    // per up, non-link-local, non-loopback entry of a fitting family, by constraint order then snapshot
    // order. True when there is at least one.
    bool apply(array<address>& feasible, const address& local, const address& remote,
               const interface_snapshot& snapshot) const;
    // The same over one snapshot of the detector, taken only when the constraint is not empty.
    bool apply(array<address>& feasible, const address& local, const address& remote,
               interface_detector_base& detector) const;
};

// The platform's detector.
shared_ptr<interface_detector_base> make_platform_interface_detector();
} // namespace qor::network
