/*
 * Drives a scripted SIP agent through calls, registration, header rules, subscriptions and account
 * changes, and checks the messages it sends and the states it reports. Most tests build an agent
 * from account values, perform one operation, run the engine so that posted work takes place, and
 * then read back the last INVITE or REGISTER, the event's attributes or the agent's state. The
 * engine belongs to the fixture and its counts of sent messages and history writes keep growing,
 * so table-driven tests take a count before each operation and compare the difference. Where a
 * loop makes a new agent for each row, it drops the old one and runs the engine first, so that
 * nothing left over reaches the next row.
 */
#include "Registrator_TestSipAgent.h"
#include "Sip_TestSeededGenerator.h"

#include "Call/Call_Sip.h"
#include "Call/Call_SipDelayedBase.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "qor_test_incidents.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Sip::Test::attribute_of;
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::CallEvent;

// Brings a new agent's registration into a state: a REGISTER answered with the code, or left unanswered (an empty
// code), or none at all (null).
struct StartingState
{
    std::string name;
    const char* code;
    // What getCurrentState() must give once the agent has been brought here; the tests assert it
    // before they act, so a broken setup is not mistaken for a wrong outcome.
    AgentState state;
};

struct AgentOperations : ::testing::Test, SipAgentHarness
{
    // The run between doRegister() and the answer lets the REGISTER go out, so that there is a
    // request to answer. With "403" the agent registers, is refused and ends Unauthorized; with ""
    // it stops after the run and stays Registering; with null it never starts.
    std::unique_ptr<ScriptedSipAgent> startIn(const StartingState& start)
    {
        auto agent = make();
        connect();
        if (start.code) {
            agent->doRegister();
            engine.run();
            // Looks at the first character, so an empty code leaves the REGISTER pending. The null
            // case was already excluded by the enclosing condition, which makes the dereference
            // valid.
            if (*start.code)
                answerRegister(start.code, "Answer");
        }
        return agent;
    }
};

// A call event to the dialled text, with event attributes and remote-party attributes.
AgentBase::CallEventPointer callTo(const std::string& dialled, const Values& attributes = {},
                                   const Values& partyAttributes = {})
{
    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = qor::string("a1");
    // Has to come before the party attributes are written, because they go to remoteUsers[0], the
    // entry that this call adds.
    event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(test::ref(dialled))));
    for (const auto& [key, value] : attributes)
        event->attributes[test::ref(key)] = Attribute{0, qor::string(test::ref(value))};
    for (const auto& [key, value] : partyAttributes)
        event->remoteUsers[0].attributes[test::ref(key)] = Attribute{0, qor::string(test::ref(value))};
    return event;
}

std::string attributeOf(const CallEvent& event, const char* key)
{
    const auto* found = event.attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

TEST_F(AgentOperations, CallTargetsFollowTheDialActionsTheSchemeAndThePostDialDigits)
{
    struct Case
    {
        std::string name;
        std::string dialled;
        // These attributes belong to the event and the next ones to its remote party. The dial
        // actions are read from the former, the smart address from the latter.
        Values attributes;
        Values party;
        Values account;
        std::string uri;
        // Starts with the separator itself: "123,45;x" is cut at the first comma, which leaves 123
        // to dial and ",45;x" to send after the answer. In a URI only the user part is cut, so
        // ";transport=tcp" stays with the target.
        std::string postDial;
        std::string rewritten;
        std::string smart;
    };
    // The rows also fix which rule wins. The off-net row carries a smart address as well, yet the
    // number is dialled with ";offnet" and "smart" stays unset; the next row drops the dial action
    // and the same smart address is taken.
    const std::vector<Case> cases = {
        {"a number", "1234", {}, {}, {}, "sip:1234@example.com", "", "1234", "<none>"},
        {"off-net beats smart",
         "5551000",
         {{"dialAction", "forceOffnet"}},
         {{"smartUri", "sip:carol@smart.test"}},
         {},
         "sip:5551000@example.com;offnet",
         "",
         "5551000",
         "<none>"},
        {"smart",
         "5551000",
         {},
         {{"smartUri", "sip:carol@smart.test"}},
         {},
         "sip:carol@smart.test;smart",
         "",
         "sip:carol@smart.test",
         "1"},
        {"tel for numbers",
         "5551000",
         {},
         {},
         {{"uriSchemeForNumbers", "tel"}},
         "tel:5551000",
         "",
         "tel:5551000",
         "<none>"},
        {"the number's post-dial digits", "123,45;x", {}, {}, {}, "sip:123@example.com", ",45;x", "123", "<none>"},
        {"a URI keeps its parameters",
         "sip:bob@example.com;transport=tcp",
         {},
         {},
         {},
         "sip:bob@example.com;transport=tcp",
         "",
         "sip:bob@example.com;transport=tcp",
         "<none>"},
        {"a URI's digits come out of its user part",
         "sip:1234,56@example.com;transport=tcp",
         {},
         {},
         {},
         "sip:1234@example.com;transport=tcp",
         ",56",
         "sip:1234@example.com;transport=tcp",
         "<none>"},
        {"a tel URI keeps its context",
         "tel:+1234,56;phone-context=example.com",
         {},
         {},
         {},
         "tel:+1234;phone-context=example.com",
         ",56",
         "tel:+1234;phone-context=example.com",
         "<none>"},
        {"the rewritten transport address is dialled",
         "5551000",
         {{"dialActionRewrittenTransportUri", "sip:9@gw.test"}},
         {},
         {},
         "sip:9@gw.test",
         "",
         "sip:9@gw.test",
         "<none>"},
        {"a bare name at the account's domain", "bob", {}, {}, {}, "sip:bob@example.com", "", "bob", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = make(c.account);
        connect();
        AgentBase::CallEventPointer event = callTo(c.dialled, c.attributes, c.party);
        // As loaded from the history: a change is written back.
        event->markStored();
        // Both counts grow over all rows of the table, so each row measures from its own starting
        // point.
        const int32_t writes = engine.context.history->eventWrites;
        const size_t invites = sentCount("INVITE");
        qor::auto_ptr<Call::Base> call = agent->makeCall(event, {});
        ASSERT_TRUE(call);
        // The account does not require a registration for outgoing calls, so the agent makes a
        // real SIP call at once and not the waiting kind that the delayed-call test expects.
        ASSERT_NE(dynamic_cast<Call::Sip*>(call.get()), nullptr);
        engine.run();
        // Asserted, not merely expected, because the next line dereferences the last INVITE, and
        // without a new one it would read the one from the previous row.
        ASSERT_EQ(sentCount("INVITE"), invites + 1);
        EXPECT_EQ(attribute_of(*lastSent("INVITE"), "uri"), c.uri);
        EXPECT_EQ(text(call->postDialDigits()), c.postDial);
        EXPECT_EQ(attributeOf(*event, "rewrittenTransportUri"), c.rewritten);
        EXPECT_EQ(attributeOf(*event, "smart"), c.smart);
        // Call, agent and engine are finished in this order before the writes are counted, so that
        // a save made during the teardown would show up in the total too.
        call.reset();
        agent.reset();
        engine.run();
        // The call's first state saves the event once, a changed "smart" going with it.
        EXPECT_EQ(engine.context.history->eventWrites - writes, 1);
    }
}

TEST_F(AgentOperations, CustomHeadersGoOutUnlessTheyWouldBreakTheInvite)
{
    auto agent = make();
    connect();
    AgentBase::CallEventPointer event = callTo("1234");
    // Writes into the dictionary that the event carries under "customHeaders". Nothing is checked
    // at this point; the agent looks at names and values when it makes the call.
    const auto header = [&event](const char* name, const char* value) {
        event->properties["customHeaders"].as_dict()[name] = value;
    };
    header("X-Campaign", "spring");
    // The CR LF would end this header's line and start a Via header of the value's own making. The
    // next one fails on its name instead, since a SIP header name may not contain a space.
    header("X-Evil", "a\r\nVia: SIP/2.0/UDP attacker.test");
    header("Bad Name", "b");
    // Has to exist before makeCall(), during which the refusals are logged. Both bad headers give
    // the same message, hence the count of 2 at the end, while the call itself still goes out.
    qor_test::incident_recorder incidents;
    qor::auto_ptr<Call::Base> call = agent->makeCall(event, {});
    ASSERT_TRUE(call);
    engine.run();
    const qor::xml::tree* invite = lastSent("INVITE");
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(sentHeader(*invite, "X-Campaign"), "spring");
    // The search gives -1 when no child has the name, so the refused header must be missing
    // altogether and not merely emptied.
    EXPECT_EQ(invite->children.get("Headers").children.find_next("X-Evil", -1), -1);
    EXPECT_EQ(invite->children.get("Headers").children.find_next("Bad Name", -1), -1);
    EXPECT_EQ(incidents.count("Agent: header refused, its name or value would break the message"), 2);
}

// The profiles of the offer's media lines in order, "+crypto" after a line that carries SDES keys.
std::vector<std::string> offeredProfiles(const qor::xml::tree& invite)
{
    std::vector<std::string> out;
    std::istringstream lines(text(invite.children.get("Body").text));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("m=", 0) == 0) {
            std::istringstream fields(line);
            std::string media, port, profile;
            // Fields are split at white space, so "m=audio 4000 RTP/SAVP 0" gives "m=audio",
            // "4000" and "RTP/SAVP"; the payload types after the profile are not read.
            fields >> media >> port >> profile;
            out.push_back(profile);
        } else if (line.rfind("a=crypto:", 0) == 0 && !out.empty() && out.back().find('+') == std::string::npos) {
            // The search for '+' makes several crypto lines under one media line count once. A
            // crypto line ahead of the first media line is skipped, as there is no profile yet to
            // attach it to.
            out.back() += "+crypto";
        }
    }
    return out;
}

// An account whose outgoing media must be encrypted never offers it plain: SDES keys travel only over TLS, and where
// this transport cannot carry them the demand passes to DTLS-SRTP or ZRTP; with no keying left the call fails before
// any INVITE, its event storing the error code and the log saying why.
TEST_F(AgentOperations, RequiredEncryptionIsOfferedOnlyAsTheTransportAllowsElseTheCallFailsAtOnce)
{
    struct Case
    {
        const char* name;
        Values account;
        // The offer's profiles; none: the call fails without an INVITE.
        std::vector<std::string> profiles;
    };
    // Only the TLS row may show "+crypto". The DTLS-SRTP row is known by its own profile, while
    // the ZRTP row keeps RTP/AVP because ZRTP agrees its keys inside the media stream and not
    // through the profile.
    const std::vector<Case> cases = {
        {"nothing required", {}, {"RTP/AVP"}},
        {"SDES required over UDP", {{"sdesOutgoing", "required"}}, {}},
        {"SDES required over TCP", {{"transport", "tcp"}, {"sdesOutgoing", "required"}}, {}},
        {"SDES required over TLS", {{"transport", "tls"}, {"sdesOutgoing", "required"}}, {"RTP/SAVP+crypto"}},
        {"SDES required over UDP, DTLS-SRTP enabled",
         {{"sdesOutgoing", "required"}, {"dtlsOutgoing", "enabled"}},
         {"UDP/TLS/RTP/SAVP"}},
        {"SDES required over UDP, ZRTP enabled",
         {{"sdesOutgoing", "required"}, {"zrtpOutgoing", "enabled"}},
         {"RTP/AVP"}},
    };
    // The phones offer the fake media's audio codecs.
    ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = make(c.account);
        const char* transport = "udp";
        // The binding is a reference into the table, so the pointer taken from c_str() stays valid
        // after this loop; a copied pair would leave it dangling. Accounts that name no transport
        // keep "udp".
        for (const auto& [key, value] : c.account)
            if (key == "transport")
                transport = value.c_str();
        // Takes the place of connect(), which the other call tests use, because here the reported
        // channel has to name the same transport as the account of the row.
        engine.sip.deliverChannelAddresses(Sip::Test::channelReport("example.com", "", transport, "192.0.2.1:5060",
                                                                    "192.0.2.1:5060", "192.0.2.10:5060"));
        engine.run();
        qor_test::incident_recorder incidents;
        const AgentBase::CallEventPointer event = callTo("1234");
        const size_t invites = sentCount("INVITE");
        qor::auto_ptr<Call::Base> call = agent->makeCall(event, {});
        ASSERT_TRUE(call);
        engine.run();
        // Read after the run and ahead of the branch, since both outcomes check it: one entry when
        // the call fails, none when another keying method takes over.
        const int failures = incidents.count("Agent: encryption required, but the account's transport cannot carry "
                                             "SDES keys");
        // A call that fails is still returned as an object, in state Error, and its event holds
        // the result. The unchanged INVITE count shows that no unencrypted offer went out first.
        if (c.profiles.empty()) {
            EXPECT_EQ(sentCount("INVITE"), invites);
            EXPECT_EQ(call->state(), Call::State::Error);
            EXPECT_EQ(attributeOf(*event, "callResult"), "128");
            EXPECT_EQ(attributeOf(*event, "callErrorCode"), "488");
            EXPECT_EQ(failures, 1);
        } else {
            ASSERT_EQ(sentCount("INVITE"), invites + 1);
            EXPECT_EQ(offeredProfiles(*lastSent("INVITE")), c.profiles);
            EXPECT_EQ(failures, 0);
        }
        call.reset();
        agent.reset();
        engine.run();
    }
    ::Siphone::SupportedCodecs::set({}, {});
}

TEST_F(AgentOperations, TargetsThatDoNotParseOrNameNoUserMakeNoCall)
{
    auto agent = make();
    // Three ways to have no user to call: nothing dialled, a URI with an empty user part, and an
    // empty address in brackets. All must be refused with a null call.
    for (const std::string& dialled : {std::string(""), std::string("sip:@example.com"), std::string("sip:<>")}) {
        AgentBase::CallEventPointer event = callTo(dialled);
        EXPECT_FALSE(agent->makeCall(event, {})) << dialled;
        // The one reference is the local pointer of this test. A call object left behind or queued
        // with the event would raise the count.
        EXPECT_EQ(event->referenceCount(), 1) << "the agent keeps no reference";
    }
}

// Notes the account id for each delayed call that ends, in the order of the reports, so a test can
// tell how many were reported as well as for whom.
struct DelayedCounter : FakeController
{
    void delayedCallFinished(const AgentId& id) override { finished.push_back(text(id)); }
    std::vector<std::string> finished;
};

TEST_F(AgentOperations, CallsWaitForTheRegistrationWhenTheAccountRequiresIt)
{
    DelayedCounter controller;
    // Built by hand and not through make(), because the agent needs this test's controller. The
    // controller is declared first and so outlives the agent and both calls, which report to it
    // after the agent is gone.
    auto agent = std::make_unique<ScriptedSipAgent>(
        engine.context, qor::array_const_ref<char>("a1"), &controller,
        engine.account("a1", {{"requiresRegistrationForOutgoingCalls", "1"}}), &engine.presence);
    connect();
    int settingsRuns = 0;
    // The listener counts through a reference to a local variable. The counter stays 0 right after
    // makeCall() and becomes 1 only when the engine runs, which shows that the request is posted
    // and not made from inside the call.
    agent->setSettingsChangedListener(&settingsRuns, [&settingsRuns] { ++settingsRuns; });
    agent->doRegister();
    engine.run();
    ASSERT_EQ(agent->getCurrentState(), AgentState::Registering);

    // Registering: the call waits, queued, and the agent is asked to go on with its registration.
    qor::auto_ptr<Call::Base> waiting = agent->makeCall(callTo("1234,5"), {});
    ASSERT_NE(dynamic_cast<Call::SipDelayed*>(waiting.get()), nullptr);
    EXPECT_EQ(waiting->state(), Call::State::Trying);
    // The digits are split off while the call is still waiting: "1234,5" already gives ",5"
    // although no INVITE has been built.
    EXPECT_EQ(text(waiting->postDialDigits()), ",5");
    EXPECT_EQ(agent->delayedCallCount(), 1);
    EXPECT_EQ(settingsRuns, 0) << "posted";
    engine.run();
    EXPECT_EQ(settingsRuns, 1);
    EXPECT_EQ(sentCount("INVITE"), 0u);

    // Unauthorized: the refusal settles the waiting call; a new one fails at once and nothing is queued.
    answerRegister("403", "Forbidden");
    ASSERT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    // The queue lets go of the call once the refusal has settled it, though the test still holds
    // the object. The next call is of the same delayed kind but is born Unauthorized and never
    // enters the queue.
    EXPECT_EQ(agent->delayedCallCount(), 0);
    qor::auto_ptr<Call::Base> refused = agent->makeCall(callTo("1234"), {});
    ASSERT_NE(dynamic_cast<Call::SipDelayed*>(refused.get()), nullptr);
    EXPECT_EQ(refused->state(), Call::State::Unauthorized);
    EXPECT_EQ(agent->delayedCallCount(), 0);

    // Each reports its end to the controller, after the agent is gone too.
    refused.reset();
    // One call is dropped before the agent and the other after it. Both must still report, which
    // gives the two "a1" entries below, so a delayed call may not depend on its agent for this.
    agent.reset();
    waiting.reset();
    EXPECT_TRUE(controller.finished.empty()) << "posted";
    engine.run();
    EXPECT_EQ(controller.finished, std::vector<std::string>({"a1", "a1"}));
}

TEST_F(AgentOperations, TheStateFollowsThePushHandshakeThenTheRegistration)
{
    auto agent = make({{"icm", "push"}});
    connect();
    struct Case
    {
        // What the relay is said to know of the account. None is treated like a possible
        // registration: only the definite NuvelNotRegistered lets the agent's own state through.
        NuvelRegState relay;
        // Whether the account is to register at all. When false, even a possible registration at
        // the relay does not lead to the handshake, as the last row shows.
        bool decision;
        AgentState expected;
    };
    // Not registered by SIP: the relay's view decides while the account is to register.
    const std::vector<Case> cases = {
        {NuvelRegState::NuvelPossiblyRegistered, true, AgentState::PushHandshake},
        {NuvelRegState::None, true, AgentState::PushHandshake},
        {NuvelRegState::NuvelNotRegistered, true, AgentState::NotRegistered},
        {NuvelRegState::NuvelPossiblyRegistered, false, AgentState::NotRegistered},
    };
    for (const Case& c : cases) {
        agent->scriptRelay(c.relay);
        agent->scriptDecision(c.decision);
        // Read straight after the scripting, without running the engine, so the state is worked
        // out when asked for and not only after a posted update.
        EXPECT_EQ(agent->getCurrentState(), c.expected) << int(c.relay) << c.decision;
        EXPECT_EQ(agent->getCurrentRealState(), c.expected);
    }
    // Registered by SIP, the relay's view still wins while it may hold the account.
    agent->scriptDecision(true);
    // The relay is set to a definite no first, since otherwise the handshake would hide the
    // Registered state that the 200 brings. Changing only the relay afterwards then shows which of
    // the two wins.
    agent->scriptRelay(NuvelRegState::NuvelNotRegistered);
    agent->doRegister();
    engine.run();
    answerRegister("200", "OK");
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered);
    agent->scriptRelay(NuvelRegState::NuvelPossiblyRegistered);
    EXPECT_EQ(agent->getCurrentState(), AgentState::PushHandshake);

    // An account that is not pushed never shakes hands.
    auto keepAwake = make({{"icm", "keepAwake"}}, {}, "a2");
    // Relay and decision are the same pair that gave PushHandshake in the first row above; only
    // the "icm" value of the account differs.
    keepAwake->scriptRelay(NuvelRegState::NuvelPossiblyRegistered);
    keepAwake->scriptDecision(true);
    EXPECT_EQ(keepAwake->getCurrentState(), AgentState::NotRegistered);
}

TEST_F(AgentOperations, WithoutAUserAgentTheAgentIsNotRegisteredOrFailedAndCallsNothing)
{
    // An engine that has no phone environment: the agent makes no user agent.
    qor::test::temp_folder folder;
    // The null stands where the phone environment would go, while the communicator is shared with
    // the fixture's engine. Folder, context and agent are declared in this order so that the agent
    // is destroyed before the context it uses.
    TestContext bare(folder.root(), nullptr, &engine.sip.communicator);
    ASSERT_TRUE(bare.init());
    ScriptedSipAgent agent(bare, qor::array_const_ref<char>("a1"), &engine.controller,
                           Account(engine.storeAccount("a1"), engine.settings()), &engine.presence);
    // The premise of everything below: each later call has to cope with a null user agent and give
    // a plain refusal, a zero or a null.
    ASSERT_EQ(agent.findSiphone(), nullptr);
    EXPECT_FALSE(agent.isReadyForOutgoingCalls());
    EXPECT_EQ(agent.getCurrentState(), AgentState::NotRegistered);
    agent.scriptFailed(true);
    EXPECT_EQ(agent.getCurrentState(), AgentState::Error);
    EXPECT_EQ(agent.getCurrentRealState(), AgentState::Error);
    AgentBase::CallEventPointer event = callTo("1234");
    EXPECT_FALSE(agent.makeCall(event, {}));
    EXPECT_EQ(event->referenceCount(), 1);
    EXPECT_FALSE(agent.targetToUri(qor::dialable_address::parse("1234")));
    // False means that no later report will come, so the change has to be complete on return. The
    // next check reads the cleared failure without running the engine.
    EXPECT_FALSE(agent.doUnregister());
    EXPECT_EQ(agent.getCurrentState(), AgentState::NotRegistered) << "the unregistration clears the failure";
    EXPECT_EQ(agent.getActualExpires(), 0);
    EXPECT_EQ(agent.getUserAgentComponent(), nullptr);
}

TEST_F(AgentOperations, DuringARefreshTheReportedStateStaysRegisteredAndTheRealOneIsRegistering)
{
    auto agent = make();
    connect();
    agent->doRegister();
    engine.run();
    answerRegister("200", "OK");
    ASSERT_EQ(agent->getCurrentState(), AgentState::Registered);
    // The 300 seconds of the registration times 1000, read before the clock is moved, so none of
    // it has been used up yet.
    EXPECT_EQ(agent->getActualExpires(), 300000) << "milliseconds left";
    // With 295 of the 300 seconds gone, the old registration has 5 left and the refresh must
    // already be under way. It is left unanswered, and this is the window in which the reported
    // and the real state differ.
    engine.advance(std::chrono::seconds(295));
    engine.run();
    ASSERT_GE(sentCount("REGISTER"), 2u);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered);
    EXPECT_EQ(agent->getCurrentRealState(), AgentState::Registering);
}

// The order of the rows matters: the register and unregister tests keep their expected results in
// lists of their own and match them by index, so a row added or moved here has to be added or
// moved there as well.
const std::vector<StartingState> startingStates = {
    {"not registered", nullptr, AgentState::NotRegistered},
    {"registering", "", AgentState::Registering},
    {"registered", "200", AgentState::Registered},
    {"unauthorized", "403", AgentState::Unauthorized},
    {"failed", "500", AgentState::Error},
};

TEST_F(AgentOperations, RegisterByState)
{
    // REGISTERs that a register call sends from each state; a registration that is failed starts over first.
    const std::vector<size_t> sent = {1, 0, 1, 1, 1};
    // Row by row, only "registering" sends nothing, because its first REGISTER is still
    // unanswered. Registered sends one as a refresh, and the refused and failed states try again.
    for (size_t i = 0; i < startingStates.size(); ++i) {
        const StartingState& c = startingStates[i];
        SCOPED_TRACE(c.name);
        auto agent = startIn(c);
        ASSERT_EQ(agent->getCurrentState(), c.state);
        const size_t before = sentCount("REGISTER");
        agent->doRegister();
        // Counted without running the engine in between, so the REGISTER has to leave within
        // doRegister() itself.
        EXPECT_EQ(sentCount("REGISTER") - before, sent[i]);
        // Asks for the real state because the reported one stays Registered during a refresh,
        // which is what happens in the "registered" row.
        EXPECT_EQ(agent->getCurrentRealState(), AgentState::Registering);
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentOperations, UnregisterByState)
{
    struct Outcome
    {
        // The value doUnregister() returns: true when the end comes later as a state change, false
        // when there is nothing to wait for.
        bool reportsLater;
        size_t sent;
    };
    // In the order of the starting states. "registering" gives true with nothing sent, as the
    // pending REGISTER has to be settled first; only "registered" sends its unregistration at
    // once.
    const std::vector<Outcome> outcomes = {{false, 0}, {true, 0}, {true, 1}, {false, 0}, {false, 0}};
    for (size_t i = 0; i < startingStates.size(); ++i) {
        const StartingState& c = startingStates[i];
        SCOPED_TRACE(c.name);
        auto agent = startIn(c);
        ASSERT_EQ(agent->getCurrentState(), c.state);
        const size_t before = sentCount("REGISTER");
        EXPECT_EQ(agent->doUnregister(), outcomes[i].reportsLater);
        EXPECT_EQ(sentCount("REGISTER") - before, outcomes[i].sent);
        if (c.state == AgentState::Registered) {
            // Unregistering: another call reports later again and sends nothing.
            ASSERT_EQ(agent->getCurrentState(), AgentState::Unregistering);
            EXPECT_TRUE(agent->doUnregister());
            // A register call in the middle of an unregistration sends nothing either. The count
            // stays at 1, and the answer below ends in NotRegistered.
            agent->doRegister();
            EXPECT_EQ(sentCount("REGISTER") - before, 1u);
            // Cleared so that only what the answer causes is left: the end of the unregistration
            // must be reported exactly once.
            log.entries.clear();
            answerRegister("200", "OK");
            EXPECT_EQ(agent->getCurrentState(), AgentState::NotRegistered);
            EXPECT_EQ(log.entries, std::vector<std::string>({"state a1"}));
        }
        agent.reset();
        engine.run();
    }
}

TEST_F(AgentOperations, AChangedAccountUnregistersBeforeItRegistersAgain)
{
    auto agent = make();
    connect();
    // Registered as the registration part decides it.
    agent->refresh();
    engine.run();
    answerRegister("200", "OK");
    ASSERT_EQ(agent->getCurrentState(), AgentState::Registered);
    // The second half of the test depends on this: the new registration follows the unregistration
    // only while the account is to register.
    ASSERT_TRUE(agent->shouldRegister());
    qor_test::incident_recorder incidents;
    const size_t before = sentCount("REGISTER");
    // The change makes the registration part decide again; its register step finds the settings moved.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "Alice Smith"}})));
    engine.run();
    // One REGISTER and no more: the new registration must wait for the answer to this one. Its
    // Expires of 0 is how SIP removes a binding.
    ASSERT_EQ(sentCount("REGISTER"), before + 1);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Unregistering);
    EXPECT_EQ(sentHeader(*lastSent("REGISTER"), "Expires"), "0");
    EXPECT_EQ(
        text(lastSent("REGISTER")->children.get("Headers").children.get("From").attributes.get("display-name").value)
            .find("Alice Smith"),
        std::string::npos)
        << "the registered user agent was kept to unregister";
    bool logged = false;
    // Matches only the start of the message, so the settings listed after it may change without
    // breaking the test.
    for (const qor_test::logged_entry& entry : incidents.entries())
        logged = logged || entry.message.find("mustUnregisterBeforeReregistration TRUE, settings differ in ") == 0;
    EXPECT_TRUE(logged);
    // The unregistration done, the new settings register.
    answerRegister("200", "OK");
    // The first of the two was the unregistration, the second is the new registration. Its From
    // header now has the changed name, which shows that the user agent's settings were replaced in
    // between.
    ASSERT_EQ(sentCount("REGISTER"), before + 2);
    EXPECT_NE(
        text(lastSent("REGISTER")->children.get("Headers").children.get("From").attributes.get("display-name").value)
            .find("Alice Smith"),
        std::string::npos);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registering);
}

TEST_F(AgentOperations, UnregisteringResetsTheExternalSubscriptionsEvenWithoutAUserAgent)
{
    auto agent = make();
    const qor::string id = agent->addExternalSubscription(
        {qor::string("presence"), qor::string("sip:bob@x"), {}, {}, {}},
        Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {});
    ASSERT_FALSE(id.empty());
    // No registration was ever made, so there is nothing to report later, but the subscriptions
    // are still told to reset. A return ahead of that step would leave the list of resets empty.
    EXPECT_FALSE(agent->doUnregister());
    Softphone::Subscription::Manager& manager = engine.context.getSubscriptionManager();
    ASSERT_EQ(manager.entries().size(), 1);
    const qor::array<Softphone::Subscription::ResetType>& resets = manager.entries()[0]->resets();
    ASSERT_EQ(resets.size(), 1);
    EXPECT_EQ(resets[0], Softphone::Subscription::ResetType::Soft);
    EXPECT_EQ(agent->getExternalSubscriptionIds().size(), 1) << "the ids stay";
}

struct SeededAgentOperations : ::testing::Test
{
    // Before the engine, which takes the thread's generator.
    Sip::Test::SeededThreadGenerator seeded{4242};
    // A member and not a base class as in the other fixture: bases are constructed before members,
    // so the engine would otherwise start before the seeded generator is in place.
    SipAgentHarness harness;
};

TEST_F(SeededAgentOperations, ExternalSubscriptionIdsAreEightLettersAndDrawnAgainOnACollision)
{
    auto agent = harness.make();
    const Softphone::Subscription::Request request{
        qor::string("dialog"), qor::string("sip:bob@example.com"), {}, {}, {}};
    // Reseeded directly before the id is drawn, so the sequence does not depend on what the engine
    // and the agent drew while they were set up.
    seeded.reseed(99);
    const qor::string first = agent->addExternalSubscription(
        request, Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {});
    // The same draws again: the first id is taken, so the agent draws on.
    seeded.reseed(99);
    // The same seed offers the first id again. Without the check against the ids in use, both
    // subscriptions would share one id and the comparison below would fail.
    const qor::string second = agent->addExternalSubscription(
        request, Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {});
    ASSERT_EQ(first.size(), 8);
    ASSERT_EQ(second.size(), 8);
    EXPECT_NE(text(first), text(second));
    for (const qor::string* id : {&first, &second})
        for (const char c : *id)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << text(*id);
    qor::array<qor::string> ids = agent->getExternalSubscriptionIds();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_TRUE(text(ids[0]) < text(ids[1])) << "sorted";
    EXPECT_TRUE(agent->removeExternalSubscription(first));
    // The id is forgotten with the first removal, so a repeat finds nothing and returns false. The
    // manager loses its entry as well, going from two to one.
    EXPECT_FALSE(agent->removeExternalSubscription(first));
    EXPECT_EQ(harness.engine.context.getSubscriptionManager().entries().size(), 1);
    // A refused subscription gets no id.
    EXPECT_TRUE(agent->addExternalSubscription({}, {}, {}).empty());
    EXPECT_EQ(agent->getExternalSubscriptionIds().size(), 1);
}

TEST_F(AgentOperations, ANewAgentOfTheAccountNeverUsesTheBridgeOfOneThatIsLeaving)
{
    auto leaving = make();
    const Softphone::Subscription::Request request{
        qor::string("dialog"), qor::string("sip:bob@example.com"), {}, {}, {}};
    ASSERT_FALSE(
        leaving
            ->addExternalSubscription(
                request,
                Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {})
            .empty());
    auto next = make();
    ASSERT_FALSE(
        next->addExternalSubscription(
                request,
                Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {})
            .empty());
    // A list of its own, taken at this moment. After the first agent is gone the manager is asked
    // again, as this copy would still show two entries.
    const auto entries = engine.context.getSubscriptionManager().entries();
    ASSERT_EQ(entries.size(), 2);
    // Both agents serve the same account, so a bridge looked up by account alone would be shared
    // and would lead to the leaving agent once that is destroyed.
    EXPECT_NE(entries[0]->bridge().get(), entries[1]->bridge().get());
    leaving.reset();
    engine.run();
    // The survivor's bridge still leads to a live agent.
    const auto left = engine.context.getSubscriptionManager().entries();
    ASSERT_EQ(left.size(), 1);
    // Compares addresses: the bridge must refer to the account object inside the surviving agent,
    // not to an equal copy elsewhere.
    EXPECT_EQ(left[0]->bridge()->account(), &next->getAccount());
    EXPECT_EQ(left[0]->bridge()->currentState(), AgentState::NotRegistered);
    EXPECT_EQ(left[0]->bridge()->userAgent(), next->findSiphone());
    // An agent reuses its own bridge.
    ASSERT_FALSE(
        next->addExternalSubscription(
                request,
                Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {})
            .empty());
    const auto both = engine.context.getSubscriptionManager().entries();
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0]->bridge().get(), both[1]->bridge().get());
}

TEST_F(AgentOperations, AccountChangesRaiseTheBusyLampNotificationOnlyForAChangedList)
{
    auto agent = make();
    engine.run();
    // Drops what the creation of the agent logged, so that the first step counts only its own
    // notifications.
    log.entries.clear();
    const std::string blf = "<blf><entry><uri>sip:bob@example.com</uri></entry></blf>";
    const std::string two = "<blf><entry><uri>sip:bob@example.com</uri></entry><entry><uri>sip:eve@example.com</uri>"
                            "</entry></blf>";
    // One agent goes through all the steps, so each is compared with the one before and their
    // order matters: no list to none gives 0, none to one entry 1, the same again 0, a second
    // entry 1, and emptying the list 1.
    const std::vector<std::pair<std::vector<std::string>, size_t>> steps = {
        {{}, 0}, {{blf}, 1}, {{blf}, 0}, {{two}, 1}, {{}, 1},
    };
    for (const auto& [children, expected] : steps) {
        // The display name is the same at every step, so from the second step on the busy lamp
        // list is the only thing that can change. The first step shows that a changed name alone
        // raises nothing.
        ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"userDisplayName", "Alice"}}, children)));
        engine.run();
        EXPECT_EQ(log.named("blf").size(), expected);
        log.entries.clear();
    }
}

TEST_F(AgentOperations, TargetsBecomeUrisAsTheUserAgentDialsThem)
{
    auto agent = make();
    // A bare number takes the scheme and domain of the account, while a full URI keeps its own, be
    // it sips or tel. An address without a user gives no URI, shown as "<null>".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234", "sip:1234@example.com"},
        {"sips:bob@secure.test", "sips:bob@secure.test"},
        {"tel:+15551000", "tel:+15551000"},
        {"sip:<>", "<null>"},
    };
    for (const auto& [dialled, expected] : cases) {
        qor::auto_ptr<Sip::UriParts> uri = agent->targetToUri(qor::dialable_address::parse(test::ref(dialled)));
        EXPECT_EQ(uri ? text(uri->toText("sip")) : "<null>", expected) << dialled;
    }
}

TEST_F(AgentOperations, ExtraHeadersByMethodAndResponseClassRefusingWhatBreaksTheMessage)
{
    auto agent = make();
    // An empty response class stands for requests. "*" matches every method, and "2xx" ties a
    // header to responses whose code starts with 2.
    agent->setNonStandardHeader("MESSAGE", "", "X-Tenant", "blue");
    agent->setNonStandardHeader("*", "", "X-Everywhere", "1");
    agent->setNonStandardHeader("INVITE", "2xx", "X-Answered", "yes");
    qor_test::incident_recorder incidents;
    agent->setNonStandardHeader("*", "", "X-Bad", "one\r\nX-Injected: two");
    agent->setNonStandardHeader("*", "", "X-Nul", std::string("a\0b", 3).c_str());
    agent->setNonStandardHeader("*", "", "X Bad:", "v");
    agent->setNonStandardHeader("*", "", "", "v");
    EXPECT_EQ(incidents.count("Agent: header refused, its name or value would break the message"), 3);
    // The next checks look from both sides: the header is there for its own method and missing for
    // another, while the one set for "*" also shows up on REGISTER.
    EXPECT_EQ(requestHeaderOf(*agent, "MESSAGE", "X-Tenant"), "blue");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Tenant"), "<none>");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Everywhere"), "1");
    EXPECT_EQ(requestHeaderOf(*agent, "REGISTER", "X-Bad"), "<none>");
    // The code 200 falls into the class "2xx". The same header must not appear on the INVITE
    // request, so requests and responses are kept apart even under one method.
    EXPECT_EQ(responseHeaderOf(*agent, "INVITE", "200", "X-Answered"), "yes");
    EXPECT_EQ(requestHeaderOf(*agent, "INVITE", "X-Answered"), "<none>");
    // Removal names the same method, class and header as the call that set it.
    agent->removeNonStandardHeader("INVITE", "2xx", "X-Answered");
    agent->removeNonStandardHeader("MESSAGE", "", "X-Tenant");
    EXPECT_EQ(responseHeaderOf(*agent, "INVITE", "200", "X-Answered"), "<none>");
    EXPECT_EQ(requestHeaderOf(*agent, "MESSAGE", "X-Tenant"), "<none>");
}

// Needs no fixture, since readPeerCapabilities() is called on the class and works only on the tags
// and the list it is given.
TEST(AgentPeerCapabilities, VideoAndMessagingFromTheFeatureTags)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> tags;
        // As the rows show, 0 means the tags say nothing, 1 that they rule it out and 2 that they
        // offer it. Messaging uses the same scale.
        int32_t video;
        int32_t messaging;
    };
    // "INVITE,BYE" gives messaging 1, since a list of methods without MESSAGE is an answer, while
    // no list at all gives 0. Tag names and the value FALSE are matched without regard to case.
    const std::vector<Case> cases = {
        {{}, 0, 0},
        {{{"sip.video", ""}}, 2, 0},
        {{{"SIP.Video", "FALSE"}}, 1, 0},
        {{{"sip.methods", "INVITE,MESSAGE,BYE"}}, 0, 2},
        {{{"sip.methods", "INVITE,BYE"}, {"sip.video", "TRUE"}}, 2, 1},
    };
    for (const Case& c : cases) {
        qor::network::sip::feature_set tags;
        for (const auto& [tag, value] : c.tags) {
            // A tag without a value is set directly instead of being parsed. Its mere presence
            // counts as yes, so a bare "sip.video" gives 2.
            if (value.empty())
                tags.set(test::ref(tag), {});
            else
                ASSERT_TRUE(tags.parse_value(test::ref(tag), test::ref(value))) << tag << "=" << value;
        }
        qor::array<PeerCapability> list;
        // A leftover entry that must be gone afterwards: the list is replaced and not added to,
        // and it comes back with exactly video first and messaging second.
        list.push_back({7, 7});
        Agent::readPeerCapabilities(tags, list);
        std::vector<std::pair<int32_t, int32_t>> read;
        for (const PeerCapability& capability : list)
            read.emplace_back(capability.kind, capability.value);
        EXPECT_EQ(read, (std::vector<std::pair<int32_t, int32_t>>(
                            {{PeerCapability::video, c.video}, {PeerCapability::messaging, c.messaging}})));
    }
}
} // namespace
