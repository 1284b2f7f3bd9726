// Whether an active call renegotiates its media on a network change: the strategies over interface lists the tests
// build, and the decision as the protocol call asks it.
#include "Call/Call_Siphone.h"
#include "Call_TestCalls.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::network::address;
using qor::network::interface_info;
using qor::network::interface_kind;
using qor::network::interface_snapshot;

interface_info entry(const char* name, const char* ip, interface_kind kind)
{
    interface_info made;
    made.name = qor::string(name);
    made.address = address::parse(qor::array_const_ref<char>(ip));
    made.prefix_length = 24;
    made.kind = kind;
    made.flags = qor::network::interface_flags::up | qor::network::interface_flags::multicast;
    return made;
}

Rtp::InterfaceEntry uses(const char* name, const char* ip)
{
    Rtp::InterfaceEntry made;
    made.name = qor::string(name);
    made.address = address::parse(qor::array_const_ref<char>(ip));
    return made;
}

// Every route leaves from the wired interface.
struct WiredRoutes final : qor::network::interface_detector_base
{
    interface_snapshot do_get_all_interfaces() override { return {}; }
    address get_local_address(const address&) override { return address::parse("192.0.2.10"); }
};

const interface_info wired = entry("eth0", "192.0.2.10", interface_kind::cable);
const interface_info wifi = entry("wlan0", "198.51.100.7", interface_kind::wifi);

struct Outcome
{
    bool renegotiate = false;
    std::vector<std::string> lines;
};

Outcome decide(const char* strategy, std::vector<interface_info> interfaces, const Rtp::InterfaceEntry& current,
               const Softphone::InterfaceRatingFunction& rating = {})
{
    WiredRoutes routes;
    Call::NetworkView view;
    for (interface_info& one : interfaces)
        view.interfaces.push_back(std::move(one));
    view.detector = &routes;
    view.rating = rating;
    view.reference = address::parse("192.0.2.1");
    Outcome out;
    qor_test::incident_recorder log;
    out.renegotiate =
        Call::decideNetworkChange(qor::array_const_ref<char>(strategy), "off", {}, std::move(view), current);
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message.find("networkParametersChanged for active call") != std::string::npos ||
            e.message.rfind("NatTraversalStatus", 0) == 0 || e.message == "no interfaces\n")
            out.lines.push_back(e.message);
    return out;
}

TEST(CallNetworkDecision, EachStrategyOverTheInterfacesLeft)
{
    struct Case
    {
        const char* name;
        const char* strategy;
        std::vector<interface_info> interfaces;
        Rtp::InterfaceEntry current;
        bool renegotiate;
    };
    const Rtp::InterfaceEntry onCable = uses("eth0", "192.0.2.10");
    const Rtp::InterfaceEntry onWifi = uses("wlan0", "198.51.100.7");
    const Case cases[] = {
        {"if_needed: the Wi-Fi goes, the call is on the cable", "if_needed", {wired}, onCable, false},
        {"if_needed: the cable the call uses goes", "if_needed", {wifi}, onCable, true},
        {"if_needed: the call's address left its interface",
         "if_needed",
         {entry("eth0", "203.0.113.9", interface_kind::cable), wifi},
         onCable,
         true},
        {"if_needed: a better interface comes, the call's own still works", "if_needed", {wired, wifi}, onWifi, false},
        {"if_different: a better interface comes", "if_different", {wired, wifi}, onWifi, true},
        {"if_different: the preferred interface is the call's", "if_different", {wired, wifi}, onCable, false},
        {"if_different: the same name with another address",
         "if_different",
         {entry("eth0", "192.0.2.11", interface_kind::cable)},
         onCable,
         true},
        {"always, nothing changed", "always", {wired, wifi}, onCable, true},
        {"an unknown strategy keeps a working interface", "sometimes", {wired}, onCable, false},
        {"an unknown strategy renegotiates when the interface went", "Always", {wifi}, onCable, true},
        {"an empty strategy is if_needed", "", {wired, wifi}, onWifi, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = decide(c.strategy, c.interfaces, c.current);
        EXPECT_EQ(out.renegotiate, c.renegotiate);
        ASSERT_EQ(out.lines.size(), 2u);
        EXPECT_EQ(out.lines[0], "NatTraversalStatus: interface " + Call::test::text(c.current.name) + ", address " +
                                    Call::test::text(c.current.address.text()) + "\n");
        EXPECT_EQ(out.lines[1], c.renegotiate ? "call networkParametersChanged for active call!\n"
                                              : "SKIP networkParametersChanged for active call - the existing "
                                                "interface stays.\n");
    }
}

TEST(CallNetworkDecision, WithoutAUsableInterfaceEveryStrategyRenegotiates)
{
    interface_info down = wired;
    down.flags = 0;
    interface_info loopback = entry("lo", "127.0.0.1", interface_kind::loopback);
    loopback.flags |= qor::network::interface_flags::loopback;
    for (const char* strategy : {"always", "if_different", "if_needed", "unknown"}) {
        SCOPED_TRACE(strategy);
        const Outcome out = decide(strategy, {down, loopback}, uses("eth0", "192.0.2.10"));
        EXPECT_TRUE(out.renegotiate);
        EXPECT_EQ(out.lines,
                  (std::vector<std::string>{"no interfaces\n", "call networkParametersChanged for active call!\n"}));
    }
    // Without a view of the engine's interfaces the call cannot know better either.
    EXPECT_TRUE(Call::decideNetworkChange("if_needed", "off", {}, Call::NetworkView(), uses("eth0", "192.0.2.10")));
}

TEST(CallNetworkDecision, TheEnginesRatingChoosesThePreferredInterface)
{
    // The engine's own rating puts the Wi-Fi first, above the cable the routes leave from.
    const Softphone::InterfaceRatingFunction wifiFirst = [](interface_snapshot& list) {
        interface_snapshot reordered;
        for (const interface_info& one : list)
            if (one.kind == interface_kind::wifi)
                reordered.push_back(one);
        for (const interface_info& one : list)
            if (one.kind != interface_kind::wifi)
                reordered.push_back(one);
        list = std::move(reordered);
    };
    EXPECT_FALSE(decide("if_different", {wired, wifi}, uses("eth0", "192.0.2.10")).renegotiate);
    EXPECT_TRUE(decide("if_different", {wired, wifi}, uses("eth0", "192.0.2.10"), wifiFirst).renegotiate);
    EXPECT_FALSE(decide("if_different", {wired, wifi}, uses("wlan0", "198.51.100.7"), wifiFirst).renegotiate);
}

} // namespace
