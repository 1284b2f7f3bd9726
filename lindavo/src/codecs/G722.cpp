#include "codecs/G722.h"

#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <array>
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
    // bits: no saturation. The step takes the sign of the product of the differences. Downwards, so that each
    // delay word is read before it moves up, the terms summed as they come (they are exact, see above).
    const int32_t step = dq == 0 ? 0 : 128;
    int32_t sz = 0;
    int32_t magnitudes = 0;
#pragma GCC unroll 6
    for (int i = 5; i >= 0; --i) {
        const int32_t flip = (dq ^ int32_t(band.d[i + 1])) >> 31;
        const int32_t b = ((int32_t(band.b[i]) * 32640) >> 15) + ((step ^ flip) - flip);
        const int32_t d = i == 0 ? dq : int32_t(band.d[i]);
        band.b[i] = static_cast<Word>(b);
        band.d[i + 1] = static_cast<Word>(d);
        const int32_t term = (2 * d * b) >> 15;
        sz += term;
        magnitudes += term < 0 ? -term : term;
    }
    band.d[0] = static_cast<Word>(dq);
    // The sum saturates step by step only where its terms' magnitudes could leave 16 bits.
    if (magnitudes > 32767) {
        sz = 0;
        for (int i = 5; i >= 0; --i)
            sz = add(sz, (2 * int32_t(band.d[i + 1]) * int32_t(band.b[i])) >> 15);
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

    band.sz = static_cast<Word>(sz);

    band.r[0] = reconstructed;
    band.r[2] = band.r[1];
    band.r[1] = band.r[0];
    band.sp = add(mult(add(band.r[1], band.r[1]), band.a[0]), mult(add(band.r[2], band.r[2]), band.a[1]));
    band.s = add(band.sp, sz);
}

// The step size of every scale factor, by its bits above the sixth, which alone decide it: one load in place of
// the lookup, the shifts and the saturation on each code's chain.
template <int32_t most, int32_t base>
constexpr auto kStepOfScale = [] {
    std::array<int16_t, size_t(most / 64 + 1)> steps{};
    for (int32_t k = 0; k <= most / 64; ++k)
        steps[size_t(k)] = scale(k << 6, base);
    return steps;
}();

// Lower-band scale factor after the code IL.
template <typename Word>
void adaptLowScale(G722BandState<Word>& band, int32_t il) noexcept
{
    const int32_t nb = std::clamp<int32_t>(add(mult(band.nb, 32512), kG722Wl[il >> 2]), 0, 18432);
    band.nb = static_cast<Word>(nb);
    band.det = kStepOfScale<18432, 8>[size_t(nb >> 6)];
}

template <typename Word>
void adaptHighScale(G722BandState<Word>& band, int32_t ih) noexcept
{
    const int32_t nb = std::clamp<int32_t>(add(mult(band.nb, 32512), kG722Wh[ih]), 0, 22528);
    band.nb = static_cast<Word>(nb);
    band.det = kStepOfScale<22528, 10>[size_t(nb >> 6)];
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

// The two bands of one code, to the QMF's inputs: their difference and their sum.
template <typename Word>
void decodeBands(G722CoreState<Word>& state, int32_t code, int32_t mode, int16_t& difference, int16_t& sum) noexcept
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

    difference = sub(rl, rh);
    sum = add(rl, rh);
}

// Codes to samples a run at a time: the bands of every code first, then the receive QMF over the run, each output
// pair's tap sums across the run side by side instead of one pair's after the other's, the line's last eleven pairs
// before the run's. The line is left as the pair by pair filter leaves it: the newest pair at its start, the
// eleven before it behind.
template <typename Word, typename Code>
void decodeCodes(G722CoreState<Word>& state, Code code, int32_t count, int32_t mode, int16_t* out) noexcept
{
    constexpr int32_t kept = 11;
    constexpr int32_t run = 160;
    Word* line = state.receiveLine;
    if (!state.receiveLineValid) {
        std::fill(line, line + 24, Word(0));
        state.receiveLineValid = 1;
    }
    // Oldest first: differences and sums of the kept pairs, then of the run's.
    int16_t differences[kept + run];
    int16_t sums[kept + run];
    for (int32_t m = 0; m < kept; ++m) {
        differences[kept - 1 - m] = static_cast<int16_t>(line[2 + 2 * m]);
        sums[kept - 1 - m] = static_cast<int16_t>(line[3 + 2 * m]);
    }
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(run, count - done);
        for (int32_t i = 0; i < n; ++i)
            decodeBands(state, code(done + i), mode, differences[kept + i], sums[kept + i]);
        int32_t even[run] = {};
        int32_t odd[run] = {};
        for (int32_t m = 0; m < 12; ++m) {
            const int32_t evenTap = kG722QmfDoubled[2 * m];
            const int32_t oddTap = kG722QmfDoubled[2 * m + 1];
            const int16_t* const d = differences + kept - m;
            const int16_t* const s = sums + kept - m;
            for (int32_t i = 0; i < n; ++i) {
                even[i] += evenTap * int32_t(d[i]);
                odd[i] += oddTap * int32_t(s[i]);
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = static_cast<int16_t>(shlLong(even[i], 4) >> 16);
            out[2 * (done + i) + 1] = static_cast<int16_t>(shlLong(odd[i], 4) >> 16);
        }
        std::memmove(differences, differences + n, sizeof differences[0] * kept);
        std::memmove(sums, sums + n, sizeof sums[0] * kept);
        done += n;
    }
    if (count <= 0)
        return;
    line[0] = differences[kept - 1];
    line[1] = sums[kept - 1];
    for (int32_t m = 0; m < kept; ++m) {
        line[2 + 2 * m] = differences[kept - 1 - m];
        line[3 + 2 * m] = sums[kept - 1 - m];
    }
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
    decodeCodes(
        state, [&](int32_t i) { return int32_t(codes[i]); }, codes.size(), mode, samples);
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
    decodeCodes(
        state, [&](int32_t i) { return codes[i] & 255; }, words, mode, samples);
    return 2 * words;
}
