// Reading the G.729 Annex A conformance vectors, and the whole-stream coding and comparison the tests share.
#pragma once

#include "codecs/G729a.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace G729aTest
{
// Built from a macro that the build has to define as the repository's root, so the tests find the
// data from any working directory.
inline const std::filesystem::path kVectors =
    std::filesystem::path(QOR_TEST_REPOSITORY_ROOT) / "lindavo/tests/data/codecs/g729a";

// Both the speech files and the bit streams are little-endian 16-bit words. A file that cannot be
// opened is recorded as a failure and gives an empty vector, so callers have to cope with no
// samples.
inline std::vector<int16_t> readSamples(const std::string& name)
{
    std::ifstream file(kVectors / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    // Unsigned bytes matter for the joining below: the bytes 81 00 give 0x0081, whereas a signed
    // low byte would fill the upper half with ones and give 0xFF81.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

// One entry per frame: its 10 bytes, or none for an erased frame.
using BitStream = std::vector<std::optional<std::vector<uint8_t>>>;

// A frame is 82 words: a sync word, the bit count 80, then one word per bit, 0x81 for one and 0x7F
// for zero. Words of 0 mark lost bits, and a frame counts as erased only if all 80 are 0.
inline BitStream readBitStream(const std::string& name)
{
    const std::vector<int16_t> words = readSamples(name);
    EXPECT_EQ(words.size() % 82, 0u) << name;
    BitStream frames;
    for (size_t f = 0; f + 82 <= words.size(); f += 82) {
        EXPECT_EQ(uint16_t(words[f]), 0x6B21u);
        EXPECT_EQ(words[f + 1], 80);
        std::vector<uint8_t> bytes(kG729aFrameBytes);
        bool erased = true;
        for (int32_t bit = 0; bit < 80; ++bit) {
            const int16_t word = words[f + 2 + size_t(bit)];
            EXPECT_TRUE(word == 0 || word == 0x7F || word == 0x81) << name << " frame " << f / 82;
            erased = erased && word == 0;
            // Bits fill each byte from the top: bit 10 goes to byte 1 as 0x80 >> 2 = 0x20.
            if (word == 0x81)
                bytes[size_t(bit >> 3)] = uint8_t(bytes[size_t(bit >> 3)] | 0x80 >> (bit & 7));
        }
        frames.push_back(erased ? std::nullopt : std::optional(bytes));
    }
    return frames;
}

// One context runs through the whole stream, erased frames included, because concealment also
// changes the state that the next frame builds on.
inline std::vector<int16_t> decodeStream(const BitStream& frames)
{
    G729aContext context;
    g729aInitDecoder(context);
    std::vector<int16_t> samples(frames.size() * kG729aFrameSamples);
    for (size_t f = 0; f < frames.size(); ++f) {
        int16_t* out = samples.data() + f * kG729aFrameSamples;
        if (frames[f])
            g729aDecodeFrame(frames[f]->data(), out, context);
        else
            g729aConcealFrame(out, context);
    }
    return samples;
}

// Whole frames only; a partial frame at the end is left out.
inline std::vector<uint8_t> encodeStream(const std::vector<int16_t>& samples)
{
    G729aContext context;
    g729aInitEncoder(context);
    const size_t frames = samples.size() / kG729aFrameSamples;
    std::vector<uint8_t> bytes(frames * kG729aFrameBytes);
    for (size_t f = 0; f < frames; ++f)
        g729aEncodeFrame(samples.data() + f * kG729aFrameSamples, bytes.data() + f * kG729aFrameBytes, context);
    return bytes;
}

// Every entry gets its bytes, so a stream made here never contains an erased frame.
inline BitStream toBitStream(const std::vector<uint8_t>& bytes)
{
    BitStream frames;
    for (size_t f = 0; f + kG729aFrameBytes <= bytes.size(); f += kG729aFrameBytes)
        frames.emplace_back(std::vector<uint8_t>(bytes.begin() + long(f), bytes.begin() + long(f + kG729aFrameBytes)));
    return frames;
}

// Signal-to-noise ratio in dB of a against the reference over their common length.
inline double snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& a)
{
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < std::min(reference.size(), a.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - a[i]) * (double(reference[i]) - a[i]);
    }
    // The added ones keep the division and the logarithm defined when either sum is 0. Identical
    // signals with an energy of 9999 give 10 * log10(10000 / 1) = 40 dB. A difference in length is
    // not noticed, so callers that care have to check it.
    return 10 * std::log10((signal + 1) / (noise + 1));
}
} // namespace G729aTest
