// The generated ringtone: its cycle of silence, file and trailing silence at 8000 Hz with the ramps at the file's
// ends, a looping file filling a longer duration, clones sharing the one stream, and a file that cannot be opened.
#include "Tones/Ringtone_Base.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestStreams.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
qor::filesystem2::path pathOf(const std::string& text)
{
    qor::filesystem2::path path;
    path.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return path;
}

// A mono 8000 Hz WAV file of the samples.
std::string wav(const std::vector<int16_t>& samples)
{
    return Player::test::riffFile(Player::test::wavFormat(1, 1, 8000, 16) +
                                  Player::test::riffChunk("data", AudioFiles::test::bytesOf(samples)));
}

// Pulls the samples in blocks of 160, 20 ms at 8000 Hz, with a shorter last block if the count is
// not a multiple. The generator must therefore keep its place in the cycle from one call to the
// next.
std::vector<int16_t> play(ToneGenerator::Base& generator, int32_t count)
{
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t at = 0; at < count; at += 160)
        generator.generate(out.data() + at, std::min(160, count - at));
    return out;
}

struct GeneratedRingtone : ::testing::Test
{
    // Declared before the two paths because their initialisers use it.
    qor::test::temp_folder folder;
    // Three seconds: a constant 1000, or the count 1, 2, 3 … of the sample.
    std::string constant = folder.path("constant.wav");
    std::string counting = folder.path("counting.wav");

    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        folder.write("constant.wav", wav(std::vector<int16_t>(24000, 1000)));
        // The values run to 24000, which fits in 16 bits, so a sample's value tells its position
        // in the file: index i holds i + 1.
        std::vector<int16_t> count(24000);
        for (size_t i = 0; i < count.size(); ++i)
            count[i] = int16_t(i + 1);
        folder.write("counting.wav", wav(count));
    }
};

TEST_F(GeneratedRingtone, SilenceThenTheFileWithRamps)
{
    // A file duration of 0 means the file's own length, and a silence of 0 adds no segment. The
    // cycle is 8000 samples of silence and 24000 of file, 32000 in all.
    Ringtone::Generated ringtone(pathOf(constant), 0, 0);
    EXPECT_STREQ(ringtone.kind(), "generated");
    qor::auto_ptr<ToneGenerator::Base> generator = ringtone.createGenerator(8000);
    ASSERT_TRUE(generator);
    auto& cycle = dynamic_cast<ToneGenerator::Periodic&>(*generator);
    ASSERT_EQ(cycle.segmentCount(), 2);
    EXPECT_EQ(cycle.cycleLength(), 32000);
    const std::vector<int16_t> samples = play(*generator, 32000);
    for (int32_t i = 0; i < 8000; ++i)
        ASSERT_EQ(samples[size_t(i)], 0) << i;
    // The rise takes 120 samples, 15 ms: k = 0 gives 0, k = 1 gives 8 (8.33 cut down), k = 60
    // gives 500 and k = 120 the full 1000.
    for (int32_t k = 0; k <= 120; ++k)
        ASSERT_EQ(samples[size_t(8000 + k)], int16_t(float(k) * 1000 / 120)) << k;
    // The fall mirrors the rise, counted back from the end of the cycle: the last sample is 8, and
    // sample 31880 is still 1000.
    for (int32_t k = 1; k <= 120; ++k)
        ASSERT_EQ(samples[size_t(32000 - k)], int16_t(float(k) * 1000 / 120)) << k;
    for (int32_t i = 8121; i < 32000 - 120; ++i)
        ASSERT_EQ(samples[size_t(i)], 1000) << i;
    // Making a generator and drawing samples from it does not count as the ringtone playing.
    EXPECT_FALSE(ringtone.isPlaying());
}

TEST_F(GeneratedRingtone, DurationAndTrailingSilence)
{
    // Spans are in samples, 8 to the millisecond: 5000 ms is 40000, longer than the file, and 1000
    // ms is 8000, which cuts it short. A negative silence counts as none, so the last case has two
    // segments.
    const struct
    {
        int32_t fileMs;
        int32_t silenceMs;
        std::vector<int32_t> spans;
    } cases[] = {
        {5000, 0, {8000, 40000}},
        {0, 2000, {8000, 24000, 16000}},
        {1000, -5, {8000, 8000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileMs);
        Ringtone::Generated ringtone(pathOf(counting), c.fileMs, c.silenceMs);
        qor::auto_ptr<ToneGenerator::Base> generator = ringtone.createGenerator(8000);
        auto& cycle = dynamic_cast<ToneGenerator::Periodic&>(*generator);
        // Checked before the loop, which uses the segment number as an index into the expected
        // spans.
        ASSERT_EQ(cycle.segmentCount(), int32_t(c.spans.size()));
        for (int32_t i = 0; i < cycle.segmentCount(); ++i)
            EXPECT_EQ(cycle.segmentEnd(i) - cycle.segmentStart(i), c.spans[size_t(i)]);
    }
    // Past its third second the looping file starts again within the five-second segment; the trailing silence
    // is silent.
    Ringtone::Generated longer(pathOf(counting), 5000, 2000);
    qor::auto_ptr<ToneGenerator::Base> generator = longer.createGenerator(8000);
    const std::vector<int16_t> samples = play(*generator, 64000);
    EXPECT_EQ(samples[8000 + 1000], 1001);
    // The ramps belong to the ends of the segment, not of the file. The file's last sample
    // therefore comes at its full 24000 and the next is its first, 1, with no fade where it starts
    // over.
    EXPECT_EQ(samples[8000 + 23999], 24000);
    EXPECT_EQ(samples[8000 + 24000], 1);
    EXPECT_EQ(samples[8000 + 30000], 6001);
    // The trailing silence begins at 8000 + 40000 = 48000 and lasts 16000 samples, to the end of
    // the cycle at 64000.
    for (int32_t i = 48000; i < 64000; ++i)
        ASSERT_EQ(samples[size_t(i)], 0) << i;
}

TEST_F(GeneratedRingtone, ClonesShareTheStream)
{
    Ringtone::Generated ringtone(pathOf(counting), 0, 0);
    ASSERT_TRUE(ringtone.stream());
    qor::auto_ptr<Ringtone::Base> clone = ringtone.clone();
    auto& copy = dynamic_cast<Ringtone::Generated&>(*clone);
    // The same pointer, so cloning does not open the file a second time.
    EXPECT_EQ(copy.stream().get(), ringtone.stream().get());
    EXPECT_STREQ(copy.kind(), "generated");
    EXPECT_EQ(copy.path().to_native(), ringtone.path().to_native());
    // Both play from the one stream at once: each generator still gives a whole cycle of the right length.
    qor::auto_ptr<ToneGenerator::Base> first = ringtone.createGenerator(8000);
    qor::auto_ptr<ToneGenerator::Base> second = clone->createGenerator(8000);
    EXPECT_EQ(dynamic_cast<ToneGenerator::Periodic&>(*first).cycleLength(), 32000);
    EXPECT_EQ(dynamic_cast<ToneGenerator::Periodic&>(*second).cycleLength(), 32000);
    play(*first, 16000);
    play(*second, 16000);
    // The clone was never started; stopping it must still be harmless and leave it not playing.
    clone->stop();
    EXPECT_FALSE(clone->isPlaying());
}

TEST_F(GeneratedRingtone, UnopenableFileIsSilence)
{
    Ringtone::Generated ringtone(pathOf(folder.path("missing.wav")), 0, 0);
    EXPECT_FALSE(ringtone.stream());
    qor::auto_ptr<ToneGenerator::Base> generator = ringtone.createGenerator(8000);
    auto& cycle = dynamic_cast<ToneGenerator::Periodic&>(*generator);
    // The file's segment is left out, not replaced by silence of some length, so the opening
    // second is the whole cycle.
    EXPECT_EQ(cycle.segmentCount(), 1);
    EXPECT_EQ(cycle.cycleLength(), 8000);
    // 20000 samples are two and a half cycles, so the repeats are checked as well.
    EXPECT_EQ(play(*generator, 20000), std::vector<int16_t>(20000, 0));
}
} // namespace
