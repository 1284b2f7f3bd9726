// Typed preference keys over the in-memory container beside the bare text conversions and a std::map, and
// the string-map reader beside the splitting and decoding it is made of.
#include "qor_bench_pair.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_StringMap.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_str_utils.h"
#include "text/qor_uri.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace
{
using PreferenceKeys::Key;
using PreferenceKeys::test::TestContainer;

// A container holding as many keys as the catalogue's largest themes, so that lookups are not trivial.
struct FilledContainer
{
    TestContainer container;
    std::map<std::string, std::string> values;

    FilledContainer()
    {
        for (int i = 0; i < 64; ++i) {
            std::string name = "filler";
            name += std::to_string(i);
            container.store(qor::array_const_ref<char>(name.data(), int32_t(name.size())), "0");
            values.emplace(std::move(name), std::string(1, '0'));
        }
    }
};

void KeyInt_get_set_vs_from_chars_to_chars_map(benchmark::State& state)
{
    FilledContainer filled;
    Key<int32_t> key(filled.container, "thisMonthCallCount", 0);
    key.set(1);
    filled.values["thisMonthCallCount"] = "1";
    const std::string name = "thisMonthCallCount";
    qor_bench::compare_with_anchor(
        state, [&] { key.set(key.get() + 1); },
        [&] {
            std::string& text = filled.values[name];
            int32_t value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            char buffer[16];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value + 1).ptr;
            filled.values[name].assign(buffer, end);
            benchmark::DoNotOptimize(filled.values);
        },
        0.5);
}
BENCHMARK(KeyInt_get_set_vs_from_chars_to_chars_map);

void KeyDouble_get_set_vs_from_chars_to_chars_map(benchmark::State& state)
{
    FilledContainer filled;
    Key<double> key(filled.container, "agcf", 1.0);
    key.set(1.0);
    filled.values["agcf"] = "1.000000";
    const std::string name = "agcf";
    qor_bench::compare_with_anchor(
        state, [&] { key.set(key.get() + 0.25); },
        [&] {
            std::string& text = filled.values[name];
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            char buffer[32];
            const auto end =
                std::to_chars(buffer, buffer + sizeof buffer, value + 0.25, std::chars_format::fixed, 6).ptr;
            filled.values[name].assign(buffer, end);
            benchmark::DoNotOptimize(filled.values);
        },
        0.5);
}
BENCHMARK(KeyDouble_get_set_vs_from_chars_to_chars_map);

void ParseStringMap_vs_split_and_decode(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "key%20";
        text += std::to_string(i);
        text += " = value%3D";
        text += std::to_string(i * 7);
        text += "; ";
    }
    const qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(PreferenceKeys::parseStringMap(input)); },
        [&] {
            qor::array<qor::string> decoded;
            for (const qor::string& piece : qor::split(input, ";", -1, true)) {
                qor::array_const_ref<char> parts[2];
                if (qor::str::split_to_fixed_refs(piece, parts, 2, "=", true) != 2)
                    continue;
                qor::uri::append_decoded(decoded.emplace_back(), parts[0]);
                qor::uri::append_decoded(decoded.emplace_back(), parts[1]);
            }
            benchmark::DoNotOptimize(decoded);
        },
        0.8);
}
BENCHMARK(ParseStringMap_vs_split_and_decode);
} // namespace
