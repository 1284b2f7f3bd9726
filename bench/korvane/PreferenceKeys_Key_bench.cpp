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
        container.keepChangedNames = false;
        for (int i = 0; i < 64; ++i) {
            std::string name = "filler";
            name += std::to_string(i);
            container.store(qor::array_const_ref<char>(name.data(), int32_t(name.size())), "0");
            values.emplace(std::move(name), std::string(1, '0'));
        }
    }
};

// A key's read and write of a new value beside the same conversions by std::from_chars and std::to_chars on a
// std::map entry; `write` puts the anchor's text into the buffer and returns its end.
template <typename T, typename Write>
void keyGetSetBesideMap(benchmark::State& state, const char* name, T start, T step, const std::string& startText,
                        Write write)
{
    FilledContainer filled;
    Key<T> key(filled.container, name, start);
    key.set(start);
    filled.values[name] = startText;
    const std::string anchorName = name;
    qor_bench::compare_with_anchor(
        state, [&] { key.set(key.get() + step); },
        [&] {
            std::string& text = filled.values[anchorName];
            T value{};
            std::from_chars(text.data(), text.data() + text.size(), value);
            char buffer[32];
            filled.values[anchorName].assign(buffer, write(buffer, buffer + sizeof buffer, value + step));
            benchmark::DoNotOptimize(filled.values);
        },
        0.5);
}

void KeyInt_get_set_vs_from_chars_to_chars_map(benchmark::State& state)
{
    keyGetSetBesideMap<int32_t>(state, "thisMonthCallCount", 1, 1, "1", [](char* first, char* last, int32_t value) {
        return std::to_chars(first, last, value).ptr;
    });
}
BENCHMARK(KeyInt_get_set_vs_from_chars_to_chars_map);

void KeyDouble_get_set_vs_from_chars_to_chars_map(benchmark::State& state)
{
    keyGetSetBesideMap<double>(state, "agcf", 1.0, 0.25, "1.000000", [](char* first, char* last, double value) {
        return std::to_chars(first, last, value, std::chars_format::fixed, 6).ptr;
    });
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
