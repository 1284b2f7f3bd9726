// The machine's interfaces from getifaddrs and /sys/class/net, and the local address towards a destination.
#pragma once

#include "net/qor_net_interfaces.h"
#include "qor_net_socket_utilities.h"

namespace qor::network
{
class interface_detector final : public interface_detector_base
{
public:
    // Empty when the interfaces cannot be listed. Never raises for system failures.
    interface_snapshot do_get_all_interfaces() override;
    // The empty remote address stands for the probe address below.
    address get_local_address(const address& remote) override;

    // The local address of a UDP socket connected towards the remote address (nothing is sent); the
    // empty address on failure.
    static address get_local_address_from_socket(const address& remote);
    // The kind of one listed interface.
    static interface_kind kind_of(const posix::network::adapter& adapter);

    // Any globally routed address serves: it only makes the system pick the default route's interface.
    static constexpr uint32_t probe_address = 0x08080808;
};
} // namespace qor::network
