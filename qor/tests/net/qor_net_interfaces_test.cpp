/*
 * Checks how network interfaces are named, printed, searched and narrowed down to the kinds a
 * constraint allows. Small helpers build addresses, entries, snapshots and constraints from
 * literals, so no test depends on the interfaces of the machine it runs on. Results are turned
 * back into names or address texts and compared as ordered lists, since the order is part of what
 * is tested. Constraints work on a snapshot given directly or on a detector, and a counting
 * detector shows when a snapshot is really taken.
 */
#include "net/qor_net_interfaces.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::network::address;
using qor::network::interface_constraint;
using qor::network::interface_info;
using qor::network::interface_kind;
using qor::network::interface_snapshot;
namespace flags = qor::network::interface_flags;

constexpr uint32_t up = flags::up;

// An address from dotted IPv4 or IPv6 text.
address ip(const char* text)
{
    address a;
    const qor::array_const_ref<char> t(text);
    // IPv4 is tried first, and only text that fails there goes to the IPv6 parser. Text that is
    // neither is recorded as a failure, yet the function still returns an address. ASSERT cannot
    // be used here because it needs a function that returns void.
    if (!qor::network::ipv4_address::parse(t, a.ipv4)) {
        EXPECT_TRUE(qor::network::ipv6_address::parse(t, a.ipv6)) << text;
    }
    return a;
}

// The defaults describe an ordinary interface that is up with a /24 prefix. The underlying kind is
// not set here, which is why most of the printed lines below say "Unspecified" for it.
interface_info entry(const char* name, const char* address_text, interface_kind kind, uint32_t flag_bits = up,
                     int32_t prefix = 24)
{
    interface_info e;
    e.name = qor::string(name);
    e.address = ip(address_text);
    e.prefix_length = prefix;
    e.kind = kind;
    e.flags = flag_bits;
    return e;
}

interface_snapshot snapshot_of(std::vector<interface_info> entries)
{
    // Entries keep the order of the list, and the tests rely on it: the first match wins in a
    // search, and apply() gives entries of one kind in this order.
    interface_snapshot s;
    for (interface_info& e : entries)
        s.push_back(std::move(e));
    return s;
}

std::vector<std::string> names_of(const interface_snapshot& s)
{
    std::vector<std::string> out;
    for (const interface_info& e : s)
        out.push_back(qor_test::std_text(e.name));
    return out;
}

std::vector<std::string> texts_of(const qor::array<address>& addresses)
{
    std::vector<std::string> out;
    for (const address& a : addresses)
        out.push_back(qor_test::std_text(a.text()));
    return out;
}

interface_constraint constraint_of(std::vector<interface_kind> kinds)
{
    // Order and duplicates are kept, as both show in the addresses that apply() gives.
    interface_constraint c;
    for (interface_kind k : kinds)
        c.push_back(k);
    return c;
}

TEST(InterfaceKind, NamesOfEveryValueAndOfValuesOutsideTheTable)
{
    // 8 and -1 lie just outside the table on either side. Their display name is "!!!", but their
    // settings name is "unspecified", which parse_interface_kind() accepts.
    const struct
    {
        int32_t value;
        const char* display;
        const char* settings;
    } cases[] = {
        {0, "Unspecified", "unspecified"}, {1, "Loopback", "loopback"}, {2, "Wi-Fi", "wifi"}, {3, "Access Point", "ap"},
        {4, "Cellular", "cellular"},       {5, "Cable", "cable"},       {6, "VPN", "vpn"},    {7, "Tunnel", "tunnel"},
        {8, "!!!", "unspecified"},         {-1, "!!!", "unspecified"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qor_test::std_text(qor::network::interface_kind_name(interface_kind(c.value))), c.display);
        EXPECT_EQ(qor_test::std_text(qor::network::interface_kind_settings_name(interface_kind(c.value))), c.settings);
    }
}

TEST(InterfaceKind, ParsingTakesSettingsNamesInAnyCaseAndNeverDisplayNames)
{
    // The whole text has to match a settings name, so the trailing space in "wifi " makes it fail.
    // "Cable" parses because its display name and settings name differ only in case, while "Wi-Fi"
    // and "Access Point" are spelled differently from "wifi" and "ap".
    const struct
    {
        const char* text;
        bool parses;
        interface_kind kind;
    } cases[] = {
        {"WIFI", true, interface_kind::wifi},
        {"Ap", true, interface_kind::access_point},
        {"TUNNEL", true, interface_kind::tunnel},
        {"unspecified", true, interface_kind::unspecified},
        {"Cable", true, interface_kind::cable},
        {"vPn", true, interface_kind::vpn},
        {"Wi-Fi", false, {}},
        {"Access Point", false, {}},
        {"access_point", false, {}},
        {"wifi ", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // Starts as cellular, a kind no row parses to, so both a missing write on success and a
        // stray write on failure would show.
        interface_kind kind = interface_kind::cellular;
        EXPECT_EQ(qor::network::parse_interface_kind(qor::array_const_ref<char>(c.text), kind), c.parses) << c.text;
        EXPECT_EQ(kind, c.parses ? c.kind : interface_kind::cellular) << c.text << ": untouched on failure";
    }
}

TEST(InterfaceInfo, TextLinesLabelsAndTheSnapshotText)
{
    // The line reads: name, then in parentheses address/prefix, kind, underlying kind and flags.
    interface_info wifi = entry("Wi-Fi 2", "192.168.1.20", interface_kind::wifi, up | flags::multicast);
    qor::string line;
    wifi.to_text(line);
    EXPECT_EQ(qor_test::std_text(line), "Wi-Fi 2 (192.168.1.20/24 Wi-Fi Unspecified up,multicast)");

    // Flags are joined by commas in a fixed order: up, loopback, point-to-point, multicast. With
    // no flag set, the space before the closing parenthesis remains. Kind 12 is outside the table
    // and prints as "!!!".
    const struct
    {
        interface_info info;
        const char* text;
    } cases[] = {
        {entry("eth0", "10.0.0.1", interface_kind::cable, 0, 8), "eth0 (10.0.0.1/8 Cable Unspecified )"},
        {entry("all", "10.0.0.2", interface_kind(12), up | flags::loopback | flags::point_to_point | flags::multicast),
         "all (10.0.0.2/24 !!! Unspecified up,loopback,point-to-point,multicast)"},
        {entry("ptp", "10.0.0.3", interface_kind::tunnel, flags::point_to_point, 32),
         "ptp (10.0.0.3/32 Tunnel Unspecified point-to-point)"},
    };
    for (const auto& c : cases) {
        qor::string text;
        c.info.to_text(text);
        EXPECT_EQ(qor_test::std_text(text), c.text);
    }
    interface_info vpn = entry("vpn0", "10.8.0.2", interface_kind::vpn, up, 32);
    // For a VPN this is the kind of the interface it runs over. It fills the field after "VPN" in
    // the snapshot text below.
    vpn.underlying_kind = interface_kind::wifi;
    // The label holds only name and address, without prefix, kinds or flags.
    EXPECT_EQ(qor_test::std_text(vpn.label()), "vpn0 [10.8.0.2]");

    // Appended to what the text holds, one line each.
    qor::string all("Interfaces:\n");
    qor::network::interfaces_to_text(snapshot_of({wifi, vpn}), all);
    EXPECT_EQ(qor_test::std_text(all), "Interfaces:\nWi-Fi 2 (192.168.1.20/24 Wi-Fi Unspecified up,multicast)\n"
                                       "vpn0 (10.8.0.2/32 VPN Wi-Fi up)\n");
}

TEST(InterfaceSnapshot, FindByIpTakesTheFirstEntryOfEitherFamily)
{
    const interface_snapshot s =
        snapshot_of({entry("a", "10.0.0.1", interface_kind::cable), entry("b", "fd00::1", interface_kind::wifi),
                     entry("c", "10.0.0.1", interface_kind::wifi)});
    // Asserted first, because the next line dereferences the result and a null would crash the
    // whole test program.
    ASSERT_NE(s.find_by_ip(ip("10.0.0.1")), nullptr);
    EXPECT_EQ(qor_test::std_text(s.find_by_ip(ip("10.0.0.1"))->name), "a");
    ASSERT_NE(s.find_by_ip(ip("fd00::1")), nullptr);
    EXPECT_EQ(qor_test::std_text(s.find_by_ip(ip("fd00::1"))->name), "b");
    EXPECT_EQ(s.find_by_ip(ip("10.0.0.9")), nullptr);
    EXPECT_EQ(s.find_by_ip(address()), nullptr) << "the unspecified address matches nothing";
}

// Counts the snapshots it is asked for.
class counting_detector final : public qor::network::interface_detector_base
{
public:
    explicit counting_detector(interface_snapshot s) : m_snapshot(std::move(s)) {}
    // Hands out a copy of the same snapshot on each call, so asked is the only thing that changes.
    interface_snapshot do_get_all_interfaces() override
    {
        ++asked;
        return m_snapshot;
    }
    address get_local_address(const address&) override { return {}; }
    int asked = 0;

private:
    interface_snapshot m_snapshot;
};

TEST(InterfaceConstraint, FeasibleAddressesOfTheUnspecifiedLocalAddress)
{
    // Only the port is set. The address stays unspecified, which leaves the choice to apply(), and
    // each address it gives takes over port 5060.
    address local;
    local.port = 5060;
    const struct
    {
        const char* what;
        std::vector<interface_kind> constraint;
        std::vector<interface_info> entries;
        // Null stands for an unspecified remote, which does not restrict the family.
        const char* remote;
        std::vector<std::string> feasible;
    } cases[] = {
        {"link-local entries are skipped",
         {interface_kind::wifi},
         {entry("w1", "169.254.3.4", interface_kind::wifi), entry("w2", "10.0.0.5", interface_kind::wifi)},
         nullptr,
         {"10.0.0.5:5060"}},
        {"an IPv6 remote takes nothing from IPv4-only entries",
         {interface_kind::wifi},
         {entry("w1", "169.254.3.4", interface_kind::wifi), entry("w2", "10.0.0.5", interface_kind::wifi)},
         "fd00::9",
         {}},
        {"constraint order before snapshot order",
         {interface_kind::cable, interface_kind::wifi},
         {entry("w1", "10.0.0.5", interface_kind::wifi), entry("c1", "10.1.0.1", interface_kind::cable),
          entry("w2", "10.0.0.6", interface_kind::wifi)},
         nullptr,
         {"10.1.0.1:5060", "10.0.0.5:5060", "10.0.0.6:5060"}},
        {"loopback, IPv6 link-local, down and addressless entries are skipped",
         {interface_kind::wifi},
         {entry("lo4", "127.0.0.1", interface_kind::wifi), entry("lo6", "::1", interface_kind::wifi),
          entry("ll6", "fe80::1", interface_kind::wifi), entry("down", "10.0.0.7", interface_kind::wifi, 0),
          entry("none", "::", interface_kind::wifi), entry("w6", "fd00::5", interface_kind::wifi)},
         nullptr,
         {"[FD00:0:0:0:0:0:0:5]:5060"}},
        {"the remote's family decides",
         {interface_kind::cable},
         {entry("c4", "10.1.0.1", interface_kind::cable), entry("c6", "fd00::1", interface_kind::cable)},
         "192.0.2.1",
         {"10.1.0.1:5060"}},
        {"a kind listed twice gives its entries twice",
         {interface_kind::cable, interface_kind::cable},
         {entry("c1", "10.1.0.1", interface_kind::cable)},
         nullptr,
         {"10.1.0.1:5060", "10.1.0.1:5060"}},
        {"no entry of an allowed kind",
         {interface_kind::cellular},
         {entry("c1", "10.1.0.1", interface_kind::cable)},
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        qor::array<address> feasible;
        // An address that no row expects, left in the array to prove that apply() replaces old
        // contents, even when it finds nothing.
        feasible.push_back(ip("192.0.2.99"));
        const address remote = c.remote ? ip(c.remote) : address();
        // The result is true exactly when at least one address was found.
        EXPECT_EQ(constraint_of(c.constraint).apply(feasible, local, remote, snapshot_of(c.entries)),
                  !c.feasible.empty())
            << c.what;
        EXPECT_EQ(texts_of(feasible), c.feasible) << c.what;
    }
}

TEST(InterfaceConstraint, ADesiredLocalAddressMustBelongToAnAllowedKind)
{
    // The entry w6 has no flags and so is down; it serves the check that a down owner is enough.
    const interface_snapshot s =
        snapshot_of({entry("w1", "10.0.0.4", interface_kind::wifi), entry("cell", "10.0.0.5", interface_kind::cellular),
                     entry("w6", "fd00::4", interface_kind::wifi, 0)});
    qor::array<address> feasible;
    // This address belongs to the cellular entry. With a specified local address, apply() checks
    // the kind of its owner and does not fall back to another interface that is allowed.
    address local = ip("10.0.0.5");
    local.port = 7000;
    EXPECT_FALSE(constraint_of({interface_kind::wifi}).apply(feasible, local, {}, s))
        << "a cellular address, though Wi-Fi is up";
    EXPECT_TRUE(feasible.empty());
    EXPECT_FALSE(constraint_of({interface_kind::wifi}).apply(feasible, ip("10.9.9.9"), {}, s)) << "no owner";

    local = ip("10.0.0.4");
    local.port = 7000;
    // An IPv4 local address passes even with an IPv6 remote. The array then holds just that
    // address with its port, so results of earlier calls do not pile up.
    ASSERT_TRUE(constraint_of({interface_kind::wifi}).apply(feasible, local, ip("fd00::9"), s));
    EXPECT_EQ(texts_of(feasible), std::vector<std::string>{"10.0.0.4:7000"}) << "family and flags not looked at";
    ASSERT_TRUE(constraint_of({interface_kind::wifi}).apply(feasible, ip("fd00::4"), {}, s));
    EXPECT_EQ(texts_of(feasible), std::vector<std::string>{"[FD00:0:0:0:0:0:0:4]"}) << "a down owner is enough";

    // The empty constraint passes the address unchanged and takes no snapshot.
    counting_detector detector(s);
    address elsewhere = ip("10.9.9.9");
    elsewhere.port = 1;
    // This overload takes a detector instead of a snapshot, which lets an empty constraint answer
    // without listing the interfaces.
    ASSERT_TRUE(interface_constraint().apply(feasible, elsewhere, {}, detector));
    EXPECT_EQ(texts_of(feasible), std::vector<std::string>{"10.9.9.9:1"});
    EXPECT_EQ(detector.asked, 0);
    // An unspecified local address with a non-empty constraint does need the list. It is fetched
    // once, and the call fails as no entry is a VPN.
    EXPECT_FALSE(constraint_of({interface_kind::vpn}).apply(feasible, {}, {}, detector));
    EXPECT_EQ(detector.asked, 1);
}

TEST(InterfaceSnapshot, FilterByKindsKeepsVpnsOnlyOverAnAllowedCommonKind)
{
    // The order matters as well as the content: w1 comes before vpn0 in the results although vpn0
    // is first in the snapshots.
    const std::vector<interface_kind> wifi_vpn = {interface_kind::wifi, interface_kind::vpn};
    // The common kind is the one shared by the entries that are up and are neither loopback, VPN
    // nor tunnel. A VPN is dropped only if there is such a kind and it is not allowed. With cable
    // alone the common kind is cable, which is not in the list, so vpn0 goes. With cable and wifi
    // together there is no common kind, so vpn0 stays while c1 goes for its own kind.
    const struct
    {
        const char* what;
        std::vector<interface_info> entries;
        std::vector<std::string> kept;
    } cases[] = {
        {"common kind wifi",
         {entry("vpn0", "10.8.0.2", interface_kind::vpn), entry("w1", "10.0.0.5", interface_kind::wifi)},
         {"w1", "vpn0"}},
        {"no other up, non-loopback entry",
         {entry("vpn0", "10.8.0.2", interface_kind::vpn),
          entry("lo", "127.0.0.1", interface_kind::loopback, up | flags::loopback),
          entry("c1", "10.1.0.1", interface_kind::cable, 0)},
         {"vpn0"}},
        {"kinds that differ",
         {entry("vpn0", "10.8.0.2", interface_kind::vpn), entry("c1", "10.1.0.1", interface_kind::cable),
          entry("w1", "10.0.0.5", interface_kind::wifi)},
         {"w1", "vpn0"}},
        {"common kind cable",
         {entry("vpn0", "10.8.0.2", interface_kind::vpn), entry("c1", "10.1.0.1", interface_kind::cable),
          entry("tun0", "10.9.0.2", interface_kind::tunnel)},
         {}},
    };
    for (const auto& c : cases) {
        interface_snapshot s = snapshot_of(c.entries);
        // The snapshot is changed in place. The unspecified reference address leaves both families
        // in.
        s.filter_by_kinds(qor::array_const_ref<interface_kind>(wifi_vpn.data(), int32_t(wifi_vpn.size())), {});
        EXPECT_EQ(names_of(s), c.kept) << c.what;
    }

    interface_snapshot none = snapshot_of({entry("w1", "10.0.0.5", interface_kind::wifi)});
    none.filter_by_kinds({}, {});
    EXPECT_TRUE(none.empty()) << "an empty allowed list keeps nothing";
}

TEST(InterfaceSnapshot, FilterByKindsMatchesTheReferenceFamiliesAndHeapSortsByPosition)
{
    // The index in this list is the sort key: cable entries have position 0 and wifi entries
    // position 1.
    const std::vector<interface_kind> cable_wifi = {interface_kind::cable, interface_kind::wifi};
    const qor::array_const_ref<interface_kind> allowed(cable_wifi.data(), int32_t(cable_wifi.size()));

    // Equal positions end in the order of the heap sort, here the reverse of the snapshot's.
    interface_snapshot s =
        snapshot_of({entry("w1", "10.0.0.1", interface_kind::wifi), entry("w2", "10.0.0.2", interface_kind::wifi),
                     entry("w3", "10.0.0.3", interface_kind::wifi), entry("c1", "10.1.0.1", interface_kind::cable)});
    // The keys of w1, w2, w3 and c1 are 1, 1, 1 and 0. Only c1 before the rest follows from the
    // keys; the order among the wifi entries comes from the sort, which is not stable. Code that
    // needs snapshot order within a kind cannot get it from this method.
    s.filter_by_kinds(allowed, {});
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"c1", "w3", "w2", "w1"}));

    interface_snapshot mixed = snapshot_of(
        {entry("w4", "10.0.0.1", interface_kind::wifi), entry("w6", "fd00::1", interface_kind::wifi),
         entry("c6", "fd00::2", interface_kind::cable), entry("cell", "10.2.0.1", interface_kind::cellular)});
    // Copied first, because filtering removes entries for good and the second check needs the full
    // list.
    interface_snapshot v4 = mixed;
    v4.filter_by_kinds(allowed, ip("192.0.2.1"));
    EXPECT_EQ(names_of(v4), std::vector<std::string>{"w4"});
    // The IPv6 reference drops w4, and the cellular entry goes for its kind. Of the two left, c6
    // moves ahead of w6 because cable is listed first.
    mixed.filter_by_kinds(allowed, ip("fd00::9"));
    EXPECT_EQ(names_of(mixed), (std::vector<std::string>{"c6", "w6"}));
}
} // namespace
