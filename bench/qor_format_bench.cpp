#include "core/qor_format.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Values of every length, so that the digit loops do not run on one short number.
std::vector<int64_t> integers()
{
    std::vector<int64_t> values;
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(int64_t(x >> (x % 60)) * (i % 3 == 0 ? -1 : 1));
    }
    return values;
}

// Each value is written into a reused string, as a log line or a header is built.
template <typename String, typename Value, typename Write>
void run(benchmark::State& state, const std::vector<Value>& values, Write write)
{
    String out;
    out.reserve(64);
    for (auto _ : state) {
        for (const Value v : values) {
            out.clear();
            write(out, v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

void format_integers(benchmark::State& state)
{
    run<qor::string>(state, integers(), [](qor::string& out, int64_t v) { qor::format_append(out, "id=%{};", v); });
}
BENCHMARK(format_integers);

void fmt_format_to_integers(benchmark::State& state)
{
    run<std::string>(state, integers(),
                     [](std::string& out, int64_t v) { fmt::format_to(std::back_inserter(out), "id={};", v); });
}
BENCHMARK(fmt_format_to_integers);

void format_integers_with_spec(benchmark::State& state)
{
    run<qor::string>(state, integers(),
                     [](qor::string& out, int64_t v) { qor::format_append(out, "%{08x}|%{+d}", v, v); });
}
BENCHMARK(format_integers_with_spec);

void fmt_format_to_integers_with_spec(benchmark::State& state)
{
    run<std::string>(state, integers(), [](std::string& out, int64_t v) {
        fmt::format_to(std::back_inserter(out), "{:08x}|{:+d}", v, v);
    });
}
BENCHMARK(fmt_format_to_integers_with_spec);

void format_shortest_doubles(benchmark::State& state)
{
    std::vector<double> values;
    for (const int64_t v : integers())
        values.push_back(double(v) / 1e9);
    run<qor::string>(state, values, [](qor::string& out, double v) { qor::format_append(out, "%{}", v); });
}
BENCHMARK(format_shortest_doubles);
} // namespace
