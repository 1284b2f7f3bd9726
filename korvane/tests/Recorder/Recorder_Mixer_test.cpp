// The recording mixer: when frames are due (every stream full, one stream too far ahead, flushing), how they are
// summed with saturation or interleaved, and the byte reader over them.
#include "Recorder/Recorder_Mixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Recorder::Mixer;
using Recorder::MixerDeserializer;

// Counts up from first by step. A step of 0 gives a level stream, used as silence, and a step of
// -1 counts down.
std::vector<int16_t> run(int32_t count, int16_t first, int16_t step = 1)
{
    std::vector<int16_t> out;
    for (int32_t i = 0; i < count; ++i)
        out.push_back(int16_t(first + step * i));
    return out;
}

void push(Mixer& mixer, int32_t stream, const std::vector<int16_t>& samples)
{
    mixer.push(stream, samples.data(), int32_t(samples.size()));
}

// A missing frame becomes an empty vector, so it fails a comparison of sizes or samples instead of
// being dereferenced.
std::vector<int16_t> samplesOf(const qor::auto_ptr<Mixer::Frame>& frame)
{
    return frame ? std::vector<int16_t>(frame->samples.begin(), frame->samples.end()) : std::vector<int16_t>();
}

// Every frame the mixer gives now, as sample counts.
std::vector<int32_t> pullAll(Mixer& mixer)
{
    std::vector<int32_t> sizes;
    // The loop ends at the first empty pointer, which means no further frame is due. Each frame is
    // handed back to the mixer before the next one is pulled.
    while (qor::auto_ptr<Mixer::Frame> frame = mixer.pull()) {
        sizes.push_back(frame->samples.size());
        mixer.recycle(std::move(frame));
    }
    return sizes;
}

TEST(RecorderMixer, FramesAreDueAsTheStreamsFill)
{
    const struct
    {
        const char* label;
        int32_t mode;
        // Stream number and sample count, pushed in this order.
        std::vector<std::pair<int32_t, int32_t>> pushes;
        bool flush;
        std::vector<int32_t> frames;
        // Counted per stream and not per channel: an interleaved frame has 320 samples but adds
        // 160 here. Zeros added by a flush count as well, so 500 flushed samples give 4 * 160 =
        // 640.
        int64_t produced;
    } cases[] = {
        {"both short", 0, {{0, 100}, {1, 100}}, false, {}, 0},
        {"both full", 0, {{0, 160}, {1, 160}}, false, {160}, 160},
        {"interleaved", 1, {{0, 160}, {1, 160}}, false, {320}, 160},
        {"one stream 32 ahead", 0, {{0, 32 * 160}}, false, {}, 0},
        {"one stream 33 ahead", 0, {{0, 33 * 160}}, false, {160}, 160},
        {"interleaved 33 ahead", 1, {{0, 33 * 160}}, false, {320}, 160},
        {"flushed remainder", 0, {{0, 50}}, true, {160}, 160},
        {"flushed 500", 0, {{0, 500}}, true, {160, 160, 160, 160}, 640},
        {"500 each", 0, {{0, 500}, {1, 500}}, false, {160, 160, 160}, 480},
        {"flushed empty", 0, {}, true, {}, 0},
        {"unregistered stream", 0, {{2, 160}, {-1, 160}, {0, 160}}, false, {}, 0},
        {"unknown mode", 2, {{0, 160}, {1, 160}}, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Frames of 160 samples, and one stream may lead by 32 of them. A lead of 32 * 160 = 5120
        // samples still waits; 33 * 160 gives one frame, which brings the lead back to 32.
        Mixer mixer(c.mode, 160, 32);
        // Streams are numbered from 0 in the order they are added, and the pushes above rely on
        // that. The samples pushed to 2 and -1 are dropped, which leaves stream 0 waiting for
        // stream 1.
        ASSERT_EQ(mixer.addStream(), 0);
        ASSERT_EQ(mixer.addStream(), 1);
        for (const auto& [stream, count] : c.pushes)
            push(mixer, stream, run(count, 1));
        if (c.flush)
            mixer.flush();
        EXPECT_EQ(pullAll(mixer), c.frames);
        EXPECT_EQ(mixer.producedSamples(), c.produced);
    }
    // With no streams at all, not even a flush makes a frame due.
    Mixer none(0, 160, 32);
    none.flush();
    EXPECT_FALSE(none.pull());
}

TEST(RecorderMixer, SumsSaturateAndInterleavingKeepsTheStreamsApart)
{
    Mixer sum(Mixer::sumMode, 160, 32);
    sum.addStream();
    sum.addStream();
    std::vector<int16_t> first = run(160, 0);
    std::vector<int16_t> second = run(160, 1000);
    // Sums outside 16 bits are held at the limits: 40000 becomes 32767 and -40000 becomes -32768,
    // where plain wrapping would turn a loud sound into one of the opposite sign.
    first[10] = 30000;
    second[10] = 10000;
    first[11] = -30000;
    second[11] = -10000;
    // 100 samples in both streams are not a whole frame, so nothing is due until the next 60
    // arrive. The sums then have to run on across the two pushes.
    sum.push(0, first.data(), 100);
    sum.push(1, second.data(), 100);
    EXPECT_FALSE(sum.pull());
    sum.push(0, first.data() + 100, 60);
    sum.push(1, second.data() + 100, 60);
    const std::vector<int16_t> mixed = samplesOf(sum.pull());
    ASSERT_EQ(mixed.size(), 160u);
    EXPECT_EQ(mixed[0], 1000);
    EXPECT_EQ(mixed[159], 159 + 1159);
    EXPECT_EQ(mixed[10], 32767);
    EXPECT_EQ(mixed[11], -32768);
    EXPECT_EQ(sum.producedSamples(), 160);
    EXPECT_FALSE(sum.pull());

    Mixer interleave(Mixer::interleaveMode, 160, 32);
    interleave.addStream();
    interleave.addStream();
    push(interleave, 0, run(160, 0));
    // Stream 1 counts down from -1, so the sign of each sample tells which stream it came from.
    push(interleave, 1, run(160, -1, -1));
    const std::vector<int16_t> frame = samplesOf(interleave.pull());
    ASSERT_EQ(frame.size(), 320u);
    for (int32_t j = 0; j < 160; ++j) {
        EXPECT_EQ(frame[size_t(2 * j)], j);
        EXPECT_EQ(frame[size_t(2 * j + 1)], -1 - j);
    }
    EXPECT_EQ(interleave.producedSamples(), 160);
}

TEST(RecorderMixer, ForcedFramesTakeTheLeadingStreamAndPadWithZeros)
{
    // Skew: the oldest of the delivering stream, mixed with nothing; the output trails by 33 frames.
    Mixer ahead(Mixer::sumMode, 160, 32);
    ahead.addStream();
    ahead.addStream();
    push(ahead, 0, run(33 * 160, 0));
    EXPECT_EQ(samplesOf(ahead.pull()), run(160, 0));
    // After that frame the lead is 32 frames again, which is allowed, so nothing more comes out.
    EXPECT_FALSE(ahead.pull());
    push(ahead, 0, run(160, 7));
    // One more pushed frame makes the lead 33 again. What comes out is the oldest frame still
    // held, samples 160 to 319, and not the one just pushed.
    EXPECT_EQ(samplesOf(ahead.pull()), run(160, 160));

    // Flush: a short remainder is padded with zeros; in channel mode the silent stream's channel stays 0.
    for (const int32_t mode : {Mixer::sumMode, Mixer::interleaveMode}) {
        SCOPED_TRACE(mode);
        Mixer mixer(mode, 160, 32);
        mixer.addStream();
        mixer.addStream();
        push(mixer, 0, run(50, 1));
        // The streams end at different places, so one frame holds three parts. When summed, sample
        // 10 is 11 + 110 = 121, sample 30 is 31 from the first stream alone, and sample 60 is 0.
        push(mixer, 1, run(20, 100));
        mixer.flush();
        const std::vector<int16_t> frame = samplesOf(mixer.pull());
        const int32_t k = mode == Mixer::interleaveMode ? 2 : 1;
        ASSERT_EQ(frame.size(), size_t(160 * k));
        for (int32_t j = 0; j < 160; ++j) {
            const int16_t a = j < 50 ? int16_t(1 + j) : 0;
            const int16_t b = j < 20 ? int16_t(100 + j) : 0;
            if (k == 1) {
                EXPECT_EQ(frame[size_t(j)], a + b) << j;
            } else {
                EXPECT_EQ(frame[size_t(2 * j)], a) << j;
                EXPECT_EQ(frame[size_t(2 * j + 1)], b) << j;
            }
        }
        // Both remainders fit into one frame, so the flush gives no second, empty one.
        EXPECT_FALSE(mixer.pull());
    }
}

TEST(RecorderMixer, APushFillsBuffersOneFrameLongEach)
{
    Mixer mixer(Mixer::sumMode, 160, 32);
    mixer.addStream();
    mixer.addStream();
    // 500 samples: three full buffers and one of 20, which the next push tops up first.
    push(mixer, 0, run(500, 0));
    // 20 + 140 fills the fourth buffer exactly. The fourth frame, samples 480 to 639, has the
    // joint between the pushes at 500, and a gap or a swap there would break its count.
    push(mixer, 0, run(140, 500));
    // Silence in the second stream makes all four frames due without a flush and leaves the first
    // stream's values unchanged.
    push(mixer, 1, run(640, 0, 0));
    for (int32_t frame = 0; frame < 4; ++frame)
        EXPECT_EQ(samplesOf(mixer.pull()), run(160, int16_t(160 * frame))) << frame;
    EXPECT_FALSE(mixer.pull());
}

TEST(RecorderMixer, TheReaderGivesOneFrameAtATime)
{
    Mixer mixer(Mixer::sumMode, 160, 32);
    mixer.addStream();
    mixer.addStream();
    // The reader works on the mixer it is given and pulls frames from it as they are asked for.
    MixerDeserializer reader(mixer);
    EXPECT_EQ(reader.seekable(), nullptr);
    EXPECT_EQ(reader.remaining(), 0);
    unsigned char bytes[2000];
    EXPECT_EQ(reader.read(bytes), 0);

    // Starting at 0x100 makes the two bytes of a sample differ, so their order can be seen: 0x00,
    // then 0x01.
    push(mixer, 0, run(320, 0x100));
    push(mixer, 1, run(320, 0, 0));
    // 160 samples of two bytes. Two frames are due, but only the one in hand is counted.
    EXPECT_EQ(reader.remaining(), 320);
    EXPECT_EQ(reader.read(qor::array_ref<unsigned char>(bytes, 20)), 20);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(reader.remaining(), 300);
    // The buffer has room for 2000 bytes, yet the read stops at the end of the frame and gives the
    // 300 left of it. The first is the low byte of sample 10, 0x10A.
    EXPECT_EQ(reader.read(bytes), 300);
    // Little-endian samples, one frame per read, the next frame pulled by the next read.
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(reader.read(bytes), 320);
    // The second frame begins with 0x100 + 160 = 0x1A0, whose low byte is 160.
    EXPECT_EQ(bytes[0], 160);
    EXPECT_EQ(reader.read(bytes), 0);
    EXPECT_EQ(reader.remaining(), 0);
}
} // namespace
