// The echo-control wrapper beside the bare library calls it makes: one 10 ms speaker and microphone block a call.
#include "qor_bench_pair.h"

#include "WebRTC/WebRTC_AECM.h"
#include "WebRTC/WebRTC_Library.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

// The frequency is in radians per sample: at 16 kHz, 0.031 is about 79 Hz and 0.017 about 43 Hz.
std::vector<int16_t> signal(size_t count, double frequency)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::lround(6000.0 * std::sin(frequency * double(i))));
    return samples;
}

void EchoWrapper_vs_bare_library(benchmark::State& state)
{
    constexpr int32_t kBlock = 160;
    // 16000 samples are exactly 100 blocks of 160, so the positions wrap to 0 without a block
    // crossing the end.
    const std::vector<int16_t> far = signal(16000, 0.031);
    const std::vector<int16_t> near = signal(16000, 0.017);
    WebRTC::AECM wrapper(16000, false);
    wrapper.configureEchoMode(3);
    WebRTC::AECM::Block output;
    void* bare = WebRtcAecm_Create();
    WebRtcAecm_Init(bare, 16000);
    // Echo mode 3 as in the wrapper, so that both cancellers do the same amount of work.
    WebRtcAecm_set_config(bare, AecmConfig{1, 3});
    std::vector<int16_t> bareOutput(kBlock);
    size_t position = 0;
    size_t barePosition = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The speaker block goes in before the microphone block of the same position, and the
            // position moves on only after both are read.
            wrapper.bufferSpeaker(far.data() + position, kBlock);
            benchmark::DoNotOptimize(wrapper.process(near.data() + position, kBlock, nullptr, 0, output, 40, nullptr));
            position = (position + kBlock) % far.size();
        },
        [&] {
            // The same order as above. The null pointer means that no noise-suppressed signal is
            // supplied, and 40 is the delay in ms.
            WebRtcAecm_BufferFarend(bare, far.data() + barePosition, kBlock);
            benchmark::DoNotOptimize(
                WebRtcAecm_Process(bare, near.data() + barePosition, nullptr, bareOutput.data(), kBlock, 40));
            barePosition = (barePosition + kBlock) % far.size();
        },
        1 / 1.05);
    WebRtcAecm_Free(bare);
}
BENCHMARK(EchoWrapper_vs_bare_library);

} // namespace
