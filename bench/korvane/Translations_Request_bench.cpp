// Filling a pushed text beside glibc's snprintf of the same format and arguments.
#include "qor_bench_pair.h"

#include "Translations/Translations_Request.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
using namespace Softphone::Translations;

void FormatPrintf_vs_snprintf(benchmark::State& state)
{
    const char format[] = "%s called %d times (%.1f%%)";
    const qor::array<FormatArgument> arguments{FormatArgument(qor::string("Alice")), FormatArgument(int32_t(42)),
                                               FormatArgument(87.5)};
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(formatPrintf(format, arguments)); },
        [&] {
            char out[128];
            benchmark::DoNotOptimize(std::snprintf(out, sizeof out, format, "Alice", 42, 87.5));
            benchmark::DoNotOptimize(out);
        },
        0.5);
}
BENCHMARK(FormatPrintf_vs_snprintf);
} // namespace
