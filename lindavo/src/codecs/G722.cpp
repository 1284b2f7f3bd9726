#include "codecs/G722.h"

#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{

#include "codecs/G722Tables.inc"

using namespace CodecSaturating;

constexpr int16_t limit(int32_t value) noexcept
{
    return static_cast<int16_t>(std::clamp(value, -16384, 16383));
}

// Sign bits compared: 0 counts as positive.
constexpr bool sameSign(int32_t x, int32_t y) noexcept
{
    return (x ^ y) >= 0;
}

// 4 × ILB[(NB >> 6) AND 31] >> (base - (NB >> 11)), a negative count shifting left.
constexpr int16_t scale(int32_t nb, int32_t base) noexcept
{
    const int32_t value = kG722Ilb[(nb >> 6) & 31];
    const int32_t shift = base - (nb >> 11);
    return shl(shift >= 0 ? value >> shift : value << -shift, 2);
}

template <typename Word>
void resetBand(G722BandState<Word>& band, int16_t det) noexcept
{
    band = {};
    band.det = det;
}

// The largest step size the scale factor adaptation reaches, over every scale factor from 0 to `most`.
constexpr int32_t largestStep(int32_t most, int32_t base) noexcept
{
    int32_t largest = 0;
    for (int32_t nb = 0; nb <= most; ++nb)
        largest = std::max<int32_t>(largest, scale(nb, base));
    return largest;
}

// The largest quantised difference of each band: the step times its largest level.
constexpr int32_t kLargestLowDifference = (largestStep(18432, 8) * 20456) >> 15;
constexpr int32_t kLargestHighDifference = (largestStep(22528, 10) * 7408) >> 15;
// So a doubled difference stays within 16 bits, and so does its product with any coefficient: the zero
// predictor's terms never saturate.
static_assert(2 * std::max(kLargestLowDifference, kLargestHighDifference) <= 32767);

// Block 4: the predictors adapted to the quantised difference dq, and the next prediction.
template <typename Word>
void adapt(G722BandState<Word>& band, int32_t dq) noexcept
{
    const int16_t partial = add(dq, band.sz);
    const int16_t reconstructed = add(band.s, dq);

    // A 16-bit coefficient leaky by 32640 / 32768 lies within -32640 to 32639, so the step of 128 keeps it in 16
    // bits: no saturation. The step takes the sign of the product of the differences. Worked on in locals, stored
    // once: the sums below read them at once.
    const int32_t step = dq == 0 ? 0 : 128;
    int32_t b[6];
    int32_t d[6];
    for (int i = 0; i < 6; ++i) {
        const int32_t flip = (dq ^ int32_t(band.d[i + 1])) >> 31;
        b[i] = ((int32_t(band.b[i]) * 32640) >> 15) + ((step ^ flip) - flip);
        d[i] = i == 0 ? dq : int32_t(band.d[i]);
    }
    band.d[0] = static_cast<Word>(dq);
    for (int i = 0; i < 6; ++i) {
        band.b[i] = static_cast<Word>(b[i]);
        band.d[i + 1] = static_cast<Word>(d[i]);
    }

    band.p[0] = partial;
    int32_t wd = shl(band.a[0], 2);
    if (sameSign(band.p[0], band.p[1]))
        wd = negate(wd);
    int32_t a2 = add(add(shr(wd, 7), sameSign(band.p[0], band.p[2]) ? 128 : -128), mult(band.a[1], 32512));
    a2 = std::clamp(a2, -12288, 12288);
    int32_t a1 = add(sameSign(band.p[0], band.p[1]) ? 192 : -192, mult(band.a[0], 32640));
    const int32_t bound = sub(15360, a2);
    a1 = std::clamp(a1, -bound, bound);
    band.a[0] = static_cast<Word>(a1);
    band.a[1] = static_cast<Word>(a2);
    band.p[2] = band.p[1];
    band.p[1] = band.p[0];

    // The terms are exact (see above); their sum saturates step by step only where it can leave 16 bits.
    int32_t terms[6];
    int32_t magnitudes = 0;
    for (int i = 0; i < 6; ++i) {
        terms[i] = (2 * d[i] * b[i]) >> 15;
        magnitudes += terms[i] < 0 ? -terms[i] : terms[i];
    }
    int32_t sz = 0;
    if (magnitudes <= 32767) {
        for (const int32_t term : terms)
            sz += term;
    } else {
        for (int i = 5; i >= 0; --i)
            sz = add(sz, terms[i]);
    }
    band.sz = static_cast<Word>(sz);

    band.r[0] = reconstructed;
    band.r[2] = band.r[1];
    band.r[1] = band.r[0];
    band.sp = add(mult(add(band.r[1], band.r[1]), band.a[0]), mult(add(band.r[2], band.r[2]), band.a[1]));
    band.s = add(band.sp, sz);
}

// Lower-band scale factor after the code IL.
template <typename Word>
void adaptLowScale(G722BandState<Word>& band, int32_t il) noexcept
{
    band.nb = static_cast<Word>(std::clamp<int32_t>(add(mult(band.nb, 32512), kG722Wl[il >> 2]), 0, 18432));
    band.det = scale(band.nb, 8);
}

template <typename Word>
void adaptHighScale(G722BandState<Word>& band, int32_t ih) noexcept
{
    band.nb = static_cast<Word>(std::clamp<int32_t>(add(mult(band.nb, 32512), kG722Wh[ih]), 0, 22528));
    band.det = scale(band.nb, 10);
}

// Magnitude of a difference for the quantisers: a negative value maps to -value - 1.
constexpr int32_t magnitude(int32_t difference) noexcept
{
    return difference >= 0 ? difference : sub(32767, difference & 32767);
}

// The even and odd tap sums, after which the line moves on by two samples. Their magnitudes stay below
// 25928 × 32768, so the reference's saturating sums never saturate here. The line moves through a copy, which
// the compiler makes in wide words.
template <typename Word>
std::pair<int32_t, int32_t> filterQmf(Word* line) noexcept
{
    int32_t even = 0;
    int32_t odd = 0;
    for (int i = 0; i < 12; ++i) {
        even += kG722QmfDoubled[2 * i] * int32_t(line[2 * i]);
        odd += kG722QmfDoubled[2 * i + 1] * int32_t(line[2 * i + 1]);
    }
    Word kept[22];
    std::memcpy(kept, line, sizeof kept);
    std::memcpy(line + 2, kept, sizeof kept);
    return {even, odd};
}

template <typename Word>
uint8_t encodePair(G722CoreState<Word>& state, int32_t x1, int32_t x2) noexcept
{
    Word* line = state.transmitLine;
    if (!state.transmitLineValid) {
        std::fill(line, line + 24, Word(0));
        state.transmitLineValid = 1;
    }
    line[0] = static_cast<Word>(x2);
    line[1] = static_cast<Word>(x1);
    const auto [even, odd] = filterQmf(line);
    const int32_t sum = addLong(even, odd);
    const int32_t difference = subLong(even, odd);
    const int16_t xl = limit(addLong(sum, sum) >> 16);
    const int16_t xh = limit(addLong(difference, difference) >> 16);

    G722BandState<Word>& low = state.low;
    const int16_t el = sub(xl, low.s);
    const int32_t wdl = magnitude(el);
    int32_t level = 30;
    for (int32_t m = 1; m < 30; ++m) {
        if (wdl < mult(shl(kG722Q6[m], 3), low.det)) {
            level = m;
            break;
        }
    }
    const int32_t il = kG722MisIl[(el < 0 ? 0 : 32) + level];
    const int16_t dlt = mult(low.det, kG722Qm4[il >> 2]);
    adaptLowScale(low, il);
    adapt(low, dlt);

    G722BandState<Word>& high = state.high;
    const int16_t eh = sub(xh, high.s);
    const int32_t highLevel = magnitude(eh) >= mult(564 << 3, high.det) ? 2 : 1;
    const int32_t ih = kG722MisIh[(eh < 0 ? 0 : 3) + highLevel];
    const int16_t dh = mult(high.det, kG722Qm2[ih]);
    adaptHighScale(high, ih);
    adapt(high, dh);

    return static_cast<uint8_t>((ih * 64 + il) & 255);
}

template <typename Word>
void decodeCode(G722CoreState<Word>& state, int32_t code, int32_t mode, int16_t* out) noexcept
{
    const int32_t il = code & 63;
    const int32_t ih = (code >> 6) & 3;

    G722BandState<Word>& low = state.low;
    const int32_t level = mode == 0 || mode == 1 ? kG722Qm6[il] : mode == 2 ? kG722Qm5[il >> 1] : kG722Qm4[il >> 2];
    const int16_t rl = limit(add(low.s, mult(low.det, level)));
    const int16_t dlt = mult(low.det, kG722Qm4[il >> 2]);
    adaptLowScale(low, il);
    adapt(low, dlt);

    G722BandState<Word>& high = state.high;
    const int16_t dh = mult(high.det, kG722Qm2[ih]);
    const int16_t rh = limit(add(high.s, dh));
    adaptHighScale(high, ih);
    adapt(high, dh);

    Word* line = state.receiveLine;
    if (!state.receiveLineValid) {
        std::fill(line, line + 24, Word(0));
        state.receiveLineValid = 1;
    }
    line[0] = sub(rl, rh);
    line[1] = add(rl, rh);
    const auto [even, odd] = filterQmf(line);
    out[0] = static_cast<int16_t>(shlLong(even, 4) >> 16);
    out[1] = static_cast<int16_t>(shlLong(odd, 4) >> 16);
}

template <typename Word>
void resetEncoder(G722CoreState<Word>& state) noexcept
{
    resetBand(state.low, 32);
    resetBand(state.high, 8);
    state.transmitLineValid = 0;
}

template <typename Word>
void resetDecoder(G722CoreState<Word>& state) noexcept
{
    resetBand(state.low, 32);
    resetBand(state.high, 8);
    state.receiveLineValid = 0;
}

} // namespace

void g722ModernizedInitEncoder(G722ModernizedState& state) noexcept
{
    resetEncoder(state);
}

void g722ModernizedInitDecoder(G722ModernizedState& state) noexcept
{
    resetDecoder(state);
}

int32_t g722ModernizedEncode(G722ModernizedState& state, qor::array_const_ref<int16_t> samples, uint8_t* codes) noexcept
{
    const int32_t pairs = samples.size() / 2;
    for (int32_t i = 0; i < pairs; ++i)
        codes[i] = encodePair(state, samples[2 * i], samples[2 * i + 1]);
    return pairs;
}

int32_t g722ModernizedDecode(G722ModernizedState& state, qor::array_const_ref<uint8_t> codes, int16_t* samples,
                             int32_t mode) noexcept
{
    for (int32_t i = 0; i < codes.size(); ++i)
        decodeCode(state, codes[i], mode, samples + 2 * i);
    return 2 * codes.size();
}

void g722ReferenceResetEncoder(G722ReferenceState& state) noexcept
{
    resetEncoder(state);
}

void g722ReferenceResetDecoder(G722ReferenceState& state) noexcept
{
    resetDecoder(state);
}

int32_t g722ReferenceEncode(const int16_t* samples, int16_t* codes, int32_t count, G722ReferenceState& state) noexcept
{
    const int32_t pairs = count > 0 ? count / 2 : 0;
    for (int32_t i = 0; i < pairs; ++i)
        codes[i] = encodePair(state, samples[2 * i], samples[2 * i + 1]);
    return pairs;
}

int32_t g722ReferenceDecode(const int16_t* codes, int16_t* samples, int32_t mode, int32_t count,
                            G722ReferenceState& state) noexcept
{
    const int32_t words = count > 0 ? count : 0;
    for (int32_t i = 0; i < words; ++i)
        decodeCode(state, codes[i] & 255, mode, samples + 2 * i);
    return 2 * words;
}
