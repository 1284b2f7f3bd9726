// The XMPP send step against prosody on 127.0.0.1: a message to a number goes as a chat message to that number at
// the account's domain, and the job's state change ends the sending through the transport's result handler.
#include "Registrator_TestXmppEngine.h"

#include "Registrator/Messaging_Xmpp.h"
#include "Registrator/Registrator_XmppAgent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::MessageResult;

TEST(XmppSendStepProsodyPeers, AMessageToANumberReachesThatAccountAtOurDomain)
{
    SKIP_WITHOUT_SLIXMPP();
    ProsodyPeer server;
    QOR_REQUIRE_PEER_PROGRAM(server.peer());
    ASSERT_TRUE(withUsers(server));
    ASSERT_TRUE(server.addUser("12345", "secret"));
    ASSERT_TRUE(server.peer().start());
    Xmpp::Test::SlixmppContact contact(server, "12345@localhost");
    ASSERT_TRUE(contact.started());
    ASSERT_TRUE(contact.waitFor("ready")) << contact.output();

    LiveEngine engine(server.caPem());
    auto alice = engine.agent(server);
    alice->refresh();
    ASSERT_TRUE(until([&] { return alice->getCurrentState() == AgentState::Registered; }));
    Softphone::Messaging::OutgoingTransport::Base* transport = alice->getOutgoingMessagingTransport();
    ASSERT_TRUE(transport);
    std::vector<bool> finished;
    transport->mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*,
                                              AgentBase::MessageEventPointer, bool sent) { finished.push_back(sent); };

    AgentBase::MessageEventPointer message = FakeEventHistory::message();
    message->accountId = "x1";
    message->direction = Direction::outgoing;
    message->attributes.setText("body", "a word for 12345");
    message->addRemoteUser(Softphone::EventHistory::test::userAt("12345"));
    ASSERT_TRUE(transport->sendMessage(message));
    const std::string id = text(message->remoteUsers[0].externalId);
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(contact.waitFor(" a word for 12345")) << contact.output();
    const std::string output = contact.output();
    EXPECT_NE(output.find("message alice@localhost/"), std::string::npos) << output;
    EXPECT_NE(output.find(" chat " + id + " a word for 12345"), std::string::npos) << output;

    ASSERT_TRUE(until([&] { return !finished.empty(); })) << "the job's state change reaches the result handler";
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(message->remoteUsers[0].status, DeliveryStatus::sent);
    EXPECT_FALSE(transport->isBusy());

    alice->unregister();
    qor::message_loop::run_for(200);
}
} // namespace
