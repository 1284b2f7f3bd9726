// The RTP session on fake networks and media I/O beside real user agents, through our call user agent: a SIPp UAC
// re-INVITEs with sendonly, inactive and c=0.0.0.0, answered by the direction table without a network ever pointed at
// 0.0.0.0; baresip gets an early copy of our answer while it rings and the concluded answer on acceptance; we
// call baresip in its media encryption modes; and our audio I/O on its device talks with baresip, whose dumps
// tell what it decoded: each codec both ways, two baresip peers in one conference, music while we hold.
#include "Rtp_TestCall.h"
#include "Rtp_TestLoopback.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"
#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Rtp::Session;

std::string sippInvite(int cseq, bool first, const std::string& connection, const std::string& direction)
{
    const std::string head =
        first ? "INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                "From: <sip:uac@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                "To: <sip:alice@[remote_ip]:[remote_port]>\n"
              : "INVITE [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                "[last_From:]\n[last_To:]\n";
    return "<send><![CDATA[\n\n" + head + "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
           " INVITE\nContact: <sip:uac@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\n"
           "Content-Length: [len]\n\nv=0\no=uac 1 " +
           std::to_string(cseq) + " IN IP4 [local_ip]\ns=-\nc=IN IP4 " + connection +
           "\nt=0 0\nm=audio 6000 RTP/AVP 0\n" + direction + "]]></send>\n";
}

// The 200 to the INVITE carries our answer with the direction; the ACK follows.
std::string sippAnswered(int cseq, const std::string& ours, const std::string& variable)
{
    return "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\">\n<action><ereg regexp=\"a=" + ours +
           "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + variable +
           "\"/></action>\n</recv>\n<send><![CDATA[\n\nACK [next_url] SIP/2.0\n"
           "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\n"
           "CSeq: " +
           std::to_string(cseq) + " ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
}

TEST(RtpSessionSippPeers, ReInvitesAreAnsweredByTheDirectionTable)
{
    qor::test::temp_folder folder;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reinvites\">\n" +
        sippInvite(1, true, "127.0.0.1", "a=sendrecv\n") + sippAnswered(1, "sendrecv", "d1") +
        "<pause milliseconds=\"100\"/>\n" + sippInvite(2, false, "127.0.0.1", "a=sendonly\n") +
        sippAnswered(2, "recvonly", "d2") + "<pause milliseconds=\"100\"/>\n" +
        sippInvite(3, false, "127.0.0.1", "a=inactive\n") + sippAnswered(3, "inactive", "d3") +
        "<pause milliseconds=\"100\"/>\n" + sippInvite(4, false, "0.0.0.0", "") + sippAnswered(4, "recvonly", "d4") +
        "<send><![CDATA[\n\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
        "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 5 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]>"
        "</send>\n<recv response=\"200\"/>\n<Reference variables=\"d1,d2,d3,d4\"/>\n</scenario>\n";
    const uint16_t port = qor::test::free_port();
    Sip::Test::Callee us(port);

    Rtp::Test::CallSession a(us.side.dispatcher);
    const auto answer = [&a](const qor::sdp::session_description& offer) { return a.answer(offer, true); };

    qor::test::peer sipp(Sip::Test::sippCalling(folder, xml, port));
    QOR_START_PEER(sipp);
    Sip::IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << sipp.output();
    ASSERT_TRUE(incoming->offer());
    qor::auto_ptr<qor::sdp::session_description> first = answer(incoming->offer()->description);
    ASSERT_TRUE(first);
    qor::auto_ptr<Sip::Call> call = incoming->accept(*first, "Peer", {});
    ASSERT_TRUE(call);
    for (int offers = 0; offers < 3; ++offers) {
        bool offered = false;
        call->notifyTheirOfferChanged(qor::callback<void()>([&offered] { offered = true; }));
        ASSERT_TRUE(qor::message_loop::run_until([&] { return offered && call->theirOffer(); }, 10000))
            << sipp.output() << folder.read("uac-errors.log");
        qor::auto_ptr<qor::sdp::session_description> ours = answer(*call->theirOffer());
        ASSERT_TRUE(ours);
        call->acceptTheirOffer(*ours);
    }
    Sip::Test::expectPassed(sipp, folder, "uac");
    // c=0.0.0.0 holds us and keeps the address we had: the network is never pointed at 0.0.0.0.
    ASSERT_FALSE(a.networks->made.empty());
    for (const rtp_test::FakeNetwork* network : a.networks->made)
        for (const rtp_test::FakeNetwork::Call& started : network->calls)
            EXPECT_EQ(started.remote[0], qor::network::address::parse("127.0.0.1:6000"));
    EXPECT_EQ(a.session->holdState().remote, Rtp::HoldState::Held);
    call.reset();
    qor::message_loop::run_for(50);
}

TEST(RtpSessionBaresipPeers, BaresipGetsAnEarlyCopyWhileRingingAndTheAnswerOnAcceptance)
{
    qor::test::baresip_peer baresip;
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    const uint16_t port = qor::test::free_port();
    Sip::Test::Callee us(port);
    Rtp::Test::CallSession a(us.side.dispatcher);

    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(port)).empty());
    Sip::IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << baresip.program.output();
    ASSERT_TRUE(incoming->offer());
    const qor::sdp::session_description offer = incoming->offer()->description;
    qor::auto_ptr<qor::sdp::session_description> early = a.answer(offer, false);
    ASSERT_TRUE(early);
    EXPECT_EQ(a.session->state(), Session::State::OurAnswerReady);
    incoming->sessionProgress(*early);
    qor::message_loop::run_for(200);

    // The user accepts: the same offer again concludes the early session, and the answer itself is taken.
    qor::auto_ptr<qor::sdp::session_description> final = a.answer(offer, true);
    ASSERT_TRUE(final);
    EXPECT_TRUE(*final == *early);
    EXPECT_EQ(a.session->state(), Session::State::NotInTransaction);
    int accepted = 0;
    for (const auto& line : final->media)
        accepted += rtp_test::text(line->line.port) != "0";
    EXPECT_EQ(accepted, 1);
    qor::auto_ptr<Sip::Call> call = incoming->accept(*final, "Peer", {});
    ASSERT_TRUE(call);
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return call->inviteState() == Sip::Call::InviteState::Idle; }, 10000))
        << baresip.program.output();
    EXPECT_FALSE(baresip.event("CALL_ESTABLISHED").empty());
    ASSERT_EQ(a.audioIo->maker.sessions.size(), 1u);
    EXPECT_TRUE(a.audioIo->maker.sessions[0]->earlyConcluded);
    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(us.awaitState(*call, Sip::Call::State::Terminated)) << baresip.program.output();
    call.reset();
    qor::message_loop::run_for(50);
}

// Our call to baresip's account with the offer.
qor::auto_ptr<Sip::Call> callPeer(Sip::Test::PeerAgent& side, const qor::sdp::session_description& offer)
{
    qor::auto_ptr<Sip::Call::Parameters> parameters(new Sip::Call::Parameters);
    parameters->target.scheme = "sip";
    parameters->target.userName = "peer";
    parameters->target.domain = "127.0.0.1";
    parameters->offer.reset(new qor::sdp::session_description(offer));
    return qor::auto_ptr<Sip::Call>(new Sip::Call(*side.agent, std::move(parameters), "Peer", Sip::Call::Referral()));
}

// baresip answering in a media encryption mode: its account's "mediaenc" and the module that brings it.
qor::test::baresip_peer encryptingPeer(const char* account, const char* module, uint32_t sourceRate = 8000)
{
    return qor::test::baresip_peer({.account = std::string("<sip:peer@127.0.0.1>;regint=0") + account,
                                    .modules = module ? std::vector<std::string>{module} : std::vector<std::string>{},
                                    .source_rate = sourceRate});
}

// We call baresip in a media encryption mode: it takes exactly one of our audio lines with our first codec; with
// SDES it keeps one of our tags, and our forced re-offer carries only that suite.
TEST(RtpSessionBaresipPeers, WeCallBaresipInEachEncryptionMode)
{
    using Mode = Rtp::Settings::Srtp::Mode;
    const struct
    {
        const char* name;
        const char* account;
        const char* module;
        Mode sdes;
        Mode dtls;
    } modes[] = {
        {"none", "", nullptr, Mode::BestEffort, Mode::Disabled},
        {"srtp-mand", ";mediaenc=srtp-mand", "srtp.so", Mode::BestEffort, Mode::Disabled},
        {"dtls_srtp", ";mediaenc=dtls_srtp", "dtls_srtp.so", Mode::Disabled, Mode::BestEffort},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        qor::test::baresip_peer baresip = encryptingPeer(mode.account, mode.module);
        ASSERT_TRUE(baresip.folder.valid());
        QOR_START_PEER(baresip.program);
        ASSERT_TRUE(baresip.connect_control());
        qor::auto_ptr<Sip::Settings> sip = Sip::Test::peerSettings(baresip.sip_port(), "unused");
        // The keys go over plain UDP to the peer on 127.0.0.1.
        sip->optional.enableSdesOverUnencryptedChannel = true;
        Sip::Test::PeerAgent side(std::move(sip));

        qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
        settings->outgoingSrtp.sdes.mode = mode.sdes;
        settings->outgoingSrtp.dtls.mode = mode.dtls;
        Rtp::Test::CallSession caller(side.dispatcher, std::move(settings));
        Session* session = caller.session.get();
        session->prepareOurOffer();
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return session->state() == Session::State::OurOfferChanged; }, 5000));
        const qor::auto_ptr<qor::sdp::session_description> offer = session->ourOffer();

        qor::auto_ptr<Sip::Call> call = callPeer(side, *offer);
        ASSERT_TRUE(qor::message_loop::run_until([&] { return call->state() == Sip::Call::State::Established; }, 10000))
            << baresip.program.output();
        ASSERT_NE(call->theirAnswer(), nullptr);
        const qor::sdp::session_description theirs = *call->theirAnswer();
        int accepted = 0;
        int line = -1;
        for (int32_t i = 0; i < theirs.media.size(); ++i) {
            if (rtp_test::text(theirs.media[i]->line.port) != "0") {
                ++accepted;
                line = i;
            }
        }
        ASSERT_EQ(accepted, 1);
        ASSERT_FALSE(theirs.media[line]->line.formats.empty());
        EXPECT_EQ(rtp_test::text(theirs.media[line]->line.formats[0]), "0");

        session->processTheirFinalAnswer(*offer, theirs);
        EXPECT_EQ(session->state(), Session::State::NotInTransaction);
        EXPECT_TRUE(session->errors().empty());
        if (mode.sdes != Mode::Disabled && std::string(mode.name) != "none") {
            ASSERT_EQ(theirs.media[line]->attributes.crypto.size(), 1);
            const std::string tag = rtp_test::text(theirs.media[line]->attributes.crypto[0]->tag);
            const std::string suite = rtp_test::text(theirs.media[line]->attributes.crypto[0]->suite);
            session->forceOurOffer();
            ASSERT_TRUE(qor::message_loop::run_until(
                [&] { return session->state() == Session::State::OurOfferChanged; }, 5000));
            const qor::auto_ptr<qor::sdp::session_description> again = session->ourOffer();
            ASSERT_GT(again->media.size(), line);
            const qor::sdp::media_description& secure = *again->media[line];
            ASSERT_EQ(secure.attributes.crypto.size(), 1);
            EXPECT_EQ(rtp_test::text(secure.attributes.crypto[0]->tag), tag);
            EXPECT_EQ(rtp_test::text(secure.attributes.crypto[0]->suite), suite);
            session->ourOfferFailed(*again);
        }
        call->terminate();
        qor::message_loop::run_for(100);
    }
}

// Our offer from the session to the started baresip's account, its answer taken: the call is established.
void negotiate(qor::test::baresip_peer& baresip, std::optional<Sip::Test::PeerAgent>& side, Session& session,
               qor::auto_ptr<Sip::Call>& call)
{
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    qor::auto_ptr<Sip::Settings> sip = Sip::Test::peerSettings(baresip.sip_port(), "unused");
    sip->optional.enableSdesOverUnencryptedChannel = true;
    side.emplace(std::move(sip));
    session.prepareOurOffer();
    ASSERT_TRUE(qor::message_loop::run_until([&] { return session.state() == Session::State::OurOfferChanged; }, 5000));
    const qor::auto_ptr<qor::sdp::session_description> offer = session.ourOffer();
    call = callPeer(*side, *offer);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->state() == Sip::Call::State::Established; }, 10000))
        << baresip.program.output();
    ASSERT_NE(call->theirAnswer(), nullptr);
    session.processTheirFinalAnswer(*offer, *call->theirAnswer());
    ASSERT_EQ(session.state(), Session::State::NotInTransaction);
}

// Our call ends and baresip closes it, which completes its dumps.
void hangUp(qor::test::baresip_peer& baresip, qor::auto_ptr<Sip::Call>& call)
{
    if (!call)
        return;
    call->terminate();
    EXPECT_FALSE(baresip.event("CALL_CLOSED").empty()) << baresip.program.output();
    qor::message_loop::run_for(100);
    call.reset();
}

// Settings without media encryption that offer only the one audio codec.
qor::auto_ptr<Rtp::Settings> plainSettings(const char* codec)
{
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
    settings->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    for (Rtp::Settings::PerNetworkType& perNetwork : settings->perNetworkType) {
        perNetwork.audioCodecs.clear();
        perNetwork.audioCodecs.push_back(rtp_test::codec(codec));
    }
    return settings;
}

// Our call to baresip's account on our network streams over real sockets on 127.0.0.1, in one of its media
// encryption modes; `port` is our RTP port.
struct BaresipMediaCall
{
    using Mode = Rtp::Settings::Srtp::Mode;

    BaresipMediaCall(const char* account, const char* module, Mode sdes, Mode dtls, const char* ourCodecs = "0,9,111",
                     uint32_t sourceRate = 8000)
        : baresip(encryptingPeer(account, module, sourceRate)), codecs(ourCodecs)
    {
        settings->outgoingSrtp.sdes.mode = sdes;
        settings->outgoingSrtp.dtls.mode = dtls;
    }
    // A plain call that offers only the one codec.
    BaresipMediaCall(const qor::test::baresip_peer::settings& peer, const char* codec)
        : baresip(peer), codecs(codec), settings(plainSettings(codec))
    {
    }

    // Our side on its sockets, with the mixer over a device that hears 700 Hz.
    void open()
    {
        us.emplace(sockets, Rtp::Direction::Outgoing, port, std::move(settings), 700, 0x11, nullptr, codecs);
    }
    // baresip started, our offer, its answer.
    void connect()
    {
        if (!us)
            open();
        negotiate(baresip, side, *us->session, call);
    }
    // Long enough for baresip's first receiver reports, which come every few seconds.
    void talk(int32_t blocks = 400)
    {
        for (int32_t i = 0; i < blocks; ++i) {
            us->playBlock();
            qor::message_loop::run_for(20);
        }
    }
    // Talks at least the given blocks and on until the condition holds, up to a limit that a loaded machine needs.
    template <typename Condition>
    void talkUntil(int32_t blocks, Condition done)
    {
        talk(blocks);
        for (int32_t i = 0; i < 3000 && !done(); ++i)
            talk(1);
    }
    ~BaresipMediaCall()
    {
        if (call) {
            call->terminate();
            qor::message_loop::run_for(100);
        }
    }

    qor::test::baresip_peer baresip;
    const char* codecs;
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const uint16_t port = Rtp::Test::evenFreePort();
    std::optional<Sip::Test::PeerAgent> side;
    std::optional<Rtp::Test::LoopbackSide> us;
    qor::auto_ptr<Sip::Call> call;
};

// Our call to baresip on our network streams over real sockets, plain, SDES and DTLS-SRTP: its 440 Hz file reaches
// our speaker, and its receiver reports tell of our packets.
TEST(RtpSessionBaresipPeers, OurNetworkStreamsCarryMediaBothWaysWithBaresip)
{
    using Mode = Rtp::Settings::Srtp::Mode;
    const struct
    {
        const char* name;
        const char* account;
        const char* module;
        Mode sdes;
        Mode dtls;
        Rtp::KeyExchange exchange;
    } modes[] = {
        {"none", "", nullptr, Mode::Disabled, Mode::Disabled, Rtp::KeyExchange::None},
        {"srtp-mand", ";mediaenc=srtp-mand", "srtp.so", Mode::Required, Mode::Disabled, Rtp::KeyExchange::Sdes},
        {"dtls_srtp", ";mediaenc=dtls_srtp", "dtls_srtp.so", Mode::Disabled, Mode::Required, Rtp::KeyExchange::Dtls},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        BaresipMediaCall call(mode.account, mode.module, mode.sdes, mode.dtls);
        call.connect();
        if (testing::Test::HasFatalFailure())
            return;
        call.talk();
        const Session::Statistics figures = call.us->statistics();
        EXPECT_GT(figures.packetsSent, 200u);
        EXPECT_GT(figures.datagramsReceived, 200u);
        EXPECT_GT(figures.reportNumber, 0u) << "no report about our stream";
        EXPECT_LE(figures.reportedLoss, 2);
        EXPECT_NEAR(call.us->heardHz(), 440, 3);
        Session::SecurityStatus audio;
        Session::SecurityStatus video;
        call.us->session->securityStatus(audio, video);
        EXPECT_EQ(audio.keyExchange, mode.exchange);
        EXPECT_EQ(audio.state, mode.exchange == Rtp::KeyExchange::None ? 0 : 2);
    }
}

// baresip's AMR-WB (its amr module, which speaks only the octet-aligned form) is the one codec we offer: its
// packets, depacketised by our wrapper and decoded by our decoder, reach our speaker as its 440 Hz tone.
TEST(RtpSessionBaresipPeers, BaresipsAmrwbPacketsDecodeToItsTone)
{
    BaresipMediaCall call("", "amr.so", BaresipMediaCall::Mode::Disabled, BaresipMediaCall::Mode::Disabled, "107",
                          16000);
    for (Rtp::Settings::PerNetworkType& perNetwork : call.settings->perNetworkType) {
        perNetwork.audioCodecs.clear();
        perNetwork.audioCodecs.push_back(rtp_test::codec("107"));
    }
    call.connect();
    if (testing::Test::HasFatalFailure())
        return;
    const std::string answer = rtp_test::text(call.call->theirAnswer()->to_string());
    EXPECT_NE(answer.find("AMR-WB/16000"), std::string::npos) << answer;
    EXPECT_NE(answer.find("octet-align=1"), std::string::npos) << answer;
    call.talk();
    EXPECT_GT(call.us->statistics().datagramsReceived, 200u);
    EXPECT_NEAR(call.us->heardHz(), 440, 3);
}

// A plain call to baresip with tshark capturing its ports: the round trips we take from baresip's receiver reports
// are no more than 1 ms below those of the capture (the arrival of baresip's report less the departure of the sender
// report it names, less its delay) nor above them by more than our threads may run late, are near the ones tshark
// prints, and tshark finds nothing malformed in our compounds.
TEST(RtpSessionBaresipPeers, OurRoundTripsEqualTsharksForBaresipsReports)
{
    BaresipMediaCall call("", nullptr, BaresipMediaCall::Mode::Disabled, BaresipMediaCall::Mode::Disabled);
    const std::string rtp = std::to_string(call.port);
    const std::string rtcp = std::to_string(call.port + 1);
    qor::test::peer::settings watching =
        qor::test::peer::loopback_capture("udp port " + rtp + " or udp port " + rtcp, "udp.srcport", 1000000);
    for (const char* extra : {"-e",
                              "rtcp.pt",
                              "-e",
                              "rtcp.roundtrip-delay",
                              "-e",
                              "_ws.malformed",
                              "-e",
                              "frame.time_epoch",
                              "-e",
                              "rtcp.timestamp.ntp.msw",
                              "-e",
                              "rtcp.timestamp.ntp.lsw",
                              "-e",
                              "rtcp.ssrc.lsr",
                              "-e",
                              "rtcp.ssrc.dlsr",
                              "-E",
                              "separator=;",
                              "-o",
                              "rtcp.show_roundtrip_calculation:TRUE",
                              "-o",
                              "rtcp.roundtrip_min_threshhold:0",
                              "--enable-heuristic",
                              "rtcp_udp",
                              "--enable-heuristic",
                              "rtp_udp"})
        watching.command.push_back(extra);
    qor::test::peer capture(watching);
    QOR_START_CAPTURE(capture);
    call.connect();
    if (testing::Test::HasFatalFailure())
        return;
    call.talkUntil(600, [&] { return call.us->statistics().roundTrips.count > 0; });
    const Session::Statistics figures = call.us->statistics();
    ASSERT_GT(figures.roundTrips.count, 0) << "no round trip from baresip's reports";
    // What the capture shows: the round trips tshark prints, ours taken from the capture's times, and how many of
    // our packets it saw.
    struct Captured
    {
        std::vector<double> theirs;
        std::vector<double> derived;
        int ours = 0;
    };
    // Every line of the capture: source port, packet types, the round trip in ms, the malformed mark, the capture
    // time, the sender report's NTP timestamp, and the first block's last SR and delay since it.
    const auto read = [&](bool checkMalformed) {
        Captured result;
        // Our sender reports by the middle 32 bits of their NTP timestamp, with their capture times; baresip's blocks.
        std::map<uint32_t, double> ourReports;
        struct Block
        {
            double arrival;
            uint32_t lastSenderReport;
            uint32_t delay;
        };
        std::vector<Block> blocks;
        const auto first = [](const std::string& field) {
            return uint32_t(std::stoul(field.substr(0, field.find(','))));
        };
        std::istringstream lines(capture.output());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ';');)
                fields.push_back(field);
            if (fields.size() < 2 || fields[1].empty())
                continue;
            const bool fromUs = fields[0] == rtp || fields[0] == rtcp;
            result.ours += fromUs;
            if (fromUs) {
                if (checkMalformed) {
                    EXPECT_TRUE(fields.size() < 4 || fields[3].empty()) << line;
                }
                if (fields.size() > 6 && !fields[5].empty() && !fields[6].empty())
                    ourReports[(first(fields[5]) & 0xFFFF) << 16 | first(fields[6]) >> 16] = std::stod(fields[4]);
            } else {
                if (fields.size() >= 3 && !fields[2].empty())
                    result.theirs.push_back(std::stod(fields[2]));
                if (fields.size() > 8 && !fields[7].empty() && !fields[8].empty() && first(fields[7]) != 0)
                    blocks.push_back({std::stod(fields[4]), first(fields[7]), first(fields[8])});
            }
        }
        for (const Block& block : blocks)
            if (const auto report = ourReports.find(block.lastSenderReport); report != ourReports.end())
                result.derived.push_back((block.arrival - report->second - block.delay / 65536.0) * 1000);
        return result;
    };
    // Each of our round trips is one of the capture's, less at most 1 ms, and one tshark prints, less at most 2:
    // tshark cuts the time between the packets and the delay to whole milliseconds apart, which moves its value by up
    // to 2. Ours may be longer by the time between stamping our report and its leaving, and between the arrival of
    // baresip's and our network thread reading it: a few milliseconds on a loaded machine, where a wrong delay or
    // timestamp would be off by seconds.
    constexpr double lateness = 20.0;
    const auto near = [](const std::vector<double>& values, double ms, double limit) {
        return std::any_of(values.begin(), values.end(),
                           [&](double v) { return ms - v >= -limit && ms - v <= limit + lateness; });
    };
    std::vector<double> roundTrips;
    for (int32_t i = 0; i < std::min(figures.roundTrips.count, 12); ++i)
        roundTrips.push_back(double(uint32_t(figures.roundTrips.slots[i])) * 1000.0 / 65536.0);
    const auto allFound = [&](const Captured& c) {
        return std::all_of(roundTrips.begin(), roundTrips.end(),
                           [&](double ms) { return near(c.derived, ms, 1.0) && near(c.theirs, ms, 2.0); });
    };
    // tshark dissects behind the traffic, most of all on a loaded machine: the last report we took may not be in
    // its output yet, so the call goes on until it is, for ten seconds at most.
    for (int32_t waited = 0; waited < 10000 && !allFound(read(false)); waited += 100)
        call.talk(5);
    const Captured seen = read(true);
    ASSERT_FALSE(seen.derived.empty()) << capture.output();
    EXPECT_GT(seen.ours, 0) << capture.output();
    ASSERT_FALSE(seen.theirs.empty()) << capture.output();
    for (const double ms : roundTrips) {
        EXPECT_TRUE(near(seen.derived, ms, 1.0)) << ms << " ms\n" << capture.output();
        EXPECT_TRUE(near(seen.theirs, ms, 2.0)) << ms << " ms\n" << capture.output();
    }
}

// What a baresip peer decoded of its last call, the dump complete once the call has closed.
struct Decoded
{
    explicit Decoded(const qor::test::baresip_peer& peer) : samples(peer.dump("dec", rate)) {}
    int32_t peak() const { return rtp_test::recentPeak(samples.data(), samples.size(), int32_t(rate)); }
    double level(double hz) const { return rtp_test::recentLevel(samples.data(), samples.size(), int32_t(rate), hz); }
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};

// Each codec both ways between our audio I/O on its device and baresip: baresip decodes our 700 Hz tone and our
// device plays its 440 Hz one.
TEST(RtpSessionBaresipPeers, EachCodecCarriesBothTones)
{
    const struct
    {
        const char* name;
        const char* codec;
        const char* module;
        uint32_t rate;
        uint32_t channels;
    } codecs[] = {
        {"PCMU", "0", nullptr, 8000, 1},
        {"PCMA", "8", nullptr, 8000, 1},
        {"GSM", "3", "gsm.so", 8000, 1},
        {"Opus", "103", "opus.so", 48000, 2},
    };
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.name);
        BaresipMediaCall call({.modules = c.module ? std::vector<std::string>{c.module} : std::vector<std::string>{},
                               .source_rate = c.rate,
                               .source_channels = c.channels,
                               .dumps = true},
                              c.codec);
        call.connect();
        if (testing::Test::HasFatalFailure())
            return;
        call.talkUntil(250, [&] { return std::abs(call.us->heardHz() - 440) <= 3; });
        EXPECT_NEAR(call.us->heardHz(), 440, 3);
        hangUp(call.baresip, call.call);
        const Decoded theirs(call.baresip);
        EXPECT_EQ(theirs.rate, c.rate);
        EXPECT_NEAR(theirs.peak(), 700, 3) << theirs.samples.size() << " samples";
    }
}

// A second call of ours on the first one's shared media context, and so on its audio I/O and device.
struct SecondBaresipCall
{
    SecondBaresipCall(BaresipMediaCall& first, const qor::test::baresip_peer::settings& peer) : baresip(peer)
    {
        qor::auto_ptr<Rtp::Settings> settings = plainSettings(first.codecs);
        const uint16_t port = Rtp::Test::portApartFrom(first.port);
        settings->rtpPortRangeStart = port;
        settings->rtpPortRangeEnd = uint16_t(port + 2);
        session.reset(new Session(*first.us->shared, 2, std::move(settings), Rtp::Direction::Outgoing,
                                  Rtp::HoldState::Active, Rtp::MediaKind::Audio, nullptr, "Call[2]"));
        session->setSignallingChannel({qor::test::loopback(5060), qor::test::loopback(5062)});
    }
    ~SecondBaresipCall()
    {
        if (call) {
            call->terminate();
            qor::message_loop::run_for(100);
        }
        call.reset();
        session.reset();
    }

    qor::test::baresip_peer baresip;
    std::optional<Sip::Test::PeerAgent> side;
    qor::auto_ptr<Session> session;
    qor::auto_ptr<Sip::Call> call;
};

// Two baresip peers in one conference of ours: each decodes our tone and the other's, never its own.
TEST(RtpSessionBaresipPeers, ConferenceMembersHearUsAndEachOtherNeverThemselves)
{
    BaresipMediaCall first({.tone_hz = 440, .dumps = true}, "0");
    first.connect();
    if (testing::Test::HasFatalFailure())
        return;
    SecondBaresipCall second(first, {.tone_hz = 620, .dumps = true});
    negotiate(second.baresip, second.side, *second.session, second.call);
    if (testing::Test::HasFatalFailure())
        return;
    second.session->joinGroup(*first.us->session);
    ASSERT_NE(second.session->group(), nullptr);
    first.talk(300);
    hangUp(first.baresip, first.call);
    hangUp(second.baresip, second.call);
    const struct
    {
        const char* name;
        const qor::test::baresip_peer& peer;
        double own;
        double other;
    } members[] = {{"first", first.baresip, 440, 620}, {"second", second.baresip, 620, 440}};
    for (const auto& member : members) {
        SCOPED_TRACE(member.name);
        const Decoded heard(member.peer);
        // Each tone is sent at 8000 steps.
        EXPECT_GT(heard.level(700), 4000) << heard.samples.size() << " samples";
        EXPECT_GT(heard.level(member.other), 4000);
        EXPECT_LT(heard.level(member.own), 200);
    }
}

// Music on hold: a tone at whatever rate its encoder asks for.
struct MusicTone final : Rtp::Bridge::IIndependentAudioDataSource
{
    explicit MusicTone(double hz) : toneHz(hz) {}
    int32_t audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t, uint64_t) override
    {
        for (int32_t i = 0; i < count; ++i)
            samples[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * toneHz * double(phase++) / rate));
        return count;
    }
    void audioDataSourceReset() override { phase = 0; }
    void setSampleRate(int32_t r) override { rate = r; }

    const double toneHz;
    int32_t rate = 8000;
    int64_t phase = 0;
};

// We hold the call with a music source: baresip decodes the music, not our microphone. Its player stops decoding
// when an offer or an answer changes the direction, so our hold is not offered to it: the audio I/O plays the
// music while the call's media stay as negotiated.
TEST(RtpSessionBaresipPeers, OnHoldBaresipHearsTheMusic)
{
    BaresipMediaCall call({.dumps = true}, "0");
    call.connect();
    if (testing::Test::HasFatalFailure())
        return;
    call.talk(100);
    Session& session = *call.us->session;
    session.setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(new MusicTone(900)));
    session.setHoldState(Rtp::HoldState::Held);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return session.state() == Session::State::OurOfferChanged; }, 5000));
    session.ourOfferFailed(*session.ourOffer());
    EXPECT_EQ(session.holdState().ours, Rtp::HoldState::Held);
    call.talk(250);
    hangUp(call.baresip, call.call);
    const Decoded heard(call.baresip);
    EXPECT_NEAR(heard.peak(), 900, 3) << heard.samples.size() << " samples";
    EXPECT_LT(heard.level(700), 200);
}
} // namespace
