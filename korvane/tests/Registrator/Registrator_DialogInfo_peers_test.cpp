// Busy-lamp and voicemail subscriptions of a SIP agent against kamailio on 127.0.0.1: the dialog states that its
// dialog module publishes for a call between two SIPp ends, through one subscription per entity and through a
// resource list, and the voicemail summary that a SIPp PUBLISH leaves there.
#include "Registrator_TestDialogInfo.h"
#include "Sip_TestPeerAgent.h"
#include "Sip_TestPeerCall.h"
#include "Sip_TestSeededGenerator.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"
#include "qor_test_sockets.h"

#include "Registrator/Registrator_DialogSubscriptionAgentAggregate.h"
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"
#include "core/qor_handle.h"
#include "core/qor_message_loop.h"
#include "core/qor_small_string_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// bob's phone: rings for 1.5 s, answers, and waits for the BYE.
const char uasScenario[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bob\">\n"
    "<recv request=\"INVITE\" rrs=\"true\"/>\n"
    "<send><![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_Record-Route:]\n[last_From:]\n"
    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n"
    "<pause milliseconds=\"1500\"/>\n"
    "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_Record-Route:]\n[last_From:]\n"
    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Contact: <sip:bob@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n"
    "v=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio 6002 RTP/AVP 0\n]]></send>\n"
    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n"
    "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Content-Length: 0\n\n]]></send>\n</scenario>\n";

// dave calls bob through the server, talks for 1.5 s and hangs up.
const char uacScenario[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"dave\">\n"
    "<send><![CDATA[\n\nINVITE sip:bob@127.0.0.1 SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:dave@127.0.0.1>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:bob@127.0.0.1>\n"
    "Call-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:dave@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
    "Content-Type: application/sdp\nContent-Length: [len]\n\n"
    "v=0\no=dave 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio 6000 RTP/AVP 0\n]]></send>\n"
    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n"
    "<recv response=\"200\" rrs=\"true\"/>\n"
    "<send><![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n[routes]\n"
    "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
    "<pause milliseconds=\"1500\"/>\n"
    "<send><![CDATA[\n\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n[routes]\n"
    "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
    "<recv response=\"200\"/>\n</scenario>\n";

// The voicemail server leaves alice's summary, twice the same.
const char publishScenario[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"voicemail\">\n"
    "<send><![CDATA[\n\nPUBLISH sip:alice@127.0.0.1 SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:alice@127.0.0.1>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:alice@127.0.0.1>\n"
    "Call-ID: [call_id]\nCSeq: 1 PUBLISH\nMax-Forwards: 70\nEvent: message-summary\nExpires: 3600\n"
    "Content-Type: application/simple-message-summary\nContent-Length: [len]\n\n"
    "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 2/8 (0/2)\r\n]]></send>\n"
    "<recv response=\"200\"/>\n<pause milliseconds=\"1000\"/>\n"
    "<send><![CDATA[\n\nPUBLISH sip:alice@127.0.0.1 SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:alice@127.0.0.1>;tag=[pid]SIPpTag02[call_number]\nTo: <sip:alice@127.0.0.1>\n"
    "Call-ID: [call_id]\nCSeq: 2 PUBLISH\nMax-Forwards: 70\nEvent: message-summary\nExpires: 3600\n"
    "Content-Type: application/simple-message-summary\nContent-Length: [len]\n\n"
    "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 2/8 (0/2)\r\n]]></send>\n"
    "<recv response=\"200\"/>\n</scenario>\n";

// The voicemail server tells alice of a new message outside any subscription.
const char unsolicitedScenario[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"voicemail\">\n"
    "<send retrans=\"500\"><![CDATA[\n\nNOTIFY sip:alice@127.0.0.1:[remote_port] SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:voicemail@127.0.0.1>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:alice@127.0.0.1>\n"
    "Call-ID: [call_id]\nCSeq: 1 NOTIFY\nMax-Forwards: 70\nEvent: message-summary\n"
    "Content-Type: application/simple-message-summary\nContent-Length: [len]\n\n"
    "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 3/8 (1/2)\r\n]]></send>\n"
    "<recv response=\"200\"/>\n</scenario>\n";

// The engine's side on the platform's sockets and clock: the context, and alice's agent over her phone user agent,
// which the server takes as local.
struct PeerSide
{
    explicit PeerSide(uint16_t port)
        : side(Sip::Test::PeerAgent::EnvironmentOnly()),
          phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform()),
          context(folder.root(), &phones, &side.communicator),
          ua(new SipPhone(phones, siphone_test::phoneSettings(Sip::Test::localPeerSettings(port)), "Peer"))
    {
        EXPECT_TRUE(context.init());
    }
    ~PeerSide()
    {
        agent.reset();
        qor::message_loop::run_for(100);
    }

    DialogInfoTestAgent& make(const Values& values, const std::vector<std::string>& blf)
    {
        Values all = values;
        all.insert(all.end(),
                   {{"username", "alice"}, {"host", "127.0.0.1"}, {"transport", "udp"}, {"callPickupPrefix", "**"}});
        const Account account(storeAccountIn(*context.getSettings(), "a1", all, {blfList(blf)}),
                              *context.getSettings());
        agent = std::make_unique<DialogInfoTestAgent>(context, &controller, &presence, account, ua.get());
        agent->setDialogInfoCallback([this] { ++changes; });
        log.attach(*agent);
        return *agent;
    }
    std::string state(const std::string& entity) { return text(blfStateName(agent->get(ref(entity)).state)); }
    // Runs the loop in real time, with the collection's heartbeat, until the entity is in the state.
    bool awaitState(const std::string& entity, const std::string& wanted, int milliseconds = 10000)
    {
        return qor::message_loop::run_until(
            [&] {
                agent->heartBeatDialogEvents();
                return state(entity) == wanted;
            },
            milliseconds);
    }

    qor::test::temp_folder folder;
    Sip::Test::PeerAgent side;
    Siphone::Shared phones;
    TestContext context;
    FakeController controller;
    PresenceHolder presence;
    qor::auto_ptr<SipPhone> ua;
    std::unique_ptr<DialogInfoTestAgent> agent;
    NotificationLog log;
    int changes = 0;
};

// kamailio as the dialog-event server, and SIPp as bob's phone behind it.
struct Servers
{
    Servers()
        : kamailio(qor::test::kamailio_presence_peer(folder)),
          bob(qor::test::sipp_scenario(folder, "uas", uasScenario, 1))
    {
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio;
    qor::test::peer bob;
};

// The server's configuration and tables written, or the test skipped (failed under CI) without the programs.
#define PREPARE_SERVERS(servers)                                                                                       \
    do {                                                                                                               \
        QOR_REQUIRE_PEER_PROGRAM((servers).kamailio);                                                                  \
        QOR_REQUIRE_PEER_PROGRAM((servers).bob);                                                                       \
        if (!qor::test::write_kamailio_dialog_config((servers).folder, (servers).kamailio.port(),                      \
                                                     (servers).bob.port())) {                                          \
            if (qor::test::under_ci())                                                                                 \
                FAIL() << qor::test::kamailio_presence_missing;                                                        \
            GTEST_SKIP() << qor::test::kamailio_presence_missing;                                                      \
        }                                                                                                              \
    } while (false)

#define START_SERVERS(servers)                                                                                         \
    do {                                                                                                               \
        ASSERT_TRUE((servers).kamailio.start());                                                                       \
        ASSERT_TRUE((servers).bob.start());                                                                            \
    } while (false)

// Runs dave's call to bob and follows bob's lamp through it: ringing with its pickup address, then established,
// then idle.
void followCall(Servers& servers, PeerSide& us)
{
    qor::test::peer dave(Sip::Test::sippCalling(servers.folder, uacScenario, servers.kamailio.port()));
    QOR_START_PEER(dave);
    EXPECT_TRUE(us.awaitState("sip:bob@127.0.0.1", "Ringing")) << servers.kamailio.output();
    EXPECT_EQ(text(us.agent->get("sip:bob@127.0.0.1").callPickupUri), "**bob");
    EXPECT_TRUE(us.awaitState("sip:bob@127.0.0.1", "Established")) << servers.kamailio.output();
    EXPECT_TRUE(us.awaitState("sip:bob@127.0.0.1", "Idle")) << servers.kamailio.output();
    Sip::Test::expectPassed(dave, servers.folder, "uac");
}

TEST(DialogInfoPeers, SeparateSubscriptionsFollowACallThroughKamailio)
{
    Servers servers;
    PREPARE_SERVERS(servers);
    START_SERVERS(servers);
    PeerSide us(servers.kamailio.port());
    us.make({}, {"sip:bob@127.0.0.1", "sip:carol@127.0.0.1", "sip:ghost@127.0.0.1"});
    us.agent->subscribeForDialogEvents();
    // carol has no dialog: the server's dummy one leaves her idle; the server knows no ghost.
    EXPECT_TRUE(us.awaitState("sip:carol@127.0.0.1", "Idle")) << servers.kamailio.output();
    EXPECT_TRUE(us.awaitState("sip:ghost@127.0.0.1", "Not Found")) << servers.kamailio.output();
    EXPECT_TRUE(us.awaitState("sip:bob@127.0.0.1", "Idle")) << servers.kamailio.output();
    followCall(servers, us);
}

TEST(DialogInfoPeers, AListSubscriptionFollowsACallFromItsMultipartNotifies)
{
    Servers servers;
    PREPARE_SERVERS(servers);
    qor::test::add_kamailio_xcap_document(
        servers.folder, "alice", 8, "/xcap/rls-services/users/sip:alice@127.0.0.1/index",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\" "
        "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><service uri=\"sip:blf-list@127.0.0.1\"><list "
        "name=\"blf\"><rl:entry uri=\"sip:bob@127.0.0.1\"/><rl:entry uri=\"sip:carol@127.0.0.1\"/></list>"
        "<packages><package>dialog</package></packages></service></rls-services>");
    START_SERVERS(servers);
    PeerSide us(servers.kamailio.port());
    us.make({{"blfMonitoredListUri", "sip:blf-list@127.0.0.1"}}, {"sip:bob@127.0.0.1", "sip:carol@127.0.0.1"});
    // The list's NOTIFY bodies as they reach alice, and what the agent made of each.
    std::vector<std::string> bodies;
    const qor::auto_ptr<qor::handle> seen = us.ua->registerBodyCallback(
        "multipart/related", Sip::Shared::BodyCallback([&bodies](qor::auto_ptr<qor::xml::tree>, qor::string body) {
            bodies.push_back(text(body));
        }));
    qor_test::incident_recorder recorder;
    us.agent->subscribeForDialogEvents();
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const auto* list = dynamic_cast<const DialogSubscriptionAgentAggregate*>(us.agent->subscriptionAgent());
            return list && list->subscription() &&
                   list->subscription()->state() == Sip::Subscription::State::Subscribed;
        },
        10000))
        << servers.kamailio.output();
    followCall(servers, us);
    EXPECT_NE(servers.kamailio.output().find("multipart/related"), std::string::npos) << servers.kamailio.output();

    // The server's first NOTIFY lists the members before it knows them: its rlmi part alone, which updates
    // nothing. Each later one gives one update per dialog-info part.
    qor::test::run_ready();
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_NE(bodies[0].find("application/rlmi+xml"), std::string::npos) << bodies[0];
    EXPECT_EQ(bodies[0].find("application/dialog-info+xml"), std::string::npos) << bodies[0];
    std::vector<size_t> updates;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        if (entry.message.rfind("Registration::AgentWithDialogInfo::onDialogNotify", 0) == 0)
            updates.push_back(0);
        else if (entry.message.rfind("Registration::AgentWithDialogInfo::processDialogInfo", 0) == 0 &&
                 !updates.empty())
            ++updates.back();
    }
    // A NOTIFY that came meanwhile may have reached one side alone.
    ASSERT_GE(std::min(updates.size(), bodies.size()), 2u);
    for (size_t i = 0; i < std::min(updates.size(), bodies.size()); ++i) {
        EXPECT_EQ(updates[i], qor::test::occurrences(bodies[i], "application/dialog-info+xml")) << bodies[i];
    }
}

TEST(DialogInfoPeers, AfterKamailioRestartsTheFailedSubscriptionComesBackOnItsRetryDelays)
{
    using State = Sip::Subscription::State;
    Servers servers;
    PREPARE_SERVERS(servers);
    START_SERVERS(servers);
    // The agent's clock moves only when the test moves it, its draws seeded; the server keeps real time.
    qor::test::manual_clock clock;
    Sip::Test::SeededThreadGenerator seeded{4711};
    PeerSide us(servers.kamailio.port());
    us.make({}, {"sip:carol@127.0.0.1"});
    us.agent->subscribeForDialogEvents();
    ASSERT_TRUE(us.awaitState("sip:carol@127.0.0.1", "Idle")) << servers.kamailio.output();
    const auto* agent = dynamic_cast<const DialogSubscriptionAgentSeparate*>(us.agent->subscriptionAgent());
    ASSERT_NE(agent, nullptr);
    const qor::stable_string carol = qor::stable_string::intern("sip:carol@127.0.0.1");
    const Sip::Subscription& subscription = *agent->subscription(carol);
    ASSERT_EQ(subscription.state(), State::Subscribed);

    // The refresh finds the server gone and fails when its transaction gives up.
    servers.kamailio.stop();
    clock.advance(std::chrono::seconds(subscription.expires()));
    for (int second = 0; second < 64 && subscription.state() != State::NotSubscribed; ++second)
        clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(subscription.state(), State::NotSubscribed);
    EXPECT_EQ(us.state("sip:carol@127.0.0.1"), "Error");
    const int32_t delay = agent->record(carol)->retryDelayMs;
    EXPECT_GE(delay, 30000);
    EXPECT_LE(delay, 60000);

    qor::test::peer restarted(
        qor::test::kamailio_again(qor::test::kamailio_presence_peer(servers.folder), servers.kamailio));
    QOR_START_PEER(restarted);
    const auto subscribes = [&] { return qor::test::occurrences(restarted.output(), "got SUBSCRIBE sip:carol@"); };
    // Nothing goes out before the deadline, a SUBSCRIBE in a new dialog at it.
    const auto recoverAtTheDeadline = [&] {
        clock.advance(std::chrono::milliseconds(agent->record(carol)->retryDeadlineMs -
                                                DialogSubscriptionAgent::nowMilliseconds() - 1));
        us.agent->heartBeatDialogEvents();
        EXPECT_EQ(subscription.state(), State::NotSubscribed);
        clock.advance(std::chrono::milliseconds(1));
        us.agent->heartBeatDialogEvents();
        EXPECT_EQ(subscription.state(), State::Subscribing);
    };
    recoverAtTheDeadline();
    // It reaches the server, but the channel had heard nothing for over 40 s with requests out: the transport
    // takes it for dead and fails the transaction. The next retry, later by 30 to 60 s more, goes on a new one.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return subscribes() == 1 && subscription.state() == State::NotSubscribed; }, 10000))
        << restarted.output();
    EXPECT_GE(agent->record(carol)->retryDelayMs, delay + 30000);
    EXPECT_LE(agent->record(carol)->retryDelayMs, delay + 60000);
    recoverAtTheDeadline();
    EXPECT_TRUE(us.awaitState("sip:carol@127.0.0.1", "Idle")) << restarted.output();
    EXPECT_EQ(subscription.state(), State::Subscribed);
    EXPECT_EQ(agent->record(carol)->retryDelayMs, 0);
    EXPECT_EQ(subscribes(), 2u) << restarted.output();
}

TEST(DialogInfoPeers, AVoicemailSummaryPublishedToKamailioReachesTheRecordOnce)
{
    Servers servers;
    PREPARE_SERVERS(servers);
    START_SERVERS(servers);
    PeerSide us(servers.kamailio.port());
    us.context.applyPreferenceValues([] {
        qor::small_string_map<> map;
        map["vmcheck"] = "1";
        return map;
    }());
    us.make({}, {});
    us.agent->registerMessageSummaryHandler();
    // The bodies as they reach alice, beside the agent's handler.
    std::vector<std::string> bodies;
    const qor::auto_ptr<qor::handle> seen = us.ua->registerBodyCallback(
        "application/simple-message-summary",
        Sip::Shared::BodyCallback(
            [&bodies](qor::auto_ptr<qor::xml::tree>, qor::string body) { bodies.push_back(text(body)); }));
    const auto announced = [&] {
        int count = 0;
        for (const std::string& entry : us.log.entries)
            count += entry == "voicemail a1";
        return count;
    };
    // Once `count` bodies with the counts have come, and what they posted to the agent has run.
    const auto summaries = [&](const std::string& counts, size_t count) {
        const bool arrived = qor::message_loop::run_until(
            [&] {
                size_t found = 0;
                for (const std::string& body : bodies)
                    found += body.find("Voice-Message: " + counts) != std::string::npos;
                return found >= count;
            },
            10000);
        qor::test::run_ready();
        return arrived;
    };
    us.agent->updateMessageSummarySubscription();
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const Sip::Subscription* subscription = us.agent->messageSummarySubscription();
            return subscription && subscription->state() == Sip::Subscription::State::Subscribed;
        },
        10000))
        << servers.kamailio.output();

    // Each PUBLISH comes back as a NOTIFY of the same summary; only the first is announced.
    qor::test::peer voicemail(Sip::Test::sippCalling(servers.folder, publishScenario, servers.kamailio.port()));
    QOR_START_PEER(voicemail);
    ASSERT_TRUE(summaries("2/8", 1)) << servers.kamailio.output();
    EXPECT_EQ(announced(), 1);
    const Voicemail::Record& record = *us.agent->getVoicemailRecord();
    EXPECT_EQ(record.newMessages, 2);
    EXPECT_EQ(record.oldMessages, 8);
    EXPECT_TRUE(record.messagesWaiting);
    EXPECT_EQ(text(record.account), "alice");
    ASSERT_TRUE(summaries("2/8", 2)) << servers.kamailio.output();
    EXPECT_EQ(announced(), 1) << servers.kamailio.output();
    Sip::Test::expectPassed(voicemail, servers.folder, "uac");

    // The voicemail server's own NOTIFY, straight to alice's address outside the subscription, is taken too.
    const uint16_t ours = us.ua->record().sip().currentChannelAddresses().local.port;
    ASSERT_NE(ours, 0);
    qor::test::peer unsolicited(Sip::Test::sippCalling(servers.folder, unsolicitedScenario, ours));
    QOR_START_PEER(unsolicited);
    ASSERT_TRUE(summaries("3/8", 1)) << unsolicited.output();
    EXPECT_EQ(announced(), 2);
    EXPECT_EQ(us.agent->getVoicemailRecord()->newMessages, 3);
    Sip::Test::expectPassed(unsolicited, servers.folder, "uac");
}
} // namespace
