/*
 * Fixes the exact results of the sample routines in VoiceUnitBase: stepped gain, conversion
 * between frame and channel counts, and conversion to float. The tests call these static functions
 * on small arrays, where saturation, truncation and the direction of the walk can be checked by
 * hand.
 */
#include "VoiceUnit/VoiceUnitBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
TEST(VoiceUnitGain, EveryStepAtItsLimits)
{
    struct Case
    {
        int32_t step;
        int16_t in;
        int16_t out;
    };
    // Steps 2 to 8 multiply by the step and saturate: 2 × 16384 is 32768 and becomes 32767, while
    // 2 × -16384 just fits. Negative steps down to -8 attenuate and truncate toward zero: step -3
    // halves -101 to -50, and step -8 takes 7/32, so 100 gives 21.875 and then 21. Steps 1, 9 and
    // -9 leave the sample as it is.
    const std::vector<Case> cases = {
        {2, 16383, 32766},  {2, 16384, 32767},   {2, -16384, -32768}, {2, -16385, -32768}, {3, 10922, 32766},
        {3, 10923, 32767},  {3, -10922, -32766}, {3, -10923, -32768}, {4, 8191, 32764},    {4, 8192, 32767},
        {4, -8192, -32768}, {4, -8193, -32768},  {5, 6553, 32765},    {5, 6554, 32767},    {5, -6553, -32765},
        {5, -6554, -32768}, {6, 5461, 32766},    {6, 5462, 32767},    {6, -5461, -32766},  {6, -5462, -32768},
        {7, 4681, 32767},   {7, 4682, 32767},    {7, -4681, -32767},  {7, -4682, -32768},  {8, 4095, 32760},
        {8, 4096, 32767},   {8, -4096, -32768},  {8, -4097, -32768},  {1, -32768, -32768}, {1, 32767, 32767},
        {0, 7, 4},          {0, -7, -4},         {-1, 100, 75},       {-2, 100, 62},       {-3, -101, -50},
        {-4, 100, 43},      {-5, 100, 37},       {-6, 100, 31},       {-7, -3, 0},         {-7, 100, 25},
        {-8, 100, 21},      {-8, -32768, -7168}, {9, 1234, 1234},     {-9, -1234, -1234},
    };
    for (const Case& c : cases) {
        // Three equal samples, so that checking the first and the last shows the gain reached the
        // end of the run.
        int16_t samples[3] = {c.in, c.in, c.in};
        VoiceUnitBase::applyGain(samples, 3, c.step);
        EXPECT_EQ(samples[0], c.out) << "step " << c.step << ", sample " << c.in;
        EXPECT_EQ(samples[2], c.out) << "the whole run";
    }
}

// The source frame each destination frame came from, the frames numbered 1 up.
std::vector<int16_t> walk(int32_t in, int32_t out)
{
    std::vector<int16_t> source(static_cast<size_t>(in));
    for (int32_t i = 0; i < in; ++i)
        source[size_t(i)] = int16_t(i + 1);
    // Source frames count from 1, so a 0 left here would mark a destination frame that was never
    // written.
    std::vector<int16_t> destination(static_cast<size_t>(out), 0);
    VoiceUnitBase::convertFrames(false, in, out, source.data(), destination.data(), 1, 1, 1.0f);
    return destination;
}

TEST(VoiceUnitGain, ConvertFramesRepeatsAndDropsEvenlyKeepingTheEnds)
{
    for (const auto& [in, out] : {std::pair{441, 160}, std::pair{160, 441}}) {
        SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
        const std::vector<int16_t> frames = walk(in, out);
        // Going down, the first destination frame keeps the last source frame the walk gave it.
        EXPECT_EQ(frames.front(), out < in ? 2 : 1);
        EXPECT_EQ(frames.back(), in);
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
        // The gaps (or repeats) differ by at most one frame anywhere.
        int32_t shortest = INT32_MAX, longest = 0;
        // The ratio is 441 / 160, about 2.76, so going down neighbouring frames lie 2 or 3 apart.
        if (out < in) {
            for (size_t i = 1; i < frames.size(); ++i) {
                shortest = std::min(shortest, frames[i] - frames[i - 1]);
                longest = std::max(longest, frames[i] - frames[i - 1]);
            }
        } else {
            // Going up, each source frame is counted in the output and should occur 2 or 3 times;
            // a count of 0 would mean that it was lost.
            for (int16_t frame = 1; frame <= in; ++frame) {
                const auto repeats = int32_t(std::count(frames.begin(), frames.end(), frame));
                shortest = std::min(shortest, repeats);
                longest = std::max(longest, repeats);
            }
        }
        EXPECT_GE(shortest, 1);
        EXPECT_LE(longest - shortest, 1);
    }
}

TEST(VoiceUnitGain, ConvertFramesChangesChannelsInPlaceAndScales)
{
    // Mono to stereo in place, walking backward.
    std::vector<int16_t> block = {10, -20, 30, 0, 0, 0};
    // Source and destination are one buffer and the data doubles, so the walk has to start at the
    // last frame. A forward walk would write 10 over -20 before reading it.
    VoiceUnitBase::convertFrames(true, 3, 3, block.data(), block.data(), 1, 2, 1.0f);
    EXPECT_EQ(block, (std::vector<int16_t>{10, 10, -20, -20, 30, 30}));
    // Stereo averaged to mono, truncated; a gain of 0.5 divides by two.
    std::vector<int16_t> stereo = {3, 4, -3, -4, 100, 0};
    std::vector<int16_t> mono(3);
    // The first frame is (3 + 4) / 2 × 0.5 = 1.75 and becomes 1; the second is -1.75 and becomes
    // -1, so truncation goes toward zero.
    VoiceUnitBase::convertFrames(false, 3, 3, stereo.data(), mono.data(), 2, 1, 0.5f);
    EXPECT_EQ(mono, (std::vector<int16_t>{1, -1, 25}));
    // With equal channel counts a forward walk in place is fine, since each sample is read before
    // its own slot is written.
    VoiceUnitBase::convertFrames(false, 3, 3, stereo.data(), stereo.data(), 2, 2, 0.5f);
    EXPECT_EQ(stereo, (std::vector<int16_t>{1, 2, -1, -2, 50, 0}));
    // No source: silence in every channel; no output frames: nothing written.
    VoiceUnitBase::convertFrames(false, 3, 3, nullptr, block.data(), 1, 2, 1.0f);
    EXPECT_EQ(block, std::vector<int16_t>(6, 0));
    mono = {7, 7, 7};
    VoiceUnitBase::convertFrames(false, 3, 0, stereo.data(), mono.data(), 2, 1, 1.0f);
    EXPECT_EQ(mono, (std::vector<int16_t>{7, 7, 7}));
    // A gain of 2 saturates rather than wrapping.
    std::vector<int16_t> loud = {30000, -30000};
    VoiceUnitBase::convertFrames(false, 2, 2, loud.data(), loud.data(), 1, 1, 2.0f);
    EXPECT_EQ(loud, (std::vector<int16_t>{32767, -32768}));
}

TEST(VoiceUnitGain, ConvertFramesToFloatScalesToUnity)
{
    const std::vector<int16_t> source = {-32768, 16384, 0, 32767};
    std::vector<float> out(8);
    // Four mono frames fill eight floats, so out[3] is the second channel of the second frame and
    // out[7] that of the last.
    VoiceUnitBase::convertFramesToFloat(true, 4, 4, source.data(), out.data(), 1, 2, 1.0f);
    EXPECT_NEAR(out[0], -1.0f, 1e-4);
    EXPECT_NEAR(out[3], 0.5f, 1e-4);
    EXPECT_EQ(out[4], 0.0f);
    // This comparison is tight enough to fix the scale: 32767 has to give 1.0, and dividing by
    // 32768 would give 0.99997 and fail. The looser bound on out[0] allows for -32768 lying just
    // beyond -1 on that scale.
    EXPECT_FLOAT_EQ(out[7], 1.0f);
}
} // namespace
