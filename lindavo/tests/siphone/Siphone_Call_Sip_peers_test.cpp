// The SIP phone user agent on 127.0.0.1 beside SIPp: a call it accepts with SDP, a media-control INFO it
// answers, our DTMF INFO body as the peer reads it, and our hang-up's BYE; our hold refused with 491 and sent
// again; a second dialog that replaces the call, the first one ended by our BYE; our call through kamailio to
// baresip, held and resumed by re-INVITEs that tshark reads on the wire, and hung up.
#include "Sip_TestInviteWatch.h"
#include "Sip_TestPeerCall.h"
#include "Siphone_TestPhone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace siphone_test;
using namespace Sip::Test::Sipp;

// Our phone listening on 127.0.0.1 at the port, its channel bound by an OPTIONS to the sink.
struct PeerPhone
{
    explicit PeerPhone(uint16_t port)
        : agent(Sip::Test::PeerAgent::EnvironmentOnly()),
          shared(&agent.communicator, agent.dispatcher, Phone::platform()),
          ua(shared, phoneSettings(Sip::Test::Callee::settingsFor(port, sink.port)), "Peer")
    {
        optionsId = Sip::Test::writeRequest(ua.record().agent(), "OPTIONS", options);
        qor::message_loop::run_for(50);
    }
    qor::auto_ptr<SipCall> awaitIncoming()
    {
        qor::message_loop::run_until([&] { return ua.peekIncomingCall() != nullptr; }, 10000);
        return ua.takeIncomingCall();
    }
    static bool awaitState(const SipCall& call, PhoneState state)
    {
        return qor::message_loop::run_until([&] { return call.callState() == state; }, 10000);
    }
    // The call the peer makes, accepted and established; null, with the peer's output in the failure, otherwise.
    qor::auto_ptr<SipCall> acceptCallFrom(const qor::test::peer& caller)
    {
        qor::auto_ptr<SipCall> call = awaitIncoming();
        if (call) {
            call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
            if (awaitState(*call, PhoneState::Established))
                return call;
        }
        ADD_FAILURE() << "no established call\n" << caller.output();
        return {};
    }

    Sip::Test::Sink sink;
    Sip::Test::PeerAgent agent;
    Siphone::Shared shared;
    SipPhone ua;
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> optionsId;
};

// SIPp calling our phone on the scenario, once started.
struct SippCalling
{
    explicit SippCalling(const std::string& xml) : us(port), sipp(Sip::Test::sippCalling(folder, xml, port)) {}

    qor::test::temp_folder folder;
    const uint16_t port = qor::test::free_port();
    PeerPhone us;
    qor::test::peer sipp;
};

// SIPp calls, sends a media-control INFO and answers ours, and takes our BYE.
const std::string sippCall = scenario(
    invite("uac", "00", "[call_id]") + received("response=\"200\"", "m=audio [0-9]+ RTP/AVP", "body", "answer") +
        inDialog("ACK", "[call_id]", "1") +
        inDialog("INFO", "[call_id]", "2",
                 "Content-Type: application/media_control+xml\nContent-Length: [len]\n\n"
                 "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder>"
                 "<picture_fast_update/></to_encoder></vc_primitive></media_control>") +
        "<recv response=\"200\"/>\n" + received("request=\"INFO\"", "Signal=5.*Duration=160", "body", "dtmf") +
        answer("SIP/2.0 200 OK") + "<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
    "answer,dtmf");

TEST(SiphoneSipCallPeers, SippsCallIsAnsweredCarriesInfoBothWaysAndEndsByOurBye)
{
    SippCalling c(sippCall);
    QOR_START_PEER(c.sipp);
    qor::auto_ptr<SipCall> call = c.us.acceptCallFrom(c.sipp);
    ASSERT_TRUE(call);
    ASSERT_TRUE(call->canSendDtmfInfo());
    qor::message_loop::run_for(300);
    call->sendDtmfInfo('5', 160);
    qor::message_loop::run_for(500);
    // Our hang-up: the BYE ends the peer's scenario.
    call.reset();
    Sip::Test::expectPassed(c.sipp, c.folder, "uac");
}

// SIPp answers our call, refuses our hold with 491 and takes the hold sent again; our BYE ends it.
const std::string sippRefusingTheFirstHold =
    scenario("<recv request=\"INVITE\"/>\n" +
                 send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                      "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n" +
                      audioSdp) +
                 "<recv request=\"ACK\"/>\n" + received("request=\"INVITE\"", "a=sendonly", "body", "first") +
                 answer("SIP/2.0 491 Request Pending") + "<recv request=\"ACK\"/>\n" +
                 received("request=\"INVITE\"", "a=sendonly", "body", "again") +
                 answer("SIP/2.0 200 OK", "Contact: <sip:uas@127.0.0.1:[local_port]>\n" + audioSdp + "a=recvonly\n") +
                 "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
             "first,again");

TEST(SiphoneSipCallPeers, OurHoldRefusedWith491GoesAgainAfterTheCallIdOwnersBackOff)
{
    qor::test::temp_folder folder;
    qor::test::peer sipp(qor::test::sipp_scenario(folder, "uas", sippRefusingTheFirstHold, 1));
    OutboundPhone us(sipp.port());
    ASSERT_TRUE(us.learnChannel());
    QOR_START_PEER(sipp);
    qor::auto_ptr<SipCall> call = us.call();
    ASSERT_TRUE(OutboundPhone::awaitState(*call, PhoneState::Established)) << sipp.output();
    call->hold();
    const auto refused = [&] {
        return call->sipCall() && Sip::Test::text_of(call->sipCall()->reinviteResponseStatusLine().code) == "491";
    };
    ASSERT_TRUE(qor::message_loop::run_until(refused, 10000)) << sipp.output();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const qor::sdp::session_description* answer = call->sipCall() ? call->sipCall()->theirAnswer() : nullptr;
            return answer && answer->media.size() == 1 &&
                   answer->media[0]->attributes.direction == qor::sdp::direction_kind::recvonly;
        },
        15000))
        << sipp.output();
    // We sent the first INVITE: 2.1 to 4.0 s; the loaded machine may add to it, never take from it.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_LE(waited, std::chrono::milliseconds(8000));
    EXPECT_EQ(call->callState(), PhoneState::Established);
    EXPECT_EQ(call->holdState().ours, Rtp::HoldState::Held);
    call.reset();
    Sip::Test::expectPassed(sipp, folder, "uas");
}

// SIPp calls us, then a second dialog (its Call-ID SIPp's with a prefix) replaces the first: the call goes on in
// the new dialog, the first gets our BYE, and our hang-up ends the second. SIPp checks each BYE's Call-ID.
const std::string sippReplacingItsCall =
    scenario(invite("uac", "00", "[call_id]") + received("response=\"200\"", "tag=([^;>]+)", "To:", "to,ourTag") +
                 inDialog("ACK", "[call_id]", "1") + "<pause milliseconds=\"500\"/>\n" +
                 invite("carol", "09", "replacing///[call_id]",
                        "Replaces: [call_id];to-tag=[$ourTag];from-tag=[pid]SIPpTag00[call_number]\n") +
                 received("response=\"200\"", "replacing///", "Call-ID:", "second") +
                 inDialog("ACK", "replacing///[call_id]", "1") +
                 received("request=\"BYE\"", "replacing", "Call-ID:", "first", true) + answer("SIP/2.0 200 OK") +
                 received("request=\"BYE\"", "replacing///", "Call-ID:", "last") + answer("SIP/2.0 200 OK"),
             "to,second,first,last");

TEST(SiphoneSipCallPeers, AnInviteWithReplacesTakesOverTheCallAndTheOldDialogGetsOurBye)
{
    SippCalling c(sippReplacingItsCall);
    QOR_START_PEER(c.sipp);
    qor::auto_ptr<SipCall> call = c.us.acceptCallFrom(c.sipp);
    ASSERT_TRUE(call);
    const qor::string firstCallId = call->callId();
    int partyChanges = 0;
    call->setRemotePartyChangedCallback(qor::callback<void()>([&] { ++partyChanges; }));
    // The second dialog is established once our call holds its Call-ID and the dialog is up.
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            return call->callState() == PhoneState::Established && call->sipCall() &&
                   call->sipCall()->state() == Sip::Call::State::Established && !(call->callId() == firstCallId);
        },
        10000))
        << c.sipp.output();
    EXPECT_EQ(c.us.ua.peekIncomingCall(), nullptr) << "the engine sees no new call";
    EXPECT_EQ(partyChanges, 1);
    EXPECT_EQ(Sip::Test::text_of(call->remoteParty().userName), "carol");
    ASSERT_EQ(call->errors().size(), 1);
    EXPECT_EQ(Sip::Test::text_of(call->errors()[0].text), "Replaced by another call.");
    // SIPp answers the first dialog's BYE before our hang-up ends the second.
    qor::message_loop::run_for(300);
    call.reset();
    Sip::Test::expectPassed(c.sipp, c.folder, "uac");
}

TEST(SiphoneSipCallPeers, OurCallThroughKamailioToBaresipIsHeldResumedAndHungUp)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);
    qor::test::baresip_peer baresip({.account = "<sip:bob@127.0.0.1>;regint=0"});
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());

    OutboundPhone us(kamailio.port());
    us.side.agent = Sip::Shared::Reference(&us.phone.record().agent());
    ASSERT_EQ(Sip::Test::registerBobAt(us.side, baresip.sip_port()), std::vector<std::string>{"200"})
        << kamailio.output();
    // tshark reads what reaches kamailio.
    Sip::Test::InviteWatch wire(kamailio.port());
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();

    qor::auto_ptr<SipCall> call = us.call();
    ASSERT_TRUE(PeerPhone::awaitState(*call, PhoneState::Established)) << baresip.program.output();
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());

    // Hold and resume are re-INVITEs that baresip answers with the matching directions.
    for (const auto& [hold, theirs] :
         {std::pair{true, qor::sdp::direction_kind::recvonly}, std::pair{false, qor::sdp::direction_kind::sendrecv}}) {
        if (hold)
            call->hold();
        else
            call->unhold();
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] {
                const qor::sdp::session_description* answer =
                    call->sipCall() ? call->sipCall()->theirAnswer() : nullptr;
                return call->session() && call->session()->state() == Rtp::Session::State::NotInTransaction && answer &&
                       answer->media.size() == 1 && answer->media[0]->attributes.direction == theirs;
            },
            10000))
            << baresip.program.output();
        EXPECT_EQ(Sip::Test::text_of(call->sipCall()->reinviteResponseStatusLine().code), "200");
    }

    call.reset();
    std::string closed;
    for (int i = 0; i < 500 && closed.empty(); ++i) {
        qor::message_loop::run_for(20);
        closed = baresip.event("CALL_CLOSED", std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(closed.empty()) << baresip.program.output();

    // On the wire: the INVITE, then the hold's re-INVITE and the resume's, each with its direction.
    qor::message_loop::run_until([&] { return wire.directions().size() >= 3; }, 5000);
    EXPECT_EQ(wire.directions(), (std::vector<std::string>{"sendrecv", "sendonly", "sendrecv"}))
        << wire.tshark.output();
}

// Baresip dials us: our acceptance answers with SDP, and its hang-up ends the call as terminated.
TEST(SiphoneSipCallPeers, BaresipCallsUsAndHangsUp)
{
    qor::test::baresip_peer baresip;
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    const uint16_t port = qor::test::free_port();
    PeerPhone us(port);
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(port)).empty());
    qor::auto_ptr<SipCall> call = us.acceptCallFrom(baresip.program);
    ASSERT_TRUE(call);
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());
    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(PeerPhone::awaitState(*call, PhoneState::Terminated)) << baresip.program.output();
    EXPECT_TRUE(call->errors().empty());
    call.reset();
    qor::message_loop::run_for(50);
}
} // namespace
