#include "rtp/Rtp_LossConcealer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace
{
using Rtp::Codec::LossConcealer;

TEST(LossConcealer, ConstantsFollowTheSampleRate)
{
    const struct
    {
        int32_t rate, frame, longestPitch, history, delay;
    } cases[] = {{8000, 80, 121, 393, 30}, {16000, 160, 242, 786, 60}};
    for (const auto& c : cases) {
        LossConcealer concealer(c.rate);
        EXPECT_EQ(concealer.frameLength(), c.frame) << c.rate;
        EXPECT_EQ(concealer.longestPitch(), c.longestPitch) << c.rate;
        EXPECT_EQ(concealer.historyLength(), c.history) << c.rate;
        EXPECT_EQ(concealer.delay(), c.delay) << c.rate;
    }
}

TEST(LossConcealer, RefusesPartialFrames)
{
    LossConcealer concealer(8000);
    std::vector<int16_t> samples(120, 1234);
    EXPECT_FALSE(concealer.conceal(samples.data(), 120));
    concealer.addToHistory(samples.data(), 120);
    for (int16_t s : samples)
        EXPECT_EQ(s, 1234);
    EXPECT_EQ(concealer.eraseCount(), 0);
}

// A sine of period 80 samples: its pitch is found exactly, so the concealment continues it.
struct SineFixture : testing::TestWithParam<int32_t>
{
    int32_t rate = GetParam();
    LossConcealer concealer{rate};
    int32_t frame = rate / 100;
    int32_t delay = rate / 66 / 4;
    int32_t period = rate / 100;
    int32_t position = 0;

    int16_t sine(int32_t n) const { return int16_t(std::lround(10000 * std::sin(2 * std::numbers::pi * n / period))); }
    std::vector<int16_t> good()
    {
        std::vector<int16_t> samples(static_cast<size_t>(frame));
        for (int32_t i = 0; i < frame; ++i)
            samples[size_t(i)] = sine(position + i);
        concealer.addToHistory(samples.data(), frame);
        position += frame;
        return samples;
    }
    std::vector<int16_t> lost()
    {
        std::vector<int16_t> samples(static_cast<size_t>(frame));
        EXPECT_TRUE(concealer.conceal(samples.data(), frame));
        position += frame;
        return samples;
    }
    // The gain of concealed sample i of the k-th lost frame.
    double gain(int32_t k, int32_t i) const
    {
        if (k == 1)
            return 1.0;
        if (k > 6)
            return 0.0;
        return 1.0 - (k - 2) * 0.2 - i * 0.2 / frame;
    }
};

TEST_P(SineFixture, DelaysByAQuarterOfTheLongestPitch)
{
    // Enough frames for the history window to move back to the start of its storage twice.
    for (int32_t f = 0; f < 20; ++f) {
        const int32_t start = position;
        const std::vector<int16_t> out = good();
        for (int32_t i = 0; i < frame; ++i) {
            if (start + i >= delay + 400) {
                ASSERT_EQ(out[size_t(i)], sine(start + i - delay)) << f << " " << i;
            }
        }
    }
}

TEST_P(SineFixture, RepeatsThePitchThenFadesOverSixFrames)
{
    for (int32_t f = 0; f < 10; ++f)
        good();
    const int32_t lostStart = position;
    for (int32_t k = 1; k <= 8; ++k) {
        const int32_t start = position;
        const std::vector<int16_t> out = lost();
        if (k == 1) {
            EXPECT_EQ(concealer.pitch(), period);
        }
        for (int32_t j = 0; j < frame; ++j) {
            // The output lags by the delay: its first samples end the frame before.
            const int32_t concealed = start + j - delay - lostStart;
            const int32_t lostFrame = concealed < 0 ? 0 : concealed / frame + 1;
            const double expected =
                lostFrame == 0 ? sine(start + j - delay) : sine(start + j - delay) * gain(lostFrame, concealed % frame);
            ASSERT_NEAR(out[size_t(j)], expected, 4.0) << "frame " << k << " sample " << j;
        }
    }
}

TEST_P(SineFixture, FirstGoodFrameCrossFadesFromTheConcealment)
{
    for (int32_t losses = 1; losses <= 2; ++losses) {
        for (int32_t f = 0; f < 10; ++f)
            good();
        for (int32_t k = 0; k < losses; ++k)
            lost();
        // A silent good frame shows the fade-out of the concealed continuation.
        std::vector<int16_t> silent(size_t(frame), 0);
        concealer.addToHistory(silent.data(), frame);
        const int32_t length = period / 4 + (losses - 1) * rate / 250;
        const double level = losses == 1 ? 1.0 : 0.8;
        for (int32_t i = 0; i + delay < frame; ++i) {
            const double expected = i < length ? sine(position + i) * level * (1.0 - (i + 1.0) / length) : 0.0;
            ASSERT_NEAR(silent[size_t(i + delay)], expected, 4.0) << losses << " " << i;
        }
        position += frame;
    }
}

// Each period louder than the one before shows which stored period is played: the last one in the first lost
// frame, then a buffer of the last two periods, then of the last three, read on from where the shorter one left.
TEST_P(SineFixture, OverlapsAQuarterThenRepeatsOneThenTwoThenThreePeriods)
{
    std::vector<int16_t> output;
    for (int32_t f = 0; f < 10; ++f) {
        std::vector<int16_t> samples(size_t(frame), 0);
        for (int32_t i = 0; i < frame; ++i)
            samples[size_t(i)] = int16_t(std::lround(1000 * (f + 1) * std::sin(2 * std::numbers::pi * i / period)));
        concealer.addToHistory(samples.data(), frame);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    for (int32_t k = 0; k < 6; ++k) {
        const std::vector<int16_t> samples = lost();
        output.insert(output.end(), samples.begin(), samples.end());
    }
    // Seen through the output delay, the last quarter period before the loss fades into the quarter before the
    // repeated period, so that the repetition joins on without a step.
    const int32_t quarter = period / 4;
    for (int32_t i = 0; i < quarter; ++i) {
        const double weight = (i + 1.0) / quarter;
        const double expected =
            std::sin(2 * std::numbers::pi * (period - quarter + i) / period) * (10000 * (1 - weight) + 9000 * weight);
        EXPECT_NEAR(output[size_t(10 * frame - quarter + i + delay)], expected, 4.0) << "overlap " << i;
    }
    // The peak a quarter into each lost frame, clear of the cross-fades at its start and end.
    const double amplitude[] = {10000, 9000, 9000, 10000, 8000};
    for (int32_t k = 1; k <= 5; ++k) {
        const size_t at = size_t(10 * frame + (k - 1) * frame + frame / 4 + delay);
        EXPECT_NEAR(output[at], amplitude[k - 1] * gain(k, frame / 4), 4.0) << "lost frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SineFixture, testing::Values(8000, 16000));
} // namespace
