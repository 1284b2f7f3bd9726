// The machine's network interfaces as the communicator sees them: kinds, flags, snapshot and detector.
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
    ap = 3,
    cellular = 4,
    cable = 5,
    vpn = 6,
    tunnel = 7,
};
// "Wi-Fi", "Access Point" and so on; "???" for other values.
array_const_ref<char> interface_kind_text(interface_kind kind) noexcept;
// "wifi", "ap" and so on; "???" for other values.
array_const_ref<char> interface_kind_key(interface_kind kind) noexcept;

namespace interface_flags
{
inline constexpr uint32_t up = 1;
inline constexpr uint32_t loopback = 2;
inline constexpr uint32_t point_to_point = 4;
inline constexpr uint32_t multicast = 8;
} // namespace interface_flags
// The names of the set bits, separated by spaces: "up loopback multicast".
void append_interface_flags_text(string& out, uint32_t flags);

// One address of one interface.
struct interface_entry
{
    string name;
    network::address address;
    int32_t prefix_length = 0;
    interface_kind kind = interface_kind::unspecified;
    // What carries a VPN or tunnel's connection; unspecified otherwise.
    interface_kind underlying_kind = interface_kind::unspecified;
    uint32_t flags = 0;
};

using interface_snapshot = array<interface_entry>;

// "name (address/prefix kind underlying flags)", one line per entry.
string interfaces_to_text(const interface_snapshot& snapshot);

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

// The platform's detector.
shared_ptr<interface_detector_base> make_platform_interface_detector();
} // namespace qor::network
