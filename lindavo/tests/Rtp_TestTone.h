// The strongest frequency of a block of samples, and the level of one, for tests that send a tone through a peer
// and back.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace rtp_test
{
// The power of the block at one frequency (Goertzel).
inline double tonePower(const int16_t* samples, size_t count, int32_t rate, double hz)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// The amplitude of a tone of that frequency in the block, in sample steps: exact for a whole number of periods.
inline double toneAmplitude(const int16_t* samples, size_t count, int32_t rate, double hz)
{
    return count ? 2 * std::sqrt(tonePower(samples, count, rate, hz)) / double(count) : 0;
}

// The strongest frequency from `lowest` to `highest` Hz, in 1 Hz steps.
inline int32_t peakFrequency(const int16_t* samples, size_t count, int32_t rate, int32_t lowest = 200,
                             int32_t highest = 1000)
{
    int32_t best = 0;
    double bestPower = -1;
    for (int32_t f = lowest; f <= highest; ++f) {
        const double power = tonePower(samples, count, rate, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// A measure of each of the last five half-second windows of the samples, the median of them: one window spoilt by
// a late packet on a loaded machine does not decide. 0 without a whole window.
template <typename Measure>
double recentMedian(const int16_t* samples, size_t count, int32_t rate, Measure measure)
{
    const size_t window = size_t(rate / 2);
    std::vector<double> values;
    for (size_t end = count; window && end >= window && values.size() < 5; end -= window)
        values.push_back(double(measure(samples + end - window, window)));
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The strongest frequency of the last seconds, from 200 to 1500 Hz.
inline int32_t recentPeak(const int16_t* samples, size_t count, int32_t rate)
{
    return int32_t(recentMedian(samples, count, rate,
                                [rate](const int16_t* s, size_t n) { return peakFrequency(s, n, rate, 200, 1500); }));
}

// The amplitude of a tone in the last seconds.
inline double recentLevel(const int16_t* samples, size_t count, int32_t rate, double hz)
{
    return recentMedian(samples, count, rate,
                        [rate, hz](const int16_t* s, size_t n) { return toneAmplitude(s, n, rate, hz); });
}
} // namespace rtp_test
