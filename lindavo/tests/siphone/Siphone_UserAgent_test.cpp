#include "Siphone_TestPhone.h"

#include "qor_test_incidents.h"
#include "qor_test_interfaces.h"

#include <gtest/gtest.h>

namespace
{
using namespace siphone_test;
using Sip::Test::attribute_of;
using Sip::Test::headersOf;
using Sip::Test::text_of;

std::vector<std::string> statesLogged(const qor_test::incident_recorder& log)
{
    std::vector<std::string> out;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Call::setState")
            out.push_back(e.attribute("State"));
    return out;
}

TEST(SiphoneUserAgent, CallsAreNumberedAndCountedOverEveryUserAgent)
{
    qor_test::incident_recorder log;
    Phone p;
    Sip::Test::Agent other{Sip::Test::Agent::EnvironmentOnly()};
    SipPhone second(p.shared, other.transport, phoneSettings(), "Second");
    qor::auto_ptr<SipCall> a = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    qor::auto_ptr<SipCall> b = second.makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    qor::auto_ptr<SipCall> c = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    EXPECT_EQ(a->sessionNumber(), 1u);
    EXPECT_EQ(b->sessionNumber(), 2u);
    EXPECT_EQ(c->sessionNumber(), 3u);
    EXPECT_EQ(p.shared.registry().activeCallCount(), 3);
    std::vector<std::string> counts;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Call<Sip>::Call")
            counts.push_back(e.attribute("Direction") + " " + e.attribute("Active Call Count"));
    EXPECT_EQ(counts, (std::vector<std::string>{"Outgoing 1", "Outgoing 2", "Outgoing 3"}));
    b.reset();
    EXPECT_EQ(p.shared.registry().activeCallCount(), 2);
    a.reset();
    c.reset();
    p.agent.run();
}

TEST(SiphoneUserAgent, TheEngineHearsOfQueuedCallsOnceItsCallbackIsSet)
{
    Phone p;
    p.deliver(p.peer.request("INVITE", "", Sip::Test::offerSdp));
    ASSERT_NE(p.ua->peekIncomingCall(), nullptr);
    int heard = 0;
    p.ua->setIncomingCallCallback(qor::callback<void()>([&] { ++heard; }));
    EXPECT_EQ(heard, 0);
    p.agent.run();
    EXPECT_EQ(heard, 1);
    qor::auto_ptr<SipCall> call = p.ua->takeIncomingCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(p.ua->peekIncomingCall(), nullptr);
    EXPECT_FALSE(p.ua->takeIncomingCall());
}

TEST(SiphoneUserAgent, QueuedCallsAreIgnoredWhenTheUserAgentGoes)
{
    qor_test::incident_recorder log;
    Phone p;
    p.deliver(p.peer.request("INVITE", "", Sip::Test::offerSdp));
    ASSERT_NE(p.ua->peekIncomingCall(), nullptr);
    p.ua.reset();
    p.agent.run();
    EXPECT_TRUE(p.responseCodes().empty());
    EXPECT_EQ(statesLogged(log), std::vector<std::string>{"IncomingIgnored"});
}

TEST(SiphoneUserAgent, ACallOutlivesItsUserAgent)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    p.ua.reset();
    p.deliver(p.peer.request("BYE"));
    EXPECT_EQ(call->callState(), PhoneState::Terminated);
    EXPECT_EQ(p.responseCodes().back(), "200");
    call.reset();
    p.agent.run();
}

TEST(SiphoneUserAgent, ANetworkChangeCanBeIgnoredWhileTheSignallingAddressStays)
{
    const qor::network::address local = qor::network::address::parse("192.0.2.1:5060");
    const qor::network::address elsewhere = qor::network::address::parse("198.51.100.7");
    Sip::Shared::ChannelAddresses channel;
    channel.local = local;
    channel.remote = qor::network::address::parse("192.0.2.10:5060");
    enum Interface
    {
        Up,
        Down,
        Absent
    };
    struct Case
    {
        int kind;
        Interface listed;
        bool sameRoute;
        bool ignore;
    };
    const Case cases[] = {
        {0, Up, true, false},  {0, Down, true, false}, {0, Absent, true, false},  {1, Up, true, true},
        {1, Up, false, false}, {1, Down, true, false}, {1, Absent, true, false},  {2, Up, true, true},
        {2, Up, false, true},  {2, Down, true, false}, {2, Absent, false, false}, {0, Up, false, false},
    };
    for (const Case& c : cases) {
        qor::test::listed_interfaces interfaces;
        interfaces.add("lo", qor::network::address::parse("127.0.0.1"), qor::network::interface_kind::unspecified);
        if (c.listed != Absent)
            interfaces.add("eth0", qor::network::address::parse("192.0.2.1"), qor::network::interface_kind::unspecified,
                           c.listed == Up ? qor::network::interface_flags::up : 0u);
        interfaces.route = c.sameRoute ? qor::network::address::parse("192.0.2.1") : elsewhere;
        EXPECT_EQ(SipPhone::canIgnoreNetworkChange(interfaces.snapshot, c.kind, channel, &interfaces), c.ignore)
            << c.kind << " " << c.listed << " " << c.sameRoute;
    }
}

TEST(SiphoneUserAgent, ANetworkChangeIsLoggedAndReachesTheCalls)
{
    qor_test::incident_recorder log;
    Phone p;
    qor::auto_ptr<SipCall> call = p.established();
    p.ua->networkParametersChanged({}, 1);
    p.agent.run();
    std::string canIgnore;
    int perCall = 0;
    for (const qor_test::logged_entry& e : log.entries()) {
        if (e.message == "UserAgent<Sip>::networkParametersChanged")
            canIgnore = e.attribute("Can Ignore") + " " + e.attribute("Active Call Count");
        perCall += e.message == "Call::networkParametersChanged";
    }
    EXPECT_EQ(canIgnore, "No 1");
    EXPECT_EQ(perCall, 1);
}

// The INVITE naming our established call takes it over: no new call for the engine, and the old dialog gets
// its BYE once the new one is up.
TEST(SiphoneUserAgent, AnInviteWithReplacesTakesOverTheEstablishedCall)
{
    qor_test::incident_recorder log;
    Phone p;
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    int partyChanges = 0;
    call->setRemotePartyChangedCallback(qor::callback<void()>([&] { ++partyChanges; }));
    log.clear();

    Sip::Test::Peer carol;
    carol.callId = "call-2@192.0.2.7";
    carol.tag = "carol-tag";
    carol.via = "192.0.2.7:5060";
    const std::string replaces = "Replaces: " + p.peer.callId + ";to-tag=" + p.peer.ourTag + ";from-tag=bob-tag\r\n";
    p.deliver(carol.request("INVITE", replaces, Sip::Test::offerSdp));
    EXPECT_FALSE(p.ua->takeIncomingCall());
    EXPECT_EQ(partyChanges, 1);
    ASSERT_FALSE(call->errors().empty());
    EXPECT_EQ(text_of(call->errors()[0].text), "Replaced by another call.");
    const std::vector<std::string> states = statesLogged(log);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "Error");
    EXPECT_EQ(states[1], "Trying");
    EXPECT_EQ(call->callState(), PhoneState::Established);
    EXPECT_EQ(text_of(call->callId()), carol.callId);
    // Bob's dialog is ended once carol's is established.
    const qor::xml::tree* bye = p.agent.lastSent("BYE");
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(text_of(headersOf(*bye).children.get("Call-ID").text), p.peer.callId);
}
} // namespace

namespace
{
// Another account's INVITE naming our call is an ordinary new call of that account.
TEST(SiphoneUserAgent, AReplacesNamingAnotherAccountsCallIsNotMatched)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    Sip::Test::Agent other{Sip::Test::Agent::EnvironmentOnly()};
    SipPhone second(p.shared, other.transport, phoneSettings(), "Second");
    other.agent = Sip::Shared::Reference(&second.record().agent());
    Sip::Test::Peer carol;
    carol.callId = "call-2@192.0.2.7";
    carol.via = "192.0.2.7:5060";
    const std::string replaces = "Replaces: " + p.peer.callId + ";to-tag=" + p.peer.ourTag + ";from-tag=bob-tag\r\n";
    ASSERT_TRUE(other.deliverRequestText(carol.request("INVITE", replaces, Sip::Test::offerSdp)));
    other.run();
    p.agent.run();
    qor::auto_ptr<SipCall> fresh = second.takeIncomingCall();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->callState(), PhoneState::IncomingActive);
    EXPECT_EQ(call->callState(), PhoneState::Established);
    EXPECT_TRUE(call->errors().empty());
}
} // namespace
