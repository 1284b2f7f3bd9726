/*
 * Encodes pairs of samples to 8-bit G.722 codes and decodes them back, in 32-bit words. Both
 * directions share one loop: a band's difference is rebuilt from the code and the current step
 * size, then adaptLow and adaptHigh renew that step and call adapt for the next prediction.
 * Because this feedback depends on the code and the band's state alone, an encoder and a decoder
 * fed the same codes stay in step. The encoder splits the input with the QMF before the bands, the
 * decoder joins them after. g722IntegerReset must come first, and calls must follow stream order.
 */
#include "codecs/G722Integer.h"

#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cstring>

namespace
{

#include "codecs/G722Tables.inc"

// This core's sums wrap instead of saturating; unsigned arithmetic makes the wrap defined.
constexpr int32_t wrapAdd(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t wrapSub(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t wrapMul(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// For 16-bit values the shift leaves 0 or -1, so zero counts as positive.
constexpr bool sameSign(int32_t x, int32_t y) noexcept
{
    return (x >> 15) == (y >> 15);
}

// Block 4 with the quantised difference dq.
void adapt(G722IntegerBand& band, int32_t dq) noexcept
{
    band.d[0] = dq;
    band.p[0] = wrapAdd(band.sz, dq);
    band.r[0] = wrapAdd(band.s, dq);

    // The pole coefficient stays within ±15360, so four times it fits before the saturation.
    int32_t w = CodecSaturating::sat16(band.a[1] * 4);
    // Negating -32768 gives 32768, which the min below brings back to 32767, so the term becomes
    // 255 and not 256.
    if (sameSign(band.p[0], band.p[1]))
        w = -w;
    int32_t a2 = wrapMul(band.a[2], 32512) >> 15;
    a2 += sameSign(band.p[0], band.p[2]) ? 128 : -128;
    a2 += std::min(w, 32767) >> 7;
    band.a[2] = std::clamp(a2, -12288, 12288);

    int32_t a1 = (wrapMul(band.a[1], 32640) >> 15) + (sameSign(band.p[0], band.p[1]) ? 192 : -192);
    // The bound needs the new a[2]: it runs from 3072 at a[2] = 12288 to 27648 at a[2] = -12288.
    const int32_t bound = 15360 - band.a[2];
    band.a[1] = std::clamp(a1, -bound, bound);

    const int32_t step = dq != 0 ? 128 : 0;
    band.sign[0] = dq >> 15;
    // b[i] is compared with the d[i] it last weighted, so this must run before the delay line
    // moves. With dq zero the step is 0 and the coefficients just leak by 1/256.
    for (int i = 1; i <= 6; ++i) {
        band.sign[i] = band.d[i] >> 15;
        band.b[i] = wrapAdd(band.sign[i] == band.sign[0] ? step : -step, wrapMul(band.b[i], 32640) >> 15);
    }

    for (int i = 6; i >= 1; --i)
        band.d[i] = band.d[i - 1];
    band.r[2] = band.r[1];
    band.r[1] = band.r[0];
    band.p[2] = band.p[1];
    band.p[1] = band.p[0];

    // After the moves index 1 is the newest value. Shifting by 14 instead of 15 doubles the
    // product.
    band.sp = wrapAdd(wrapMul(band.r[1], band.a[1]) >> 14, wrapMul(band.r[2], band.a[2]) >> 14);
    int32_t sz = 0;
    for (int i = 1; i <= 6; ++i)
        sz = wrapAdd(sz, wrapMul(band.b[i], band.d[i]) >> 14);
    band.sz = sz;
    band.s = wrapAdd(band.sp, band.sz);
}

// The low bits of nb pick the mantissa, the high bits the shift: nb = 18432 with base 8 gives 8 -
// 9 = -1, a left shift by one.
int32_t scaled(int32_t nb, int32_t base) noexcept
{
    const int32_t value = kG722Ilb[(nb >> 6) & 31];
    const int32_t shift = base - (nb >> 11);
    return 4 * (shift >= 0 ? value >> shift : value << -shift);
}

void adaptLow(G722IntegerState& state, int32_t il, int32_t dlt) noexcept
{
    // The old factor leaks by 1/128, so 1280 becomes 1270 before the table adds its part. The two
    // lowest bits of il play no role here.
    state.nbl = std::clamp(((state.nbl * 127) >> 7) + kG722Wl[il >> 2], 0, 18432);
    state.detl = scaled(state.nbl, 8);
    adapt(state.low, dlt);
    state.sl = state.low.s;
}

void adaptHigh(G722IntegerState& state, int32_t ih, int32_t dh) noexcept
{
    state.nbh = std::clamp(((state.nbh * 127) >> 7) + kG722Wh[ih], 0, 22528);
    state.deth = scaled(state.nbh, 10);
    adapt(state.high, dh);
    state.sh = state.high.s;
}

int32_t encodePair(G722IntegerState& state, int32_t x1, int32_t x2) noexcept
{
    std::memmove(state.x + 2, state.x, 22 * sizeof(int32_t));
    state.x[1] = x1;
    state.x[0] = x2;
    int32_t even = 0;
    int32_t odd = 0;
    for (int k = 0; k < 12; ++k) {
        even = wrapAdd(even, wrapMul(kG722QmfH[2 * k], state.x[2 * k]));
        odd = wrapAdd(odd, wrapMul(kG722QmfH[2 * k + 1], state.x[2 * k + 1]));
    }
    const int32_t xl = wrapAdd(even, odd) >> 13;
    const int32_t xh = wrapSub(even, odd) >> 13;

    const int32_t el = CodecSaturating::sat16(wrapSub(xl, state.sl));
    // Maps -1 to 0 and -32768 to 32767, so the magnitude stays within 16 bits.
    const int32_t wdl = el < 0 ? -el - 1 : el;
    int32_t level = 30;
    for (int32_t m = 1; m < 30; ++m) {
        if (wdl < wrapMul(state.detl, kG722Q6[m]) >> 12) {
            level = m;
            break;
        }
    }
    const int32_t il = kG722MisIl[(el < 0 ? 0 : 32) + level];
    // The argument is computed before the call, so dlt still uses the step size that il was
    // quantised with.
    adaptLow(state, il, wrapMul(state.detl, kG722Qm4[il >> 2]) >> 15);

    const int32_t eh = wrapSub(xh, state.sh);
    const int32_t wdh = eh < 0 ? wrapSub(-1, eh) : eh;
    const int32_t highLevel = wdh < wrapMul(state.deth, 564) >> 12 ? 1 : 2;
    const int32_t ih = kG722MisIh[(eh < 0 ? 0 : 3) + highLevel];
    adaptHigh(state, ih, wrapMul(state.deth, kG722Qm2[ih]) >> 15);

    return (il + 64 * ih) & 255;
}

void decodeCode(G722IntegerState& state, int32_t code, int16_t* out) noexcept
{
    const int32_t il = code & 63;
    const int32_t ih = (code >> 6) & 3;

    // Output uses all six bits, adaptation just the upper four. This must precede adaptLow, which
    // replaces both sl and detl.
    const int32_t rl = wrapAdd(state.sl, wrapMul(state.detl, kG722Qm6[il]) >> 15);
    adaptLow(state, il, wrapMul(state.detl, kG722Qm4[il >> 2]) >> 15);

    const int32_t dh = wrapMul(state.deth, kG722Qm2[ih]) >> 15;
    const int32_t rh = wrapAdd(state.sh, dh);
    adaptHigh(state, ih, dh);

    std::memmove(state.xd + 1, state.xd, 11 * sizeof(int32_t));
    std::memmove(state.xs + 1, state.xs, 11 * sizeof(int32_t));
    state.xd[0] = wrapSub(rl, rh);
    state.xs[0] = wrapAdd(rl, rh);
    int32_t even = 0;
    int32_t odd = 0;
    for (int k = 0; k < 12; ++k) {
        even = wrapAdd(even, wrapMul(kG722QmfH[2 * k], state.xd[k]));
        odd = wrapAdd(odd, wrapMul(kG722QmfH[2 * k + 1], state.xs[k]));
    }
    // Keeps the low 16 bits, so 32768 comes out as -32768 instead of saturating.
    out[0] = static_cast<int16_t>(static_cast<uint32_t>(even >> 12) & 0xFFFF);
    out[1] = static_cast<int16_t>(static_cast<uint32_t>(odd >> 12) & 0xFFFF);
}

} // namespace

void g722IntegerReset(G722IntegerState& state) noexcept
{
    std::memset(&state, 0, sizeof state);
    // With a zero step the first code's quantised difference would be zero whatever its level.
    state.detl = 32;
    state.deth = 8;
}

void g722IntegerEncode(const int16_t* samples, int16_t* codes, int32_t count, G722IntegerState& state) noexcept
{
    for (int32_t i = 0; i < count / 2; ++i)
        codes[i] = static_cast<int16_t>(encodePair(state, samples[2 * i], samples[2 * i + 1]));
}

void g722IntegerDecode(const int16_t* codes, int16_t* samples, int32_t count, G722IntegerState& state) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        decodeCode(state, codes[i], samples + 2 * i);
}
