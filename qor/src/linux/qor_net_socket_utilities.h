// Socket-address conversions, the network interface listing and portable kinds of socket errno values.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

#include <sys/socket.h>

namespace qor::posix::network
{
// Zero-filled storage of family AF_INET with the address (network byte order, as in `sin_addr`), port 0.
sockaddr_storage sockaddr_from_ipv4(uint32_t network_order_address) noexcept;
// Zero-filled storage of family AF_INET6 with the sixteen bytes, port 0.
sockaddr_storage sockaddr_from_ipv6_bytes(const uint8_t (&bytes)[16]) noexcept;
void clear_sockaddr(sockaddr_storage& storage) noexcept;
// Copies the `sockaddr_in` or `sockaddr_in6` part only; any other family gives zeroed storage.
sockaddr_storage copy_sockaddr(const sockaddr_storage& storage) noexcept;

// Writers of the system form of an address: each zero-fills the storage and returns the length to pass
// to bind, connect and sendto. The IPv6 writer gives an IPv4-only address in its mapped form ::ffff:a.b.c.d.
using sockaddr_writer = socklen_t (*)(const qor::network::address& from, sockaddr_storage& to);
socklen_t to_sockaddr_in(const qor::network::address& from, sockaddr_storage& to) noexcept;
socklen_t to_sockaddr_in6(const qor::network::address& from, sockaddr_storage& to) noexcept;

// The numeric address and port; IPv4-mapped IPv6 addresses come out as plain IPv4. Other families, the
// scope id and the flow information give nothing.
void to_address(const sockaddr_storage& from, qor::network::address& to);

struct unicast_address
{
    qor::network::address address;
    int32_t prefix_length = 0;
};

// One network interface of the machine.
struct adapter
{
    string name;
    // The interface index; IPv4 and IPv6 share it.
    uint32_t index = 0;
    // IFF_* bits.
    uint32_t flags = 0;
    // The hardware type (ARPHRD_*), -1 when unknown.
    int32_t type = -1;
    bool wireless = false;
    array<unicast_address> unicast;
};

// Fills the list, emptied first, with every interface and its unicast addresses of the family (AF_UNSPEC
// for both); 0, or the errno value of the failed listing. The caller may keep the list between calls.
int32_t get_adapters_addresses(int family, array<adapter>& adapters);

// A dial-up connection; the system keeps none of its own, so the list is always empty.
struct dial_up_connection
{
    string entry_name;
    string device_name;
};
int32_t enum_dial_up_connections(array<dial_up_connection>& connections);

// The portable socket error kind of an errno value; false, leaving `kind` unchanged, when it has none.
bool socket_error_from_errno(int32_t code, int32_t& kind) noexcept;
} // namespace qor::posix::network
