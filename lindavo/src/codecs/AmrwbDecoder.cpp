/*
 * Decodes AMR-WB frames from unpacked parameters into 320 samples each, in four subframes.
 * amrwbDecodeFrame settles the kind of frame first: comfort noise takes its own path, while speech
 * goes through the ISFs and then, per subframe, long-term prediction, algebraic code, gains,
 * enhancement and synthesis. One parameter pointer runs through these steps and must advance by
 * the mode's counts even over a bad frame. AmrwbDecoderState carries the excitation, predictors
 * and gain memories from frame to frame, so frames have to be decoded in order.
 */
#include "codecs/AmrwbDecoder.h"

#include "codecs/AmrwbFrame.h"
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
constexpr int kFrame = 256;
// A fractional lag reads from lag + 16 samples back, so 248 past samples serve lags up to 232.
constexpr int kPast = 248;
constexpr int kMinLag = 34;

// Every ISF but the last at least `distance` above its predecessor, the first at least `distance`.
void keepSpacing(int16_t* isf, int16_t distance)
{
    // With distance 128, the values 100, 150, 400 become 128, 256, 400: each floor follows from
    // the value already raised.
    int16_t floor = distance;
    for (int i = 0; i < kOrder - 1; ++i) {
        if (isf[i] < floor)
            isf[i] = floor;
        floor = add(isf[i], distance);
    }
}

int16_t median5(const int16_t* x)
{
    int16_t sorted[5];
    std::copy(x, x + 5, sorted);
    std::sort(sorted, sorted + 5);
    return sorted[2];
}

// Newest first. A count below the array's length leaves the entries past it alone, which
// decodeGains uses to keep the oldest energy.
void push(int16_t* history, int count, int16_t value)
{
    std::memmove(history + 1, history, sizeof(int16_t) * size_t(count - 1));
    history[0] = value;
}

// Shifts left with saturation, or right with rounding for a negative count; the half is added in 16 bits, so a
// saturated sample rounds down, as the reference decoder's stored excitation does.
void scaleSignal(int16_t* x, int count, int shift)
{
    for (int i = 0; i < count; ++i)
        x[i] = shift >= 0 ? shl(x[i], shift) : shrRoundSaturated(x[i], -shift);
}

// (exponent + fraction / 32768) × n × 2.
int32_t mpyLog(int16_t exponent, int16_t fraction, int16_t n)
{
    return macLong(multLong(exponent, n), mult(fraction, n), 1);
}

// isfHistory takes good frames only, before spacing; isfPredictionMemory is renewed in both
// branches. The bad branch reads state.previousIsf, which the caller must replace only afterwards.
void decodeIsf(const int16_t* indices, int mode, bool bad, AmrwbDecoderState& state, int16_t* isf)
{
    if (!bad) {
        int16_t residual[kOrder];
        for (int i = 0; i < 9; ++i)
            residual[i] = kAmrwbDico1Isf[indices[0] * 9 + i];
        for (int i = 0; i < 7; ++i)
            residual[i + 9] = kAmrwbDico2Isf[indices[1] * 7 + i];
        auto addSplit = [&](const int16_t* codebook, int index, int first, int count) {
            for (int i = 0; i < count; ++i)
                residual[first + i] = add(residual[first + i], codebook[index * count + i]);
        };
        if (mode == 0) {
            addSplit(kAmrwbDico21Isf36b, indices[2], 0, 5);
            addSplit(kAmrwbDico22Isf36b, indices[3], 5, 4);
            addSplit(kAmrwbDico23Isf36b, indices[4], 9, 7);
        } else {
            addSplit(kAmrwbDico21Isf, indices[2], 0, 3);
            addSplit(kAmrwbDico22Isf, indices[3], 3, 3);
            addSplit(kAmrwbDico23Isf, indices[4], 6, 3);
            addSplit(kAmrwbDico24Isf, indices[5], 9, 3);
            addSplit(kAmrwbDico25Isf, indices[6], 12, 4);
        }
        for (int i = 0; i < kOrder; ++i) {
            // 10923 is one third in Q15: a third of the previous frame's residual predicts this
            // one, so the memory is read before it is overwritten.
            isf[i] = add(add(residual[i], kAmrwbMeanIsf[i]), mult(state.isfPredictionMemory[i], 10923));
            state.isfPredictionMemory[i] = residual[i];
        }
        std::memmove(state.isfHistory[1], state.isfHistory[0], sizeof(state.isfHistory[0]) * 2);
        std::memcpy(state.isfHistory[0], isf, sizeof(state.isfHistory[0]));
    } else {
        for (int i = 0; i < kOrder; ++i) {
            // The mean of the four rounded to nearest, as the reference decoder's is.
            const int32_t sum =
                kAmrwbMeanIsf[i] + state.isfHistory[0][i] + state.isfHistory[1][i] + state.isfHistory[2][i] + 2;
            const int16_t reference = static_cast<int16_t>(sum >> 2);
            // Nine tenths of the last frame's value and one tenth of the reference, so repeated
            // losses drift towards the reference.
            isf[i] = add(mult(state.previousIsf[i], 29491), mult(reference, 3277));
            const int16_t predicted = mult(state.isfPredictionMemory[i], 10923);
            // Keeps half of the residual measured against the reference, which weakens the
            // prediction into the next frame.
            state.isfPredictionMemory[i] = shr(sub(sub(isf[i], reference), predicted), 1);
        }
    }
    keepSpacing(isf, 128);
}

// The fraction counts quarter samples. In modes 0 and 1, index 115 is 91.5, and whole lags start
// with 116 at 92. Above them, index 375 is 127.75, half samples start with 376 at 128 and whole
// lags with 440 at 160.
int16_t decodeAbsoluteLag(int16_t index, int mode, int16_t& fraction)
{
    if (mode <= 1) {
        if (index < 116) {
            fraction = static_cast<int16_t>(2 * (index & 1));
            return static_cast<int16_t>(kMinLag + index / 2);
        }
        fraction = 0;
        return static_cast<int16_t>(index - 24);
    }
    if (index < 376) {
        fraction = static_cast<int16_t>(index & 3);
        return static_cast<int16_t>(kMinLag + index / 4);
    }
    if (index < 440) {
        fraction = static_cast<int16_t>(2 * ((index - 376) & 1));
        return static_cast<int16_t>(128 + (index - 376) / 2);
    }
    fraction = 0;
    return static_cast<int16_t>(index - 280);
}

constexpr auto kInter4Phases = amrwbPhases<4, 32>(kAmrwbInter4);

// The adaptive codebook: 65 samples of the past excitation at lag + fraction / 4.
void predictLongTerm(int16_t* excitation, int16_t lag, int16_t fraction)
{
    // The 32 taps span 15 samples before the delayed one to 16 after it. At a whole lag of 34,
    // output 18 is the first to read output 0, so the samples must be made in order.
    const int16_t* x = excitation - lag - 15;
    int first = 3;
    if (fraction > 0) {
        --x;
        first = fraction - 1;
    }
    // A short lag reads outputs written here: the largest magnitude of the span before and of those bounds the sums.
    const int16_t* phase = kInter4Phases[size_t(first)].data();
    const int64_t taps = tapMagnitudes(phase, 1, 32);
    int32_t largest = largestMagnitude(x, kSubframe + 32);
    // Sample 64 lies past the subframe and is there for the smoothing filter in amrwbDecodeFrame,
    // which reads one sample ahead.
    for (int j = 0; j <= kSubframe; ++j) {
        const int32_t sum = macChainWithin(0, x + j, phase, 32, largest, taps);
        // The doubling wraps past 32 bits, as the reference decoder's does.
        excitation[j] = roundHigh(amrwbWrappingShl(sum, 1));
        largest = std::max(largest, std::abs(int32_t(excitation[j])));
    }
}

// Pulse positions within a track (0 to 15), 16 added for a negative pulse.
void onePulse(int32_t index, int n, int offset, int16_t* positions)
{
    // Only the low n + 1 bits are read, so other bits may stay above them. With n = 4, index 21 is
    // a negative pulse at position 5.
    int position = int(index & ((1 << n) - 1)) + offset;
    if ((index >> n) & 1)
        position += 16;
    positions[0] = static_cast<int16_t>(position);
}

void twoPulses(int32_t index, int n, int offset, int16_t* positions)
{
    // One sign bit serves both pulses, because their order tells whether the signs differ. With n
    // = 4, 0x35 gives 3 and 5, both positive; 0x53 gives 5 positive and 3 negative.
    const int mask = (1 << n) - 1;
    int first = int((index >> n) & mask) + offset;
    int second = int(index & mask) + offset;
    const bool negative = ((index >> (2 * n)) & 1) != 0;
    if (second < first) {
        if (negative)
            first += 16;
        else
            second += 16;
    } else if (negative) {
        first += 16;
        second += 16;
    }
    positions[0] = static_cast<int16_t>(first);
    positions[1] = static_cast<int16_t>(second);
}

void threePulses(int32_t index, int n, int offset, int16_t* positions)
{
    // 3n + 1 bits: two pulses confined to the half of the track that bit 2n - 1 picks, then one
    // pulse anywhere in the track.
    int half = offset;
    if ((index >> (2 * n - 1)) & 1)
        half += 1 << (n - 1);
    twoPulses(index & ((1 << (2 * n - 1)) - 1), n - 1, half, positions);
    onePulse((index >> (2 * n)) & ((1 << (n + 1)) - 1), n, offset, positions + 2);
}

// Four pulses in 4n + 1 bits: two in one half, two anywhere.
void fourPulsesOdd(int32_t index, int n, int offset, int16_t* positions)
{
    int half = offset;
    if ((index >> (2 * n - 1)) & 1)
        half += 1 << (n - 1);
    twoPulses(index & ((1 << (2 * n - 1)) - 1), n - 1, half, positions);
    twoPulses((index >> (2 * n)) & ((1 << (2 * n + 1)) - 1), n, offset, positions + 2);
}

void fourPulses(int32_t index, int n, int offset, int16_t* positions)
{
    // 4n bits: the top two tell how the pulses split between the halves of the track: all in one,
    // 1 + 3, 2 + 2 or 3 + 1. Within a half, a position takes one bit less.
    const int n1 = n - 1;
    const int upper = offset + (1 << n1);
    switch ((index >> (4 * n - 2)) & 3) {
    case 0:
        fourPulsesOdd(index, n1, ((index >> (4 * n1 + 1)) & 1) ? upper : offset, positions);
        break;
    case 1:
        onePulse(index >> (3 * n1 + 1), n1, offset, positions);
        threePulses(index, n1, upper, positions + 1);
        break;
    case 2:
        twoPulses(index >> (2 * n1 + 1), n1, offset, positions);
        twoPulses(index, n1, upper, positions + 2);
        break;
    default:
        threePulses(index >> (n1 + 1), n1, offset, positions);
        onePulse(index, n1, upper, positions + 3);
        break;
    }
}

void fivePulses(int32_t index, int n, int offset, int16_t* positions)
{
    // 5n bits: three pulses in the half that the top bit picks, and two anywhere, read from the
    // low 2n + 1 bits.
    const int n1 = n - 1;
    const int section = ((index >> (5 * n - 1)) & 1) ? offset + (1 << n1) : offset;
    threePulses(index >> (2 * n + 1), n1, section, positions);
    twoPulses(index, n, offset, positions + 3);
}

void sixPulses(int32_t index, int n, int offset, int16_t* positions)
{
    const int n1 = n - 1;
    const int upper = offset + (1 << n1);
    // Bit 6n - 5 names the fuller half in the first three cases. With three pulses in each half it
    // belongs to a pulse field instead: with n = 4 the two fields fill bits 0 to 19.
    const bool high = ((index >> (6 * n - 5)) & 1) != 0;
    const int chosen = high ? upper : offset;
    const int other = high ? offset : upper;
    switch ((index >> (6 * n - 4)) & 3) {
    case 0:
        fivePulses(index >> n, n1, chosen, positions);
        onePulse(index, n1, chosen, positions + 5);
        break;
    case 1:
        fivePulses(index >> n, n1, chosen, positions);
        onePulse(index, n1, other, positions + 5);
        break;
    case 2:
        fourPulses(index >> (2 * n1 + 1), n1, chosen, positions);
        twoPulses(index, n1, other, positions + 4);
        break;
    default:
        threePulses(index >> (3 * n1 + 1), n1, offset, positions);
        threePulses(index, n1, upper, positions + 3);
        break;
    }
}

void placePulses(int16_t* code, int track, const int16_t* positions, int count)
{
    for (int p = 0; p < count; ++p) {
        // The four tracks interleave: position 5 of track 2 is sample 22. A unit pulse is 512 in
        // Q9, and pulses on one place add up.
        const int i = (positions[p] & 15) * 4 + track;
        code[i] = static_cast<int16_t>(code[i] + ((positions[p] & 16) ? -512 : 512));
    }
}

// The algebraic code of one subframe from its indices.
void decodeAlgebraic(const int16_t* indices, int mode, int16_t* code)
{
    std::memset(code, 0, sizeof(int16_t) * kSubframe);
    if (mode == 0) {
        // One pulse on even samples, one on odd. Index 0x843 has bit 11 set and position 1, so
        // sample 2 gets -512; its low bits put 512 at sample 7.
        const int index = indices[0] & 0xfff;
        code[2 * ((index >> 6) & 31)] = static_cast<int16_t>((index & 0x800) ? -512 : 512);
        code[2 * (index & 31) + 1] = static_cast<int16_t>((index & 0x20) ? -512 : 512);
        return;
    }
    int16_t positions[6];
    for (int track = 0; track < 4; ++track) {
        const int32_t low = indices[track + 4] & 0xffff;
        const int32_t high = indices[track] & 0xffff;
        int count = 0;
        switch (mode) {
        case 1:
            onePulse(high, 4, 0, positions);
            count = 1;
            break;
        case 2:
            twoPulses(high, 4, 0, positions);
            count = 2;
            break;
        case 3:
            if (track < 2)
                threePulses(high, 4, 0, positions);
            else
                twoPulses(high, 4, 0, positions);
            count = track < 2 ? 3 : 2;
            break;
        case 4:
            threePulses(high, 4, 0, positions);
            count = 3;
            break;
        case 5:
            fourPulses((high << 14) + low, 4, 0, positions);
            count = 4;
            break;
        case 6:
            if (track < 2)
                fivePulses((high << 10) + low, 4, 0, positions);
            else
                fourPulses((high << 14) + low, 4, 0, positions);
            count = track < 2 ? 5 : 4;
            break;
        default:
            sixPulses((high << 11) + low, 4, 0, positions);
            count = 6;
            break;
        }
        placePulses(code, track, positions, count);
    }
}

// Must agree with what decodeAlgebraic takes: one index in mode 0, one per track up to mode 4, a
// high and a low word per track above.
int algebraicIndexCount(int mode)
{
    return mode == 0 ? 1 : mode <= 4 ? 4 : 8;
}

// The gains apply to the code at unit power: 1 / rms of the Q9 code (18 + 6 bits off), Q12.
int16_t inverseRms(const int16_t* code)
{
    int16_t exponent = 0;
    int32_t value = amrwbDotProduct12(code, code, kSubframe, exponent);
    exponent = static_cast<int16_t>(exponent - 24);
    amrwbInverseSqrt(value, exponent);
    return extractHigh(shrLong(value, 3 - exponent));
}

// Both gains are zero for a bad subframe, which silences its whole excitation.
struct Gains
{
    int16_t pitch;
    int32_t code;
};

// The pitch gain (Q14) and code gain (Q16) of one subframe. A bad subframe is muted: the reference decoder's
// output over a lost frame is the synthesis filter's ringing alone. Its concealed code gain, the attenuated
// median of the last five, joins the gain history; the previous gain that the first good frame's gain is limited
// against stays the last good one, as the reference decoder's level after a loss shows.
// The past energies take half their mean less 3 dB in the newest three places and keep the oldest: the reference
// decoder's first good frame after a loss predicts from exactly that memory.
Gains decodeGains(int16_t index, int mode, const int16_t* code, bool bad, bool unusable, AmrwbDecoderState& state)
{
    int16_t* energies = state.pastEnergies;
    if (bad) {
        int16_t concealed = median5(state.codeGainHistory);
        // The tables are indexed by a depth of at most 6; after more than two inactive frames in a
        // row the median is kept as it is.
        if (state.inactivityCount <= 2) {
            const int depth = state.badFrameState;
            concealed = mult(concealed, unusable ? kAmrwbCdownUnusable[depth] : kAmrwbCdownUsable[depth]);
        }
        push(state.codeGainHistory, 5, concealed);
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += energies[i];
        // In Q10, 3072 is 3 dB and -14336 is -14 dB. Four energies of -14336 sum to -57344, an
        // eighth of which is -7168, so -10240 is stored.
        int16_t refreshed = sub(static_cast<int16_t>(sum >> 3), 3072);
        if (refreshed < -14336)
            refreshed = -14336;
        push(energies, 3, refreshed);
        return {};
    }
    const int16_t* table = mode <= 1 ? kAmrwbGain6b : kAmrwbGain7b;
    Gains gains{table[index * 2], 0};
    const int16_t correction = table[index * 2 + 1];
    int16_t normalisedQ3 = 0;
    // Must run before the push below, since the prediction is made from the energies of earlier
    // subframes.
    gains.code = amrwbCodeGain(code, energies, correction, normalisedQ3);
    if (state.previousFrameBad) {
        // 1.25 times the previous gain in Q16: the code gain takes it whole, the kept Q3 gain rounded.
        const int32_t limit = int32_t(state.previousCodeGain) * 10240;
        // Gains up to 100 (800 in Q3) pass freely. A previous 1000 allows 1250. previousCodeGain
        // moves with each subframe, so the ceiling can rise by a quarter each time.
        if ((int32_t(normalisedQ3) << 13) > limit && normalisedQ3 > 800) {
            normalisedQ3 = roundHigh(shlLong(limit, 3));
            gains.code = shlLong(mpy32by16(limit, inverseRms(code)), 3);
        }
    }
    push(energies, 4, amrwbCorrectionEnergy(correction));
    push(state.codeGainHistory, 5, normalisedQ3);
    state.previousCodeGain = normalisedQ3;
    return gains;
}

// A value as a Q15 mantissa in [0.5, 1) and an exponent.
struct Scaled
{
    int16_t mantissa;
    int16_t exponent;
};

// 2 Σ x² + 1, normalised, its exponent less the signal's scale.
Scaled energyOf(const int16_t* x, int count, int16_t bits)
{
    int16_t exponent = 0;
    const int32_t sum = amrwbDotProduct12(x, x, count, exponent);
    return {extractHigh(sum), static_cast<int16_t>(exponent - bits)};
}

Scaled squareOf(int16_t gain, int16_t bits)
{
    const int32_t square = int32_t(gain) * gain;
    const int16_t shift = normLong(square);
    return {extractHigh(shlLong(square, shift)), static_cast<int16_t>(31 - shift - bits)};
}

// The code gain is normalised first and then squared, so its square keeps 14 or 15 bits.
Scaled squareOfNormalised(int16_t gain, int16_t bits)
{
    const int16_t shift = normShort(gain);
    const int16_t normalised = shl(gain, shift);
    return {mult(normalised, normalised), static_cast<int16_t>(30 - 2 * shift - bits)};
}

Scaled times(Scaled a, Scaled b)
{
    return {mult(a.mantissa, b.mantissa), static_cast<int16_t>(a.exponent + b.exponent)};
}

// The adaptive vector at an eighth of its scale, rounded, as the voice factor and the sharpening read it: loud
// excitation then keeps its energy within 32 bits.
void eighthOf(const int16_t* adaptive, int16_t* eighth)
{
    for (int i = 0; i < kSubframe; ++i)
        eighth[i] = shrRound(adaptive[i], 3);
}

// (E pitch - E code) / (E pitch + E code) in Q15 from the eighth of the adaptive vector. With `countsWrap` a shift
// to the common exponent of 32 or more counts modulo 32, as the reference decoder's does, where it is otherwise the
// whole word: a silent adaptive vector at a low pitch gain then keeps its floor energy instead of 0.
int16_t voiceFactor(const int16_t* eighth, int16_t q, int16_t pitchGain, const int16_t* code, int16_t codeGain,
                    bool countsWrap)
{
    // Each energy drops the scale of what it measures: the eighth stands at q - 3 and the code
    // gain at q, both doubled by squaring. The exponents can then be compared directly.
    const Scaled pitch = times(energyOf(eighth, kSubframe, static_cast<int16_t>(2 * (q - 3))), squareOf(pitchGain, 28));
    const Scaled fixed =
        times(energyOf(code, kSubframe, 18), squareOfNormalised(codeGain, static_cast<int16_t>(2 * q)));
    int16_t e1 = pitch.mantissa;
    int16_t e2 = fixed.mantissa;
    const int diff = pitch.exponent - fixed.exponent;
    const auto down = [countsWrap](int16_t x, int count) {
        return countsWrap && count >= 32 ? static_cast<int16_t>(x >> (count & 31)) : shr(x, count);
    };
    // Both mantissas go to the larger exponent and are halved, so that their sum stays within 16
    // bits.
    if (diff >= 0) {
        e1 = shr(e1, 1);
        e2 = down(e2, diff + 1);
    } else {
        e1 = down(e1, 1 - diff);
        e2 = shr(e2, 1);
    }
    const int16_t difference = sub(e1, e2);
    // The added 1 keeps the divisor above zero and above the numerator. Mantissas 12000 and 4000
    // give 8000 / 16001, about 0.5.
    const int16_t total = add(add(e1, e2), 1);
    const int16_t ratio = divShort(absolute(difference), total);
    return difference < 0 ? negate(ratio) : ratio;
}

// Scales `out` to the energy of `in` in the reference decoder's precision: the energies' upper halves rounded, the
// gain rounded to 16 bits in Q13 and each product truncated.
void matchEnergy(const int16_t* in, int16_t* out, int count)
{
    if (std::all_of(out, out + count, [](int16_t v) { return v == 0; }))
        return;
    int16_t shifted[kSubframe];
    // Both signals lose the same two bits, which cancels in the quotient. The local array limits
    // count to 64.
    for (int i = 0; i < count; ++i)
        shifted[i] = shr(out[i], 2);
    int16_t outExponent = 0;
    const int32_t outEnergy = amrwbDotProduct12(shifted, shifted, count, outExponent);
    for (int i = 0; i < count; ++i)
        shifted[i] = shr(in[i], 2);
    int16_t inExponent = 0;
    const int32_t inEnergy = amrwbDotProduct12(shifted, shifted, count, inExponent);
    // The sharpened energy is always halved, at 32 bits before the rounding, so the quotient stays below one; the
    // quotient is normalised before its root. The rounding of an energy just under the top wraps, as the reference
    // decoder's does; the root of the quotient that leaves is then the largest fraction at the unchanged exponent.
    const int16_t numerator = roundHigh(outEnergy >> 1);
    const int16_t denominator = amrwbRoundWrapping(inEnergy);
    int32_t gain = int32_t(divShort(numerator, denominator)) << 16;
    int16_t exponent = static_cast<int16_t>(outExponent - inExponent + 1);
    if (gain > 0) {
        const int16_t shift = normLong(gain);
        gain = shlLong(gain, shift);
        exponent = static_cast<int16_t>(exponent - shift);
        amrwbInverseSqrt(gain, exponent);
    } else
        gain = INT32_MAX;
    // In Q13 a gain of 1 is 8192: a sample of 1000 gives 16384000, and after the shift by 2 its
    // upper half is 1000 again.
    const int16_t gainQ13 = roundHigh(shrLong(gain, 2 - exponent));
    for (int i = 0; i < count; ++i)
        out[i] = extractHigh(shlLong(multLong(out[i], gainQ13), 2));
}

// Circular convolution of the code with the dispersion response of the chosen level.
void disperse(int16_t* code, int16_t codeGain, int16_t pitchGain, int mode, AmrwbDecoderState& state)
{
    int16_t* history = state.dispersionPitchGains;
    // The limits are 0.6 and 0.9 in Q14; level 2 leaves the code as it is in every mode.
    int16_t level = pitchGain < 9830 ? 0 : pitchGain < 14746 ? 1 : 2;
    std::memmove(history + 1, history, sizeof(int16_t) * 5);
    history[0] = pitchGain;
    // A code gain above three times the last one raises the level. Otherwise more than two low
    // pitch gains among the last six force level 0, and the level climbs at most one step per
    // subframe.
    if (codeGain > 3 * int32_t(state.dispersionCodeGain)) {
        if (level < 2)
            ++level;
    } else {
        int low = 0;
        for (int i = 0; i < 6; ++i)
            if (history[i] < 9830)
                ++low;
        if (low > 2)
            level = 0;
        if (level > state.dispersionState + 1)
            --level;
    }
    state.dispersionState = level;
    state.dispersionCodeGain = codeGain;
    // From mode 2 on the code is never spread, but the history above is still kept, so that a mode
    // change finds it current.
    const int total = level + (mode == 0 ? 0 : mode == 1 ? 1 : 2);
    if (total >= 2)
        return;
    const int16_t* response = total == 0 ? kAmrwbPhImpLow : kAmrwbPhImpMid;
    // The plain convolution fills twice the subframe; folding the second half onto the first makes
    // it circular, so a pulse at 60 with response place 10 lands at 6.
    int16_t spread[2 * kSubframe] = {};
    for (int i = 0; i < kSubframe; ++i)
        if (code[i] != 0)
            for (int j = 0; j < kSubframe; ++j)
                spread[i + j] = add(spread[i + j], multRound(code[i], response[j]));
    for (int i = 0; i < kSubframe; ++i)
        code[i] = add(spread[i], spread[i + kSubframe]);
}

// One filter serves the whole frame, while the high band ISFs move from the previous frame's to
// the new ones over the four subframes, so previousIsf is replaced only after the loop.
void synthesiseComfortNoise(int16_t mode, const int16_t*& parameters, int16_t* output, AmrwbDecoderState& state,
                            uint8_t frameState, bool bad)
{
    int16_t excitation[kFrame];
    int16_t isf[kOrder];
    amrwbDtxGenerate(state.dtx, excitation, frameState, isf, parameters);
    int16_t isp[kOrder];
    int16_t a[kOrder + 1];
    amrwbIsfToIsp(isf, isp, kOrder);
    amrwbIspToA(isp, a, kOrder, true);
    for (int k = 0; k < 4; ++k) {
        int16_t highBandIsf[kOrder];
        const int16_t factor = kAmrwbInterpolFrac[k];
        for (int i = 0; i < kOrder; ++i)
            highBandIsf[i] = roundHigh(macLong(multLong(state.previousIsf[i], sub(32767, factor)), isf[i], factor));
        amrwbSynthesizeSubframe(a, excitation + k * kSubframe, 0, output + k * 80, 1, highBandIsf, mode, frameState,
                                bad, state);
    }
    // The partial reset clears the prediction memories and sets firstFrame, so following speech
    // starts its interpolation afresh; the synthesis filter memories stay, so the output runs on.
    amrwbDecoderReset(state, false);
    std::memcpy(state.previousIsf, isf, sizeof(isf));
    state.previousFrameBad = bad;
    state.dtx.globalState = frameState;
}

} // namespace

int32_t amrwbCodeGain(const int16_t* code, const int16_t* energies, int16_t correction, int16_t& predictedQ3) noexcept
{
    // The MA prediction of the code's energy, mean 30 dB, cut to Q8 dB; to log2 by 5443 (log2(10) / 20, Q15).
    int32_t level = 30 << 24;
    // 0.5, 0.4, 0.3 and 0.2 in Q13; with energies in Q10 and the doubling product, the sum is in
    // Q24.
    constexpr int16_t kPrediction[4] = {4096, 3277, 2458, 1638};
    for (int i = 0; i < 4; ++i)
        level = macLong(level, kPrediction[i], energies[i]);
    const int32_t log2Gain = multLong(extractHigh(level), 5443);
    const auto integer = static_cast<int16_t>(log2Gain >> 24);
    const auto predicted = static_cast<int16_t>(amrwbPow2(14, static_cast<int16_t>((log2Gain >> 9) & 0x7fff)));
    const int32_t product = multLong(predicted, correction);
    // correction is in Q11, so the product is in Q26. With zero energies the prediction is 30 dB,
    // log2 4.98, so integer is 4, and a shift by 3 leaves Q3 in the upper half. The returned gain
    // is also divided by the code's rms.
    predictedQ3 = roundHigh(shrLong(product, 7 - integer));
    return shlLong(mpy32by16(shrLong(product, 10 - integer), inverseRms(code)), 3);
}

// Gives the correction in dB: 24660 is 20 log10(2) in Q12, and 11 comes off for the Q11 input. A
// correction of 4096 is 2.0 and yields 49320 >> 3 = 6165, or 6.02 dB.
int16_t amrwbCorrectionEnergy(int16_t correction) noexcept
{
    int16_t e = 0;
    int16_t m = 0;
    amrwbLog2(correction, e, m);
    // Truncated to Q10, as the reference decoder's predictor memory is.
    return static_cast<int16_t>(shrLong(mpyLog(sub(e, 11), m, 24660), 3));
}

void amrwbInterpolateExcitation(int16_t* excitation, int16_t lag, int16_t fraction) noexcept
{
    predictLongTerm(excitation, lag, fraction);
}

int16_t amrwbVoiceFactor(const int16_t* adaptive, int16_t q, int16_t pitchGain, const int16_t* code,
                         int16_t codeGain) noexcept
{
    // Shift counts do not wrap here, unlike in amrwbDecodeFrame, so the two can differ when the
    // exponents lie far apart.
    int16_t eighth[kSubframe];
    eighthOf(adaptive, eighth);
    return voiceFactor(eighth, q, pitchGain, code, codeGain, false);
}

void amrwbDecodeAlgebraic(const int16_t* indices, int mode, int16_t* code) noexcept
{
    decodeAlgebraic(indices, mode, code);
}

// A partial reset clears what speech prediction depends on. A full one, needed before the first
// frame, also sets the filter memories, gain history, spectra and DTX state.
void amrwbDecoderReset(AmrwbDecoderState& state, bool full) noexcept
{
    state.noiseThreshold = 0;
    std::memset(state.excitation, 0, sizeof(int16_t) * kPast);
    std::memset(state.isfPredictionMemory, 0, sizeof(state.isfPredictionMemory));
    state.dispersionState = 0;
    state.dispersionCodeGain = 0;
    std::memset(state.dispersionPitchGains, 0, sizeof(state.dispersionPitchGains));
    // 8 is the cap on the excitation scale, so a fresh history puts no lower limit on it.
    for (int16_t& value : state.scalingHistory)
        value = 8;
    state.codeTilt = 0;
    state.excitationScale = 8;
    state.firstFrame = 1;
    if (!full)
        return;
    for (auto& row : state.isfHistory)
        std::memcpy(row, kAmrwbIsfInit, sizeof(row));
    std::memset(state.bandPassMemory, 0, sizeof(state.bandPassMemory));
    std::memset(state.lowPassMemory, 0, sizeof(state.lowPassMemory));
    std::memset(state.upsamplingMemory, 0, sizeof(state.upsamplingMemory));
    for (int16_t& value : state.pastEnergies)
        value = -14336;
    state.previousCodeGain = 0;
    std::memset(state.codeGainHistory, 0, sizeof(state.codeGainHistory));
    std::memset(state.highBandSynthesisMemory, 0, sizeof(state.highBandSynthesisMemory));
    std::memcpy(state.previousIsp, kAmrwbIspInit, sizeof(state.previousIsp));
    std::memcpy(state.previousIsf, kAmrwbIsfInit, sizeof(state.previousIsf));
    std::memset(state.synthesisHigh, 0, sizeof(state.synthesisHigh));
    std::memset(state.synthesisLow, 0, sizeof(state.synthesisLow));
    std::memset(state.highPass50Memory, 0, sizeof(state.highPass50Memory));
    std::memset(state.highPass400Memory, 0, sizeof(state.highPass400Memory));
    state.deemphasisMemory = 0;
    state.highBandSeed = 21845;
    state.inactivityCount = 0;
    amrwbDtxDecoderReset(state.dtx);
    state.previousFrameBad = 0;
    state.badFrameState = 0;
}

// parameters hold the activity flag, the ISF indices and, for each subframe, the lag, a smoothing
// flag above mode 1, the code indices, the gain index and, in mode 8, the high band gain index.
void amrwbDecodeFrame(int16_t mode, const int16_t* parameters, int16_t* output, AmrwbDecoderState& state,
                      int16_t rxType) noexcept
{
    const uint8_t frameState = amrwbDtxReceiveHandler(state.dtx, rxType);
    const bool unusable = rxType == AmrwbRxSpeechLost || rxType == AmrwbRxNoData;
    const bool bad = unusable || rxType == AmrwbRxSpeechBad || rxType == AmrwbRxSpeechDegraded;
    // A count of recent bad frames up to 6 that halves on a good one: 6, 3, 1, 0. decodeGains
    // picks its attenuation by it.
    if (bad)
        state.badFrameState = static_cast<uint8_t>(std::min(state.badFrameState + 1, 6));
    else
        state.badFrameState = static_cast<uint8_t>(state.badFrameState >> 1);
    // Speech leaves globalState at 0, comfort noise at its frame state. After state 2 the next
    // speech frame counts as following a loss, so its code gain is limited.
    if (state.dtx.globalState == 1) {
        state.previousFrameBad = 0;
        state.badFrameState = 5;
    } else if (state.dtx.globalState == 2) {
        state.previousFrameBad = 1;
        state.badFrameState = 5;
    }

    const int16_t* p = parameters;
    if (frameState != 0) {
        synthesiseComfortNoise(mode, p, output, state, frameState, bad);
        return;
    }

    if (!bad) {
        // A zero flag marks an inactive frame. A bad frame's flag is not read: it prolongs a run
        // of inactive frames but does not start one.
        if (p[0] == 0) {
            state.inactivityCount = add(state.inactivityCount, 1);
            state.dtx.inactiveRun = add(state.dtx.inactiveRun, 1);
        } else {
            state.inactivityCount = 0;
            state.dtx.inactiveRun = 0;
        }
    } else if (state.dtx.inactiveRun > 0)
        state.dtx.inactiveRun = add(state.dtx.inactiveRun, 1);
    ++p;

    int16_t isf[kOrder];
    decodeIsf(p, mode, bad, state, isf);
    p += mode == 0 ? 5 : 7;

    int16_t isp[kOrder];
    amrwbIsfToIsp(isf, isp, kOrder);
    if (state.firstFrame) {
        std::memcpy(state.previousIsp, isp, sizeof(isp));
        state.firstFrame = 0;
    }
    int16_t az[4 * (kOrder + 1)];
    amrwbInterpolateIsp(state.previousIsp, isp, kAmrwbInterpolFrac, az, kOrder);
    std::memcpy(state.previousIsp, isp, sizeof(isp));

    // Must come before previousIsf is replaced below. The last ISF is left out of the sum.
    int32_t distance = 0;
    for (int i = 0; i < kOrder - 1; ++i) {
        const int32_t d = isf[i] - state.previousIsf[i];
        distance = addLong(distance, d * d);
    }
    // Runs from 1 for an unchanged spectrum down to 0: a distance of 3276800 shifts to 25600, and
    // 0.8 of that is about 20480. The comparison keeps the cast within 16 bits.
    const int16_t stability =
        distance > 3276927 ? int16_t(0) : shl(sub(20480, mult(static_cast<int16_t>(distance >> 7), 26214)), 1);
    int16_t oldIsf[kOrder];
    std::memcpy(oldIsf, state.previousIsf, sizeof(oldIsf));
    std::memcpy(state.previousIsf, isf, sizeof(isf));

    int16_t* excitation = state.excitation + kPast;
    int16_t windowStart = kMinLag;
    int16_t q = state.excitationScale;
    for (int k = 0; k < 4; ++k) {
        int16_t* exc = excitation + k * kSubframe;
        const int16_t lagIndex = *p++;
        int16_t lag = 0;
        int16_t fraction = 0;
        // Subframe 0 carries an absolute lag, as does subframe 2 except in mode 0; the others
        // count from windowStart. A lag of 100 puts the window at 92.
        if (k == 0 || (k == 2 && mode != 0)) {
            lag = decodeAbsoluteLag(lagIndex, mode, fraction);
            windowStart = static_cast<int16_t>(std::clamp(lag - 8, kMinLag, 216));
        } else if (mode <= 1) {
            lag = static_cast<int16_t>(windowStart + lagIndex / 2);
            fraction = static_cast<int16_t>(2 * (lagIndex & 1));
        } else {
            lag = static_cast<int16_t>(windowStart + lagIndex / 4);
            fraction = static_cast<int16_t>(lagIndex & 3);
        }
        predictLongTerm(exc, lag, fraction);

        // Modes 0 and 1 carry no flag and smooth every good subframe; above them a flag of 0 asks
        // for it.
        const bool smooth = mode <= 1 || *p == 0;
        if (mode > 1)
            ++p;
        // A bad subframe is muted (decodeGains), so neither its lag nor its code reaches the output.
        int16_t code[kSubframe] = {};
        if (!bad) {
            if (smooth) {
                int16_t filtered[kSubframe];
                for (int i = 0; i < kSubframe; ++i) {
                    // Weights 0.18, 0.64 and 0.18 in Q15 add up to 1. The result goes to a
                    // separate buffer because each sample needs its unsmoothed neighbours.
                    int32_t sum = multLong(exc[i - 1], 5898);
                    sum = macLong(sum, exc[i], 20972);
                    sum = macLong(sum, exc[i + 1], 5898);
                    filtered[i] = roundHigh(sum);
                }
                std::memcpy(exc, filtered, sizeof(filtered));
            }
            decodeAlgebraic(p, mode, code);
        }
        p += algebraicIndexCount(mode);

        // Runs from the end so that code[i - 1] is still unfiltered. The tilt comes from the
        // voicing of the previous subframe.
        for (int i = kSubframe - 1; i > 0; --i)
            code[i] = roundHigh(msuLong(int32_t(code[i]) << 16, state.codeTilt, code[i - 1]));
        const int sharpStart = lag + (fraction > 2 ? 1 : 0);
        // Runs forwards, so pulses repeat every lag samples at 0.85 of the one before. Both
        // filters must come before decodeGains, which measures the shaped code.
        for (int i = sharpStart; i < kSubframe; ++i)
            code[i] = roundHigh(macLong(int32_t(code[i]) << 16, code[i - sharpStart], 27853));

        const int16_t gainIndex = *p++;
        const int16_t highBandGainIndex = mode == 8 ? *p++ : int16_t(0);
        const Gains gains = decodeGains(gainIndex, mode, code, bad, unusable, state);

        // The scale is bounded by the smallest headroom of the last four subframes and by 8, so
        // one loud subframe holds it down for four.
        int16_t limit = std::min(
            {state.scalingHistory[0], state.scalingHistory[1], state.scalingHistory[2], state.scalingHistory[3]});
        if (limit > 8)
            limit = 8;
        int32_t scaledGain = gains.code;
        int16_t newQ = 0;
        // A gain of 0x01000000, which is 256, doubles three times to 0x08000000, so newQ is 3 and
        // codeGain 2048. A muted gain of 0 runs up to the limit.
        while (scaledGain < 0x08000000 && newQ < limit) {
            scaledGain = shlLong(scaledGain, 1);
            ++newQ;
        }
        const int16_t codeGain = roundHigh(scaledGain);
        // Past and current samples move to the new scale together. In the last subframe the span
        // still takes in the whole new frame.
        scaleSignal(exc - kPast, kPast + kSubframe, newQ - q);
        q = newQ;
        state.excitationScale = q;

        int16_t adaptive[kSubframe];
        std::memcpy(adaptive, exc, sizeof(adaptive));
        int16_t eighth[kSubframe];
        eighthOf(adaptive, eighth);
        const int16_t voice = voiceFactor(eighth, q, gains.pitch, code, codeGain, true);
        // A quarter of the voice factor plus 0.25, so 0 to 0.5; used by the next subframe.
        state.codeTilt = add(shr(voice, 2), 8192);

        const int16_t sharpening = shl(gains.pitch, 1);
        const bool sharpen = mode <= 1 && sharpening > 16384;
        int16_t sharpened[kSubframe];

        int16_t peak = 0;
        for (int i = 0; i < kSubframe; ++i) {
            // Doubled and shifted by 5, the Q9 code part matches the adaptive part at Q15 plus q.
            // exc keeps this plain sum, from which later subframes predict; the enhancements below
            // go only to the synthesis.
            int32_t sum = shlLong(multLong(code[i], codeGain), 5);
            sum = macLong(sum, adaptive[i], gains.pitch);
            exc[i] = roundHigh(shlLong(sum, 1));
            peak = std::max(peak, absolute(exc[i]));
        }
        // A silent subframe has the whole word as headroom, so over a muted loss the scale climbs back to its cap.
        const int16_t headroom = peak == 0 ? int16_t(15) : normShort(peak);
        // A peak of 1000 at scale 2 can shift left by 5, so 6 is stored: the highest scale that
        // leaves one bit spare.
        push(state.scalingHistory, 4, static_cast<int16_t>(headroom + q - 1));
        // Sharpened from the eighth of the adaptive vector that the voice factor measured.
        if (sharpen)
            for (int i = 0; i < kSubframe; ++i)
                sharpened[i] = roundHigh(shrLong(multLong(mult(eighth[i], sharpening), gains.pitch), 1));

        // The onset test compares code gains, not gains rescaled by each subframe's own excitation exponent.
        disperse(code, extractHigh(gains.code), gains.pitch, mode, state);

        // Near 1 for a steady, unvoiced subframe and 0 for a changing or fully voiced one.
        const int16_t fac = mult(stability, sub(16384, shr(voice, 1)));
        int32_t threshold = gains.code;
        // Moves the gain up to 1.5 dB towards the previous threshold without passing it: a gain of
        // 100 becomes 110 against 110, and 84 against 50.
        if (threshold < state.noiseThreshold) {
            threshold = addLong(threshold, mpy32by16(threshold, 6226));
            if (threshold > state.noiseThreshold)
                threshold = state.noiseThreshold;
        } else {
            threshold = mpy32by16(threshold, 27536);
            if (threshold < state.noiseThreshold)
                threshold = state.noiseThreshold;
        }
        state.noiseThreshold = threshold;
        const int32_t enhanced = addLong(mpy32by16(gains.code, sub(32767, fac)), mpy32by16(threshold, fac));
        const int16_t enhancedGain = roundHigh(shrLong(enhanced, -q));

        int16_t code2[kSubframe];
        // Between 0 and 0.25, growing with voicing: each code sample loses that share of its
        // neighbours, which weakens the low frequencies.
        const int16_t weight = add(shr(voice, 3), 4096);
        code2[0] = roundHigh(msuLong(int32_t(code[0]) << 16, code[1], weight));
        for (int i = 1; i < kSubframe - 1; ++i)
            code2[i] = roundHigh(msuLong(msuLong(int32_t(code[i]) << 16, code[i + 1], weight), code[i - 1], weight));
        code2[kSubframe - 1] = roundHigh(msuLong(int32_t(code[kSubframe - 1]) << 16, code[kSubframe - 2], weight));

        int16_t synthesisExcitation[kSubframe];
        for (int i = 0; i < kSubframe; ++i) {
            int32_t sum = shlLong(multLong(code2[i], enhancedGain), 5);
            sum = macLong(sum, adaptive[i], gains.pitch);
            synthesisExcitation[i] = roundHigh(shlLong(sum, 1));
        }
        if (sharpen) {
            for (int i = 0; i < kSubframe; ++i)
                sharpened[i] = add(sharpened[i], synthesisExcitation[i]);
            // Only the shape of the sharpened signal is wanted; its energy is brought back to that
            // of the unsharpened one.
            matchEnergy(synthesisExcitation, sharpened, kSubframe);
            std::memcpy(synthesisExcitation, sharpened, sizeof(sharpened));
        }

        int16_t highBandIsf[kOrder] = {};
        if (mode == 0) {
            const int16_t factor = kAmrwbInterpolFrac[k];
            for (int i = 0; i < kOrder; ++i)
                highBandIsf[i] = roundHigh(macLong(multLong(oldIsf[i], sub(32767, factor)), isf[i], factor));
        } else
            std::memset(state.highBandSynthesisMemory, 0, sizeof(int16_t) * 4);
        amrwbSynthesizeSubframe(az + k * (kOrder + 1), synthesisExcitation, q, output + k * 80, highBandGainIndex,
                                highBandIsf, mode, 0, bad, state);
    }

    int16_t plain[kFrame];
    // A copy at scale 0 for the DTX activity update; the stored excitation keeps scale q, which
    // excitationScale records for the next frame.
    std::memcpy(plain, excitation, sizeof(plain));
    scaleSignal(plain, kFrame, -q);
    std::memmove(state.excitation, state.excitation + kFrame, sizeof(int16_t) * kPast);
    amrwbDtxActivityUpdate(state.dtx, isf, plain);
    state.dtx.globalState = 0;
    // Set last, because decodeGains reads the previous frame's value throughout the loop.
    state.previousFrameBad = bad;
}
