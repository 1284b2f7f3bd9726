// Our session on network streams over real sockets calling linphone-daemon: ZRTP against its ZRTP library,
// DTLS-SRTP through kamailio in both roles, and G.729 Annex A against its codec through kamailio. The tone of the
// WAV file it plays reaches our speaker; our direction is judged by its confirmation, its receiver reports and our
// packets on the wire.
#include "G729a_TestVectors.h"
#include "Rtp_TestDtls.h"
#include "Rtp_TestLinphone.h"
#include "Rtp_TestLinphoneCall.h"
#include "Rtp_TestLoopback.h"
#include "Sip_TestPeerCall.h"

#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"
#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Rtp::Session;
using Rtp::Test::audioSecurity;
using Rtp::Test::LinphoneCall;
using Rtp::Test::LinphonePeer;
using Rtp::Test::LoopbackSide;
using Rtp::Test::talk;
using Mode = Rtp::Settings::Srtp::Mode;

constexpr int32_t ourHz = 700;
// The tone of the WAV file it plays.
constexpr int32_t itsHz = 440;

void expectReportsOfOurStream(LoopbackSide& us)
{
    const Session::Statistics figures = us.statistics();
    EXPECT_GT(figures.packetsSent, 200u);
    EXPECT_GT(figures.datagramsReceived, 200u);
    EXPECT_GT(figures.reportNumber, 0u) << "no report about our stream";
    EXPECT_LE(figures.reportedLoss, 2);
}

// Two calls into linphone with ZRTP required on both sides: both confirm with the same SAS, the WAV it plays reaches
// our speaker, its receiver reports tell of our stream under the keys, and the second call, in the same HOME,
// matches the retained secret of the first.
TEST(RtpSessionLinphonePeers, ZrtpCallsConfirmWithItsSasAndTheSecondMatchesTheRetainedSecret)
{
    Rtp::Test::ZrtpLinphone peer;
    QOR_START_PEER(peer.linphone.program);
    ASSERT_TRUE(peer.pcmuOnly());
    LinphonePeer& linphone = peer.linphone;
    std::map<std::string, Rtp::Test::Entry> retained;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
        settings->outgoingSrtp.sdes.mode = Mode::Disabled;
        settings->outgoingSrtp.zrtp.mode = Mode::Required;
        LoopbackSide us(peer.sockets, Rtp::Direction::Outgoing, Rtp::Test::evenFreePort(), std::move(settings), ourHz);
        us.cache.persisted = retained;
        LinphoneCall c(peer.side, us, "peer", "127.0.0.1");
        ASSERT_TRUE(c.established) << linphone.program.output();
        ASSERT_TRUE(c.answered) << c.answer();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return audioSecurity(us).state == 2; }, 10000));
        EXPECT_TRUE(LinphonePeer::ok(linphone.command("incall-player-start " + linphone.tonePath())));
        talk(us);
        const Session::SecurityStatus audio = audioSecurity(us);
        EXPECT_EQ(audio.keyExchange, Rtp::KeyExchange::Zrtp);
        EXPECT_FALSE(audio.confirmInfo.sas.empty());
        EXPECT_EQ(rtp_test::text(audio.confirmInfo.sas), linphone.sas());
        EXPECT_NE(linphone.log().find("All streams are encrypted, key exchanged using ZRTP"), std::string::npos);
        if (round == 1) {
            EXPECT_EQ(audio.secretStates[0], 0) << "rs1 not matched";
        }
        EXPECT_EQ(us.heardHz(), itsHz);
        expectReportsOfOurStream(us);
        const std::string status = linphone.command("call-status");
        EXPECT_NE(status.find("State: LinphoneCallStreamsRunning"), std::string::npos) << status;
        retained = us.cache.persisted;
    }
}

// DTLS-SRTP with linphone behind kamailio, whose self-signed certificate carries an empty extensions list: we call
// it in both profiles and it answers as the DTLS client (we serve), and it calls us, offering either role, and we
// answer active (we are the client). Each call is keyed by DTLS and carries its tone to us and ours to it.
TEST(RtpSessionLinphonePeers, DtlsSrtpCallsThroughKamailioInEitherRole)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);
    LinphonePeer linphone({.encryption = "dtls"});
    QOR_START_PEER(linphone.program);
    ASSERT_TRUE(LinphonePeer::ok(linphone.command("audio-codec-disable ALL")));
    ASSERT_TRUE(LinphonePeer::ok(linphone.command("audio-codec-enable 0")));
    Sip::Test::PeerAgent side(Sip::Test::peerSettings(kamailio.port(), "unused"));
    ASSERT_EQ(Sip::Test::registerBobAt(side, linphone.sipPort()), std::vector<std::string>{"200"}) << kamailio.output();
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const auto dtlsSettings = [](Rtp::Settings::Profile profile) {
        qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
        settings->profile = profile;
        for (Rtp::Settings::Srtp* srtp : {&settings->outgoingSrtp, &settings->incomingSrtp}) {
            srtp->sdes.mode = Mode::Disabled;
            srtp->dtls.mode = Mode::Required;
            srtp->dtls.certificate = rtp_test::keyFixtureCertificate("ec_P-256");
        }
        return settings;
    };
    const auto keyedAndTalking = [&linphone](LoopbackSide& us) {
        ASSERT_TRUE(qor::message_loop::run_until([&] { return audioSecurity(us).state == 2; }, 10000))
            << linphone.log().substr(linphone.log().size() > 4000 ? linphone.log().size() - 4000 : 0);
        EXPECT_EQ(audioSecurity(us).keyExchange, Rtp::KeyExchange::Dtls);
        EXPECT_TRUE(LinphonePeer::ok(linphone.command("incall-player-start " + linphone.tonePath())));
        talk(us);
        EXPECT_EQ(us.heardHz(), itsHz);
        expectReportsOfOurStream(us);
        const std::string status = linphone.command("call-status");
        EXPECT_NE(status.find("State: LinphoneCallStreamsRunning"), std::string::npos) << status;
    };

    struct Outgoing
    {
        const char* what;
        Rtp::Settings::Profile profile;
        const char* line;
    };
    for (const Outgoing& o : {Outgoing{"we call, SAVP", Rtp::Settings::Profile::Avp, " UDP/TLS/RTP/SAVP 0"},
                              Outgoing{"we call, SAVPF", Rtp::Settings::Profile::Avpf, " UDP/TLS/RTP/SAVPF 0"}}) {
        SCOPED_TRACE(o.what);
        LoopbackSide us(sockets, Rtp::Direction::Outgoing, Rtp::Test::evenFreePort(), dtlsSettings(o.profile), ourHz);
        LinphoneCall c(side, us, "bob", "example.com");
        ASSERT_TRUE(c.established) << linphone.program.output() << kamailio.output();
        ASSERT_TRUE(c.answered) << c.answer();
        EXPECT_NE(c.answer().find(o.line), std::string::npos) << c.answer();
        EXPECT_NE(c.answer().find("a=setup:active"), std::string::npos) << c.answer();
        keyedAndTalking(us);
    }

    // It calls alice at kamailio, which relays to our agent listening on its own port.
    const uint16_t ourSipPort = qor::test::free_port();
    Sip::Test::Callee callee(ourSipPort);
    ASSERT_EQ(Sip::Test::registerUserAt(side, "alice", ourSipPort), std::vector<std::string>{"200"});
    LoopbackSide us(sockets, Rtp::Direction::Incoming, Rtp::Test::evenFreePort(),
                    dtlsSettings(Rtp::Settings::Profile::Avp), ourHz);
    ASSERT_TRUE(LinphonePeer::ok(linphone.command("call sip:alice@127.0.0.1:" + std::to_string(kamailio.port()))));
    Sip::IncomingCall* incoming = callee.awaitIncoming();
    ASSERT_TRUE(incoming) << linphone.log().substr(linphone.log().size() > 4000 ? linphone.log().size() - 4000 : 0)
                          << kamailio.output();
    ASSERT_TRUE(incoming->offer());
    const std::string offer = rtp_test::text(incoming->offer()->description.to_string());
    EXPECT_NE(offer.find("a=setup:actpass"), std::string::npos) << offer;
    us.session->processTheirOfferAndConclude(incoming->offer()->description, true);
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return us.session->state() == Session::State::OurAnswerReady; }, 5000));
    const qor::auto_ptr<qor::sdp::session_description> answer = us.session->takeOurAnswer();
    ASSERT_TRUE(answer);
    EXPECT_NE(rtp_test::text(answer->to_string()).find("a=setup:active"), std::string::npos);
    qor::auto_ptr<Sip::Call> call = incoming->accept(*answer, "Peer", {});
    ASSERT_TRUE(call);
    ASSERT_TRUE(Sip::Test::Callee::awaitState(*call, Sip::Call::State::Established));
    keyedAndTalking(us);
    call->terminate();
    qor::message_loop::run_for(300);
}

// The RTP packets in tshark's lines of UDP payloads (hex, with or without colons), in their order: the G.729 frames
// of those that carry payload type 18.
std::vector<uint8_t> g729FramesOf(const std::string& capture)
{
    std::vector<uint8_t> frames;
    std::istringstream lines(capture);
    for (std::string line; std::getline(lines, line);) {
        std::string digits;
        for (const char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits.push_back(c);
        const std::vector<unsigned char> packet = Rtp::Test::fromHex(digits);
        if (packet.size() < 12 || (packet[0] & 0xC0) != 0x80 || (packet[1] & 0x7F) != 18)
            continue;
        const size_t header = 12 + 4 * size_t(packet[0] & 0x0F);
        if (packet.size() <= header || (packet.size() - header) % kG729aFrameBytes != 0)
            continue;
        frames.insert(frames.end(), packet.begin() + std::ptrdiff_t(header), packet.end());
    }
    return frames;
}

// A G.729 call into linphone behind kamailio: payload type 18 with "annexb=no" in both descriptions; our packets,
// taken off the wire by tshark, decode in bcg729 to our tone, and the WAV it plays decodes in ours to its tone.
TEST(RtpSessionLinphonePeers, AG729CallThroughKamailioCarriesEachSidesTone)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
    QOR_START_PEER(kamailio);
    LinphonePeer linphone;
    QOR_START_PEER(linphone.program);
    for (const char* command :
         {"audio-codec-disable ALL", "audio-codec-enable 18", "audio-codec-set 18 recv_fmtp annexb=no"})
        ASSERT_TRUE(LinphonePeer::ok(linphone.command(command))) << command;
    // Three seconds of our packets to its RTP port.
    qor::test::peer capture(qor::test::peer::loopback_capture(
        "udp dst port " + std::to_string(linphone.rtpPort()) + " and src host 127.0.0.1", "udp.payload", 150));
    QOR_START_CAPTURE(capture);

    Sip::Test::PeerAgent side(Sip::Test::peerSettings(kamailio.port(), "unused"));
    ASSERT_EQ(Sip::Test::registerBobAt(side, linphone.sipPort()), std::vector<std::string>{"200"}) << kamailio.output();
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
    settings->outgoingSrtp.sdes.mode = Mode::Disabled;
    for (Rtp::Settings::PerNetworkType& perNetwork : settings->perNetworkType) {
        perNetwork.audioCodecs.clear();
        perNetwork.audioCodecs.push_back(rtp_test::codec("18"));
    }
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    LoopbackSide us(sockets, Rtp::Direction::Outgoing, Rtp::Test::evenFreePort(), std::move(settings), ourHz, 0x11,
                    nullptr, "18");
    LinphoneCall c(side, us, "bob", "example.com");
    ASSERT_TRUE(c.established) << linphone.program.output() << kamailio.output();
    ASSERT_TRUE(c.answered) << c.answer();
    const std::string offer = rtp_test::text(c.offer->to_string());
    for (const std::string& description : {offer, c.answer()}) {
        EXPECT_NE(description.find("m=audio "), std::string::npos) << description;
        EXPECT_NE(description.find(" RTP/AVP 18"), std::string::npos) << description;
        EXPECT_NE(description.find("a=fmtp:18 annexb=no"), std::string::npos) << description;
    }
    EXPECT_TRUE(LinphonePeer::ok(linphone.command("incall-player-start " + linphone.tonePath())));
    talk(us);
    EXPECT_EQ(us.heardHz(), itsHz);
    expectReportsOfOurStream(us);

    ASSERT_EQ(capture.wait_exit(std::chrono::seconds(10)), 0) << capture.output();
    const std::vector<int16_t> decoded = G729aTest::bcg729Decode(g729FramesOf(capture.output()));
    // The last half second of the three, past the encoder's start.
    ASSERT_GE(decoded.size(), 8000u);
    const int32_t peak = rtp_test::peakFrequency(decoded.data() + decoded.size() - 4000, 4000, 8000, 200, 1500);
    EXPECT_NEAR(peak, ourHz, 3);
}
} // namespace
