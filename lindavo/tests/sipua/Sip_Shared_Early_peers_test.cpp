// Early dialogs and the record-routing proxy against real peers on 127.0.0.1 over the standard transport:
// kamailio as a registrar proxy, SIPp as the user agent server behind it or on its own.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Dialog.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Shared;
using Sip::Test::attribute_of;
using Sip::Test::codesOf;
using Sip::Test::Outcomes;
using Sip::Test::PeerAgent;
using Sip::Test::peerSettings;
using tree = qor::xml::tree;

const std::string scenarioHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";

// An answer of SIPp to the last request it received, with the lines given after the usual ones.
std::string reply(const std::string& status, const std::string& lines = "")
{
    return "<send><![CDATA[\n\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n" + lines +
           "Content-Length: 0\n\n]]></send>\n";
}

// A UAS that answers one OPTIONS 200.
const std::string optionsUas =
    scenarioHead + "<scenario name=\"options uas\">\n<recv request=\"OPTIONS\"/>\n" + reply("200 OK") + "</scenario>\n";

// A UAS that answers an INVITE reliably: 180 RSeq 1, the same 180 again, 183 RSeq 3 and 180 RSeq 2, so that
// it takes exactly two PRACKs, for RSeq 1 and 2: any other fails it, before its turn or by its RAck. Then 200,
// and it expects the ACK and a BYE.
std::string reliableUas()
{
    // After the first PRACK, [last_...] names the PRACK: the answers to the INVITE take its Via and CSeq from
    // what the INVITE had, and the To that has the tag by then.
    const auto provisional = [](const std::string& status, const std::string& rseq, bool first) {
        return "<send><![CDATA[\n\nSIP/2.0 " + status + "\nVia: [$via]\n[last_From:]\n[last_To:]" +
               (first ? ";tag=[pid]SIPpTag01[call_number]" : "") +
               "\n[last_Call-ID:]\nCSeq: [$cseq]\nContact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n" +
               (rseq.empty() ? "" : "Require: 100rel\nRSeq: " + rseq + "\n") + "Content-Length: 0\n\n]]></send>\n";
    };
    const auto prack = [](const std::string& rseq) {
        return "<recv request=\"PRACK\"><action><ereg regexp=\"" + rseq +
               " 1 INVITE\" search_in=\"hdr\" header=\"RAck:\" check_it=\"true\" assign_to=\"rack" + rseq +
               "\"/></action></recv>\n" + reply("200 OK");
    };
    return scenarioHead +
           "<scenario name=\"100rel uas\">\n<recv request=\"INVITE\"><action>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"via\"/>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/></action></recv>\n" +
           provisional("180 Ringing", "1", true) + prack("1") + provisional("180 Ringing", "1", false) +
           provisional("183 Session Progress", "3", false) + provisional("180 Ringing", "2", false) + prack("2") +
           provisional("200 OK", "", false) + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
           reply("200 OK", "X-Racks: [$rack1] [$rack2]\n") + "</scenario>\n";
}

TEST(SipEarlyPeers, KamailioRoutesToTheUserAgentRegisteredBehindIt)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    qor::test::peer uas(qor::test::sipp_scenario(folder, "uas", optionsUas, 1));
    QOR_START_PEER(kamailio);
    QOR_START_PEER(uas);

    PeerAgent side(peerSettings(kamailio.port(), ""));
    EXPECT_EQ(Sip::Test::registerBobAt(side, uas.port()), (std::vector<std::string>{"200"})) << kamailio.output();

    Outcomes options;
    qor::auto_ptr<Shared::ClientRequestId> optionsId = Sip::Test::writeRequest(*side.agent, "OPTIONS", options);
    ASSERT_TRUE(side.await(options)) << kamailio.output() << uas.output();
    EXPECT_EQ(codesOf(options), (std::vector<std::string>{"200"})) << kamailio.output() << uas.output();
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
}

TEST(SipEarlyPeers, AReliableUasGetsTwoPracksAndTheAgentEndsTheCallItsUserLeft)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer uas(qor::test::sipp_scenario(folder, "uas", reliableUas(), 1));
    QOR_START_PEER(uas);

    qor::auto_ptr<Sip::Settings> settings = peerSettings(uas.port(), "");
    settings->optional.enableEarlySessionUpdates = true;
    PeerAgent side(std::move(settings));
    // The user lets the early dialog go at once: the agent acknowledges the 2xx and sends the BYE itself.
    Sip::Test::CreateOutcomes outcomes;
    outcomes.keepDialogs = false;
    qor::auto_ptr<tree> bye(new tree(qor::stable_string::intern("Request")));
    bye->attributes["method"] = qor::array_const_ref<char>("BYE");
    bye->attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
    (*bye)["Headers"]["Via-List"]["Via"];
    qor::auto_ptr<Sip::CreateDialogRequestId> id = Sip::Test::startDialogRequest(*side.agent, outcomes, std::move(bye));

    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            return !outcomes.events.empty() && outcomes.events.back() == "200 request" && side.agent->dialogs().empty();
        },
        15000))
        << uas.output() << folder.read("uas-errors.log");
    EXPECT_EQ(outcomes.events, (std::vector<std::string>{"180 dialog", "180", "200 request"}));
    EXPECT_TRUE(outcomes.errors.empty());
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
}
} // namespace
