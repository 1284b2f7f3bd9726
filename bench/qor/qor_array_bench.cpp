/*
 * Times filling a qor::array with single ints, 64-byte runs and strings. Each iteration builds and
 * destroys its own array, so growth from empty and the release at the end are both measured.
 * DoNotOptimize on the data pointer keeps the compiler from dropping work whose result is
 * otherwise unused.
 */
#include "core/qor_array.h"
#include "core/qor_string.h"

#include <benchmark/benchmark.h>

namespace
{
void push_back_ints(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        qor::array<int32_t> a;
        for (int32_t i = 0; i < n; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(push_back_ints)->Arg(16)->Arg(1024)->Arg(65536);

void append_byte_runs(benchmark::State& state)
{
    unsigned char run[64] = {};
    for (auto _ : state) {
        qor::array<unsigned char> bytes;
        for (int i = 0; i < 1024; ++i)
            bytes.append(qor::array_const_ref<unsigned char>(run, 64));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * 64 * 1024);
}
BENCHMARK(append_byte_runs);

void push_back_strings(benchmark::State& state)
{
    // Built once outside the timed loop, so only the copies into the array count.
    const qor::string text("a text longer than the inline buffer");
    for (auto _ : state) {
        qor::array<qor::string> a;
        for (int i = 0; i < 1024; ++i)
            a.push_back(text);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(push_back_strings);
} // namespace
