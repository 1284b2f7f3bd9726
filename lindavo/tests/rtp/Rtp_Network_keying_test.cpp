/*
 * Runs two network streams against each other over scripted sockets and a manual clock, and checks
 * which of the SDES, DTLS or ZRTP keys end up protecting the media. A test makes the pair, starts
 * the sides with their keys and fingerprints, then carries written packets across and advances the
 * clock round by round until an awaited state or a limit. Media sent both ways afterwards shows by
 * its size on the wire and its payloads that the two sides hold matching keys. Key exchange
 * records are read under the stream state's lock, one side at a time.
 */
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkDtls.h"
#include "rtp/Rtp_NetworkSrtp.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include "Rtp_TestDtls.h"
#include "Rtp_TestNetwork.h"
#include "Rtp_TestZrtp.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Rtp::KeyExchange;
using Rtp::Private::Network;
using Rtp::Private::NetworkStream;
using Rtp::Private::SrtpKeySet;
using Mode = Rtp::Settings::Srtp::Mode;
using NetState = Network::State;
using namespace std::chrono_literals;

// Fixed values, so that a test can name the SSRC when it sets an SRTCP packet count or unprotects
// a captured report.
constexpr uint32_t ssrcA = 0xA1A2A3A4;
constexpr uint32_t ssrcB = 0xB1B2B3B4;

std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

// One stream of a call on scripted sockets; the audio stream's ZRTP cache and session info serve the others.
struct Side
{
    // The stream is declared last, so the cache, hashes and session info exist before their
    // addresses go into its config, and outlive it. A side given an audio side borrows that one's
    // instead and must be gone before it.
    Side(const NetworkStream::Config& config, unsigned char zid, uint32_t ssrc, Side* audio = nullptr)
        : cache(zid), stream(withZrtp(config, audio ? *audio : *this))
    {
        stream.state.ssrc = ssrc;
    }

    static NetworkStream::Config withZrtp(NetworkStream::Config config, Side& session)
    {
        config.zrtpCache = &session.cache;
        config.zrtpTotalHashes = &session.hashes;
        config.sessionShared = &session.shared;
        config.unixClock = [] { return int64_t(1700000000); };
        return config;
    }

    // Null keys mean no SDES keys. A second call on a running stream offers it new keys, which it
    // may turn down.
    void start(Network::DtlsRole role, const qor::sdp::fingerprint& theirs, qor::auto_ptr<SrtpKeySet> keys,
               bool mux = false)
    {
        stream.run(mux, std::move(keys), role, theirs);
    }
    void send(uint32_t timestamp, const std::string& payload)
    {
        stream.network.payloadSink()->writePayload(
            false, timestamp, reinterpret_cast<const unsigned char*>(payload.data()), int32_t(payload.size()));
    }
    KeyExchange kind()
    {
        const qor::thread::mutex::lock hold(stream.state.lock);
        return stream.state.keyExchange.kind;
    }
    std::string description()
    {
        const qor::thread::mutex::lock hold(stream.state.lock);
        return text(stream.state.keyExchange.outgoingDescription);
    }
    // Empties the sink as it reads, so each call returns just what was delivered since the last
    // one.
    std::vector<std::string> payloads()
    {
        const std::lock_guard<std::mutex> hold(stream.sink.lock);
        std::vector<std::string> out;
        for (const rtp_test::DeliveredPacket& p : stream.sink.packets)
            out.push_back(p.payload);
        stream.sink.packets.clear();
        return out;
    }

    Rtp::Test::MemoryCache cache;
    Rtp::Private::ZrtpTotalHashes hashes;
    Rtp::Private::SessionSharedInfo shared{{}};
    rtp_test::ScriptedStream stream;
};

// Both exchanges are off unless a mode is passed, so config() alone leaves SDES keys as the one
// source. The certificate is set in either case; a test that needs differing ones replaces it.
NetworkStream::Config config(Mode dtls = Mode::Disabled, Mode zrtp = Mode::Disabled)
{
    NetworkStream::Config c = rtp_test::ScriptedStream::defaultConfig();
    // The handshakes' key work runs at once, so the manual clock sees its completion.
    c.dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    c.cname = qor::string("caller@example.org");
    c.dtls.mode = dtls;
    c.dtls.certificate = rtp_test::keyFixtureCertificate("ec_P-256");
    c.zrtp.mode = zrtp;
    return c;
}

// The clock and the loop are declared ahead of the two sides, so they exist before any stream is
// made and are still there when the streams are destroyed.
struct KeyingTest : ::testing::Test
{
    // What each side wrote reaches the other's sockets; then the clock moves on.
    void exchange(int32_t rounds, std::chrono::milliseconds step = 50ms)
    {
        // What b writes while it reads a's packets goes back in the same round; what a then
        // answers waits for the next. The clock moves last, so timers run after both have read.
        for (int32_t i = 0; i < rounds; ++i) {
            deliver(*a, *b);
            deliver(*b, *a);
            clock.advance(step);
        }
    }
    static void deliver(Side& from, Side& to)
    {
        for (const std::string& p : from.stream.sockets.rtp->takeWritten())
            to.stream.receive(p);
        for (const std::string& p : from.stream.sockets.rtcp->takeWritten())
            to.stream.receiveRtcpSocket(p);
    }
    // Called again within a test, it replaces both sides with fresh ones. The zid byte of b is
    // what a later finds at the front of peerZid.
    void make(const NetworkStream::Config& ca, const NetworkStream::Config& cb)
    {
        a = std::make_unique<Side>(ca, 0xAA, ssrcA);
        b = std::make_unique<Side>(cb, 0xBB, ssrcB);
    }
    // Media both ways: each side gets the other's payloads in the clear, protected on the wire.
    void expectMediaBothWays(size_t overhead) { expectMediaBothWays(*a, *b, overhead); }
    static void expectMediaBothWays(Side& x, Side& y, size_t overhead)
    {
        // Drops media delivered earlier, so the lists compared below hold this call's payloads
        // alone. The caller must also leave no packets waiting on x's RTP socket, or the count of
        // three fails.
        x.payloads();
        y.payloads();
        for (uint32_t k = 1; k <= 3; ++k) {
            x.send(160 * k, "from x " + std::to_string(k));
            y.send(160 * k, "from y " + std::to_string(k));
        }
        const std::vector<std::string> wire = x.stream.sockets.rtp->takeWritten();
        ASSERT_EQ(wire.size(), 3u);
        // A 12-byte RTP header, the 8 bytes of "from x 1" and the tag: 30 bytes with an overhead
        // of 10, 36 with one of 16.
        EXPECT_EQ(wire[0].size(), 12 + 8 + overhead);
        EXPECT_EQ(wire[0].find("from x"), std::string::npos);
        for (const std::string& p : wire)
            y.stream.receive(p);
        for (const std::string& p : y.stream.sockets.rtp->takeWritten())
            x.stream.receive(p);
        EXPECT_EQ(y.payloads(), (std::vector<std::string>{"from x 1", "from x 2", "from x 3"}));
        EXPECT_EQ(x.payloads(), (std::vector<std::string>{"from y 1", "from y 2", "from y 3"}));
    }
    static bool zrtpConfirmed(Side& side)
    {
        const int32_t state = side.stream.network.zrtpState();
        return state == 11 || state == 14;
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    std::unique_ptr<Side> a, b;
};

TEST_F(KeyingTest, SdesKeysProtectMediaAndReportsThatMeasureTheRoundTrip)
{
    make(config(), config());
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    b->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(false));
    EXPECT_EQ(a->kind(), KeyExchange::Sdes);
    EXPECT_EQ(a->description(), "AES_CM_128_HMAC_SHA1_80, SDES");
    expectMediaBothWays(10);

    // Reports go both ways under SRTCP; the round trip comes from the blocks about our sender reports, each
    // report held up to 10 ms each way.
    for (int32_t k = 0; k < 1500; ++k) {
        // The 1500 rounds of 10 ms make 15 s. Media every 200 ms keeps both sides senders, as a
        // round trip can be measured just from blocks about a sender report.
        if (k % 20 == 0) {
            a->send(1000 + 160 * uint32_t(k), "more");
            b->send(1000 + 160 * uint32_t(k), "more");
        }
        exchange(1, 10ms);
    }
    for (Side* side : {a.get(), b.get()}) {
        const qor::thread::mutex::lock hold(side->stream.state.lock);
        EXPECT_TRUE(side->stream.state.senderReportReceived);
        EXPECT_GT(side->stream.state.remoteReports.receivedCount(), 0u);
        ASSERT_FALSE(side->stream.state.remoteReports.roundTrips().empty());
        // Round trips count in units of 1/65536 s: 20 ms is 1310.72 of them, which the integer
        // division cuts to 1310, so the bound is 1311.
        for (const uint32_t roundTrip : side->stream.state.remoteReports.roundTrips())
            EXPECT_LE(roundTrip, 20u * 65536 / 1000 + 1);
        qor::network::address incoming[2];
        side->stream.network.incomingAddresses(incoming);
        EXPECT_EQ(incoming[1], qor::network::address::parse("192.0.2.1:7001"));
    }

    // A key set of the wrong key length builds nothing: the keys in use stay.
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true, 15));
    EXPECT_EQ(a->kind(), KeyExchange::Sdes);
    expectMediaBothWays(10);
}

TEST_F(KeyingTest, AnExhaustedSrtcpKeyStopsReportsWhileTheScheduleGoesOn)
{
    make(config(), config());
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    // SDES keys are there from the start, so the first report goes out at once; taking it here
    // keeps it out of the check below.
    EXPECT_EQ(a->stream.sockets.rtcp->takeWritten().size(), 1u);
    {
        const qor::thread::mutex::lock hold(a->stream.state.lock);
        // The SRTCP index has 31 bits, so 2^31 packets use the key up. Setting the count stands
        // for sending them.
        a->stream.state.srtp->setRtcpPacketsProtected(ssrcA, int64_t(1) << 31);
    }
    const uint32_t before = a->stream.network.reportsRequested();
    clock.advance(30s);
    EXPECT_TRUE(a->stream.sockets.rtcp->takeWritten().empty());
    // The count of requested reports still grows while nothing is written, so the timer has not
    // stopped with the key.
    EXPECT_GE(a->stream.network.reportsRequested(), before + 4);
}

// Two reports short of 2^31 SRTCP packets under the key: the last two indexes go out and the peer reads them;
// then neither RTCP nor media is sent while the report schedule goes on.
TEST_F(KeyingTest, ReportsRunToTheLastSrtcpIndexOfTheKeyThenStop)
{
    make(config(), config());
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    a->stream.sockets.rtcp->takeWritten();
    {
        const qor::thread::mutex::lock hold(a->stream.state.lock);
        // Leaves the indexes 0x7FFFFFFE and 0x7FFFFFFF for the next two reports.
        a->stream.state.srtp->setRtcpPacketsProtected(ssrcA, (int64_t(1) << 31) - 2);
    }
    std::vector<std::string> sent;
    // The moment of a report is left to the schedule, so the clock moves a second at a time, for
    // at most 60 s, until both are out.
    for (int32_t k = 0; k < 60 && sent.size() < 2; ++k) {
        clock.advance(1s);
        for (std::string& p : a->stream.sockets.rtcp->takeWritten())
            sent.push_back(std::move(p));
    }
    ASSERT_EQ(sent.size(), 2u);
    // Built from the other half of the SDES pair, as b would hold it, so that it can unprotect
    // what a sent.
    qor::auto_ptr<Rtp::Private::NetworkSrtp> peer =
        Rtp::Private::NetworkSrtp::create(std::move(*rtp_test::sdesKeys(false)), false);
    ASSERT_TRUE(peer);
    for (size_t k = 0; k < sent.size(); ++k) {
        // E and the index sit before the 10-byte tag.
        const std::string& p = sent[k];
        ASSERT_GT(p.size(), 14u);
        // The 4-byte trailer and the 10-byte tag make up the last 14 bytes. E is the top bit and
        // the index the 31 below it, so the first report ends in 0x80000000 | 0x7FFFFFFE =
        // 0xFFFFFFFE and the second in 0xFFFFFFFF.
        const auto at = reinterpret_cast<const unsigned char*>(p.data()) + p.size() - 14;
        const uint32_t trailer = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
        EXPECT_EQ(trailer, 0x80000000u | uint32_t((int64_t(1) << 31) - 2 + int64_t(k))) << k;
        qor::array<unsigned char> packet;
        packet.append(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(p.data()), int32_t(p.size())));
        EXPECT_EQ(peer->unprotectRtcp(packet, ssrcA), Rtp::Private::NetworkSrtp::Accepted) << k;
    }
    const uint32_t before = a->stream.network.reportsRequested();
    for (int32_t k = 0; k < 30; ++k) {
        clock.advance(1s);
        EXPECT_TRUE(a->stream.sockets.rtcp->takeWritten().empty()) << k;
    }
    EXPECT_GE(a->stream.network.reportsRequested(), before + 4);
    a->send(160, "late");
    EXPECT_TRUE(a->stream.sockets.rtp->takeWritten().empty());
}

TEST_F(KeyingTest, DtlsKeysBothSidesAndARequiredExchangeHoldsMediaAndReportsBack)
{
    for (const bool mux : {false, true}) {
        make(config(Mode::Required), config(Mode::Required));
        // Each side has to be started with the other's fingerprint, so both are read before either
        // starts.
        const qor::sdp::fingerprint ofA = a->stream.network.dtlsFingerprint(),
                                    ofB = b->stream.network.dtlsFingerprint();
        b->start(Network::DtlsRole::Passive, ofA, {}, mux);
        a->start(Network::DtlsRole::Active, ofB, {}, mux);
        EXPECT_EQ(a->stream.network.dtlsRole(), Network::DtlsRole::Active);
        EXPECT_FALSE(a->stream.network.payloadSink()->isSending());
        a->send(160, "held");
        EXPECT_EQ(a->stream.network.reportsRequested(), 0u);
        // 3 is the state of a finished handshake. The limit of 50 rounds of 10 ms is half a second
        // of clock time.
        for (int32_t i = 0; i < 50 && (a->stream.network.dtlsState() != 3 || b->stream.network.dtlsState() != 3); ++i)
            exchange(1, 10ms);
        ASSERT_EQ(a->stream.network.dtlsState(), 3) << mux;
        ASSERT_EQ(b->stream.network.dtlsState(), 3) << mux;
        EXPECT_EQ(a->kind(), KeyExchange::Dtls);
        EXPECT_EQ(b->description(), a->description());
        EXPECT_NE(a->description().find(", DTLS"), std::string::npos);
        EXPECT_GE(a->stream.network.reportsRequested(), 1u);
        // Multiplexed, one handshake and the reports share the RTP socket; otherwise RTCP has its own.
        for (Side* side : {a.get(), b.get()})
            EXPECT_EQ(side->stream.sockets.rtcp->writes == 0, mux) << mux;
        // The payload written before there were keys was dropped rather than queued: the finished
        // handshake does not bring it out.
        EXPECT_TRUE(b->payloads().empty());
        // Packets left over on the RTP sockets would spoil the count of three in the media check.
        a->stream.sockets.rtp->takeWritten();
        b->stream.sockets.rtp->takeWritten();
        // The first profile both offer: AEAD_AES_128_GCM, with its 16-byte tag.
        expectMediaBothWays(16);
        EXPECT_EQ(a->stream.network.state(), NetState::Running);
    }
}

TEST_F(KeyingTest, ADtlsFailureFailsTheStreamOnlyWhenRequired)
{
    for (const Mode mode : {Mode::BestEffort, Mode::Required}) {
        NetworkStream::Config other = config(mode);
        // The certificates have to differ: with the P-256 one on both sides, a's own fingerprint
        // would match b's and the check would pass.
        other.dtls.certificate = rtp_test::keyFixtureCertificate("ec_P-384");
        make(config(mode), other);
        // Our own fingerprint in place of the peer's: the check fails.
        const qor::sdp::fingerprint wrong = a->stream.network.dtlsFingerprint();
        // b gets its own fingerprint too, so neither side can accept the other's certificate.
        b->start(Network::DtlsRole::Passive, b->stream.network.dtlsFingerprint(), {});
        a->start(Network::DtlsRole::Active, wrong, {});
        exchange(30, 10ms);
        EXPECT_EQ(a->stream.network.state(), mode == Mode::Required ? NetState::Failed : NetState::Running);
        if (mode == Mode::BestEffort) {
            // With best effort the exchange falls back to state 0 and the stream goes on sending
            // without DTLS keys.
            EXPECT_EQ(a->stream.network.dtlsState(), 0);
            EXPECT_TRUE(a->stream.network.payloadSink()->isSending());
        } else {
            qor::array<Rtp::Private::ErrorEntry> errors;
            a->stream.network.appendErrors(errors);
            EXPECT_FALSE(errors.empty());
        }
    }
}

TEST_F(KeyingTest, ZrtpKeysReplaceSdesKeysAndStayAgainstLaterOnes)
{
    make(config(Mode::Disabled, Mode::Required), config(Mode::Disabled, Mode::Required));
    // rfind from position 0 can match nowhere but at the front, so this tests the prefix.
    EXPECT_EQ(text(a->stream.network.zrtpHashAttribute()).rfind("zrtp-hash:1.10 ", 0), 0u);
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    b->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(false));
    // SDES keys first, so media flows until the exchange commits; the first report waits for ZRTP.
    EXPECT_EQ(a->kind(), KeyExchange::Sdes);
    EXPECT_TRUE(a->stream.network.payloadSink()->isSending());
    EXPECT_EQ(a->stream.network.reportsRequested(), 0u);
    const auto confirmed = zrtpConfirmed;
    bool heldBack = false;
    for (int32_t i = 0; i < 400 && !(confirmed(*a) && confirmed(*b)); ++i) {
        const int32_t state = a->stream.network.zrtpState();
        // From state 6 until confirmation the exchange is committed and media must pause. The
        // state is sampled once a round, so one sample with sending held back is enough.
        if (state >= 6 && state != 11 && state != 14)
            heldBack = heldBack || !a->stream.network.payloadSink()->isSending();
        exchange(1);
    }
    ASSERT_TRUE(confirmed(*a)) << a->stream.network.zrtpState();
    ASSERT_TRUE(confirmed(*b)) << b->stream.network.zrtpState();
    EXPECT_TRUE(heldBack);
    EXPECT_GE(a->stream.network.reportsRequested(), 1u);
    EXPECT_NE(a->description().find(", ZRTP "), std::string::npos);
    // One stream state's lock at a time: two of them have no order between them.
    auto sasOf = [](Side& side) {
        const qor::thread::mutex::lock hold(side.stream.state.lock);
        return text(side.stream.state.keyExchange.sas.sas);
    };
    {
        const qor::thread::mutex::lock holdA(a->stream.state.lock);
        EXPECT_EQ(a->stream.state.keyExchange.status, Rtp::Private::KeyExchangeRecord::Status::Completed);
        EXPECT_TRUE(a->stream.state.keyExchange.sas.present);
        // 0xBB is the zid that make gave b.
        EXPECT_EQ(a->stream.state.keyExchange.peerZid[0], 0xBB);
    }
    EXPECT_EQ(sasOf(*a), sasOf(*b));
    expectMediaBothWays(10);

    // Later SDES keys are discarded: the ZRTP keys still carry the media.
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    // ZRTP and SDES keys both add 10 bytes here, so the size on the wire cannot tell them apart;
    // the recorded kind does.
    EXPECT_EQ(a->kind(), KeyExchange::Zrtp);
    expectMediaBothWays(10);
}

// Both exchanges run side by side: DTLS still finishes, and the keys of the higher rank carry the media.
TEST_F(KeyingTest, ZrtpKeysStayWhenDtlsFinishesBesideThem)
{
    make(config(Mode::BestEffort, Mode::BestEffort), config(Mode::BestEffort, Mode::BestEffort));
    b->start(Network::DtlsRole::Passive, a->stream.network.dtlsFingerprint(), {});
    a->start(Network::DtlsRole::Active, b->stream.network.dtlsFingerprint(), {});
    for (int32_t i = 0; i < 400 && !(zrtpConfirmed(*a) && zrtpConfirmed(*b)); ++i)
        exchange(1);
    ASSERT_TRUE(zrtpConfirmed(*a) && zrtpConfirmed(*b));
    for (Side* side : {a.get(), b.get()}) {
        EXPECT_EQ(side->stream.network.dtlsState(), 3);
        EXPECT_EQ(side->kind(), KeyExchange::Zrtp);
    }
    // DTLS keys would add 16 bytes, as in the DTLS test, so an overhead of 10 shows that the ZRTP
    // keys are in use.
    expectMediaBothWays(10);
}

// The video stream's Multistream exchange waits for the key of the session's audio exchange.
TEST_F(KeyingTest, AMultistreamVideoStreamWaitsForTheAudioStreamsKey)
{
    make(config(Mode::Disabled, Mode::BestEffort), config(Mode::Disabled, Mode::BestEffort));
    NetworkStream::Config video = config(Mode::Disabled, Mode::BestEffort);
    video.audio = false;
    // Each video side works on the cache, hashes and session info of the audio side on its own
    // end. Being locals, both are gone before the fixture's a and b.
    Side videoA(video, 0xAA, 0xA5A5A5A5, a.get()), videoB(video, 0xBB, 0xB5B5B5B5, b.get());
    videoA.start(Network::DtlsRole::Unspecified, {}, {});
    videoB.start(Network::DtlsRole::Unspecified, {}, {});
    // Moves the clock by 250 ms with the audio streams not yet started: the video stream stays in
    // state 2 and sends no Hello.
    exchange(5);
    EXPECT_EQ(videoA.stream.network.zrtpState(), 2);
    EXPECT_TRUE(videoA.stream.sockets.rtp->takeWritten().empty());
    a->start(Network::DtlsRole::Unspecified, {}, {});
    b->start(Network::DtlsRole::Unspecified, {}, {});
    for (int32_t i = 0; i < 400 && !(zrtpConfirmed(videoA) && zrtpConfirmed(videoB)); ++i) {
        // As long as a's audio exchange is unconfirmed, its video stream must not leave the
        // waiting state.
        if (!zrtpConfirmed(*a)) {
            EXPECT_EQ(videoA.stream.network.zrtpState(), 2) << i;
        }
        exchange(1);
        deliver(videoA, videoB);
        deliver(videoB, videoA);
    }
    ASSERT_TRUE(zrtpConfirmed(videoA) && zrtpConfirmed(videoB));
    EXPECT_EQ(videoA.kind(), KeyExchange::Zrtp);
    expectMediaBothWays(videoA, videoB, 10);
    expectMediaBothWays(10);
}

// With Conf2ACK lost, media under the old SDES keys ends nothing; the first packet under the derived keys stands
// for the acknowledgement.
TEST_F(KeyingTest, OnlyMediaUnderTheDerivedKeysStandsForConf2Ack)
{
    make(config(Mode::Disabled, Mode::BestEffort), config(Mode::Disabled, Mode::BestEffort));
    a->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(true));
    b->start(Network::DtlsRole::Unspecified, {}, rtp_test::sdesKeys(false));
    // A ZRTP packet starts with the bits 0001, where RTP has version 2 in its top two bits. The
    // message type stands after the 12-byte packet header and 4 bytes of message preamble and
    // length, hence offset 16 and at least 24 bytes.
    const auto isConf2Ack = [](const std::string& p) {
        return p.size() >= 24 && (uint8_t(p[0]) >> 4) == 1 && p.compare(16, 8, "Conf2ACK") == 0;
    };
    // The sum is the same whichever side initiates: 10 for the initiator still waiting and 14 for
    // the responder that is done.
    const auto states = [this] { return a->stream.network.zrtpState() + b->stream.network.zrtpState(); };
    for (int32_t i = 0; i < 400 && states() != 10 + 14; ++i) {
        for (auto [from, to] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}})
            for (const std::string& p : from->stream.sockets.rtp->takeWritten())
                if (!isConf2Ack(p))
                    to->stream.receive(p);
        clock.advance(50ms);
    }
    ASSERT_EQ(states(), 10 + 14);
    // The test does not fix which side commits first, so the roles are read from the states.
    const bool aInitiates = a->stream.network.zrtpState() == 10;
    Side& initiator = aInitiates ? *a : *b;
    Side& responder = aInitiates ? *b : *a;
    const uint32_t responderSsrc = aInitiates ? ssrcB : ssrcA;
    initiator.payloads();

    // The responder's old keys still pass the installed transform, so the exchange waits.
    SrtpKeySet old = std::move(*rtp_test::sdesKeys(!aInitiates));
    // These are the SDES keys the responder was started with: if a initiated, b's half of the
    // pair. A separate transform protects with them, as the responder's stream has moved on to the
    // derived keys.
    qor::auto_ptr<Rtp::Private::NetworkSrtp> oldSdes = Rtp::Private::NetworkSrtp::create(std::move(old), false);
    ASSERT_TRUE(oldSdes);
    for (uint16_t sequence = 500; sequence < 503; ++sequence) {
        const std::string plain = rtp_test::rtpPacket(sequence, 160u * sequence, responderSsrc, "old keys");
        qor::array<unsigned char> packet;
        packet.append(Rtp::Test::view(std::vector<unsigned char>(plain.begin(), plain.end())));
        oldSdes->protectRtp(packet, sequence, responderSsrc, 8);
        initiator.stream.receive(std::string(packet.data(), packet.data() + packet.size()));
    }
    // The three packets were decrypted and delivered, yet the state is still 10: delivery alone
    // does not end the exchange.
    EXPECT_EQ(initiator.stream.network.zrtpState(), 10);
    EXPECT_EQ(initiator.payloads(), std::vector<std::string>(3, "old keys"));

    // A Conf2ACK still on its way is lost too.
    responder.stream.sockets.rtp->takeWritten();
    responder.send(160 * 600, "new keys");
    const std::vector<std::string> media = responder.stream.sockets.rtp->takeWritten();
    ASSERT_EQ(media.size(), 1u);
    initiator.stream.receive(media[0]);
    // One packet under the derived keys proves that the responder has them, which is what Conf2ACK
    // would have said.
    EXPECT_EQ(initiator.stream.network.zrtpState(), 11);
    EXPECT_EQ(initiator.kind(), KeyExchange::Zrtp);
    expectMediaBothWays(10);
}

// A 16-byte Error from the peer before any confirmation.
std::string zrtpError(uint32_t code)
{
    qor::array<unsigned char> message, packet;
    Rtp::Private::NetworkZrtp::writeErrorMessage(message, code);
    Rtp::Private::NetworkZrtp::wrapMessage(packet, 1, ssrcB, message);
    return std::string(packet.data(), packet.data() + packet.size());
}

TEST_F(KeyingTest, AZrtpErrorRestartsPassiveUnlessRequired)
{
    for (const Mode mode : {Mode::BestEffort, Mode::Required}) {
        // b is made but never started, so the Error below is the one thing a hears from its peer.
        make(config(Mode::Disabled, mode), config());
        a->start(Network::DtlsRole::Unspecified, {}, {});
        clock.advance(50ms);
        a->stream.receive(zrtpError(0x10));
        clock.advance(50ms);
        if (mode == Mode::Required) {
            EXPECT_EQ(a->stream.network.state(), NetState::Failed);
            continue;
        }
        EXPECT_EQ(a->stream.network.state(), NetState::Running);
        EXPECT_EQ(a->stream.network.zrtpState(), 3);
        // Restarted passive: no Hello goes out until the peer's comes.
        a->stream.sockets.rtp->takeWritten();
        // The socket was emptied just before, so anything found after this second would be a Hello
        // that a sent unasked.
        clock.advance(1s);
        EXPECT_TRUE(a->stream.sockets.rtp->takeWritten().empty());
    }
}
} // namespace
