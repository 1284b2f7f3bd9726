/*
 * Checks the noise generator mostly by its level, not by fixed samples. Amplitude 0 must give pure
 * silence, and two generators with the same amplitude and seed must give the same samples, which
 * the last test uses to compare a whole block with its pieces.
 */
#include "rtp/Rtp_ComfortNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using Rtp::Private::ComfortNoiseGenerator;

TEST(Rtp_ComfortNoise, AmplitudeZeroGivesSilence)
{
    ComfortNoiseGenerator generator(0, 11);
    // The 7 proves that silence is written, not just left alone.
    std::vector<int16_t> block(1000, 7);
    generator.generate(block.data(), int32_t(block.size()));
    for (int16_t x : block)
        EXPECT_EQ(x, 0);
}

TEST(Rtp_ComfortNoise, LevelOfTheShapedNoise)
{
    ComfortNoiseGenerator generator(10, 12345);
    std::vector<int16_t> block(100000);
    generator.generate(block.data(), int32_t(block.size()));
    double squares = 0;
    int peak = 0;
    for (int16_t x : block) {
        squares += double(x) * x;
        peak = std::max(peak, std::abs(int(x)));
    }
    const double rms = std::sqrt(squares / double(block.size()));
    EXPECT_GT(rms, 24);
    EXPECT_LT(rms, 31);
    // Peaks near 120 steps, far from clipping.
    EXPECT_GT(peak, 100);
    EXPECT_LT(peak, 150);
}

// The history carries over, a count of 0 or less draws nothing: the pieces equal one block.
TEST(Rtp_ComfortNoise, PiecesEqualOneBlock)
{
    ComfortNoiseGenerator whole(10, 99);
    std::vector<int16_t> expected(160);
    whole.generate(expected.data(), 160);
    ComfortNoiseGenerator pieces(10, 99);
    std::vector<int16_t> got(160, 0);
    // The empty calls come first: had they advanced the generator's state, the two halves below
    // would differ from expected.
    int16_t untouched = 5;
    pieces.generate(&untouched, 0);
    pieces.generate(&untouched, -3);
    EXPECT_EQ(untouched, 5);
    pieces.generate(got.data(), 80);
    pieces.generate(got.data() + 80, 80);
    EXPECT_EQ(got, expected);
}
} // namespace
