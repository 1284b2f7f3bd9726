/*
 * Checks suppressNoiseInFile by giving it generated WAV files and comparing its output with the
 * WebRTC noise suppressor driven directly. Input is written with writeWavS16, run calls the
 * function with both output streams captured, and readBack loads the result. directlyCleaned
 * supplies the expected samples, one channel at a time in 10 ms blocks. Other tests cover setups
 * the library refuses, an absent input and the elapsed-time clock.
 */
#include "AudioFiles/AudioFiles_NoiseSuppression.h"

#include "AudioFiles/AudioFiles_Wav.h"
#include "WebRTC/WebRTC_Library.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{

// A repeatable signal: a sine plus noise from a linear congruential generator, so equal seeds give
// equal samples. The seed wraps modulo 2^32, which is well defined for unsigned arithmetic.
std::vector<int16_t> noisySpeech(size_t count, uint32_t seed)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 12 bits give 0 to 4095, so the noise runs from -2048 to 2047 and its sum with
        // the sine stays well inside int16_t.
        const double noise = double(int32_t(seed >> 20) - 2048);
        samples[i] = int16_t(std::lround(3000.0 * std::sin(double(i) * 0.07) + noise));
    }
    return samples;
}

// Copies the samples so that the reader's buffer can be freed here; a failed read gives an empty
// vector.
std::vector<int16_t> readBack(const std::filesystem::path& path, uint32_t& rate, int32_t& channels)
{
    uint64_t frames = 0;
    int16_t* samples = readAudioFileS16(path.c_str(), &rate, &frames, &channels);
    if (!samples)
        return {};
    // A frame holds one sample per channel, so 800 stereo frames are 1600 values.
    std::vector<int16_t> copy(samples, samples + frames * uint64_t(channels));
    std::free(samples);
    return copy;
}

// What the library makes of one channel in blocks of n, the rest left as it is.
std::vector<int16_t> directlyCleaned(std::vector<int16_t> samples, uint32_t rate, size_t n)
{
    NsHandle* handle = WebRtcNs_Create();
    EXPECT_EQ(WebRtcNs_Init(handle, rate), 0);
    EXPECT_EQ(WebRtcNs_set_policy(handle, 2), 0);
    std::vector<float> block(n);
    // Only whole blocks are processed: 1000 samples in blocks of 160 make 6 blocks, and the last
    // 40 samples keep their input values.
    for (size_t start = 0; start + n <= samples.size(); start += n) {
        for (size_t i = 0; i < n; ++i)
            block[i] = float(samples[start + i]);
        const float* in[1] = {block.data()};
        float* out[1] = {block.data()};
        // Analyze has to see the noisy block before Process overwrites it, because in and out
        // point at the same buffer.
        WebRtcNs_Analyze(handle, block.data());
        WebRtcNs_Process(handle, in, 1, out);
        // The clamp comes before the cast, as converting a float outside the range of int16_t is
        // undefined.
        for (size_t i = 0; i < n; ++i)
            samples[start + i] = int16_t(std::clamp(std::round(block[i]), -32768.0f, 32767.0f));
    }
    WebRtcNs_Free(handle);
    return samples;
}

struct Printed
{
    std::string out;
    std::string err;
};

Printed run(const std::filesystem::path& in, const std::filesystem::path& out, int32_t policy)
{
    // GoogleTest allows one capture per stream at a time, so both are started and ended within
    // this call.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    suppressNoiseInFile(in.c_str(), out.c_str(), policy);
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

bool isTimingLine(const std::string& text)
{
    // The prefix has 15 characters and the ending 5, so a length of at least 20 keeps them from
    // overlapping and keeps the substr offset valid.
    return text.rfind("time interval: ", 0) == 0 && text.size() >= 20 && text.substr(text.size() - 5) == " ms\n ";
}

TEST(AudioFilesNoiseSuppression, MonoBlocksEqualTheLibraryAndTheTailStays)
{
    qor::test::temp_folder folder;
    for (const uint32_t rate : {16000u, 8000u}) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> input = noisySpeech(1000, rate);
        ASSERT_EQ(writeWavS16((folder / "in.wav").c_str(), input.data(), int32_t(rate), input.size(), 1), 0);
        const Printed printed = run(folder / "in.wav", folder / "out.wav", 2);
        EXPECT_EQ(printed.err, "");
        EXPECT_TRUE(isTimingLine(printed.out)) << printed.out;
        uint32_t outRate = 0;
        int32_t channels = 0;
        const std::vector<int16_t> output = readBack(folder / "out.wav", outRate, channels);
        EXPECT_EQ(outRate, rate);
        EXPECT_EQ(channels, 1);
        const size_t n = rate / 100;
        EXPECT_EQ(output, directlyCleaned(input, rate, n));
        // 960 at both rates (6 blocks of 160 or 12 of 80), which leaves a tail of 40 samples.
        const size_t whole = 1000 / n * n;
        EXPECT_TRUE(std::equal(output.begin() + long(whole), output.end(), input.begin() + long(whole)));
        // Without this, a suppressor that changes nothing would pass the comparisons above.
        EXPECT_NE(output, input);
    }
}

TEST(AudioFilesNoiseSuppression, StereoIsCleanedPerChannel)
{
    qor::test::temp_folder folder;
    const std::vector<int16_t> left = noisySpeech(800, 1);
    const std::vector<int16_t> right = noisySpeech(800, 2);
    std::vector<int16_t> interleaved;
    for (size_t i = 0; i < 800; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    // The count covers both channels: 1600 values for 800 frames.
    ASSERT_EQ(writeWavS16((folder / "in.wav").c_str(), interleaved.data(), 16000, interleaved.size(), 2), 0);
    run(folder / "in.wav", folder / "out.wav", 2);
    uint32_t rate = 0;
    int32_t channels = 0;
    const std::vector<int16_t> output = readBack(folder / "out.wav", rate, channels);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(output.size(), interleaved.size());
    // Each channel gets its own handle, so noise estimated on one side must not affect the other.
    const std::vector<int16_t> cleanLeft = directlyCleaned(left, 16000, 160);
    const std::vector<int16_t> cleanRight = directlyCleaned(right, 16000, 160);
    for (size_t i = 0; i < 800; ++i) {
        ASSERT_EQ(output[2 * i], cleanLeft[i]) << i;
        ASSERT_EQ(output[2 * i + 1], cleanRight[i]) << i;
    }
}

TEST(AudioFilesNoiseSuppression, RefusedSetupsWriteTheInputUnchanged)
{
    struct Case
    {
        uint32_t rate;
        int32_t policy;
        const char* message;
    };
    const Case cases[] = {
        {44100, 2, "WebRtcNs_Init fail\n"},
        {48000, 2, "WebRtcNs_Init fail\n"},
        {16000, 5, "WebRtcNs_set_policy fail\n"},
    };
    qor::test::temp_folder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::vector<int16_t> input = noisySpeech(2000, 3);
        ASSERT_EQ(writeWavS16((folder / "in.wav").c_str(), input.data(), int32_t(c.rate), input.size(), 1), 0);
        const Printed printed = run(folder / "in.wav", folder / "out.wav", c.policy);
        EXPECT_EQ(printed.err, c.message);
        EXPECT_TRUE(isTimingLine(printed.out)) << printed.out;
        uint32_t rate = 0;
        int32_t channels = 0;
        // A refused setup still writes a file, with the samples and rate of the input, and still
        // prints the timing line.
        EXPECT_EQ(readBack(folder / "out.wav", rate, channels), input);
        EXPECT_EQ(rate, c.rate);
    }
}

TEST(AudioFilesNoiseSuppression, MissingInputPrintsOnlyTheReadError)
{
    qor::test::temp_folder folder;
    const Printed printed = run(folder / "absent.wav", folder / "out.wav", 2);
    EXPECT_EQ(printed.err, "read file [" + (folder / "absent.wav").string() + "] error.\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
}

TEST(AudioFilesNoiseSuppression, ElapsedSecondsStartsAtTheFirstCallAndRises)
{
    const double first = elapsedSeconds();
    const double second = elapsedSeconds();
    // Equal readings pass, since two calls in a row may fall within one clock tick.
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
}

} // namespace
