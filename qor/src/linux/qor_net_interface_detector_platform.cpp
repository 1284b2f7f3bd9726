/*
 * Lists the machine's network interfaces, sorts them into kinds, and finds the local address the
 * system would use towards a remote one. A netlink socket subscribed at construction tells whether
 * a link or address changed; until it does, callers get a copy of the last listing, kept under the
 * mutex. Without that socket each call makes a new listing. The local address comes from a
 * separate, short-lived UDP socket and touches none of this state.
 */
#include "qor_net_interface_detector_platform.h"

#include "core/qor_incident.h"
#include "core/qor_posix_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::network
{
namespace
{
// Mobile broadband devices say so in their uevent file.
bool is_wwan(const string& name)
{
    string path("/sys/class/net/");
    path.append(name).append("/uevent");
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return false;
    char line[256];
    bool found = false;
    // The 12 characters compared are exactly "DEVTYPE=wwan", so the newline that fgets leaves in
    // the line does not matter.
    while (!found && std::fgets(line, sizeof line, file))
        found = std::strncmp(line, "DEVTYPE=wwan", 12) == 0;
    std::fclose(file);
    return found;
}

bool is_tunnel_type(int32_t type) noexcept
{
    switch (type) {
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823: // IPv6 GRE
    case ARPHRD_NONE:
        return true;
    default:
        return false;
    }
}

void log_socket_failure(array_const_ref<char> text, const address& remote, int32_t code) noexcept
{
    try {
        // The error text is built only when an incident is really being made. The code arrives as
        // a parameter because building the text may change errno.
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
            string error;
            posix::network::socket_error::domain().append_message(error, code);
            log.message(text).attribute("Remote Address", remote.text()).attribute("Error", error);
        }
    } catch (...) {
        // An incident that cannot be made is dropped.
    }
}
} // namespace

// The first match wins, so the order matters. Wireless and mobile broadband devices can also
// report the Ethernet type and must be recognised before the cable test. A point-to-point device
// becomes vpn before the tunnel types are looked at: one of type ARPHRD_NONE is a vpn with
// IFF_POINTOPOINT and a tunnel without it.
interface_kind interface_detector::kind_of(const posix::network::adapter& adapter)
{
    if ((adapter.flags & IFF_LOOPBACK) != 0 || adapter.type == ARPHRD_LOOPBACK)
        return interface_kind::loopback;
    if (adapter.wireless)
        return interface_kind::wifi;
    if (is_wwan(adapter.name))
        return interface_kind::cellular;
    if (adapter.type == ARPHRD_ETHER && (adapter.flags & IFF_POINTOPOINT) == 0)
        return interface_kind::cable;
    if (adapter.type == ARPHRD_PPP || (adapter.flags & IFF_POINTOPOINT) != 0)
        return interface_kind::vpn;
    if (is_tunnel_type(adapter.type))
        return interface_kind::tunnel;
    return interface_kind::unspecified;
}

interface_detector::interface_detector() noexcept
{
    // Must not block: changed_since_listing reads until the socket has nothing left.
    const int descriptor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (descriptor < 0)
        return;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(descriptor);
        return;
    }
    // Stored only after the bind succeeded, so a descriptor in m_changes is one that really
    // receives notifications.
    m_changes = descriptor;
}

interface_detector::~interface_detector()
{
    if (m_changes >= 0)
        ::close(m_changes);
}

// Empties the socket's queue, so that a burst of notifications costs one listing. Their content is
// not looked at, which is why a notification cut off by the buffer still counts.
bool interface_detector::changed_since_listing() noexcept
{
    if (m_changes < 0)
        return true;
    bool changed = false;
    char notification[8192];
    for (;;) {
        if (::recv(m_changes, notification, sizeof notification, 0) >= 0) {
            changed = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        // A lost notification (ENOBUFS) or a failing socket: only a new listing knows.
        return changed || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

interface_snapshot interface_detector::do_get_all_interfaces()
{
    // Held over the look and the listing: the thread that consumes a notification is then also the
    // one that refreshes m_last before another can copy it.
    const std::lock_guard<std::mutex> hold(m_lock);
    // Taken before the listing, so that a change during it shows at the next look.
    if (changed_since_listing() || !m_listed) {
        m_last = list_interfaces();
        // An empty result counts as not listed, so the next call tries again even without a
        // change.
        m_listed = !m_last.empty();
    }
    return m_last;
}

// Makes one entry per unicast address, so an adapter without addresses does not appear. A failure
// in the middle gives an empty list, not a partial one.
interface_snapshot interface_detector::list_interfaces()
{
    interface_snapshot snapshot;
    try {
        array<posix::network::adapter> adapters;
        if (posix::network::get_adapters_addresses(AF_UNSPEC, adapters) != 0)
            return snapshot;
        for (const posix::network::adapter& adapter : adapters) {
            const interface_kind kind = kind_of(adapter);
            uint32_t flags = 0;
            // Taken from IFF_RUNNING, not IFF_UP: an interface that is switched on but has no
            // carrier is not reported as up.
            if ((adapter.flags & IFF_RUNNING) != 0)
                flags |= interface_flags::up;
            if (kind == interface_kind::vpn)
                flags |= interface_flags::point_to_point;
            if ((adapter.flags & IFF_MULTICAST) != 0)
                flags |= interface_flags::multicast;
            for (const posix::network::unicast_address& unicast : adapter.unicast) {
                // Decided for each address, since a loopback address may sit on an adapter of
                // another kind.
                uint32_t entry_flags = flags & ~interface_flags::loopback;
                if (kind == interface_kind::loopback || unicast.address.is_loopback())
                    entry_flags |= interface_flags::loopback;
                snapshot.push_back({adapter.name, unicast.address, unicast.prefix_length, kind,
                                    interface_kind::unspecified, entry_flags});
            }
        }
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
            string text;
            interfaces_to_text(snapshot, text);
            log.message("qor::network::interface_detector::do_get_all_interfaces")
                .attribute("Discovered Interfaces", text);
        }
    } catch (...) {
        snapshot.clear();
    }
    return snapshot;
}

address interface_detector::get_local_address(const address& remote)
{
    if (remote.host.empty() && remote.ipv4 == 0 && remote.ipv6.is_zero()) {
        address probe;
        probe.ipv4 = probe_address;
        return get_local_address_from_socket(probe);
    }
    return get_local_address_from_socket(remote);
}

// Connecting a UDP socket sends nothing but makes the kernel choose a route and a source address,
// which getsockname then reads.
address interface_detector::get_local_address_from_socket(const address& remote)
{
    address result;
    if (remote.host.empty() && remote.ipv4 == 0 && remote.ipv6.is_zero())
        return result;
    const int descriptor = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // With IPV6_V6ONLY off, the one IPv6 socket also reaches IPv4 destinations through mapped
    // addresses.
    const int off = 0;
    if (descriptor < 0 || ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        // Saved first, because the logging and the close may overwrite errno.
        const int32_t code = errno;
        log_socket_failure("qor::network::interface_detector::get_local_address_from_socket\n"
                           "Failed to create UDP socket.",
                           remote, code);
        if (descriptor >= 0)
            ::close(descriptor);
        return result;
    }
    sockaddr_storage storage;
    address destination = remote;
    // Set on a copy, so that the log entries below still show the remote address as the caller
    // gave it.
    destination.port = 5060;
    const socklen_t length = posix::network::to_sockaddr_in6(destination, storage);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int32_t code = errno;
        log_socket_failure("qor::network::interface_detector::get_local_address_from_socket\n"
                           "Failed to connect UDP socket.",
                           remote, code);
        ::close(descriptor);
        return result;
    }
    sockaddr_storage local;
    socklen_t local_length = sizeof local;
    posix::network::clear_sockaddr(local);
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        const int32_t code = errno;
        log_socket_failure("qor::network::interface_detector::get_local_address_from_socket\n"
                           "Failed to obtain UDP socket local address.",
                           remote, code);
    } else {
        posix::network::to_address(local, result);
    }
    ::close(descriptor);
    return result;
}

shared_ptr<interface_detector_base> make_platform_interface_detector()
{
    return make_shared<interface_detector>();
}
} // namespace qor::network
