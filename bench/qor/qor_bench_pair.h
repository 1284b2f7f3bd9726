// Ours against an anchor library, or a small size against a large one, in one benchmark: timed alternately,
// medians of both printed, the ratio reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qor_bench
{
// While it lives, the labels of the reports below end with its text (the crypto rows' processor tier).
class label_note
{
public:
    explicit label_note(std::string text) : m_previous(std::move(current())) { current() = std::move(text); }
    label_note(const label_note&) = delete;
    label_note& operator=(const label_note&) = delete;
    ~label_note() { current() = std::move(m_previous); }
    static std::string& current()
    {
        static std::string text;
        return text;
    }

private:
    std::string m_previous;
};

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

// 0 for no samples.
inline double median(std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

// One sample of each per benchmark iteration, the first one first in every other iteration, so that a burst
// of load from the rest of the machine falls on both alike; the medians of both.
template <typename First, typename Second>
std::pair<double, double> medians_in_turns(benchmark::State& state, First first, Second second)
{
    std::vector<double> first_ns;
    std::vector<double> second_ns;
    bool first_leads = true;
    for (auto _ : state) {
        if (first_leads) {
            first_ns.push_back(first());
            second_ns.push_back(second());
        } else {
            second_ns.push_back(second());
            first_ns.push_back(first());
        }
        first_leads = !first_leads;
    }
    return {median(first_ns), median(second_ns)};
}

// The medians and their ratio as counters; the label compares the ratio with the target (a target of 0
// marks a pair shown beside another row's).
inline void report(benchmark::State& state, const char* first_name, double first, const char* second_name,
                   double second, double ratio, const char* target_text, double target, bool met)
{
    state.counters[first_name] = first;
    state.counters[second_name] = second;
    state.counters["ratio"] = ratio;
    char label[64];
    if (target > 0)
        std::snprintf(label, sizeof label, "ratio %.2f, %s %.2f: %s", ratio, target_text, target,
                      met ? "met" : "MISSED");
    else
        std::snprintf(label, sizeof label, "ratio %.2f, shown for reference", ratio);
    const std::string& note = label_note::current();
    state.SetLabel(note.empty() ? std::string(label) : std::string(label) + " (" + note + ")");
}
} // namespace hidden

// Each benchmark iteration is a round that times a run of calls of each, in turns, so that a burst of load
// from the rest of the machine falls on both alike. Counters: the median nanoseconds per call of ours and of
// the anchor, and their ratio anchor / ours (below 1 = ours slower); the label compares it with the target,
// where there is one (a target of 0 marks a pair shown beside another row's).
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
    const auto [ours_median, anchor_median] = hidden::medians_in_turns(
        state, [&] { return hidden::nanoseconds_of(ours, calls); },
        [&] { return hidden::nanoseconds_of(anchor, calls); });
    const double ratio = anchor_median / ours_median;
    hidden::report(state, "ours_ns", ours_median, "anchor_ns", anchor_median, ratio, "target", target, ratio >= target);
}

// The nanoseconds of a steady-clock span, as the rounds below return them.
inline double nanoseconds_of_span(std::chrono::steady_clock::duration span)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
}

// As compare_with_anchor, for work with a set-up and a clean-up that must not count: each call of `ours_round`
// does its own set-up, times the rest and returns its nanoseconds; the anchor is timed call by call.
template <typename OursRound, typename Anchor>
void compare_rounds_with_anchor(benchmark::State& state, OursRound ours_round, Anchor anchor, double target)
{
    (void)ours_round();
    anchor();
    const auto [ours_median, anchor_median] =
        hidden::medians_in_turns(state, ours_round, [&] { return hidden::nanoseconds_of(anchor, 1); });
    const double ratio = anchor_median / ours_median;
    hidden::report(state, "ours_ns", ours_median, "anchor_ns", anchor_median, ratio, "target", target, ratio >= target);
}

// How the cost per item grows with the size of the work: rounds of `small_items` and of `large_items`, in turns
// as above. A round does its own set-up, times the rest and returns its nanoseconds per item; the small one runs
// again until a sample lasts about as long as one of the large. Counters: the medians at both sizes and their
// ratio large / small; the label compares it with the largest ratio allowed.
template <typename Small, typename Large>
void compare_growth(benchmark::State& state, Small small, int64_t small_items, Large large, int64_t large_items,
                    double most)
{
    (void)small();
    const double small_round = small() * double(small_items);
    (void)large();
    const double large_round = large() * double(large_items);
    const int64_t repeats = std::max<int64_t>(1, int64_t(large_round / small_round));
    const auto small_sample = [&] {
        double sum = 0;
        for (int64_t i = 0; i < repeats; ++i)
            sum += small();
        return sum / double(repeats);
    };
    const auto [small_median, large_median] = hidden::medians_in_turns(state, small_sample, large);
    const double ratio = large_median / small_median;
    hidden::report(state, "small_ns", small_median, "large_ns", large_median, ratio, "target at most", most,
                   ratio <= most);
}
} // namespace qor_bench
