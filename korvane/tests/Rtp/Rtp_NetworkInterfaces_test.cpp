/*
 * Checks how Softphone::filterAndSortInterfacesForRtp drops, rates and orders network interfaces,
 * judging it by the resulting list and by the incidents it logs. Snapshots are mostly built by
 * hand and passed through run(), which returns an Outcome holding the final order, the ratings
 * parsed from the log and the log entries themselves. TableNetwork stands in for the network
 * service and records each address it is asked about, so tests can tell whether it was consulted.
 * The last test builds real links in a network namespace and starts the probe test there. The
 * probe takes the platform's own snapshot, sends it through the same run() and writes lines that
 * the outer test compares.
 */
#include "Rtp/Rtp_NetworkInterfaces.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
using qor::network::address;
using qor::network::interface_info;
using qor::network::interface_kind;
using qor::network::interface_snapshot;
namespace flags = qor::network::interface_flags;

// Default flags of a usable link. A case makes a link down by passing flags without the up bit,
// such as multicast alone or 0.
constexpr uint32_t upLink = flags::up | flags::multicast;
// Prefix of the log messages under test. run() keeps entries whose message starts with it, so the
// text must match the logged one exactly.
constexpr char origin[] = "Softphone::filterAndSortInterfacesForRtp";

interface_info entry(const char* name, const char* ip, interface_kind kind, uint32_t linkFlags = upLink,
                     interface_kind underlying = interface_kind::unspecified)
{
    interface_info made;
    made.name = qor::string(name);
    made.address = address::parse(qor::array_const_ref<char>(ip));
    made.prefix_length = made.address.ipv4 != 0 ? 24 : 64;
    made.kind = kind;
    made.underlying_kind = underlying;
    made.flags = linkFlags;
    return made;
}

// The network service: the local address towards each remote one from a table, the unspecified address for
// others; it notes what it was asked.
class TableNetwork final : public qor::network::interface_detector_base
{
public:
    // Empty because the list under test is handed to the filter directly as an argument.
    interface_snapshot do_get_all_interfaces() override { return {}; }
    address get_local_address(const address& remote) override
    {
        const std::string asked = qor_test::std_text(remote.text());
        // Noted before the lookup, so a question without a route is recorded as well.
        asks.push_back(asked);
        const auto found = routes.find(asked);
        return found == routes.end() ? address() : address::parse(qor::array_const_ref<char>(found->second.c_str()));
    }

    // The two local addresses are those of eth0 and eth1 in the test without a local signalling
    // address, so the answer decides which of them counts as the signalling interface.
    std::map<std::string, std::string> routes = {{"8.8.8.8", "192.0.2.30"}, {"203.0.113.5", "192.0.2.31"}};
    std::vector<std::string> asks;
};

// Joins the names with single spaces in list order, which lets a whole ordering be compared as one
// string. An empty list gives an empty string.
std::string namesOf(const interface_snapshot& list)
{
    std::string names;
    for (const interface_info& e : list)
        names += (names.empty() ? "" : " ") + qor_test::std_text(e.name);
    return names;
}

// One run and what it logged.
struct Outcome
{
    std::string order;
    // "label:rating" of each rated interface, in the sorted order.
    std::string ratings;
    // Entries in logging order, which the tests index directly: 0 holds the hint addresses, 1 the
    // policy decisions, 2 the rated list and, when a custom function was given, 3 the list it left
    // behind.
    std::vector<qor_test::logged_entry> log;
};

// The list is taken by value because the filter changes it in place; callers can therefore reuse
// one snapshot for several policies or remotes.
Outcome run(interface_snapshot list, const char* policy, const char* local, const char* remote, TableNetwork& network,
            const Softphone::InterfaceRatingFunction& custom = {})
{
    Rtp::HintAddresses::SignallingChannel hints;
    hints.local = address::parse(qor::array_const_ref<char>(local));
    hints.remote = address::parse(qor::array_const_ref<char>(remote));
    const address fallback = address::parse("8.8.8.8");
    Outcome out;
    {
        // Records during the filter call. The matching entries are copied into the outcome inside
        // this scope, since the recorder ends with it and the checks run later.
        qor_test::incident_recorder recorder;
        Softphone::filterAndSortInterfacesForRtp(list, qor::array_const_ref<char>(policy), hints, fallback, network,
                                                 custom);
        for (const qor_test::logged_entry& e : recorder.entries())
            if (e.message.rfind(origin, 0) == 0)
                out.log.push_back(e);
    }
    out.order = namesOf(list);
    // Ends with the colon and line break of the rated listing. The listing after a custom function
    // continues with a comma instead, so it doesn't match and its lines, which carry no ratings,
    // stay out of the ratings string.
    const std::string head = std::string(origin) + "\nFiltered and sorted network interfaces:\n";
    for (const qor_test::logged_entry& e : out.log) {
        if (e.message.rfind(head, 0) != 0)
            continue;
        std::istringstream lines(e.message.substr(head.size()));
        for (std::string line; std::getline(lines, line);)
            out.ratings += (out.ratings.empty() ? "" : " ") + line.substr(0, line.find("  "));
    }
    return out;
}

TEST(NetworkInterfacesForRtp, FilterRateAndSortBySnapshotPolicyAndSignalling)
{
    const interface_info wlan0 = entry("wlan0", "192.0.2.10", interface_kind::wifi);
    const interface_info wlan1 = entry("wlan1", "192.0.2.20", interface_kind::wifi);
    const interface_info wwan0 = entry("wwan0", "10.0.0.5", interface_kind::cellular);
    const interface_info tun0 = entry("tun0", "10.8.0.2", interface_kind::vpn, upLink | flags::point_to_point);
    const interface_info eth0 = entry("eth0", "192.0.2.40", interface_kind::cable);
    // In the expected labels the first digit is 1 under prefer3G, the second on the interface
    // holding the signalling address, the third on addresses of the signalling family and the
    // fourth on cellular links. The number after the colon is the rating, and higher ones come
    // first: under prefer3G, 1011:8 (cellular, right family) beats 1110:6 (the Wi-Fi signalling
    // link), while under off or auto 0110:7 beats 0011:4.
    const struct
    {
        const char* what;
        std::vector<interface_info> snapshot;
        const char* policy;
        const char* local;
        const char* order;
        const char* ratings;
        const char* networkUse;
        // Expected "Yes" when the snapshot has a cellular link that is up. A cellular link that is
        // down doesn't count, as the second case shows, nor does a tunnel over cellular.
        const char* tunneledIsCellular;
    } cases[] = {
        {"only loopback",
         {entry("lo", "127.0.0.1", interface_kind::loopback, flags::up | flags::loopback)},
         "off",
         "192.0.2.10",
         "",
         "",
         "Prefer Wi-Fi",
         "No"},
        {"down links go whatever their kind",
         {entry("wlan0", "192.0.2.10", interface_kind::wifi, flags::multicast), eth0,
          entry("wwan0", "10.0.0.5", interface_kind::cellular, 0),
          entry("tun0", "10.8.0.2", interface_kind::vpn, flags::point_to_point)},
         "auto",
         "192.0.2.40",
         "eth0",
         "0110:7",
         "auto",
         "No"},
        {"on: cellular and a tunnel of unknown carrier go beside a cellular link",
         {wwan0, tun0, wlan0},
         "on",
         "192.0.2.10",
         "wlan0",
         "0110:7",
         "Wi-Fi only",
         "Yes"},
        {"on: a tunnel of unknown carrier stays without a cellular link",
         {tun0, wlan0},
         "on",
         "192.0.2.10",
         "wlan0 tun0",
         "0110:7 0010:5",
         "Wi-Fi only",
         "No"},
        {"on: a tunnel over Wi-Fi stays beside a cellular link",
         {wwan0, entry("tun0", "10.8.0.2", interface_kind::vpn, upLink, interface_kind::wifi), wlan0},
         "on",
         "192.0.2.10",
         "wlan0 tun0",
         "0110:7 0010:5",
         "Wi-Fi only",
         "Yes"},
        {"on: a tunnel over cellular goes without a cellular link listed",
         {entry("tun0", "10.8.0.2", interface_kind::tunnel, upLink, interface_kind::cellular), wlan0},
         "on",
         "192.0.2.10",
         "wlan0",
         "0110:7",
         "Wi-Fi only",
         "No"},
        {"off over loopback signalling is Wi-Fi only",
         {wwan0, wlan0},
         "off",
         "127.0.0.1",
         "wlan0",
         "0010:5",
         "Wi-Fi only",
         "Yes"},
        {"off keeps cellular, rated below Wi-Fi",
         {wwan0, wlan0},
         "off",
         "192.0.2.10",
         "wlan0 wwan0",
         "0110:7 0011:4",
         "Prefer Wi-Fi",
         "Yes"},
        {"prefer3G: cellular of the family before the Wi-Fi signalling link, other Wi-Fi last",
         {wlan1, wlan0, wwan0},
         "prefer3G",
         "192.0.2.10",
         "wwan0 wlan0 wlan1",
         "1011:8 1110:6 1010:3",
         "Prefer Cellular",
         "Yes"},
        {"prefer3G: the cellular signalling link before another cellular one",
         {wlan0, entry("wwan1", "10.0.1.5", interface_kind::cellular), wwan0},
         "prefer3G",
         "10.0.0.5",
         "wwan0 wwan1 wlan0",
         "1111:9 1011:8 1010:3",
         "Prefer Cellular",
         "Yes"},
        {"prefer3G: cellular of the other family",
         {entry("wwan6", "[2001:db8::6]", interface_kind::cellular), wlan0},
         "prefer3G",
         "192.0.2.10",
         "wlan0 wwan6",
         "1110:6 1001:2",
         "Prefer Cellular",
         "Yes"},
        {"auto rates without preference",
         {wwan0, wlan0},
         "auto",
         "192.0.2.10",
         "wlan0 wwan0",
         "0110:7 0011:4",
         "auto",
         "Yes"},
        {"any other text too", {wwan0, wlan0}, "xyz", "192.0.2.10", "wlan0 wwan0", "0110:7 0011:4", "xyz", "Yes"},
        {"the policy's case matters", {wwan0, wlan0}, "ON", "192.0.2.10", "wlan0 wwan0", "0110:7 0011:4", "ON", "Yes"},
        {"equal ratings by name, a prefix first",
         {entry("wlan0", "192.0.2.11", interface_kind::wifi), entry("eth1", "192.0.2.12", interface_kind::cable),
          entry("wlan", "192.0.2.13", interface_kind::wifi), entry("eth0", "192.0.2.14", interface_kind::cable)},
         "auto",
         "198.51.100.1",
         "eth0 eth1 wlan wlan0",
         "0010:5 0010:5 0010:5 0010:5",
         "auto",
         "No"},
        {"IPv6 only under IPv4 signalling",
         {entry("wwan6", "[2001:db8::6]", interface_kind::cellular),
          entry("eth6", "[2001:db8::5]", interface_kind::cable), eth0},
         "auto",
         "192.0.2.40",
         "eth0 eth6 wwan6",
         "0110:7 0000:1 0001:0",
         "auto",
         "Yes"},
        {"IPv6 signalling",
         {eth0, entry("eth6", "[2001:db8::5]", interface_kind::cable),
          entry("eth7", "[2001:db8::7]", interface_kind::cable)},
         "auto",
         "[2001:db8::5]",
         "eth6 eth7 eth0",
         "0110:7 0010:5 0000:1",
         "auto",
         "No"},
    };
    for (const auto& c : cases) {
        interface_snapshot snapshot;
        for (const interface_info& e : c.snapshot)
            snapshot.push_back(e);
        // A fresh one for each case, so the check for no questions can't see those of an earlier
        // case.
        TableNetwork network;
        // The remote address has a route in the table, so the network service could have answered;
        // the empty list of questions shows that a given local address makes asking needless.
        const Outcome out = run(snapshot, c.policy, c.local, "203.0.113.5", network);
        EXPECT_EQ(out.order, c.order) << c.what;
        EXPECT_EQ(out.ratings, c.ratings) << c.what;
        // Must stop the test on failure, because the next checks index into the log.
        ASSERT_EQ(out.log.size(), 3u) << c.what;
        EXPECT_EQ(out.log[1].attribute("Network Use"), c.networkUse) << c.what;
        EXPECT_EQ(out.log[1].attribute("Tunneled Is Cellular"), c.tunneledIsCellular) << c.what;
        EXPECT_TRUE(network.asks.empty()) << c.what << ": the signalling address was given";
        for (const qor_test::logged_entry& e : out.log)
            EXPECT_EQ(e.level, qor::incident::level::debug) << c.what;
    }
}

// Without a local signalling address the network service names the interface towards the remote one, or
// towards the fallback when the remote one is unspecified too.
TEST(NetworkInterfacesForRtp, TheSignallingInterfaceComesFromTheNetworkServiceWithoutALocalAddress)
{
    interface_snapshot snapshot;
    snapshot.push_back(entry("eth0", "192.0.2.30", interface_kind::cable));
    snapshot.push_back(entry("eth1", "192.0.2.31", interface_kind::cable));
    const struct
    {
        const char* remote;
        const char* asked;
        const char* order;
        const char* selected;
    } cases[] = {
        {"", "8.8.8.8", "eth0 eth1", "192.0.2.30"},
        {"203.0.113.5", "203.0.113.5", "eth1 eth0", "192.0.2.31"},
        // No route: nothing is the signalling interface or of its family.
        {"198.51.100.9", "198.51.100.9", "eth0 eth1", "(unspecified)"},
    };
    for (const auto& c : cases) {
        TableNetwork network;
        const Outcome out = run(snapshot, "off", "", c.remote, network);
        // Compares the whole list, so a second question or one for the wrong address fails too.
        EXPECT_EQ(network.asks, std::vector<std::string>{c.asked}) << c.remote;
        EXPECT_EQ(out.order, c.order) << c.remote;
        ASSERT_EQ(out.log.size(), 3u);
        EXPECT_EQ(out.log[0].message, std::string(origin) + "\nHint addresses:");
        EXPECT_EQ(out.log[0].attribute("Selected Signalling Interface"), c.selected) << c.remote;
        EXPECT_EQ(out.log[0].attribute("Fallback"), "8.8.8.8");
        EXPECT_EQ(out.log[0].attribute("Signalling Local"), "(unspecified)");
        // The unspecified local address is not loopback: Wi-Fi is only preferred.
        EXPECT_EQ(out.log[1].attribute("Network Use"), "Prefer Wi-Fi");
    }
}

// The custom function sees the sorted list and has the last word; its result is logged once more.
TEST(NetworkInterfacesForRtp, TheCustomRatingFunctionReordersTheSortedList)
{
    // Listed against name order and with a loopback entry, so the custom function can be seen to
    // receive a list already sorted and filtered.
    interface_snapshot snapshot;
    snapshot.push_back(entry("eth1", "192.0.2.41", interface_kind::cable));
    snapshot.push_back(entry("eth0", "192.0.2.40", interface_kind::cable));
    snapshot.push_back(entry("lo", "127.0.0.1", interface_kind::loopback, flags::up | flags::loopback));
    std::string seen;
    const Softphone::InterfaceRatingFunction reverse = [&](interface_snapshot& list) {
        seen = namesOf(list);
        interface_snapshot reversed;
        // Tests the index before decrementing it, so a list of two visits 1 and then 0, and an
        // empty list visits nothing.
        for (int32_t i = list.size(); i-- > 0;)
            reversed.push_back(list[i]);
        list = std::move(reversed);
    };
    TableNetwork network;
    const Outcome out = run(snapshot, "off", "192.0.2.40", "", network, reverse);
    // No "lo" here: loopback was removed before the custom function ran.
    EXPECT_EQ(seen, "eth0 eth1");
    EXPECT_EQ(out.order, "eth1 eth0");
    ASSERT_EQ(out.log.size(), 4u);
    // Entry 2 still shows the order before the custom function. Its last line has no line break,
    // whereas the listing in entry 3 ends each line with one.
    EXPECT_EQ(out.log[2].message, std::string(origin) + "\nFiltered and sorted network interfaces:\n"
                                                        "0110:7  eth0 (192.0.2.40/24 Cable Unspecified up,multicast)\n"
                                                        "0010:5  eth1 (192.0.2.41/24 Cable Unspecified up,multicast)");
    EXPECT_EQ(out.log[3].message, std::string(origin) +
                                      "\nFiltered and sorted network interfaces,\nmodified by custom interface "
                                      "rating function:\n"
                                      "eth1 (192.0.2.41/24 Cable Unspecified up,multicast)\n"
                                      "eth0 (192.0.2.40/24 Cable Unspecified up,multicast)\n");
}

// Holds a tun device open, which keeps it running.
class HeldTun
{
public:
    // Attaches to the named tun device through the clone device. The ioctl is skipped when opening
    // failed, and either failure leaves held() false instead of throwing.
    explicit HeldTun(const char* name) : mFile(::open("/dev/net/tun", O_RDWR | O_CLOEXEC))
    {
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // Copies at most IFNAMSIZ - 1 characters into the zeroed request, so the name stays
        // terminated even when it is cut.
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        mHeld = mFile >= 0 && ::ioctl(mFile, TUNSETIFF, &request) == 0;
    }
    // The object owns the descriptor; a copy would close it a second time.
    HeldTun(const HeldTun&) = delete;
    HeldTun& operator=(const HeldTun&) = delete;
    ~HeldTun()
    {
        if (mFile >= 0)
            ::close(mFile);
    }
    bool held() const { return mHeld; }

private:
    int mFile;
    bool mHeld = false;
};

// The probe writes one line per policy in this order, and the namespace test expects its lines in
// the same order.
constexpr const char* namespacePolicies[] = {"on", "off", "prefer3G"};

// Inside a namespace that the test below made: holds the tun, waits for its three links to run, then writes the
// snapshot's vpn names and, per policy, "<policy>|<order>|<ratings>|<network use>|<tunneled is cellular>".
TEST(NetworkInterfacesNetnsProbe, Run)
{
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* argument = std::getenv("QOR_NETNS_ARGUMENT");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    // In an ordinary run of the test program these variables are missing and the probe skips
    // itself.
    if (!kind || !argument || !output)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    // Kept as a local until the test ends, since the tun has to stay held while snapshots are
    // taken.
    const HeldTun tun(argument);
    ASSERT_TRUE(tun.held());
    interface_snapshot snapshot;
    // The deadline is set once and the loop ends only by break: when three links other than lo are
    // up, or after about five seconds. A timeout isn't reported here; the last snapshot is used as
    // it is, and a missing link shows up in the lines compared by the outer test.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
        snapshot = qor::network::make_platform_interface_detector()->do_get_all_interfaces();
        int running = 0;
        for (const interface_info& e : snapshot)
            running += (e.flags & flags::up) != 0 && e.name != qor::string("lo") ? 1 : 0;
        if (running == 3 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ostringstream out;
    out << "vpn";
    for (const interface_info& e : snapshot)
        if (e.kind == interface_kind::vpn)
            out << " " << qor_test::std_text(e.name);
    out << "\n";
    for (const char* policy : namespacePolicies) {
        TableNetwork network;
        // The local address is the one given to qc0, which makes qc0 the signalling interface.
        const Outcome result = run(snapshot, policy, "10.66.0.1", "", network);
        ASSERT_EQ(result.log.size(), 3u);
        out << policy << "|" << result.order << "|" << result.ratings << "|" << result.log[1].attribute("Network Use")
            << "|" << result.log[1].attribute("Tunneled Is Cellular") << "\n";
    }
    // Written in one go after all policies, so a failed assertion above leaves no partial output.
    // The temporary stream closes the file at the end of the statement.
    std::ofstream(output) << out.str();
}

// The real snapshot of a namespace (two veth pairs, one of them down, and a tun) meets the decisions of the
// table: loopback and the down link go, the tun is a vpn of unknown carrier that stays without cellular links.
TEST(NetworkInterfacesForRtpNamespace, TheSnapshotOfRealLinksIsFilteredAndRatedAsTheTable)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // No IPv6 link-local addresses: every entry below is one IPv4 address.
    ASSERT_TRUE(ns.run({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"}));
    // The default setting applies to interfaces created afterwards, so it has to come before the
    // links are added.
    ASSERT_TRUE(ns.run({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"}));
    ASSERT_TRUE(ns.add_cable("qc0", "qc1", "10.66.0.1/24"));
    // An address of its own makes qc1 a second usable entry; it ties with qt0 at 0010:5 and
    // precedes it by name.
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.69.0.1/24", "dev", "qc1"}));
    // This pair is never set up. qd0 still gets an address below, so its absence from the result
    // comes from the link being down.
    ASSERT_TRUE(ns.run({"ip", "link", "add", "qd0", "type", "veth", "peer", "name", "qd1"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.67.0.1/24", "dev", "qd0"}));
    ASSERT_TRUE(ns.run({"ip", "tuntap", "add", "dev", "qt0", "mode", "tun"}));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "10.70.0.1/24", "dev", "qt0"}));
    // Setting the link up isn't enough for a tun to run: a process must also hold it open, which
    // the probe does with HeldTun.
    ASSERT_TRUE(ns.run({"ip", "link", "set", "qt0", "up"}));
    const qor::test::temp_folder folder;
    EXPECT_EQ(qor_test::lines_of(ns.probe("filter", "qt0", folder, "NetworkInterfacesNetnsProbe.Run")),
              (std::vector<std::string>{
                  "vpn qt0",
                  "on|qc0 qc1 qt0|0110:7 0010:5 0010:5|Wi-Fi only|No",
                  "off|qc0 qc1 qt0|0110:7 0010:5 0010:5|Prefer Wi-Fi|No",
                  "prefer3G|qc0 qc1 qt0|1110:6 1010:3 1010:3|Prefer Cellular|No",
              }));
}
} // namespace
