/*
 * Times the string class and the text helpers on inputs whose size is set by the benchmark's
 * argument or fixed in the code. Small builders prepare the text outside the timed loop, placed so
 * that a search meets its match at the far end. Throughput is reported as items or bytes, worked
 * out from the input's size and the number of iterations.
 */
#include "core/qor_str_utils.h"
#include "core/qor_string.h"

#include <benchmark/benchmark.h>

namespace
{
// Amortised growth: one character at a time up to n.
void string_push_back(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        qor::string s;
        for (int32_t i = 0; i < n; ++i)
            s.push_back(char('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
    // An item is one character, so the time per item can be compared between the lengths 3, 64 and
    // 65536.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(string_push_back)->Arg(3)->Arg(64)->Arg(65536);

void string_append_views(benchmark::State& state)
{
    const qor::array_const_ref<char> piece = "a piece of text, ";
    for (auto _ : state) {
        qor::string s;
        for (int i = 0; i < 1024; ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * piece.size() * 1024);
}
BENCHMARK(string_append_views);

// The needle comes after n filler characters, so a forward search has to pass all of them: with n
// = 1024 the match is at index 1024.
qor::string long_text(int32_t n)
{
    qor::string s;
    s.fill_assign('a', n);
    s.append("needle");
    return s;
}

void string_find(benchmark::State& state)
{
    const qor::string text = long_text(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.find("needle"));
        benchmark::DoNotOptimize(text.find('n'));
        // Of the set just 'n' occurs in the text, first at the start of the needle, so this scan
        // is as long as the two before it; hence the factor 3 in the byte count.
        benchmark::DoNotOptimize(text.find_first_of("xyzn"));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 3);
}
BENCHMARK(string_find)->Arg(1024)->Arg(65536);

void string_rfind(benchmark::State& state)
{
    qor::string text("needle");
    // Copies the filler alone and leaves out the needle at its end, so the one match is at index 0
    // and a backward search crosses the whole text.
    text.append(long_text(int32_t(state.range(0))), 0, int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.rfind("needle"));
        benchmark::DoNotOptimize(text.rfind('n'));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(string_rfind)->Arg(1024)->Arg(65536);

// Three pieces give " name, name, name": each piece starts with a space, and there is one comma
// fewer than pieces.
qor::string comma_list(int pieces)
{
    qor::string s;
    for (int i = 0; i < pieces; ++i)
        s.append(i == 0 ? " name" : ", name");
    return s;
}

void split_to_refs(benchmark::State& state)
{
    const qor::string text = comma_list(int(state.range(0)));
    for (auto _ : state) {
        qor::array<qor::array_const_ref<char>> pieces;
        qor::str::split_to_refs(text, pieces, ",", qor::npos, true);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(split_to_refs)->Arg(8)->Arg(1024);

void split_to_strings(benchmark::State& state)
{
    const qor::string text = comma_list(int(state.range(0)));
    for (auto _ : state) {
        qor::array<qor::string> pieces = qor::split(text, ",", qor::npos, true);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(split_to_strings)->Arg(8)->Arg(1024);

void next_line(benchmark::State& state)
{
    qor::string text;
    // Alternates the two line endings, so that both are met equally often: 512 lines end in CR LF
    // and 512 in a bare LF.
    for (int i = 0; i < 1024; ++i)
        text.append(i % 2 ? "a line of text\r\n" : "another line\n");
    for (auto _ : state) {
        // next_line moves `rest` forward as it goes, so each iteration starts again from a fresh
        // view of the whole text.
        qor::array_const_ref<char> rest = text, line;
        int32_t lines = 0;
        while (qor::str::next_line(rest, line))
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(next_line);
} // namespace
