// A subscription against a SIPp notifier on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Subscription.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::Subscription;
using Sip::Test::PeerAgent;
using State = Subscription::State;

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
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri.userName = "bob";
    request->Uri.domain = "example.org";
    request->To = request->Uri;
    request->Package = "presence";
    request->Accept.push_back("application/pidf+xml");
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
} // namespace
