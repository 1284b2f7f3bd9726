// The SIP MESSAGE incoming transport against real peers on 127.0.0.1. Two accounts registered at kamailio:
// alice's CPIM message reaches bob with the notifications it asks for, bob's delivery and display reports mark
// alice's message, and bob's plain reply reaches alice. SIPp sending straight to bob: bodies of the charset table,
// one request retransmitted, and the 415 and 400 refusals it reads.
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "EventHistory/EventHistory_Event.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;

// A SIP account's agent with the SIP MESSAGE transports, as the transport choice makes them for an account that
// allows messages.
class MessagingAgent final : public Agent
{
public:
    using Agent::Agent;

    Softphone::Messaging::IncomingTransport::Base* getIncomingMessagingTransport() override
    {
        if (!mIncomingTransport) {
            mIncomingTransport = qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(
                new Softphone::Messaging::IncomingTransport::Simple(mContext->getEventHistoryStorage(), *this));
            mIncomingTransport->setHost(mController);
        }
        return mIncomingTransport.get();
    }
    Softphone::Messaging::OutgoingTransport::Base* getOutgoingMessagingTransport() override
    {
        if (!mOutgoingTransport) {
            mOutgoingTransport = qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base>(
                new Softphone::Messaging::OutgoingTransport::Simple(mContext->getEventHistoryStorage(), *this));
            mOutgoingTransport->setHost(mController);
        }
        return mOutgoingTransport.get();
    }
};

std::string attribute(const MessagePointer& event, const char* key)
{
    return text(event->attributes.text(key));
}

// kamailio as the registrar and proxy of both accounts at "example.com", its location table read over its control
// socket.
struct MessagingPeers : ::testing::Test
{
    // False (the test fails or is skipped) when kamailio does not start.
    bool startKamailio()
    {
        EXPECT_TRUE(folder.valid());
        if (!kamailio.installed())
            return false;
        const std::string config = qor::test::kamailio_controlled_route_config(folder, kamailio.port());
        EXPECT_FALSE(config.empty());
        folder.write("kamailio.cfg", config);
        return kamailio.start();
    }
    // The user's agent registered at kamailio, its messages collected; null when it does not register.
    MessagingAgent* registered(const std::string& id, const std::string& user, const Values& more = {})
    {
        Values values = {
            {"username", user},   {"host", "example.com"}, {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
            {"transport", "udp"}, {"icm", "keepAwake"},    {"allowMessage", "1"}};
        values.insert(values.end(), more.begin(), more.end());
        const Account account(storeAccountIn(*engine.context.getSettings(), id, values, {}),
                              *engine.context.getSettings());
        agents.push_back(std::make_unique<MessagingAgent>(engine.context, ref(id), &controller, account, &presence));
        MessagingAgent* agent = agents.back().get();
        agent->notifications().onIncomingMessage = [this, id](AgentBase::MessageEventPointer event) {
            received[id].push_back(event);
        };
        agent->refresh();
        const bool done =
            qor::message_loop::run_until([&] { return agent->getCurrentState() == AgentState::Registered; }, 10000);
        return done ? agent : nullptr;
    }
    // The port of the user's contact in kamailio's location table; 0 when it is not there.
    uint16_t contactPort(const std::string& user)
    {
        const std::string mark = "sip:" + user + "@127.0.0.1:";
        const std::optional<std::string> dump = qor::test::kamailio_location_dump(folder.path("ctl"), mark, true);
        return dump ? uint16_t(std::atoi(dump->c_str() + dump->find(mark) + mark.size())) : 0;
    }
    void TearDown() override
    {
        for (const auto& agent : agents)
            agent->unregister();
        qor::message_loop::run_for(200);
        agents.clear();
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    PeerEngine engine;
    FakeController controller;
    PresenceHolder presence;
    std::vector<std::unique_ptr<MessagingAgent>> agents;
    std::map<std::string, std::vector<AgentBase::MessageEventPointer>> received;
    qor::test::temp_folder sippFolder;
};

TEST_F(MessagingPeers, AlicesCpimMessageIsReportedDeliveredAndDisplayedAndBobsPlainReplyArrives)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(startKamailio()) << kamailio.output();
    MessagingAgent* alice = registered("a1", "alice", {{"enableDispositionNotifications", "1"}});
    ASSERT_NE(alice, nullptr) << kamailio.output();
    MessagingAgent* bob = registered("b1", "bob");
    ASSERT_NE(bob, nullptr) << kamailio.output();

    MessagePointer hello(Event::create(EventType::message));
    hello->direction = Direction::outgoing;
    hello->accountId = "a1";
    Softphone::EventHistory::RemoteUser party;
    party.transportUri = "sip:bob@example.com";
    hello->addRemoteUser(party);
    hello->attributes.setText("body", "hello bob");
    engine.context.history->saveEvent(*hello);
    ASSERT_TRUE(alice->getOutgoingMessagingTransport()->sendMessage(hello));

    // Bob's event asks for both notifications; the delivery one goes at once and marks alice's message.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return received["b1"].size() == 1; }, 10000)) << kamailio.output();
    const MessagePointer atBob = received["b1"][0];
    EXPECT_EQ(attribute(atBob, "body"), "hello bob");
    EXPECT_EQ(text(atBob->sender), "sip:alice@example.com");
    EXPECT_EQ(attribute(atBob, "imdnId").rfind(attribute(hello, "imdnId") + ".", 0), 0u) << attribute(atBob, "imdnId");
    EXPECT_NE(attribute(atBob, "displayedDnInfo").find("<displayed/><zunt:datetime/>"), std::string::npos)
        << attribute(atBob, "displayedDnInfo");
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return hello->remoteUsers[0].status == DeliveryStatus::delivered; }, 10000))
        << "alice's message: " << int(hello->remoteUsers[0].status) << "\n"
        << kamailio.output();
    EXPECT_GT(hello->remoteUsers[0].timeDelivered, 0);

    // Bob sees it: the display report goes.
    ASSERT_TRUE(bob->getOutgoingMessagingTransport()->sendDisplayedNotification(atBob));
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return hello->remoteUsers[0].status == DeliveryStatus::read; }, 10000))
        << kamailio.output();
    EXPECT_GT(hello->remoteUsers[0].timeRead, 0);
    EXPECT_TRUE(received["a1"].empty()) << "reports are not messages";

    // Bob's account asks for no notifications: a plain reply.
    MessagePointer reply(Event::create(EventType::message));
    reply->direction = Direction::outgoing;
    reply->accountId = "b1";
    party.transportUri = "sip:alice@example.com";
    reply->addRemoteUser(party);
    reply->attributes.setText("body", "hi alice");
    ASSERT_TRUE(bob->getOutgoingMessagingTransport()->sendMessage(reply));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return received["a1"].size() == 1; }, 10000)) << kamailio.output();
    const MessagePointer atAlice = received["a1"][0];
    EXPECT_EQ(attribute(atAlice, "body"), "hi alice");
    EXPECT_EQ(attribute(atAlice, "contentType"), "text/plain;charset=utf-8");
    EXPECT_EQ(atAlice->attributes.find_entry(qor::array_const_ref<char>("displayedDnInfo")), nullptr);
}

// One SIPp request to bob: the content type line, the body and the answer SIPp must read, under its own CSeq
// (its branch follows the CSeq, so a request sent twice is a retransmission).
std::string request(uint16_t bobPort, int cseq, const std::string& contentType, const std::string& body,
                    const std::string& answer)
{
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bobPort);
    const std::string code = answer.substr(0, 3);
    return "<send retrans=\"500\"><![CDATA[\n\nMESSAGE " + target +
           " SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-" + std::to_string(cseq) +
           "\nFrom: <sip:sipp@127.0.0.1:[local_port]>;tag=[pid]SIPpTag00[call_number]\nTo: <" + target +
           ">\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
           " MESSAGE\nMax-Forwards: 70\nContent-Type: " + contentType + "\nContent-Length: [len]\n\n" + body +
           "]]></send>\n<recv response=\"" + code + "\"><action><ereg regexp=\"^SIP/2.0 " + answer +
           "\" search_in=\"msg\" check_it=\"true\" assign_to=\"a" + std::to_string(cseq) +
           "\"/></action></recv>\n<Reference variables=\"a" + std::to_string(cseq) + "\"/>\n";
}

TEST_F(MessagingPeers, SippsBodiesAreReadInTheirCharsetsRetransmissionsMakeOneEventAndRefusalsCarryTheirCodes)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(startKamailio()) << kamailio.output();
    MessagingAgent* bob = registered("b1", "bob");
    ASSERT_NE(bob, nullptr) << kamailio.output();
    const uint16_t port = contactPort("bob");
    ASSERT_NE(port, 0) << qor::test::kamcmd(folder, "ul.dump");

    // Bytes without NUL: SIPp's scenario is text. The last request goes again once answered, and the scenario ends
    // there: SIPp takes the answer to the repeat for a repeat of the first answer and would send its last request
    // again for it.
    const std::string twice = request(port, 8, "text/plain", "once", "200 OK");
    const std::string scenario = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"sender\">\n" +
                                 request(port, 1, "text/plain", "gr\xC3\xBC\xC3\x9F", "200 OK") +
                                 request(port, 2, "text/plain;charset=ISO-8859-1", "caf\xE9", "200 OK") +
                                 request(port, 3, "text/plain;charset=utf-16", "\x4E\x2D\x65\x87", "200 OK") +
                                 request(port, 4, "text/plain;charset=utf-16", "\xFF\xFE\x2D\x4E\x87\x65", "200 OK") +
                                 request(port, 5, "text/plain;charset=gsm0338", "\x7B\x7C\x7E", "200 OK") +
                                 request(port, 6, "application/json", "{}", "415 Unsupported Media Type") +
                                 request(port, 7, "message/imdn+xml", "<imdn", "400 Cannot parse content") + twice +
                                 twice.substr(0, twice.find("<recv")) + "</scenario>\n";
    qor::test::peer::settings settings = qor::test::sipp_scenario(sippFolder, "sender", scenario, 1);
    settings.command.push_back("127.0.0.1:" + std::to_string(port));
    qor::test::peer sender{settings};
    QOR_REQUIRE_PEER_PROGRAM(sender);
    QOR_START_PEER(sender);
    // Bob answers on this loop while SIPp runs.
    int exitCode = -1;
    qor::message_loop::run_until(
        [&] {
            exitCode = sender.wait_exit(std::chrono::milliseconds(0));
            return exitCode != -1;
        },
        30000);
    EXPECT_EQ(exitCode, 0) << "SIPp's reading of the answers: " << sippFolder.read("sender-errors.log")
                           << sender.output();

    qor::message_loop::run_for(200);
    std::vector<std::string> bodies;
    for (const MessagePointer& event : received["b1"])
        bodies.push_back(attribute(event, "body"));
    EXPECT_EQ(bodies, (std::vector<std::string>{"gr\xC3\xBC\xC3\x9F", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
                                                "\xE4\xB8\xAD\xE6\x96\x87", "\xC3\xA4\xC3\xB6\xC3\xBC", "once"}))
        << "the retransmission makes no second event; the refused none";
}
} // namespace
