/*
 * Times qor::format_append turning integers and doubles into text, with fmt::format_to as the
 * yardstick. Each benchmark builds a fixed set of 1024 values and hands it to run together with a
 * small lambda that appends one value; run owns the timing loop and the output string. The
 * generators start from constant seeds, so a pair of benchmarks formats identical numbers.
 */
#include "core/qor_format.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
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
    // Xorshift state. It must not start at zero, since the shifts and xors would then yield zero
    // forever.
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The shift of 0 to 59 bits sets the length: after 59 at most 5 bits remain, so the value
        // is 31 or less, while 0 keeps all 64. Indices 0, 3, 6 and so on flip the sign.
        values.push_back(int64_t(x >> (x % 60)) * (i % 3 == 0 ? -1 : 1));
    }
    return values;
}

// Each value is written into a reused string, as a log line or a header is built.
template <typename String, typename Value, typename Write>
void run(benchmark::State& state, const std::vector<Value>& values, Write write)
{
    // Created and reserved before the loop, so this first allocation is not part of the measured
    // time.
    String out;
    out.reserve(64);
    for (auto _ : state) {
        for (const Value v : values) {
            out.clear();
            write(out, v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // One iteration formats the whole vector: 10 iterations over 1024 values count as 10240 items.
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

// Doubles of every magnitude, where the digit generator's scaling loops run longest.
std::vector<double> doubles_of_every_magnitude()
{
    std::vector<double> values;
    uint64_t x = 2463534242u;
    for (int i = 0; i < 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // 53 random bits divided by 2^53 give a fraction, so the mantissa runs from 1 to 2.
        const double mantissa = 1.0 + double(x >> 11) / 9007199254740992.0;
        // The remainder 0 to 599 becomes an exponent of -300 to 299, which keeps the product
        // finite and nonzero. The cast to int comes before the subtraction because an unsigned
        // difference would wrap for remainders below 300.
        values.push_back(mantissa * std::pow(10.0, double(int(x % 600) - 300)));
    }
    return values;
}

void format_doubles_with_precision(benchmark::State& state)
{
    run<qor::string>(state, doubles_of_every_magnitude(),
                     [](qor::string& out, double v) { qor::format_append(out, "%{.15e}", v); });
}
BENCHMARK(format_doubles_with_precision);

void fmt_format_to_doubles_with_precision(benchmark::State& state)
{
    run<std::string>(state, doubles_of_every_magnitude(),
                     [](std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{:.15e}", v); });
}
BENCHMARK(fmt_format_to_doubles_with_precision);

void format_shortest_doubles_of_every_magnitude(benchmark::State& state)
{
    run<qor::string>(state, doubles_of_every_magnitude(),
                     [](qor::string& out, double v) { qor::format_append(out, "%{}", v); });
}
BENCHMARK(format_shortest_doubles_of_every_magnitude);

void fmt_format_to_shortest_doubles_of_every_magnitude(benchmark::State& state)
{
    run<std::string>(state, doubles_of_every_magnitude(),
                     [](std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{}", v); });
}
BENCHMARK(fmt_format_to_shortest_doubles_of_every_magnitude);
} // namespace
