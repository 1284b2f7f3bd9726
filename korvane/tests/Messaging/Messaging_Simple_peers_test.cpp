// The SIP MESSAGE outgoing transport of a registered account against kamailio on 127.0.0.1, which relays the
// requests to SIPp or refuses them for chosen users: the body and its type arrive as sent, and the next recipient
// waits for the answer of the one before. With kamailio as the registrar of both: bob's phone user agent receives
// alice's plain and CPIM requests byte for byte, and a stopped bob makes kamailio answer 408.
#include "Messaging_TestSimplePeers.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "EventHistory/EventHistory_Event.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"
#include "sipua/Sip_OutgoingTextMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::Messaging::MessagePointer;

// A SIPp user agent server for each MESSAGE (a call of its own): the request must match both regular expressions,
// and is answered 200 after the pause.
std::string receiverScenario(const std::string& first, const std::string& second, int pauseMilliseconds)
{
    // SIPp searches the whole message, headers and body, for each expression, and check_it makes a
    // miss fail the call, which later shows in the exit code. The expressions go into XML
    // attributes unescaped, so they must not contain quotes, "<" or "&". The Reference element is
    // there because SIPp rejects variables that are assigned and never used. The [last_...] fields
    // copy the request's headers into the answer.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"receiver\">\n"
           "<recv request=\"MESSAGE\">\n<action>\n<ereg regexp=\"" +
           first + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"1\"/>\n<ereg regexp=\"" + second +
           "\" search_in=\"msg\" check_it=\"true\" assign_to=\"2\"/>\n</action>\n</recv>\n"
           "<Reference variables=\"1,2\"/>\n<pause milliseconds=\"" +
           std::to_string(pauseMilliseconds) +
           "\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: "
           "0\n\n]]></send>\n"
           "</scenario>\n";
}

// kamailio as alice's registrar, relaying her requests to their Request-URIs but refusing those for "refusing"
// (403) and "picky" (415); alice's agent registered with it.
struct RelayPeers : ::testing::Test
{
    // Null (the test fails or is skipped) when kamailio does not start or alice does not register.
    Agent* startAlice(const Values& more = {})
    {
        // A function that returns a value cannot use the ASSERT macros, so failures are noted with
        // EXPECT and the caller has to check for null.
        EXPECT_TRUE(folder.valid());
        if (!kamailio.installed())
            return nullptr;
        const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
        EXPECT_FALSE(modules.empty());
        std::string config = qor::test::kamailio_registrar_config(modules, kamailio.port(), folder, {.relay = true});
        const std::string anchor = "    if (!is_method(\"REGISTER\")) {\n";
        // The rules go in before the branch for everything but REGISTER, so they decide before a
        // request is relayed; the exit keeps a refused one from being relayed as well. Without the
        // anchor, find gives npos and insert throws.
        config.insert(config.find(anchor),
                      "    if (is_method(\"MESSAGE\") && $rU == \"refusing\") { sl_send_reply(\"403\", \"Forbidden\"); "
                      "exit; }\n"
                      "    if (is_method(\"MESSAGE\") && $rU == \"picky\") { sl_send_reply(\"415\", \"Unsupported "
                      "Media Type\"); exit; }\n");
        // Written before the start, as kamailio reads its configuration when it starts.
        folder.write("kamailio.cfg", config);
        if (!kamailio.start())
            return nullptr;
        Values values = {{"username", "alice"}, {"password", "wonderland"},
                         {"host", "127.0.0.1"}, {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                         {"transport", "udp"},  {"icm", "keepAwake"}};
        values.insert(values.end(), more.begin(), more.end());
        // The account has to be in the settings before the next line asks for its registered agent
        // by the same id.
        storeAccountIn(*engine.context.getSettings(), "a1", values, {});
        // Casting a null agent gives null again, so a failed registration reaches the caller as
        // null too.
        return dynamic_cast<Agent*>(PeerEngine::registeredAgent(agents, "a1"));
    }
    // An outgoing message of alice to the users at the port on 127.0.0.1.
    static MessagePointer messageTo(const std::vector<std::string>& users, uint16_t port)
    {
        MessagePointer message(Event::create(EventType::message));
        message->direction = Softphone::EventHistory::Direction::outgoing;
        message->accountId = "a1";
        for (const std::string& user : users) {
            Softphone::EventHistory::RemoteUser party;
            // The address names the receiver's own port, so kamailio can relay by the Request-URI
            // and SIPp does not have to register.
            const std::string address = "sip:" + user + "@127.0.0.1:" + std::to_string(port);
            party.transportUri = qor::string(qor::array_const_ref<char>(address.data(), int32_t(address.size())));
            message->addRemoteUser(party);
        }
        // Nineteen bytes long, the length that the envelope test looks for.
        message->attributes.setText("body", "hello over kamailio");
        return message;
    }

    // The order of the members matters: kamailio is set up with the folder, and the agents with
    // the engine's context. Destruction runs backwards, so the agents go while engine and kamailio
    // still exist.
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    PeerEngine engine;
    CollectionUnderTest agents{engine.context};
    qor::test::temp_folder receiverFolder;
};

// The users alternate between accepted and refused, so each refusal has to let the queue go on or,
// for the last one, end the message.
TEST_F(RelayPeers, EachRecipientWaitsForTheOneBeforeAndRefusalsFailOnlyTheirRecipient)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // Two calls are expected, for bob and carol; the other two are refused by kamailio and never
    // reach SIPp. Each answer is held back for three seconds to make the waiting visible.
    qor::test::peer receiver{qor::test::sipp_scenario(
        receiverFolder, "receiver",
        receiverScenario("Content-Type: text/plain;charset=utf-8", "hello over kamailio", 3000), 2)};
    QOR_REQUIRE_PEER_PROGRAM(receiver);
    QOR_START_PEER(receiver);
    Agent* agent = startAlice();
    ASSERT_NE(agent, nullptr) << kamailio.output();
    {
        // The inner block ends the transport before the receiver's exit is awaited. It runs
        // without an event history.
        Softphone::Messaging::OutgoingTransport::Simple transport(nullptr, *agent);
        transport.setAccount(agent->getAccount());
        std::vector<bool> finished;
        transport.mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*, MessagePointer,
                                                 bool succeeded) { finished.push_back(succeeded); };
        MessagePointer message = messageTo({"bob", "refusing", "carol", "picky"}, receiver.port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(transport.sendMessage(message));
        // Two seconds fall within the pause of three: bob's request is still open and the next
        // recipient has not been touched.
        qor::message_loop::run_for(2000);
        EXPECT_EQ(int(message->remoteUsers[0].status), int(DeliveryStatus::sending)) << "answered after 3 s";
        EXPECT_EQ(int(message->remoteUsers[1].status), int(DeliveryStatus::notHandled)) << "one request in flight";

        ASSERT_TRUE(qor::message_loop::run_until([&] { return !finished.empty(); }, 20000)) << kamailio.output();
        // Bob and carol take three seconds each, one after the other. Sent side by side, they
        // would be done after about three in all.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000)) << "one after the other";
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_EQ(message->getMessageResult(), MessageResult::failed);
        std::vector<int> statuses;
        for (const auto& party : message->remoteUsers)
            statuses.push_back(int(party.status));
        // In the order of the recipients: 2 for the two answered with 200 and 5 for the two
        // refused. The plain numbers also pin the values of the enumeration.
        EXPECT_EQ(statuses, (std::vector<int>{2, 5, 2, 5}));
    }
    // SIPp ends with 0 only if its calls succeeded, so this is where the two expressions are
    // really checked. The log is read only when the check fails.
    EXPECT_EQ(receiver.wait_exit(std::chrono::seconds(10)), 0)
        << "the receiver's checks of the type and body: " << receiverFolder.read("receiver-errors.log");
}

TEST_F(RelayPeers, WithNotificationsTheEnvelopeArrivesWhole)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // The "[^;]" after CPIM keeps the type of a notification, "Message/CPIM;imdn", from matching.
    // The ".*" has to span the Content-type line between the two parts, so the order of the
    // envelope's lines is checked as well. 19 is the length of "hello over kamailio".
    qor::test::peer receiver{qor::test::sipp_scenario(
        receiverFolder, "receiver",
        receiverScenario("Content-Type: Message/CPIM[^;]",
                         "imdn.Disposition-Notification: positive-delivery, display.*Content-length: 19", 0),
        1)};
    QOR_REQUIRE_PEER_PROGRAM(receiver);
    QOR_START_PEER(receiver);
    Agent* agent = startAlice({{"enableDispositionNotifications", "1"}});
    ASSERT_NE(agent, nullptr) << kamailio.output();
    {
        Softphone::Messaging::OutgoingTransport::Simple transport(nullptr, *agent);
        transport.setAccount(agent->getAccount());
        MessagePointer message = messageTo({"bob"}, receiver.port());
        ASSERT_TRUE(transport.sendMessage(message));
        // The transport is idle after a failure too, so the result is checked separately.
        ASSERT_TRUE(qor::message_loop::run_until([&] { return !transport.isBusy(); }, 10000)) << kamailio.output();
        EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
    }
    EXPECT_EQ(receiver.wait_exit(std::chrono::seconds(10)), 0)
        << "the receiver's checks of the envelope: " << receiverFolder.read("receiver-errors.log");
}

// The transport with the final answer of each of its requests kept as "code phrase".
class AnswerRecordingSimple final : public Softphone::Messaging::OutgoingTransport::Simple
{
public:
    using Simple::Simple;

    // One entry for each request with a final answer, in the order of the answers.
    std::vector<std::string> answers;

private:
    qor::auto_ptr<::Sip::OutgoingTextMessage> startTextMessage(qor::auto_ptr<::Sip::TextMessage> request) override
    {
        qor::auto_ptr<::Sip::OutgoingTextMessage> started = Simple::startTextMessage(std::move(request));
        // Only a look at the request: ownership goes to the caller with the return. If the start
        // failed, this becomes null and nothing is recorded.
        mLatest = started.get();
        return started;
    }
    void onMessageRequestStateChanged() override
    {
        // Changes while the request is still trying are passed on without an entry.
        if (mLatest && mLatest->state() != ::Sip::OutgoingTextMessage::State::Trying) {
            const ::Sip::OutgoingTextMessage::CodeAndPhrase& answer = mLatest->lastResponseCodeAndPhrase();
            answers.push_back(text(answer.code) + " " + text(answer.phrase));
        }
        // Comes last because the base class may start the next request from here, which would
        // replace mLatest before its answer was read.
        Simple::onMessageRequestStateChanged();
    }

    ::Sip::OutgoingTextMessage* mLatest = nullptr;
};

// kamailio as the registrar and proxy of alice's and bob's accounts.
struct RegisteredPeers : ::testing::Test
{
    // False (the test fails or is skipped) when kamailio does not start.
    bool startKamailio()
    {
        EXPECT_TRUE(folder.valid());
        if (!kamailio.installed())
            return false;
        // An empty configuration is a failure of the setup and is noted before kamailio is started
        // with it.
        const std::string config = messagingRegistrarConfig(folder, kamailio.port());
        EXPECT_FALSE(config.empty());
        folder.write("kamailio.cfg", config);
        return kamailio.start();
    }
    Agent* registered(const std::string& id, const std::string& user, const Values& more = {})
    {
        return peers.registered(kamailio.port(), id, user, more);
    }
    // Alice's message to bob, sent at 2024-01-31T12:00:00.250Z.
    static MessagePointer toBob(const std::string& body, const std::string& accountId)
    {
        MessagePointer message(Event::create(EventType::message));
        message->direction = Softphone::EventHistory::Direction::outgoing;
        message->accountId = ref(accountId);
        // The quarter second is there to show up as ".250" in the envelope's DateTime.
        message->timestamp = 728'395'200.25;
        Softphone::EventHistory::RemoteUser party;
        // A domain address without a port, unlike the one in RelayPeers: kamailio has to find
        // bob's phone through his registration.
        party.transportUri = "sip:bob@example.com";
        message->addRemoteUser(party);
        message->attributes.setText("body", ref(body));
        return message;
    }

    // The agents are declared last and so destroyed first, while kamailio is still there.
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    MessagingPeerAgents peers;
};

// The parameters of the content type, each as ";name=value", in order.
std::string parameters(const Sip::ContentType& type)
{
    // Empty for a type without parameters, so type and parameters joined also prove that nothing
    // was added.
    std::string out;
    for (const auto& parameter : type.params)
        out += ";" + text(parameter.key) + "=" + text(parameter.value);
    return out;
}

TEST_F(RegisteredPeers, BobsPhoneReceivesAlicesPlainAndCpimRequestsAsSent)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(startKamailio()) << kamailio.output();
    Agent* alice = registered("a1", "alice");
    ASSERT_NE(alice, nullptr) << kamailio.output();
    // The same user under a second account id; only the notifications differ, so bob gets both
    // forms from one sender.
    Agent* notifying = registered("a2", "alice", {{"enableDispositionNotifications", "1"}});
    ASSERT_NE(notifying, nullptr) << kamailio.output();
    // An account that allows messages takes them in; any other answers 501.
    Agent* bob = registered("b1", "bob", {{"allowMessage", "1"}});
    ASSERT_NE(bob, nullptr) << kamailio.output();
    ASSERT_NE(bob->siphone(), nullptr);
    // In place before the first request, or bob's first message could be missed.
    Inbox inbox(*bob->siphone());

    const std::string plainBody = "gr\xC3\xBC\xC3\x9F dich, Bob";
    Softphone::Messaging::OutgoingTransport::Simple plain(nullptr, *alice);
    plain.setAccount(alice->getAccount());
    MessagePointer first = toBob(plainBody, "a1");
    ASSERT_TRUE(plain.sendMessage(first));
    // Waits for both ends: the message at bob and the answer at alice come at different moments,
    // and the result below needs the answer.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return inbox.messages.size() == 1 && !plain.isBusy(); }, 10000))
        << kamailio.output();
    EXPECT_EQ(first->getMessageResult(), MessageResult::sent);
    const Sip::TextMessage& atBob = *inbox.messages[0];
    EXPECT_EQ(text(atBob.Body), plainBody);
    EXPECT_EQ(text(atBob.ContentType.type) + parameters(atBob.ContentType), "text/plain;charset=utf-8");
    EXPECT_EQ(text(atBob.Contact.userName) + "@" + text(atBob.Contact.domain), "alice@example.com");

    Softphone::Messaging::OutgoingTransport::Simple cpim(nullptr, *notifying);
    cpim.setAccount(notifying->getAccount());
    MessagePointer second = toBob("see you", "a2");
    ASSERT_TRUE(cpim.sendMessage(second));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return inbox.messages.size() == 2 && !cpim.isBusy(); }, 10000))
        << kamailio.output();
    EXPECT_EQ(second->getMessageResult(), MessageResult::sent);
    const Sip::TextMessage& envelope = *inbox.messages[1];
    // The receiver folds the type's case; the SIPp receiver above checks it as written.
    EXPECT_EQ(text(envelope.ContentType.type) + parameters(envelope.ContentType), "message/cpim");
    // No display name is set, so From has the bare address without a quoted name. The length of 7
    // is that of "see you", and id and token are read from the message that was sent.
    EXPECT_EQ(text(envelope.Body), "To: <sip:bob@example.com>\r\n"
                                   "From: <sip:alice@example.com>\r\n"
                                   "NS: imdn <urn:ietf:params:imdn>\r\n"
                                   "imdn.Message-ID: " +
                                       text(second->attributes.text("imdnId")) + "." +
                                       text(second->remoteUsers[0].externalId) +
                                       "\r\n"
                                       "DateTime: 2024-01-31T12:00:00.250Z\r\n"
                                       "imdn.Disposition-Notification: positive-delivery, display\r\n"
                                       "Content-type: text/plain\r\n"
                                       "Content-length: 7\r\n"
                                       "\r\n"
                                       "see you");
}

TEST_F(RegisteredPeers, AStoppedRecipientIsAnswered408AndTheMessageFails)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(startKamailio()) << kamailio.output();
    Agent* alice = registered("a1", "alice");
    ASSERT_NE(alice, nullptr) << kamailio.output();
    ASSERT_NE(registered("b1", "bob"), nullptr) << kamailio.output();
    // Drops the agent registered last, which is bob's, so he has to be registered after alice.
    peers.agents.pop_back();
    qor::message_loop::run_for(200);
    // The test rests on this binding: only while it is there does kamailio relay to a phone that
    // no longer answers.
    ASSERT_TRUE(qor::test::kamailio_location_shows(folder, "sip:bob@127.0.0.1:", true))
        << "the binding stays: " << qor::test::kamcmd(folder, "ul.dump");

    AnswerRecordingSimple transport(nullptr, *alice);
    transport.setAccount(alice->getAccount());
    std::vector<bool> finished;
    transport.mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*, MessagePointer,
                                             bool succeeded) { finished.push_back(succeeded); };
    MessagePointer message = toBob("anyone there?", "a1");
    ASSERT_TRUE(transport.sendMessage(message));
    // The limit has to be longer than kamailio's own wait for bob, or the test would end before
    // the answer.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !finished.empty(); }, 15000)) << kamailio.output();
    // The whole list is compared, so there was exactly one final answer and no second try.
    EXPECT_EQ(transport.answers, std::vector<std::string>{"408 Request Timeout"});
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(int(message->getMessageResult()), 4);
    EXPECT_EQ(int(message->remoteUsers[0].status), int(DeliveryStatus::failed));
}
} // namespace
