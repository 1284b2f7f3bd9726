/*
 * Checks the encoder from its parts up to whole streams. Small tests call the root search, the
 * delay ranges and indices and the gain quantiser with inputs whose answer can be worked out.
 * Others encode silence, extreme signals and test vectors through one context per stream, watch
 * that its state stays finite, and decode the frames or compare their checksums. The checksums
 * hold for every vector tier run here, so they also tie the fast codebook searches to one result.
 */
#include "codecs/G729aInternal.h"

#include "core/qor_hash_crc32.h"

#include "G729a_TestVectors.h"
#include "qor_test_tiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Reads the members from speech up to, but not including, synthesisMemory as one run of floats.
// That holds only while this part of the context contains nothing but floats, so a member moved or
// added there changes what is checked.
bool allFinite(const G729aContext& context)
{
    const float* values = reinterpret_cast<const float*>(&context.speech);
    const float* end = reinterpret_cast<const float*>(&context.synthesisMemory);
    return std::all_of(values, end, [](float v) { return std::isfinite(v); }) &&
           std::all_of(std::begin(context.gainEnergies), std::end(context.gainEnergies),
                       [](float v) { return std::isfinite(v); }) &&
           std::isfinite(context.sharpening) && std::isfinite(context.filterY[0]);
}

// A failed ASSERT leaves only this helper: the calling test goes on with the frames collected so
// far. Samples after the last whole frame are not encoded.
void encodeChecked(const std::vector<int16_t>& input, std::vector<uint8_t>* frames = nullptr)
{
    G729aContext context;
    g729aInitEncoder(context);
    for (size_t f = 0; f + kG729aFrameSamples <= input.size(); f += kG729aFrameSamples) {
        uint8_t bytes[kG729aFrameBytes];
        g729aEncodeFrame(input.data() + f, bytes, context);
        ASSERT_TRUE(allFinite(context)) << f / kG729aFrameSamples;
        uint16_t parameters[kG729aParameters];
        g729aUnpackFrame(bytes, parameters);
        ASSERT_EQ(g729aParityError(parameters[2], parameters[3]), 0);
        if (frames)
            frames->insert(frames->end(), bytes, bytes + kG729aFrameBytes);
    }
}

TEST(G729aEncoder, SilenceGivesValidQuietFrames)
{
    std::vector<uint8_t> frames;
    encodeChecked(std::vector<int16_t>(8000), &frames);
    const std::vector<int16_t> decoded = G729aTest::decodeStream(G729aTest::toBitStream(frames));
    EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](int16_t s) { return std::abs(s) < 20; }));
}

TEST(G729aEncoder, FullScaleSquaresSweepsAndNoiseStayFinite)
{
    std::vector<int16_t> input;
    // The value is half a cycle in samples: 2 gives a 4-sample cycle, 2000 Hz at 8 kHz, and 286
    // gives about 14 Hz.
    for (const int32_t period : {2, 7, 40, 91, 286})
        for (int32_t n = 0; n < 4000; ++n)
            input.push_back((n / period) % 2 ? int16_t(32767) : int16_t(-32768));
    for (int32_t n = 0; n < 16000; ++n) {
        const double t = n / 8000.0;
        // The frequency is the derivative of the phase, 50 + 1900 t, so the two seconds sweep from
        // 50 to 3850 Hz.
        input.push_back(int16_t(std::lround(32767 * std::sin(2 * M_PI * (50 * t + 950 * t * t)))));
    }
    // A fixed seed repeats the same noise in every run; the cast keeps the low 16 bits, which
    // cover the full sample range.
    std::mt19937 random(3);
    for (int32_t n = 0; n < 8000; ++n)
        input.push_back(int16_t(random()));
    std::vector<uint8_t> frames;
    encodeChecked(input, &frames);
    // The sizes can be equal because the input is whole frames: 20000 + 16000 + 8000 = 44000
    // samples, or 550 frames.
    EXPECT_EQ(G729aTest::decodeStream(G729aTest::toBitStream(frames)).size(), input.size());
}

TEST(G729aEncoder, RootSearchNeedsTenRoots)
{
    // A(z) = 1 has its line spectral frequencies at k pi / 11.
    const float flat[11] = {1.0f};
    float lsp[10];
    ASSERT_TRUE(G729a::filterToLsp(flat, lsp));
    for (int32_t k = 0; k < 10; ++k)
        EXPECT_NEAR(std::acos(lsp[k]), (k + 1) * M_PI / 11, 0.002) << k;
    // A filter with a zero outside the unit circle loses roots.
    const float unstable[11] = {1.0f, -2.5f};
    EXPECT_FALSE(G729a::filterToLsp(unstable, lsp));
}

// Seven delays, from 3 below the open-loop delay to 3 above, moved as a block at the ends: 60
// gives 57 to 63, while 141 would end at 144 and so gives 137 to 143.
TEST(G729aEncoder, ClosedLoopRangeMovesInsideThePitchRange)
{
    const struct
    {
        int32_t openLoop;
        int32_t minimum;
    } cases[] = {{20, 20}, {21, 20}, {23, 20}, {24, 21}, {60, 57}, {140, 137}, {141, 137}, {143, 137}};
    for (const auto& c : cases) {
        int32_t minimum;
        int32_t maximum;
        G729a::closedLoopRange(c.openLoop, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum) << c.openLoop;
        EXPECT_EQ(maximum, c.minimum + 6) << c.openLoop;
    }
}

TEST(G729aEncoder, DelayIndicesAreTheDecodersInverse)
{
    EXPECT_EQ(G729a::encodeDelay(86, 0), 198);
    EXPECT_EQ(G729a::encodeDelay(143, 0), 255);
    EXPECT_EQ(G729a::encodeDelay(85, 0), 197);
    EXPECT_EQ(G729a::encodeDelay(84, 1), 195);
    EXPECT_EQ(G729a::encodeDelay(20, -1), 1);
    // Starts at 1, as index 0 decodes to delay 19, below the range of whole delays that starts at
    // 20.
    for (int32_t index = 1; index < 256; ++index) {
        int32_t delay;
        int32_t fraction;
        G729a::decodeDelay(index, delay, fraction);
        EXPECT_EQ(G729a::encodeDelay(delay, fraction), index);
    }
}

// The five correlation terms of the gain quantiser for a target made of y1 and y2.
std::array<float, 5> correlations(float pitch, float code)
{
    // The seed is the same on each call, so y1 and y2 do not change and only the two gains shape
    // the target.
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    float y1[40];
    float y2[40];
    float x[40];
    for (int32_t n = 0; n < 40; ++n) {
        y1[n] = 300 * normal(random);
        y2[n] = normal(random);
        x[n] = pitch * y1[n] + code * y2[n];
    }
    const auto dot = [](const float* a, const float* b) {
        float s = 0;
        for (int32_t n = 0; n < 40; ++n)
            s += a[n] * b[n];
        return s;
    };
    // With these terms the squared error for gains p and c is, up to a constant and the small 0.01
    // offsets, c0 p² + c1 p + c2 c² + c3 c + c4 p c. It is least near the gains that built the
    // target. The order of the five matters to the quantiser.
    return {dot(y1, y1) + 0.01f, 0.01f - 2 * dot(x, y1), dot(y2, y2) + 0.01f, -2 * (dot(x, y2) + 0.01f),
            2 * (dot(y1, y2) + 0.01f)};
}

// The last argument switches taming on. Targets of 1.2 and 1.5 lie above the limit, so the free
// choice has to reach 0.9999 and the tamed one has to stay below it without falling under 0.7.
TEST(G729aEncoder, TamingKeepsThePitchGainBelowOne)
{
    for (const float pitch : {1.2f, 1.5f}) {
        const std::array<float, 5> c = correlations(pitch, 100.0f);
        const G729a::GainChoice free = G729a::quantiseGains(c.data(), 100.0f, false);
        const G729a::GainChoice tamed = G729a::quantiseGains(c.data(), 100.0f, true);
        EXPECT_GE(free.pitch, 0.9999f) << pitch;
        EXPECT_LT(tamed.pitch, 0.9999f) << pitch;
        EXPECT_GE(tamed.pitch, 0.7f) << pitch;
    }
    // Below the limit taming changes nothing.
    const std::array<float, 5> c = correlations(0.5f, 100.0f);
    EXPECT_EQ(G729a::quantiseGains(c.data(), 100.0f, true).index, G729a::quantiseGains(c.data(), 100.0f, false).index);
}

TEST(G729aEncoder, GainsFollowTheTarget)
{
    for (const float pitch : {0.1f, 0.4f, 0.8f})
        for (const float code : {50.0f, 200.0f, 400.0f}) {
            const std::array<float, 5> c = correlations(pitch, code);
            // The second argument stays at 200 while the target's code gain runs from 50 to 400,
            // so the choice has to follow the target. A code gain of 50 may come out between 30
            // and 70.
            const G729a::GainChoice choice = G729a::quantiseGains(c.data(), 200.0f, false);
            EXPECT_NEAR(choice.pitch, pitch, 0.15f) << pitch << " " << code;
            EXPECT_NEAR(choice.code / code, 1.0f, 0.4f) << pitch << " " << code;
        }
}

// The codebook search is vectorised where the processor allows; every tier must choose the pulses the plain
// search over all combinations chose, whose frames these checksums hold.
TEST(G729aEncoder, EveryTierCodesTheFramesOfThePlainSearch)
{
    const struct
    {
        const char* name;
        uint32_t checksum;
    } inputs[] = {{"ALGTHM", 0xff887851}, {"FIXED", 0x57882a1e}, {"LSP", 0x72c154d4}, {"PITCH", 0x8dcb8af2},
                  {"SPEECH", 0x66d78437}, {"TAME", 0xb47fdf2c},  {"TEST", 0x0fffcd83}};
    for (const qor::hidden::cpu_tier tier : qor::test::tiers_to_run()) {
        // Has to be a named variable: it lives to the end of the loop body, so the cap covers all
        // the inputs of this tier.
        const qor::hidden::scoped_tier_cap cap(tier);
        for (const auto& input : inputs) {
            const std::vector<uint8_t> frames =
                G729aTest::encodeStream(G729aTest::readSamples(std::string(input.name) + ".IN"));
            // A mismatch at one tier points to that tier's search, a mismatch at all of them to
            // code they share. Any change to a coded bit shows up here, even one that sounds the
            // same.
            EXPECT_EQ(qor::hash::crc32::computer().update(frames.data(), uint32_t(frames.size())).finish(),
                      input.checksum)
                << input.name << " at " << qor::hidden::tier_name(tier);
        }
    }
}
} // namespace
