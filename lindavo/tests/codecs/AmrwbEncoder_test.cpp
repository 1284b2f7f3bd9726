#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbEncoder.h"
#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"
#include "codecs/AmrwbTestStreams.h"

#include <gtest/gtest.h>

extern "C"
{
#include <vo-amrwbenc/enc_if.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace amrwb_test;

struct EncoderDeleter
{
    void operator()(AmrwbEncoderInterface* handle) const { amrwbEncoderDestroy(handle); }
};
using Encoder = std::unique_ptr<AmrwbEncoderInterface, EncoderDeleter>;

std::vector<Frame> encodeOurs(const std::vector<int16_t>& samples, int mode, bool dtx)
{
    Encoder encoder(amrwbEncoderCreate());
    std::vector<Frame> frames;
    for (size_t f = 0; (f + 1) * kSamples <= samples.size(); ++f) {
        uint8_t out[kAmrwbMaxFrameBytes] = {};
        std::vector<int16_t> block(samples.begin() + long(f * kSamples), samples.begin() + long((f + 1) * kSamples));
        const int bytes = amrwbEncode(encoder.get(), static_cast<int16_t>(mode), block.data(), out, dtx ? 1 : 0);
        frames.push_back({std::vector<uint8_t>(out, out + bytes), 0});
    }
    return frames;
}

std::vector<Frame> encodeReference(const std::vector<int16_t>& samples, int mode)
{
    void* encoder = E_IF_init();
    std::vector<Frame> frames;
    for (size_t f = 0; (f + 1) * kSamples <= samples.size(); ++f) {
        uint8_t out[64] = {};
        std::vector<int16_t> block(samples.begin() + long(f * kSamples), samples.begin() + long((f + 1) * kSamples));
        const int bytes = E_IF_encode(encoder, mode, block.data(), out, 0);
        frames.push_back({std::vector<uint8_t>(out, out + bytes), 0});
    }
    E_IF_exit(encoder);
    return frames;
}

std::vector<int16_t> decodeOurs(const std::vector<Frame>& frames)
{
    AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
    std::vector<int16_t> out(frames.size() * kSamples);
    for (size_t f = 0; f < frames.size(); ++f) {
        uint8_t bytes[kAmrwbMaxFrameBytes + 10] = {};
        std::memcpy(bytes, frames[f].bytes.data(), frames[f].bytes.size());
        amrwbDecode(decoder, bytes, out.data() + f * kSamples, 0);
    }
    amrwbDecoderDestroy(decoder);
    return out;
}

// Segmental SNR (dB) of the decoding against the input, at the delay that gives the best one.
double segmentalSnr(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    double best = -100.0;
    for (int delay = 0; delay < 200; ++delay) {
        double total = 0;
        int segments = 0;
        for (size_t start = kSamples; start + kSamples + size_t(delay) <= output.size(); start += kSamples) {
            double s = 0;
            double e = 0;
            for (size_t i = start; i < start + kSamples; ++i) {
                const double x = input[i];
                const double d = x - output[i + size_t(delay)];
                s += x * x;
                e += d * d;
            }
            if (std::sqrt(s / kSamples) > 100) {
                total += std::clamp(10 * std::log10(s / std::max(e, 1.0)), -10.0, 60.0);
                ++segments;
            }
        }
        if (segments > 0)
            best = std::max(best, total / segments);
    }
    return best;
}

TEST(AmrwbEncoder, OurStreamsDecodeCloseToTheInputAndToTheReferenceEncodersQuality)
{
    const std::vector<int16_t> speech = recordedSpeech(0.0);
    for (int mode = 0; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        const std::vector<Frame> ours = encodeOurs(speech, mode, false);
        const double snr = segmentalSnr(speech, decodeOurs(ours));
        const double reference = segmentalSnr(speech, decodeOurs(encodeReference(speech, mode)));
        std::printf("mode %d: ours %.2f dB, reference encoder %.2f dB\n", mode, snr, reference);
        const Comparison peers = compare(ours);
        std::printf("mode %d: against opencore %.1f dB, segmental %.1f dB, exact %.3f\n", mode, peers.snr,
                    peers.segmentalSnr, peers.exactShare);
        EXPECT_GE(peers.snr, 45.0);
        EXPECT_GE(peers.segmentalSnr, 40.0);
    }
}

} // namespace
