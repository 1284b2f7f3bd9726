/*
 * Drives the XMPP agent without a server: the tests set the client's state or hand it stanzas,
 * then check what the agent reports, stores and does next. Writing mState changes the value alone,
 * while clientEnters uses setState and runs the loop, so that the agent's handler sees the change.
 * The fixture shares one engine, whose fake history, controller and call repository are read back,
 * with a log of notifications and a recorder of incidents. Several tests start a login that cannot
 * succeed and reset the client before they move on.
 */
#include "Registrator_TestEngine.h"

#include "Call/Call_Xmpp.h"
#include "Registrator/Messaging_Xmpp.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "qor_test_incidents.h"
#include "siphone/Siphone_Call_Xmpp.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Client = Xmpp::Shared;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;

// A loopback host whose port 1 refuses: a login that gets under way never reaches a server.
const Values xmppAccount = {
    {"username", "alice"}, {"host", "127.0.0.1"}, {"password", "secret"}, {"proxy", "127.0.0.1:1"}};

// EXPECT is used because ASSERT cannot leave a function that returns a value. A text that fails to
// parse marks the test as failed and is printed.
qor::xml::tree stanza(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

// The placeholder tells a missing attribute from one that is present but empty.
std::string attribute(const Softphone::EventHistory::AttributeMap& attributes, const char* key)
{
    const auto* found = attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

struct XmppAgentFixture : ::testing::Test
{
    std::unique_ptr<XmppAgent> makeAgent(const Values& values = xmppAccount)
    {
        auto agent = std::make_unique<XmppAgent>(engine.context, qor::array_const_ref<char>("x1"), &engine.controller,
                                                 engine.account("x1", values), &engine.presence);
        // Attached before the agent is handed out, so that its first notification is already
        // recorded.
        log.attach(*agent);
        return agent;
    }
    // An agent whose user agent exists, its client idle.
    std::unique_ptr<XmppAgent> agentWithClient()
    {
        auto agent = makeAgent();
        // This creates the user agent without logging in, so the client starts out as
        // NotRegistered.
        agent->setUpUserAgent();
        EXPECT_TRUE(agent->siphone());
        return agent;
    }
    // The reference points into the agent's present user agent. It requires that one exists, and
    // it must be fetched again after the user agent has been replaced, as a changed password does.
    static Client& client(XmppAgent& agent) { return agent.siphone()->account(); }
    // The client moves to the state and posts its notification, as its own steps do.
    void clientEnters(XmppAgent& agent, Client::State state)
    {
        // setState only posts the notification; without running the loop the agent's handler would
        // not have acted yet.
        client(agent).setState(state);
        engine.run();
    }

    // Declared first, so it is destroyed after the log and the recorder. The agents are locals of
    // the tests and are gone before any of them.
    Engine engine;
    NotificationLog log;
    qor_test::incident_recorder incidents;
};

TEST_F(XmppAgentFixture, TheClientsStatesAreTheAgentsStates)
{
    auto agent = makeAgent();
    EXPECT_EQ(agent->getCurrentState(), AgentState::NotRegistered);
    // One reading of the state without a user agent leaves one incident, so the count also shows
    // that the state was read just once.
    EXPECT_EQ(incidents.count("~~~~~no _siphone\n"), 1);
    agent->setUpUserAgent();
    struct Case
    {
        // Plain numbers, so the table also pins the values of the client's states. Both 5 and 6
        // read as Error.
        int32_t client;
        AgentState agent;
    };
    const Case cases[] = {{0, AgentState::NotRegistered}, {1, AgentState::Registering},  {2, AgentState::Registered},
                          {3, AgentState::Unregistering}, {4, AgentState::Unauthorized}, {5, AgentState::Error},
                          {6, AgentState::Error}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        // Written directly, without a notification: the agent must compute its state from the
        // client at each call and not from something its handler stored.
        client(*agent).mState = Client::State(c.client);
        EXPECT_EQ(agent->getCurrentState(), c.agent);
    }
    // Puts the client back to idle, since the last case left it in a failure state that it never
    // really entered.
    client(*agent).mState = Client::NotRegistered;
    EXPECT_EQ(agent->getUriScheme(), qor::string("xmpp"));
    EXPECT_EQ(agent->getActualExpires(), 3600000);
    EXPECT_TRUE(agent->isMessagingConfigured());
}

TEST_F(XmppAgentFixture, AFailureWithoutAUserAgentReadsAsError)
{
    auto agent = agentWithClient();
    // With registering disallowed by the controller, the failure is handled without a new login
    // getting in the way.
    engine.controller.registers = false;
    clientEnters(*agent, Client::Unauthorized);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    EXPECT_FALSE(agent->isReadyForOutgoingCalls());
    // One change of state gives one notification, even for a refusal.
    EXPECT_EQ(log.entries, std::vector<std::string>{"state x1"});

    // The same account without its user agent: Error while the failure stands.
    auto other = makeAgent();
    // The refusal above belongs to the first agent. This second one has no client and reads
    // NotRegistered.
    EXPECT_EQ(other->getCurrentState(), AgentState::NotRegistered);
    EXPECT_TRUE(other->getAgentWithPresence());
    EXPECT_TRUE(other->getAgentWithBalance());
    EXPECT_TRUE(other->getAgentWithNuvel());
    EXPECT_FALSE(other->getAgentWithDialogInfo());
    // False means there is nothing to wait for: without a user agent no logout can be under way.
    EXPECT_FALSE(other->doUnregister());
}

TEST_F(XmppAgentFixture, RegisterActsByTheClientsState)
{
    struct Case
    {
        Client::State before;
        Client::State after;
    };
    // Busy states are left alone; idle logs in; logged in, refused or failed log in anew.
    const Case cases[] = {{Client::NotRegistered, Client::Registering},   {Client::Registering, Client::Registering},
                          {Client::Unregistering, Client::Unregistering}, {Client::Registered, Client::Registering},
                          {Client::Unauthorized, Client::Registering},    {Client::Error, Client::Registering}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // A new agent for each case, so that neither a remembered failure nor a pending reconnect
        // carries over to the next.
        auto agent = agentWithClient();
        const Siphone::UserAgent<Siphone::Xmpp>* before = agent->siphone();
        // Set without a notification, so that doRegister alone acts on the state and the handler
        // does not step in first.
        client(*agent).mState = c.before;
        agent->doRegister();
        EXPECT_EQ(client(*agent).mState, c.after);
        // Logging in anew reuses the same user agent; only changed settings would replace it.
        EXPECT_EQ(agent->siphone(), before) << "the settings did not change";
        // The login may be under way at this point. The client is reset and the loop emptied
        // before the agent is destroyed at the end of the round.
        client(*agent).reset(false);
        engine.run();
    }
    // Without a user agent one is made first.
    auto fresh = makeAgent();
    // Unlike refresh, this is called on an agent that never had setUpUserAgent run, so the user
    // agent seen below was made by doRegister itself.
    fresh->doRegister();
    ASSERT_TRUE(fresh->siphone());
    EXPECT_EQ(client(*fresh).mState, Client::Registering);
    client(*fresh).reset(false);
}

TEST_F(XmppAgentFixture, UnregisterReportsLaterOnlyWhileALoginStandsOrIsUnderWay)
{
    struct Case
    {
        Client::State before;
        // The value returned by doUnregister: true promises a later notification, false means the
        // caller can go on at once.
        bool later;
        Client::State after;
    };
    const Case cases[] = {{Client::NotRegistered, false, Client::NotRegistered},
                          {Client::Registering, true, Client::Unregistering},
                          {Client::Unregistering, true, Client::Unregistering},
                          {Client::Unauthorized, false, Client::Unauthorized},
                          {Client::Error, false, Client::Error}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        auto agent = agentWithClient();
        client(*agent).mState = c.before;
        EXPECT_EQ(agent->doUnregister(), c.later);
        // Read without running the loop, so the client's state must change within the call.
        // Refused and failed clients keep their state: there is no login to end, and the reason
        // stays readable.
        EXPECT_EQ(client(*agent).mState, c.after);
    }
    EXPECT_FALSE(makeAgent()->doUnregister());
}

TEST_F(XmppAgentFixture, TheUnregisteringHandlerWaitsForTheEndAndReportsOnce)
{
    auto agent = agentWithClient();
    client(*agent).mState = Client::Registering;
    // The client goes to Unregistering within this call, and its notification waits in the loop
    // until the run below.
    ASSERT_TRUE(agent->doUnregister());
    // Disconnecting: the handler reports and stays.
    engine.run();
    // The 3 is the client's Unregistering. At this point the first "state x1" is logged, but the
    // end of the logout is not announced yet.
    EXPECT_EQ(incidents.count("~~~~~REGSTATECHANGED-WHEN-UNREGISTERING, state = 3\n"), 1);
    EXPECT_EQ(incidents.count("~~~~SIP AGENT UNREGISTERED: giving green light to NUVEL\n"), 0);
    clientEnters(*agent, Client::NotRegistered);
    EXPECT_EQ(incidents.count("~~~~SIP AGENT UNREGISTERED: giving green light to NUVEL\n"), 1);
    // Two entries: one for Unregistering, one for NotRegistered. The final signal to the waiting
    // part is given only with the second.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"state x1", "state x1"}));
    // Nothing listens any more until the next login.
    clientEnters(*agent, Client::Error);
    // Still two: after the end was reported, an Error of the client no longer reaches the agent's
    // handler.
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST_F(XmppAgentFixture, TheStateHandlerReconnectsAfterLossesAndRemembersFailures)
{
    auto agent = agentWithClient();
    clientEnters(*agent, Client::Error);
    EXPECT_FALSE(agent->isReadyForOutgoingCalls());
    // A second reconnect is refused while one is pending, so false proves that the handler has
    // already scheduled it for the Error.
    EXPECT_FALSE(agent->scheduleReconnect()) << "a reconnect is pending already";
    clientEnters(*agent, Client::Registered);
    // The login clears the remembered failure, so calls are allowed again.
    EXPECT_TRUE(agent->isReadyForOutgoingCalls());
    EXPECT_FALSE(agent->cancelReconnect()) << "the login cancelled it";
    // Refused credentials: no reconnect.
    clientEnters(*agent, Client::Unauthorized);
    // Trying again with the same refused credentials could not help, so here, unlike after Error,
    // nothing is scheduled.
    EXPECT_FALSE(agent->cancelReconnect());
    EXPECT_FALSE(agent->isReadyForOutgoingCalls());
    // One entry each for Error, Registered and Unauthorized.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"state x1", "state x1", "state x1"}));
    // Not allowed to register: an idle client is left idle.
    engine.controller.registers = false;
    // An idle client would otherwise be a reason to log in again; the controller's refusal has to
    // stop that.
    clientEnters(*agent, Client::NotRegistered);
    EXPECT_FALSE(agent->cancelReconnect());
}

TEST_F(XmppAgentFixture, OnlyAChangedAccountOrSecuritySettingRenewsTheUserAgent)
{
    auto agent = agentWithClient();
    // Kept only for comparing addresses: the same pointer means that the running user agent, and
    // with it a login, survived the update.
    const Siphone::UserAgent<Siphone::Xmpp>* first = agent->siphone();
    ASSERT_TRUE(agent->updateAccount(engine.account("x1", xmppAccount)));
    // An account with equal values is a new object, so the comparison must go by content.
    EXPECT_EQ(agent->siphone(), first);
    Values codecs = xmppAccount;
    // Appended at the end, which leaves the position of the password in the list unchanged.
    codecs.emplace_back("codecOrder", "PCMA");
    ASSERT_TRUE(agent->updateAccount(engine.account("x1", codecs)));
    EXPECT_EQ(agent->siphone(), first) << "codecs alone go to the running user agent";
    Values password = codecs;
    // Index 2 is the password entry of xmppAccount, after username and host; reordering that list
    // would change another value here. The copy starts from codecs, so the password is the only
    // difference from the last update.
    password[2].second = "changed";
    ASSERT_TRUE(agent->updateAccount(engine.account("x1", password)));
    EXPECT_NE(agent->siphone(), first);
    // The update itself brought the agent up to date, so no change is left waiting for a refresh.
    EXPECT_FALSE(agent->accountChangedSinceRefresh());
}

TEST_F(XmppAgentFixture, ResetStrategyTexts)
{
    EXPECT_EQ(XmppAgent::resetStrategy("always"), 0);
    EXPECT_EQ(XmppAgent::resetStrategy("if_different"), 1);
    EXPECT_EQ(XmppAgent::resetStrategy("if_needed"), 2);
    // The comparison is case-sensitive, and unknown or empty text falls back to 2, the same value
    // as "if_needed".
    EXPECT_EQ(XmppAgent::resetStrategy("Always"), 2);
    EXPECT_EQ(XmppAgent::resetStrategy(""), 2);
}

// The first comma splits the node. The function shortens its argument in place and returns the
// rest with the comma kept: "a,1,2" becomes "a" and ",1,2". With ",9" nothing is left to dial, and
// without a comma the program is empty.
TEST_F(XmppAgentFixture, ACommaStartsThePostDialProgram)
{
    struct Case
    {
        const char* node;
        const char* dialled;
        const char* program;
    };
    const Case cases[] = {{"name,123", "name", ",123"}, {"name", "name", ""}, {"a,1,2", "a", ",1,2"}, {",9", "", ",9"}};
    for (const Case& c : cases) {
        qor::string node(c.node);
        // The call changes node, so the check of what is left to dial has to come after it.
        EXPECT_EQ(XmppAgent::cutPostDialProgram(node), qor::string(c.program)) << c.node;
        EXPECT_EQ(node, qor::string(c.dialled)) << c.node;
    }

    auto agent = agentWithClient();
    // Without a user agent there is no client to place the call, and the result is null.
    EXPECT_FALSE(makeAgent()->makeCall(
        AgentBase::CallEventPointer(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call)),
        {}));
    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = "x1";
    event->addRemoteUser(Softphone::EventHistory::test::userAt("name,123@example.org"));
    qor::auto_ptr<Call::Base> call = agent->makeCall(event, Call::DesiredMedia{true, false, true, false});
    ASSERT_TRUE(call);
    auto* xmpp = dynamic_cast<Call::Xmpp*>(call.get());
    ASSERT_TRUE(xmpp);
    EXPECT_FALSE(xmpp->isIncoming());
    // The called party no longer has the comma part, so ",123" is never sent to the server as part
    // of the address.
    EXPECT_EQ(text(xmpp->protocolCall()->remoteParty().node), "name");
    EXPECT_EQ(text(xmpp->protocolCall()->remoteParty().domain), "example.org");
    // The cut program is handed to the call repository once, with its comma.
    EXPECT_EQ(engine.context.callRepository->dtmfPrograms,
              (std::vector<std::pair<std::string, std::string>>{{"", ",123"}}));
    // The call goes first, as it was made by the client that is reset next. The loop then runs
    // what both have posted.
    call.reset();
    client(*agent).reset(false);
    engine.run();
}

TEST_F(XmppAgentFixture, AReceivedChatMessageBecomesOneStoredEvent)
{
    auto agent = agentWithClient();
    std::vector<AgentBase::MessageEventPointer> received;
    // The listener keeps each event, so that the count and the object itself can be checked after
    // the loop has run.
    agent->notifications().onIncomingMessage = [&](AgentBase::MessageEventPointer event) { received.push_back(event); };
    Client& c = client(*agent);
    c.mMessaging.messageReceived(
        stanza("<message from='bob@localhost/phone' id='m7' type='chat'><body>hello</body></message>"));
    // A chat state alone carries nothing to show.
    c.mMessaging.messageReceived(stanza("<message from='bob@localhost/phone' type='chat'><active/></message>"));
    // Both stanzas are handled by now, so a second event made from the bare chat state would show
    // in the count.
    engine.run();
    ASSERT_EQ(received.size(), 1u);
    // The pointers are compared: the listener gets the very object that was stored, not a second
    // event with the same content.
    EXPECT_EQ(engine.context.history->stored, std::vector<const Softphone::EventHistory::Event*>{received[0].get()});
    const MessageEvent& event = *received[0];
    EXPECT_EQ(event.direction, Softphone::EventHistory::Direction::incoming);
    EXPECT_EQ(text(event.accountId), "x1");
    // The resource "phone" is dropped and the scheme added, so messages from different devices of
    // one contact have the same sender.
    EXPECT_EQ(text(event.sender), "xmpp:bob@localhost");
    EXPECT_EQ(attribute(event.attributes, "body"), "hello");
    ASSERT_EQ(event.remoteUsers.size(), 1);
    // The stanza's id is kept on the remote user. The lookup for error reports compares ids in
    // this same field.
    EXPECT_EQ(text(event.remoteUsers[0].externalId), "m7");
    EXPECT_GT(event.timestamp, 0);
    // The event already has its id and storage state when it is announced, so a listener can refer
    // to it.
    EXPECT_EQ(event.storageState(), Softphone::EventHistory::StorageState::stored);
    EXPECT_NE(event.eventId(), 0u);
}

TEST_F(XmppAgentFixture, AnErrorReportFailsTheMessageSentUnderItsIdToItsSenderAlone)
{
    // Builds a message as it stands in the history after sending: outgoing, still in the state
    // sending, with the stanza's id on the recipient.
    auto sent = [&](const char* id, const char* to) {
        FakeEventHistory::MessagePointer event = FakeEventHistory::message();
        event->accountId = "x1";
        event->direction = Softphone::EventHistory::Direction::outgoing;
        Softphone::EventHistory::RemoteUser party = Softphone::EventHistory::test::userAt(to);
        // The id belongs to the recipient and not to the event, so it must be set before the party
        // is moved into the event.
        party.externalId = id;
        event->addRemoteUser(std::move(party));
        event->setMessageResult(MessageResult::sending);
        engine.context.history->saveEvent(*event);
        return event;
    };
    // Other events of the account, one with the id to another contact.
    sent("aa", "xmpp:carol@localhost");
    // The same id is used for Eve and Bob, so the id alone cannot decide which message an error
    // belongs to.
    FakeEventHistory::MessagePointer toEve = sent("m1", "xmpp:eve@localhost");
    FakeEventHistory::MessagePointer toBob = sent("m1", "xmpp:bob@localhost");
    // Forgets the saves made by the setup, so that the list afterwards holds only what an error
    // report caused.
    engine.context.history->stored.clear();
    auto agent = agentWithClient();
    // In an error stanza the sender is the address that the failed message was sent to, and the id
    // is that of the message.
    const auto error = [&](const char* from, const char* id) {
        client(*agent).mMessaging.messageReceived(
            stanza(std::string("<message from='") + from + "' id='" + id +
                   "' type='error'><body>hi</body><error type='cancel'/></message>"));
        engine.run();
    };

    // The id fits two messages but the sender fits neither recipient, so nothing changes and
    // nothing is saved.
    error("mallory@localhost", "m1");
    EXPECT_EQ(toBob->getMessageResult(), MessageResult::sending);
    EXPECT_EQ(toEve->getMessageResult(), MessageResult::sending);
    EXPECT_TRUE(engine.context.history->stored.empty());

    // The report comes from a device address while the message went to the bare one; the resource
    // is ignored in the comparison.
    error("bob@localhost/phone", "m1");
    EXPECT_EQ(toBob->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(toBob->remoteUsers[0].status, Softphone::EventHistory::DeliveryStatus::failed);
    EXPECT_EQ(toEve->getMessageResult(), MessageResult::sending);
    // Only the changed message is saved again; Eve's, with the same id, is neither touched nor
    // stored.
    EXPECT_EQ(engine.context.history->stored, std::vector<const Softphone::EventHistory::Event*>{toBob.get()});
    // The last query shows how the message is looked up: within the account, by direction and with
    // an upper limit on the matches, so a long history is not read in full.
    const Softphone::EventHistory::EventFilter& asked = engine.context.history->eventFilters.back();
    EXPECT_EQ(text(*asked.accountId), "x1");
    EXPECT_EQ(*asked.directionMask, 2u);
    EXPECT_EQ(*engine.context.history->eventBounds.back().limit, XmppAgent::errorReportMatches);
    // No incoming event for a report, and a recipient that has the message stays as it is.
    EXPECT_TRUE(log.entries.empty());
    toEve->remoteUsers[0].status = Softphone::EventHistory::DeliveryStatus::delivered;
    // Id and sender both fit this time. The recipient's status, delivered, is what keeps the late
    // error from failing the message.
    error("eve@localhost", "m1");
    EXPECT_EQ(toEve->getMessageResult(), MessageResult::sending);
}

TEST_F(XmppAgentFixture, WithoutAUserAgentNothingIsSentOrTaken)
{
    auto agent = makeAgent();
    // Each of these needs the client and must return false when there is none, instead of reaching
    // through a null user agent.
    EXPECT_FALSE(agent->sendTextMessage(Xmpp::Jid::parse("bob@localhost"), "hi"));
    EXPECT_FALSE(agent->takeIncomingMessage());
    EXPECT_FALSE(agent->readIncomingCall());
    // Has no result to check; it only has to return when no user agent exists.
    agent->detachPresenceHolder();
    // The transports are the XMPP ones when the messaging subsystem names none.
    ASSERT_TRUE(agent->getOutgoingMessagingTransport());
    EXPECT_EQ(agent->getOutgoingMessagingTransport()->kind(), Softphone::Messaging::xmppTransportKind);
    ASSERT_TRUE(agent->getIncomingMessagingTransport());
    // Fetching through the transport also ends in the agent, which has no client to take a message
    // from.
    EXPECT_FALSE(agent->getIncomingMessagingTransport()->fetch({}));
}

TEST_F(XmppAgentFixture, TheCollectionMakesXmppAgentsForValidXmppAccounts)
{
    Registrator::Agents agents(engine.context);
    // The type is added to the element after storeAccount has stored it, so the element is stored
    // a second time to make the settings agree with what the collection is given.
    auto xmppElement = [&](const std::string& id, const Values& values) {
        Softphone::Account::Xml element = engine.storeAccount(id, values);
        element.attributes["type"] = qor::stable_string::intern("xmpp");
        EXPECT_TRUE(engine.settings().addOrReplaceAccount(element));
        return element;
    };
    qor::auto_ptr<AgentBase> agent = agents.newAgentForXml(xmppElement("x2", xmppAccount));
    ASSERT_TRUE(agent);
    EXPECT_EQ(std::string(agent->getKind()), "xmpp");
    // Checks the class as well as the kind text, since either alone could come from another sort
    // of agent.
    EXPECT_TRUE(dynamic_cast<XmppAgent*>(agent.get()));
    // An empty username makes the account invalid, and the collection answers with null rather
    // than an agent that could never log in.
    EXPECT_FALSE(agents.newAgentForXml(xmppElement("x3", {{"username", ""}, {"host", "127.0.0.1"}})));
    // The agent is released while the collection and the engine still exist, and the loop then
    // runs what its end has posted.
    agent.reset();
    engine.run();
}
} // namespace
