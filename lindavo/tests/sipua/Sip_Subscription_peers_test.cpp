// A subscription against a SIPp notifier on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Subscription.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Subscription;
using Sip::Test::PeerAgent;
using State = Subscription::State;

// A subscription to bob's presence at the domain.
qor::auto_ptr<Sip::SubscriptionRequest> bobsPresence(const char* domain)
{
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri.userName = "bob";
    request->Uri.domain = domain;
    request->To = request->Uri;
    request->Package = "presence";
    request->Accept.push_back("application/pidf+xml");
    return request;
}

// A notifier that sends its NOTIFY before the 200 to the SUBSCRIBE, wants it answered 200, sends an INFO in the
// dialog that it wants answered 501, and answers the unsubscription 200.
std::string notifierScenario()
{
    const std::string tag = "[pid]SIPpTag01[call_number]";
    const auto request = [&](const std::string& method, const std::string& cseq, const std::string& lines,
                             const std::string& body) {
        return "<send><![CDATA[\n\n" + method +
               " [$contact] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "From: <sip:bob@example.org>;tag=" +
               tag + "\nTo: [$from]\n[last_Call-ID:]\nCSeq: " + cseq + " " + method +
               "\nContact: <sip:bob@[local_ip]:[local_port]>\nMax-Forwards: 70\n" + lines +
               "Content-Length: [len]\n\n" + body + "]]></send>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"notifier\">\n"
           "<recv request=\"SUBSCRIBE\"><action>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"from\"/>"
           "<ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"contact\"/>"
           "</action></recv>\n" +
           request("NOTIFY", "1",
                   "Event: presence\nSubscription-State: active;expires=600\nContent-Type: application/pidf+xml\n",
                   "<presence/>") +
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=" + tag +
           "\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:bob@[local_ip]:[local_port]>\nExpires: 600\n"
           "Content-Length: 0\n\n]]></send>\n"
           "<recv response=\"200\"/>\n" +
           request("INFO", "2", "", "") + "<recv response=\"501\"/>\n<recv request=\"SUBSCRIBE\"/>\n" +
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Content-Length: 0\n\n]]></send>\n</scenario>\n";
}

TEST(SipSubscriptionPeers, ANotifyBeforeTheAnswerIsDeliveredAndTheUnsubscriptionEndsIt)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer notifier(qor::test::sipp_scenario(folder, "notifier", notifierScenario(), 1));
    QOR_REQUIRE_PEER_PROGRAM(notifier);
    QOR_START_PEER(notifier);

    PeerAgent side(Sip::Test::peerSettings(notifier.port(), ""));
    qor::auto_ptr<Sip::SubscriptionRequest> request = bobsPresence("example.org");
    std::vector<std::string> bodies;
    qor::auto_ptr<Subscription> subscription(new Subscription(
        *side.agent, std::move(request), Subscription::TextBodyCallback([&](qor::string type, qor::string body) {
            bodies.push_back(Sip::Test::text_of(type) + " " + Sip::Test::text_of(body));
        })));
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return subscription->state() == State::Subscribed && !bodies.empty(); }, 10000))
        << notifier.output() << folder.read("notifier-errors.log");
    EXPECT_EQ(bodies, std::vector<std::string>{"application/pidf+xml <presence/>"});
    // The INFO is answered 501 and changes nothing; then the unsubscription goes out as the object does.
    qor::message_loop::run_until([] { return false; }, 500);
    EXPECT_EQ(subscription->state(), State::Subscribed);
    subscription.reset();
    EXPECT_EQ(notifier.wait_exit(std::chrono::seconds(10)), 0)
        << notifier.output() << folder.read("notifier-errors.log");
}

TEST(SipSubscriptionPeers, A423WithoutMinExpiresErrsAndNothingFollows)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // Another SUBSCRIBE during the pause would end the scenario with an unexpected message.
    const std::string scenario =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"brief\">\n"
        "<recv request=\"SUBSCRIBE\"/>\n<send><![CDATA[\n\nSIP/2.0 423 Interval Too Brief\n[last_Via:]\n[last_From:]\n"
        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
        "<pause milliseconds=\"500\"/>\n</scenario>\n";
    qor::test::peer notifier(qor::test::sipp_scenario(folder, "brief", scenario, 1));
    QOR_START_PEER(notifier);

    PeerAgent side(Sip::Test::peerSettings(notifier.port(), ""));
    Subscription subscription(*side.agent, bobsPresence("example.org"),
                              Subscription::TextBodyCallback([](qor::string, qor::string) {}));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return subscription.state() == State::Error; }, 10000))
        << notifier.output();
    EXPECT_EQ(Sip::Test::errorText(subscription.errors()),
              "SIP 1 Missing Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ");
    EXPECT_TRUE(
        qor::message_loop::run_until([&] { return notifier.wait_exit(std::chrono::milliseconds(0)) >= 0; }, 5000));
    EXPECT_EQ(notifier.wait_exit(std::chrono::milliseconds(0)), 0) << folder.read("brief-errors.log");
    EXPECT_EQ(subscription.state(), State::Error);
}

// Kamailio's presence server with a floor of 120 s and its subscriptions in memory alone.
class SipSubscriptionKamailioPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, {.min_expires = 120, .memory_subscriptions = true});
        QOR_START_PEER(kamailio);
    }

    // Our subscription to bob's presence at the server, asking for the Expires given.
    qor::auto_ptr<Subscription> subscribe(const char* expires)
    {
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "");
        settings->domain = "127.0.0.1";
        settings->optional.preferredSubscriptionExpires = expires;
        side.reset(new PeerAgent(std::move(settings)));
        qor::auto_ptr<Sip::SubscriptionRequest> request = bobsPresence("127.0.0.1");
        return qor::auto_ptr<Subscription>(new Subscription(
            *side->agent, std::move(request), Subscription::TextBodyCallback([this](qor::string, qor::string body) {
                bodies.push_back(Sip::Test::text_of(body));
            })));
    }

    bool subscribed(Subscription& subscription)
    {
        return qor::message_loop::run_until([&] { return subscription.state() == State::Subscribed; }, 10000);
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_presence_peer(folder)};
    qor::auto_ptr<PeerAgent> side;
    std::vector<std::string> bodies;
};

TEST_F(SipSubscriptionKamailioPeers, ABriefExpiresIsRaisedToTheServersFloor)
{
    qor::auto_ptr<Subscription> subscription = subscribe("60");
    ASSERT_TRUE(subscribed(*subscription)) << kamailio.output();
    EXPECT_EQ(subscription->expires(), 120u);
    EXPECT_EQ(Sip::Test::text_of(subscription->lastCode()), "200");
}

TEST_F(SipSubscriptionKamailioPeers, APublicationReachesTheBodyCallback)
{
    qor::auto_ptr<Subscription> subscription = subscribe("300");
    ASSERT_TRUE(subscribed(*subscription)) << kamailio.output();
    const std::string publish =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"publisher\">\n"
        "<send retrans=\"500\"><![CDATA[\n\nPUBLISH sip:bob@127.0.0.1 SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "From: <sip:bob@127.0.0.1>;tag=[pid]SIPpTag07\nTo: <sip:bob@127.0.0.1>\nCall-ID: [call_id]\n"
        "CSeq: 1 PUBLISH\nMax-Forwards: 70\nEvent: presence\nExpires: 600\n"
        "Content-Type: application/pidf+xml\nContent-Length: [len]\n\n"
        "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:bob@127.0.0.1\">"
        "<tuple id=\"sipp-tuple\"><status><basic>open</basic></status></tuple></presence>]]></send>\n"
        "<recv response=\"200\"/>\n</scenario>\n";
    qor::test::peer::settings settings = qor::test::sipp_scenario(folder, "publisher", publish, 1);
    settings.command.push_back("127.0.0.1:" + std::to_string(kamailio.port()));
    qor::test::peer publisher(settings);
    QOR_START_PEER(publisher);
    const auto published = [&] {
        for (const std::string& body : bodies)
            if (body.find("sipp-tuple") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(qor::message_loop::run_until(published, 10000)) << kamailio.output();
    EXPECT_EQ(publisher.wait_exit(std::chrono::seconds(10)), 0) << folder.read("publisher-errors.log");
    EXPECT_EQ(subscription->state(), State::Subscribed);
}

TEST_F(SipSubscriptionKamailioPeers, ARefreshAfterTheServersRestartStartsANewDialog)
{
    qor::auto_ptr<Subscription> subscription = subscribe("300");
    ASSERT_TRUE(subscribed(*subscription)) << kamailio.output();
    kamailio.stop();
    // The same server again on the same port, having forgotten the subscription.
    qor::test::peer restarted(qor::test::kamailio_again(qor::test::kamailio_presence_peer(folder), kamailio));
    QOR_START_PEER(restarted);

    // The refresh that the network change starts gets 481; a new subscription follows.
    side->agent->networkParametersChanged();
    const auto subscribes = [&] { return qor::test::occurrences(restarted.output(), "got SUBSCRIBE"); };
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return subscribes() >= 2 && subscription->state() == State::Subscribed; }, 10000))
        << Sip::Test::text_of(Subscription::stateName(subscription->state())) << restarted.output();
    EXPECT_EQ(subscribes(), 2u) << restarted.output();
    EXPECT_EQ(Sip::Test::text_of(subscription->lastCode()), "200");
}
} // namespace
