/*
 * Exercises the RTP and RTCP network layer, from media clocks, receive statistics, the quality
 * window and the cross-thread queue up to whole streams. Time comes from a manual clock, so waits,
 * timeouts and report intervals cost no real time. Work posted to the message loop runs when a
 * test calls run_ready or advance, while pass only moves the time. Stream tests usually build a
 * scripted stream, call run to reach Running, feed datagrams through receive or receiveRtcpSocket,
 * and then read what reached the sink, the shared state or the scripted sockets. Reading written
 * packets with takeWritten also removes them, so later checks see only newer ones.
 */
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkRtcp.h"

#include "Rtp_TestNetwork.h"

#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using Rtp::Private::MediaClock;
using Rtp::Private::MediaClock2;
using Rtp::Private::NetworkStream;
using Rtp::Private::ReceiveQualityWindow;
using Rtp::Private::ReceiveStatistics;
using NetState = Rtp::Private::Network::State;
using SocketState = Rtp::Private::NetworkSocket::State;
using namespace std::chrono_literals;

// Passes the length explicitly, so the copy needs no terminating zero and keeps any zero inside
// the value.
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

struct ClockTest : ::testing::Test
{
    qor::test::manual_clock clock;
};

TEST_F(ClockTest, APacketClockInterpolatesUpToOnePacket)
{
    // 160 timestamp units for a packet of 20000 microseconds, so 160 / 20 ms gives the 8 units per
    // millisecond checked next.
    MediaClock pcmu(160, 20000);
    EXPECT_EQ(pcmu.ratePerMillisecond(), 8);
    const uint32_t first = pcmu.advance();
    EXPECT_EQ(pcmu.current(), first);
    // Times are counted from the advance above, not from the previous row, so the loop passes only
    // the difference: 10, 10 and 80 ms. After 10 ms the clock reads 10 * 8 = 80 ahead. After 100
    // ms it would be 800, but a reading stops at one packet, 160.
    const struct
    {
        std::chrono::milliseconds after;
        uint32_t ahead;
    } readings[] = {{10ms, 80}, {20ms, 160}, {100ms, 160}};
    std::chrono::milliseconds passed(0);
    for (const auto& r : readings) {
        clock.pass(r.after - passed);
        passed = r.after;
        EXPECT_EQ(pcmu.current() - first, r.ahead) << r.after.count();
    }
    // The step counts from the last advanced value and not from the interpolated reading, which
    // stood at first + 160. The reading therefore drops back to first + 1, and with no time passed
    // since, nothing is added to it.
    EXPECT_EQ(pcmu.advanceBy(1), first + 1);
    EXPECT_EQ(pcmu.current(), first + 1);
}

TEST_F(ClockTest, ACopyContinuesTheTimelineAndNewClocksStartApart)
{
    MediaClock original(160, 20000);
    original.advance();
    // Copies in the middle of a packet, so the copy must take over the moment of the last advance
    // along with the timestamp. With the timestamp alone it would read 5 * 8 = 40 units behind the
    // original.
    clock.pass(5ms);
    MediaClock copy(original);
    EXPECT_EQ(copy.current(), original.current());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(copy.advance(), original.advance());
        // 7 ms is less than a packet, so the readings compared next are interpolated ones, 56
        // units past the advance, and not the capped value.
        clock.pass(7ms);
        EXPECT_EQ(copy.current(), original.current());
    }
    // The same parameters must not give the same timeline: only a copy continues one.
    MediaClock other(160, 20000);
    EXPECT_NE(other.current(), original.current());
}

TEST_F(ClockTest, AFreeRunningClockIsLinearAndOutlivesTwoToThe31Milliseconds)
{
    // 90 units per millisecond and no packet size, so no cap applies: 10 ms gives 900 and 11 ms
    // gives 990. The call to advanceToNow in between must not shift the line.
    MediaClock2 video(90);
    const uint32_t start = video.current();
    clock.pass(10ms);
    EXPECT_EQ(video.current() - start, 900u);
    EXPECT_EQ(video.advanceToNow(), start + 900);
    clock.pass(1ms);
    EXPECT_EQ(video.current() - start, 990u);

    MediaClock audio(160, 20000);
    const uint32_t at = audio.advance();
    // 2^31 ms is one more than a signed 32-bit count can hold. An elapsed time kept in such a type
    // would turn negative and pull the reading below its last value instead of stopping at one
    // packet.
    clock.pass(std::chrono::milliseconds(int64_t(1) << 31));
    EXPECT_EQ(audio.current(), at + 160);
    // An advance moves by one packet however long the pause was, so the silence does not appear in
    // the timestamps.
    EXPECT_EQ(audio.advance(), at + 160);
    EXPECT_EQ(audio.current(), at + 160);
    // The 32-bit timestamp has wrapped during the long pause. Unsigned subtraction still yields
    // the true distance, which is why the checks compare differences and not absolute values.
    const uint32_t before = video.current();
    clock.pass(10ms);
    EXPECT_EQ(video.current() - before, 900u);
}

// Sequence numbers fed to a fresh record made at `first`; whether each made the source valid.
struct ValidationCase
{
    const char* name;
    uint16_t first;
    std::vector<uint16_t> next;
    // Runs parallel to `next`: entry i is the expected result of feeding next[i], so both lists
    // need the same length.
    std::vector<bool> valid;
};

TEST(RtpReceiveStatistics, TheSourceIsValidAfterOneSequentialPacket)
{
    // The rows sit on both sides of each limit. Ahead, 3099 - 100 = 2999 is still in sequence and
    // 3100 is a jump. Behind, 1 is 99 back and accepted, while 0 is 100 back and refused. A
    // refused number is remembered, and the source becomes valid again once its successor arrives;
    // a second jump replaces the remembered one.
    const ValidationCase cases[] = {
        {"the same", 100, {100}, {true}},
        {"next", 100, {101}, {true}},
        {"2999 ahead", 100, {3099}, {true}},
        {"1 behind", 100, {99}, {true}},
        {"99 behind", 100, {1}, {true}},
        {"100 behind", 100, {0, 1}, {false, true}},
        {"a jump of 3000 then its successor", 100, {3100, 3101}, {false, true}},
        {"a jump, then another restarts the record", 100, {5000, 9000, 9001}, {false, false, true}},
        {"a wrap", 65535, {0}, {true}},
    };
    for (const ValidationCase& c : cases) {
        ReceiveStatistics r(7, c.first, 0);
        for (size_t i = 0; i < c.next.size(); ++i)
            EXPECT_EQ(r.update(c.next[i], 0), c.valid[i]) << c.name << " " << i;
    }
    // Going from 65535 to 0 is a step forward, not a jump back: one cycle is counted and the
    // extended number becomes 1 * 65536 + 0.
    ReceiveStatistics wrap(7, 65535, 0);
    wrap.update(0, 0);
    EXPECT_EQ(wrap.cycles, 1u);
    EXPECT_EQ(wrap.extendedMax, 65536u);
    // After a jump confirmed by its successor the record starts over at the jump. The base is
    // 3100, the prior expectation is one below it, and the two received packets are 3100 and 3101;
    // the one at 100 no longer counts.
    ReceiveStatistics resync(7, 100, 0);
    resync.update(3100, 0);
    resync.update(3101, 0);
    EXPECT_EQ(resync.baseSequence, 3100u);
    EXPECT_EQ(resync.expectedPrior, 3099u);
    EXPECT_EQ(resync.received, 2u);
    EXPECT_EQ(resync.probation, 0);
}

TEST(RtpReceiveStatistics, JitterIsTheSixteenthEstimateAndIgnoresBigChanges)
{
    // Changes of 20, 10, 40, 1050, 1040 and 20 units, the estimate worked out by hand.
    const double transits[] = {100, 120, 110, 150, 1200, 160, 140};
    // Each step adds a sixteenth of the difference between the change and the estimate: 20 / 16 =
    // 1.25, then 1.25 + (10 - 1.25) / 16 = 1.796875. The changes of 1050 and 1040 leave the
    // estimate alone, but the transit time is still remembered. The last change is therefore 160
    // to 140, or 20, and not measured from 150.
    const double expected[] = {1.25, 1.796875, 4.1845703125, 4.1845703125, 4.1845703125, 5.17303466796875};
    ReceiveStatistics r(7, 1, transits[0]);
    for (int i = 1; i < 7; ++i) {
        // The numbers 2 to 7 follow the first one without a gap, so a false here would mean that
        // sequence handling, not jitter, went wrong.
        EXPECT_TRUE(r.update(uint16_t(1 + i), transits[i]));
        EXPECT_DOUBLE_EQ(r.jitter, expected[i - 1]) << i;
    }
    // Six updates and the packet the record was made with.
    EXPECT_EQ(r.received, 7u);
}

TEST(RtpReceiveQualityWindow, MarksFillTheWindowAndShiftOut)
{
    ReceiveQualityWindow w(1, 20);
    w.mark(1000, 1);
    // The first mark lands at offset 255, so the base is 1000 - 255 = 745. The 255 numbers before
    // it are filled in as played; otherwise the time before the stream began would count as loss.
    EXPECT_EQ(w.base, 745u);
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(w.markAt(i), 1) << i;
    EXPECT_EQ(w.markAt(256), 0);
    EXPECT_EQ(w.markAt(255), 1);

    // A mark at the base changes nothing; a discard after a play stays a play.
    w.mark(745, 0);
    EXPECT_EQ(w.markAt(0), 1);
    // 1001 - 745 = 256, the first offset past the filled part. Mark 1 stands for a played packet,
    // 2 for a discarded one and 0 for a number nothing was heard of.
    w.mark(1001, 2);
    EXPECT_EQ(w.markAt(256), 2);
    w.mark(1002, 1);
    w.mark(1002, 2);
    EXPECT_EQ(w.markAt(257), 1);

    // 1024 ahead of the base: 512 leave, counting the unmarked as lost and the discarded.
    w.mark(745 + 1024, 1);
    EXPECT_EQ(w.base, 745u + 512);
    EXPECT_EQ(w.shiftedCount, 512u);
    EXPECT_EQ(w.discardedCount, 1u);
    // Of the 512 numbers that left, 256 were filled by the first mark and two were marked since,
    // 1001 as discarded and 1002 as played. The other 254 were never marked.
    EXPECT_EQ(w.lostCount, 512u - 256 - 2);
    // The mark that caused the shift is stored after it, at 1769 - 1257 = 512 from the new base.
    EXPECT_EQ(w.markAt(512), 1);
}

TEST(RtpReceiveQualityWindow, LossesCloseTogetherFormABurst)
{
    // Two losses with 16 received packets between them are separate gap losses. With only 5
    // between them they make one burst holding both, and none is left for the gap count.
    const struct
    {
        int32_t apart;
        uint32_t bursts;
        uint32_t burstLosses;
        uint32_t gapLosses;
    } cases[] = {{16, 0, 0, 2}, {5, 1, 2, 0}};
    for (const auto& c : cases) {
        ReceiveQualityWindow w(1, 20);
        // All played but two, `apart` received packets between them, then shifted out by a far mark.
        const uint32_t first = 10000;
        // Puts the base at 10000 - 255 = 9745. The loop then marks up to 10767, offset 1022, which
        // is still short of a shift.
        w.mark(first, 1);
        for (uint32_t s = first + 1; s < first + 768; ++s)
            if (s != first + 100 && s != first + 101 + uint32_t(c.apart))
                w.mark(s, 1);
        // 9745 + 1024 = 10769 is the first number that forces a shift. The numbers 9745 to 10256
        // leave, and both losses, at 10100 and at most 10117, are among them. Losses are counted
        // on leaving, so without this mark the counts below would stay at zero.
        w.mark(first - 255 + 1024, 1);
        EXPECT_EQ(w.lostCount, 2u) << c.apart;
        EXPECT_EQ(w.burstCount, c.bursts) << c.apart;
        EXPECT_EQ(w.burstLossCount, c.burstLosses) << c.apart;
        EXPECT_EQ(w.gapLossCount, c.gapLosses) << c.apart;
    }
}

// The loop is declared after the clock and so destroyed before it; the objects a test makes
// locally are gone before either of them.
struct QueueTest : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
};

TEST_F(QueueTest, ItemsArriveInOrderAndAFloodStopsAtTheLimit)
{
    using Queue = Rtp::Private::ThreadSafeSharedQueue<int32_t>;
    Queue queue;
    std::vector<int32_t> seen;
    uint32_t dropped = 0;
    int32_t runs = 0;
    // The reader takes a whole batch and empties it itself. The number of items lost since the
    // last batch comes with it, so overflow is visible to the reader and not to the writer.
    queue.setReader(qor::callback<void(Queue::Batch&)>([&](Queue::Batch& batch) {
        ++runs;
        dropped += batch.dropped;
        while (!batch.items.empty())
            seen.push_back(batch.items.take());
    }));
    Queue::Sink sink = queue.sink();
    for (int32_t i = 0; i < 3; ++i)
        sink.privateWrite(i);
    // Three writes before the loop runs share one wake-up, so the reader runs once with all three
    // items in order.
    clock.run_ready();
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(runs, 1);
    // None of these is read before the loop runs. The first 1024 are kept and the later ones
    // dropped, so the last item seen is 100 + 1023 and 1500 - 1024 = 476 are reported as dropped.
    for (int32_t i = 0; i < 1500; ++i)
        sink.privateWrite(100 + i);
    clock.run_ready();
    ASSERT_EQ(seen.size(), 3u + 1024);
    EXPECT_EQ(seen.back(), 100 + 1023);
    EXPECT_EQ(dropped, 1500u - 1024);
    // Handing over the batch makes room again: a write after the flood arrives as usual.
    sink.privateWrite(7);
    clock.run_ready();
    EXPECT_EQ(seen.back(), 7);
}

TEST_F(QueueTest, AWakeUpAfterTheReaderIsGoneDoesNothing)
{
    using Queue = Rtp::Private::ThreadSafeSharedQueue<int32_t>;
    // Declared outside the block so that it outlives the queue it came from.
    Queue::Sink sink;
    {
        Queue queue;
        queue.setReader(qor::callback<void(Queue::Batch&)>([](Queue::Batch&) { FAIL(); }));
        sink = queue.sink();
        // The wake-up for this item is already under way when the queue is destroyed at the end of
        // the block. It runs only afterwards, and the reader must not be called then.
        sink.privateWrite(1);
    }
    clock.run_ready();
    // A write through a sink without its queue is harmless too: nothing is delivered and nothing
    // is called.
    sink.privateWrite(2);
    clock.run_ready();
}

// Owns the clock and the loop for a stream test. Streams are locals of the test bodies, so they
// are destroyed while both still exist.
struct NetworkTest : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
};

TEST_F(NetworkTest, ThePortPairIsEvenAndRetriedWhileInUse)
{
    // The range has room for a single pair: 5000 and 5001 fit, while 5002 would need 5003.
    // Repeating it lets a port choice that varies between streams show itself.
    for (int i = 0; i < 20; ++i) {
        Rtp::Private::StreamState state;
        rtp_test::ScriptedSockets sockets;
        NetworkStream::Config config;
        config.lowestPort = 5000;
        config.highestPort = 5002;
        NetworkStream network(config, state, nullptr, sockets);
        EXPECT_EQ(sockets.ports, (std::vector<uint16_t>{5000, 5001}));
        EXPECT_EQ(network.state(), NetState::Gathering);
    }
    Rtp::Private::StreamState state;
    rtp_test::ScriptedSockets busy;
    // A scripted result of 2 means the port is in use, 0 that it opened and 1 another failure.
    // Thirty entries are more than the 11 attempts made, so the script does not run out before the
    // network gives up.
    busy.results.assign(30, 2);
    NetworkStream failed(rtp_test::ScriptedStream::defaultConfig(), state, nullptr, busy);
    EXPECT_EQ(busy.ports.size(), 11u);
    // All attempts are on even ports, since the RTP port comes first and its odd neighbour is not
    // tried once it is refused.
    for (uint16_t port : busy.ports)
        EXPECT_EQ(port % 2, 0) << port;
    EXPECT_EQ(failed.state(), NetState::Failed);
    qor::array<Rtp::Private::ErrorEntry> errors;
    failed.appendErrors(errors);
    // Running out of ports ends in Failed without an error entry, so the state is the only sign of
    // it.
    EXPECT_TRUE(errors.empty());

    // The RTCP port busy once, then free; another failure stops at once.
    rtp_test::ScriptedSockets once;
    // RTP opens, RTCP is busy, then both ports of a new pair open: four attempts. The busy half
    // gives up the whole pair, since the two ports must stay neighbours.
    once.results = {0, 2, 0, 0};
    NetworkStream retried(rtp_test::ScriptedStream::defaultConfig(), state, nullptr, once);
    EXPECT_EQ(once.ports.size(), 4u);
    EXPECT_EQ(retried.state(), NetState::Gathering);
    rtp_test::ScriptedSockets broken;
    broken.results = {1};
    NetworkStream stopped(rtp_test::ScriptedStream::defaultConfig(), state, nullptr, broken);
    EXPECT_EQ(broken.ports.size(), 1u);
    EXPECT_EQ(stopped.state(), NetState::Failed);
}

TEST_F(NetworkTest, GatheringSocketsBecomeReadyOrFail)
{
    rtp_test::ScriptedStream s;
    EXPECT_EQ(s.sockets.rtp->gatherings, 1);
    EXPECT_EQ(s.sockets.rtcp->gatherings, 1);
    EXPECT_FALSE(s.sockets.rtp->gotServerSettings);
    s.sockets.rtp->finishGathering();
    // One finished socket is not enough; the network is Ready only when both have gathered.
    EXPECT_EQ(s.network.state(), NetState::Gathering);
    s.sockets.rtcp->finishGathering();
    EXPECT_EQ(s.network.state(), NetState::Ready);
    // A socket error counts even after Ready, and the entry names the socket it came from.
    s.sockets.rtcp->report(SocketState::Error);
    EXPECT_EQ(s.network.state(), NetState::Failed);
    qor::array<Rtp::Private::ErrorEntry> errors;
    s.network.appendErrors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(text(errors[0].note), "RTCP socket failure.");
    EXPECT_EQ(errors[0].error, qor::generic_error::make(qor::generic_error::subcomponent_failure));
}

TEST_F(NetworkTest, AnRtpErrorWhileRtcpInitialisesWaitsForItsGathering)
{
    Rtp::Private::StreamState state;
    rtp_test::ScriptedSockets sockets;
    // Keeps both sockets from being ready at construction, so each one starts gathering only when
    // it reports Ready.
    sockets.initial = SocketState::Initializing;
    NetworkStream network(rtp_test::ScriptedStream::defaultConfig(), state, nullptr, sockets);
    sockets.rtp->report(SocketState::Ready);
    EXPECT_EQ(sockets.rtp->gatherings, 1);
    sockets.rtp->report(SocketState::Error);
    // The failure is certain by now, but the state stays at Gathering until the other socket has
    // finished as well, so that the outcome is announced once for both.
    EXPECT_EQ(network.state(), NetState::Gathering);
    sockets.rtcp->report(SocketState::Ready);
    EXPECT_EQ(network.state(), NetState::Gathering);
    sockets.rtcp->finishGathering();
    EXPECT_EQ(network.state(), NetState::Failed);
    qor::array<Rtp::Private::ErrorEntry> errors;
    network.appendErrors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(text(errors[0].note), "RTP socket failure.");
}

TEST_F(NetworkTest, StartUpdateAndStopMoveTheStateAndResetTheSource)
{
    rtp_test::ScriptedStream s;
    int32_t notified = 0;
    // The callback is used up by one state change, so a test that wants the next one must arm it
    // again.
    auto arm = [&] {
        s.network.setStateCallback(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&notified] { ++notified; })));
    };
    s.gather();
    arm();
    s.run();
    clock.run_ready();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(s.network.state(), NetState::Running);
    // The scripted socket records a start as local address, '>' and remote address.
    EXPECT_EQ(s.sockets.rtp->starts, (std::vector<std::string>{"192.0.2.10:5000>192.0.2.1:7000"}));
    EXPECT_EQ(s.network.lastReportFlags(), 6);
    // One packet alone would only be held. The second one makes the source valid, and with that
    // the statistics and the remote SSRC are set.
    s.receive(rtp_test::rtpPacket(1));
    s.receive(rtp_test::rtpPacket(2));
    // An empty receiver report of 8 bytes. The length is given because the bytes contain zeros, at
    // which a plain literal would end.
    s.receiveRtcpSocket(std::string("\x80\xC9\x00\x01\x00\x00\x00\x01", 8));
    clock.run_ready();
    // Index 0 is the address RTP comes from and index 1 the one RTCP comes from.
    qor::network::address incoming[2];
    s.network.incomingAddresses(incoming);
    EXPECT_EQ(incoming[1], qor::network::address::parse("192.0.2.1:7001"));
    ASSERT_TRUE(s.state.statistics);
    EXPECT_EQ(s.state.remoteSsrc, 0x11223344u);

    arm();
    // Running again while already Running is an update of the sockets, not a second start. The
    // state does not change, so the armed callback stays unused. The source is forgotten, though:
    // its statistics, its SSRC and its RTCP address all go.
    s.run();
    clock.run_ready();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(s.sockets.rtp->updates.size(), 1u);
    EXPECT_FALSE(s.state.statistics);
    EXPECT_EQ(s.state.remoteSsrc, 0u);
    s.network.incomingAddresses(incoming);
    EXPECT_TRUE(incoming[1].empty());

    s.network.stop();
    clock.run_ready();
    // The callback armed before the update fires only now, on the change from Running to Ready.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(s.network.state(), NetState::Ready);
    // Stopping a stream that is not running leaves the state as it is.
    s.network.stop();
    EXPECT_EQ(s.network.state(), NetState::Ready);
}

TEST_F(NetworkTest, TheNetworkKindComesFromTheSocketThatKnowsTheAddress)
{
    rtp_test::ScriptedStream s;
    const qor::network::address cellular = qor::network::address::parse("10.1.2.3:5001");
    s.sockets.rtcp->known = cellular;
    s.sockets.rtcp->knownKind = Rtp::NetworkType::ThreeG;
    // The RTCP socket knows the address already, but the sockets are not asked before gathering
    // has finished; until then the answer is Wifi.
    EXPECT_EQ(s.network.networkKindForAddress(cellular), Rtp::NetworkType::Wifi);
    s.gather();
    EXPECT_EQ(s.network.networkKindForAddress(cellular), Rtp::NetworkType::ThreeG);
    // An address neither socket was told about gives Wifi as well.
    EXPECT_EQ(s.network.networkKindForAddress(qor::network::address::parse("10.9.9.9:1")), Rtp::NetworkType::Wifi);
    s.run();
    EXPECT_EQ(s.network.networkKindForAddress(cellular), Rtp::NetworkType::ThreeG);
}

TEST_F(NetworkTest, ARequiredKeyExchangeHoldsTheFirstReportBack)
{
    for (const auto mode : {Rtp::Settings::Srtp::Mode::BestEffort, Rtp::Settings::Srtp::Mode::Required}) {
        NetworkStream::Config config = rtp_test::ScriptedStream::defaultConfig();
        config.dtls.mode = mode;
        rtp_test::ScriptedStream s(config);
        s.run();
        // With Required, reports must wait for the keys, and no key exchange completes here, so
        // none is asked for. BestEffort may send unprotected and requests its first report at
        // start.
        EXPECT_EQ(s.network.reportsRequested(), mode == Rtp::Settings::Srtp::Mode::Required ? 0u : 1u);
    }
}

TEST_F(NetworkTest, TheRtcpQueueIsCappedAgainstAFlood)
{
    rtp_test::ScriptedStream s;
    s.run(true);
    // A sender report header. Its length field of 6 means 7 words, which is 28 bytes: these 4 and
    // the 24 added in the loop.
    const std::string report("\x80\xC8\x00\x06", 4);
    for (int i = 0; i < 1100; ++i)
        s.receive(report + std::string(24, 'x'));
    // The loop has not run until here, so all 1100 datagrams compete for the 1024 places and 76
    // are lost. The packet count is taken on arrival and includes those.
    clock.run_ready();
    EXPECT_EQ(s.network.rtcpDatagramsRead(), 1024u);
    EXPECT_EQ(s.network.rtcpDatagramsDropped(), 76u);
    EXPECT_EQ(s.state.receivedPackets, 1100u);
    // Shows that the queue accepts datagrams again once drained. The count covers datagrams read,
    // whether or not they hold a complete report.
    s.receive(report);
    clock.run_ready();
    EXPECT_EQ(s.network.rtcpDatagramsRead(), 1025u);
}

// A header with the given first byte, then 12 bytes of fields and what follows.
std::string withFirstByte(unsigned char first, const std::string& rest)
{
    std::string packet = rtp_test::rtpPacket(1, 0, 0x11223344, "");
    // The top two bits are the version, so 0x80 is version 2 and 0x40 version 1. 0x20 announces
    // padding, 0x10 an extension, and the low four bits give the number of CSRCs, 4 bytes each.
    packet[0] = char(first);
    return packet + rest;
}

TEST_F(NetworkTest, HeaderChecksAndPaddingDecideWhatPasses)
{
    // At least one payload byte must remain after header, CSRCs and extension. The last byte gives
    // the padding and counts itself: it must be above 0 and below the payload length, so 3 of 4
    // passes and 4 of 4 does not. The payload length handed on still includes the padding. Some
    // literals are split after \x01 because the letters a to d would be read as more hex digits.
    const struct
    {
        const char* name;
        std::string bytes;
        bool passes;
        int32_t payloadLength;
        int32_t padding;
    } cases[] = {
        {"12 bytes", withFirstByte(0x80, ""), false, 0, 0},
        {"13 bytes", withFirstByte(0x80, "x"), true, 1, 0},
        {"version 1", withFirstByte(0x40, "x"), false, 0, 0},
        {"one CSRC missing", withFirstByte(0x81, "abc"), false, 0, 0},
        {"one CSRC and a payload", withFirstByte(0x81, "abcdx"), true, 1, 0},
        {"an extension header cut", withFirstByte(0x90, "\xBE\xDE\x00"), false, 0, 0},
        {"an extension without payload",
         withFirstByte(0x90, std::string("\xBE\xDE\x00\x01"
                                         "abcd",
                                         8)),
         false, 0, 0},
        {"an extension and a payload",
         withFirstByte(0x90, std::string("\xBE\xDE\x00\x01"
                                         "abcdx",
                                         9)),
         true, 1, 0},
        {"padding 0", withFirstByte(0xA0, std::string("abc\x00", 4)), false, 0, 0},
        {"padding 3", withFirstByte(0xA0, "abc\x03"), true, 4, 3},
        {"padding 4", withFirstByte(0xA0, "abcd\x04"), true, 5, 4},
        {"padding 200", withFirstByte(0xA0, std::string(200, 'p') + "\xC8"), true, 201, 200},
        {"padding equal to the payload", withFirstByte(0xA0, "abc\x04"), false, 0, 0},
        {"padding above the payload", withFirstByte(0xA0, "abc\x05"), false, 0, 0},
    };
    for (const auto& c : cases) {
        // A new stream for each row, so that no counter and no held packet carries over.
        rtp_test::ScriptedStream s;
        s.run();
        // Two packets of one source: the first is held until the second validates it.
        std::string second = c.bytes;
        // Byte 3 is the low byte of the sequence number, which turns packet 1 into its successor
        // 2.
        second[3] = 2;
        s.receive(c.bytes);
        s.receive(second);
        // Traffic is counted before the header is checked, so refused packets add to both totals
        // as well.
        EXPECT_EQ(s.state.receivedPackets, 2u) << c.name;
        EXPECT_EQ(s.state.receivedBytes, 2 * c.bytes.size()) << c.name;
        if (!c.passes) {
            EXPECT_TRUE(s.sink.packets.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(s.sink.packets.size(), 2u) << c.name;
        EXPECT_EQ(int32_t(s.sink.packets[0].payload.size()), c.payloadLength) << c.name;
        EXPECT_EQ(s.sink.packets[0].paddingLength, c.padding) << c.name;
    }
}

TEST_F(NetworkTest, FieldsCsrcsAndTheExtensionReachTheSink)
{
    rtp_test::ScriptedStream s;
    s.run();
    // One CSRC of value 5, an extension header announcing one word, that word "wxyz", and the
    // payload "PAY": 4 + 4 + 4 + 3 = 15 bytes.
    const std::string tail = std::string("\x00\x00\x00\x05\xBE\xDE\x00\x01wxyzPAY", 15);
    std::string first = withFirstByte(0x91, tail);
    // The top bit of the second byte is the marker, the other seven are the payload type.
    first[1] = char(0x80 | 96);
    std::string second = first;
    second[3] = 2;
    s.receive(first);
    s.receive(second);
    ASSERT_EQ(s.sink.packets.size(), 2u);
    const rtp_test::DeliveredPacket& p = s.sink.packets[1];
    EXPECT_TRUE(p.marker);
    EXPECT_EQ(p.payloadType, 96);
    EXPECT_EQ(p.extendedSequence, 2u);
    EXPECT_EQ(p.csrcs, (std::vector<uint32_t>{5}));
    // The extension is handed on with its own 4-byte header in front of the data.
    EXPECT_EQ(p.extension, std::string("\xBE\xDE\x00\x01wxyz", 8));
    EXPECT_EQ(p.payload, "PAY");
    EXPECT_EQ(s.sink.packets[0].extendedSequence, 1u);
}

TEST_F(NetworkTest, RtcpOnTheRtpSocketIsRtpUnlessMultiplexed)
{
    const std::string report = rtp_test::rtpPacket(0xC800, 0, 0x11223344, "abcd");
    std::string senderReport = report;
    // Packet type 200 occupies the byte that holds marker and payload type in RTP. Read as RTP,
    // 200 = 0x80 + 72 is a marked packet of type 72. The bytes alone cannot decide it, so the
    // multiplexing setting does.
    senderReport[1] = char(200);
    for (const bool mux : {false, true}) {
        rtp_test::ScriptedStream s;
        s.run(mux);
        std::string next = senderReport;
        // Makes the second datagram the successor of the first, so that the source becomes valid
        // when the two are taken as RTP.
        next[3] = 1;
        s.receive(senderReport);
        s.receive(next);
        clock.run_ready();
        EXPECT_EQ(s.network.rtcpDatagramsRead(), mux ? 2u : 0u);
        ASSERT_EQ(s.sink.packets.size(), mux ? 0u : 2u);
        if (!mux) {
            EXPECT_TRUE(s.sink.packets[1].marker);
            EXPECT_EQ(s.sink.packets[1].payloadType, 72);
        }
    }
}

TEST_F(NetworkTest, PacketsAreHeldUntilTheirSourceIsValid)
{
    rtp_test::ScriptedStream s;
    s.run();
    s.receive(rtp_test::rtpPacket(100, 0, 1, "a"));
    EXPECT_TRUE(s.sink.packets.empty());
    // Another source replaces the held one.
    s.receive(rtp_test::rtpPacket(500, 0, 2, "b"));
    // 499 is one behind 500, which is close enough to validate the source. Delivery follows
    // arrival, so "b" comes out before "c", and "a" is never delivered.
    s.receive(rtp_test::rtpPacket(499, 0, 2, "c"));
    ASSERT_EQ(s.sink.packets.size(), 2u);
    EXPECT_EQ(s.sink.packets[0].payload, "b");
    EXPECT_EQ(s.sink.packets[1].payload, "c");
    // A jump is held; its successor delivers both in order.
    s.receive(rtp_test::rtpPacket(9000, 0, 2, "d"));
    EXPECT_EQ(s.sink.packets.size(), 2u);
    s.receive(rtp_test::rtpPacket(9001, 0, 2, "e"));
    ASSERT_EQ(s.sink.packets.size(), 4u);
    EXPECT_EQ(s.sink.packets[2].payload, "d");
    EXPECT_EQ(s.sink.packets[3].payload, "e");
    // The record restarted at the jump, so the extended number is 9001 with no cycle added.
    EXPECT_EQ(s.sink.packets[3].extendedSequence, 9001u);
    // Not Running: dropped.
    s.network.stop();
    s.receive(rtp_test::rtpPacket(9002, 0, 2, "f"));
    EXPECT_EQ(s.sink.packets.size(), 4u);
}

TEST_F(NetworkTest, TheTenthPacketFromOneAddressSetsTheIncomingAddress)
{
    rtp_test::ScriptedStream s;
    s.run();
    qor::network::address incoming[2];
    uint16_t sequence = 1;
    for (int i = 0; i < 9; ++i)
        s.receive(rtp_test::rtpPacket(sequence++), "192.0.2.50:4000");
    // A packet from another address starts the count over. With the eight below it makes nine in a
    // row, so no address is set, although 18 packets have come in all. The sequence numbers run on
    // throughout, so the source itself stays valid.
    s.receive(rtp_test::rtpPacket(sequence++), "192.0.2.60:4000");
    for (int i = 0; i < 8; ++i)
        s.receive(rtp_test::rtpPacket(sequence++), "192.0.2.60:4000");
    s.network.incomingAddresses(incoming);
    EXPECT_TRUE(incoming[0].empty());
    s.receive(rtp_test::rtpPacket(sequence++), "192.0.2.60:4000");
    s.network.incomingAddresses(incoming);
    EXPECT_EQ(incoming[0], qor::network::address::parse("192.0.2.60:4000"));
    // A single stray packet does not move the address once it is set.
    s.receive(rtp_test::rtpPacket(sequence++), "192.0.2.50:4000");
    s.network.incomingAddresses(incoming);
    EXPECT_EQ(incoming[0], qor::network::address::parse("192.0.2.60:4000"));
}

// The period's incoming loss counts each packet of the stream's own source once, as the session reads it:
// copies, replays and the source's SSRC from another address once the address is known are not counted, and
// a source that restarts is counted anew.
TEST_F(NetworkTest, TheIncomingLossCountsEachPacketOfItsOwnSourceOnce)
{
    struct Sent
    {
        uint16_t sequence;
        // Sent with the same SSRC but from another address than the stream's own.
        bool foreign;
    };
    // Numbers from first to last, both included. The counter is an int, so a last value of 65535
    // would still end the loop, which a 16-bit counter would not.
    const auto run = [](uint16_t first, uint16_t last, int step = 1, bool foreign = false) {
        std::vector<Sent> out;
        for (int seq = first; seq <= last; seq += step)
            out.push_back({uint16_t(seq), foreign});
        return out;
    };
    const auto join = [](std::initializer_list<std::vector<Sent>> parts) {
        std::vector<Sent> out;
        for (const std::vector<Sent>& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // Takes from both lists in turn, a first; when one runs out, the rest of the other follows.
    const auto interleave = [](const std::vector<Sent>& a, const std::vector<Sent>& b) {
        std::vector<Sent> out;
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (i < a.size())
                out.push_back(a[i]);
            if (i < b.size())
                out.push_back(b[i]);
        }
        return out;
    };
    // Every fifth, counted from 0, lost.
    const auto lossy = [](uint16_t first, uint16_t last) {
        std::vector<Sent> out;
        for (int seq = first; seq <= last; ++seq)
            if (seq % 5 != 0)
                out.push_back({uint16_t(seq), false});
        return out;
    };
    struct Case
    {
        const char* what;
        std::vector<Sent> packets;
        int32_t loss;
    };
    // One in five: 1 to 101 lacks 20 numbers, and ending at 101 makes the loss of 100 visible.
    // Another port: ten packets first settle the address, then only odd numbers come from it, so
    // 44 of the numbers up to 99 are missing; neither the foreign even numbers nor the foreign 100
    // may change that. Restart: the distance from 50 to 30000 is not loss.
    const Case cases[] = {
        {"in order", run(1, 100), 0},
        {"every packet twice", interleave(run(1, 100), run(1, 100)), 0},
        {"the first fifty replayed after the hundredth", join({run(1, 100), run(1, 50), run(1, 50)}), 0},
        {"late within the window", join({run(1, 40), run(45, 60), run(41, 44), run(41, 44)}), 0},
        {"one in five lost", lossy(1, 101), 20},
        {"its SSRC from another port fills the gaps",
         join({run(1, 10), interleave(run(11, 99, 2), run(12, 100, 2, true))}), 44},
        {"a restart", join({run(1, 50), run(30000, 30049)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtp_test::ScriptedStream s;
        s.run();
        for (const Sent& packet : c.packets)
            s.receive(rtp_test::rtpPacket(packet.sequence), packet.foreign ? "192.0.2.99:7000" : "192.0.2.1:7000");
        // The tracker is a reference into the shared state, so the lock is held for as long as it
        // is read. Being declared after the stream, the lock is released before the stream is
        // destroyed.
        const qor::thread::mutex::lock hold(s.state.lock);
        const Rtp::SequenceTracker& tracker = s.state.sequenceStatistics;
        EXPECT_EQ((Rtp::PeriodLoss{tracker.last - tracker.base, tracker.count}.take()), c.loss)
            << tracker.count << " of " << tracker.last - tracker.base;
    }
}

// The bytes of a sent packet from offset on.
std::string bytesAt(const std::string& packet, size_t offset, size_t count)
{
    // A packet that ends early gives a shorter string, and an offset past its end throws, so a
    // short packet fails the check instead of being read beyond its end.
    return packet.substr(offset, count);
}

TEST_F(NetworkTest, TheFirstThreePacketsCarryTheMarkerAndEventsUseOneOfThem)
{
    rtp_test::ScriptedStream s;
    s.state.ssrc = 0xCAFEBABE;
    s.state.sendPayloadType = 0;
    s.state.telephoneEventPayloadType = 101;
    Rtp::Private::IPayloadSink& sink = *s.network.payloadSink();
    const unsigned char payload[3] = {1, 2, 3};
    EXPECT_FALSE(sink.isSending());
    // Written before the stream runs, so it is dropped. It must not use up one of the three
    // markers either, as the list of markers further down shows.
    sink.writePayload(false, 160, payload, 3);
    EXPECT_TRUE(s.sockets.rtp->takeWritten().empty());
    s.run();
    EXPECT_TRUE(sink.isSending());
    sink.writePayload(false, 160, payload, 3);
    // The event takes the second of the three markers, so the voice packet at 640 is the fourth
    // sent and has none. The last packet has one because the caller asks for it.
    sink.writeDtmf(320, 5, false);
    sink.writePayload(false, 480, payload, 3);
    sink.writePayload(false, 640, payload, 3);
    sink.writePayload(true, 800, payload, 3);
    const std::vector<std::string> sent = s.sockets.rtp->takeWritten();
    ASSERT_EQ(sent.size(), 5u);
    const bool markers[] = {true, true, true, false, true};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((uint8_t(sent[i][1]) & 0x80) != 0, markers[i]) << i;
        // Voice and events share one run of sequence numbers, so a receiver sees no gap where an
        // event was sent.
        EXPECT_EQ(uint16_t(uint8_t(sent[i][2]) << 8 | uint8_t(sent[i][3])),
                  uint16_t(uint8_t(sent[0][2]) << 8 | uint8_t(sent[0][3])) + i)
            << i;
        EXPECT_EQ(bytesAt(sent[i], 8, 4), "\xCA\xFE\xBA\xBE");
    }
    EXPECT_EQ(uint8_t(sent[1][1]) & 0x7F, 101);
    EXPECT_EQ(bytesAt(sent[0], 4, 4), std::string("\x00\x00\x00\xA0", 4));
    EXPECT_EQ(bytesAt(sent[0], 12, 3), "\x01\x02\x03");
    EXPECT_EQ(s.state.sentPackets, 5u);
    // A voice packet is 12 header bytes and 3 of payload, an event packet 12 and 4. The octets for
    // the sender report leave the headers out: 4 * 3 + 4 = 16.
    EXPECT_EQ(s.state.sentBytes, 4 * 15u + 16);
    EXPECT_EQ(s.state.senderReportOctets, 4 * 3u + 4);
}

// The end bit, volume and duration of a telephone-event packet.
struct EventBytes
{
    bool marker;
    bool end;
    uint32_t timestamp;
    uint32_t duration;
};

EventBytes readEvent(const std::string& packet)
{
    // The event data starts at byte 12: the event, then the end bit with the volume below it, then
    // the duration in two bytes, high byte first. Bytes are cast to unsigned before shifting,
    // since a negative char would set all the higher bits. The packet must be at least 16 bytes
    // long.
    return EventBytes{(uint8_t(packet[1]) & 0x80) != 0, (uint8_t(packet[13]) & 0x80) != 0,
                      uint32_t(uint8_t(packet[4])) << 24 | uint32_t(uint8_t(packet[5])) << 16 |
                          uint32_t(uint8_t(packet[6])) << 8 | uint8_t(packet[7]),
                      uint32_t(uint8_t(packet[14])) << 8 | uint8_t(packet[15])};
}

TEST_F(NetworkTest, TelephoneEventsStartEndAndScaleTheirDuration)
{
    NetworkStream::Config config = rtp_test::ScriptedStream::defaultConfig();
    config.telephoneEventVolume = 10;
    rtp_test::ScriptedStream s(config);
    s.state.telephoneEventPayloadType = 101;
    s.run();
    Rtp::Private::IPayloadSink& sink = *s.network.payloadSink();
    // The first packet of an event is always sent as its start, even when the end is asked for,
    // with the marker and a duration of 1 instead of 0. The next one carries the end and 1160 -
    // 1000 = 160.
    sink.writeDtmf(1000, 1, true);
    sink.writeDtmf(1160, 1, true);
    // Repeats the end: the duration stays at 160 although the time has moved on, so copies of the
    // final packet agree. The timestamp also stays at the start of the event.
    sink.writeDtmf(1320, 1, true);
    sink.writeDtmf(2000, 2, false);
    // 70000 does not fit the 16-bit field and is held at 65535; cut to its low bits it would read
    // 4464.
    sink.writeDtmf(2000 + 70000, 2, false);
    const std::vector<std::string> sent = s.sockets.rtp->takeWritten();
    ASSERT_EQ(sent.size(), 5u);
    const EventBytes expected[] = {{true, false, 1000, 1},
                                   {false, true, 1000, 160},
                                   {false, true, 1000, 160},
                                   {true, false, 2000, 1},
                                   {false, false, 2000, 65535}};
    for (size_t i = 0; i < 5; ++i) {
        const EventBytes got = readEvent(sent[i]);
        EXPECT_EQ(got.marker, expected[i].marker) << i;
        EXPECT_EQ(got.end, expected[i].end) << i;
        EXPECT_EQ(got.timestamp, expected[i].timestamp) << i;
        EXPECT_EQ(got.duration, expected[i].duration) << i;
        EXPECT_EQ(uint8_t(sent[i][13]) & 0x7F, 10) << i;
    }

    // 8 kHz event timing on a 16 kHz clock halves the duration.
    config.eightKhzEventDurations = true;
    rtp_test::ScriptedStream wide(config);
    // 320 units in 20 ms is a 16 kHz clock, twice the 8 kHz the durations are to be given in. 640
    // units are 40 ms and become 320; 641 gives 320.5 and is rounded down.
    MediaClock clock16(320, 20000);
    wide.state.outgoingMediaClock = &clock16;
    wide.state.telephoneEventPayloadType = 101;
    wide.run();
    wide.network.payloadSink()->writeDtmf(0, 3, false);
    wide.network.payloadSink()->writeDtmf(640, 3, false);
    wide.network.payloadSink()->writeDtmf(641, 3, false);
    const std::vector<std::string> scaled = wide.sockets.rtp->takeWritten();
    ASSERT_EQ(scaled.size(), 3u);
    EXPECT_EQ(readEvent(scaled[0]).duration, 1u);
    EXPECT_EQ(readEvent(scaled[1]).duration, 320u);
    EXPECT_EQ(readEvent(scaled[2]).duration, 320u);
}

TEST_F(NetworkTest, KeepAlivesWaitMoreThanTenWholeSeconds)
{
    rtp_test::ScriptedStream s;
    s.run();
    Rtp::Private::IPayloadSink& sink = *s.network.payloadSink();
    const unsigned char silence[1] = {0xFF};
    uint32_t timestamp = 0;
    // The waits add up: 10.999 s is still ten whole seconds, and one more millisecond makes
    // eleven. A forced packet goes without waiting and restarts the count, so 5 s later nothing is
    // due.
    const struct
    {
        std::chrono::milliseconds wait;
        bool force;
        bool sent;
    } steps[] = {{10s + 999ms, false, false}, {1ms, false, true}, {0ms, true, true}, {5s, false, false}};
    for (const auto& step : steps) {
        clock.pass(step.wait);
        // The timestamp grows on steps that send nothing too. The forced third step sends 480 and
        // the fourth, unsent, uses 640, which makes 480 the last timestamp sent.
        sink.writeKeepAlive(false, timestamp += 160, silence, 1, step.force);
        EXPECT_EQ(s.sockets.rtp->takeWritten().size(), step.sent ? 1u : 0u) << step.wait.count();
    }
    // An empty payload or the timestamp sent last is never sent.
    sink.writeKeepAlive(false, timestamp + 160, silence, 0, true);
    sink.writeKeepAlive(false, 480, silence, 1, true);
    EXPECT_TRUE(s.sockets.rtp->takeWritten().empty());
}

// A compound of the given reports from a source, as the peer composes it.
std::string peerReport(int32_t flags, uint32_t from, uint64_t ntp, const Rtp::Private::RtcpReportBlock* block)
{
    // Built with the same composer the stream uses, so these reports check writing and reading
    // against each other; the literal byte strings in the tests pin the format itself. A null
    // block leaves the report block out, and a given one need only live until this function
    // returns.
    Rtp::Private::RtcpReportContent content;
    content.ssrc = from;
    content.packetCount = 5;
    content.octetCount = 800;
    content.ntpTimestamp = ntp;
    content.rtpTimestamp = 4321;
    content.reportBlock = block;
    qor::array<unsigned char> out;
    Rtp::Private::composeRtcpReport(out, flags, content);
    return std::string(out.data(), out.data() + out.size());
}

TEST_F(NetworkTest, ReceivedCompoundsReachTheStreamState)
{
    rtp_test::ScriptedStream s;
    s.state.ssrc = 0x01020304;
    s.run();
    // The first report: an RR without a block, since no RTP came yet, and the description.
    const std::vector<std::string> first = s.sockets.rtcp->takeWritten();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(0, 8), std::string("\x80\xC9\x00\x01\x01\x02\x03\x04", 8));
    // The receiver report without a block takes 8 bytes, so the next packet of the compound starts
    // at 8 and its type, 202 for the description, is at 9.
    EXPECT_EQ(first[0][9], '\xCA');
    s.receive(rtp_test::rtpPacket(1));
    s.receive(rtp_test::rtpPacket(2));
    qor::network::address incoming[2];

    // A FIR, then a truncated RR: the FIR still counts, and so does the address.
    s.receiveRtcpSocket(std::string("\x80\xC0\x00\x01\x01\x02\x03\x04\x81\xC9\x00\x07\x00\x00\x00\x09", 16));
    clock.run_ready();
    EXPECT_TRUE(s.state.keyFrameRequested);
    s.network.incomingAddresses(incoming);
    EXPECT_EQ(incoming[1], qor::network::address::parse("192.0.2.1:7001"));

    // A sender report of another source: the stream's SR timestamps only.
    s.receiveRtcpSocket(peerReport(1, 0x99, 0x1111222233334444, nullptr));
    clock.run_ready();
    EXPECT_TRUE(s.state.senderReportReceived);
    EXPECT_EQ(s.state.senderReportNtpTimestamp, 0x1111222233334444u);
    EXPECT_EQ(s.state.senderReportRtpTimestamp, 4321u);
    ASSERT_TRUE(s.state.statistics);
    // The statistics belong to 0x11223344, so a report from 0x99 must not be counted there,
    // although its timestamps are taken over.
    EXPECT_EQ(s.state.statistics->senderReportCount, 0u);
    // One of the current source, with a block about us that lost a quarter.
    Rtp::Private::RtcpReportBlock block;
    block.ssrc = 0x01020304;
    // The fraction is in 256ths: 64 / 256 is the 25 percent expected below. The block counts
    // because its SSRC is our own.
    block.fractionLost = 64;
    s.receiveRtcpSocket(peerReport(1, 0x11223344, 0x5555666677778888, &block));
    clock.run_ready();
    EXPECT_EQ(s.state.statistics->senderReportCount, 1u);
    EXPECT_EQ(s.state.statistics->lastSenderReportNtp, 0x5555666677778888u);
    EXPECT_EQ(s.state.remoteReports.receivedCount(), 1u);
    EXPECT_EQ(s.state.remoteReports.remoteLossPercent(), 25);

    // Our next report refers to that sender report: its middle bits and the delay since, in 1/65536 s.
    s.sockets.rtcp->takeWritten();
    // Unlike pass, this also runs the timers that fall due, so reports go out on the way.
    clock.advance(std::chrono::milliseconds(7500));
    const std::vector<std::string> reports = s.sockets.rtcp->takeWritten();
    ASSERT_FALSE(reports.empty());
    // Reads four bytes as one number, high byte first. In a receiver report the block starts at
    // byte 8, with the time of the last sender report at 24 and the delay since then at 28.
    const auto word = [](const std::string& p, size_t at) {
        return uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 | uint32_t(uint8_t(p[at + 2])) << 8 |
               uint32_t(uint8_t(p[at + 3]));
    };
    const std::string& report = reports.back();
    ASSERT_GE(report.size(), 32u);
    EXPECT_EQ(report[0], '\x81');
    EXPECT_EQ(word(report, 8), 0x11223344u);
    // The middle 32 bits of 0x5555666677778888.
    EXPECT_EQ(word(report, 24), 0x66667777u);
    // The last report may have gone at any point late in the 7.5 s, so the delay is only bounded:
    // 2.5 s is 163840 units and 7.5 s is 491520, with one more allowed for rounding.
    EXPECT_GE(word(report, 28), 2500u * 65536 / 1000);
    EXPECT_LE(word(report, 28), 7500u * 65536 / 1000 + 1);

    // Outside Running compounds are dropped.
    s.network.stop();
    s.receiveRtcpSocket(peerReport(1, 0x99, 7, nullptr));
    clock.run_ready();
    EXPECT_EQ(s.state.senderReportNtpTimestamp, 0x5555666677778888u);
}

// The loop thread gets to a compound 300 ms after it came: the round trip it carries and the delay our next block
// reports both count from its arrival.
TEST_F(NetworkTest, RoundTripsAndReportDelaysCountFromTheArrival)
{
    rtp_test::ScriptedStream s;
    s.state.ssrc = 0x01020304;
    s.run();
    s.receive(rtp_test::rtpPacket(1));
    s.sockets.rtcp->takeWritten();
    // Their block names a sender report of ours of this very moment, answered at once.
    Rtp::Private::RtcpReportBlock block;
    block.ssrc = 0x01020304;
    // Shifting the 64-bit time by 16 and cutting it to 32 bits leaves the middle bits, the form in
    // which a block names a sender report.
    block.lastSenderReport = uint32_t(qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now()) >> 16);
    s.receiveRtcpSocket(peerReport(1, 0x11223344, 0x5555666677778888, &block));
    const auto arrival = clock.elapsed();
    // Moves the time without running the loop, so the compound waits in the queue for 300 ms
    // before it is handled.
    clock.pass(std::chrono::milliseconds(300));
    clock.run_ready();
    ASSERT_EQ(s.state.remoteReports.roundTrips().size(), 1);
    // Under 10 ms, in units of 1/65536 s. Counted from the handling, it would be about 0.3 * 65536
    // = 19660.
    EXPECT_LT(s.state.remoteReports.roundTrips()[0], 65536u / 100);
    // Our next report, to the 10 ms.
    std::vector<std::string> reports;
    // Steps of 10 ms pin down when the report went. The limit of 10 s ends the loop if none comes,
    // and the size check after it then fails.
    while (reports.empty() && clock.elapsed() - arrival < std::chrono::seconds(10)) {
        clock.advance(std::chrono::milliseconds(10));
        reports = s.sockets.rtcp->takeWritten();
    }
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    ASSERT_GE(report.size(), 32u);
    const uint32_t delay = uint32_t(uint8_t(report[28])) << 24 | uint32_t(uint8_t(report[29])) << 16 |
                           uint32_t(uint8_t(report[30])) << 8 | uint32_t(uint8_t(report[31]));
    const double since = std::chrono::duration<double>(clock.elapsed() - arrival).count() * 65536;
    EXPECT_LE(double(delay), since + 1);
    // The report may have gone up to one 10 ms step before the time was read, and one more
    // millisecond is allowed. Starting the delay at the handling would be 300 ms off and fail.
    EXPECT_GE(double(delay), since - 0.011 * 65536);
}

TEST_F(NetworkTest, AKeyFrameRequestSendsAFirAndAsksForAReport)
{
    for (const bool mux : {true, false}) {
        rtp_test::ScriptedStream s;
        s.state.ssrc = 0x01020304;
        s.run(mux);
        // The first report went at start.
        s.sockets.rtp->takeWritten();
        s.sockets.rtcp->takeWritten();
        s.state.keyFrameNeeded = true;
        const unsigned char silence[1] = {0};
        // Not forced and hardly any time after the start, so no keep-alive goes out. The call
        // still serves the pending key frame request, and the FIR is the only packet written.
        s.network.writeKeepAlive(false, 1, silence, 1, false);
        EXPECT_FALSE(s.state.keyFrameNeeded);
        const std::vector<std::string> rtp = s.sockets.rtp->takeWritten();
        const std::vector<std::string> rtcp = s.sockets.rtcp->takeWritten();
        const std::vector<std::string>& carrier = mux ? rtp : rtcp;
        ASSERT_EQ(carrier.size(), 1u) << mux;
        EXPECT_EQ(carrier[0], std::string("\x80\xC0\x00\x01\x01\x02\x03\x04", 8));
        EXPECT_TRUE((mux ? rtcp : rtp).empty());
        // Taken before the loop runs: the FIR goes out within the call, but the report is
        // requested only by work posted to the loop.
        const uint32_t before = s.network.reportsRequested();
        clock.run_ready();
        EXPECT_EQ(s.network.reportsRequested(), before + 1);
        EXPECT_EQ(s.network.lastReportFlags(), 13);
        // A receiver report, the description and the picture loss indication about the remote source.
        const std::vector<std::string> report = (mux ? s.sockets.rtp : s.sockets.rtcp)->takeWritten();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].substr(0, 2), "\x80\xC9");
        // The picture loss indication is the last packet of the compound and 12 bytes long: a
        // 4-byte header, our SSRC and that of the source it is about.
        EXPECT_EQ(report[0].substr(report[0].size() - 12, 2), "\x81\xCE");
    }
}

TEST_F(NetworkTest, TheIceRelayCarriesPacketsBetweenSocketsAndAgent)
{
    rtp_test::ScriptedStream s;
    Rtp::Private::Network::Ice& ice = s.network.ice();
    // Component 1 goes to the RTP socket and 2 to the RTCP socket. No socket belongs to 3, so that
    // packet is dropped.
    for (const int32_t component : {1, 2, 3}) {
        qor::auto_ptr<Rtp::Private::IcePacket> packet(new Rtp::Private::IcePacket);
        packet->component = component;
        ice.writePacket(std::move(packet));
    }
    EXPECT_EQ(s.sockets.rtp->iceWritten, (std::vector<int32_t>{1}));
    EXPECT_EQ(s.sockets.rtcp->iceWritten, (std::vector<int32_t>{2}));

    int32_t notified = 0;
    auto arm = [&] {
        ice.setPacketCallback(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&notified] { ++notified; })));
    };
    arm();
    EXPECT_EQ(s.sockets.rtp->iceCallbacksSet, 1);
    // Here the component number serves only as a label to recognise each packet by. Three packets
    // before the loop runs give one notification, and they are taken in order of arrival across
    // both sockets, not socket by socket.
    s.sockets.rtp->queueIcePacket(10);
    s.sockets.rtcp->queueIcePacket(20);
    s.sockets.rtp->queueIcePacket(11);
    clock.run_ready();
    EXPECT_EQ(notified, 1);
    qor::ring_queue<qor::auto_ptr<Rtp::Private::IcePacket>> taken;
    ice.takePackets(taken);
    std::vector<int32_t> order;
    while (!taken.empty())
        order.push_back(taken.take()->component);
    EXPECT_EQ(order, (std::vector<int32_t>{10, 20, 11}));

    // Packets already waiting notify at once.
    s.sockets.rtcp->queueIcePacket(21);
    arm();
    clock.run_ready();
    EXPECT_EQ(notified, 2);
    ice.cancelRequest({});
    EXPECT_EQ(s.sockets.rtp->iceCancels + s.sockets.rtcp->iceCancels, 2);
    ice.reset();
    EXPECT_EQ(s.sockets.rtp->iceResets + s.sockets.rtcp->iceResets, 2);
    // Packet 21 was announced but never taken, so an empty result shows that the reset discards
    // waiting packets.
    ice.takePackets(taken);
    EXPECT_TRUE(taken.empty());
}
} // namespace
