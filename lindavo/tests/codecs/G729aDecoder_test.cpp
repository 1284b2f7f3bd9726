/*
 * Checks the decoder through its rules and its state. A G729aContext carries what one frame leaves
 * for the next, so the tests bring one to a known state, by initialisation or by decoding the
 * start of a speech vector, then decode or conceal frames and look at the samples and the context.
 * Contexts that start equal and take equivalent input have to end equal byte for byte.
 * Initialisation comes first, and frames have to follow in stream order.
 */
#include "codecs/G729aInternal.h"

#include "G729a_TestVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
// Up to index 197 the delay counts in thirds of a sample: index = 3 * delay + fraction - 58, so
// 195 = 3 * 84 + 1 - 58. From 198 on it is whole and index = delay + 112, so 255 gives 143.
TEST(G729aDecoder, DelayIndicesDecodeToDelayAndFraction)
{
    const struct
    {
        int32_t index;
        int32_t delay;
        int32_t fraction;
    } cases[] = {{0, 19, 1},    {1, 20, -1},  {2, 20, 0},   {3, 20, 1},   {195, 84, 1},
                 {196, 85, -1}, {197, 85, 0}, {198, 86, 0}, {255, 143, 0}};
    for (const auto& c : cases) {
        int32_t delay;
        int32_t fraction;
        G729a::decodeDelay(c.index, delay, fraction);
        EXPECT_EQ(delay, c.delay) << c.index;
        EXPECT_EQ(fraction, c.fraction) << c.index;
    }
}

// The ten delays start 5 below the first subframe's delay and move as a block at the ends: 24
// would start at 19 and starts at 20, while 140 would end at 144 and so covers 134 to 143.
TEST(G729aDecoder, SubframeTwoRangeStaysInsideThePitchRange)
{
    const struct
    {
        int32_t delay;
        int32_t minimum;
    } cases[] = {{20, 20}, {24, 20}, {26, 21}, {60, 55}, {139, 134}, {140, 134}, {143, 134}};
    for (const auto& c : cases) {
        int32_t minimum;
        int32_t maximum;
        G729a::subframe2Range(c.delay, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum) << c.delay;
        EXPECT_EQ(maximum, c.minimum + 9) << c.delay;
    }
}

TEST(G729aDecoder, MissingFrameAfterInitialisationIsSilentAndClearsTheGainMemory)
{
    G729aContext context;
    g729aInitDecoder(context);
    int16_t samples[kG729aFrameSamples];
    // Ones, so that concealment which wrote nothing would not pass as silence.
    std::fill(std::begin(samples), std::end(samples), int16_t(1));
    g729aConcealFrame(samples, context);
    EXPECT_TRUE(std::all_of(std::begin(samples), std::end(samples), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(context.postGain, 0.0f);
    EXPECT_EQ(context.previousDelay, 62);

    g729aInitDecoder(context);
    int16_t again[kG729aFrameSamples];
    // A null pointer stands for a missing frame and has to give what g729aConcealFrame gave.
    g729aDecodeFrame(nullptr, again, context);
    EXPECT_TRUE(std::equal(std::begin(samples), std::end(samples), std::begin(again)));
}

// The state after decoding the first frames of SPEECH.BIT.
G729aContext afterSpeech(size_t frames)
{
    const G729aTest::BitStream stream = G729aTest::readBitStream("SPEECH.BIT");
    G729aContext context;
    g729aInitDecoder(context);
    int16_t samples[kG729aFrameSamples];
    for (size_t f = 0; f < frames; ++f)
        g729aDecodeFrame(stream[f]->data(), samples, context);
    return context;
}

TEST(G729aDecoder, MissingFramesDecayGainsAndRaiseTheDelay)
{
    G729aContext context = afterSpeech(200);
    // Above the 0.9 limit on purpose: the first subframe turns 1.1 into 0.99 and caps it at 0.9,
    // the second gives 0.81.
    context.previousGainPitch = 1.1f;
    int16_t samples[kG729aFrameSamples];
    for (int32_t frame = 0; frame < 60; ++frame) {
        const G729aContext before = context;
        g729aConcealFrame(samples, context);
        EXPECT_EQ(context.previousDelay, std::min(before.previousDelay + 2, 143));
        float pitch = before.previousGainPitch;
        float code = before.previousGainCode;
        float energies[4];
        std::memcpy(energies, before.gainEnergies, sizeof energies);
        uint16_t seed = before.seed;
        for (int32_t sub = 0; sub < 2; ++sub) {
            pitch = std::min(0.9f * pitch, 0.9f);
            code *= 0.98f;
            const float mean = (energies[0] + energies[1] + energies[2] + energies[3]) * 0.25f - 4.0f;
            // Each subframe stores the mean of the last four energies less 4, but at least -14.
            // Four energies of -8 are followed by -12, -13 and then -14, as -14.25 is below the
            // floor.
            G729a::pushEnergy(energies, std::max(mean, -14.0f));
            // The generator advances twice in each subframe, so four times a frame, and wraps at
            // 16 bits.
            seed = uint16_t(seed * 31821u + 13849u);
            seed = uint16_t(seed * 31821u + 13849u);
        }
        EXPECT_FLOAT_EQ(context.previousGainPitch, pitch);
        EXPECT_FLOAT_EQ(context.previousGainCode, code);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(context.gainEnergies[i], energies[i]);
        EXPECT_EQ(context.seed, seed);
    }
    EXPECT_EQ(context.previousDelay, 143);
    EXPECT_EQ(context.gainEnergies[0], -14.0f);
}

TEST(G729aDecoder, DamagedParityUsesThePreviousDelayInSubframeOneOnly)
{
    const G729aTest::BitStream stream = G729aTest::readBitStream("SPEECH.BIT");
    for (const size_t frame : {size_t(150), size_t(400), size_t(1000)}) {
        G729aContext damaged = afterSpeech(frame);
        // Copied before decoding, because both runs need the same starting state and the previous
        // delay is read from it below.
        G729aContext repaired = damaged;
        uint16_t parameters[kG729aParameters];
        g729aUnpackFrame(stream[frame]->data(), parameters);

        parameters[3] ^= 1;
        uint8_t bytes[kG729aFrameBytes];
        g729aPackFrame(parameters, bytes);
        int16_t fromDamaged[kG729aFrameSamples];
        g729aDecodeFrame(bytes, fromDamaged, damaged);

        // The same frame with the previous delay sent as an integer delay.
        parameters[2] =
            uint16_t(repaired.previousDelay <= 85 ? 3 * repaired.previousDelay - 58 : repaired.previousDelay + 112);
        // The parity has to match the new index, or this frame would count as damaged too. A
        // previous delay of 60 is sent as 122, one of 100 as 212.
        parameters[3] = g729aParity(parameters[2]);
        g729aPackFrame(parameters, bytes);
        int16_t fromRepaired[kG729aFrameSamples];
        g729aDecodeFrame(bytes, fromRepaired, repaired);

        EXPECT_TRUE(std::equal(std::begin(fromDamaged), std::end(fromDamaged), std::begin(fromRepaired))) << frame;
        EXPECT_EQ(damaged.previousDelay, repaired.previousDelay);
        EXPECT_EQ(std::memcmp(&damaged, &repaired, sizeof damaged), 0);
    }
}

TEST(G729aDecoder, ByteCopyOfTheContextContinuesTheStream)
{
    const G729aTest::BitStream stream = G729aTest::readBitStream("ERASURE.BIT");
    G729aContext context;
    g729aInitDecoder(context);
    int16_t samples[kG729aFrameSamples];
    G729aContext copy;
    for (size_t f = 0; f < stream.size(); ++f) {
        // The copy is taken before frame 25 is decoded, so the second run has to start with that
        // same frame.
        if (f == 25)
            std::memcpy(&copy, &context, sizeof context);
        g729aDecodeFrame(stream[f] ? stream[f]->data() : nullptr, samples, context);
    }
    for (size_t f = 25; f < stream.size(); ++f)
        g729aDecodeFrame(stream[f] ? stream[f]->data() : nullptr, samples, copy);
    EXPECT_EQ(std::memcmp(&copy, &context, sizeof context), 0);
}
} // namespace
