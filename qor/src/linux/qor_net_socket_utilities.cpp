/*
 * Converts between the system's socket addresses and the library's own address type, lists network
 * interfaces, and maps errno values to portable error kinds. An address holds its IPv4 part, port
 * and eight IPv6 groups in host byte order, so the conversions to and from it swap bytes, while
 * sockaddr_from_ipv4 and sockaddr_from_ipv6_bytes take network order as it is. The interface
 * listing folds the system's entries into one adapter per name through find_or_add, and describe
 * then fills the gaps from sysfs. Nothing is kept between calls.
 */
#include "qor_net_socket_utilities.h"

#include "core/qor_byte_order.h"
#include "net/qor_net_socket_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace qor::posix::network
{
namespace
{
using qor::network::address;

// The first line of a small system file, without its line break; empty when it cannot be read.
string read_line(const string& path)
{
    char text[64];
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return string();
    // One read of at most 64 bytes, repeated only after EINTR. Longer text is cut there; a failed
    // read leaves -1, so the copy loop below does not run and the result is empty.
    ssize_t length = 0;
    do
        length = ::read(descriptor, text, sizeof text);
    while (length < 0 && errno == EINTR);
    ::close(descriptor);
    string line;
    for (ssize_t i = 0; i < length && text[i] != '\n'; ++i)
        line.push_back(text[i]);
    return line;
}

// Returns -1 for failure, so it suits only values that cannot be negative. The whole text must be
// a number: "12x" stops at 'x' and gives -1, as does a value too large for long long.
int64_t parse_number(const string& text, int base) noexcept
{
    if (text.empty())
        return -1;
    // strtoll reports overflow through errno but does not clear it on success; a stale value would
    // turn a good number into -1.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    return errno != 0 || *end != '\0' ? -1 : int64_t(value);
}

// The name "eth0" with the leaf "type" gives "/sys/class/net/eth0/type".
string class_net_path(const string& name, const char* leaf)
{
    string path("/sys/class/net/");
    path.append(name);
    path.push_back('/');
    path.append(leaf);
    return path;
}

// What the link entry did not give is read from the kernel's files; the index falls back to the name lookup.
void describe(adapter& entry)
{
    // No interface has index 0, so 0 means that no link entry supplied the index, and the hardware
    // type is then missing as well.
    if (entry.index == 0) {
        const int64_t index = parse_number(read_line(class_net_path(entry.name, "ifindex")), 10);
        entry.index = index > 0 ? uint32_t(index) : ::if_nametoindex(entry.name.c_str());
        const int64_t type = parse_number(read_line(class_net_path(entry.name, "type")), 10);
        entry.type = type >= 0 ? int32_t(type) : -1;
    }
    entry.wireless = ::access(class_net_path(entry.name, "wireless").c_str(), F_OK) == 0;
}

int32_t prefix_length(const sockaddr* mask) noexcept
{
    if (!mask)
        return 0;
    const unsigned char* bytes = nullptr;
    int32_t size = 0;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        size = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        size = 16;
    }
    int32_t bits = 0;
    for (int32_t i = 0; i < size; ++i)
        bits += __builtin_popcount(bytes[i]);
    return bits;
}

// The interface of the name, added when it is new; an alias such as "eth0:1" belongs to "eth0".
adapter& find_or_add(array<adapter>& adapters, const char* full_name)
{
    const char* colon = std::strchr(full_name, ':');
    string name;
    name.append(array_const_ref<char>(full_name, colon ? int32_t(colon - full_name) : int32_t(std::strlen(full_name))));
    for (adapter& entry : adapters)
        if (entry.name == name)
            return entry;
    adapter entry;
    entry.name = std::move(name);
    adapters.push_back(std::move(entry));
    // The reference points into the array and holds only until the next push_back, which may move
    // the elements.
    return adapters[adapters.size() - 1];
}
} // namespace

void clear_sockaddr(sockaddr_storage& storage) noexcept
{
    std::memset(&storage, 0, sizeof storage);
}

sockaddr_storage sockaddr_from_ipv4(uint32_t network_order_address) noexcept
{
    sockaddr_storage storage;
    clear_sockaddr(storage);
    sockaddr_in& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = network_order_address;
    return storage;
}

sockaddr_storage sockaddr_from_ipv6_bytes(const uint8_t (&bytes)[16]) noexcept
{
    sockaddr_storage storage;
    clear_sockaddr(storage);
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    std::memcpy(in6.sin6_addr.s6_addr, bytes, 16);
    return storage;
}

sockaddr_storage copy_sockaddr(const sockaddr_storage& storage) noexcept
{
    sockaddr_storage copy;
    clear_sockaddr(copy);
    if (storage.ss_family == AF_INET6)
        std::memcpy(&copy, &storage, sizeof(sockaddr_in6));
    else if (storage.ss_family == AF_INET)
        std::memcpy(&copy, &storage, sizeof(sockaddr_in));
    return copy;
}

socklen_t to_sockaddr_in(const address& from, sockaddr_storage& to) noexcept
{
    clear_sockaddr(to);
    sockaddr_in& in = reinterpret_cast<sockaddr_in&>(to);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(from.ipv4);
    in.sin_port = htons(from.port);
    return socklen_t(sizeof in);
}

socklen_t to_sockaddr_in6(const address& from, sockaddr_storage& to) noexcept
{
    clear_sockaddr(to);
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(to);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(from.port);
    qor::network::ipv6_address groups = from.ipv6;
    if (groups.is_zero() && from.ipv4 != 0) {
        groups.groups[5] = 0xFFFF;
        groups.groups[6] = uint16_t(from.ipv4 >> 16);
        groups.groups[7] = uint16_t(from.ipv4);
    }
    for (int i = 0; i < 8; ++i)
        byte_order::store_be<uint16_t>(in6.sin6_addr.s6_addr + 2 * i, groups.groups[i]);
    return socklen_t(sizeof in6);
}

void to_address(const sockaddr_storage& from, address& to)
{
    // Reset first, so that an unsupported family leaves an empty address and not the caller's old
    // one.
    to = address();
    if (from.ss_family == AF_INET) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(from);
        to.ipv4 = ntohl(in.sin_addr.s_addr);
        to.port = ntohs(in.sin_port);
    } else if (from.ss_family == AF_INET6) {
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        for (int i = 0; i < 8; ++i)
            to.ipv6.groups[i] = byte_order::load_be<uint16_t>(in6.sin6_addr.s6_addr + 2 * i);
        to.port = ntohs(in6.sin6_port);
        const uint16_t* g = to.ipv6.groups;
        if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
            to.ipv4 = (uint32_t(g[6]) << 16) | g[7];
            to.ipv6 = qor::network::ipv6_address();
        }
    }
}

int32_t get_adapters_addresses(int family, array<adapter>& adapters)
{
    adapters.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return errno;
    // The list must go back to freeifaddrs even when growing the array throws.
    try {
        for (const ifaddrs* item = list; item; item = item->ifa_next) {
            adapter& entry = find_or_add(adapters, item->ifa_name);
            // An alias entry shares the adapter of its base name, and its flags would overwrite
            // those of the interface itself.
            if (!std::strchr(item->ifa_name, ':'))
                entry.flags = item->ifa_flags;
            const sockaddr* where = item->ifa_addr;
            if (where && where->sa_family == AF_PACKET) {
                // The link entry carries the index and the hardware type.
                const sockaddr_ll& link = *reinterpret_cast<const sockaddr_ll*>(where);
                entry.index = uint32_t(link.sll_ifindex);
                entry.type = link.sll_hatype;
                continue;
            }
            // The adapter was added above, so an interface without an address of the wanted family
            // is still listed, with an empty unicast array.
            if (!where || (where->sa_family != AF_INET && where->sa_family != AF_INET6))
                continue;
            if (family != AF_UNSPEC && where->sa_family != family)
                continue;
            sockaddr_storage storage;
            clear_sockaddr(storage);
            // ifa_addr points to a structure of its family's own size; copying a whole
            // sockaddr_storage would read past its end.
            std::memcpy(&storage, where, where->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            unicast_address unicast;
            to_address(storage, unicast.address);
            unicast.prefix_length = prefix_length(item->ifa_netmask);
            entry.unicast.push_back(std::move(unicast));
        }
        // Runs after the loop because a link entry may come later than the address entries of the
        // same interface.
        for (adapter& entry : adapters)
            describe(entry);
    } catch (...) {
        ::freeifaddrs(list);
        throw;
    }
    ::freeifaddrs(list);
    return 0;
}

int32_t enum_dial_up_connections(array<dial_up_connection>& connections)
{
    connections.clear();
    return 0;
}

bool socket_error_from_errno(int32_t code, int32_t& kind) noexcept
{
    using qor::network::socket_error;
    switch (code) {
    case EADDRINUSE:
        kind = socket_error::address_in_use;
        return true;
    case EADDRNOTAVAIL:
        kind = socket_error::address_not_available;
        return true;
    case ENETUNREACH:
        kind = socket_error::network_unreachable;
        return true;
    // Linux reports a reset after the peer's FIN, and every write after the first on a reset connection,
    // as EPIPE.
    case ECONNRESET:
    case EPIPE:
        kind = socket_error::connection_reset;
        return true;
    case ECONNREFUSED:
        kind = socket_error::cannot_connect;
        return true;
    case EHOSTUNREACH:
        kind = socket_error::host_unreachable;
        return true;
    default:
        return false;
    }
}
} // namespace qor::posix::network
