// Whether an active call renegotiates its media on a network change: the strategies over interface lists the tests
// build, and the decision as the protocol call asks it.
#include "Call/Call_Siphone.h"
#include "Call_TestPhoneCalls.h"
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

// As the media sockets report their interface: its name in the second text, a label with the address as name.
Rtp::InterfaceEntry uses(const char* name, const char* ip)
{
    Rtp::InterfaceEntry made;
    made.secondText = qor::string(name);
    made.name = qor::string((std::string(name) + " [" + ip + "]").c_str());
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
        EXPECT_EQ(out.lines[0], "NatTraversalStatus: interface " + Call::test::text(c.current.secondText) +
                                    ", address " + Call::test::text(c.current.address.text()) + "\n");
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

// The protocol call asks its engine call, which reads the keys, the engine's view and its session's interface. The
// phone's channel leaves from 192.0.2.1; its media uses that address on the cable.
struct NetworkDecisionCalls : ::testing::Test, Call::test::Calls
{
    NetworkDecisionCalls()
    {
        auto& networks = dynamic_cast<rtp_test::FakeNetworks&>(p.shared.rtp().networks());
        networks.prepare = [](rtp_test::FakeNetwork& made) { made.data.localInterface = uses("eth0", "192.0.2.1"); };
        environment.network = [this](qor::array_const_ref<char> account,
                                     const Rtp::HintAddresses::SignallingChannel& channel, Call::NetworkView& out) {
            asked.push_back(Call::test::text(account) + " " + Call::test::text(channel.local.text()));
            for (const interface_info& one : interfaces)
                out.interfaces.push_back(one);
            out.detector = &routes;
            return true;
        };
    }
    // The user agent hears of a change over the interfaces listed now; where the channel's address went, the
    // transport reports the channel anew from `reopened`. How often the media session renegotiated.
    int32_t renegotiations(const char* reopened = nullptr)
    {
        qor_test::incident_recorder log;
        asked.clear();
        interface_snapshot listed;
        for (const interface_info& one : interfaces)
            listed.push_back(one);
        p.ua->networkParametersChanged(listed, 2);
        p.agent.run();
        if (reopened) {
            // The SIP agent forgot the channel: the call waits for the new one before it asks.
            EXPECT_TRUE(asked.empty());
            p.agent.deliverChannelAddresses(
                Sip::Test::channelReport("192.0.2.10", "5060", "udp", reopened, reopened, "192.0.2.10:5060"));
            p.agent.run();
        }
        EXPECT_EQ(asked.size(), 1u);
        int32_t count = 0;
        for (const qor_test::logged_entry& e : log.entries())
            count += e.message == "Rtp::Session::networkParametersChanged";
        return count;
    }

    WiredRoutes routes;
    const interface_info cable = entry("eth0", "192.0.2.1", interface_kind::cable);
    std::vector<interface_info> interfaces{cable, wifi};
    std::vector<std::string> asked;
};

TEST_F(NetworkDecisionCalls, AnEstablishedCallKeepsOrLeavesItsInterfaceAsTheKeysSay)
{
    Call::Sip& call = outgoing();
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(call.state(), Call::State::Established);
    const std::string account = Call::test::text(call.event()->accountId);

    // The Wi-Fi goes: "if_needed" (also by default) keeps the cable the call uses, asked over the same channel.
    interfaces = {cable};
    EXPECT_EQ(renegotiations(), 0);
    EXPECT_EQ(asked, std::vector<std::string>{account + " 192.0.2.1:5060"});
    environment.keys["networkChangeResetStrategy"] = "always";
    EXPECT_EQ(renegotiations(), 1);
    // The cable goes: asked once the channel is known again, over the Wi-Fi, the call moves.
    environment.keys["networkChangeResetStrategy"] = "if_needed";
    interfaces = {wifi};
    EXPECT_EQ(renegotiations("198.51.100.7:5060"), 1);
    EXPECT_EQ(asked, std::vector<std::string>{account + " 198.51.100.7:5060"});
    ASSERT_NE(call.protocolCall(), nullptr);
}
} // namespace
