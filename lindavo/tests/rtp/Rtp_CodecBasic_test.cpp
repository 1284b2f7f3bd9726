/*
 * Drives the basic RTP audio decoder and encoder with fake codecs, so that expected samples and
 * timestamps can be computed by hand. In the playout tests put queues packets and read pulls
 * samples out; the order of the two sets how much is buffered, and so decides whether a frame is
 * played, stretched, shrunk, recovered or concealed. The encoder test feeds samples the other way,
 * into a recording sink, under a clock moved by hand. Its timestamps build on one another, so its
 * steps cannot be reordered.
 */
#include "rtp/Rtp_CodecBasic.h"

#include "core/qor_time.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
using Rtp::Private::AudioIo;
using Kind = Rtp::Private::IPlayoutMarks::Kind;

struct Reports : Rtp::Private::IDecoderReports
{
    std::vector<std::pair<uint32_t, int32_t>> windows;
    int32_t requested = 0;
    int32_t received = 0;
    void markPlayout(uint32_t, Kind) override {}
    void startQualityWindow(uint32_t ssrc, int32_t milliseconds) override { windows.emplace_back(ssrc, milliseconds); }
    void setNetworkDelayVariation(int64_t) override {}
    void setPlayoutDelayVariation(int64_t) override {}
    // requested counts every call and received just those with a packet, so their difference is
    // the number of frames that had none.
    void countFrame(bool packet) override
    {
        ++requested;
        received += packet ? 1 : 0;
    }
};

// Payloads are the samples themselves; FEC data recovers a frame of 7777; no concealment of its own.
struct LinearDecoder final : Rtp::Bridge::IAudioDecoder
{
    bool fec = false;
    int32_t decodedSampleCount(const unsigned char*, int32_t length) override { return length / 2; }
    void decode(int16_t* samples, const unsigned char* payload, int32_t length) override
    {
        std::memcpy(samples, payload, size_t(length / 2) * 2);
    }
    int32_t fecSampleCount(const unsigned char*, int32_t length) override { return fec ? length / 2 : 0; }
    bool decodeFec(int16_t* samples, const unsigned char*, int32_t length) override
    {
        std::fill(samples, samples + length / 2, int16_t(7777));
        return true;
    }
};

constexpr uint64_t baseNtp = 0xE000000000000000ull;

// 8000 Hz, jitter delays 0 to 400 ms: optimum 800 TU, playing from a span of 600.
struct PlayoutTest : testing::Test
{
    Reports reports;
    // The decoder's auto_ptr owns this object; the raw pointer is kept so that a test can switch
    // fec on later, and must not be deleted here. It is declared before decoder because members
    // are initialised in that order.
    LinearDecoder* linear = new LinearDecoder;
    AudioIo::DecoderBasic decoder{&reports, 8000, 8000, {0, 400}, qor::auto_ptr<Rtp::Bridge::IAudioDecoder>(linear)};

    // A step of 160 is one 20 ms frame at 8000 Hz: packet 4 is stamped 1640, however many samples
    // it carries.
    static uint32_t timestamp(uint32_t sequence) { return 1000 + 160 * sequence; }
    void put(uint32_t sequence, const std::vector<int16_t>& samples, uint32_t ssrc = 0x1234)
    {
        decoder.packetSinkWrite(
            sequence, timestamp(sequence), ssrc,
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(samples.data()),
                                                int32_t(samples.size() * 2)),
            baseNtp);
    }
    void put(uint32_t sequence, int16_t value, int32_t count = 160)
    {
        put(sequence, std::vector<int16_t>(size_t(count), value));
    }
    // Returns as many samples as the decoder says it wrote. The -1 fill shows up wherever it
    // counts a sample that it did not write.
    std::vector<int16_t> read(int32_t count = 160, int32_t minimum = 160)
    {
        std::vector<int16_t> out(size_t(count), -1);
        out.resize(size_t(decoder.audioDataSourceRead(8000, out.data(), count, minimum, baseNtp)));
        return out;
    }
};

TEST_F(PlayoutTest, NoiseBeforeTheFirstPacket)
{
    double squares = 0;
    int32_t count = 0;
    int32_t largest = 0;
    for (int32_t r = 0; r < 100; ++r) {
        const std::vector<int16_t> out = read();
        ASSERT_EQ(out.size(), 160u);
        for (int16_t s : out) {
            squares += double(s) * s;
            largest = std::max(largest, std::abs(int32_t(s)));
            ++count;
        }
    }
    EXPECT_NEAR(std::sqrt(squares / count), 2.3, 0.4);
    EXPECT_LT(largest, 20);
    EXPECT_FALSE(decoder.lastFrameInfo().valid);
    // Without a minimum nothing is made up.
    EXPECT_EQ(read(160, 0).size(), 0u);
}

TEST_F(PlayoutTest, QuietFrameBelowTargetStretchesThenTheNextFadesIn)
{
    put(1, 10000);
    put(2, 100);
    put(3, 10000);
    put(4, 10000);
    std::vector<int16_t> out = read();
    EXPECT_EQ(out[0], 10000);
    // Packet 2 is quiet and the span of 480 is below 800 - 266: 320 samples, the first 80 faded out.
    out = read();
    EXPECT_EQ(out[0], 100);
    EXPECT_LT(out[79], 3);
    for (int32_t i = 80; i < 160; ++i)
        ASSERT_EQ(out[size_t(i)], 0) << i;
    out = read();
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
    // Packet 3 fades in over min(160 / 2, 8000 / 200) = 40 samples.
    out = read();
    // Integer division gives 819, so the ramp starts at 10000 * 819 / 32768 = 249 and ends at
    // 9997, just short of the full level at sample 40.
    const int32_t step = 32768 / 40;
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(out[size_t(i)], int16_t(10000 * (step * (i + 1)) / 32768)) << i;
    EXPECT_EQ(out[40], 10000);
    // The stretched frame's second half needed no request.
    EXPECT_EQ(reports.requested, 3);
    EXPECT_EQ(reports.received, 3);
}

TEST_F(PlayoutTest, ThirdQuietFrameAboveTargetShrinksToAQuarter)
{
    // Twenty packets queue 3200 samples, four times the target of 800, so quiet frames may be
    // shortened. The first two still play whole, one per read, which leaves 18.
    for (uint32_t s = 1; s <= 20; ++s)
        put(s, 50);
    read();
    read();
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 18);
    // The third and later quiet frames give 40 samples each: four packets fill the next read.
    read();
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 14);
}

TEST_F(PlayoutTest, SourceOrFrameSizeChangeRestartsTheBuffer)
{
    for (uint32_t s = 1; s <= 5; ++s)
        put(s, 10);
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 5);
    decoder.packetSinkWrite(6, timestamp(6), 0x1234, qor::array_const_ref<unsigned char>(), baseNtp);
    // A payload of no samples is queued, to be played as lost, and changes no format.
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 6);
    // Sequence and timestamp run on as before, so the new ssrc alone is what drops the six queued
    // packets.
    put(7, std::vector<int16_t>(160, 10), 0x5678);
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 1);
    // Same source, but 320 samples in place of 160: the queue restarts again, now with a window of
    // 320 / 8 = 40 ms.
    put(8, std::vector<int16_t>(320, 10), 0x5678);
    EXPECT_EQ(decoder.jitterBuffer().packetCount(), 1);
    const std::vector<std::pair<uint32_t, int32_t>> expected{{0x1234, 20}, {0x5678, 20}, {0x5678, 40}};
    EXPECT_EQ(reports.windows, expected);
}

TEST_F(PlayoutTest, ForwardErrorCorrectionRecoversOneMissingPacket)
{
    linear->fec = true;
    put(1, 1000);
    put(2, 1000);
    put(4, 1000);
    put(5, 1000);
    read();
    read();
    const std::vector<int16_t> out = read();
    EXPECT_EQ(out[0], 7777);
    EXPECT_EQ(out[159], 7777);
    ASSERT_TRUE(decoder.lastFrameInfo().valid);
    // The recovered frame is dated one frame before the packet that carried its data: 1640 - 160 =
    // 1480, the stamp packet 3 would have had.
    EXPECT_EQ(decoder.lastFrameInfo().rtpTimestamp, timestamp(4) - 160);
    // The expected value takes the same round trip through qor::time because the conversion may
    // round. 160 samples are 0.02 s, or 85899345 units of the 32-bit fraction.
    EXPECT_EQ(decoder.lastFrameInfo().ntpTime,
              qor::time::to_ntp_timestamp(qor::time::from_ntp_timestamp(baseNtp)) - (uint64_t(160) << 32) / 8000);
    EXPECT_EQ(read()[0], 1000);
    EXPECT_EQ(decoder.lastFrameInfo().rtpTimestamp, timestamp(4));
}

TEST_F(PlayoutTest, WithoutConcealmentTheHistoryPlaysBackwards)
{
    // A ramp makes each place in the history recognisable: its last sample, 15900, must come back
    // first, as 15900 * 3 / 8 = 5962.
    std::vector<int16_t> ramp(160);
    for (int32_t i = 0; i < 160; ++i)
        ramp[size_t(i)] = int16_t(100 * i);
    put(1, 1000);
    put(2, 1000);
    put(3, 1000);
    put(4, ramp);
    put(6, 2000);
    put(7, 2000);
    for (int32_t r = 0; r < 4; ++r)
        read();
    // Packet 5 is missing and the buffer is not refilling: 10 ms of the last output backwards at 3/8.
    const std::vector<int16_t> out = read();
    for (int32_t i = 0; i < 80; ++i)
        ASSERT_EQ(out[size_t(i)], int16_t(ramp[size_t(159 - i)] * 3 / 8)) << i;
    // Just 80 samples of filler stand in for the 160 lost ones; packet 6 follows directly within
    // the same read.
    for (int32_t i = 80; i < 160; ++i)
        ASSERT_EQ(out[size_t(i)], 2000) << i;
}

// The history is the last 10 ms handed out whatever the read and frame sizes: with 5 ms frames it spans the last
// two, read whole, in pieces or across frames.
TEST(PlayoutHistory, SpansShortFramesWhateverTheReadSize)
{
    // Reads of 30 and 100 samples can end inside a frame, those of 40, 80 and 160 end at its edge.
    for (const int32_t size : {30, 40, 80, 100, 160}) {
        AudioIo::DecoderBasic decoder{
            nullptr, 8000, 8000, {0, 400}, qor::auto_ptr<Rtp::Bridge::IAudioDecoder>(new LinearDecoder)};
        const auto put = [&](uint32_t sequence, int16_t first) {
            std::vector<int16_t> frame(40);
            for (int32_t i = 0; i < 40; ++i)
                frame[size_t(i)] = int16_t(first + i);
            decoder.packetSinkWrite(
                sequence, 1000 + 40 * sequence, 0x1234,
                qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(frame.data()), 80), baseNtp);
        };
        // Frames 1 to 16, then 17 missing.
        for (uint32_t s = 1; s <= 16; ++s)
            put(s, int16_t(1000 + 100 * s));
        for (uint32_t s = 18; s <= 30; ++s)
            put(s, 5000);
        std::vector<int16_t> played;
        while (played.size() < 760) {
            std::vector<int16_t> out(static_cast<size_t>(size));
            ASSERT_EQ(decoder.audioDataSourceRead(8000, out.data(), size, size, baseNtp), size);
            played.insert(played.end(), out.begin(), out.end());
        }
        // Frame s starts at 1000 + 100 * s, so sample 0 is 1100 and sample 639 is 2639.
        for (size_t i = 0; i < 640; ++i)
            ASSERT_EQ(played[i], int16_t(1100 + 100 * (i / 40) + i % 40)) << size << " at " << i;
        // Runs back over frames 16 and 15: sample 640 is 2639 * 3 / 8 = 989 and sample 719 is 2500
        // * 3 / 8 = 937.
        for (size_t i = 0; i < 80; ++i)
            ASSERT_EQ(played[640 + i], int16_t(played[639 - i] * 3 / 8)) << size << " at " << i;
        for (size_t i = 720; i < 760; ++i)
            ASSERT_EQ(played[i], int16_t(5000 + (i - 720))) << size << " at " << i;
    }
}

// Timestamps that start near the top of the 32-bit range still feed the network-side tracker after the wrap.
TEST(DecoderBasic, NetworkTrackerKeepsSamplingAcrossTheWrap)
{
    AudioIo::DecoderBasic decoder{
        nullptr, 8000, 8000, {60, 400}, qor::auto_ptr<Rtp::Bridge::IAudioDecoder>(new LinearDecoder)};
    // This is 2^32 - 100000, so packet 625 lands exactly on timestamp 0, as 625 * 160 = 100000.
    // The last 95 of the 720 packets lie past the wrap.
    const uint32_t first = 0xFFFFFFFFu - 100000 + 1;
    const std::vector<int16_t> samples(160, 0);
    const qor::array_const_ref<unsigned char> payload(reinterpret_cast<const unsigned char*>(samples.data()), 320);
    const int64_t start = 1700000000000000;
    for (uint32_t i = 0; i < 720; ++i) {
        // After the wrap (packet 625) every other packet comes 50 ms late.
        const int64_t late = i >= 650 && i % 2 == 1 ? 50000 : 0;
        decoder.packetSinkWrite(i, first + 160 * i, 7, payload, qor::time::to_ntp_timestamp(start + 20000 * i + late));
    }
    int64_t deviation = 0;
    ASSERT_TRUE(decoder.networkTracker().maximumDeviation(deviation));
    // The 50 ms delays start after the wrap, at packet 651, so a tracker that stopped sampling
    // there would stay far below 40000 microseconds.
    EXPECT_GE(deviation, 40000);
}

struct Sink : Rtp::Private::IPayloadSink
{
    bool sending = false;
    std::vector<uint32_t> payloads;
    std::vector<uint32_t> keepAlives;
    std::vector<std::pair<uint32_t, bool>> dtmf;
    bool isSending() override { return sending; }
    void writePayload(bool, uint32_t timestamp, const unsigned char*, int32_t) override
    {
        payloads.push_back(timestamp);
    }
    void writeDtmf(uint32_t timestamp, unsigned char, bool end) override { dtmf.emplace_back(timestamp, end); }
    void writeKeepAlive(bool, uint32_t timestamp, const unsigned char*, int32_t length, bool force) override
    {
        // The length of 2 is what CountingEncoder returns: a keep-alive carries one encoded
        // silence payload.
        EXPECT_FALSE(force);
        EXPECT_EQ(length, 2);
        keepAlives.push_back(timestamp);
    }
};

struct CountingEncoder final : Rtp::Bridge::IAudioEncoder
{
    // Points at the test's counter, which clones share, so the counter must outlive them and adds
    // up their calls together.
    int32_t* calls;
    explicit CountingEncoder(int32_t* counter) : IAudioEncoder(160, 2), calls(counter) {}
    qor::auto_ptr<IAudioEncoder> clone() const override
    {
        return qor::auto_ptr<IAudioEncoder>(new CountingEncoder(calls));
    }
    int32_t encode(unsigned char* payload, const int16_t*) override
    {
        ++*calls;
        payload[0] = payload[1] = 0;
        return 2;
    }
};

TEST(EncoderBasic, EncodesOnlyWhileSendingAndStampsEveryPacketFromItsClock)
{
    qor::test::manual_clock clock;
    Sink sink;
    int32_t calls = 0;
    AudioIo::EncoderBasic encoder(sink, 8000, 8000,
                                  qor::auto_ptr<Rtp::Bridge::IAudioEncoder>(new CountingEncoder(&calls)));
    EXPECT_EQ(calls, 1) << "the silence payload";
    EXPECT_EQ(encoder.mediaClock().ratePerMillisecond(), 8);
    const uint32_t start = encoder.mediaClock().current();
    const std::vector<int16_t> samples(400, 3);
    // 400 samples are two packets with 80 left over. While not sending, the encoder encodes
    // nothing and offers keep-alives, but the timestamps move on all the same.
    encoder.audioDataSinkWrite(8000, samples.data(), 400);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sink.payloads.empty());
    EXPECT_EQ(sink.keepAlives, (std::vector<uint32_t>{start + 160, start + 320}));
    sink.sending = true;
    // The 80 samples held back and these 80 complete a third packet, which is encoded now that the
    // sink is sending. A keep-alive call comes with it too, hence three entries.
    encoder.audioDataSinkWrite(8000, samples.data(), 80);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sink.payloads, (std::vector<uint32_t>{start + 480}));
    EXPECT_EQ(sink.keepAlives.size(), 3u);
    // Between packets the clock interpolates: 10 ms after the last one, half a packet on.
    clock.pass(std::chrono::milliseconds(10));
    EXPECT_EQ(encoder.mediaClock().current(), start + 480 + 80);

    // Cloned between packets: 480 samples make three whole ones, so none are pending.
    qor::auto_ptr<AudioIo::EncoderBasic> copy = encoder.clone();
    EXPECT_EQ(copy->mediaClock().current(), encoder.mediaClock().current());

    // 320 samples of tone are two packets, at 640 and 800. The end takes one unit more, 801, so
    // the next 160 audio samples are stamped 961.
    encoder.audioDataSinkWriteDtmf(8000, 5, false, 320);
    encoder.audioDataSinkWriteDtmf(8000, 5, true, 0);
    encoder.audioDataSinkWrite(8000, samples.data(), 160);
    EXPECT_EQ(sink.dtmf, (std::vector<std::pair<uint32_t, bool>>{
                             {start + 640, false}, {start + 800, false}, {start + 801, true}}));
    // The end moved the clock by exactly one unit.
    EXPECT_EQ(sink.payloads.back(), start + 961);

    // The copy continues the timeline it was cloned on: the same packets give the same timestamps.
    sink.payloads.clear();
    // Writing to the original did not move the copy, which repeats the same steps from start +
    // 480. Both write to the same sink, which is why payloads was cleared.
    copy->audioDataSinkWriteDtmf(8000, 5, false, 320);
    copy->audioDataSinkWriteDtmf(8000, 5, true, 0);
    copy->audioDataSinkWrite(8000, samples.data(), 160);
    EXPECT_EQ(sink.payloads, (std::vector<uint32_t>{start + 961}));
}
} // namespace
