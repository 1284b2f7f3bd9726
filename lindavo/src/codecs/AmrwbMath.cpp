/*
 * Supplies the codec's fixed-point arithmetic: powers, logarithms and roots by linear
 * interpolation in tables, and the path from ISFs to a running filter. On that path frequencies
 * become cosines, cosines become the coefficients of A(z), and these are weighted or drive the
 * synthesis filter. Scales must match from step to step, since values are plain integers with an
 * implied binary point. No state is held here; the filter's memory belongs to the caller.
 */
#include "codecs/AmrwbMath.h"

#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace CodecSaturating;

namespace amrwb_tables
{
#include "codecs/AmrwbTables.inc"
} // namespace amrwb_tables

using namespace amrwb_tables;

// The top five bits of the fraction choose a table entry and the lower ten interpolate towards the
// next. A fraction of 16384 gives index 16 and remainder 0, hence that entry exactly, which the
// final shift then scales by the exponent.
int32_t amrwbPow2(int16_t exponent, int16_t fraction) noexcept
{
    int32_t x = multLong(fraction, 32);
    const int16_t i = extractHigh(x);
    x >>= 1;
    const int16_t a = static_cast<int16_t>(x & 0x7fff);
    x = int32_t(kAmrwbPow2[i]) << 16;
    x = msuLong(x, sub(kAmrwbPow2[i], kAmrwbPow2[i + 1]), a);
    return shrLongRound(x, 30 - exponent);
}

void amrwbLog2(int32_t value, int16_t& exponent, int16_t& fraction) noexcept
{
    if (value <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    // Normalising puts the top bit at position 30, so the index below lies in 0 to 31. For 8 the
    // shift is 27, the exponent 3 and the index 0.
    const int16_t shift = normLong(value);
    value = shlLong(value, shift);
    exponent = static_cast<int16_t>(30 - shift);
    const int i = (value >> 25) - 32;
    const int16_t a = static_cast<int16_t>((value >> 10) & 0x7fff);
    int32_t y = int32_t(kAmrwbLog2[i]) << 16;
    y = msuLong(y, sub(kAmrwbLog2[i], kAmrwbLog2[i + 1]), a);
    fraction = extractHigh(y);
}

void amrwbInverseSqrt(int32_t& fraction, int16_t& exponent) noexcept
{
    if (fraction <= 0) {
        exponent = 0;
        fraction = 0x7fffffff;
        return;
    }
    // A root halves the exponent, so an odd one is first made even by halving the fraction.
    // Exponent 4 becomes -1 and 5 becomes -2.
    if (exponent & 1)
        fraction >>= 1;
    exponent = negate((exponent - 1) >> 1);
    fraction >>= 9;
    // A normalised fraction gives 32 to 63 here, a halved one 16 to 31, so the index runs from 0
    // to 47.
    const int i = extractHigh(fraction) - 16;
    fraction >>= 1;
    const int16_t a = static_cast<int16_t>(fraction & 0x7fff);
    const int32_t t = int32_t(kAmrwbIsqrt[i]) << 16;
    fraction = msuLong(t, sub(kAmrwbIsqrt[i], kAmrwbIsqrt[i + 1]), a);
}

int32_t amrwbDotProduct12(const int16_t* x, const int16_t* y, int count, int16_t& exponent) noexcept
{
    // Starting at 1 keeps an all-zero product normalisable: it yields 2^30 with exponent 0.
    const int32_t sum = macChain(1, x, 1, y, 1, count);
    const int16_t shift = normLong(sum);
    exponent = static_cast<int16_t>(30 - shift);
    return shlLong(sum, shift);
}

void amrwbIsfToIsp(const int16_t* isf, int16_t* isp, int order) noexcept
{
    for (int i = 0; i < order; ++i) {
        // A frame's indices can put a frequency outside 0 to pi; it is held at the nearer end of the table.
        const int16_t value = std::clamp<int16_t>(i == order - 1 ? shl(isf[i], 1) : isf[i], 0, 16383);
        // The upper bits pick the entry and the lower seven the position after it: 200 lies 72/128
        // of the way from entry 1 to entry 2. The clamp limits index + 1 to 128.
        const int index = value >> 7;
        const int16_t offset = static_cast<int16_t>(value & 0x7f);
        const int32_t t = multLong(sub(kAmrwbCos[index + 1], kAmrwbCos[index]), offset);
        isp[i] = add(kAmrwbCos[index], t >> 8);
    }
}

namespace
{

// Coefficients f[0..n] of the product of (1 - 2 isp z^-1 + z^-2) over every other ISP, in Q23 (Q21 for
// order 20, whose products grow larger).
void ispPolynomial(const int16_t* isp, int32_t* f, int n, int scale)
{
    f[0] = int32_t(1) << (23 - scale);
    // The factor 512 doubles the Q15 value and lifts it to Q23; with scale 2 it is 128, for Q21.
    f[1] = -int32_t(isp[0]) * (512 >> scale);
    for (int i = 2; i <= n; ++i) {
        const int16_t value = isp[2 * i - 2];
        // The product so far is symmetric about its middle coefficient i - 1, so its coefficient i
        // equals coefficient i - 2 and need not be stored.
        f[i] = f[i - 2];
        // Runs downwards because f[j - 1] and f[j - 2] must still belong to the product without
        // the new factor.
        for (int j = i; j > 1; --j) {
            const int32_t twice = shlLong(mpy32by16(f[j - 1], value), 1);
            f[j] = subLong(addLong(f[j], f[j - 2]), twice);
        }
        f[1] = subLong(f[1], int32_t(value) * (512 >> scale));
    }
}

int32_t magnitude(int32_t v)
{
    // Negating INT32_MIN would overflow, so it is held at the maximum.
    return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
}

} // namespace

// Builds one polynomial from the even-numbered ISPs and one from the odd-numbered, then combines
// them. Order 20 is the most that the local arrays hold.
void amrwbIspToA(const int16_t* isp, int16_t* a, int order, bool adaptiveScaling) noexcept
{
    const int nc = order / 2;
    const int scale = order > 16 ? 2 : 0;
    int32_t f1[11];
    int32_t f2[11];
    ispPolynomial(isp, f1, nc, scale);
    ispPolynomial(isp + 1, f2, nc - 1, scale);
    // Multiplies by 1 - z^-2, from the top down so that f2[i - 2] is still unmodified.
    for (int i = nc - 1; i > 1; --i)
        f2[i] = subLong(f2[i], f2[i - 2]);
    for (int i = 0; i < nc; ++i) {
        f1[i] = addLong(f1[i], mpy32by16(f1[i], isp[order - 1]));
        f2[i] = subLong(f2[i], mpy32by16(f2[i], isp[order - 1]));
    }
    int32_t sums[21] = {};
    int32_t peak = 0;
    // One polynomial is symmetric and the other antisymmetric, so their sum gives coefficient i
    // and their difference the mirrored one.
    for (int i = 1, j = order - 1; i < nc; ++i, --j) {
        sums[i] = addLong(f1[i], f2[i]);
        sums[j] = subLong(f1[i], f2[i]);
        peak = std::max({peak, magnitude(sums[i]), magnitude(sums[j])});
    }
    sums[nc] = addLong(f1[nc], mpy32by16(f1[nc], isp[order - 1]));
    peak = std::max(peak, magnitude(sums[nc]));
    const int up = 4 + scale;
    int shift = 0;
    // When the peak has less headroom than the upscaling needs, the whole set is scaled down
    // alike. With headroom 3 and up 4, shift is 1 and a[0] becomes 2048, which tells the filter
    // the scale.
    if (adaptiveScaling)
        shift = std::max(0, up - normLong(peak));
    a[0] = static_cast<int16_t>(4096 >> shift);
    for (int i = 1; i < order; ++i)
        a[i] = roundHigh(shrLong(sums[i], shift - up));
    a[order] = shrRound(isp[order - 1], 3 + shift);
}

void amrwbInterpolateIsp(const int16_t* previous, const int16_t* current, const int16_t* factors, int16_t* az,
                         int order) noexcept
{
    int16_t isp[16];
    for (int k = 0; k < 3; ++k) {
        const int32_t f = factors[k];
        // Rounded Q15 mix: factor 16384 between previous 0 and current 1000 gives 500. The fourth
        // subframe takes the current ISPs unmixed.
        for (int i = 0; i < order; ++i)
            isp[i] = static_cast<int16_t>((int64_t(f) * current[i] + int64_t(32768 - f) * previous[i] + 16384) >> 15);
        amrwbIspToA(isp, az + k * (order + 1), order, false);
    }
    amrwbIspToA(current, az + 3 * (order + 1), order, false);
}

void amrwbWeightA(const int16_t* a, int16_t* weighted, int16_t gamma, int order) noexcept
{
    weighted[0] = a[0];
    int16_t factor = gamma;
    for (int i = 1; i <= order; ++i) {
        // Reads a[i] before writing, so weighting in place works. With gamma 16384 the factors run
        // 16384, 8192, 4096.
        weighted[i] = multRound(a[i], factor);
        factor = multRound(factor, gamma);
    }
}

void amrwbSynthesisFilter(const int16_t* a, int order, const int16_t* x, int16_t* y, int count, int16_t* memory,
                          bool update) noexcept
{
    // Bounds order at 20 and count at 80. Working in this copy also lets x and y be the same
    // array.
    int16_t buffer[20 + 80];
    std::memcpy(buffer, memory, sizeof(int16_t) * size_t(order));
    int16_t* out = buffer + order;
    // The coefficients from a[order] down, for the plain sums that run forward over the past outputs.
    int16_t reversed[20];
    for (int j = 0; j < order; ++j)
        reversed[j] = a[order - j];
    // Every past output read is the memory's or one written here, so their largest magnitude so far bounds the sums.
    const int64_t taps = tapMagnitudes(a + 1, 1, order);
    int32_t largest = largestMagnitude(buffer, order);
    for (int n = 0; n < count; ++n) {
        const int32_t start = multLong(x[n], a[0]);
        // Both branches subtract the same products; the plain sum is taken only if the bound on
        // the past outputs shows that it fits.
        const int32_t sum = chainFits(start, largest, taps) ? plainChain<true>(start, out + n - order, reversed, order)
                                                            : macChain<true>(start, out + n - 1, -1, a + 1, 1, order);
        // The last doubling makes the output even: with zero memory and a[0] = 4096, input 100
        // gives 100 and 101 gives 102.
        out[n] = shl(roundHigh(shlLong(sum, 2)), 1);
        largest = std::max(largest, std::abs(int32_t(out[n])));
    }
    std::memcpy(y, out, sizeof(int16_t) * size_t(count));
    // Without the update the caller can filter again from the same starting memory.
    if (update)
        std::memcpy(memory, out + count - order, sizeof(int16_t) * size_t(order));
}
