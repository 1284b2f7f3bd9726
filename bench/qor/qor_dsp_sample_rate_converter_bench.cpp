// The sample-rate converter beside libsoxr at its default quality: 10 ms of 16-bit audio a call.
#include "qor_bench_pair.h"

#include "dsp/qor_dsp_sample_rate_converter.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
void sample_rate_converter_vs_soxr(benchmark::State& state)
{
    // The two arguments of each row are the input rate and the output rate, in that order.
    const auto from = static_cast<int32_t>(state.range(0));
    const auto to = static_cast<int32_t>(state.range(1));
    // A hundredth of a second of input: 80 samples at 8000 Hz, 441 at 44100 Hz. The division is
    // exact for all three registered rates.
    const int32_t block = from / 100;
    std::vector<int16_t> input(static_cast<size_t>(block));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<int16_t>(8000.0 * std::sin(0.05 * double(i)) + 3000.0 * std::sin(0.31 * double(i)));
    // The ratio takes the output rate first, while soxr_create below takes the input rate first.
    qor::dsp::sample_rate_converter ours(qor::dsp::resampling_ratio::of(to, from));
    std::vector<int16_t> output(size_t(ours.output_length(block) + 16));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t anchor = soxr_create(double(from), double(to), 1, &error, &io, &quality, nullptr);
    if (error) {
        state.SkipWithError(error);
        return;
    }
    // libsoxr buffers inside, so one call can return more than the average block; twice our output
    // size leaves room for that.
    std::vector<int16_t> anchor_output(output.size() * 2);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(ours.convert({output.data(), int32_t(output.size())}, {input.data(), block}));
        },
        [&] {
            size_t done = 0;
            size_t written = 0;
            // The resampler keeps its history between calls, so the repeated block runs through it
            // as one continuous stream.
            soxr_process(anchor, input.data(), size_t(block), &done, anchor_output.data(), anchor_output.size(),
                         &written);
            benchmark::DoNotOptimize(written);
        },
        0.5);
    soxr_delete(anchor);
}
BENCHMARK(sample_rate_converter_vs_soxr)->Args({8000, 48000})->Args({48000, 8000})->Args({44100, 48000});
} // namespace
