// The SIP phone user agent on 127.0.0.1 beside SIPp: a call it accepts with SDP, a media-control INFO it
// answers, our DTMF INFO body as the peer reads it, and our hang-up's BYE; our call through kamailio to baresip,
// held and resumed by re-INVITEs and hung up.
#include "Sip_TestPeerCall.h"
#include "Siphone_TestPhone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace siphone_test;

// Our phone listening on 127.0.0.1 at the port, its channel bound by an OPTIONS to the sink.
struct PeerPhone
{
    explicit PeerPhone(uint16_t port)
        : agent(Sip::Test::PeerAgent::EnvironmentOnly()),
          shared(&agent.communicator, agent.dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(Phone::audio()),
                 qor::auto_ptr<Rtp::Private::VideoIo>(),
                 qor::auto_ptr<Rtp::Private::NetworkFactory>(Phone::networks())),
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

    Sip::Test::Sink sink;
    Sip::Test::PeerAgent agent;
    Siphone::Shared shared;
    SipPhone ua;
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> optionsId;
};

const char sippCall[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"info\">\n"
    "<send><![CDATA[\n\nINVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
    "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:uac@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
    "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
    "Contact: <sip:uac@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\n"
    "Content-Length: [len]\n\nv=0\no=uac 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
    "m=audio 6000 RTP/AVP 0\n]]></send>\n"
    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
    "<recv response=\"200\"><action><ereg regexp=\"m=audio [0-9]+ RTP/AVP\" search_in=\"body\" check_it=\"true\" "
    "assign_to=\"answer\"/></action></recv>\n"
    "<send><![CDATA[\n\nACK [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
    "<send><![CDATA[\n\nINFO [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
    "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 2 INFO\nMax-Forwards: 70\n"
    "Content-Type: application/media_control+xml\nContent-Length: [len]\n\n"
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder><picture_fast_update/>"
    "</to_encoder></vc_primitive></media_control>]]></send>\n"
    "<recv response=\"200\"/>\n"
    "<recv request=\"INFO\"><action><ereg regexp=\"Signal=5.*Duration=160\" search_in=\"body\" check_it=\"true\" "
    "assign_to=\"dtmf\"/></action></recv>\n"
    "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Content-Length: 0\n\n]]></send>\n"
    "<recv request=\"BYE\"/>\n"
    "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Content-Length: 0\n\n]]></send>\n<Reference variables=\"answer,dtmf\"/>\n</scenario>\n";

TEST(SiphoneSipCallPeers, SippsCallIsAnsweredCarriesInfoBothWaysAndEndsByOurBye)
{
    qor::test::temp_folder folder;
    const uint16_t port = qor::test::free_port();
    PeerPhone us(port);
    qor::test::peer sipp(Sip::Test::sippCalling(folder, sippCall, port));
    QOR_START_PEER(sipp);
    qor::auto_ptr<SipCall> call = us.awaitIncoming();
    ASSERT_TRUE(call) << sipp.output();
    call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    ASSERT_TRUE(PeerPhone::awaitState(*call, PhoneState::Established)) << sipp.output();
    ASSERT_TRUE(call->canSendDtmfInfo());
    qor::message_loop::run_for(300);
    call->sendDtmfInfo('5', 160);
    qor::message_loop::run_for(500);
    // Our hang-up: the BYE ends the peer's scenario.
    call.reset();
    Sip::Test::expectPassed(sipp, folder, "uac");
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

    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    Siphone::Shared shared(&side.communicator, side.dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(Phone::audio()),
                           qor::auto_ptr<Rtp::Private::VideoIo>(),
                           qor::auto_ptr<Rtp::Private::NetworkFactory>(Phone::networks()));
    SipPhone phone(shared, phoneSettings(Sip::Test::peerSettings(kamailio.port(), "unused")), "Peer");
    side.agent = Sip::Shared::Reference(&phone.record().agent());
    ASSERT_EQ(Sip::Test::registerBobAt(side, baresip.sip_port()), std::vector<std::string>{"200"}) << kamailio.output();

    qor::auto_ptr<SipCall> call = phone.makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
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
    qor::auto_ptr<SipCall> call = us.awaitIncoming();
    ASSERT_TRUE(call) << baresip.program.output();
    call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    ASSERT_TRUE(PeerPhone::awaitState(*call, PhoneState::Established)) << baresip.program.output();
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());
    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(PeerPhone::awaitState(*call, PhoneState::Terminated)) << baresip.program.output();
    EXPECT_TRUE(call->errors().empty());
    call.reset();
    qor::message_loop::run_for(50);
}
} // namespace
