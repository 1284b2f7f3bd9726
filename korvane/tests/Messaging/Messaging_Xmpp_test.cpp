// The XMPP outgoing transport over a real agent whose client the test drives: one message in flight, one recipient
// after the other each under its own stanza id, the addresses it makes, and the outcomes of the client's states.
#include "Messaging_TestXmppTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::MessageResult;
using Softphone::Messaging::OutgoingTransport::Base;
using Softphone::Messaging::test::xmppAccount;
using Softphone::Messaging::test::XmppTransport;
using State = Xmpp::OutgoingTextMessage::State;

TEST_F(XmppTransport, RecipientsGoOneAfterTheOtherEachUnderItsOwnId)
{
    EXPECT_EQ(text(transport->getScheme()), "xmpp");
    EXPECT_EQ(text(transport->getDomain()), "example.org");
    AgentBase::MessageEventPointer message = outgoing({"xmpp:bob@example.com", "carol", "xmpp:dave@example.net"});
    ASSERT_TRUE(transport->sendMessage(message));
    EXPECT_EQ(message->getMessageResult(), MessageResult::sending);
    EXPECT_TRUE(transport->isBusy());
    EXPECT_EQ(inFlightTo(), "bob@example.com");
    EXPECT_EQ(text(xmpp().messageInFlight()->content().body), "hi");
    const std::string first = inFlightId();
    EXPECT_EQ(text(message->remoteUsers[0].externalId), first);
    EXPECT_EQ(message->remoteUsers[0].status, DeliveryStatus::sending);

    // In flight, another message is refused and left as it was.
    AgentBase::MessageEventPointer other = outgoing({"xmpp:erin@example.com"});
    EXPECT_FALSE(transport->sendMessage(other));
    EXPECT_EQ(other->getMessageResult(), MessageResult(0));
    EXPECT_EQ(other->remoteUsers[0].status, DeliveryStatus(0));

    // A change that leaves the state open changes nothing.
    xmpp().messageInFlight()->stateChanged.notify();
    engine.run();
    EXPECT_EQ(inFlightId(), first);
    EXPECT_EQ(message->remoteUsers[0].status, DeliveryStatus::sending);

    clientReports(State::Sent);
    EXPECT_EQ(message->remoteUsers[0].status, DeliveryStatus::sent);
    // Without a domain the account's host stands in.
    EXPECT_EQ(inFlightTo(), "carol@example.org");
    const std::string second = inFlightId();
    EXPECT_NE(second, first);
    EXPECT_EQ(text(message->remoteUsers[1].externalId), second);
    EXPECT_EQ(text(message->remoteUsers[0].externalId), first);

    // A failure fails the recipient served; the rest are still tried.
    clientReports(State::Failed);
    EXPECT_EQ(message->remoteUsers[1].status, DeliveryStatus::failed);
    EXPECT_EQ(inFlightTo(), "dave@example.net");
    EXPECT_TRUE(finished.empty());
    xmpp().messageInFlight()->setState(State::Enum(2));
    engine.run();
    EXPECT_EQ(message->remoteUsers[2].status, DeliveryStatus::failed);
    EXPECT_FALSE(xmpp().messageInFlight());
    EXPECT_FALSE(transport->isBusy());
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(message->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(engine.context.history->stored.back(), message.get());

    // Idle again, the refused one goes now, and once sent to everyone it is not sent twice.
    ASSERT_TRUE(transport->sendMessage(other));
    clientReports(State::Sent);
    EXPECT_EQ(other->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(finished, (std::vector<bool>{false, true}));
    EXPECT_FALSE(transport->sendMessage(other));
}

// Cancelling the message in flight ends it and lets the one waiting behind it go.
TEST_F(XmppTransport, ACancelledMessageInFlightLetsTheQueuedOneGo)
{
    AgentBase::MessageEventPointer current = outgoing({"xmpp:bob@example.com"});
    ASSERT_TRUE(transport->sendMessage(current));
    AgentBase::MessageEventPointer waiting = outgoing({"xmpp:erin@example.com"});
    transport->queueMessage(waiting);
    EXPECT_TRUE(transport->cancelMessage(*current));
    EXPECT_EQ(current->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(inFlightTo(), "erin@example.com");
    clientReports(State::Sent);
    EXPECT_EQ(waiting->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(finished, (std::vector<bool>{false, true}));
}

TEST_F(XmppTransport, ANumberIsAddressedAtTheAccountsHost)
{
    AgentBase::MessageEventPointer message = outgoing({"+1 (555) 0100"});
    ASSERT_TRUE(transport->sendMessage(message));
    const std::string node = text(agent->rewriteDialTarget(qor::dialable_address::parse("+1 (555) 0100")));
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(inFlightTo(), node + "@example.org");
    clientReports(State::Sent);
    EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
}

TEST_F(XmppTransport, WhatCannotGoFailsAtOnce)
{
    EXPECT_FALSE(transport->sendMessage(outgoing({})));
    EXPECT_FALSE(transport->isBusy());

    // Cancelling drops the message in flight: the client's later word is not heard.
    AgentBase::MessageEventPointer cancelled = outgoing({"xmpp:bob@example.com"});
    ASSERT_TRUE(transport->sendMessage(cancelled));
    EXPECT_TRUE(transport->cancelAll());
    EXPECT_FALSE(xmpp().messageInFlight());
    EXPECT_EQ(finished, std::vector<bool>{false});

    // Without a client nothing can be sent: failed and released.
    agent->siphone()->account().mState = Xmpp::Shared::NotRegistered;
    auto lone = std::make_unique<XmppAgent>(engine.context, qor::array_const_ref<char>("x2"), &engine.controller,
                                            engine.account("x2", xmppAccount), &engine.presence);
    Base* without = lone->getOutgoingMessagingTransport();
    ASSERT_TRUE(without);
    AgentBase::MessageEventPointer message = outgoing({"xmpp:bob@example.com"});
    EXPECT_FALSE(without->sendMessage(message));
    EXPECT_EQ(message->getMessageResult(), MessageResult::failed);
    EXPECT_FALSE(without->isBusy());
    agent->siphone()->account().mState = Xmpp::Shared::Registered;
}
} // namespace
