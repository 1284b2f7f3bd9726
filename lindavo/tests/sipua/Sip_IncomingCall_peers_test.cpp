// Incoming calls over the standard transport from real user agents on 127.0.0.1: baresip dials us, and SIPp
// transfers the call it made to a SIPp target.
#include "Sip_TestPeerCall.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Sip::Call;
using Sip::IncomingCall;
using Sip::Test::Callee;
using Sip::Test::expectPassed;
using Sip::Test::sippCalling;

const char ourSdp[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

TEST(SipIncomingCallPeers, BaresipDialsUsWeAcceptAndItsHangupEndsTheCall)
{
    qor::test::baresip_peer baresip;
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    const uint16_t port = qor::test::free_port();
    Callee us(port);

    const std::string dialed = baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(dialed.empty());
    IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << baresip.program.output();
    ASSERT_TRUE(incoming->offer());
    EXPECT_EQ(incoming->state(), IncomingCall::State::Undecided);
    incoming->ringing();
    qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(ourSdp), "Peer", {});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->state(), Call::State::Established);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->inviteState() == Call::InviteState::Idle; }, 10000))
        << baresip.program.output();
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());

    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(us.awaitState(*call, Call::State::Terminated)) << baresip.program.output();
    call.reset();
    qor::message_loop::run_for(50);
}

const std::string sippHead = "[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n";
// SIPp's 200 to the request it received last.
const std::string sippOk = "<send><![CDATA[\n\nSIP/2.0 200 OK\n" + sippHead + "Content-Length: 0\n\n]]></send>\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"transfer\">\n" + steps + "</scenario>\n";
}

// SIPp's call to us: INVITE with an offer, our 200, its ACK; our tag kept as "ourtag".
std::string uacCall()
{
    return "<send><![CDATA[\n\nINVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:uac@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
           "Contact: <sip:uac@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\n"
           "Content-Length: [len]\n\nv=0\no=uac 1 1 IN IP[local_ip_type] [local_ip]\ns=-\n"
           "c=IN IP[media_ip_type] [media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 0\n]]></send>\n"
           "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\" rtd=\"true\">\n"
           "<action><ereg regexp=\";tag=([^;>]*)\" search_in=\"hdr\" header=\"To:\" assign_to=\"all,ourtag\"/>"
           "</action>\n</recv>\n"
           "<send><![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
           "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]>"
           "</send>\n";
}

// A NOTIFY of SIPp's in its call to us with the sipfrag.
std::string uacNotify(int cseq, const std::string& sipfrag)
{
    return "<send><![CDATA[\n\nNOTIFY [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:uac@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:alice@[remote_ip]:[remote_port]>;tag=[$ourtag]\nCall-ID: [call_id]\nCSeq: " +
           std::to_string(cseq) +
           " NOTIFY\nContact: <sip:uac@[local_ip]:[local_port]>\nMax-Forwards: 70\nEvent: refer\n"
           "Subscription-State: active\nContent-Type: message/sipfrag\nContent-Length: [len]\n\n" +
           sipfrag + "\n]]></send>\n<recv response=\"200\"/>\n";
}

// The transferor's peer: SIPp calls us, takes our REFER with 202, reports the target's progress in sipfrag
// NOTIFYs, and takes our BYE.
const std::string referredUac =
    scenario(uacCall() + "<recv request=\"REFER\"/>\n<send><![CDATA[\n\nSIP/2.0 202 Accepted\n" + sippHead +
             "Content-Length: 0\n\n]]></send>\n" + uacNotify(2, "SIP/2.0 100 Trying") + uacNotify(3, "SIP/2.0 200 OK") +
             "<recv request=\"BYE\"/>\n" + sippOk + "<Reference variables=\"all\"/>\n");

// The transferee's side: SIPp calls us, then refers us to the target without Referred-By; our NOTIFYs come,
// the last with a final sipfrag, then our BYE ends its call.
std::string referringUac(uint16_t targetPort)
{
    return scenario(
        uacCall() +
        "<send><![CDATA[\n\nREFER [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
        "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 2 REFER\nMax-Forwards: 70\n"
        "Contact: <sip:uac@[local_ip]:[local_port]>\nRefer-To: <sip:target@127.0.0.1:" +
        std::to_string(targetPort) +
        ">\nContent-Length: 0\n\n]]></send>\n<recv response=\"202\"/>\n"
        "<recv request=\"NOTIFY\"/>\n" +
        sippOk +
        "<recv request=\"NOTIFY\">\n<action><ereg regexp=\"SIP/2.0 200\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"final\"/></action>\n</recv>\n" +
        sippOk + "<recv request=\"BYE\"/>\n" + sippOk + "<Reference variables=\"final,all,ourtag\"/>\n");
}

// The transfer target: 180, then 200 with an answer; our ACK, later our BYE.
const std::string targetUas = scenario(
    "<recv request=\"INVITE\"/>\n<send><![CDATA[\n\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n"
    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Contact: <sip:target@127.0.0.1:[local_port]>\nContent-Length: 0\n\n]]></send>\n"
    "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
    "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:target@127.0.0.1:[local_port]>\nContent-Type: application/sdp\n"
    "Content-Length: [len]\n\nv=0\no=uas 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
    "m=audio [media_port] RTP/AVP 0\n]]></send>\n<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
    sippOk);

TEST(SipIncomingCallPeers, SippTransfersItsCallToATargetWithoutReferredBy)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer target(qor::test::sipp_scenario(folder, "target", targetUas, 1));
    QOR_START_PEER(target);
    const uint16_t port = qor::test::free_port();
    Callee us(port);
    qor::test::peer uac(sippCalling(folder, referringUac(target.port()), port));
    QOR_START_PEER(uac);

    IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << uac.output();
    qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(ourSdp), "Peer", {});
    ASSERT_TRUE(call);
    bool offered = false;
    call->notifyTransferOffered([&offered] { offered = true; });
    ASSERT_TRUE(qor::message_loop::run_until([&] { return offered; }, 10000)) << uac.output();
    EXPECT_TRUE(call->transferOffer().referredBy.domain.empty());
    const Call::Referral referral = call->acceptTransferOffer();
    qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
    parameters->target = call->transferOffer().target;
    parameters->offer.reset(new qor::sdp::session_description(Sip::Test::sdpOf(ourSdp)));
    qor::auto_ptr<Call> transferred(new Call(*us.side.agent, std::move(parameters), "Peer", referral));
    ASSERT_TRUE(us.awaitState(*transferred, Call::State::Established)) << target.output();
    // The new call ended the referring one, whose BYE the UAC expects.
    ASSERT_TRUE(us.awaitState(*call, Call::State::Terminated));
    expectPassed(uac, folder, "uac");
    transferred.reset();
    expectPassed(target, folder, "target");
}

TEST(SipIncomingCallPeers, SippAcceptsOurReferAndReportsTheTargetsAnswer)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const uint16_t port = qor::test::free_port();
    Callee us(port);
    qor::test::peer uac(sippCalling(folder, referredUac, port));
    QOR_START_PEER(uac);

    IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << uac.output();
    qor::auto_ptr<Call> call = incoming->accept(Sip::Test::sdpOf(ourSdp), "Peer", {});
    ASSERT_TRUE(call);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->inviteState() == Call::InviteState::Idle; }, 10000))
        << uac.output();
    ASSERT_TRUE(call->canTransferTo());
    Sip::UriParts target;
    target.userName = "carol";
    target.domain = "127.0.0.1";
    std::vector<bool> outcomes;
    call->transferTo(target, "", [&outcomes](bool success) { outcomes.push_back(success); });
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !outcomes.empty(); }, 10000)) << uac.output();
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    call->terminate();
    expectPassed(uac, folder, "uac");
}
} // namespace
