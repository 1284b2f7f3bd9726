/*
 * Quantises the spectral parameters, finds the pitch lag and quantises the two gains. The ISF
 * quantisers search in floating point but finish through decodeIsf, so the predictor memory moves
 * exactly as in the decode functions. The open-loop search gives a coarse lag and the closed-loop
 * one refines it to fractions of a sample. correlatePitchGain and correlateCodeGain must both fill
 * the shared coefficients array before quantiseGains reads it. History is held by the caller in
 * the memory, lag, open-loop and energy arguments.
 */
#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbEncoder.h"
#include "codecs/AmrwbMath.h"
#include "codecs/CodecSaturating.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace CodecSaturating;

namespace
{

#include "codecs/AmrwbEncoderTables.inc"
#include "codecs/AmrwbTables.inc"

constexpr int kOrder = 16;
constexpr int kSubframe = 64;
// One integer step is 1 / 2.56 = 0.390625. The cast truncates towards zero, so 1.0 becomes 3 and
// -1.0 becomes -2.
int16_t toQuantised(float v)
{
    return static_cast<int16_t>(v * 2.56f + 0.5f);
}

struct Split
{
    const float* codebook;
    int first;
    int dimension;
    int size;
};

// The first three splits refine the 9 low values and the last two the 7 high ones. With two 8-bit
// first-stage indices this makes 16 + 6 + 7 + 7 + 5 + 5 = 46 bits.
constexpr Split kSplits46[5] = {{kEncDico21Isf, 0, 3, 64},
                                {kEncDico22Isf, 3, 3, 128},
                                {kEncDico23Isf, 6, 3, 128},
                                {kEncDico24Isf, 9, 3, 32},
                                {kEncDico25Isf, 12, 4, 32}};
constexpr Split kSplits36[3] = {
    {kEncDico21Isf36b, 0, 5, 128}, {kEncDico22Isf36b, 5, 4, 128}, {kEncDico23Isf36b, 9, 7, 64}};

// The nearest vector of a codebook by squared error; the first one on ties.
int nearest(const float* x, const float* codebook, int dimension, int size, float& distance)
{
    distance = 1e30f;
    int best = 0;
    for (int i = 0; i < size; ++i) {
        float d = 0.0f;
        for (int j = 0; j < dimension; ++j) {
            const float e = x[j] - codebook[i * dimension + j];
            d += e * e;
        }
        if (d < distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

// Sums both stages into a residual, then adds the mean and about a third (10923 / 32768) of the
// previous residual. The memory receives the residual before prediction and before the spacing
// below, so repeated calls depend only on the indices.
void decodeIsf(const int32_t* indices, const Split* splits, int splitCount, int16_t* memory, int16_t* isfQ)
{
    int16_t q[kOrder];
    for (int i = 0; i < 9; ++i)
        q[i] = toQuantised(kEncDico1Isf[indices[0] * 9 + i]);
    for (int i = 0; i < 7; ++i)
        q[9 + i] = toQuantised(kEncDico2Isf[indices[1] * 7 + i]);
    for (int s = 0; s < splitCount; ++s) {
        const Split& split = splits[s];
        for (int i = 0; i < split.dimension; ++i)
            q[split.first + i] =
                add(q[split.first + i], toQuantised(split.codebook[indices[2 + s] * split.dimension + i]));
    }
    for (int i = 0; i < kOrder; ++i) {
        const int16_t s = q[i];
        isfQ[i] = static_cast<int16_t>(s + kAmrwbMeanIsf[i] + ((10923 * memory[i]) >> 15));
        memory[i] = s;
    }
    // Keeps the first 15 values ascending with gaps of at least 128: 100 and 200 become 128 and
    // 256. The last value is left as it is.
    int16_t m = 128;
    for (int i = 0; i < kOrder - 1; ++i) {
        if (isfQ[i] < m)
            isfQ[i] = m;
        m = static_cast<int16_t>(isfQ[i] + 128);
    }
}

// One part of the first stage with its second-stage splits, keeping the best of the survivors.
void quantisePart(const float* x, const float* stage1, int dimension, const Split* splits, int first, int count,
                  int survivors, int32_t& stage1Index, int32_t* splitIndices)
{
    // Room for four survivors, which is why quantiseIsf clamps their number.
    int candidates[4];
    searchIsfStage1(x, stage1, dimension, 256, candidates, survivors);
    float best = 1e30f;
    for (int c = 0; c < survivors; ++c) {
        float t[9];
        for (int i = 0; i < dimension; ++i)
            t[i] = x[i] - stage1[candidates[c] * dimension + i];
        float total = 0.0f;
        int32_t chosen[3];
        for (int s = 0; s < count; ++s) {
            const Split& split = splits[first + s];
            float distance = 0.0f;
            // Split positions count from the start of the whole vector, but t starts at this part,
            // hence the subtraction.
            const int offset = split.first - splits[first].first;
            chosen[s] = nearest(t + offset, split.codebook, split.dimension, split.size, distance);
            total += distance;
        }
        if (total < best) {
            best = total;
            stage1Index = candidates[c];
            std::copy(chosen, chosen + count, splitIndices);
        }
    }
}

void quantiseIsf(const float* isf, int16_t* memory, int32_t* indices, int16_t* isfQ, int survivors, const Split* splits,
                 int lowSplits, int highSplits)
{
    float x[kOrder];
    // Removes the prediction that decodeIsf will add back, with the integer memory scaled to float
    // units. It must be done before decodeIsf replaces the memory.
    for (int i = 0; i < kOrder; ++i)
        x[i] = static_cast<float>(double(isf[i] - kEncMeanIsf[i]) - double(memory[i]) * (1.0 / 3.0) * 0.390625);
    survivors = std::clamp(survivors, 1, 4);
    // Index layout: the two first-stage indices, then the splits of the low part, then those of
    // the high part, as decodeIsf expects.
    quantisePart(x, kEncDico1Isf, 9, splits, 0, lowSplits, survivors, indices[0], indices + 2);
    quantisePart(x + 9, kEncDico2Isf, 7, splits, lowSplits, highSplits, survivors, indices[1], indices + 2 + lowSplits);
    decodeIsf(indices, splits, lowSplits + highSplits, memory, isfQ);
}

} // namespace

// Keeps the count best vectors, best first, by insertion: with distances 2, 5, 9 a new 4 gives 2,
// 4, 5. On ties the earlier vector stays ahead. count must not exceed 4, the size of distances.
void searchIsfStage1(const float* x, const float* codebook, int dimension, int size, int* survivors, int count) noexcept
{
    float distances[4];
    for (int k = 0; k < count; ++k) {
        distances[k] = 1e30f;
        survivors[k] = k;
    }
    for (int i = 0; i < size; ++i) {
        float d = 0.0f;
        for (int j = 0; j < dimension; ++j) {
            const float e = x[j] - codebook[i * dimension + j];
            d += e * e;
        }
        for (int k = 0; k < count; ++k) {
            if (distances[k] > d) {
                for (int l = count - 1; l > k; --l) {
                    distances[l] = distances[l - 1];
                    survivors[l] = survivors[l - 1];
                }
                distances[k] = d;
                survivors[k] = i;
                break;
            }
        }
    }
}

void decodeIsf46(const int32_t* indices, int16_t* memory, int16_t* isfQ) noexcept
{
    decodeIsf(indices, kSplits46, 5, memory, isfQ);
}

void decodeIsf36(const int32_t* indices, int16_t* memory, int16_t* isfQ) noexcept
{
    decodeIsf(indices, kSplits36, 3, memory, isfQ);
}

void quantiseIsf46(const float* isf, int16_t* memory, int32_t* indices, int16_t* isfQ, int survivors) noexcept
{
    quantiseIsf(isf, memory, indices, isfQ, survivors, kSplits46, 3, 2);
}

void quantiseIsf36(const float* isf, int16_t* memory, int32_t* indices, int16_t* isfQ, int survivors) noexcept
{
    quantiseIsf(isf, memory, indices, isfQ, survivors, kSplits36, 2, 1);
}

// Keeps the five latest lags, newest first; a single outlier cannot become the result. Lags 40,
// 42, 80, 41, 43 give 42.
int32_t medianOfLags(int32_t lag, int32_t* pastLags) noexcept
{
    std::memmove(pastLags + 1, pastLags, sizeof(int32_t) * 4);
    pastLags[0] = lag;
    int32_t sorted[5];
    std::copy(pastLags, pastLags + 5, sorted);
    std::sort(sorted, sorted + 5);
    return sorted[2];
}

// Picks the lag from the weighted correlation of wsp, then measures its gain on a high-passed
// copy. wsp must have maxLag samples in front of it, and lags may not exceed the 115 older samples
// kept in the state. minLag itself is not tested.
int32_t searchOpenLoopPitch(const float* wsp, int minLag, int maxLag, int length, AmrwbOpenLoopState& state) noexcept
{
    // The weighting function of a lag distance d (-98 to 100) is centred on entry 98; lags count from 15.
    const float* weight = kEncCorrWeight + 98;
    float best = -1e23f;
    int lag = 0;
    for (int i = maxLag; i > minLag; --i) {
        float r = 0.0f;
        for (int j = 0; j < length; ++j)
            r += wsp[j] * wsp[j - i];
        r *= weight[i - 15];
        if (state.medianLag > 0 && state.weightingFlag == 1)
            r *= weight[i - state.medianLag];
        // Lags run downward, so on ties the shorter one wins; for silence that is minLag + 1.
        if (r >= best) {
            best = r;
            lag = i;
        }
    }
    // Third-order high-pass of the new samples behind the 115 older ones.
    float* hp = state.highPassed + 115;
    float* m = state.highPassMemory;
    for (int j = 0; j < length; ++j) {
        const float x0 = wsp[j];
        const float y0 = kEncHpWspNumerator[0] * x0 + kEncHpWspNumerator[1] * m[3] + kEncHpWspNumerator[2] * m[4] +
                         kEncHpWspNumerator[3] * m[5] - kEncHpWspDenominator[1] * m[0] -
                         kEncHpWspDenominator[2] * m[1] - kEncHpWspDenominator[3] * m[2];
        // Outputs are in m[0] to m[2] and inputs in m[3] to m[5], newest first, so the oldest must
        // be overwritten first.
        m[2] = m[1];
        m[1] = m[0];
        m[0] = y0;
        m[5] = m[4];
        m[4] = m[3];
        m[3] = x0;
        hp[j] = y0;
    }
    float r0 = 0.0f;
    float r1 = 0.0f;
    float r2 = 0.0f;
    for (int j = 0; j < length; ++j) {
        r0 += hp[j] * hp[j - lag];
        r1 += hp[j] * hp[j];
        r2 += hp[j - lag] * hp[j - lag];
    }
    state.gain = r0 / (std::sqrt(r1 * r2) + 1e-5f);
    // Keeps the newest 115 samples as the past of the next call.
    std::memmove(state.highPassed, state.highPassed + length, sizeof(float) * 115);
    return lag;
}

// Correlates the target with the filtered past excitation for every lag from first to last. Only
// the first lag needs a full convolution; each next one shifts y and adds the sample that enters.
// For first below 64 it also reads excitation from index 0 on, so those samples must be filled in.
void normalisedCorrelation(const float* excitation, const float* target, const float* h, int first, int last,
                           float* correlation) noexcept
{
    float y[kSubframe];
    const float* e = excitation - first;
    for (int n = 0; n < kSubframe; ++n) {
        float s = 0.0f;
        for (int i = 0; i <= n; ++i)
            s += e[i] * h[n - i];
        y[n] = s;
    }
    for (int t = first; t <= last; ++t) {
        float c = 0.0f;
        float energy = 0.01f;
        for (int j = 0; j < kSubframe; ++j) {
            c += target[j] * y[j];
            energy += y[j] * y[j];
        }
        correlation[t - first] = c / std::sqrt(energy);
        if (t == last)
            break;
        const float sample = excitation[-t - 1];
        // Runs backwards because y[j - 1] must still belong to the previous lag. Setting y[0] to
        // the bare sample relies on h[0] being 1.
        for (int j = kSubframe - 1; j > 0; --j)
            y[j] = y[j - 1] + sample * h[j];
        y[0] = sample;
    }
}

// Finds the best whole lag, then tries fractions around it. With subframeFlag 0, lags from
// threshold2 on stay whole and those from threshold1 on use half-sample steps; otherwise steps are
// a quarter, unless threshold1 is 34, which forces halves.
int searchClosedLoopPitch(const float* excitation, const float* target, const float* h, int minLag, int maxLag,
                          int& fraction, int subframeFlag, int threshold1, int threshold2) noexcept
{
    float buffer[231 - 34 + 1 + 8 + 8];
    // The interpolation reaches up to four lags beyond the range on either side. The buffer holds
    // 214 values, so maxLag - minLag may be 205 at most.
    const int first = minLag - 4;
    normalisedCorrelation(excitation, target, h, first, maxLag + 4, buffer);
    auto corr = [&](int t) { return buffer[t - first]; };
    int lag = minLag;
    for (int t = minLag + 1; t <= maxLag; ++t)
        if (corr(t) > corr(lag))
            lag = t;
    fraction = 0;
    if (subframeFlag == 0 && lag >= threshold2)
        return lag;
    int step = 1;
    int start = -3;
    if ((subframeFlag == 0 && lag >= threshold1) || threshold1 == 34) {
        step = 2;
        start = -2;
    }
    // No negative fractions at the lower limit, or the result would fall below minLag.
    if (lag == minLag)
        start = 0;
    float best = -FLT_MAX;
    for (int f = start; f <= 3; f += step) {
        // Quarter-sample interpolation: 4 taps on each side at the phase of the fraction.
        int t = lag;
        int phase = -f;
        if (phase < 0) {
            phase += 4;
            --t;
        }
        float s = 0.0f;
        for (int i = 0, k = phase; i < 4; ++i, k += 4)
            s += corr(t - i) * kEncInter4[k];
        for (int i = 0, k = 4 - phase; i < 4; ++i, k += 4)
            s += corr(t + 1 + i) * kEncInter4[k];
        if (s > best) {
            best = s;
            fraction = f;
        }
    }
    // Returns a fraction from 0 to 3: lag 50 with -1 becomes 49 with 3.
    if (fraction < 0) {
        fraction += 4;
        --lag;
    }
    return lag;
}

void updateCodebookTarget(const float* x, float* x2, const float* y, float gain) noexcept
{
    for (int i = 0; i < kSubframe; ++i)
        x2[i] = x[i] - gain * y[i];
}

// Fills the first two coefficients and returns the unquantised gain, limited to 0 to 1.2, or 1 if
// y1 has no energy.
float correlatePitchGain(const float* xn, const float* y1, float* coefficients) noexcept
{
    float xy = 0.0f;
    float yy = 0.0f;
    for (int i = 0; i < kSubframe; ++i) {
        xy += xn[i] * y1[i];
        yy += y1[i] * y1[i];
    }
    coefficients[0] = yy;
    coefficients[1] = 0.01f - 2.0f * xy;
    if (yy == 0.0f)
        return 1.0f;
    return std::clamp(xy / yy, 0.0f, 1.2f);
}

void correlateCodeGain(const float* xn, const float* y1, const float* y2, float* coefficients) noexcept
{
    float yy = 0.01f;
    float xy = 0.01f;
    float y1y2 = 0.01f;
    for (int i = 0; i < kSubframe; ++i) {
        yy += y2[i] * y2[i];
        xy += xn[i] * y2[i];
        y1y2 += y1[i] * y2[i];
    }
    coefficients[2] = yy;
    coefficients[3] = -2.0f * xy;
    coefficients[4] = 2.0f * y1y2;
}

// Picks the table pair with the least error, then recomputes the results from the integer table.
// Clipping shrinks the searched range: 48 instead of 64 entries for 6 bits, and a lower highest
// start for 7 bits.
int quantiseGains(const int16_t* code, int bits, float pitchGain, int16_t& gp, int32_t& gc, const float* coefficients,
                  int clip, int16_t* energies) noexcept
{
    const float* table = bits == 6 ? kEncGain6b : kEncGain7b;
    const int16_t* quantised = bits == 6 ? kAmrwbGain6b : kAmrwbGain7b;
    int start = 0;
    int size = 64;
    if (bits == 6) {
        if (clip != 0)
            size = 48;
    } else {
        // The 7-bit search covers 64 entries from start, which counts the entries below the pitch
        // gain: 20 of them give entries 20 to 83. start is at most 64, or 37 with clipping, so the
        // index never passes 127.
        const int last = clip != 0 ? 68 : 95;
        for (int i = 32; i <= last; ++i)
            if (table[2 * i] < pitchGain)
                ++start;
    }
    // The prediction with a correction of 1.0 is the gain that the table's corrections scale.
    int16_t predictedQ3 = 0;
    const float g0 = float(amrwbCodeGain(code, energies, 2048, predictedQ3)) / 65536.0f;
    float best = FLT_MAX;
    int index = 0;
    for (int i = 0; i < size; ++i) {
        const float p = table[2 * (start + i)];
        const float g = g0 * table[2 * (start + i) + 1];
        // The squared error of the target after both contributions, without the target's own
        // energy, which is the same for every entry.
        const float d = coefficients[0] * p * p + coefficients[1] * p + coefficients[2] * g * g + coefficients[3] * g +
                        coefficients[4] * p * g;
        if (d < best) {
            best = d;
            index = start + i;
        }
    }
    gp = quantised[2 * index];
    const int16_t correction = quantised[2 * index + 1];
    gc = amrwbCodeGain(code, energies, correction, predictedQ3);
    // Shifted only after both gain calculations, so they work from the same four past energies.
    std::memmove(energies + 1, energies, sizeof(int16_t) * 3);
    energies[0] = amrwbCorrectionEnergy(correction);
    return index;
}
