// The XMPP agent against prosody on 127.0.0.1, with a slixmpp observer logged in to the same account.
#include "Registrator_TestXmppEngine.h"

#include "Registrator/Messaging_Xmpp.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using Xmpp::Test::ProsodyPeer;
using Xmpp::Test::SlixmppContact;

// The full address includes the resource. The agent and the observer log in to the same account,
// so only the resource tells their sessions apart. It is read from the client and thus needs a
// user agent.
std::string ownJid(XmppAgent& agent)
{
    return text(agent.siphone()->account().mOwnJid.full());
}

TEST(XmppAgentProsodyPeers, LogsInChatsFailsAMessageToNobodyAndLogsOut)
{
    ProsodyPeer server;
    QOR_REQUIRE_PEER_PROGRAM(server.peer());
    // The accounts are created before the server starts, so the first login already finds them.
    ASSERT_TRUE(withUsers(server));
    ASSERT_TRUE(server.peer().start());
    SKIP_WITHOUT_SLIXMPP();
    LiveEngine engine(server.caPem());
    SlixmppContact observer(server, "alice@localhost/observer");
    // The observer must be online before the agent logs in, otherwise it could miss the presence
    // that is awaited below.
    ASSERT_TRUE(observer.waitFor("ready\n")) << observer.output();

    auto agent = engine.agent(server);
    agent->refresh();
    ASSERT_TRUE(until([&] { return agent->getCurrentState() == AgentState::Registered; }));
    const std::string jid = ownJid(*agent);
    ASSERT_TRUE(observer.waitFor("presence " + jid + " available")) << observer.output();

    // The observer's chat: one event with its body.
    std::vector<AgentBase::MessageEventPointer> received;
    agent->notifications().onIncomingMessage = [&](AgentBase::MessageEventPointer event) { received.push_back(event); };
    observer.command("chat " + jid + " hello from slixmpp");
    ASSERT_TRUE(until([&] { return !received.empty(); }));
    // The loop runs on after the first event, so that a duplicate would have arrived before the
    // count is checked.
    qor::message_loop::run_for(200);
    ASSERT_EQ(received.size(), 1u);
    const auto body = received[0]->attributes.find_entry(qor::array_const_ref<char>("body"));
    ASSERT_TRUE(body);
    EXPECT_EQ(text(body->value.value), "hello from slixmpp");
    // The sender is the bare address behind the xmpp: scheme; the resource "observer" is dropped.
    EXPECT_EQ(text(received[0]->sender), "xmpp:alice@localhost");

    // A message to an account the server does not have comes back as an error: that message failed.
    Softphone::Messaging::OutgoingTransport::Base* transport = agent->getOutgoingMessagingTransport();
    ASSERT_TRUE(transport);
    std::vector<std::string> reports;
    // Only the fact of a report is recorded. Its outcome is read from the event itself, which is
    // why the flag is ignored.
    transport->mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*,
                                              AgentBase::MessageEventPointer, bool) { reports.push_back("report"); };
    FakeEventHistory::MessagePointer lost = FakeEventHistory::message();
    lost->accountId = "x1";
    lost->direction = Softphone::EventHistory::Direction::outgoing;
    lost->attributes.setText("body", "anyone?");
    lost->addRemoteUser(Softphone::EventHistory::test::userAt("xmpp:nobody@localhost"));
    // True means only that the message was handed over. The failure is known later, when the
    // server answers, so the test waits for the report before reading the result.
    ASSERT_TRUE(transport->sendMessage(lost));
    ASSERT_TRUE(until([&] { return !reports.empty(); }));
    EXPECT_EQ(lost->getMessageResult(), MessageResult::failed);

    // One to the observer: it arrives, and the message counts as sent.
    reports.clear();
    FakeEventHistory::MessagePointer note = FakeEventHistory::message();
    note->accountId = "x1";
    note->direction = Softphone::EventHistory::Direction::outgoing;
    note->attributes.setText("body", "seen it");
    // Addressed with the resource, so the message goes to the observer's session and not to the
    // agent's, which belongs to the same account.
    note->addRemoteUser(Softphone::EventHistory::test::userAt("xmpp:alice@localhost/observer"));
    ASSERT_TRUE(transport->sendMessage(note));
    ASSERT_TRUE(observer.waitFor(" seen it")) << observer.output();
    ASSERT_TRUE(until([&] { return !reports.empty(); }));
    EXPECT_EQ(note->getMessageResult(), MessageResult::sent);

    // Logging out: the observer sees us go, and the agent reports once the client is idle.
    engine.log.entries.clear();
    // True says that the end of the logout is reported later, through the log.
    EXPECT_TRUE(agent->unregister());
    ASSERT_TRUE(observer.waitFor("presence " + jid + " unavailable")) << observer.output();
    ASSERT_TRUE(until([&] { return agent->getCurrentState() == AgentState::NotRegistered; }));
    // The client's state can change before the agent has reported it, so the notification is
    // awaited separately.
    ASSERT_TRUE(until([&] { return !engine.log.entries.empty() && engine.log.entries.back() == "state x1"; }));
}

TEST(XmppAgentProsodyPeers, AWrongPasswordIsRefusedAndNotTriedAgain)
{
    ProsodyPeer server;
    QOR_REQUIRE_PEER_PROGRAM(server.peer());
    ASSERT_TRUE(withUsers(server));
    ASSERT_TRUE(server.peer().start());
    LiveEngine engine(server.caPem());
    auto agent = engine.agent(server, "wrong");
    agent->refresh();
    // The client's state first, then the agent's handler of it.
    ASSERT_TRUE(until(
        [&] { return agent->getCurrentState() == AgentState::Unauthorized && !agent->isReadyForOutgoingCalls(); }));
    // Gives a retry time to show. A reconnect under way would have moved the state away from
    // Unauthorized.
    qor::message_loop::run_for(3000);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    // False is the answer when no reconnect was pending, so this also catches one that is
    // scheduled but has not fired yet.
    EXPECT_FALSE(agent->cancelReconnect()) << "no reconnect was waiting";
}

TEST(XmppAgentProsodyPeers, AServerThatGoesAwayIsLoggedInToAgainOnceItIsBack)
{
    // Held by pointer like its successor; the first peer object stays until the end of the test,
    // though its process is killed.
    auto server = std::make_unique<ProsodyPeer>();
    QOR_REQUIRE_PEER_PROGRAM(server->peer());
    ASSERT_TRUE(withUsers(*server));
    ASSERT_TRUE(server->peer().start());
    LiveEngine engine(server->caPem());
    auto agent = engine.agent(*server);
    agent->refresh();
    ASSERT_TRUE(until([&] { return agent->getCurrentState() == AgentState::Registered; }));

    // Killed by its pid: the connection breaks and the agent fails, then keeps reconnecting.
    const uint16_t port = server->port();
    ::kill(server->peer().group(), SIGKILL);
    // SIGKILL leaves the server no chance to close the stream, so the client sees a broken
    // connection. Both conditions are needed: the state turns first, and the agent's handler
    // clears the readiness afterwards.
    ASSERT_TRUE(
        until([&] { return agent->getCurrentState() == AgentState::Error && !agent->isReadyForOutgoingCalls(); }));
    // Reconnect attempts during this time meet a port where nobody listens, and must not make the
    // agent give up.
    qor::message_loop::run_for(1000);

    // The same server again, with the same certificate authority trusted: registered after the restart.
    Xmpp::Test::ProsodyOptions options;
    // The agent's account still holds the old port, so the new server has to listen there.
    options.port = port;
    auto again = std::make_unique<ProsodyPeer>(options);
    ASSERT_TRUE(withUsers(*again));
    // The store is replaced before the server starts, so that no reconnect attempt meets the new
    // certificate without its authority being trusted.
    engine.communicator.set_certificate_store(qor::test::store_trusting(again->caPem()));
    ASSERT_TRUE(again->peer().start());
    // Nothing calls refresh here: the login must come from the agent's own reconnecting. The
    // longer limit leaves room for the wait before its next attempt.
    ASSERT_TRUE(until(
        [&] { return agent->getCurrentState() == AgentState::Registered && agent->isReadyForOutgoingCalls(); }, 30000));
    agent->unregister();
    // Lets the logout go out before the agent and the engine are destroyed.
    qor::message_loop::run_for(200);
}
} // namespace
