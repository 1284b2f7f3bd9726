/*
 * Measures three costs of interned strings: finding a text that is already interned, interning a
 * text that mostly isn't, and copying a handle. The two interning loops differ just in their data,
 * a handful of short names against a hundred thousand distinct texts, so the gap between them is
 * the cost of a miss. Each loop passes the result's data pointer to the benchmark library, so that
 * the compiler can't drop the work.
 */
#include "core/qor_stable_string.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::stable_string;

array_const_ref<char> view_of(const std::string& text)
{
    // The view borrows the characters, so the string must outlive it; here the strings sit in
    // vectors that last for the whole loop.
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Popular names stay in their buckets: every intern is a hit.
void stable_string_intern_hit(benchmark::State& state)
{
    const std::vector<std::string> names = {"Via", "From", "To", "Call-ID", "CSeq", "Contact", "Content-Length"};
    std::vector<stable_string> held;
    for (const std::string& n : names)
        held.push_back(stable_string::intern(view_of(n)));
    size_t i = 0;
    for (auto _ : state) {
        stable_string s = stable_string::intern(view_of(names[i]));
        benchmark::DoNotOptimize(s.data());
        // Wrapping by a comparison keeps a division out of the timed loop: with seven names, index
        // 6 goes back to 0.
        i = i + 1 == names.size() ? 0 : i + 1;
    }
}
BENCHMARK(stable_string_intern_hit);

// Far more texts than the 4096 slots: nearly every intern allocates and evicts.
void stable_string_intern_miss(benchmark::State& state)
{
    std::vector<std::string> texts;
    // The texts are built before the loop, so that formatting the numbers isn't timed.
    for (int i = 0; i < 100000; ++i)
        texts.push_back("attribute value " + std::to_string(i));
    size_t i = 0;
    for (auto _ : state) {
        stable_string s = stable_string::intern(view_of(texts[i]));
        benchmark::DoNotOptimize(s.data());
        i = i + 1 == texts.size() ? 0 : i + 1;
    }
}
BENCHMARK(stable_string_intern_miss);

void stable_string_copy(benchmark::State& state)
{
    const stable_string original = stable_string::intern("Content-Type");
    for (auto _ : state) {
        stable_string copy(original);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(stable_string_copy);
} // namespace
