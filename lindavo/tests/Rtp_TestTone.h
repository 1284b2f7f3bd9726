// The strongest frequency of a block of samples, for tests that send a tone through a peer and back.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace rtp_test
{
// The strongest frequency from `lowest` to `highest` Hz, in 1 Hz steps (Goertzel).
inline int32_t peakFrequency(const int16_t* samples, size_t count, int32_t rate, int32_t lowest = 200,
                             int32_t highest = 1000)
{
    int32_t best = 0;
    double bestPower = -1;
    for (int32_t f = lowest; f <= highest; ++f) {
        const double w = 2 * std::numbers::pi * f / rate;
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < count; ++i) {
            const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}
} // namespace rtp_test
