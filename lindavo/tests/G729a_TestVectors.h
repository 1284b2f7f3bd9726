// Reading the G.729 Annex A conformance vectors, and the whole-stream coding and comparison the tests share.
#pragma once

#include "codecs/G729a.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

// Conformance files become sample vectors or lists of frames, which then run through whole-stream
// coders that start each call from a fresh context. Erased frames travel as empty optionals, so
// the decoder knows where to conceal. The results can be judged in two ways: sample by sample as a
// signal-to-noise ratio, which needs aligned streams, or by spectrum, where the delay is found and
// removed first. The file readers report problems through non-fatal expectations and still return
// what they could read.
extern "C"
{
#include <bcg729/decoder.h>
}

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
inline const std::filesystem::path kVectors =
    std::filesystem::path(qor::test::repository_root()) / "lindavo/tests/data/codecs/g729a";

// Frames in a row decoded by bcg729.
inline std::vector<int16_t> bcg729Decode(const std::vector<uint8_t>& bytes)
{
    // A single channel context serves all the frames, since each one is decoded from the state the
    // last one left. Bytes after the last whole frame are ignored.
    bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
    std::vector<int16_t> samples(bytes.size() / kG729aFrameBytes * kG729aFrameSamples);
    for (size_t f = 0; f < bytes.size() / kG729aFrameBytes; ++f)
        bcg729Decoder(decoder, bytes.data() + f * kG729aFrameBytes, kG729aFrameBytes, 0, 0, 0,
                      samples.data() + f * kG729aFrameSamples);
    closeBcg729DecoderChannel(decoder);
    return samples;
}

// Reads a file of little-endian 16-bit words, which serves for PCM and for the bit-stream files
// alike. A missing file fails the expectation and gives an empty vector; an odd last byte is
// dropped.
inline std::vector<int16_t> readSamples(const std::string& name)
{
    std::ifstream file(kVectors / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

// One entry per frame: its 10 bytes, or none for an erased frame.
using BitStream = std::vector<std::optional<std::vector<uint8_t>>>;

// Each frame takes 82 words: a sync word, the bit count 80, then one word per bit, 0x81 for a one
// and 0x7F for a zero. Words of 0 mark an erased frame.
inline BitStream readBitStream(const std::string& name)
{
    const std::vector<int16_t> words = readSamples(name);
    // An empty result passes this check, so for a missing file the failure comes from
    // readSamples() alone.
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
            // A single nonzero word is enough to make the frame count as received.
            erased = erased && word == 0;
            // Bits fill each byte from the top: bit 10 goes to byte 1 with the mask 0x80 >> 2,
            // which is 0x20.
            if (word == 0x81)
                bytes[size_t(bit >> 3)] = uint8_t(bytes[size_t(bit >> 3)] | 0x80 >> (bit & 7));
        }
        frames.push_back(erased ? std::nullopt : std::optional(bytes));
    }
    return frames;
}

// An erased frame still produces its full run of samples, so the output stays in step with the
// frame numbers.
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
    // The context must outlive the loop: the encoder carries its history from one frame to the
    // next.
    G729aContext context;
    g729aInitEncoder(context);
    const size_t frames = samples.size() / kG729aFrameSamples;
    std::vector<uint8_t> bytes(frames * kG729aFrameBytes);
    for (size_t f = 0; f < frames; ++f)
        g729aEncodeFrame(samples.data() + f * kG729aFrameSamples, bytes.data() + f * kG729aFrameBytes, context);
    return bytes;
}

// Cuts encoded bytes into the form that decodeStream() takes. No entry comes out erased, and a
// partial frame at the end is dropped.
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
    // The added ones keep the ratio finite: identical streams do not divide by zero, and two
    // silent ones give 0 dB.
    return 10 * std::log10((signal + 1) / (noise + 1));
}

// The lag in 0..maximum by which b trails a, by cross-correlation.
inline int32_t delayOf(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int32_t maximum = 240)
{
    int32_t best = 0;
    // Lower than a sum of sample products can get, so lag 0 is taken first even when its
    // correlation is negative.
    double bestValue = -1e300;
    for (int32_t lag = 0; lag <= maximum; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + size_t(lag) < b.size() && i < a.size(); ++i)
            sum += double(a[i]) * b[i + size_t(lag)];
        // Strictly greater, so the smallest lag wins a tie; empty input gives 0.
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// Mean log-spectral distance in dB of b against a over 256-sample Hann frames (hop 128), 100 to 3800 Hz,
// after aligning b by its delay, within 50 dB of each frame's peak; frames where a is near silence are left out.
inline double logSpectralDistance(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    constexpr int32_t kSize = 256;
    const size_t lag = size_t(delayOf(a, b));
    // Bins are 31.25 Hz apart at 8 kHz. The range runs from bin 4 (125 Hz) to bin 121 (3781.25
    // Hz), 118 bins in all.
    const int32_t low = 100 * kSize / 8000 + 1;
    const int32_t high = 3800 * kSize / 8000;
    std::vector<double> window(kSize);
    std::vector<double> cosine(kSize);
    std::vector<double> sine(kSize);
    for (int32_t n = 0; n < kSize; ++n) {
        window[size_t(n)] = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSize);
        cosine[size_t(n)] = std::cos(2 * M_PI * n / kSize);
        sine[size_t(n)] = std::sin(2 * M_PI * n / kSize);
    }
    // One bin of a plain Fourier sum over the windowed frame. The angle repeats every 256 steps,
    // so bin * n modulo 256 finds it in the tables.
    const auto power = [&](const int16_t* x, int32_t bin) {
        double re = 0;
        double im = 0;
        for (int32_t n = 0; n < kSize; ++n) {
            const double v = window[size_t(n)] * x[n];
            const size_t k = size_t(bin * n % kSize);
            re += v * cosine[k];
            im -= v * sine[k];
        }
        return re * re + im * im;
    };
    double total = 0;
    int32_t frames = 0;
    // Both ends are checked because b is read `lag` samples further on than a.
    for (size_t start = 0; start + kSize <= a.size() && start + lag + kSize <= b.size(); start += kSize / 2) {
        double energy = 0;
        for (int32_t n = 0; n < kSize; ++n)
            energy += double(a[start + size_t(n)]) * a[start + size_t(n)];
        // Skips frames of a with an RMS below 100.
        if (energy < kSize * 100.0 * 100.0)
            continue;
        std::vector<double> pa;
        std::vector<double> pb;
        double peak = 0;
        for (int32_t bin = low; bin <= high; ++bin) {
            pa.push_back(power(a.data() + start, bin));
            pb.push_back(power(b.data() + start + lag, bin));
            // The peak comes from a alone, so the same floor applies to both spectra whatever the
            // level of b.
            peak = std::max(peak, pa.back());
        }
        // A 50 dB range below the frame's peak: deeper valleys are not heard.
        const double floor = peak * 1e-5;
        double sum = 0;
        for (size_t k = 0; k < pa.size(); ++k) {
            // Bins where both powers lie under the floor add nothing. Where b has twice the
            // amplitude of a, above the floor, the difference is about -6 dB.
            const double d = 10 * std::log10(std::max(pa[k], floor) / std::max(pb[k], floor));
            sum += d * d;
        }
        // The frame's distance is the root mean square over its bins; the result is the plain mean
        // of these.
        total += std::sqrt(sum / (high - low + 1));
        ++frames;
    }
    // Zero also comes back when no frame was loud or long enough to count, not only for a perfect
    // match.
    return frames ? total / frames : 0;
}
} // namespace G729aTest
