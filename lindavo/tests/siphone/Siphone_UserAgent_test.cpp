/*
 * Drives the SIP user agent over a test transport and checks what it does around its calls:
 * counting, queueing, takeover, network changes, settings, text messages and subscriptions. A test
 * feeds a Phone with requests written by a scripted peer and then reads the call objects, the
 * messages sent or the incident log. Work that the user agent puts off, such as telling the engine
 * of a queued call, happens in p.agent.run(), so the checks on it come after that. The tests own
 * the calls they make or take, and several drop the user agent first to see what survives it.
 */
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

// Gives the states in the order they were entered, which shows the passing ones that callState()
// no longer tells once a test gets to look.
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
    // A second account with its own transport but the same p.shared, which is where the numbers
    // and the count come from.
    Sip::Test::Agent other{Sip::Test::Agent::EnvironmentOnly()};
    SipPhone second(p.shared, other.transport, phoneSettings(), "Second");
    qor::auto_ptr<SipCall> a = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    qor::auto_ptr<SipCall> b = second.makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    qor::auto_ptr<SipCall> c = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    EXPECT_EQ(a->sessionNumber(), 1u);
    EXPECT_EQ(b->sessionNumber(), 2u);
    EXPECT_EQ(c->sessionNumber(), 3u);
    EXPECT_EQ(p.shared.activeCallCount(), 3);
    std::vector<std::string> counts;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Call<Sip>::Call")
            counts.push_back(e.attribute("Direction") + " " + e.attribute("Active Call Count"));
    // The count in the entry already includes the call being made, so the first one logs 1 and not
    // 0.
    EXPECT_EQ(counts, (std::vector<std::string>{"Outgoing 1", "Outgoing 2", "Outgoing 3"}));
    // This call belongs to the other user agent and still lowers the count seen through the first.
    b.reset();
    EXPECT_EQ(p.shared.activeCallCount(), 2);
    a.reset();
    c.reset();
    p.agent.run();
}

TEST(SiphoneUserAgent, TheEngineHearsOfQueuedCallsOnceItsCallbackIsSet)
{
    Phone p;
    // The INVITE is queued before there is a callback to tell of it, so setting one later has to
    // make up for that.
    p.deliver(p.peer.request("INVITE", "", Sip::Test::offerSdp));
    ASSERT_NE(p.ua->peekIncomingCall(), nullptr);
    int heard = 0;
    p.ua->setIncomingCallCallback(qor::callback<void()>([&] { ++heard; }));
    // The setter itself does not call back; the notice is put off until the agent runs.
    EXPECT_EQ(heard, 0);
    p.agent.run();
    EXPECT_EQ(heard, 1);
    qor::auto_ptr<SipCall> call = p.ua->takeIncomingCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(p.ua->peekIncomingCall(), nullptr);
    // Taking from an empty queue gives null at once.
    EXPECT_FALSE(p.ua->takeIncomingCall());
}

TEST(SiphoneUserAgent, QueuedCallsAreIgnoredWhenTheUserAgentGoes)
{
    qor_test::incident_recorder log;
    Phone p;
    p.deliver(p.peer.request("INVITE", "", Sip::Test::offerSdp));
    ASSERT_NE(p.ua->peekIncomingCall(), nullptr);
    // The engine never took the call, so it is still the user agent's and goes with it.
    p.ua.reset();
    p.agent.run();
    // No refusal is sent for the dropped call, and IncomingIgnored is the only state it logs.
    EXPECT_TRUE(p.responseCodes().empty());
    EXPECT_EQ(statesLogged(log), std::vector<std::string>{"IncomingIgnored"});
}

TEST(SiphoneUserAgent, ACallOutlivesItsUserAgent)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    // Only the phone object goes. The call keeps the SIP agent alive, so the BYE is still answered
    // with 200 and ends the call.
    p.ua.reset();
    p.deliver(p.peer.request("BYE"));
    EXPECT_EQ(call->callState(), PhoneState::Terminated);
    EXPECT_EQ(p.responseCodes().back(), "200");
    call.reset();
    p.agent.run();
}

// Table of the rule. Kind 0 is never ignored. Kinds 1 and 2 need the interface that has the
// signalling address to be listed and up. Kind 1 also needs the route to the remote side to start
// from that address: with the interface up and another route, kind 1 gives false and kind 2 true.
TEST(SiphoneUserAgent, ANetworkChangeCanBeIgnoredWhileTheSignallingAddressStays)
{
    const qor::network::address local = qor::network::address::parse("192.0.2.1:5060");
    const qor::network::address elsewhere = qor::network::address::parse("198.51.100.7");
    Sip::Shared::ChannelAddresses channel;
    // Carries port 5060, while the listed interface and the route below have no port; they still
    // match, so only the host address counts.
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
        // Listed in each case, so that Absent means a list without our address and not an empty
        // one.
        interfaces.add("lo", qor::network::address::parse("127.0.0.1"), qor::network::interface_kind::unspecified);
        // A down interface is listed with its address but without the up flag, which keeps it
        // apart from an absent one.
        if (c.listed != Absent)
            interfaces.add("eth0", qor::network::address::parse("192.0.2.1"), qor::network::interface_kind::unspecified,
                           c.listed == Up ? qor::network::interface_flags::up : 0u);
        // The answer the fake gives when asked for a route: our own signalling address or a
        // different one.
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
    // The interface list is empty, so none carries the signalling address and a change of kind 1
    // cannot be ignored, as in the Absent rows above. Hence "No", with one active call.
    p.ua->networkParametersChanged({}, 1);
    p.agent.run();
    std::string canIgnore;
    int perCall = 0;
    for (const qor_test::logged_entry& e : log.entries()) {
        if (e.message == "UserAgent<Sip>::networkParametersChanged")
            canIgnore = e.attribute("Can Ignore") + " " + e.attribute("Active Call Count");
        // Adds 1 for a matching entry and 0 otherwise; with one call alive, the change must reach
        // it exactly once.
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
    // Drops the states of the first setup, so that states[0] below is the first one of the
    // takeover.
    log.clear();

    Sip::Test::Peer carol;
    // Call-ID, tag and address all differ from bob's, so the INVITE opens a dialog of its own and
    // only its Replaces header points to the old one.
    carol.callId = "call-2@192.0.2.7";
    carol.tag = "carol-tag";
    carol.via = "192.0.2.7:5060";
    // The tags are named from our side of bob's dialog: to-tag is the one we gave, from-tag is
    // bob's.
    const std::string replaces = "Replaces: " + p.peer.callId + ";to-tag=" + p.peer.ourTag + ";from-tag=bob-tag\r\n";
    p.deliver(carol.request("INVITE", replaces, Sip::Test::offerSdp));
    EXPECT_FALSE(p.ua->takeIncomingCall());
    EXPECT_EQ(partyChanges, 1);
    // The entry stays in the list although the call is established again by the end.
    ASSERT_FALSE(call->errors().empty());
    EXPECT_EQ(text_of(call->errors()[0].text), "Replaced by another call.");
    const std::vector<std::string> states = statesLogged(log);
    // Guards the indexing that follows.
    ASSERT_GE(states.size(), 3u);
    // The same call object passes through Error and Trying on its way back to Established, so the
    // engine keeps its pointer and sees a new remote party under carol's Call-ID.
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
    // Points the second transport at the second phone's SIP agent, so that requests delivered
    // there reach that account.
    other.agent = Sip::Shared::Reference(&second.record().agent());
    Sip::Test::Peer carol;
    carol.callId = "call-2@192.0.2.7";
    carol.via = "192.0.2.7:5060";
    // Names the call of the first account correctly, with the right Call-ID and both tags; the
    // account it arrives on is the only thing that does not fit.
    const std::string replaces = "Replaces: " + p.peer.callId + ";to-tag=" + p.peer.ourTag + ";from-tag=bob-tag\r\n";
    ASSERT_TRUE(other.deliverRequestText(carol.request("INVITE", replaces, Sip::Test::offerSdp)));
    other.run();
    // The first account runs as well, so that any effect on its call would show before the checks.
    p.agent.run();
    qor::auto_ptr<SipCall> fresh = second.takeIncomingCall();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->callState(), PhoneState::IncomingActive);
    EXPECT_EQ(call->callState(), PhoneState::Established);
    EXPECT_TRUE(call->errors().empty());
}

// The settings log: one entry in the user agent's origin, no secret in it, "Msrp" only with relays.
TEST(SiphoneUserAgent, TheSettingsLogShowsEveryPartButNoSecret)
{
    // The pass without relays shows that "Msrp" is left out, the pass with one that it appears and
    // still hides the relay's password.
    for (const bool relays : {false, true}) {
        SCOPED_TRACE(relays);
        qor_test::incident_recorder log;
        qor::auto_ptr<Sip::Settings> sip = Sip::Test::callSettings();
        // The three passwords are distinct strings, so the search at the end can name the one that
        // got into the log.
        sip->proxyPassword = "proxy-secret-1";
        if (relays)
            sip->msrpRelays.push_back(
                Sip::Settings::MsrpRelay{true, "relay.example.com", "relay-user", "relay-secret-2"});
        Siphone::SipUserAgentSettings settings = phoneSettings(std::move(sip));
        Rtp::Settings::NatTraversal::TurnServer turn;
        turn.userName = "turn-user";
        turn.password = "turn-secret-3";
        settings.rtp->natTraversal.servers.push_back(turn);
        Phone p(std::move(settings));
        p.ua->logSettings();
        std::vector<qor_test::logged_entry> entries;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message == "UserAgent<Sip>::logSettings")
                entries.push_back(e);
        ASSERT_EQ(entries.size(), 1u);
        // Ties the entry to this user agent: its correlation id is the origin of the SIP agent
        // behind it.
        EXPECT_EQ(entries[0].correlation_id, text_of(p.ua->record().origin()));
        const std::string text = entries[0].attribute("Settings");
        qor::xml::tree parsed;
        // Parsing the logged text proves it to be well-formed XML before its parts are looked up.
        ASSERT_TRUE(parsed.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
        EXPECT_EQ(text_of(parsed.name), "UserAgentSettings");
        // The part begins on a line of its own, indented by two spaces.
        EXPECT_NE(text.find("\n  <Sip"), std::string::npos) << text;
        // A password that is set is reported as such, without its value.
        EXPECT_EQ(attribute_of(parsed.children.get("Sip"), "ProxyPassword"), "Not Empty");
        EXPECT_GE(parsed.children.find_next("Rtp", -1), 0);
        // A negative index means that there is no such child, so the comparison has to agree with
        // whether a relay was configured.
        EXPECT_EQ(parsed.children.find_next("Msrp", -1) >= 0, relays);
        EXPECT_EQ(text.find("relay.example.com") != std::string::npos, relays);
        for (const char* secret : {"proxy-secret-1", "relay-secret-2", "turn-secret-3"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST(SiphoneUserAgent, CodecListsAreTakenFromTheCatalogueForLaterCalls)
{
    Phone p;
    const Rtp::Codec::List& catalogue = p.shared.audioCodecs();
    // With fewer than two codecs the first and last would be the same and the order could not be
    // checked.
    ASSERT_GE(catalogue.size(), 2);
    // The last codec of the catalogue is asked for first, so a list that followed the catalogue's
    // order would fail. The unknown name between the two is skipped without failing the call:
    // three names give two codecs.
    const qor::string first = catalogue[catalogue.size() - 1].identifier;
    const qor::string second = catalogue[0].identifier;
    const qor::string names[] = {first, "no-such-codec", second};
    // These are the two valid profiles; -1 and 2, tried further down, lie just outside on either
    // side.
    for (const int32_t profile : {0, 1}) {
        SCOPED_TRACE(profile);
        ASSERT_TRUE(p.ua->setAudioCodecs(profile, names));
        const Rtp::Codec::List& list = p.ua->settings().rtp->perNetworkType[profile].audioCodecs;
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[0], catalogue[catalogue.size() - 1]);
        EXPECT_EQ(list[1], catalogue[0]);
        // No video catalogue here: every name is unknown.
        ASSERT_TRUE(p.ua->setVideoCodecs(profile, names));
        EXPECT_TRUE(p.ua->settings().rtp->perNetworkType[profile].videoCodecs.empty());
    }
    // A copy and not a reference, so that the comparison after the refused calls can show a
    // change.
    const Rtp::Settings before = *p.ua->settings().rtp;
    for (const int32_t profile : {-1, 2}) {
        EXPECT_FALSE(p.ua->setAudioCodecs(profile, {}));
        EXPECT_FALSE(p.ua->setVideoCodecs(profile, {}));
    }
    EXPECT_TRUE(*p.ua->settings().rtp == before);
    qor::auto_ptr<SipCall> call = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    // A call made after the change has the two chosen codecs in its own session settings.
    EXPECT_EQ(call->session()->settings().perNetworkType[1].audioCodecs.size(), 2);
}

// The usual call settings with receiving MESSAGE requests allowed, which the message tests rely
// on.
Siphone::SipUserAgentSettings messagingSettings()
{
    qor::auto_ptr<Sip::Settings> sip = Sip::Test::callSettings();
    sip->optional.allowMessage = true;
    return phoneSettings(std::move(sip));
}

TEST(SiphoneUserAgent, ReceivedTextMessagesAreOfferedOneAtATime)
{
    Phone p(messagingSettings());
    EXPECT_EQ(p.ua->peekIncomingTextMessage(), nullptr);
    EXPECT_FALSE(p.ua->takeIncomingTextMessage());
    int heard = 0;
    p.ua->setIncomingTextMessageCallback(qor::callback<void()>([&] { ++heard; }));
    p.deliver(p.peer.request("MESSAGE", "", "first", "text/plain"));
    p.deliver(p.peer.request("MESSAGE", "", "second", "text/plain"));
    // Two messages but one notice: the second arrives while the first still waits, and is held
    // back.
    EXPECT_EQ(heard, 1);
    ASSERT_NE(p.ua->peekIncomingTextMessage(), nullptr);
    EXPECT_EQ(text_of(p.ua->peekIncomingTextMessage()->Body), "first");
    // A message is not answered when it arrives. Its 200 goes out when the engine takes it, so an
    // untaken message stays unconfirmed to its sender.
    EXPECT_TRUE(p.responseCodes().empty());
    qor::auto_ptr<Sip::TextMessage> taken = p.ua->takeIncomingTextMessage();
    ASSERT_TRUE(taken);
    EXPECT_EQ(text_of(taken->Body), "first");
    // Exactly one 200, for the first message; the second has not been taken yet.
    EXPECT_EQ(p.responseCodes(), std::vector<std::string>{"200"});
    // Set again while one waits: heard at once.
    p.ua->setIncomingTextMessageCallback(qor::callback<void()>([&] { ++heard; }));
    p.agent.run();
    // Just one more than before: the second message, next in line since the first was taken, is
    // announced a single time.
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(text_of(p.ua->takeIncomingTextMessage()->Body), "second");
    EXPECT_EQ(p.ua->peekIncomingTextMessage(), nullptr);
}

TEST(SiphoneUserAgent, AGoneUserAgentHearsNoMoreMessages)
{
    Phone p(messagingSettings());
    int heard = 0;
    p.ua->setIncomingTextMessageCallback(qor::callback<void()>([&] { ++heard; }));
    // The call keeps the SIP agent, and with it the message manager, alive.
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_TRUE(call);
    p.ua.reset();
    p.deliver(p.peer.request("MESSAGE", "", "late", "text/plain"));
    // The message can still reach the living SIP agent, but the callback set through the phone
    // must not be called once the phone has gone.
    EXPECT_EQ(heard, 0);
    call.reset();
    p.agent.run();
}

TEST(SiphoneUserAgent, MessagesAndSubscriptionsGoOutOnTheAccount)
{
    Phone p(messagingSettings());
    qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
    message->Contact = Phone::bob();
    message->Body = "hello";
    // The message is moved in and must not be used afterwards; the returned object stands for the
    // sending and is kept while the agent runs.
    qor::auto_ptr<Sip::OutgoingTextMessage> sending = p.ua->sendTextMessage(std::move(message), {});
    p.agent.run();
    ASSERT_TRUE(sending);
    const qor::xml::tree* sent = p.agent.lastSent("MESSAGE");
    ASSERT_NE(sent, nullptr);
    // The To header comes from the message's Contact, the only address that was filled in.
    EXPECT_EQ(attribute_of(headersOf(*sent).children.get("To").children.get("Uri"), "user"), "bob");

    struct Kind
    {
        const char* package;
        bool tree;
    };
    // The two passes go through the two overloads of subscribe(), which differ in the body
    // callback: one gets a parsed tree, the other plain text.
    for (const Kind kind : {Kind{"dialog", false}, Kind{"presence", true}}) {
        SCOPED_TRACE(kind.package);
        qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
        request->Uri = Phone::bob();
        request->To = Phone::bob();
        request->Package = kind.package;
        qor::auto_ptr<Sip::Subscription> subscription =
            kind.tree ? p.ua->subscribe(std::move(request), Sip::Subscription::TreeBodyCallback(
                                                                [](qor::auto_ptr<qor::xml::tree>, qor::string) {}))
                      : p.ua->subscribe(std::move(request),
                                        Sip::Subscription::TextBodyCallback([](qor::string, qor::string) {}));
        p.agent.run();
        ASSERT_TRUE(subscription);
        const qor::xml::tree* subscribe = p.agent.lastSent("SUBSCRIBE");
        ASSERT_NE(subscribe, nullptr);
        // Also shows that this is the SUBSCRIBE of the current pass, since the pass before used
        // another package.
        EXPECT_EQ(attribute_of(headersOf(*subscribe).children.get("Event"), "package"), kind.package);
        // The test delivers no response to the request, so the subscription has not got beyond its
        // first step.
        EXPECT_EQ(subscription->state(), Sip::Subscription::State::Subscribing);
    }
}
} // namespace
