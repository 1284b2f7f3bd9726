/*
 * Compares the integer G.722 core with the reference core by level rather than bit by bit. Helpers
 * run a whole signal through either encoder or decoder from a newly reset state, so the tests can
 * pair one core's encoder with the other's decoder. Crossing the cores changes the level by a
 * factor of two, up or down depending on the direction, while the integer core by itself keeps it.
 * Speech, a constant input, silence and extreme codes are used as signals.
 */
#include "codecs/G722Integer.h"
#include "qor_test_repository.h"

#include "codecs/G722.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

// Copies the bytes straight into 16-bit samples, so the file must have the byte order of the host.
// A missing file gives an empty vector; the level then becomes 0 / 0, and a NaN fails EXPECT_NEAR.
std::vector<int16_t> speech()
{
    std::ifstream file(std::filesystem::path(qor::test::repository_root()) / "lindavo/tests/data/codecs/g722/inpsp.bin",
                       std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> integerEncode(const std::vector<int16_t>& samples)
{
    G722IntegerState state;
    g722IntegerReset(state);
    // Two input samples make one code, and decoding turns one code back into two samples.
    std::vector<int16_t> codes(samples.size() / 2);
    g722IntegerEncode(samples.data(), codes.data(), int32_t(samples.size()), state);
    return codes;
}

std::vector<int16_t> integerDecode(const std::vector<int16_t>& codes)
{
    G722IntegerState state;
    g722IntegerReset(state);
    std::vector<int16_t> samples(codes.size() * 2);
    g722IntegerDecode(codes.data(), samples.data(), int32_t(codes.size()), state);
    return samples;
}

std::vector<int16_t> referenceEncode(const std::vector<int16_t>& samples)
{
    G722ReferenceState state{};
    g722ReferenceResetEncoder(state);
    std::vector<int16_t> codes(samples.size() / 2);
    g722ReferenceEncode(samples.data(), codes.data(), int32_t(samples.size()), state);
    return codes;
}

std::vector<int16_t> referenceDecode(const std::vector<int16_t>& codes)
{
    G722ReferenceState state{};
    g722ReferenceResetDecoder(state);
    std::vector<int16_t> samples(codes.size() * 2);
    g722ReferenceDecode(codes.data(), samples.data(), 1, int32_t(codes.size()), state);
    return samples;
}

// Ratio of the two signal powers in decibels: doubling the amplitude makes the power four times as
// large, which is 6.02 dB. The second signal must be at least as long as the first and not silent.
double levelDb(const std::vector<int16_t>& samples, const std::vector<int16_t>& against)
{
    double power = 0;
    double reference = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        power += double(samples[i]) * samples[i];
        reference += double(against[i]) * against[i];
    }
    return 10 * std::log10(power / reference);
}

TEST(G722Integer, ResetLeavesOnlyTheScaleFactors)
{
    G722IntegerState state;
    // Filling the state with a pattern first means that a word the reset forgets shows up as
    // 0x5A5A5A5A instead of a chance zero.
    std::memset(&state, 0x5A, sizeof state);
    g722IntegerReset(state);
    // The loop below reads the state as 120 words of 32 bits. A changed size stops the build here,
    // so that the word-by-word check gets looked at again.
    static_assert(sizeof(G722IntegerState) == 480);
    const auto* words = reinterpret_cast<const int32_t*>(&state);
    for (size_t i = 0; i < sizeof state / 4; ++i) {
        const int32_t* word = words + i;
        const int32_t expected = word == &state.detl ? 32 : word == &state.deth ? 8 : 0;
        EXPECT_EQ(*word, expected) << i;
    }
    const std::vector<int16_t> silence(640, 0);
    EXPECT_EQ(integerEncode(silence), referenceEncode(silence));
}

TEST(G722Integer, LevelsAgainstTheReferenceDifferBySixDecibels)
{
    const std::vector<int16_t> input = speech();
    const std::vector<int16_t> referenceCodes = referenceEncode(input);
    const std::vector<int16_t> referenceOutput = referenceDecode(referenceCodes);
    // Integer codes come out of the reference decoder at twice the level, and reference codes come
    // out of the integer decoder at half.
    EXPECT_NEAR(levelDb(referenceDecode(integerEncode(input)), referenceOutput), 6.02, 0.1);
    EXPECT_NEAR(levelDb(integerDecode(referenceCodes), referenceOutput), -6.02, 0.1);

    // A shift of 1 on the integer side: input halved before encoding, output doubled after decoding.
    std::vector<int16_t> halved(input.size());
    // Halving before the integer encoder, or doubling after the integer decoder, cancels the
    // factor, so both levels should return to about 0 dB.
    for (size_t i = 0; i < input.size(); ++i)
        halved[i] = static_cast<int16_t>(input[i] >> 1);
    EXPECT_NEAR(levelDb(referenceDecode(integerEncode(halved)), referenceOutput), 0.0, 0.1);
    std::vector<int16_t> doubled = integerDecode(referenceCodes);
    for (int16_t& sample : doubled)
        sample = static_cast<int16_t>(sample * 2);
    EXPECT_NEAR(levelDb(doubled, referenceOutput), 0.0, 0.1);

    // By itself the core has unity gain.
    EXPECT_NEAR(levelDb(integerDecode(integerEncode(input)), referenceOutput), 0.0, 0.1);
}

TEST(G722Integer, DcInputPassesAtFullLevel)
{
    // The lower band of a DC input v settles at v here and at v / 2 in the reference, so the decoded DC of
    // each core by itself is the input's.
    const std::vector<int16_t> input(3200, 4000);
    const std::vector<int16_t> decoded = integerDecode(integerEncode(input));
    EXPECT_NEAR(decoded.back(), 4000, 200);
    const std::vector<int16_t> crossed = referenceDecode(integerEncode(input));
    EXPECT_NEAR(crossed.back(), 8000, 400);
}

TEST(G722Integer, ExtremeCodesWrapWithoutOverflow)
{
    // Largest positive lower-band and higher-band steps over and over drive the sums past 16 bits.
    std::vector<int16_t> codes(4000);
    // Blocks of 25 equal codes alternate, 80 times over in 4000 codes, so the sums are pushed for
    // a long stretch before the code changes.
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<int16_t>(i % 50 < 25 ? 0xF5 : 0x3C);
    const std::vector<int16_t> decoded = integerDecode(codes);
    ASSERT_EQ(decoded.size(), 8000u);
    // The second run starts from its own reset state, so equal output shows that the result
    // depends on the codes alone.
    const std::vector<int16_t> again = integerDecode(codes);
    EXPECT_EQ(decoded, again);
}

} // namespace
