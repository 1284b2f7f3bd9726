#include "net/qor_net_address.h"
#include "net/qor_net_socket_error.h"
#include "qor_net_socket_group_platform.h"
#include "qor_net_socket_utilities.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{
using qor::network::address;
namespace net = qor::posix::network;
using manager = qor::network::low_latency::platform::socket_group_manager;

sockaddr_storage ipv6_storage(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    net::clear_sockaddr(storage);
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_scope_id = 3;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &in6.sin6_addr), 1);
    return storage;
}

TEST(SocketAddresses, IpvFourMappedAddressesComeOutAsPlainIpvFour)
{
    address a;
    a.host = "stale";
    net::to_address(ipv6_storage("::ffff:192.0.2.1", 5060), a);
    EXPECT_EQ(a.ipv4, 0xC0000201u);
    EXPECT_TRUE(a.ipv6.is_zero());
    EXPECT_EQ(a.port, 5060);
    EXPECT_TRUE(a.host.empty());
    EXPECT_EQ(a.text(), "192.0.2.1:5060");

    net::to_address(ipv6_storage("2001:db8::1", 443), a);
    EXPECT_EQ(a.ipv4, 0u);
    EXPECT_EQ(a.ipv6.groups[0], 0x2001);
    EXPECT_EQ(a.ipv6.groups[7], 1);
    EXPECT_TRUE(a.second_text.empty());
    EXPECT_EQ(a.text(), "[2001:DB8:0:0:0:0:0:1]:443");

    sockaddr_storage none;
    net::clear_sockaddr(none);
    net::to_address(none, a);
    EXPECT_TRUE(a.empty());
}

TEST(SocketAddresses, WritersGiveTheSystemFormsInNetworkOrder)
{
    address a;
    a.ipv4 = 0x7F000001;
    a.port = 5061;
    sockaddr_storage storage;
    ASSERT_EQ(net::to_sockaddr_in(a, storage), socklen_t(sizeof(sockaddr_in)));
    const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(storage);
    EXPECT_EQ(in.sin_family, AF_INET);
    EXPECT_EQ(in.sin_addr.s_addr, htonl(0x7F000001));
    EXPECT_EQ(in.sin_port, htons(5061));

    ASSERT_EQ(net::to_sockaddr_in6(a, storage), socklen_t(sizeof(sockaddr_in6)));
    char text[INET6_ADDRSTRLEN];
    const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    EXPECT_STREQ(::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text), "::ffff:127.0.0.1");
    EXPECT_EQ(in6.sin6_port, htons(5061));
    EXPECT_EQ(in6.sin6_scope_id, 0u);

    ASSERT_EQ(net::to_sockaddr_in6(address(), storage), socklen_t(sizeof(sockaddr_in6)));
    EXPECT_STREQ(::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text), "::");

    // The round trip through the system form.
    address back;
    net::to_address(storage, back);
    EXPECT_TRUE(back.unspecified());
}

TEST(SocketAddresses, StorageBuildersAndCopiesKeepOnlyTheFamilysPart)
{
    const sockaddr_storage v4 = net::sockaddr_from_ipv4(htonl(0x0A000001));
    address a;
    net::to_address(v4, a);
    EXPECT_EQ(a.text(), "10.0.0.1");

    const uint8_t bytes[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    sockaddr_storage v6 = net::sockaddr_from_ipv6_bytes(bytes);
    net::to_address(v6, a);
    EXPECT_EQ(a.text(), "[FE80:0:0:0:0:0:0:1]");

    std::memset(reinterpret_cast<char*>(&v6) + sizeof(sockaddr_in6), 0x5A, sizeof v6 - sizeof(sockaddr_in6));
    const sockaddr_storage copy = net::copy_sockaddr(v6);
    EXPECT_EQ(std::memcmp(&copy, &v6, sizeof(sockaddr_in6)), 0);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&copy)[sizeof(sockaddr_in6)], 0);

    sockaddr_storage other;
    std::memset(&other, 0x11, sizeof other);
    other.ss_family = AF_UNIX;
    const sockaddr_storage zero = net::copy_sockaddr(other);
    EXPECT_EQ(zero.ss_family, 0);
}

TEST(SocketAddresses, TextFormsAndPorts)
{
    address a;
    EXPECT_EQ(a.text(), "(unspecified)");
    a.port = 5060;
    EXPECT_EQ(a.text(), "(unspecified):5060");
    EXPECT_EQ(a.numeric_host_text("none"), "none");
    a.host = "example.org";
    EXPECT_EQ(a.numeric_host_text("none"), "none");
    a.ipv4 = 0xC0000201;
    EXPECT_EQ(a.numeric_host_text(""), "192.0.2.1");
    ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8::1", a.ipv6));
    EXPECT_EQ(a.numeric_host_text(""), "2001:DB8:0:0:0:0:0:1");

    const std::pair<const char*, int> ports[] = {{"1", 1},  {"65535", 65535}, {"+5060", 5060}, {"05060", 5060},
                                                 {"0", -1}, {"-0", -1},       {"65536", -1},   {"-1", -1},
                                                 {"", -1},  {" 1", -1},       {"1 ", -1},      {"5060x", -1}};
    for (const auto& [text, port] : ports) {
        uint16_t out = 7;
        EXPECT_EQ(qor::network::parse_port(text, out), port >= 0) << text;
        EXPECT_EQ(out, port >= 0 ? port : 7) << text;
    }
}

TEST(SocketErrors, ErrnoValuesWithAPortableKind)
{
    using qor::network::socket_error;
    const struct
    {
        int code;
        int32_t kind;
        const char* text;
    } table[] = {{EADDRINUSE, socket_error::address_in_use, "Address In Use"},
                 {EADDRNOTAVAIL, socket_error::address_not_available, "Address Not Available"},
                 {ENETUNREACH, socket_error::network_unreachable, "Network Unreachable"},
                 {ECONNRESET, socket_error::connection_reset, "Connection Reset"},
                 {EPIPE, socket_error::connection_reset, "Connection Reset"},
                 {ECONNREFUSED, socket_error::cannot_connect, "Cannot Connect"},
                 {EHOSTUNREACH, socket_error::host_unreachable, "Host Unreachable"}};
    for (const auto& row : table) {
        int32_t kind = -1;
        EXPECT_TRUE(net::socket_error_from_errno(row.code, kind)) << row.code;
        EXPECT_EQ(kind, row.kind);
        qor::string text;
        socket_error::make(kind).format(text);
        EXPECT_EQ(std::string(text.c_str()), "QOR-SOCKET(" + std::to_string(row.kind) + "): " + row.text);
    }
    int32_t kind = -1;
    EXPECT_FALSE(net::socket_error_from_errno(ETIMEDOUT, kind));
    EXPECT_FALSE(net::socket_error_from_errno(0, kind));
    EXPECT_EQ(kind, -1);
}

TEST(NetworkInterfaces, TheLoopbackInterfaceIsListedWithItsAddress)
{
    qor::array<net::adapter> adapters;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(net::get_adapters_addresses(AF_INET, adapters), 0);
        const net::adapter* loopback = nullptr;
        for (const net::adapter& a : adapters)
            if (a.name == "lo")
                loopback = &a;
        ASSERT_NE(loopback, nullptr);
        EXPECT_EQ(loopback->index, ::if_nametoindex("lo"));
        EXPECT_NE(loopback->flags & IFF_LOOPBACK, 0u);
        EXPECT_EQ(loopback->type, 772);
        EXPECT_FALSE(loopback->wireless);
        ASSERT_EQ(loopback->unicast.size(), 1);
        EXPECT_EQ(loopback->unicast[0].address.text(), "127.0.0.1");
        EXPECT_EQ(loopback->unicast[0].prefix_length, 8);
    }
    for (const net::adapter& a : adapters)
        for (const net::unicast_address& u : a.unicast)
            EXPECT_TRUE(u.address.ipv6.is_zero()) << "an IPv6 address in an IPv4 listing";

    qor::array<net::dial_up_connection> connections;
    connections.push_back(net::dial_up_connection());
    EXPECT_EQ(net::enum_dial_up_connections(connections), 0);
    EXPECT_TRUE(connections.empty());
}

// The failure a socket records when several events come at once.
TEST(SocketEvents, TheErrorCodeIsChosenInItsOrder)
{
    struct
    {
        std::vector<std::pair<manager::network_event_bit, int32_t>> events;
        int32_t code;
        const char* text;
    } table[] = {
        {{{manager::write_bit, 104}, {manager::connect_bit, 111}}, 111, "events.iErrorCode[FD_CONNECT_BIT]"},
        {{{manager::read_bit, 5}, {manager::write_bit, 104}}, 104, "events.iErrorCode[FD_WRITE_BIT]"},
        {{{manager::close_bit, 104}, {manager::read_bit, 5}}, 5, "events.iErrorCode[FD_READ_BIT]"},
        {{{manager::close_bit, 104}, {manager::accept_bit, 24}}, 24, "events.iErrorCode[FD_ACCEPT_BIT]"},
        {{{manager::close_bit, 104}, {manager::read_bit, 0}, {manager::connect_bit, 0}},
         104,
         "events.iErrorCode[FD_CLOSE_BIT]"},
        {{{manager::close_bit, 0}, {manager::read_bit, 0}}, 0, ""},
        {{}, 0, ""},
    };
    for (const auto& row : table) {
        manager::network_events events;
        for (const auto& e : row.events)
            events.add(e.first, e.second);
        qor::array_const_ref<char> text;
        EXPECT_EQ(manager::choose_error(events, text), row.code);
        EXPECT_EQ(std::string(text.data(), size_t(text.size())), row.text);
    }
}
} // namespace
