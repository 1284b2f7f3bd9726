// The AMR-WB decoder beside opencore's D_IF_decode on the same 23.85 kbit/s stream, and the encoder beside
// vo-amrwbenc's E_IF_encode on the same input, 20 ms per call.
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include "codecs/AmrwbInterface.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The two library headers are read with C linkage, so that calls link to the libraries' unmangled
// names.
extern "C"
{
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace
{

// 20 ms at 16 kHz, the AMR-WB frame length.
constexpr int kSamples = 320;

// One second of a gliding voiced tone with noise.
std::vector<int16_t> glidingTone()
{
    std::vector<int16_t> samples(16000);
    uint32_t seed = 7;
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The phase is summed step by step while the pitch moves between 80 and 160 Hz, so the
        // glide has no jumps in the waveform.
        phase += 2 * M_PI * (120.0 + 40.0 * std::sin(double(i) / 3000.0)) / 16000.0;
        // The two partials stay within 6000 and the noise between -512 and 511, so the cast to 16
        // bits cannot overflow.
        samples[i] = static_cast<int16_t>(4000.0 * (std::sin(phase) + 0.5 * std::sin(3 * phase)) +
                                          double(int32_t(seed >> 22) - 512));
    }
    return samples;
}

// The tone as 50 mode-8 frames of 61 bytes.
std::vector<uint8_t> modeEightStream()
{
    std::vector<int16_t> samples = glidingTone();
    void* encoder = E_IF_init();
    std::vector<uint8_t> stream;
    for (size_t f = 0; f < samples.size() / kSamples; ++f) {
        // Mode 8 carries 477 bits, which fill 60 bytes, and one header byte makes 61. The last
        // argument of the encode call switches discontinuous transmission off, so frames keep this
        // size and frame n starts at 61 * n.
        uint8_t frame[64] = {};
        E_IF_encode(encoder, 8, samples.data() + f * kSamples, frame, 0);
        stream.insert(stream.end(), frame, frame + 61);
    }
    E_IF_exit(encoder);
    return stream;
}

void AmrwbDecode_vs_opencore(benchmark::State& state)
{
    const std::vector<uint8_t> stream = modeEightStream();
    const size_t frames = stream.size() / 61;
    AmrwbDecoderInterface* ours = amrwbDecoderCreate();
    void* anchor = D_IF_init();
    int16_t samples[kSamples];
    size_t position = 0;
    size_t anchorPosition = 0;
    // Both decoders read from this buffer. Each frame overwrites the first 61 bytes and the rest
    // stay zero.
    uint8_t buffer[71] = {};

    auto decodeOurs = [&] {
        std::memcpy(buffer, stream.data() + position * 61, 61);
        benchmark::DoNotOptimize(amrwbDecode(ours, buffer, samples, 0));
        // After frame 49 the stream starts again at 0 while the decoder keeps its state, just as
        // the anchor's does.
        position = (position + 1) % frames;
    };
    // One untimed pass over all 50 frames counts heap allocations. It runs before the comparison,
    // so the anchor's allocations cannot enter the counter, and creating the decoder is already
    // past.
    const int64_t before = qor_bench::heap_allocations.load();
    for (size_t i = 0; i < frames; ++i)
        decodeOurs();
    state.counters["allocations_per_frame"] = double(qor_bench::heap_allocations.load() - before) / double(frames);

    qor_bench::compare_with_anchor(
        state, decodeOurs,
        [&] {
            // The anchor makes the same 61-byte copy, so its cost weighs on both sides.
            std::memcpy(buffer, stream.data() + anchorPosition * 61, 61);
            D_IF_decode(anchor, buffer, samples, 0);
            benchmark::DoNotOptimize(samples);
            anchorPosition = (anchorPosition + 1) % frames;
        },
        1.0);
    // Each state goes back to the library that created it.
    D_IF_exit(anchor);
    amrwbDecoderDestroy(ours);
}
BENCHMARK(AmrwbDecode_vs_opencore);

void AmrwbEncode_vs_voamrwbenc(benchmark::State& state)
{
    const std::vector<int16_t> samples = glidingTone();
    const size_t frames = samples.size() / kSamples;
    AmrwbEncoderInterface* ours = amrwbEncoderCreate();
    void* anchor = E_IF_init();
    int16_t block[kSamples];
    uint8_t frame[64] = {};
    size_t position = 0;
    size_t anchorPosition = 0;

    // Used for the allocation count and for the timing, so the encoder enters the comparison with
    // one second of speech already in its state.
    auto encodeOurs = [&] {
        std::memcpy(block, samples.data() + position * kSamples, sizeof(block));
        benchmark::DoNotOptimize(amrwbEncode(ours, 8, block, frame, 0));
        position = (position + 1) % frames;
    };
    // The difference is divided by the 50 frames: a single allocation in the whole pass would show
    // as 0.02.
    const int64_t before = qor_bench::heap_allocations.load();
    for (size_t i = 0; i < frames; ++i)
        encodeOurs();
    state.counters["allocations_per_frame"] = double(qor_bench::heap_allocations.load() - before) / double(frames);

    qor_bench::compare_with_anchor(
        state, encodeOurs,
        [&] {
            std::memcpy(block, samples.data() + anchorPosition * kSamples, sizeof(block));
            // Mode 8 without discontinuous transmission, as for the encoder above, so both always
            // code full frames.
            benchmark::DoNotOptimize(E_IF_encode(anchor, 8, block, frame, 0));
            anchorPosition = (anchorPosition + 1) % frames;
        },
        1 / 2.0);
    E_IF_exit(anchor);
    amrwbEncoderDestroy(ours);
}
BENCHMARK(AmrwbEncode_vs_voamrwbenc);

} // namespace
