/*
 * Checks the Linux networking platform code: address parsing, name lookups through the system
 * resolver, name servers, and the listing and choice of network interfaces. Lookups answer through
 * callbacks, so the helpers run the message loop until the answer has come. Tests that need their
 * own links, routes or resolver files build a network namespace and start this same program inside
 * it. There NetnsProbe.Run carries out the one job named in its environment and writes text lines
 * to a file, which the outer test compares with what it expects.
 */
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_net_communicator2_platform.h"
#include "qor_net_interface_detector_platform.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"
#include "qor_test_name_servers.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_support.h"
#include "qor_test_tls_record.h"
#include "qor_test_tls_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor::auto_ptr;
using qor::message_loop;
using qor::string;
using qor::network::address;
namespace dns = qor::network::dns;

// This is an upper limit for a wait. A wait ends as soon as its condition holds, so a passing test
// does not spend this time.
constexpr int32_t patience_ms = 20000;

std::string text_of(const address& a)
{
    return qor_test::std_text(a.text());
}

// The value is in host byte order with the first part highest, so 0xC0000201 is 192.0.2.1.
address ipv4(uint32_t value)
{
    address a;
    a.ipv4 = value;
    return a;
}

address ipv6(const char* text)
{
    address a;
    EXPECT_TRUE(qor::network::ipv6_address::parse(qor::array_const_ref<char>(text), a.ipv6));
    return a;
}

// What one lookup answered, as address texts; `answered` is false until the callback ran.
struct lookup_result
{
    // This is kept apart from has_records, because a lookup may well be answered and still bring
    // no records.
    bool answered = false;
    bool has_records = false;
    std::vector<std::string> addresses;
};

// The callbacks write into result by reference, so it must outlive the returned handle or the
// answer. Dropping the handle cancels the lookup, so the caller has to keep it while it waits.
auto_ptr<qor::handle> start_lookup(qor::network::platform::communicator2& c, const std::string& name, bool v6,
                                   lookup_result& result)
{
    // The request travels to the lookup and back to the callback. The number 7 is an arbitrary
    // mark that shows the caller's context returns unchanged.
    auto_ptr<dns::request> asked(new dns::request{string(name.c_str()), 7});
    // The name is captured by value because the callback runs after start_lookup has returned.
    const auto note = [&result, name](const auto_ptr<dns::request>& back, bool has_records) {
        result.answered = true;
        result.has_records = has_records;
        EXPECT_EQ(qor_test::std_text(back->name), name);
        EXPECT_EQ(back->context, 7u);
    };
    if (v6)
        return c.query_system_aaaa(std::move(asked),
                                   dns::aaaa::callback([&result, note](auto_ptr<dns::request> back,
                                                                       auto_ptr<qor::array<dns::aaaa::record>> r) {
                                       note(back, bool(r));
                                       if (r)
                                           for (const dns::aaaa::record& e : *r) {
                                               address a;
                                               a.ipv6 = e.address;
                                               result.addresses.push_back(text_of(a));
                                               // The system resolver gives no time to live, so the
                                               // record must say -1 and carry no time of receipt.
                                               EXPECT_EQ(e.time_to_live, -1);
                                               EXPECT_FALSE(e.received.started());
                                           }
                                   }));
    return c.query_system_a(std::move(asked), dns::a::callback([&result, note](auto_ptr<dns::request> back,
                                                                               auto_ptr<qor::array<dns::a::record>> r) {
                                note(back, bool(r));
                                if (r)
                                    for (const dns::a::record& e : *r)
                                        result.addresses.push_back(text_of(ipv4(e.address)));
                            }));
}

lookup_result lookup(qor::network::platform::communicator2& c, const std::string& name, bool v6)
{
    lookup_result result;
    auto_ptr<qor::handle> h = start_lookup(c, name, v6, result);
    EXPECT_TRUE(h);
    // The handle h stays alive across this wait. If the patience runs out, the test fails here and
    // the result is returned with answered still false.
    EXPECT_TRUE(message_loop::run_until(qor::callback<bool()>([&result] { return result.answered; }), patience_ms));
    return result;
}

TEST(AddressText, ParsersTakeNumericFormsOnly)
{
    // The 7 is a marker: a refused text must leave the output as it was, which the loop below
    // checks after each bad form.
    uint32_t v4 = 7;
    EXPECT_TRUE(qor::network::ipv4_address::parse("192.0.2.1", v4));
    EXPECT_EQ(v4, 0xC0000201u);
    for (const char* bad : {"", "192.0.2.256", "1.2.3.4.5", "1.2.3.4.", "::1", "a.b.c.d"}) {
        v4 = 7;
        EXPECT_FALSE(qor::network::ipv4_address::parse(qor::array_const_ref<char>(bad), v4)) << bad;
        EXPECT_EQ(v4, 7u);
    }
    qor::network::ipv6_address v6;
    ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8::192.0.2.1", v6));
    // The dotted tail fills the last two groups: 192.0 becomes 0xC000 and 2.1 becomes 0x0201.
    EXPECT_EQ(v6.groups[0], 0x2001);
    EXPECT_EQ(v6.groups[6], 0xC000);
    EXPECT_EQ(v6.groups[7], 0x0201);
    // The parser takes the bare address and no brackets, although address texts are written with
    // them.
    EXPECT_FALSE(qor::network::ipv6_address::parse("[::1]", v6));
    EXPECT_FALSE(qor::network::ipv6_address::parse("1::2::3", v6));
}

TEST(ResolvConf, IPv4ServersComeFirstThenIPv6InFileOrder)
{
    // The text mixes in lines that must not count: a commented-out server, the longer key
    // "nameservers" and a value that is no address. Leading blanks, a tab as separator and a note
    // after the address are accepted. The IPv6 server stands first in the file and still comes
    // after both IPv4 ones.
    qor::array<address> servers;
    qor::network::system::dns::parse_resolv_conf("search example\nnameserver fd00::53\n# nameserver 10.9.9.9\n"
                                                 "nameserver 10.1.1.1\n  nameserver\t10.1.1.2 # note\n"
                                                 "nameserver fe80::1\nnameservers 10.3.3.3\nnameserver bogus\n",
                                                 servers);
    std::vector<std::string> texts;
    for (const address& a : servers)
        texts.push_back(text_of(a));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"10.1.1.1", "10.1.1.2", "[FD00:0:0:0:0:0:0:53]", "[FE80:0:0:0:0:0:0:1]"}));
}

TEST(SystemResolver, LiteralsAnswerWithoutTheSystemResolver)
{
    qor::network::platform::communicator2 c;
    struct case_row
    {
        const char* name;
        bool v6;
        std::vector<std::string> expected;
        bool records;
    };
    const case_row rows[] = {
        {"192.0.2.7", false, {"192.0.2.7"}, true},
        {"[192.0.2.7]", false, {"192.0.2.7"}, true},
        {"0.0.0.0", false, {}, false},
        {"[::1]", true, {"[0:0:0:0:0:0:0:1]"}, true},
        // The literal test reads the classic forms too.
        {"127.1", false, {"127.0.0.1"}, true},
        {"::", true, {}, false},
    };
    for (const case_row& row : rows) {
        const lookup_result r = lookup(c, row.name, row.v6);
        EXPECT_TRUE(r.answered) << row.name;
        EXPECT_EQ(r.has_records, row.records) << row.name;
        EXPECT_EQ(r.addresses, row.expected) << row.name;
    }
    // The IPv4 lookup of a bracketed IPv6 literal goes to the system resolver, which knows no such name.
    const lookup_result bracketed = lookup(c, "[::1]", false);
    EXPECT_FALSE(bracketed.has_records);
}

TEST(SystemResolver, ADestroyedRequestIsNeverAnswered)
{
    qor::network::platform::communicator2 c;
    lookup_result dropped;
    auto_ptr<qor::handle> h = start_lookup(c, "127.0.0.1", false, dropped);
    // The handle goes before the message loop has run. The answer must therefore neither come from
    // inside the query itself nor be delivered later.
    h.reset();
    // This second lookup runs the loop to its own answer, which gives a leftover answer of the
    // first one the chance to show up.
    const lookup_result later = lookup(c, "127.0.0.2", false);
    EXPECT_TRUE(later.answered);
    EXPECT_FALSE(dropped.answered);
}

TEST(SystemCommunicator, HostNameAndHostsFile)
{
    qor::network::platform::communicator2 c;
    // The old content shows that the host name replaces the text and is not appended to it.
    string name("previous");
    ASSERT_TRUE(c.get_host_name(name));
    char expected[512] = {};
    // One byte less than the zeroed buffer is offered, so the name is terminated even if it gets
    // cut.
    ASSERT_EQ(::gethostname(expected, 511), 0);
    EXPECT_EQ(qor_test::std_text(name), expected);
    EXPECT_EQ(qor_test::std_text(c.hosts_file().path()), "/etc/hosts");
    EXPECT_TRUE(c.interface_detector());
    EXPECT_TRUE(c.sockets());
}

TEST(InterfaceDetector, LoopbackEntriesAndTheirText)
{
    qor::network::interface_detector detector;
    const qor::network::interface_snapshot snapshot = detector.do_get_all_interfaces();
    bool found = false;
    for (const qor::network::interface_info& e : snapshot) {
        // The loopback interface may carry other addresses as well, so the checks apply to the
        // entry of 127.0.0.1.
        if (e.address.ipv4 != 0x7F000001u)
            continue;
        found = true;
        EXPECT_EQ(e.kind, qor::network::interface_kind::loopback);
        EXPECT_NE(e.flags & qor::network::interface_flags::loopback, 0u);
        EXPECT_EQ(e.prefix_length, 8);
    }
    EXPECT_TRUE(found);
}

TEST(InterfaceDetector, KindsFromTheLinkTypeAndFlags)
{
    struct row
    {
        int32_t type;
        uint32_t flags;
        bool wireless;
        qor::network::interface_kind kind;
    };
    using kind = qor::network::interface_kind;
    // The two Ethernet rows differ in the wireless field alone, which decides between wifi and
    // cable. A link type that fits none of the known groups must come out as unspecified.
    const row rows[] = {
        {ARPHRD_LOOPBACK, IFF_LOOPBACK, false, kind::loopback},
        {ARPHRD_ETHER, 0, true, kind::wifi},
        {ARPHRD_ETHER, 0, false, kind::cable},
        {ARPHRD_PPP, IFF_POINTOPOINT, false, kind::vpn},
        {ARPHRD_NONE, IFF_POINTOPOINT, false, kind::vpn},
        {ARPHRD_TUNNEL, 0, false, kind::tunnel},
        {ARPHRD_SIT, 0, false, kind::tunnel},
        {ARPHRD_IEEE80211_RADIOTAP, 0, false, kind::unspecified},
    };
    for (const row& r : rows) {
        qor::posix::network::adapter a;
        // The name is meant to match no link of the machine, so that the result rests on the type,
        // flags and wireless field set here.
        a.name = "qor-absent0";
        a.type = r.type;
        a.flags = r.flags;
        a.wireless = r.wireless;
        EXPECT_EQ(qor::network::interface_detector::kind_of(a), r.kind) << r.type;
    }
}

TEST(InterfaceDetector, LocalAddressTowardsLoopbackIsPlainIPv4WithAPort)
{
    qor::network::interface_detector detector;
    const address local = detector.get_local_address(ipv4(0x7F000001));
    EXPECT_EQ(local.ipv4, 0x7F000001u);
    EXPECT_TRUE(local.ipv6.is_zero());
    // The port is the one the system picked for the socket, so its value is unknown and just has
    // to be there.
    EXPECT_NE(local.port, 0);
    const address local6 = detector.get_local_address(ipv6("::1"));
    // The address is rebuilt without its port, since the text of an address with a port would
    // carry it and could not be compared.
    EXPECT_EQ(text_of(address{{}, 0, local6.ipv6, 0, {}}), "[0:0:0:0:0:0:0:1]");
}

// The links that are set up but do not run (IFF_UP without IFF_RUNNING), as the kernel reports them now.
std::string links_set_up_but_not_running()
{
    std::string names;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct if_nameindex* links = ::if_nameindex();
    // A failure puts a text into the result, so the caller sees something still waiting and does
    // not take it for success.
    if (s < 0 || !links)
        names = "(the links cannot be read)";
    // The list ends with an entry whose index is 0. A null list skips the loop.
    for (const struct if_nameindex* l = links; l && l->if_index != 0; ++l) {
        ifreq request{};
        // The request is zeroed and one byte is held back, so the name stays terminated even at
        // full length.
        std::strncpy(request.ifr_name, l->if_name, IFNAMSIZ - 1);
        // A link whose flags cannot be read, for example because it has just gone, is left out.
        if (::ioctl(s, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0 &&
            (request.ifr_flags & IFF_RUNNING) == 0)
            names += (names.empty() ? "" : " ") + std::string(l->if_name);
    }
    if (links)
        ::if_freenameindex(links);
    if (s >= 0)
        ::close(s);
    return names;
}

// A link runs only once the kernel's deferred link work has turned its new carrier into the operational
// state, after the carrier change itself has returned: waits, woken by the link notifications, until every
// link that is set up runs. What still does not run at the end of the patience, or "" once all do.
std::string wait_for_links_set_up_to_run(int32_t patience)
{
    // Subscribed before the first look, so that no change between the look and the wait is missed.
    const int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK;
    if (events < 0 || ::bind(events, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        if (events >= 0)
            ::close(events);
        return "(no link notifications)";
    }
    // The deadline is fixed once, so a stream of notifications cannot stretch the wait beyond the
    // patience.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
    std::string waiting = links_set_up_but_not_running();
    while (!waiting.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd changed = {events, POLLIN, 0};
        // An interrupted poll is no reason to give up. A poll that times out returns 0, takes one
        // more look at the links, and then leaves here because no time is left.
        if (left <= 0 || (::poll(&changed, 1, int(left)) < 0 && errno != EINTR))
            break;
        // Drained whole: a lost notification (ENOBUFS) only means another look.
        char notification[8192];
        // The socket does not block, so recv fails with EAGAIN once the queue is empty and ends
        // the loop. With messages left in the queue the next poll would return at once.
        while (::recv(events, notification, sizeof notification, 0) >= 0 || errno == ENOBUFS) {
        }
        waiting = links_set_up_but_not_running();
    }
    ::close(events);
    return waiting;
}

// The child side of the namespace tests: runs only when a namespace test starts this program inside one.
TEST(NetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    // In an ordinary run of the whole program these variables are missing and the test skips
    // itself.
    if (!kind || !output)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    const std::string argument = std::getenv("QOR_NETNS_ARGUMENT") ? std::getenv("QOR_NETNS_ARGUMENT") : "";
    // The lines are collected here and written to the file at the very end. An assertion that
    // fails in one of the branches leaves the test before that, so the outer test then gets no
    // result lines.
    std::ostringstream out;
    if (std::string(kind) == "tls_record_capture") {
        out << qor::test::tls_record_capture(argument);
    } else if (std::string(kind) == "tls_socket_exchange") {
        out << qor::test::tls_socket_exchange(argument);
    } else if (std::string(kind) == "dns_servers") {
        qor::network::platform::communicator2 c;
        qor::array<address> servers;
        // The first line is the return value, so the outer test can tell a failed call from an
        // empty list.
        out << (c.get_system_name_servers(servers) ? "true" : "false") << "\n";
        for (const address& a : servers)
            out << text_of(a) << "\n";
    } else if (std::string(kind) == "interfaces") {
        qor::network::interface_detector detector;
        for (const qor::network::interface_info& e : detector.do_get_all_interfaces()) {
            address plain = e.address;
            // The second text is cleared in a copy, so that the line holds the bare address in the
            // form the outer test expects.
            plain.second_text.clear();
            std::string flags;
            // The order up, loopback, multicast is part of the format. The script in
            // SnapshotAgreesWithIpAddr builds its flags in the same order.
            for (const auto& [bit, name] : {std::pair{qor::network::interface_flags::up, "up"},
                                            std::pair{qor::network::interface_flags::loopback, "loopback"},
                                            std::pair{qor::network::interface_flags::multicast, "multicast"}})
                if ((e.flags & bit) != 0)
                    flags += (flags.empty() ? "" : " ") + std::string(name);
            out << qor_test::std_text(e.name) << "|" << text_of(plain) << "|" << e.prefix_length << "|"
                << qor_test::std_text(qor::network::interface_kind_settings_name(e.kind)) << "|" << flags << "\n";
        }
    } else if (std::string(kind) == "interface_changes") {
        // Each look: how many listings so far, then whether the cable's address and a second one are there.
        qor_test::incident_recorder recorder;
        qor::network::interface_detector detector;
        const auto look = [&] {
            bool first = false;
            bool second = false;
            for (const qor::network::interface_info& e : detector.do_get_all_interfaces()) {
                first = first || e.address.ipv4 == 0x0A420001u;
                second = second || e.address.ipv4 == 0x0A430001u;
            }
            // The recorder counts the listings that were really made, so a number that stays the
            // same between two looks means the kept listing was served.
            out << recorder.count("qor::network::interface_detector::do_get_all_interfaces") << " " << first << second
                << "\n";
        };
        look();
        look();
        // The ip program is started from the probe and so works in the same namespace. The change
        // comes between looks of one detector, which is what tests that its listing is renewed.
        ASSERT_EQ(qor::test::run_program({"ip", "addr", "add", "10.67.0.1/24", "dev", "qd0"}), 0);
        look();
        look();
        ASSERT_EQ(qor::test::run_program({"ip", "addr", "del", "10.66.0.1/24", "dev", "qd0"}), 0);
        look();
    } else if (std::string(kind) == "local_address") {
        qor_test::incident_recorder recorder;
        qor::network::interface_detector detector;
        address remote;
        // Without an argument the remote address stays zero, and the detector is asked for its
        // local address without a given destination.
        if (!argument.empty()) {
            ASSERT_TRUE(qor::network::ipv4_address::parse(qor::array_const_ref<char>(argument.c_str()), remote.ipv4));
        }
        out << text_of(detector.get_local_address(remote)) << "\n";
        // The second line is the number of reported connect failures, 0 when there was a route.
        out << recorder.count("qor::network::interface_detector::get_local_address_from_socket\n"
                              "Failed to connect UDP socket.")
            << "\n";
    } else if (std::string(kind) == "held_tun") {
        // A tun device is running only while a process holds it: this one, for the length of the probe.
        const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(tun, 0);
        ifreq request{};
        // IFF_TUN asks for a device that carries IP packets, and IFF_NO_PI leaves out the extra
        // header in front of each packet.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, argument.c_str(), IFNAMSIZ - 1);
        // The device of this name was already made by the outer test, so this call attaches to it
        // and gives it its carrier.
        ASSERT_EQ(::ioctl(tun, TUNSETIFF, &request), 0);
        // The listing may not be taken before the links run, or their flags would depend on
        // timing. Links that never get there add a line, which makes the comparison in the outer
        // test fail and names them.
        if (const std::string waiting = wait_for_links_set_up_to_run(patience_ms); !waiting.empty())
            out << "not running " << waiting << "\n";
        qor::network::interface_detector detector;
        qor::network::interface_snapshot snapshot = detector.do_get_all_interfaces();
        for (const qor::network::interface_info& e : snapshot) {
            // Entries without an IPv4 address are left out, such as the link-local IPv6 addresses
            // that the kernel gives to links by itself.
            if (e.address.ipv4 == 0)
                continue;
            string line;
            e.to_text(line);
            out << "entry " << qor_test::std_text(line) << "\n";
        }
        using kinds = std::vector<qor::network::interface_kind>;
        const kinds vpn = {qor::network::interface_kind::vpn};
        const kinds cable_vpn = {qor::network::interface_kind::cable, qor::network::interface_kind::vpn};
        const kinds wifi_vpn = {qor::network::interface_kind::wifi, qor::network::interface_kind::vpn};
        const address remote = ipv4(0xC0000201);
        for (const kinds& allowed : {vpn, cable_vpn}) {
            qor::network::interface_constraint constraint;
            for (qor::network::interface_kind k : allowed)
                constraint.push_back(k);
            qor::array<address> feasible;
            constraint.apply(feasible, address(), remote, detector);
            out << "feasible";
            for (const address& a : feasible)
                out << " " << text_of(a);
            out << "\n";
        }
        for (const kinds& allowed : {cable_vpn, wifi_vpn}) {
            // The filter works in place, so each round starts from its own copy of the snapshot.
            qor::network::interface_snapshot kept = snapshot;
            kept.filter_by_kinds(
                qor::array_const_ref<qor::network::interface_kind>(allowed.data(), int32_t(allowed.size())), remote);
            out << "kept";
            // Cable and VPN keep qd0 and qt0. Wifi and VPN must keep nothing, not even the tun, so
            // that line is the bare word.
            for (const qor::network::interface_info& e : kept)
                out << " " << qor_test::std_text(e.name);
            out << "\n";
        }
        ::close(tun);
    } else if (std::string(kind) == "hosts") {
        // Each entry of the namespace's /etc/hosts as "name address", the address as glibc writes it.
        qor::network::hosts_file_reader reader;
        qor::array<address> entries;
        reader.reload(entries, "/etc/hosts");
        for (const address& e : entries) {
            char text[INET6_ADDRSTRLEN] = {};
            if (e.ipv4 != 0) {
                // inet_ntop reads the bytes in network order, while the address holds its number
                // in host order.
                const uint32_t network_order = htonl(e.ipv4);
                ::inet_ntop(AF_INET, &network_order, text, sizeof text);
            } else {
                unsigned char bytes[16];
                for (int i = 0; i < 8; ++i) {
                    // Each 16-bit group is split with its high byte first, so 0x2001 becomes 0x20
                    // and 0x01 whatever the byte order of the machine.
                    bytes[2 * i] = (unsigned char)(e.ipv6.groups[i] >> 8);
                    bytes[2 * i + 1] = (unsigned char)(e.ipv6.groups[i] & 0xFF);
                }
                ::inet_ntop(AF_INET6, bytes, text, sizeof text);
            }
            out << qor_test::std_text(e.host) << " " << text << "\n";
        }
    } else if (std::string(kind) == "resolve") {
        qor::network::platform::communicator2 c;
        // The same name is looked up for IPv4 and then for IPv6, and the records of both go into
        // one list.
        for (bool v6 : {false, true})
            for (const std::string& a : lookup(c, argument, v6).addresses)
                out << a << "\n";
    }
    std::ofstream(output) << out.str();
}

using qor_test::lines_of;

// A veth pair rather than a dummy link: containers often lack the dummy module.
bool add_link_pair(const qor_test::test_namespace& ns, const std::string& name, const std::string& peer)
{
    return ns.run({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
}

// qd0 with 10.66.0.1/24, its pair qd1 without an address, both up.
bool add_cable(const qor_test::test_namespace& ns)
{
    return ns.add_cable("qd0", "qd1", "10.66.0.1/24");
}

TEST(SystemCommunicatorNamespace, DnsServersFollowTheNamespacesResolvConf)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // The IPv6 server is written first and expected last, and the options line must not disturb
    // the reading of the servers around it.
    ns.write_etc("resolv.conf", "nameserver fd00::53\nnameserver 10.1.1.1\noptions ndots:1\nnameserver 10.1.1.2\n");
    qor::test::temp_folder folder;
    EXPECT_EQ(lines_of(ns.probe("dns_servers", "", folder)),
              (std::vector<std::string>{"true", "10.1.1.1", "10.1.1.2", "[FD00:0:0:0:0:0:0:53]"}));
}

TEST(InterfaceDetectorNamespace, SnapshotAgreesWithIpAddr)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(add_link_pair(ns, "qd0", "qd1"));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.66.0.1/24", "dev", "qd0"}));
    // Without nodad the address would stay tentative until duplicate address detection had
    // finished, and the state seen would depend on timing.
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "fd66::1/64", "dev", "qd0", "nodad"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qd0", "up"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qd1", "up"}));
    // Of this pair qv0 is set up and qv1 is not, so neither has a carrier. That shows whether "up"
    // means a running link or just one that was switched on.
    ASSERT_TRUE(ns.run({"ip", "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.67.0.1/24", "dev", "qv1"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.68.0.1/16", "dev", "qv0"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qv0", "up"}));
    qor::test::temp_folder folder;
    // The listing of ip serves as the independent source that the detector is compared with.
    ASSERT_TRUE(ns.run({"ip", "-j", "addr"}, folder / "ip.json"));
    std::string expected;
    // The script prints the lines in the format of the probe: name, address, prefix length, kind
    // and flags. It counts a link as up by its operational state, where UNKNOWN is included
    // because loopback reports that. IPv6 groups are written in upper-case hex without leading
    // zeros, so fd66::1 becomes [FD66:0:0:0:0:0:0:1].
    ASSERT_TRUE(qor::test::run_python(expected, R"(
import ipaddress, json, sys
for link in json.load(open(sys.argv[1])):
    kind = {'loopback': 'loopback', 'ether': 'cable'}.get(link.get('link_type'), 'unspecified')
    up = link.get('operstate') in ('UP', 'UNKNOWN')
    for info in link.get('addr_info', []):
        a = ipaddress.ip_address(info['local'])
        text = str(a) if a.version == 4 else '[' + ':'.join('%X' % int(g, 16) for g in a.exploded.split(':')) + ']'
        flags = []
        if up: flags.append('up')
        if kind == 'loopback' or a in ipaddress.ip_network('127.0.0.0/8') or str(a) == '::1': flags.append('loopback')
        if 'MULTICAST' in link['flags']: flags.append('multicast')
        print('|'.join([link['ifname'], text, str(info['prefixlen']), kind, ' '.join(flags)]))
)",
                                      {folder.path("ip.json")}, folder));
    std::vector<std::string> want = lines_of(expected);
    std::vector<std::string> got = lines_of(ns.probe("interfaces", "", folder));
    // The two sources need not list the addresses in the same order.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // These two lines are fixed by the setup above. They keep the test from passing when both
    // sides are empty or wrong in the same way.
    EXPECT_NE(std::find(got.begin(), got.end(), "qv1|10.67.0.1|24|cable|multicast"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "qd0|10.66.0.1|24|cable|up multicast"), got.end());
}

// A listing serves until the kernel tells of a change to a link or an address.
TEST(InterfaceDetectorNamespace, AListingIsKeptUntilAnAddressChanges)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(add_cable(ns));
    qor::test::temp_folder folder;
    EXPECT_EQ(lines_of(ns.probe("interface_changes", "", folder)),
              (std::vector<std::string>{"1 10", "1 10", "2 11", "2 11", "3 01"}));
}

TEST(InterfaceDetectorNamespace, LocalAddressFollowsTheRouteAndFailsWithoutOne)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(add_cable(ns));
    qor::test::temp_folder folder;
    const std::vector<std::string> routed = lines_of(ns.probe("local_address", "10.66.0.9", folder));
    ASSERT_EQ(routed.size(), 2u);
    // The port after the colon differs from run to run, so the check covers the address and the
    // colon.
    EXPECT_EQ(routed[0].rfind("10.66.0.1:", 0), 0u) << routed[0];
    EXPECT_EQ(routed[1], "0");
    // No default route here: the probe address and any other destination are unreachable.
    EXPECT_EQ(lines_of(ns.probe("local_address", "", folder)), (std::vector<std::string>{text_of(address()), "1"}));
    // A failure gives the text of an empty address and exactly one reported connect failure.
    EXPECT_EQ(lines_of(ns.probe("local_address", "10.99.0.1", folder)),
              (std::vector<std::string>{text_of(address()), "1"}));
}

TEST(InterfaceDetectorNamespace, AHeldTunIsAnUpVpnThatTheConstraintAndTheKindFilterChooseBy)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(add_cable(ns));
    // A device made this way persists without a process that holds it, so the probe can attach to
    // it later by name.
    ASSERT_TRUE(ns.run({"ip", "tuntap", "add", "dev", "qt0", "mode", "tun"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.70.0.1/24", "dev", "qt0"}));
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qt0", "up"}));
    qor::test::temp_folder folder;
    const std::vector<std::string> lines = lines_of(ns.probe("held_tun", "qt0", folder));
    // The wanted lines follow the order of the probe: the entries, the two constraint results,
    // then the two filter results. A VPN alone yields the tun address, and with the cable allowed
    // both addresses are feasible.
    const std::vector<std::string> want = {
        "entry lo (127.0.0.1/8 Loopback Unspecified up,loopback)",
        "entry qd0 (10.66.0.1/24 Cable Unspecified up,multicast)",
        "entry qt0 (10.70.0.1/24 VPN Unspecified up,point-to-point,multicast)",
        "feasible 10.70.0.1",
        "feasible 10.66.0.1 10.70.0.1",
        "kept qd0 qt0",
        "kept",
    };
    EXPECT_EQ(lines, want);
}

TEST(SystemResolverNamespacePeers, AnswersAgreeWithGetentAgainstAZoneServer)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ns.write_etc("resolv.conf", "nameserver 127.0.0.1\n");
    // The hosts file is cut down to localhost, so the names under test have to come from the zone
    // server.
    ns.write_etc("hosts", "127.0.0.1 localhost\n");
    qor::test::peer zone(qor::test::dnsmasq_peer(
        53, {"--host-record=multi.qor.test,10.77.0.6,10.77.0.7,fd77::6", "--host-record=single.qor.test,10.77.0.9"},
        {.launcher = ns.launcher(), .ready = [&](const qor::test::peer&) {
             return ns.run({"getent", "ahosts", "single.qor.test"});
         }}));
    QOR_START_PEER(zone);
    qor::test::temp_folder folder;
    for (const char* name : {"multi.qor.test", "single.qor.test"}) {
        ASSERT_TRUE(ns.run({"getent", "ahosts", name}, folder / "getent.txt"));
        // getent repeats an address for each socket type, and the set folds these lines into one.
        std::set<std::string> want;
        for (const std::string& line : lines_of(qor::test::read_file(folder / "getent.txt"))) {
            const std::string a = line.substr(0, line.find(' '));
            // The address is the first column. A colon marks IPv6, which is brought into the
            // probe's form, so fd77::6 becomes [FD77:0:0:0:0:0:0:6].
            want.insert(a.find(':') != std::string::npos ? text_of(ipv6(a.c_str())) : a);
        }
        const std::vector<std::string> got = lines_of(ns.probe("resolve", name, folder));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << name;
        // The sets above would hide duplicates, so the count is compared as well: multi.qor.test
        // has to give exactly three lines.
        EXPECT_EQ(got.size(), want.size()) << name << ": one record per address";
    }
}
} // namespace
