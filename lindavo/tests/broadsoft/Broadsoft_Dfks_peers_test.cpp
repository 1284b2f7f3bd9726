/*
 * Runs a feature-event subscription against a SIPp process that plays the server, through
 * subscribing, a notification, a refresh and the unsubscription. The scenario text fixes the order
 * of messages, and the test advances only once the client's state shows the previous exchange is
 * done. What the client sent is judged by SIPp's own checks, so a wrong request surfaces as a
 * failed wait or a nonzero exit.
 */
#include "broadsoft/Broadsoft_Dfks.h"

#include "Sip_TestPeerAgent.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Broadsoft::Dfks;

// A feature-event server: answers the SUBSCRIBE, reports do-not-disturb on, wants the refresh that follows to
// ask for forwarding to +15550100, and answers it and the unsubscription.
std::string serverScenario()
{
    // The first 200 and the NOTIFY's From must carry the same tag, or the NOTIFY would not belong
    // to the dialog that the 200 set up.
    const std::string tag = "[pid]SIPpTag01[call_number]";
    // No tag is added here: the request answered is inside the dialog, so its copied To already
    // has one.
    const std::string ok = "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
                           "[last_CSeq:]\nContact: <sip:as@[local_ip]:[local_port]>\nExpires: 600\n"
                           "Content-Length: 0\n\n]]></send>\n";
    const std::string event =
        "<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
        "<device>1234</device><doNotDisturbOn>true</doNotDisturbOn></DoNotDisturbEvent>";
    // The whole From value is kept because the NOTIFY's To needs the subscriber's tag; the Contact
    // match stops at > or ; to leave a bare URI for the request line. A failed check_it fails the
    // call. X-Seen uses type and number, since SIPp rejects a scenario that assigns a variable and
    // never reads it.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"feature events\">\n"
           "<recv request=\"SUBSCRIBE\"><action>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"from\"/>"
           "<ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"contact\"/>"
           "<ereg regexp=\"as-feature-event\" search_in=\"hdr\" header=\"Event:\" check_it=\"true\" "
           "assign_to=\"event\"/>"
           "</action></recv>\n"
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=" +
           tag +
           "\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:as@[local_ip]:[local_port]>\nExpires: 600\n"
           "Content-Length: 0\n\n]]></send>\n"
           "<send><![CDATA[\n\nNOTIFY [$contact] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];"
           "branch=[branch]\nFrom: <sip:alice@example.com>;tag=" +
           tag +
           "\nTo: [$from]\n[last_Call-ID:]\nCSeq: 1 NOTIFY\nContact: <sip:as@[local_ip]:[local_port]>\n"
           "Max-Forwards: 70\nEvent: [$event]\nSubscription-State: active;expires=600\n"
           "Content-Type: application/x-as-feature-event+xml\nContent-Length: [len]\n\n" +
           event +
           "]]></send>\n"
           "<recv response=\"200\"/>\n"
           "<recv request=\"SUBSCRIBE\"><action>"
           "<ereg regexp=\"<forwardingType>forwardImmediate</forwardingType>\" search_in=\"body\" check_it=\"true\" "
           "assign_to=\"type\"/>"
           "<ereg regexp=\"<forwardDN>\\+15550100</forwardDN>\" search_in=\"body\" check_it=\"true\" "
           "assign_to=\"number\"/>"
           "</action></recv>\n"
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContact: <sip:as@[local_ip]:[local_port]>\nX-Seen: [$type] [$number]\nExpires: 600\n"
           "Content-Length: 0\n\n]]></send>\n"
           "<recv request=\"SUBSCRIBE\"/>\n" +
           ok + "</scenario>\n";
}

TEST(BroadsoftDfksPeers, FollowsTheServerAndAsksForForwardingInARefresh)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer server(qor::test::sipp_scenario(folder, "features", serverScenario(), 1));
    QOR_REQUIRE_PEER_PROGRAM(server);
    QOR_START_PEER(server);

    Sip::Test::PeerAgent side(Sip::Test::peerSettings(server.port(), ""));
    qor::auto_ptr<Dfks> dfks(new Dfks(side.dispatcher));
    dfks->start(*side.agent);
    // Subscribed alone could hold before the NOTIFY is handled, and a refresh sent then would
    // reach SIPp while it still expects the 200 to its NOTIFY.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return dfks->state() == Dfks::State::Subscribed && dfks->values().doNotDisturb == 1; }, 10000))
        << server.output() << folder.read("features-errors.log");

    dfks->setForwardImmediate({1, "+15550100"});
    // Checked before the loop runs again; were the state still Subscribed, the next wait would end
    // at once without any refresh answered.
    EXPECT_EQ(dfks->state(), Dfks::State::Updating);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return dfks->state() == Dfks::State::Subscribed; }, 10000))
        << server.output() << folder.read("features-errors.log");
    // Destroying the object sends the last SUBSCRIBE the scenario waits for; SIPp cannot finish
    // before it.
    dfks.reset();
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(10)), 0) << server.output() << folder.read("features-errors.log");
}
} // namespace
