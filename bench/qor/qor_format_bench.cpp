#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace
{
// 1024 values from a xorshift generator, each made from the generator's state and the index.
template <typename Value, typename Make>
std::vector<Value> xorshift_values(uint64_t x, Make make)
{
    std::vector<Value> values;
    for (int i = 0; i < 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(make(x, i));
    }
    return values;
}

// Values of every length, so that the digit loops do not run on one short number.
std::vector<int64_t> integers()
{
    return xorshift_values<int64_t>(88172645463325252u,
                                    [](uint64_t x, int i) { return int64_t(x >> (x % 60)) * (i % 3 == 0 ? -1 : 1); });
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

// 1024 doubles from a xorshift generator: mantissas in [1, 2), each times the factor that `scale`
// takes from the generator's state and the index.
template <typename Scale>
std::vector<double> xorshift_doubles(uint64_t x, Scale scale)
{
    return xorshift_values<double>(x, [&scale](uint64_t state, int i) {
        return (1.0 + double(state >> 11) / 9007199254740992.0) * scale(state, i);
    });
}

// Doubles of every magnitude, where the digit generator's scaling loops run longest.
std::vector<double> doubles_of_every_magnitude()
{
    return xorshift_doubles(2463534242u, [](uint64_t x, int) { return std::pow(10.0, double(int(x % 600) - 300)); });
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

// Values a log line or a status text shows: 1e-4 to 1e8, both signs.
std::vector<double> everyday_doubles()
{
    return xorshift_doubles(1181783497276652981u, [](uint64_t x, int i) {
        return std::pow(10.0, double(int(x % 13) - 4)) * (i % 4 == 0 ? -1 : 1);
    });
}

// Values of at most four decimals, as prices, sizes and measurements are written: up to eight digits,
// both signs.
std::vector<double> short_decimal_doubles()
{
    return xorshift_values<double>(0x9E3779B97F4A7C15u, [](uint64_t x, int i) {
        const double digits = double(x % 100'000'000 / uint64_t(std::pow(10.0, double((x >> 32) % 7))));
        return digits / std::pow(10.0, double((x >> 40) % 5)) * (i % 4 == 0 ? -1 : 1);
    });
}

// The pairs: one value per call, ours into a reused qor::string, the anchor into a reused std::string
// (std::to_chars through a stack buffer appended to it).
template <typename Value, typename Ours, typename Anchor>
void value_pair(benchmark::State& state, const std::vector<Value>& values, Ours ours, Anchor anchor, double target)
{
    const qor_bench::heap_counting_paused pause;
    qor::string ours_out;
    ours_out.reserve(64);
    std::string anchor_out;
    anchor_out.reserve(64);
    size_t i = 0;
    size_t j = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours_out.clear();
            ours(ours_out, values[i++ % values.size()]);
            benchmark::DoNotOptimize(ours_out.data());
        },
        [&] {
            anchor_out.clear();
            anchor(anchor_out, values[j++ % values.size()]);
            benchmark::DoNotOptimize(anchor_out.data());
        },
        target);
}

template <typename Value, typename... Format>
void append_to_chars(std::string& out, Value v, Format... format)
{
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, format...);
    out.append(text, r.ptr);
}

void shortest_double_vs_fmt(benchmark::State& state, const std::vector<double>& values, double target)
{
    value_pair(
        state, values, [](qor::string& out, double v) { qor::format_append(out, "%{}", v); },
        [](std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{}", v); }, target);
}
BENCHMARK_CAPTURE(shortest_double_vs_fmt, every_magnitude, doubles_of_every_magnitude(), 0.8);
BENCHMARK_CAPTURE(shortest_double_vs_fmt, everyday, everyday_doubles(), 0.9);
BENCHMARK_CAPTURE(shortest_double_vs_fmt, at_most_4_decimals, short_decimal_doubles(), 0.9);

// The doubles' targets are set against fmt; std::to_chars is shown beside it.
void shortest_double_vs_to_chars(benchmark::State& state, const std::vector<double>& values)
{
    value_pair(
        state, values, [](qor::string& out, double v) { qor::format_append(out, "%{}", v); },
        [](std::string& out, double v) { append_to_chars(out, v, std::chars_format::scientific); }, 0);
}
BENCHMARK_CAPTURE(shortest_double_vs_to_chars, every_magnitude, doubles_of_every_magnitude());
BENCHMARK_CAPTURE(shortest_double_vs_to_chars, everyday, everyday_doubles());
BENCHMARK_CAPTURE(shortest_double_vs_to_chars, at_most_4_decimals, short_decimal_doubles());

void fixed_3_double_vs_fmt(benchmark::State& state)
{
    value_pair(
        state, everyday_doubles(), [](qor::string& out, double v) { qor::format_append(out, "%{.3f}", v); },
        [](std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{:.3f}", v); }, 0.8);
}
BENCHMARK(fixed_3_double_vs_fmt);

void fixed_3_double_vs_to_chars(benchmark::State& state)
{
    value_pair(
        state, everyday_doubles(), [](qor::string& out, double v) { qor::format_append(out, "%{.3f}", v); },
        [](std::string& out, double v) { append_to_chars(out, v, std::chars_format::fixed, 3); }, 0);
}
BENCHMARK(fixed_3_double_vs_to_chars);

void append_decimal_vs_to_chars(benchmark::State& state)
{
    value_pair(
        state, integers(), [](qor::string& out, int64_t v) { qor::append_decimal(out, v); },
        [](std::string& out, int64_t v) { append_to_chars(out, v); }, 0.8);
}
BENCHMARK(append_decimal_vs_to_chars);

// A new string per value, ours against std::to_string.
template <typename Ours>
void new_string_pair(benchmark::State& state, Ours ours, double target)
{
    const std::vector<int64_t> values = integers();
    const qor_bench::heap_counting_paused pause;
    size_t i = 0;
    size_t j = 0;
    qor_bench::compare_with_anchor(
        state, [&] { ours(values[i++ % values.size()]); },
        [&] {
            const std::string text = std::to_string(values[j++ % values.size()]);
            benchmark::DoNotOptimize(text.data());
        },
        target);
}

// Ours needs a heap block (wiped when freed) from 4 characters on, where std::string keeps up to 15
// inline; the block comes from the thread's block cache.
void to_string_vs_std(benchmark::State& state)
{
    new_string_pair(
        state,
        [](int64_t v) {
            const qor::string text = qor::to_string(v);
            benchmark::DoNotOptimize(text.data());
        },
        0.8);
}
BENCHMARK(to_string_vs_std);

// What to_string would cost with a block from operator new for each text of 4 characters or more: the
// digits plus one block of the string's layout, wiped and freed, and nothing else.
void to_string_floor_vs_std(benchmark::State& state)
{
    new_string_pair(
        state,
        [](int64_t v) {
            char text[24];
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
            const size_t n = size_t(r.ptr - text);
            if (n >= 4) {
                char* block = static_cast<char*>(::operator new(8 + n + 1));
                std::memcpy(block + 8, text, n);
                block[8 + n] = 0;
                benchmark::DoNotOptimize(block);
                qor::hidden::wipe(block + 8, n + 1);
                ::operator delete(block);
            } else {
                benchmark::DoNotOptimize(text);
            }
        },
        0.5);
}
BENCHMARK(to_string_floor_vs_std);
} // namespace
