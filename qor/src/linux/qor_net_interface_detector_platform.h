// The machine's interfaces from getifaddrs and /sys/class/net, listed again only after the kernel told of a
// change, and the local address towards a destination.
#pragma once

#include "net/qor_net_interfaces.h"
#include "qor_net_socket_utilities.h"

#include <mutex>

namespace qor::network
{
class interface_detector final : public interface_detector_base
{
public:
    interface_detector() noexcept;
    interface_detector(const interface_detector&) = delete;
    interface_detector& operator=(const interface_detector&) = delete;
    ~interface_detector() override;

    // Empty when the interfaces cannot be listed. Never raises for system failures. While no link or address
    // changed since the last listing, a copy of it.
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

private:
    // Takes every notification that waits; true when there was one, or when the kernel cannot tell.
    bool changed_since_listing() noexcept;
    interface_snapshot list_interfaces();

    std::mutex m_lock;
    // Subscribed to link and address changes; -1 when it could not be made, and every look lists.
    int m_changes = -1;
    bool m_listed = false;
    interface_snapshot m_last;
};
} // namespace qor::network
