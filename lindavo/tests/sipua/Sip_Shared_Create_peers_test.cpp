// The agent's dialog-creating requests against a real user agent server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Sip::Shared;
using Sip::Test::CreateOutcomes;
using Sip::Test::Outcomes;
using Sip::Test::PeerAgent;

// The head of an answer to the last request, tagged as the UAS's side of the dialog.
const std::string answerHead = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                               "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n";
// The head of an answer to a request inside the dialog, whose To has the tag already.
const std::string inDialogHead = "[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n" + steps + "</scenario>\n";
}

std::string send(const std::string& statusLine, const std::string& head)
{
    return "<send><![CDATA[\n\n" + statusLine + "\n" + head + "Content-Length: 0\n\n]]></send>\n";
}

bool await(const std::function<bool()>& done)
{
    return qor::message_loop::run_until(done, 10000);
}

// An INVITE to bob through the UAS, and what came back.
struct Invite
{
    explicit Invite(const qor::test::peer& uas) : peer(Sip::Test::peerSettings(uas.port(), "unused"))
    {
        id = peer.agent->createDialog(Sip::Test::dialogRequest(*peer.agent), {}, created.onResponse(),
                                      created.onError());
    }
    bool awaitResponses(size_t count)
    {
        return await([&] { return created.responses.size() >= count || !created.errors.empty(); });
    }

    PeerAgent peer;
    CreateOutcomes created;
    qor::auto_ptr<Sip::CreateDialogRequestId> id;
};

TEST(SipCreateDialogPeers, AnInviteAnsweredAcknowledgedAndEndedBySipp)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The BYE gets 200 only after the ACK, else 500.
    qor::test::peer uas(qor::test::sipp_scenario(
        folder, "uas",
        scenario("<recv request=\"INVITE\"/>\n" + send("SIP/2.0 180 Ringing", answerHead) +
                 send("SIP/2.0 200 OK", answerHead) +
                 "<recv request=\"ACK\" optional=\"true\" next=\"acknowledged\"/>\n<recv request=\"BYE\"/>\n" +
                 send("SIP/2.0 500 No ACK", inDialogHead) +
                 "<nop next=\"end\"/>\n<label id=\"acknowledged\"/>\n<recv request=\"BYE\"/>\n" +
                 send("SIP/2.0 200 OK", inDialogHead) + "<label id=\"end\"/>\n"),
        1));
    QOR_START_PEER(uas);

    Invite invite(uas);
    ASSERT_TRUE(invite.awaitResponses(2)) << uas.output();
    ASSERT_EQ(invite.created.codes(), (std::vector<std::string>{"180", "200+dialog+request"})) << uas.output();
    CreateOutcomes::Response& answered = invite.created.responses[1];
    answered.dialog->writeACK(answered.response->clone(),
                              answered.dialog->createACK(*answered.request, *answered.response));

    Outcomes bye;
    qor::auto_ptr<Shared::ClientRequestId> byeId =
        answered.dialog->writeClientRequest(Sip::Test::inDialogRequest("BYE"), bye.onResponse(), bye.onError());
    ASSERT_TRUE(invite.peer.await(bye)) << uas.output();
    ASSERT_EQ(bye.responses.size(), 1u) << uas.output();
    EXPECT_EQ(bye.responses[0].code, "200");
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
}

TEST(SipCreateDialogPeers, ACancelAfterTheRingingCarriesOurWarning)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // Only a CANCEL with the Warning is answered; without it our CANCEL and INVITE stay pending.
    qor::test::peer uas(qor::test::sipp_scenario(
        folder, "uas",
        scenario("<recv request=\"INVITE\">\n<action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
                 "assign_to=\"invite\"/></action>\n</recv>\n" +
                 send("SIP/2.0 180 Ringing", answerHead) +
                 "<recv request=\"CANCEL\">\n<action><ereg regexp=\"399 .*Moved on\" search_in=\"hdr\" "
                 "header=\"Warning:\" assign_to=\"warning\"/></action>\n</recv>\n"
                 "<nop test=\"warning\" next=\"warned\"/>\n<pause milliseconds=\"20000\"/>\n"
                 "<label id=\"warned\"/>\n" +
                 send("SIP/2.0 200 OK", inDialogHead) +
                 send("SIP/2.0 487 Request Terminated",
                      "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                      "CSeq: [$invite] INVITE\n") +
                 "<recv request=\"ACK\"/>\n<Reference variables=\"warning\"/>\n"),
        1));
    QOR_START_PEER(uas);

    Invite invite(uas);
    ASSERT_TRUE(invite.awaitResponses(1)) << uas.output();
    ASSERT_EQ(invite.created.codes(), std::vector<std::string>{"180"}) << uas.output();
    invite.id->cancelWarning = Sip::Warning("Moved on");
    invite.id.reset();
    Shared& agent = *invite.peer.agent;
    EXPECT_TRUE(await([&] { return agent.createDialogRequests().empty() && agent.cancelTransactions().empty(); }))
        << uas.output();
    EXPECT_EQ(invite.created.responses.size(), 1u);
    EXPECT_TRUE(invite.created.errors.empty());
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
}
} // namespace
