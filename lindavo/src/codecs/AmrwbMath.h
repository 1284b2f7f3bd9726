// Fixed-point routines of the AMR-WB codec over its tables: powers, logarithms, roots, LP conversions, filters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// 2^(exponent + fraction / 32768) for an exponent 0 to 30 and a Q15 fraction.
int32_t amrwbPow2(int16_t exponent, int16_t fraction) noexcept;

// log2 of a positive value as an exponent and a Q15 fraction (both 0 for values of 0 or less).
void amrwbLog2(int32_t value, int16_t& exponent, int16_t& fraction) noexcept;

// 1 / sqrt(fraction × 2^exponent) for a normalised 32-bit fraction, in place.
void amrwbInverseSqrt(int32_t& fraction, int16_t& exponent) noexcept;

// 2 Σ x y + 1, normalised; exponent = 30 - the shift. Inputs of at most 12 bits.
int32_t amrwbDotProduct12(const int16_t* x, const int16_t* y, int count, int16_t& exponent) noexcept;

// ISF (Q15, the last one at half scale) to ISP cosines (Q15).
void amrwbIsfToIsp(const int16_t* isf, int16_t* isp, int order) noexcept;

// ISP (Q15) to A(z) in Q12, a[0] = 4096; adaptive scaling keeps large coefficients within 16 bits.
void amrwbIspToA(const int16_t* isp, int16_t* a, int order, bool adaptiveScaling) noexcept;

// ISP interpolation of the four subframes into 4 × (order + 1) coefficients.
void amrwbInterpolateIsp(const int16_t* previous, const int16_t* current, const int16_t* factors, int16_t* az,
                         int order) noexcept;

// a[i] × gamma^i with the rounded Q15 recurrence of the gamma factors.
void amrwbWeightA(const int16_t* a, int16_t* weighted, int16_t gamma, int order) noexcept;

// 1/A(z) on 16-bit samples with memory of `order` past outputs (Q12 A, output rounded to an even value).
void amrwbSynthesisFilter(const int16_t* a, int order, const int16_t* x, int16_t* y, int count, int16_t* memory,
                          bool update) noexcept;

// A polyphase filter's taps phase by phase, tap i of phase p being filter[p + phases × i], so that the sums of a
// phase read its taps in a row.
template <size_t phases, size_t taps>
constexpr std::array<std::array<int16_t, taps>, phases> amrwbPhases(const int16_t* filter) noexcept
{
    std::array<std::array<int16_t, taps>, phases> out{};
    for (size_t p = 0; p < phases; ++p)
        for (size_t i = 0; i < taps; ++i)
            out[p][i] = filter[p + phases * i];
    return out;
}

// The next value of a seed: seed × 31821 + 13849 with 16-bit wrap.
constexpr int16_t amrwbRandom(int16_t& seed) noexcept
{
    seed = static_cast<int16_t>(static_cast<uint16_t>(seed * 31821 + 13849));
    return seed;
}

// a + b and a << count (0 to 31) modulo 2^32, for the few sums where the reference decoder wraps instead of
// saturating: loud frames then flip sign as its output does.
constexpr int32_t amrwbWrappingAdd(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t amrwbWrappingShl(int32_t a, int count) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << count);
}

// The upper half of a + 2^15, the sum wrapping except at the 32-bit maximum, as the reference decoder's rounding
// does: a value just under the top rounds to the bottom, a saturated one stays at the top.
constexpr int16_t amrwbRoundWrapping(int32_t a) noexcept
{
    return static_cast<int16_t>((a == INT32_MAX ? a : amrwbWrappingAdd(a, 0x8000)) >> 16);
}
