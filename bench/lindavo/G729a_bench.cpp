// The G.729 Annex A core beside bcg729, 10 ms (80 samples, 10 bytes) per call, with its allocations counted.
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include "codecs/G729a.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Times our encoder and decoder against bcg729's on a generated signal, and fails a benchmark when
// our side touches the heap. The decoders read frames that our own encoder made from that signal
// beforehand. In each benchmark our function first runs 200 times alone while allocations are
// counted, then both sides are timed in turn on contexts that carry on from call to call. The
// bcg729 headers are included with C linkage so that their functions link from C++.
extern "C"
{
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace
{
// Two seconds of a voiced, gliding signal with some noise.
std::vector<int16_t> speechLike()
{
    std::vector<int16_t> samples(16000);
    uint32_t seed = 7;
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The phase is summed step by step, so the pitch glides between 80 and 160 Hz without
        // jumps. The twelfth harmonic reaches at most 1,920 Hz, well below half of the 8,000 Hz
        // sampling rate.
        phase += 2 * M_PI * (120 + 40 * std::sin(0.0005 * double(i))) / 8000;
        double voiced = 0;
        for (int k = 1; k <= 12; ++k)
            voiced += std::sin(k * phase) / k;
        // The harmonics sum to less than 1.86 in size and the loudness factor is at most 1, so the
        // voiced part stays below 7,440. With noise from -256 to 255 the sample fits int16_t.
        samples[i] = static_cast<int16_t>(4000.0 * voiced * (0.6 + 0.4 * std::sin(0.002 * double(i))) +
                                          double(int32_t(seed >> 23) - 256));
    }
    return samples;
}

// Encodes the whole input with one context. Eighty samples become ten bytes, hence the division by
// 8: 16,000 samples give 200 frames in 2,000 bytes. Samples after the last full frame would be
// left out.
std::vector<uint8_t> framesOf(const std::vector<int16_t>& input)
{
    G729aContext context;
    g729aInitEncoder(context);
    std::vector<uint8_t> frames(input.size() / 8);
    for (size_t f = 0; f < input.size() / 80; ++f)
        g729aEncodeFrame(input.data() + 80 * f, frames.data() + 10 * f, context);
    return frames;
}

// Returns how far the heap counter moved during 200 calls. That is exactly one pass over the
// signal or its frames, so the caller's position is back at 0 afterwards, though its codec context
// has moved on.
template <typename Work>
int64_t allocationsOf(Work& work)
{
    const int64_t before = qor_bench::heap_allocations.load();
    for (int i = 0; i < 200; ++i)
        work();
    return qor_bench::heap_allocations.load() - before;
}

void G729aEncode_vs_bcg729(benchmark::State& state)
{
    const std::vector<int16_t> input = speechLike();
    G729aContext context;
    g729aInitEncoder(context);
    // The 0 turns voice activity detection off, so bcg729 codes every frame in full, as our side
    // does.
    bcg729EncoderChannelContextStruct* anchor = initBcg729EncoderChannel(0);
    uint8_t frame[10];
    uint8_t length = 0;
    size_t position = 0;
    size_t anchorPosition = 0;
    const auto ours = [&] {
        g729aEncodeFrame(input.data() + position, frame, context);
        benchmark::DoNotOptimize(frame);
        position = (position + 80) % input.size();
    };
    const auto theirs = [&] {
        bcg729Encoder(anchor, input.data() + anchorPosition, frame, &length);
        benchmark::DoNotOptimize(frame);
        anchorPosition = (anchorPosition + 80) % input.size();
    };
    // Counted before the comparison starts, so that bcg729's own allocations can't enter the
    // figure.
    const int64_t allocations = allocationsOf(ours);
    state.counters["allocations"] = double(allocations);
    qor_bench::compare_with_anchor(state, ours, theirs, 1.0);
    // Closed before the allocation check, so the channel is released whether or not the benchmark
    // is marked as failed.
    closeBcg729EncoderChannel(anchor);
    if (allocations != 0)
        state.SkipWithError("a frame allocated");
}
BENCHMARK(G729aEncode_vs_bcg729);

void G729aDecode_vs_bcg729(benchmark::State& state)
{
    const std::vector<uint8_t> frames = framesOf(speechLike());
    G729aContext context;
    g729aInitDecoder(context);
    bcg729DecoderChannelContextStruct* anchor = initBcg729DecoderChannel();
    int16_t samples[80];
    size_t position = 0;
    size_t anchorPosition = 0;
    const auto ours = [&] {
        g729aDecodeFrame(frames.data() + position, samples, context);
        benchmark::DoNotOptimize(samples);
        position = (position + 10) % frames.size();
    };
    const auto theirs = [&] {
        // The 10 is the frame's length in bytes; the three zeros say that it is not erased, not a
        // silence description and not an RFC 3389 payload.
        bcg729Decoder(anchor, frames.data() + anchorPosition, 10, 0, 0, 0, samples);
        benchmark::DoNotOptimize(samples);
        anchorPosition = (anchorPosition + 10) % frames.size();
    };
    const int64_t allocations = allocationsOf(ours);
    state.counters["allocations"] = double(allocations);
    qor_bench::compare_with_anchor(state, ours, theirs, 1 / 2.0);
    closeBcg729DecoderChannel(anchor);
    if (allocations != 0)
        state.SkipWithError("a frame allocated");
}
BENCHMARK(G729aDecode_vs_bcg729);
} // namespace
