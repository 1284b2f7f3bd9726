// The spectral noise subtractor beside speexdsp's denoiser, one frame of noisy speech-like audio a call.
#include "qor_bench_pair.h"

#include "dsp/qor_dsp_spectral_noise_subtractor3.h"

#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
void noise_subtractor_frame_vs_speexdsp(benchmark::State& state)
{
    const auto rate = static_cast<int32_t>(state.range(0));
    qor::dsp::spectral_noise_subtractor3 ours(rate);
    // Our side dictates the frame length, and speexdsp is set up with the same n, so both process
    // equal amounts per call.
    const int32_t n = ours.frame_size();
    // A whole number of frames, so the positions below wrap to exactly 0 after 64 calls and a
    // frame never runs past the end.
    std::vector<int16_t> input(size_t(n) * 64);
    uint32_t seed = 3;
    for (size_t i = 0; i < input.size(); ++i) {
        // The shift keeps the top 11 bits, 0 to 2047, so the noise spans -1024 to 1023 and the sum
        // peaks near 7024, well inside 16 bits.
        seed = seed * 1664525u + 1013904223u;
        input[i] = static_cast<int16_t>(6000.0 * std::sin(0.04 * double(i)) + double(int32_t(seed >> 21) - 1024));
    }
    SpeexPreprocessState* anchor = speex_preprocess_state_init(n, rate);
    int on = 1;
    speex_preprocess_ctl(anchor, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<int16_t> frame(static_cast<size_t>(n));
    std::vector<int16_t> anchor_frame(static_cast<size_t>(n));
    size_t position = 0;
    // Each side has its own position, so both walk the same frames however their calls are
    // interleaved.
    size_t anchor_position = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours.process(frame.data(), input.data() + position);
            position = (position + size_t(n)) % input.size();
            benchmark::DoNotOptimize(frame.data());
        },
        [&] {
            // speex_preprocess_run overwrites its buffer, so it gets a copy and the shared input
            // stays unchanged for both sides.
            std::copy_n(input.data() + anchor_position, n, anchor_frame.data());
            benchmark::DoNotOptimize(speex_preprocess_run(anchor, anchor_frame.data()));
            anchor_position = (anchor_position + size_t(n)) % input.size();
        },
        1 / 2.0);
    speex_preprocess_state_destroy(anchor);
}
BENCHMARK(noise_subtractor_frame_vs_speexdsp)->Arg(8000)->Arg(16000)->Arg(48000);
} // namespace
