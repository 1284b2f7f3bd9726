#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbMath.h"
#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace CodecSaturating;

namespace
{

#include "codecs/AmrwbTables.inc"

constexpr int kOrder = 16;
constexpr int kSubframe = 64;
constexpr int kSubframe16k = 80;

// 1/A(z) on the excitation in 32 bits, kept as an upper half and 12 lower bits.
void synthesis32(const int16_t* a, const int16_t* excitation, int16_t q, int16_t* high, int16_t* low)
{
    const int16_t a0 = shr(a[0], 4 + q);
    // The coefficients from a[16] down, so that each sum runs forward over the past outputs.
    int16_t reversed[kOrder];
    for (int j = 0; j < kOrder; ++j)
        reversed[j] = a[kOrder - j];
    // Every past half read is the memory's or one written here, so their largest magnitudes so far bound the sums.
    const int64_t taps = tapMagnitudes(reversed, 1, kOrder);
    int32_t largestLow = largestMagnitude(low - kOrder, kOrder);
    int32_t largestHigh = largestMagnitude(high - kOrder, kOrder);
    for (int n = 0; n < kSubframe; ++n) {
        int32_t sum = macChainWithin<true>(0, low + n - kOrder, reversed, kOrder, largestLow, taps);
        sum >>= 12;
        sum = macLong(sum, excitation[n], a0);
        sum = macChainWithin<true>(sum, high + n - kOrder, reversed, kOrder, largestHigh, taps);
        sum = shlLong(sum, 3);
        high[n] = extractHigh(sum);
        low[n] = static_cast<int16_t>((sum >> 4) - (int32_t(high[n]) << 12));
        largestLow = std::max(largestLow, std::abs(int32_t(low[n])));
        largestHigh = std::max(largestHigh, std::abs(int32_t(high[n])));
    }
}

void deemphasis32(const int16_t* high, const int16_t* low, int16_t* y, int16_t& memory)
{
    for (int n = 0; n < kSubframe; ++n) {
        int32_t value = (int32_t(high[n]) << 16) + (int32_t(low[n]) << 4);
        value = shlLong(value, 3);
        // The feedback's sum wraps past 32 bits, and so does the rounding just under the top, as the reference
        // decoder's do.
        value = amrwbWrappingAdd(value, int32_t(memory) * 22282);
        y[n] = amrwbRoundWrapping(shlLong(value, 1));
        memory = y[n];
    }
}

constexpr int16_t kHighPass50B[3] = {4053, -8106, 4053};
constexpr int16_t kHighPass50A[3] = {8192, 16211, -8021};
constexpr int16_t kHighPass400B[3] = {915, -1830, 915};
constexpr int16_t kHighPass400A[3] = {16384, 29280, -14160};

// Whether the feedback on the stored lower halves, bits 1 to 15 of an output (0 to 32767), keeps every partial sum
// from the rounding half within 32 bits.
constexpr bool lowerHalvesFit(const int16_t* a) noexcept
{
    int64_t least = int64_t(1) << 14;
    int64_t most = least;
    for (int i = 1; i <= 2; ++i) {
        (a[i] < 0 ? least : most) += 2 * 32767 * int64_t(a[i]);
        if (least < INT32_MIN || most > INT32_MAX)
            return false;
    }
    return true;
}
static_assert(lowerHalvesFit(kHighPass50A) && lowerHalvesFit(kHighPass400A));

// Second-order section with its output kept in double precision: memory y2 hi/lo, y1 hi/lo, x0, x1. The stored
// output wraps past 32 bits, as the reference decoder's does; the returned one saturates, and its rounding wraps
// just under the top as the reference decoder's does. The lower halves' part of the sum cannot saturate
// (lowerHalvesFit); the rest is bounded by the largest input and upper half so far.
void highPass(int16_t* signal, int count, int16_t* memory, const int16_t* b, const int16_t* a, int storeShift,
              int outputShift)
{
    int16_t& y2Hi = memory[0];
    int16_t& y2Lo = memory[1];
    int16_t& y1Hi = memory[2];
    int16_t& y1Lo = memory[3];
    int16_t& x0 = memory[4];
    int16_t& x1 = memory[5];
    const int64_t taps = tapMagnitudes(a + 1, 1, 2) + tapMagnitudes(b, 1, 3);
    int32_t largest = std::max({largestMagnitude(signal, count), std::abs(int32_t(y2Hi)), std::abs(int32_t(y1Hi)),
                                std::abs(int32_t(x0)), std::abs(int32_t(x1))});
    for (int n = 0; n < count; ++n) {
        const int16_t x2 = x1;
        x1 = x0;
        x0 = signal[n];
        int32_t sum = ((int32_t(1) << 14) + 2 * (int32_t(y1Lo) * a[1] + int32_t(y2Lo) * a[2])) >> 15;
        if (chainFits(sum, largest, taps)) {
            sum += 2 * (int32_t(y1Hi) * a[1] + int32_t(y2Hi) * a[2] + int32_t(x0) * b[0] + int32_t(x1) * b[1] +
                        int32_t(x2) * b[2]);
        } else {
            sum = macLong(sum, y1Hi, a[1]);
            sum = macLong(sum, y2Hi, a[2]);
            sum = macLong(sum, x0, b[0]);
            sum = macLong(sum, x1, b[1]);
            sum = macLong(sum, x2, b[2]);
        }
        const int32_t stored = amrwbWrappingShl(sum, storeShift);
        y2Hi = y1Hi;
        y2Lo = y1Lo;
        y1Hi = extractHigh(stored);
        y1Lo = static_cast<int16_t>((stored >> 1) - (int32_t(y1Hi) << 15));
        signal[n] = amrwbRoundWrapping(shlLong(stored, outputShift - storeShift));
        largest = std::max(largest, std::abs(int32_t(y1Hi)));
    }
}

// The upsampling filter's five phases, and the largest of their tap magnitudes.
constexpr auto kFirUpPhases = amrwbPhases<5, 24>(kAmrwbFirUp);
constexpr int64_t kFirUpTaps = [] {
    int64_t largest = 0;
    for (const auto& phase : kFirUpPhases)
        largest = std::max(largest, tapMagnitudes(phase.data(), 1, 24));
    return largest;
}();

// 64 samples at 12.8 kHz to 80 at 16 kHz, 12 samples of delay.
void upsample(const int16_t* x, int16_t* y, int16_t* memory)
{
    int16_t buffer[24 + kSubframe];
    std::memcpy(buffer, memory, sizeof(int16_t) * 24);
    std::memcpy(buffer + 24, x, sizeof(int16_t) * kSubframe);
    const int32_t largest = largestMagnitude(buffer, 24 + kSubframe);
    for (int j = 0; j < kSubframe16k; ++j) {
        const int32_t position4 = 4 * j;
        const int position = (position4 * 6554) >> 15;
        const int fraction = position4 - 5 * position;
        const int16_t* taps = buffer + position + 1;
        const int32_t sum = macChainWithin(0, taps, kFirUpPhases[size_t(4 - fraction)].data(), 24, largest, kFirUpTaps);
        y[j] = roundHigh(shlLong(sum, 1));
    }
    std::memcpy(memory, buffer + kSubframe, sizeof(int16_t) * 24);
}

// 31 taps over 80 samples, the sum shifted right by `sumShift` before rounding: the band-pass's 3 takes its quarter
// of the doubled noise, whose three lowest bits the caller clears on entry.
void fir31(int16_t* signal, int16_t* memory, const int16_t* taps, int sumShift)
{
    int16_t buffer[30 + kSubframe16k];
    std::memcpy(buffer, memory, sizeof(int16_t) * 30);
    std::memcpy(buffer + 30, signal, sizeof(int16_t) * kSubframe16k);
    const int32_t largest = largestMagnitude(buffer, 30 + kSubframe16k);
    const int64_t magnitudes = tapMagnitudes(taps, 1, 31);
    for (int i = 0; i < kSubframe16k; ++i)
        signal[i] = roundHigh(macChainWithin(0, buffer + i, taps, 31, largest, magnitudes) >> sumShift);
    std::memcpy(memory, buffer + kSubframe16k, sizeof(int16_t) * 30);
}

// Extends the ISF vector to order 20 and rescales it from 12.8 to 16 kHz sampling: the upper spacings repeat the
// pattern of the lag whose spacings correlate best, stretched so that the top one lands where the lower ISFs
// place the band's end.
void extrapolateIsf(const int16_t* isf, int16_t* extended)
{
    constexpr int kExtended = 20;
    std::memcpy(extended, isf, sizeof(int16_t) * (kOrder - 1));
    extended[kExtended - 1] = isf[kOrder - 1];

    int16_t spacing[kOrder - 2];
    for (int i = 0; i < kOrder - 2; ++i)
        spacing[i] = sub(isf[i + 1], isf[i]);
    int32_t sum = 0;
    for (int i = 2; i < kOrder - 2; ++i)
        sum = macLong(sum, spacing[i], 2731);
    const int16_t mean = roundHigh(sum);
    int16_t largest = 0;
    for (int16_t value : spacing)
        largest = std::max(largest, value);
    const int16_t up = normShort(largest);
    for (int16_t& value : spacing)
        value = shl(value, up);
    const int16_t scaledMean = shl(mean, up);
    int32_t best = INT32_MIN;
    int lag = 0;
    for (int candidate = 0; candidate < 3; ++candidate) {
        int32_t correlation = 0;
        for (int i = 7; i < kOrder - 2; ++i)
            correlation =
                macLong(correlation, sub(spacing[i], scaledMean), sub(spacing[i - 2 - candidate], scaledMean));
        if (correlation > best) {
            best = correlation;
            lag = candidate;
        }
    }
    // Each new spacing repeats the one a correlation lag below it.
    const int back = lag + 2;
    for (int i = kOrder - 1; i < kExtended - 1; ++i)
        extended[i] = add(extended[i - 1], sub(extended[i - back], extended[i - back - 1]));

    int16_t top = add(mult(sub(sub(isf[2], isf[3]), isf[4]), 5461), 20390);
    if (top > 19456)
        top = 19456;
    int16_t wanted = sub(top, isf[kOrder - 2]);
    int16_t reached = sub(extended[kExtended - 2], isf[kOrder - 2]);
    int16_t added[kExtended - kOrder];
    if (reached > 0 && wanted > 0) {
        const int16_t reachedShift = normShort(reached);
        const int16_t wantedShift = static_cast<int16_t>(normShort(wanted) - 1);
        const int16_t factor = divShort(shl(wanted, wantedShift), shl(reached, reachedShift));
        const int16_t back2 = static_cast<int16_t>(reachedShift - wantedShift);
        for (int i = kOrder - 1; i < kExtended - 1; ++i)
            added[i - (kOrder - 1)] = shl(mult(sub(extended[i], extended[i - 1]), factor), back2);
    } else {
        for (int i = kOrder - 1; i < kExtended - 1; ++i)
            added[i - (kOrder - 1)] = sub(extended[i], extended[i - 1]);
    }
    for (int i = 1; i < kExtended - kOrder; ++i) {
        if (add(added[i], added[i - 1]) < 1280) {
            if (added[i] > added[i - 1])
                added[i - 1] = sub(1280, added[i]);
            else
                added[i] = sub(1280, added[i - 1]);
        }
    }
    for (int i = kOrder - 1; i < kExtended - 1; ++i)
        extended[i] = add(extended[i - 1], added[i - (kOrder - 1)]);
    for (int i = 0; i < kExtended - 1; ++i)
        extended[i] = mult(extended[i], 26214);
}

} // namespace

void amrwbSynthesizeSubframe(const int16_t* a, int16_t* excitation, int16_t q, int16_t* output,
                             int16_t highBandGainIndex, const int16_t* highBandIsf, int16_t mode, uint8_t dtxState,
                             bool badFrame, AmrwbDecoderState& state) noexcept
{
    int16_t high[kOrder + kSubframe];
    int16_t low[kOrder + kSubframe];
    std::memcpy(high, state.synthesisHigh, sizeof(state.synthesisHigh));
    std::memcpy(low, state.synthesisLow, sizeof(state.synthesisLow));
    synthesis32(a, excitation, q, high + kOrder, low + kOrder);
    std::memcpy(state.synthesisHigh, high + kSubframe, sizeof(state.synthesisHigh));
    std::memcpy(state.synthesisLow, low + kSubframe, sizeof(state.synthesisLow));

    int16_t synthesis[kSubframe];
    deemphasis32(high + kOrder, low + kOrder, synthesis, state.deemphasisMemory);
    highPass(synthesis, kSubframe, state.highPass50Memory, kHighPass50B, kHighPass50A, 2, 3);
    upsample(synthesis, output, state.upsamplingMemory);

    int16_t noise[kSubframe16k];
    for (int16_t& sample : noise)
        sample = static_cast<int16_t>(amrwbRandom(state.highBandSeed) >> 3);

    // Rounded as the stored excitation's rescaling is, the half added with saturation.
    for (int i = 0; i < kSubframe; ++i)
        excitation[i] = shrRoundSaturated(excitation[i], 3);
    q = static_cast<int16_t>(q - 3);
    int16_t excitationExponent = 0;
    const int16_t excitationEnergy =
        extractHigh(amrwbDotProduct12(excitation, excitation, kSubframe, excitationExponent));
    excitationExponent = static_cast<int16_t>(excitationExponent - 2 * q);
    int16_t noiseExponent = 0;
    int16_t noiseEnergy = extractHigh(amrwbDotProduct12(noise, noise, kSubframe16k, noiseExponent));
    if (noiseEnergy > excitationEnergy) {
        noiseEnergy = static_cast<int16_t>(noiseEnergy >> 1);
        ++noiseExponent;
    }
    int32_t ratio = int32_t(divShort(noiseEnergy, excitationEnergy)) << 16;
    int16_t ratioExponent = static_cast<int16_t>(noiseExponent - excitationExponent);
    amrwbInverseSqrt(ratio, ratioExponent);
    // Twice the root, saturating at 32767; the band-pass's division by 8 takes the factor back. A right shift of 16
    // or more counts 16 fewer, as the reference decoder's does: a silent excitation at a scale of 6 or more (a
    // muted lost frame) leaves the band at the level of the energy's floor, not silent.
    int16_t gainShift = static_cast<int16_t>(-(ratioExponent + 1));
    if (gainShift >= 16)
        gainShift = static_cast<int16_t>(gainShift - 16);
    const int16_t gain = extractHigh(shrLong(ratio, gainShift));
    for (int16_t& sample : noise)
        sample = mult(sample, gain);

    // The tilt reads the filter's own output, its numerator's scale of about 1/16 kept: the ringing of a muted
    // lost frame then rounds to the near-silence whose tilt the reference decoder's band level follows.
    int16_t tilted[kSubframe];
    std::memcpy(tilted, synthesis, sizeof(tilted));
    highPass(tilted, kSubframe, state.highPass400Memory, kHighPass400B, kHighPass400A, 1, 1);
    int32_t r0 = 1;
    int32_t r1 = 1;
    for (int i = 0; i < kSubframe; ++i)
        r0 = macLong(r0, tilted[i], tilted[i]);
    for (int i = 1; i < kSubframe; ++i)
        r1 = macLong(r1, tilted[i], tilted[i - 1]);
    // Both sums keep their upper halves truncated, as the reference decoder's tilt does.
    const int16_t shift = normLong(r0);
    const int16_t r0h = extractHigh(shlLong(r0, shift));
    const int16_t r1h = extractHigh(shrLong(r1, -shift));
    const int16_t fac = r1h <= 0 ? int16_t(0) : divShort(r1h, r0h);

    const int16_t gain1 = sub(32767, fac);
    const int16_t gain2 = shl(mult(gain1, 20480), 1);
    const int16_t w1 = state.inactivityCount > 0 ? int16_t(0) : int16_t(32767);
    const int16_t w2 = state.inactivityCount > 0 ? int16_t(32767) : int16_t(0);
    int16_t estimate = add(mult(w1, gain1), mult(w2, gain2));
    if (estimate != 0)
        estimate = add(estimate, 1);
    if (estimate < 3277)
        estimate = 3277;

    const bool decodedGain = mode == 8 && !badFrame;
    if (decodedGain) {
        for (int16_t& sample : noise)
            sample = static_cast<int16_t>(shl(mult(sample, kAmrwbHpGain[highBandGainIndex]), 1) & ~1);
    } else {
        for (int16_t& sample : noise)
            sample = mult(sample, estimate);
    }

    if (mode == 0 && dtxState == 0) {
        int16_t isf20[20];
        int16_t isp20[20];
        int16_t a20[21];
        int16_t weighted[21];
        extrapolateIsf(highBandIsf, isf20);
        amrwbIsfToIsp(isf20, isp20, 20);
        amrwbIspToA(isp20, a20, 20, false);
        amrwbWeightA(a20, weighted, 29491, 20);
        amrwbSynthesisFilter(weighted, 20, noise, noise, kSubframe16k, state.highBandSynthesisMemory, true);
    } else {
        int16_t weighted[kOrder + 1];
        amrwbWeightA(a, weighted, 19661, kOrder);
        // The filter's memory keeps the scale every mode shares, so a change of mode or a lost frame continues from it.
        amrwbSynthesisFilter(weighted, kOrder, noise, noise, kSubframe16k, state.highBandSynthesisMemory + 4, true);
    }

    // The band-pass takes its quarter of the half-scale shaped noise on entry, truncated, as the reference decoder
    // does: on the doubled grid that keeps the multiples of 8.
    for (int16_t& sample : noise)
        sample = static_cast<int16_t>(sample & ~7);
    fir31(noise, state.bandPassMemory, kAmrwbFir6k7k, 3);
    if (mode == 8)
        fir31(noise, state.lowPassMemory, kAmrwbFir7k, 0);
    for (int i = 0; i < kSubframe16k; ++i)
        output[i] = add(output[i], noise[i]);
}
