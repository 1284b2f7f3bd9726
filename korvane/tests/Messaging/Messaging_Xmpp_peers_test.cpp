// The XMPP messaging transports of two accounts against prosody on 127.0.0.1: alice's message to bob goes once per
// recipient under its own stanza id, bob's events carry those ids, and bob's reply reaches alice.
#include "Registrator_TestXmppEngine.h"

#include "Registrator/Messaging_Xmpp.h"
#include "Registrator/Registrator_XmppAgent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::MessageResult;

// Builds the event without sending it. Recipients are added in list order, and the test relies on
// that: remoteUsers[i] later holds the status and external id of the i-th recipient.
AgentBase::MessageEventPointer outgoing(const char* account, const std::vector<const char*>& recipients,
                                        const char* body)
{
    AgentBase::MessageEventPointer made = FakeEventHistory::message();
    made->accountId = account;
    made->direction = Direction::outgoing;
    made->attributes.setText("body", body);
    for (const char* recipient : recipients)
        made->addRemoteUser(Softphone::EventHistory::test::userAt(recipient));
    return made;
}

std::string bodyOf(const AgentBase::MessageEventPointer& event)
{
    return text(event->attributes.text("body"));
}

TEST(XmppTransportsProsodyPeers, AliceAndBobExchangeMessages)
{
    // Declared first and so destroyed last: the agents and the engine go before the server they
    // talk to.
    ProsodyPeer server;
    QOR_REQUIRE_PEER_PROGRAM(server.peer());
    ASSERT_TRUE(withUsers(server));
    ASSERT_TRUE(server.peer().start());
    LiveEngine engine(server.caPem());
    auto alice = engine.agent(server);
    auto bob = engine.agent(server, "secret", "bob", "x2");
    std::vector<AgentBase::MessageEventPointer> atAlice;
    std::vector<AgentBase::MessageEventPointer> atBob;
    // Both handlers are in place before refresh starts the registrations, so no message can arrive
    // unheard.
    alice->notifications().onIncomingMessage = [&](AgentBase::MessageEventPointer event) { atAlice.push_back(event); };
    bob->notifications().onIncomingMessage = [&](AgentBase::MessageEventPointer event) { atBob.push_back(event); };
    alice->refresh();
    bob->refresh();
    ASSERT_TRUE(until([&] {
        return alice->getCurrentState() == AgentState::Registered && bob->getCurrentState() == AgentState::Registered;
    }));

    // Two recipients, the second without a domain: two stanzas with their own ids, both to bob.
    Softphone::Messaging::OutgoingTransport::Base* fromAlice = alice->getOutgoingMessagingTransport();
    ASSERT_TRUE(fromAlice);
    // Gets one entry per finished message, not per recipient: hello has two recipients and still
    // adds a single true.
    std::vector<bool> aliceFinished;
    fromAlice->mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*,
                                              AgentBase::MessageEventPointer,
                                              bool sent) { aliceFinished.push_back(sent); };
    AgentBase::MessageEventPointer hello = outgoing("x1", {"xmpp:bob@localhost", "bob"}, "hello bob");
    ASSERT_TRUE(fromAlice->sendMessage(hello));
    // The loop has not run since hello was accepted, so its first stanza is still in flight and
    // this message is refused. The refusal must not reach the finished callback either, as the
    // exact comparison with {true} below checks.
    EXPECT_FALSE(fromAlice->sendMessage(outgoing("x1", {"xmpp:bob@localhost"}, "not now")));
    // Alice's completion and bob's arrivals are separate events, so both are awaited. Should only
    // one stanza arrive, the wait fails and the test stops before it indexes atBob.
    ASSERT_TRUE(until([&] { return !aliceFinished.empty() && atBob.size() == 2; }));
    EXPECT_EQ(aliceFinished, std::vector<bool>{true});
    EXPECT_EQ(hello->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(hello->remoteUsers[0].status, DeliveryStatus::sent);
    EXPECT_EQ(hello->remoteUsers[1].status, DeliveryStatus::sent);
    // Both recipients resolve to bob@localhost, yet the ids differ: an id belongs to the stanza of
    // one recipient entry, not to the address.
    EXPECT_NE(hello->remoteUsers[0].externalId, hello->remoteUsers[1].externalId);
    for (int32_t i = 0; i < int32_t(atBob.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bodyOf(atBob[size_t(i)]), "hello bob");
        EXPECT_EQ(text(atBob[size_t(i)]->accountId), "x2");
        EXPECT_EQ(atBob[size_t(i)]->direction, Direction::incoming);
        EXPECT_EQ(text(atBob[size_t(i)]->sender), "xmpp:alice@localhost");
        // Equal indices match because the second recipient is served only after the first: bob's
        // event 0 carries the id of hello's recipient 0, event 1 that of recipient 1.
        EXPECT_EQ(atBob[size_t(i)]->remoteUsers[0].externalId, hello->remoteUsers[i].externalId);
    }

    // Bob's reply.
    Softphone::Messaging::OutgoingTransport::Base* fromBob = bob->getOutgoingMessagingTransport();
    ASSERT_TRUE(fromBob);
    std::vector<bool> bobFinished;
    fromBob->mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*,
                                            AgentBase::MessageEventPointer, bool sent) { bobFinished.push_back(sent); };
    AgentBase::MessageEventPointer reply = outgoing("x2", {"xmpp:alice@localhost"}, "hi alice");
    ASSERT_TRUE(fromBob->sendMessage(reply));
    ASSERT_TRUE(until([&] { return !bobFinished.empty() && !atAlice.empty(); }));
    EXPECT_EQ(bobFinished, std::vector<bool>{true});
    EXPECT_EQ(reply->getMessageResult(), MessageResult::sent);
    // An assertion that stops the test, since atAlice[0] is read next. Exactly one event also
    // shows that none of alice's own messages came back to her.
    ASSERT_EQ(atAlice.size(), 1u);
    EXPECT_EQ(bodyOf(atAlice[0]), "hi alice");
    EXPECT_EQ(text(atAlice[0]->sender), "xmpp:bob@localhost");
    EXPECT_EQ(atAlice[0]->remoteUsers[0].externalId, reply->remoteUsers[0].externalId);

    alice->unregister();
    bob->unregister();
    // Lets the loop turn for 200 ms while agents, engine and server still exist, so that what
    // unregister started can proceed before they are destroyed.
    qor::message_loop::run_for(200);
}
} // namespace
