// Test signals and stream comparison of the AMR-WB codec tests: speech-like and recorded speech, opencore as oracle.
#pragma once

#include "codecs/AmrwbInterface.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

// Both signal makers return 16 kHz samples and draw their noise from seeded generators, so
// repeating a call with the same arguments repeats the stream. The width table describes how the
// bits of one speech frame divide among its parameters in each mode. The comparison creates a
// fresh pair of decoders, feeds them the same frames in order and condenses the differences into
// three measures. Nothing is kept between calls.
extern "C"
{
#include <opencore-amrwb/dec_if.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace amrwb_test
{

// One frame: 20 ms at 16 kHz, the amount that each decoder call in compare() writes.
constexpr int kSamples = 320;

// A voiced, syllable-shaped test signal: harmonics of a gliding pitch under formant-like weights, with noise;
// with pauses it talks for one second of every two.
inline std::vector<int16_t> speechLike(int frames, double level, double noiseLevel, uint32_t seed, bool pauses)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> samples(size_t(frames) * kSamples);
    double phase = 0.0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = double(n) / 16000.0;
        // The pitch stays between 60 and 220 Hz: 140, swayed slowly by 60 and faster by 20.
        const double f0 = 140.0 + 60.0 * std::sin(2 * M_PI * 0.7 * t) + 20.0 * std::sin(2 * M_PI * 3.1 * t);
        // The phase is summed sample by sample because the pitch moves; computing it as f0 * t
        // would make it jump with each change of f0.
        phase += 2 * M_PI * f0 / 16000.0;
        const double talking = pauses && std::fmod(t, 2.0) >= 1.0 ? 0.0 : 1.0;
        // Negative half-waves become silence between syllables. Without the max, pow would get a
        // negative base with a fractional exponent and return NaN.
        const double syllable = talking * std::pow(std::max(0.0, std::sin(2 * M_PI * 2.3 * t)), 0.6);
        const double formant = 600.0 + 400.0 * std::sin(2 * M_PI * 1.3 * t);
        double voiced = 0.0;
        // Harmonics stop below 7 kHz, inside the 8 kHz that this rate can carry. At a pitch of 140
        // Hz the last one is h = 49, at 6860 Hz.
        for (int h = 1; h * f0 < 7000.0; ++h) {
            const double f = h * f0;
            const double weight = 1.0 / (1.0 + std::pow((f - formant) / 300.0, 2)) +
                                  0.5 / (1.0 + std::pow((f - 2.5 * formant) / 500.0, 2)) + 0.05;
            voiced += weight * std::sin(h * phase);
        }
        const double value = level * syllable * voiced + noiseLevel * noise(random);
        // Clamped first, since converting a double outside the int16_t range is undefined.
        samples[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

// Six seconds of synthesised English speech (espeak-ng, resampled to 16 kHz by ffmpeg), 16-bit little-endian.
inline std::vector<int16_t> recordedSpeech(double noiseLevel)
{
    std::ifstream file(std::filesystem::path(qor::test::repository_root()) /
                           "lindavo/tests/data/codecs/amrwb/speech_16k.raw",
                       std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Six seconds of 16000 two-byte samples. The check does not stop the function: a file that
    // cannot be opened fails here and yields an empty vector.
    EXPECT_EQ(bytes.size(), 192000u);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, noiseLevel);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The int16_t cast restores the sign: bytes FF FF give 65535 as an int, then -1.
        const double value = double(int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8)) + noise(random);
        samples[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

// Widths of every parameter of a mode: the voice-activity flag, the ISF indices and four subframe groups.
inline std::vector<int> parameterWidths(int mode)
{
    // The mode must be 0 to 8, as it indexes the table below. The widths add up to the bits of a
    // 20 ms frame: 132 in mode 0 (6.60 kbit/s), 477 in mode 8 (23.85 kbit/s).
    std::vector<int> result{1};
    if (mode == 0)
        result.insert(result.end(), {8, 8, 7, 7, 6});
    else
        result.insert(result.end(), {8, 8, 6, 7, 7, 5, 5});
    const std::vector<std::vector<int>> algebraic = {{12},
                                                     {5, 5, 5, 5},
                                                     {9, 9, 9, 9},
                                                     {13, 13, 9, 9},
                                                     {13, 13, 13, 13},
                                                     {2, 2, 2, 2, 14, 14, 14, 14},
                                                     {10, 10, 2, 2, 10, 10, 14, 14},
                                                     std::vector<int>(8, 11),
                                                     std::vector<int>(8, 11)};
    for (int k = 0; k < 4; ++k) {
        // The wider pitch index falls in the first subframe, and from mode 1 on in the third too:
        // mode 0 gives 8, 5, 5, 5 and mode 2 gives 9, 6, 9, 6.
        const bool absolute = k == 0 || (k == 2 && mode != 0);
        result.push_back(mode <= 1 ? (absolute ? 8 : 5) : (absolute ? 9 : 6));
        if (mode >= 2)
            result.push_back(1);
        result.insert(result.end(), algebraic[size_t(mode)].begin(), algebraic[size_t(mode)].end());
        result.push_back(mode <= 1 ? 6 : 7);
        if (mode == 8)
            result.push_back(4);
    }
    return result;
}

struct Frame
{
    // At most 64 bytes, the smaller of the two buffers that compare() copies them into; a shorter
    // frame is padded there with zeros.
    std::vector<uint8_t> bytes;
    // Handed to both decoders as it is; with 2, ours also gets a null pointer in place of the
    // bytes.
    int indication = 0;
};

struct Comparison
{
    double snr = 0;
    double segmentalSnr = 0;
    double exactShare = 0;
};

// Both decoders over the whole stream; the measures count frames `first` to `last` only.
inline Comparison compare(const std::vector<Frame>& frames, size_t first = 0, size_t last = SIZE_MAX)
{
    void* reference = D_IF_init();
    AmrwbDecoderInterface* ours = amrwbDecoderCreate();
    double signal = 0;
    double error = 0;
    double segmental = 0;
    int segments = 0;
    int exact = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        const Frame& frame = frames[f];
        uint8_t theirs[64] = {};
        uint8_t mine[71] = {};
        std::copy(frame.bytes.begin(), frame.bytes.end(), theirs);
        std::copy(frame.bytes.begin(), frame.bytes.end(), mine);
        int16_t expected[kSamples];
        int16_t actual[kSamples];
        D_IF_decode(reference, theirs, expected, frame.indication);
        amrwbDecode(ours, frame.indication == 2 ? nullptr : mine, actual, frame.indication);
        // Skipped only after decoding, because both decoders carry state from the earlier frames
        // into the measured ones.
        if (f < first || f > last)
            continue;
        double s = 0;
        double e = 0;
        for (int i = 0; i < kSamples; ++i) {
            s += double(expected[i]) * expected[i];
            // One factor is a double since the square of a difference up to 65535 would overflow
            // an int.
            e += double(expected[i] - actual[i]) * (expected[i] - actual[i]);
        }
        signal += s;
        error += e;
        exact += std::memcmp(expected, actual, sizeof(actual)) == 0 ? 1 : 0;
        // Only frames with a reference RMS above 100 enter the segmental mean, so near-silent ones
        // cannot dominate it.
        if (std::sqrt(s / kSamples) > 100) {
            segmental += 10 * std::log10(s / std::max(e, 1e-3));
            ++segments;
        }
    }
    amrwbDecoderDestroy(ours);
    D_IF_exit(reference);
    // The error floor keeps a bit-exact stream finite, and 99 dB stands in when no frame was loud
    // enough. The share divides by the frames measured: 100 frames with `first` 10 and the default
    // `last` make 90.
    return {10 * std::log10(signal / std::max(error, 1e-3)), segments ? segmental / segments : 99.0,
            double(exact) / double(std::min(last, frames.size() - 1) - first + 1)};
}

} // namespace amrwb_test
