/*
 * Checks the WAV writers byte by byte and the reader against files in several formats. The writer
 * tests read header fields through le32 and le16, and one calls wavSizeFields directly for sizes
 * too large to write. The reader tests go through load, which owns the returned buffer, and
 * compare its samples with generated values or with raw .s16 files holding the expected decoding.
 * Failed reads must give no samples, zeroed outputs and one message on stderr.
 */
#include "AudioFiles/AudioFiles_Wav.h"
#include "qor_test_repository.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

const std::filesystem::path kData =
    std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/AudioFiles";

// Builds the value byte by byte, so the result does not depend on the host's byte order. The casts
// to uint8_t matter where char is signed: 16000 is stored as 80 3E 00 00, and without them the 80
// would sign-extend and spoil the upper bytes.
uint32_t le32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint32_t le16(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
}

struct Loaded
{
    // The reader's buffer is released with std::free, so the deleter is named here; the default
    // one would call delete.
    std::unique_ptr<int16_t, decltype(&std::free)> samples{nullptr, &std::free};
    uint32_t rate = 0;
    uint64_t frames = 0;
    int32_t channels = 0;
};

Loaded load(const std::filesystem::path& path)
{
    Loaded loaded;
    // Starts from values no test expects, so that a failed read shows whether the reader itself
    // set them to 0.
    loaded.rate = 99;
    loaded.channels = 99;
    loaded.samples.reset(readAudioFileS16(path.c_str(), &loaded.rate, &loaded.frames, &loaded.channels));
    return loaded;
}

// Loads headerless 16-bit samples in the host's byte order; an odd last byte is dropped.
std::vector<int16_t> rawSamples(const std::filesystem::path& path)
{
    const std::string bytes = qor::test::read_file(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(AudioFilesWav, WritersLayTheHeaderAndDataOut)
{
    qor::test::temp_folder folder;
    const int16_t s16[3] = {1, -2, 32767};
    ASSERT_EQ(writeWavS16((folder / "a.wav").c_str(), s16, 16000, 3, 1), 0);
    std::string bytes = folder.read("a.wav");
    // 44 header bytes and three samples of 2 bytes. The RIFF size leaves out the first 8 bytes,
    // hence 42.
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), 42u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le16(bytes, 20), 1u);
    EXPECT_EQ(le16(bytes, 22), 1u);
    EXPECT_EQ(le32(bytes, 24), 16000u);
    // Bytes per second: 16000 frames of 2 bytes each.
    EXPECT_EQ(le32(bytes, 28), 32000u);
    EXPECT_EQ(le16(bytes, 32), 2u);
    EXPECT_EQ(le16(bytes, 34), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), 6u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, s16, 6), 0);

    const float f32[3] = {0.5f, -1.0f, 0.25f};
    ASSERT_EQ(writeWavF32((folder / "f.wav").c_str(), f32, 8000, 3, 1), 0);
    bytes = folder.read("f.wav");
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(le32(bytes, 4), 48u);
    // Format tag 3 is IEEE float, where the 16-bit file has 1 for PCM. Four bytes per sample at
    // 8000 Hz again make 32000 bytes per second.
    EXPECT_EQ(le16(bytes, 20), 3u);
    EXPECT_EQ(le32(bytes, 28), 32000u);
    EXPECT_EQ(le16(bytes, 32), 4u);
    EXPECT_EQ(le16(bytes, 34), 32u);
    EXPECT_EQ(le32(bytes, 40), 12u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, f32, 12), 0);

    // Stereo: the block alignment counts both channels.
    ASSERT_EQ(writeWavS16((folder / "s.wav").c_str(), s16, 8000, 2, 2), 0);
    bytes = folder.read("s.wav");
    EXPECT_EQ(le16(bytes, 32), 4u);
    EXPECT_EQ(le32(bytes, 28), 32000u);
}

TEST(AudioFilesWav, WritersReportNothingToWriteAndNoPath)
{
    qor::test::temp_folder folder;
    const int16_t s16[1] = {7};
    for (const bool nullSamples : {false, true}) {
        const auto path = folder / (nullSamples ? "null.wav" : "zero.wav");
        // No samples and a null pointer with a count of 5 both return 2, yet a file with a
        // complete header and no data is left behind. Its RIFF size is 36, the header without its
        // first 8 bytes.
        EXPECT_EQ(writeWavS16(path.c_str(), nullSamples ? nullptr : s16, 8000, nullSamples ? 5 : 0, 1), 2);
        const std::string bytes = qor::test::read_file(path);
        ASSERT_EQ(bytes.size(), 44u);
        EXPECT_EQ(le32(bytes, 4), 36u);
        EXPECT_EQ(le32(bytes, 40), 0u);
    }
    EXPECT_EQ(writeWavS16(nullptr, s16, 8000, 1, 1), 1);
    // Both pointers are null here and the result is 1, so the missing path takes precedence over
    // the missing samples.
    EXPECT_EQ(writeWavF32(nullptr, nullptr, 8000, 1, 1), 1);
    // The writer does not create the missing folder; a file that cannot be opened gives the same 1
    // as no path.
    EXPECT_EQ(writeWavS16((folder / "missing/x.wav").c_str(), s16, 8000, 1, 1), 1);
}

TEST(AudioFilesWav, SizeFieldsPadOddDataAndSaturate)
{
    struct Case
    {
        uint64_t data;
        uint32_t riff;
        uint32_t dataField;
    };
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    // The RIFF size is 36 plus the data plus one pad byte when the data is odd, while the data
    // field leaves the pad out: 7 gives 36 + 7 + 1 = 44 and 7. Each field stops at the 32-bit
    // maximum on its own. With kMax - 36 bytes, an odd number, the pad alone takes the RIFF sum
    // past the limit, while the data field still holds the exact size.
    const Case cases[] = {
        {0, 36, 0},
        {6, 42, 6},
        {7, 44, 7},
        {uint64_t(kMax) - 37, kMax - 1, kMax - 37},
        {uint64_t(kMax) - 36, kMax, kMax - 36},
        {uint64_t(kMax) - 35, kMax, kMax - 35},
        {uint64_t(kMax), kMax, kMax},
        {uint64_t(5) << 30, kMax, kMax},
    };
    for (const Case& c : cases) {
        const WavSizeFields sizes = wavSizeFields(c.data);
        EXPECT_EQ(sizes.riffSize, c.riff) << c.data;
        EXPECT_EQ(sizes.dataSize, c.dataField) << c.data;
    }
}

TEST(AudioFilesWav, WrittenFilesReadBack)
{
    qor::test::temp_folder folder;
    std::vector<int16_t> samples(1601);
    // Steps by 97 from -32768 and wraps twice over the 1601 samples, so both signs and large jumps
    // occur.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(int(i * 97 % 65536) - 32768);
    ASSERT_EQ(writeWavS16((folder / "odd.wav").c_str(), samples.data(), 16000, samples.size(), 1), 0);
    const std::string bytes = folder.read("odd.wav");
    EXPECT_EQ(bytes.size(), 44u + 3202u);
    EXPECT_EQ(le32(bytes, 4), 36u + 3202u);

    const Loaded loaded = load(folder / "odd.wav");
    ASSERT_TRUE(loaded.samples);
    EXPECT_EQ(loaded.rate, 16000u);
    EXPECT_EQ(loaded.channels, 1);
    ASSERT_EQ(loaded.frames, samples.size());
    EXPECT_EQ(std::memcmp(loaded.samples.get(), samples.data(), samples.size() * 2), 0);
}

// Float samples a file may hold beyond the range, and NaN: the nearest end of the range, and silence.
TEST(AudioFilesWav, FloatSamplesBeyondTheRangeAndNanRead)
{
    qor::test::temp_folder folder;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float f32[6] = {nan, inf, -inf, 2.0f, -nan, 0.0f};
    ASSERT_EQ(writeWavF32((folder / "odd.wav").c_str(), f32, 8000, 6, 1), 0);
    const Loaded loaded = load(folder / "odd.wav");
    ASSERT_TRUE(loaded.samples);
    ASSERT_EQ(loaded.frames, 6u);
    const std::vector<int16_t> read(loaded.samples.get(), loaded.samples.get() + 6);
    // Plain 0.0 reads as -1 in this conversion, so -1 is what silence looks like, and NaN of
    // either sign must give the same.
    EXPECT_EQ(read, (std::vector<int16_t>{-1, 32767, -32768, 32767, -1, -1}));
}

TEST(AudioFilesWav, FixturesReadAsFfmpegDecodesThem)
{
    struct Case
    {
        const char* file;
        uint32_t rate;
        int32_t channels;
        int tolerance;
    };
    // Float samples are scaled by 32767.5 here and by 32768 in ffmpeg; the IMA ADPCM decoders reconstruct
    // the step a few units apart.
    const Case cases[] = {
        {"pcm16.wav", 8000, 1, 0},    {"pcm24.wav", 8000, 1, 0},  {"float-stereo.wav", 16000, 2, 2},
        {"alaw.wav", 8000, 1, 0},     {"mulaw.wav", 8000, 1, 0},  {"ima-adpcm.wav", 8000, 1, 24},
        {"ms-adpcm.wav", 8000, 1, 0}, {"wave64.w64", 8000, 1, 0}, {"rf64.wav", 8000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Loaded loaded = load(kData / c.file);
        ASSERT_TRUE(loaded.samples);
        EXPECT_EQ(loaded.rate, c.rate);
        EXPECT_EQ(loaded.channels, c.channels);
        // The expected samples share the fixture's stem, so wave64.w64 is compared with
        // wave64.s16.
        const std::vector<int16_t> expected =
            rawSamples(kData / (std::filesystem::path(c.file).stem().string() + ".s16"));
        // The ADPCM decoders may stop at the data's end or at the last whole block.
        const uint64_t count = loaded.frames * uint64_t(loaded.channels);
        // The lower bound keeps an almost empty read from passing, and the upper one keeps the
        // loop inside expected.
        ASSERT_GE(count, 800u);
        ASSERT_LE(count, expected.size());
        int worst = 0;
        // Tracks the largest difference over all channels; a tolerance of 0 demands equal samples.
        for (uint64_t i = 0; i < count; ++i)
            worst = std::max(worst, std::abs(int(loaded.samples.get()[i]) - int(expected[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// A file cut short is not an error: the frames present are returned and must equal the start of
// the whole recording. Two bytes per frame are compared, as the recording is mono.
TEST(AudioFilesWav, ShortFileGivesTheFramesThatAreThere)
{
    const Loaded loaded = load(kData / "truncated.wav");
    ASSERT_TRUE(loaded.samples);
    const std::vector<int16_t> whole = rawSamples(kData / "pcm16.s16");
    ASSERT_GT(loaded.frames, 0u);
    ASSERT_LT(loaded.frames, 800u);
    EXPECT_EQ(std::memcmp(loaded.samples.get(), whole.data(), loaded.frames * 2), 0);
}

TEST(AudioFilesWav, Mp3LoadsThroughTheMpegPath)
{
    const Loaded loaded = load(kData / "sine.mp3");
    ASSERT_TRUE(loaded.samples);
    EXPECT_EQ(loaded.rate, 16000u);
    EXPECT_EQ(loaded.channels, 1);
    // 0.2 s and the coder's delay and padding, which the stream without a tag does not mark.
    EXPECT_GE(loaded.frames, 3200u);
    // 0.2 s at 16000 Hz is 3200 frames, which leaves up to 1800 for delay and padding.
    EXPECT_LE(loaded.frames, 5000u);
}

TEST(AudioFilesWav, OtherFilesGiveTheReadError)
{
    // Plain text, audio in a format the reader does not take and an absent file must all look the
    // same to the caller.
    for (const char* name : {"text.txt", "sine.flac", "absent.wav"}) {
        const std::string path = (kData / name).string();
        testing::internal::CaptureStderr();
        const Loaded loaded = load(kData / name);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded.samples) << name;
        // load set both to 99, so the zeros here come from the reader.
        EXPECT_EQ(loaded.rate, 0u);
        EXPECT_EQ(loaded.channels, 0);
        EXPECT_EQ(printed, "read file [" + path + "] error.\n");
    }
}

} // namespace
