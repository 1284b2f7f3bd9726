// Keys of one width in ascending, shuffled or descending order, for containers built from hostile documents.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qor_bench
{
enum key_order
{
    ascending = 0,
    shuffled = 1,
    descending = 2,
};

// "k00000", "k00001", ...: byte order and number order agree.
inline std::vector<std::string> keys_in_order(int count, int order)
{
    std::vector<std::string> keys;
    char key[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "k%05d", i);
        keys.push_back(key);
    }
    if (order == shuffled)
        std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    else if (order == descending)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

inline const char* key_order_name(int order)
{
    return order == ascending ? "ascending" : order == shuffled ? "shuffled" : "descending";
}

// Made once per order and kept: `make` turns the keys in that order into a benchmark's input. Each
// call site's lambda is a type of its own, so each keeps its own inputs.
template <typename Input, typename Make>
const Input& made_once_per_order(int order, int count, Make make)
{
    static Input inputs[3];
    Input& input = inputs[order];
    if (input.empty())
        input = make(keys_in_order(count, order));
    return input;
}

// Builds from the input of the benchmark's order (its argument) once per iteration; `build` returns
// whether it read all `count` names.
template <typename Input, typename Build>
void build_in_order(benchmark::State& state, const Input& (*input)(int order), int count, Build build)
{
    const int order = int(state.range(0));
    const Input& data = input(order);
    state.SetLabel(key_order_name(order));
    for (auto _ : state)
        if (!build(data))
            state.SkipWithError("not read whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
} // namespace qor_bench
