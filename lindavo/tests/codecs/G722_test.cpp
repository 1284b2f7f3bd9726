/*
 * Holds two G.722 cores, reference and modernized, to bit-exact agreement with each other, with
 * stored ITU vectors and with libavcodec. The reference core keeps each code in a 16-bit word and
 * the modernized core in a byte, so words are narrowed before comparing. The helpers start from a
 * new state and convert a whole signal in one call. Other tests call the cores directly to look at
 * the state: lazily cleared delay lines, the adaptation of both bands, and streams continued from
 * a copied state.
 */
#include "codecs/G722.h"
#include "qor_test_repository.h"

#include "Rtp_TestAvcodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

const std::filesystem::path kVectors =
    std::filesystem::path(qor::test::repository_root()) / "lindavo/tests/data/codecs/g722";

// An unreadable file gives an empty vector, which the size checks in the vector test then report.
std::vector<uint8_t> readBytes(const char* name)
{
    std::ifstream file(kVectors / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Joins the bytes low byte first whatever the host's order: 0x34, 0x12 becomes 0x1234, and 0xFE,
// 0xFF becomes -2.
std::vector<int16_t> readWords(const char* name)
{
    const std::vector<uint8_t> bytes = readBytes(name);
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

std::vector<int16_t> referenceEncode(const std::vector<int16_t>& samples)
{
    G722ReferenceState state{};
    g722ReferenceResetEncoder(state);
    std::vector<int16_t> codes(samples.size() / 2);
    EXPECT_EQ(g722ReferenceEncode(samples.data(), codes.data(), int32_t(samples.size()), state), int32_t(codes.size()));
    return codes;
}

std::vector<uint8_t> modernizedEncode(const std::vector<int16_t>& samples)
{
    G722ModernizedState state{};
    g722ModernizedInitEncoder(state);
    std::vector<uint8_t> codes(samples.size() / 2);
    EXPECT_EQ(g722ModernizedEncode(state, {samples.data(), int32_t(samples.size())}, codes.data()),
              int32_t(codes.size()));
    return codes;
}

// Hands back the decoder's final state through the optional pointer, so that a caller can compare
// the bands after decoding.
std::vector<int16_t> referenceDecode(const std::vector<int16_t>& codes, int32_t mode,
                                     G722ReferenceState* kept = nullptr)
{
    G722ReferenceState state{};
    g722ReferenceResetDecoder(state);
    std::vector<int16_t> samples(codes.size() * 2);
    EXPECT_EQ(g722ReferenceDecode(codes.data(), samples.data(), mode, int32_t(codes.size()), state),
              int32_t(samples.size()));
    if (kept)
        *kept = state;
    return samples;
}

std::vector<int16_t> modernizedDecode(const std::vector<uint8_t>& codes, int32_t mode)
{
    G722ModernizedState state{};
    g722ModernizedInitDecoder(state);
    std::vector<int16_t> samples(codes.size() * 2);
    EXPECT_EQ(g722ModernizedDecode(state, {codes.data(), int32_t(codes.size())}, samples.data(), mode),
              int32_t(samples.size()));
    return samples;
}

// Conversion to uint8_t keeps the low eight bits of each word, which is where the code sits.
std::vector<uint8_t> narrowed(const std::vector<int16_t>& words)
{
    return {words.begin(), words.end()};
}

// Full-scale noise, squares of several periods and a sweep, one after the other.
std::vector<int16_t> stressSignal(size_t count)
{
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // Splits the signal into thirds by index, whatever its length.
        const size_t part = i * 3 / count;
        if (part == 0) {
            // The unsigned product wraps modulo 2^32. The sample comes from the upper half because
            // the low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            samples[i] = static_cast<int16_t>(state >> 16);
        } else if (part == 1) {
            // This is how long one level lasts, half of a full square wave. It starts from 2 and
            // grows by one every 5000 samples up to 41; at index 10000, for example, it is 4.
            const size_t period = 2 + (i / 5000) % 40;
            samples[i] = (i / period) % 2 ? int16_t(32767) : int16_t(-32768);
        } else {
            // The phase 50t + 200t² gives a frequency of 50 + 400t Hz. Time counts from the start
            // of the whole signal, so with 20000 samples the sweep runs from about 383 to 550 Hz.
            const double t = double(i) / 16000.0;
            samples[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2 * M_PI * (50.0 * t + 200.0 * t * t))));
        }
    }
    return samples;
}

TEST(G722, BothReferenceCoresReproduceTheItuVectors)
{
    const std::vector<int16_t> input = readWords("inpsp.bin");
    const std::vector<int16_t> expected = readWords("codspw.cod");
    // The fixed sizes, two samples per code, stop the test before an empty or shortened file could
    // compare equal to nothing.
    ASSERT_EQ(input.size(), 97536u);
    ASSERT_EQ(expected.size(), 48768u);
    EXPECT_EQ(referenceEncode(input), expected);
    EXPECT_EQ(modernizedEncode(input), narrowed(expected));

    // The byte-per-code file has the bytes of every pair swapped.
    std::vector<uint8_t> bytes = readBytes("codsp.cod");
    ASSERT_EQ(bytes.size(), 48768u);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    EXPECT_EQ(bytes, narrowed(expected));

    const char* outputs[] = {"outsp1.bin", "outsp2.bin", "outsp3.bin"};
    // Modes 1 to 3 decode the same codes, each into its own output file.
    for (int32_t mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        const std::vector<int16_t> decoded = readWords(outputs[mode - 1]);
        ASSERT_EQ(decoded.size(), 97536u);
        EXPECT_EQ(referenceDecode(expected, mode), decoded);
        EXPECT_EQ(modernizedDecode(narrowed(expected), mode), decoded);
    }
}

TEST(G722, ReferenceAndModernizedAgreeOnStressSignals)
{
    const std::vector<int16_t> input = stressSignal(1000000);
    const std::vector<int16_t> codes = referenceEncode(input);
    // A fatal check, because the decoders below are compared on the reference codes, which here
    // stand for both encoders.
    ASSERT_EQ(modernizedEncode(input), narrowed(codes));
    for (int32_t mode : {1, 2, 3}) {
        const std::vector<int16_t> decoded = referenceDecode(codes, mode);
        EXPECT_EQ(modernizedDecode(narrowed(codes), mode), decoded) << mode;
    }
}

TEST(G722, ModesOutsideTheThreeMapToTheirNeighbours)
{
    const std::vector<int16_t> codes = referenceEncode(stressSignal(20000));
    // Mode 0 acts as 1, but -1 acts as 3 like the values above the range, so this is not a plain
    // clamp to the nearest mode.
    EXPECT_EQ(referenceDecode(codes, 0), referenceDecode(codes, 1));
    EXPECT_EQ(referenceDecode(codes, 7), referenceDecode(codes, 3));
    EXPECT_EQ(referenceDecode(codes, -1), referenceDecode(codes, 3));

    // The adaptation sees only the four upper bits of IL: the bands end alike, the output differs.
    G722ReferenceState full{};
    G722ReferenceState narrow{};
    const std::vector<int16_t> fullOutput = referenceDecode(codes, 1, &full);
    EXPECT_NE(referenceDecode(codes, 3, &narrow), fullOutput);
    // The byte comparison covers the complete state of each band, so a single differing predictor
    // or scale value would fail it.
    EXPECT_EQ(std::memcmp(&full.low, &narrow.low, sizeof full.low), 0);
    EXPECT_EQ(std::memcmp(&full.high, &narrow.high, sizeof full.high), 0);
}

TEST(G722, OddSampleIsIgnoredAndLinesClearLazily)
{
    const std::vector<int16_t> input = stressSignal(321);
    G722ReferenceState reference{};
    g722ReferenceResetEncoder(reference);
    EXPECT_EQ(reference.transmitLineValid, 0);
    EXPECT_EQ(reference.low.det, 32);
    EXPECT_EQ(reference.high.det, 8);
    // One code more than expected, preset to -1, shows whether the odd last sample produced an
    // extra write.
    std::vector<int16_t> codes(161, -1);
    EXPECT_EQ(g722ReferenceEncode(input.data(), codes.data(), 321, reference), 160);
    EXPECT_EQ(codes[160], -1);
    // Encoding uses only the transmit line, so the flag of the receive line must stay 0.
    EXPECT_EQ(reference.transmitLineValid, 1);
    EXPECT_EQ(reference.receiveLineValid, 0);

    G722ModernizedState modernized{};
    g722ModernizedInitEncoder(modernized);
    std::vector<uint8_t> bytes(160);
    // Given just the 320 paired samples, the modernized core must produce the same 160 codes, so
    // sample 321 had no influence on them.
    EXPECT_EQ(g722ModernizedEncode(modernized, {input.data(), 320}, bytes.data()), 160);
    EXPECT_EQ(bytes, narrowed({codes.begin(), codes.begin() + 160}));

    // A reset clears only the flag: stale line contents are cleared by the first pair.
    G722ReferenceState decoder{};
    std::fill(std::begin(decoder.receiveLine), std::end(decoder.receiveLine), int16_t(1000));
    g722ReferenceResetDecoder(decoder);
    EXPECT_EQ(decoder.receiveLineValid, 0);
    EXPECT_EQ(decoder.receiveLine[5], 1000);
    std::vector<int16_t> samples(2);
    EXPECT_EQ(g722ReferenceDecode(codes.data(), samples.data(), 1, 1, decoder), 2);
    EXPECT_EQ(decoder.receiveLineValid, 1);
    // Starting with stale line contents must sound the same as starting from a zeroed state, which
    // is what the helper does.
    EXPECT_EQ(samples, referenceDecode({codes[0]}, 1));
}

TEST(G722, ByteCopyOfAStateContinuesTheStream)
{
    const std::vector<int16_t> input = stressSignal(6400);
    const std::vector<int16_t> whole = referenceEncode(input);
    G722ReferenceState state{};
    g722ReferenceResetEncoder(state);
    std::vector<int16_t> codes(whole.size());
    // The first half is 3200 samples and gives 1600 codes, hence the two different offsets in the
    // second call.
    g722ReferenceEncode(input.data(), codes.data(), 3200, state);
    G722ReferenceState copy;
    // This works only while the state holds no pointers into itself: after a byte copy they would
    // still refer to the first object.
    std::memcpy(&copy, &state, sizeof copy);
    g722ReferenceEncode(input.data() + 3200, codes.data() + 1600, 3200, copy);
    EXPECT_EQ(codes, whole);

    G722ModernizedState decoder{};
    g722ModernizedInitDecoder(decoder);
    const std::vector<uint8_t> bytes = narrowed(whole);
    std::vector<int16_t> samples(bytes.size() * 2);
    // On the decoding side 1600 codes give 3200 samples. The joined halves must match one
    // uninterrupted run of the reference decoder.
    g722ModernizedDecode(decoder, {bytes.data(), 1600}, samples.data(), 1);
    G722ModernizedState decoderCopy;
    std::memcpy(&decoderCopy, &decoder, sizeof decoderCopy);
    g722ModernizedDecode(decoderCopy, {bytes.data() + 1600, 1600}, samples.data() + 3200, 1);
    EXPECT_EQ(samples, referenceDecode(whole, 1));
}

TEST(G722Libavcodec, EncodesAndDecodesFullScaleNoiseAlike)
{
    // 160000 samples, ten seconds at 16 kHz, of full-scale noise from the same generator as above
    // but with another seed.
    std::vector<int16_t> noise(320 * 500);
    uint32_t seed = 99;
    for (auto& sample : noise) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(seed >> 16);
    }
    const std::vector<uint8_t> theirs = rtp_test::avcodecEncodeG722(noise);

    G722ModernizedState state{};
    g722ModernizedInitEncoder(state);
    std::vector<uint8_t> ours(noise.size() / 2);
    g722ModernizedEncode(state, {noise.data(), int32_t(noise.size())}, ours.data());
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(theirs, ours);

    // Both decoders receive the codes made here, so a difference in decoding is not hidden behind
    // one in encoding.
    const std::vector<int16_t> theirSamples = rtp_test::avcodecDecodeG722(ours);
    G722ModernizedState decoding{};
    g722ModernizedInitDecoder(decoding);
    std::vector<int16_t> ourSamples(ours.size() * 2);
    g722ModernizedDecode(decoding, {ours.data(), int32_t(ours.size())}, ourSamples.data(), 1);
    EXPECT_EQ(theirSamples, ourSamples);
}

} // namespace
