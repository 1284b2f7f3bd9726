// The saturating 16- and 32-bit fixed-point operators of the speech codec references.
#pragma once

#include <cstdint>

namespace CodecSaturating
{

constexpr int16_t sat16(int32_t value) noexcept
{
    return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

constexpr int32_t sat32(int64_t value) noexcept
{
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

constexpr int16_t add(int32_t a, int32_t b) noexcept
{
    return sat16(a + b);
}

constexpr int16_t sub(int32_t a, int32_t b) noexcept
{
    return sat16(a - b);
}

constexpr int16_t negate(int32_t a) noexcept
{
    return sat16(-a);
}

// (a × b) >> 15.
constexpr int16_t mult(int32_t a, int32_t b) noexcept
{
    return sat16((a * b) >> 15);
}

// A negative count shifts the other way.
constexpr int16_t shl(int32_t a, int32_t count) noexcept
{
    if (count < 0)
        return static_cast<int16_t>(a >> (count < -15 ? 15 : -count));
    return sat16(static_cast<int32_t>(sat32(static_cast<int64_t>(a) << (count > 16 ? 16 : count))));
}

constexpr int16_t shr(int32_t a, int32_t count) noexcept
{
    return shl(a, -count);
}

constexpr int32_t addLong(int32_t a, int32_t b) noexcept
{
    return sat32(static_cast<int64_t>(a) + b);
}

constexpr int32_t subLong(int32_t a, int32_t b) noexcept
{
    return sat32(static_cast<int64_t>(a) - b);
}

// a << count for a count of 0 to 31.
constexpr int32_t shlLong(int32_t a, int32_t count) noexcept
{
    return sat32(static_cast<int64_t>(a) * (int64_t(1) << count));
}

// a × b × 2, the 32-bit product of two Q15 values.
constexpr int32_t multLong(int32_t a, int32_t b) noexcept
{
    return sat32(int64_t(a) * b * 2);
}

constexpr int32_t macLong(int32_t acc, int32_t a, int32_t b) noexcept
{
    return addLong(acc, multLong(a, b));
}

constexpr int32_t msuLong(int32_t acc, int32_t a, int32_t b) noexcept
{
    return subLong(acc, multLong(a, b));
}

// (a × b + 2^14) >> 15.
constexpr int16_t multRound(int32_t a, int32_t b) noexcept
{
    return sat16((a * b + 16384) >> 15);
}

constexpr int16_t extractHigh(int32_t a) noexcept
{
    return static_cast<int16_t>(a >> 16);
}

// The upper half of a, rounded.
constexpr int16_t roundHigh(int32_t a) noexcept
{
    return extractHigh(addLong(a, 0x8000));
}

// f × n × 2 / 2^16 in the double-precision form: the upper half times n plus the 15-bit lower half times n.
constexpr int32_t mpy32by16(int32_t f, int16_t n) noexcept
{
    const int16_t hi = extractHigh(f);
    const auto lo = static_cast<int16_t>((f >> 1) - (int32_t(hi) << 15));
    return macLong(multLong(hi, n), mult(lo, n), 1);
}

constexpr int16_t absolute(int32_t a) noexcept
{
    return sat16(a < 0 ? -a : a);
}

constexpr int32_t negateLong(int32_t a) noexcept
{
    return sat32(-int64_t(a));
}

// A negative count shifts left with saturation.
constexpr int32_t shrLong(int32_t a, int32_t count) noexcept
{
    if (count < 0)
        return shlLong(a, -count > 31 ? 31 : -count);
    return a >> (count > 31 ? 31 : count);
}

// Right shift that rounds by the last bit shifted out.
constexpr int32_t shrLongRound(int32_t a, int32_t count) noexcept
{
    if (count > 31)
        return 0;
    if (count <= 0)
        return shrLong(a, count);
    return (a >> count) + ((a >> (count - 1)) & 1);
}

constexpr int16_t shrRound(int32_t a, int32_t count) noexcept
{
    if (count > 15)
        return 0;
    if (count <= 0)
        return shl(a, -count);
    return static_cast<int16_t>((a >> count) + ((a >> (count - 1)) & 1));
}

// a >> count (1 to 15) rounded with the half added in 16 bits, saturating: 32767 rounds down.
constexpr int16_t shrRoundSaturated(int32_t a, int32_t count) noexcept
{
    return shr(add(a, int32_t(1) << (count - 1)), count);
}

// Left shifts that normalise a (0 for 0 and -1).
constexpr int16_t normShort(int32_t a) noexcept
{
    if (a == 0 || a == -1)
        return 0;
    int32_t v = a < 0 ? ~a : a;
    int16_t n = 0;
    while (v < 0x4000) {
        v <<= 1;
        ++n;
    }
    return n;
}

constexpr int16_t normLong(int32_t a) noexcept
{
    if (a == 0 || a == -1)
        return 0;
    uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
    int16_t n = 0;
    while (v < 0x40000000u) {
        v <<= 1;
        ++n;
    }
    return n;
}

// num / den in Q15 for 0 <= num <= den, den > 0.
constexpr int16_t divShort(int32_t num, int32_t den) noexcept
{
    if (num <= 0 || den <= 0)
        return 0;
    if (num >= den)
        return 32767;
    int32_t result = 0;
    int32_t remainder = num;
    for (int i = 0; i < 15; ++i) {
        result <<= 1;
        remainder <<= 1;
        if (remainder >= den) {
            remainder -= den;
            result += 1;
        }
    }
    return static_cast<int16_t>(result);
}

// Σ |h[i·stride]| over count taps.
constexpr int64_t tapMagnitudes(const int16_t* h, int stride, int count) noexcept
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += h[i * stride] < 0 ? -int64_t(h[i * stride]) : int64_t(h[i * stride]);
    return sum;
}

// The largest magnitude among count samples, -32768 counting 32768.
constexpr int32_t largestMagnitude(const int16_t* x, int count) noexcept
{
    int32_t largest = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t magnitude = x[i] < 0 ? -int32_t(x[i]) : int32_t(x[i]);
        largest = magnitude > largest ? magnitude : largest;
    }
    return largest;
}

// start ± Σ 2·x[i·xStride]·h[i·hStride] as a chain of macLong (msuLong) computes it: at once when no partial sum
// can leave 32 bits, step by step with saturation otherwise.
template <bool subtract = false>
constexpr int32_t macChain(int32_t start, const int16_t* x, int xStride, const int16_t* h, int hStride,
                           int count) noexcept
{
    int64_t sum = 0;
    int64_t bound = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t product = int32_t(x[i * xStride]) * h[i * hStride];
        sum += product;
        bound += product < 0 ? -int64_t(product) : product;
    }
    if (2 * bound + (start < 0 ? -int64_t(start) : int64_t(start)) <= INT32_MAX)
        return static_cast<int32_t>(subtract ? start - 2 * sum : start + 2 * sum);
    int32_t chain = start;
    for (int i = 0; i < count; ++i)
        chain =
            subtract ? msuLong(chain, x[i * xStride], h[i * hStride]) : macLong(chain, x[i * xStride], h[i * hStride]);
    return chain;
}

// Whether a chain from start over samples of at most `largest` in magnitude, with taps whose tapMagnitudes is
// `taps`, keeps every partial sum within 32 bits: none then saturates, and the chain is start ± 2 Σ x·h in any order.
constexpr bool chainFits(int32_t start, int32_t largest, int64_t taps) noexcept
{
    return (start < 0 ? -int64_t(start) : int64_t(start)) + 2 * int64_t(largest) * taps <= INT32_MAX;
}

// start ± 2 Σ x[i]·h[i] over count taps in a row, for a chain that fits.
template <bool subtract = false>
constexpr int32_t plainChain(int32_t start, const int16_t* x, const int16_t* h, int count) noexcept
{
    int32_t sum = 0;
    // Kept a loop inside the callers' loops, where the compiler vectorises it; unrolled, it is summed term by term.
#pragma GCC unroll 1
    for (int i = 0; i < count; ++i)
        sum += int32_t(x[i]) * h[i];
    return subtract ? start - 2 * sum : start + 2 * sum;
}

// macChain over samples and taps in a row, the samples of at most `largest` in magnitude and the taps' tapMagnitudes
// `taps`: the plain sum where that bound shows the chain fits.
template <bool subtract = false>
constexpr int32_t macChainWithin(int32_t start, const int16_t* x, const int16_t* h, int count, int32_t largest,
                                 int64_t taps) noexcept
{
    return chainFits(start, largest, taps) ? plainChain<subtract>(start, x, h, count)
                                           : macChain<subtract>(start, x, 1, h, 1, count);
}

} // namespace CodecSaturating
