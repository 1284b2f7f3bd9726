// Ours against an anchor library in one benchmark: timed alternately, medians of both printed, the ratio reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qor_bench
{
namespace hidden
{
template <typename Work>
double nanoseconds_of(Work& work, int64_t calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < calls; ++i)
        work();
    return double(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
           double(calls);
}

inline double median(std::vector<double>& samples)
{
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}
} // namespace hidden

// Each benchmark iteration is a round that times a run of calls of each, in turns, so that a burst of load
// from the rest of the machine falls on both alike. Counters: the median nanoseconds per call of ours and of
// the anchor, and their ratio anchor / ours (below 1 = ours slower); the label compares it with the target.
template <typename Ours, typename Anchor>
void compare_with_anchor(benchmark::State& state, Ours ours, Anchor anchor, double target)
{
    // Calls per run: enough for about 1 ms of ours, so that the cold start after the other one ran is a
    // small part of it.
    ours();
    anchor();
    int64_t calls = 1;
    while (calls < (int64_t(1) << 20) && hidden::nanoseconds_of(ours, calls) * double(calls) < 1e6)
        calls *= 2;
    std::vector<double> ours_ns;
    std::vector<double> anchor_ns;
    bool ours_first = true;
    for (auto _ : state) {
        if (ours_first) {
            ours_ns.push_back(hidden::nanoseconds_of(ours, calls));
            anchor_ns.push_back(hidden::nanoseconds_of(anchor, calls));
        } else {
            anchor_ns.push_back(hidden::nanoseconds_of(anchor, calls));
            ours_ns.push_back(hidden::nanoseconds_of(ours, calls));
        }
        ours_first = !ours_first;
    }
    const double ours_median = hidden::median(ours_ns);
    const double anchor_median = hidden::median(anchor_ns);
    const double ratio = anchor_median / ours_median;
    state.counters["ours_ns"] = ours_median;
    state.counters["anchor_ns"] = anchor_median;
    state.counters["ratio"] = ratio;
    char label[64];
    std::snprintf(label, sizeof label, "ratio %.2f, target %.2f: %s", ratio, target,
                  ratio >= target ? "met" : "MISSED");
    state.SetLabel(label);
}
} // namespace qor_bench
