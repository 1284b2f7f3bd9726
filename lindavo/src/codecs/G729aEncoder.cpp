/*
 * Turns 80 new samples into the eleven parameters of one frame and packs them. g729aEncodeFrame
 * filters the samples into the speech buffer; analyse then fits and quantises the spectrum,
 * estimates the pitch over the whole frame and, for each subframe, picks the delay, the pulses and
 * the gains in that order, each step working on what the earlier ones left unexplained. After each
 * subframe the excitation is rebuilt from the quantised values, as the decoder does, so both sides
 * predict from the same past. That past, the filter memories and the gain history live in the
 * context, so frames must be encoded in order with one context per stream.
 */
#include "codecs/G729aInternal.h"

#include "core/qor_cpu_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace G729a
{
namespace
{
constexpr int32_t kPast = kPitchMax + kInterpolation + 1;
// The coded frame is speech[120] to speech[199], while new samples enter at 160. The last 40 of
// them are therefore look-ahead, and a packed frame trails its input by 40 samples.
constexpr int32_t kLookBack = 120;
constexpr int32_t kNewSamples = 160;
constexpr float kPi = 3.14159265358979f;
// The three coefficients sum to almost zero, so a constant offset in the input is nearly removed.
constexpr float kInputB[3] = {0.92727435f, -1.8544941f, 0.92727435f};
constexpr float kInputA[2] = {1.9059465f, -0.9114024f};

// out[k] = dot(x + k, y, count - k) for k below lags, each sum in dot's order: the lags take each term side by side.
void shiftedDots(const float* x, const float* y, int32_t count, int32_t lags, float* out) noexcept
{
    std::fill(out, out + lags, 0.0f);
    for (int32_t n = 0; n < count; ++n) {
        // Keeps k + n below count: with 40 samples and 40 lags, the last n adds to out[0] alone.
        const int32_t reach = std::min(lags, count - n);
        for (int32_t k = 0; k < reach; ++k)
            out[k] += x[k + n] * y[n];
    }
}

// out[t - first] = the sum of x[n step] y[n step - t] over n below count, for t from first to last, each in dot's
// order: the lags take each term side by side, counted from the last down so that they read y forwards.
constexpr int32_t kMostLags = kPitchMax - kPitchMin + 1;
// The caller must have `last` samples readable before y, and at most kMostLags lags, the size of
// the local array. Slot v stands for lag last - v, which is why the results are written out in
// reverse.
void laggedDots(const float* x, const float* y, int32_t count, int32_t step, int32_t first, int32_t last,
                float* out) noexcept
{
    const int32_t lags = last - first + 1;
    float fromLast[kMostLags] = {};
    for (int32_t n = 0; n < count; ++n) {
        const float* window = y + n * step - last;
        for (int32_t v = 0; v < lags; ++v)
            fromLast[v] += x[n * step] * window[v];
    }
    for (int32_t v = 0; v < lags; ++v)
        out[lags - 1 - v] = fromLast[v];
}

// The target correlated with the impulse response: d[i] = sum of target[j] h[j - i].
void backwardFilter(const float* target, const float* h, float* d) noexcept
{
    shiftedDots(target, h, kSubframe, kSubframe, d);
}

// y = h * x over one subframe.
void convolve(const float* x, const float* h, float* y) noexcept
{
    // Starts from silence: samples before the subframe add nothing, so y holds only what x itself
    // causes.
    for (int32_t n = 0; n < kSubframe; ++n) {
        float s = 0.0f;
        for (int32_t i = 0; i <= n; ++i)
            s += x[i] * h[n - i];
        y[n] = s;
    }
}

// Evaluates a fifth-order Chebyshev series at x, the cosine of a frequency, by backward recurrence
// without any cosine calls. The leading coefficient is taken as 1 and f[0] is not read; with f[1]
// to f[5] zero, x = 1 runs through 2, 3, 4, 5 and returns 5 - 4 = 1.
float chebyshev(float x, const float* f) noexcept
{
    float b2 = 1.0f;
    float b1 = 2.0f * x + f[1];
    for (int32_t i = 2; i < 5; ++i) {
        const float b0 = 2.0f * x * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + 0.5f * f[5];
}

// Tries both predictors in full and keeps the one with the smaller weighted error. The values in
// lsp must lie within -1 to 1 for acos.
void quantiseLsp(G729aContext& context, const float* lsp, float* quantisedLsp, uint16_t* parameters) noexcept
{
    float lsf[kOrder];
    for (int32_t i = 0; i < kOrder; ++i)
        lsf[i] = std::acos(lsp[i]);
    float weight[kOrder];
    for (int32_t i = 0; i < kOrder; ++i) {
        const float below = i == 0 ? 0.04f * kPi : lsf[i - 1];
        const float above = i == kOrder - 1 ? 0.92f * kPi : lsf[i + 1];
        // Frequencies whose neighbours are less than 1 radian apart mark a spectral peak and count
        // for more: a gap of 0.5 gives d = -0.5 and weight 3.5. The fixed bounds stand in for the
        // missing neighbours at both ends.
        const float d = above - below - 1.0f;
        weight[i] = d < 0.0f ? 10.0f * d * d + 1.0f : 1.0f;
    }
    weight[4] *= 1.2f;
    weight[5] *= 1.2f;

    int32_t first[2];
    int32_t lower[2];
    int32_t upper[2];
    float distance[2];
    for (int32_t predictor = 0; predictor < 2; ++predictor) {
        float target[kOrder];
        for (int32_t j = 0; j < kOrder; ++j) {
            float value = lsf[j];
            for (int32_t k = 0; k < 4; ++k)
                value -= kG729aFg[predictor][k][j] * context.maMemory[k][j];
            // Takes out what the last four frames predict and scales the rest, so that the target
            // can be compared with codebook entries directly.
            target[j] = value * kG729aFgSumInv[predictor][j];
        }
        float best = 0.0f;
        for (int32_t c = 0; c < 128; ++c) {
            // The first stage is chosen by plain squared error; the weights enter only in the
            // second stage and in the final comparison.
            float error = 0.0f;
            for (int32_t j = 0; j < kOrder; ++j) {
                const float d = target[j] - kG729aLspCb1[c][j];
                error += d * d;
            }
            if (c == 0 || error < best) {
                best = error;
                first[predictor] = c;
            }
        }
        const float* stage1 = kG729aLspCb1[first[predictor]];
        int32_t* chosen[2] = {&lower[predictor], &upper[predictor]};
        // The halves are searched separately, 32 entries for coefficients 0 to 4 and 32 for 5 to
        // 9, instead of 1024 pairs. The test c == 0 restarts best for each search.
        for (int32_t half = 0; half < 2; ++half) {
            for (int32_t c = 0; c < 32; ++c) {
                float error = 0.0f;
                for (int32_t j = 5 * half; j < 5 * half + 5; ++j) {
                    const float d = target[j] - stage1[j] - kG729aLspCb2[c][j];
                    error += weight[j] * d * d;
                }
                if (c == 0 || error < best) {
                    best = error;
                    *chosen[half] = c;
                }
            }
        }
        float rebuilt[kOrder];
        for (int32_t j = 0; j < kOrder; ++j)
            rebuilt[j] = stage1[j] + kG729aLspCb2[j < 5 ? lower[predictor] : upper[predictor]][j];
        // The same adjustment has to come before the scoring, so that distance measures the
        // adjusted vector and not the raw codebook sum.
        rearrange(rebuilt, 1, 5, 0.0012f);
        rearrange(rebuilt, 5, kOrder, 0.0012f);
        rearrange(rebuilt, 1, kOrder, 0.0006f);
        distance[predictor] = 0.0f;
        for (int32_t j = 0; j < kOrder; ++j) {
            // Undoes the predictor's own scaling; without it the errors of the two predictors
            // would be in different units and could not be compared.
            const float d = (rebuilt[j] - target[j]) * kG729aFgSum[predictor][j];
            distance[predictor] += weight[j] * d * d;
        }
    }
    const int32_t predictor = distance[1] < distance[0] ? 1 : 0;
    float quantisedLsf[kOrder];
    // Runs for the winner only, since both trials had to see the same maMemory. Going through the
    // decoder's own function gives the frequencies the decoder will have. On a tie predictor 0 is
    // taken.
    decodeLsf(predictor, first[predictor], lower[predictor], upper[predictor], context.maMemory, quantisedLsf);
    for (int32_t i = 0; i < kOrder; ++i)
        quantisedLsp[i] = std::cos(quantisedLsf[i]);
    // Predictor 1 with entry 5 packs to 133; lower 3 with upper 4 packs to 100. synthesiseFrame
    // splits them with the same shifts.
    parameters[0] = uint16_t(predictor << 7 | first[predictor]);
    parameters[1] = uint16_t(lower[predictor] << 5 | upper[predictor]);
}

// The four-pulse codebook, searched over every combination of the tracks with the signs of the backward target.
struct CodeChoice
{
    // Thirteen bits of positions and four of signs, where bit k is set when pulse k is positive.
    int32_t positions;
    int32_t signs;
};

// Track 3 holds positions 3, 4, 8, 9, ... 38, 39: its 16 positions are summed side by side, from their
// correlations with each position of tracks 0 to 2 gathered in that position's row (the other rows are not read).
struct TrackThree
{
    int32_t position[16];
    alignas(32) float magnitude[16];
    alignas(32) float diagonal[16];
    alignas(32) float rr[kSubframe][16];
};

// Pulses on tracks 0 and 1 with their partial sums for each track-2 position 5j + 2 (row j).
struct PulsePair
{
    int32_t i0;
    int32_t i1;
    // ps2 sums the magnitudes of the three pulses and alp2 is the energy of their filtered sum;
    // cross holds the correlation of the first two pulses with each track-3 position.
    float ps2[8];
    float alp2[8];
    alignas(32) float cross[16];
};

struct BestCode
{
    // The score is the ratio square / energy, kept as two numbers so that candidates can be
    // compared without a division.
    float square;
    float energy;
    int32_t pulses[4];
};

// The search's rule: the combinations of a pair from row `from` on, in order, each against the best so far.
void searchRows(const PulsePair& pair, const TrackThree& three, int32_t from, BestCode& best) noexcept
{
    for (int32_t j = from; j < 8; ++j) {
        const float* row = three.rr[5 * j + 2];
        for (int32_t k = 0; k < 16; ++k) {
            const float ps3 = pair.ps2[j] + three.magnitude[k];
            const float alp3 = pair.alp2[j] + three.diagonal[k] + 2.0f * (pair.cross[k] + row[k]);
            // Cross-multiplied form of comparing two ratios, valid because the energies are
            // positive: against 4 / 2, a candidate 9 / 4 wins as 18 > 16. The strict test keeps
            // the earlier combination on a tie, so the search order decides.
            if (ps3 * ps3 * best.energy > best.square * alp3)
                best = {ps3 * ps3, alp3, {pair.i0, pair.i1, 5 * j + 2, three.position[k]}};
        }
    }
}

// The first row of a pair with a combination that beats the best as it stands, 8 for none. The rows before it
// leave the best as it is, so the rule takes over from there; the sums are the rule's, lane by lane, so the same
// pulses win. Floats is a vector of 4 or 8 lanes, as wide as the processor tier allows.
template <typename Floats>
[[gnu::always_inline]] inline int32_t firstBeatingRow(const PulsePair& pair, const TrackThree& three,
                                                      const BestCode& best) noexcept
{
    constexpr int32_t lanes = int32_t(sizeof(Floats) / sizeof(float));
    for (int32_t j = 0; j < 8; ++j) {
        const float* row = three.rr[5 * j + 2];
        uint64_t beats = 0;
        for (int32_t q = 0; q < 16; q += lanes) {
            Floats magnitude;
            Floats diagonal;
            Floats cross;
            Floats rr;
            std::memcpy(&magnitude, three.magnitude + q, sizeof magnitude);
            std::memcpy(&diagonal, three.diagonal + q, sizeof diagonal);
            std::memcpy(&cross, pair.cross + q, sizeof cross);
            std::memcpy(&rr, row + q, sizeof rr);
            const Floats ps3 = pair.ps2[j] + magnitude;
            const Floats alp3 = pair.alp2[j] + diagonal + 2.0f * (cross + rr);
            // The comparison gives all ones in a passing lane and zeros in the others. Or-ing the
            // lanes as 64-bit words tells whether anything in the row passed, not which one;
            // searchRows finds that.
            const auto passes = ps3 * ps3 * best.energy > best.square * alp3;
            uint64_t words[sizeof passes / sizeof(uint64_t)];
            std::memcpy(words, &passes, sizeof words);
            for (const uint64_t word : words)
                beats |= word;
        }
        if (beats != 0)
            return j;
    }
    return 8;
}

using FourFloats = float __attribute__((vector_size(16)));
using EightFloats = float __attribute__((vector_size(32)));

int32_t firstBeatingRowPortable(const PulsePair& pair, const TrackThree& three, const BestCode& best) noexcept
{
    return firstBeatingRow<FourFloats>(pair, three, best);
}

// May run only on a processor with AVX2; searchCode checks that before calling it.
__attribute__((target("avx2"))) int32_t firstBeatingRowWide(const PulsePair& pair, const TrackThree& three,
                                                            const BestCode& best) noexcept
{
    return firstBeatingRow<EightFloats>(pair, three, best);
}

// Visits all 8 * 8 * 8 * 16 = 8192 combinations. The sign of each position is fixed beforehand
// from the backward-filtered target, so only positions are searched. Fills code with the pulses
// and filtered with their response through h.
CodeChoice searchCode(const float* target, const float* h, float* code, float* filtered) noexcept
{
    float d[kSubframe];
    float sign[kSubframe];
    float magnitude[kSubframe];
    backwardFilter(target, h, d);
    for (int32_t i = 0; i < kSubframe; ++i) {
        // With the signs folded in, magnitudes are never negative and simply add up. A zero counts
        // as positive, so each position has a definite sign.
        sign[i] = d[i] >= 0.0f ? 1.0f : -1.0f;
        magnitude[i] = d[i] * sign[i];
    }
    // The correlation of positions j - lag and j, signs applied, sums h[u + lag] h[u] for u from 0 up to 39 - j:
    // all lags take their term u = 39 - j side by side, each sum in its own order, and row j of the table holds
    // them by lag.
    float reversedSign[kSubframe];
    for (int32_t i = 0; i < kSubframe; ++i)
        reversedSign[i] = sign[kSubframe - 1 - i];
    float sums[kSubframe] = {};
    float byLag[kSubframe][kSubframe];
    for (int32_t m = 0; m < kSubframe; ++m) {
        const int32_t j = kSubframe - 1 - m;
        for (int32_t lag = 0; lag <= j; ++lag) {
            // Lag 0 at j gives the energy of a pulse there, which shrinks towards the end of the
            // subframe as less of h fits: at j = 39 it is h[0] squared.
            sums[lag] += h[m + lag] * h[m];
            byLag[j][lag] = sums[lag] * reversedSign[m + lag] * sign[j];
        }
    }
    // Only lags up to j are filled in row j, so the larger position has to select the row.
    const auto rr = [&byLag](int32_t a, int32_t b) { return a < b ? byLag[b][b - a] : byLag[a][a - b]; };
    // Only the rows of tracks 0 to 2 are read.
    TrackThree three;
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t position = 5 * (k >> 1) + 3 + (k & 1);
        three.position[k] = position;
        three.magnitude[k] = magnitude[position];
        three.diagonal[k] = byLag[position][0];
        for (int32_t base = 0; base < kSubframe; base += 5)
            for (int32_t i = base; i < base + 3; ++i)
                three.rr[i][k] = rr(i, position);
    }
    const bool wide = qor::hidden::processor_features().avx2;
    // The negative square lets the first combination of positive energy win even when the target
    // is all zero, as 0 > -alp3. Pulses 0, 1, 2, 3 are a valid choice if no comparison succeeds.
    BestCode best{-1.0f, 1.0f, {0, 1, 2, 3}};
    PulsePair pair;
    for (int32_t i0 = 0; i0 < kSubframe; i0 += 5)
        for (int32_t i1 = 1; i1 < kSubframe; i1 += 5) {
            pair.i0 = i0;
            pair.i1 = i1;
            const float ps1 = magnitude[i0] + magnitude[i1];
            const float alp1 = rr(i0, i0) + rr(i1, i1) + 2.0f * rr(i0, i1);
            for (int32_t j = 0; j < 8; ++j) {
                const int32_t i2 = 5 * j + 2;
                pair.ps2[j] = ps1 + magnitude[i2];
                pair.alp2[j] = alp1 + rr(i2, i2) + 2.0f * (rr(i0, i2) + rr(i1, i2));
            }
            for (int32_t k = 0; k < 16; ++k)
                pair.cross[k] = three.rr[i0][k] + three.rr[i1][k];
            const int32_t from =
                wide ? firstBeatingRowWide(pair, three, best) : firstBeatingRowPortable(pair, three, best);
            if (from < 8)
                searchRows(pair, three, from, best);
        }
    std::memset(code, 0, kSubframe * sizeof(float));
    std::memset(filtered, 0, kSubframe * sizeof(float));
    const int32_t* pulses = best.pulses;
    // Pulses 5, 11, 2 and 9 give 1 + 8 * 2 + 64 * 0 + 512 * 3 = 1553. The last term's low bit
    // tells offset 3 from 4, as decodeCode expects.
    CodeChoice choice{pulses[0] / 5 + 8 * (pulses[1] / 5) + 64 * (pulses[2] / 5) +
                          512 * (2 * (pulses[3] / 5) + pulses[3] % 5 - 3),
                      0};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t position = pulses[k];
        code[position] = sign[position];
        if (sign[position] > 0.0f)
            choice.signs |= 1 << k;
        // Adds h shifted to each pulse, which equals convolving the sparse code with h at far less
        // work.
        for (int32_t n = position; n < kSubframe; ++n)
            filtered[n] += sign[position] * h[n - position];
    }
    return choice;
}

// Says whether the past the delay reaches into has built up so much possible error that a high
// pitch gain must be avoided. Delay 100 with fraction 1 gives t1 = 101 and looks at zones 1 and 2,
// each 40 samples long.
bool tamingNeeded(const G729aContext& context, int32_t delay, int32_t fraction) noexcept
{
    const int32_t t1 = delay + (fraction > 0 ? 1 : 0);
    const int32_t from = int32_t(float(t1 - 50 < 0 ? 0 : t1 - 50) * 0.025f);
    const int32_t to = int32_t(float(t1 + 8) * 0.025f);
    float largest = -1.0f;
    for (int32_t i = from; i <= to; ++i)
        if (context.tamingEnergy[i] > largest)
            largest = context.tamingEnergy[i];
    return largest > 60000.0f;
}

// Tracks a bound on how far an excitation error could have grown through the pitch loop. With a
// steady gain of 0.9 it tends to 1 / (1 - 0.9) = 10, but with gains above 1 it keeps growing until
// tamingNeeded reports it.
void updateTaming(G729aContext& context, int32_t delay, float gainPitch) noexcept
{
    float* err = context.tamingEnergy;
    float worst = -1.0f;
    // A delay shorter than the subframe reuses samples of this same subframe, so the gain can act
    // twice and the larger result counts.
    if (delay < kSubframe) {
        const float once = 1.0f + gainPitch * err[0];
        const float twice = 1.0f + gainPitch * once;
        worst = once > twice ? once : twice;
    } else {
        const int32_t from = int32_t(float(delay - kSubframe) * 0.025f);
        const int32_t to = int32_t(float(delay - 1) * 0.025f);
        for (int32_t i = from; i <= to; ++i) {
            const float value = 1.0f + gainPitch * err[i];
            if (value > worst)
                worst = value;
        }
    }
    pushEnergy(err, worst);
}

// Finds the whole delay first, then tries a third of a sample to either side. On return exc holds
// the last trial and not the winner, so the caller has to fill it again.
int32_t closedLoopPitch(const float* target, const float* h, float* exc, int32_t minimum, int32_t maximum,
                        bool firstSubframe, int32_t& fraction) noexcept
{
    float d[kSubframe];
    backwardFilter(target, h, d);
    float correlations[kMostLags];
    // Must come before adaptiveVector touches exc: delays below 40 read into the current subframe,
    // where analyse has left the linear-prediction residual.
    laggedDots(d, exc, kSubframe, 1, minimum, maximum, correlations);
    int32_t delay = minimum;
    float best = 0.0f;
    for (int32_t t = minimum; t <= maximum; ++t) {
        const float correlation = correlations[t - minimum];
        if (t == minimum || correlation > best) {
            best = correlation;
            delay = t;
        }
    }
    fraction = 0;
    // encodeDelay has no codes for fractions above 85 in the first subframe, so longer delays
    // there stay whole.
    if (!firstSubframe || delay <= 84)
        for (const int32_t f : {-1, 1}) {
            adaptiveVector(exc, delay, f);
            const float correlation = dot(d, exc, kSubframe);
            if (correlation > best) {
                best = correlation;
                fraction = f;
            }
        }
    return delay;
}
} // namespace

// Solves for the predictor one order at a time, each order reusing the last solution. r[0] must
// not be zero; analyse raises it to at least 1 beforehand.
void levinson(const float* r, float* a) noexcept
{
    a[0] = 1.0f;
    float rc = -r[1] / r[0];
    a[1] = rc;
    float error = r[0] + r[1] * rc;
    // Rounding can push the remaining error to zero or below; the floor keeps the next division
    // finite.
    if (error <= 0.0f)
        error = 0.001f;
    for (int32_t i = 2; i <= kOrder; ++i) {
        float s = 0.0f;
        for (int32_t j = 0; j < i; ++j)
            s += r[i - j] * a[j];
        rc = -s / error;
        // Updates the coefficients in place in mirrored pairs. Both new values need both old ones,
        // hence the temporary; at the middle of an even order j equals l and the two results
        // agree.
        for (int32_t j = 1; j <= i / 2; ++j) {
            const int32_t l = i - j;
            const float at = a[j] + rc * a[l];
            a[l] += rc * a[j];
            a[j] = at;
        }
        a[i] = rc;
        error += rc * s;
        if (error <= 0.0f)
            error = 0.001f;
    }
}

// Returns false when fewer than ten roots are found; lsp is then only partly written and must not
// be used.
bool filterToLsp(const float* a, float* lsp) noexcept
{
    float f1[6];
    float f2[6];
    f1[0] = 1.0f;
    f2[0] = 1.0f;
    // Splits the filter into its symmetric and antisymmetric parts with their fixed roots at -1
    // and 1 divided out, leaving five roots in each.
    for (int32_t i = 0; i < 5; ++i) {
        f1[i + 1] = a[i + 1] + a[kOrder - i] - f1[i];
        f2[i + 1] = a[i + 1] - a[kOrder - i] + f2[i];
    }
    int32_t found = 0;
    const float* f = f1;
    float xLow = kG729aGrid[0];
    float yLow = chebyshev(xLow, f);
    for (int32_t j = 1; j < 51 && found < kOrder; ++j) {
        float xHigh = xLow;
        float yHigh = yLow;
        xLow = kG729aGrid[j];
        yLow = chebyshev(xLow, f);
        // The same sign at both ends means no crossing to refine in this interval.
        if (yLow * yHigh > 0.0f)
            continue;
        for (int32_t i = 0; i < 2; ++i) {
            const float xMid = 0.5f * (xLow + xHigh);
            const float yMid = chebyshev(xMid, f);
            if (yLow * yMid <= 0.0f) {
                yHigh = yMid;
                xHigh = xMid;
            } else {
                yLow = yMid;
                xLow = xMid;
            }
        }
        const float span = yHigh - yLow;
        // Two halvings narrow the interval and a straight line finishes the job; the guard covers
        // a flat interval, where the slope would divide by zero.
        const float x = span == 0.0f ? xLow : xLow - yLow * (xHigh - xLow) / span;
        lsp[found++] = x;
        // Roots of the two polynomials alternate, so the search switches after each one. It
        // restarts at the root itself, so a root of the other polynomial in the rest of this
        // interval is still found.
        f = f == f1 ? f2 : f1;
        xLow = x;
        yLow = chebyshev(xLow, f);
    }
    return found == kOrder;
}

// Picks one rough delay for the frame from three ranges, leaning to the shorter ones because a
// multiple of the true pitch correlates almost as well. The weighted signal needs kPitchMax past
// samples before it.
int32_t openLoopDelay(const float* weighted) noexcept
{
    // Every other sample of the frame against the past at every delay.
    float correlations[kMostLags];
    laggedDots(weighted, weighted, kG729aFrameSamples / 2, 2, kPitchMin, kPitchMax, correlations);
    const auto correlation = [&correlations](int32_t t) { return correlations[t - kPitchMin]; };
    const auto normalised = [weighted](float value, int32_t t) {
        // The small start value prevents a division by zero when the past is silent.
        float energy = 0.01f;
        for (int32_t j = 0; j < kG729aFrameSamples; j += 2)
            energy += weighted[j - t] * weighted[j - t];
        return value / std::sqrt(energy);
    };
    const auto search = [&](int32_t from, int32_t to, int32_t step, float& best) {
        int32_t lag = from;
        best = correlation(from);
        for (int32_t t = from + step; t <= to; t += step) {
            const float value = correlation(t);
            if (value > best) {
                best = value;
                lag = t;
            }
        }
        return lag;
    };
    float max1;
    float max2;
    float max3;
    int32_t t1 = search(20, 39, 1, max1);
    const int32_t t2 = search(40, 79, 1, max2);
    int32_t t3 = search(80, 143, 2, max3);
    const int32_t centre = t3;
    // The longest range was searched at even delays only, so both odd neighbours are tried. The
    // centre runs from 80 to 142, which keeps them within 79 to 143.
    for (const int32_t t : {centre - 1, centre + 1}) {
        const float value = correlation(t);
        if (value > max3) {
            max3 = value;
            t3 = t;
        }
    }
    max1 = normalised(max1, t1);
    max2 = normalised(max2, t2);
    max3 = normalised(max3, t3);
    // With t2 = 50 and t3 = 101 the difference is 1, so the shorter delay gains a quarter of the
    // longer one's score. The order matters: max1 is later raised by the max2 already boosted
    // here.
    if (std::abs(2 * t2 - t3) < 5)
        max2 += 0.25f * max3;
    if (std::abs(3 * t2 - t3) < 7)
        max2 += 0.25f * max3;
    if (std::abs(2 * t1 - t2) < 5)
        max1 += 0.2f * max2;
    if (std::abs(3 * t1 - t2) < 7)
        max1 += 0.2f * max2;
    if (max3 > max1 && max3 > max2)
        return t3;
    return max2 > max1 ? t2 : t1;
}

// Gives seven delays around the estimate, shifted to stay in range at either end: 142 becomes 137
// to 143.
void closedLoopRange(int32_t openLoop, int32_t& minimum, int32_t& maximum) noexcept
{
    minimum = openLoop - 3 < kPitchMin ? kPitchMin : openLoop - 3;
    maximum = minimum + 6;
    if (maximum > kPitchMax) {
        maximum = kPitchMax;
        minimum = kPitchMax - 6;
    }
}

int32_t encodeDelay(int32_t delay, int32_t fraction) noexcept
{
    // The two scales join without a gap: 85 with fraction 0 gives 197, and 86 gives 198. The
    // largest delay, 143, gives 255 and still fits eight bits.
    return delay <= 85 ? 3 * delay + fraction - 58 : delay + 112;
}

// Minimises gp² c[0] + gp c[1] + gc² c[2] + gc c[3] + gp gc c[4], the error without its constant
// part. It first solves for the ideal pair, then tries only the codebook region near it.
GainChoice quantiseGains(const float* c, float predicted, bool taming) noexcept
{
    const float determinant = 4.0f * c[0] * c[2] - c[4] * c[4];
    float pitch;
    float code;
    // A nearly singular system means the two contributions look alike, so the pitch gain is solved
    // alone; c[0] must be positive.
    if (determinant > 1e-12f * c[0] * c[2]) {
        const float t = -1.0f / determinant;
        pitch = (2.0f * c[2] * c[1] - c[3] * c[4]) * t;
        code = (2.0f * c[0] * c[3] - c[1] * c[4]) * t;
    } else {
        pitch = -c[1] / (2.0f * c[0]);
        code = 0.0f;
    }
    if (taming && pitch > 0.94f)
        pitch = 0.94f;

    constexpr float kInverseCoefficient = -0.032623f;
    const float x = (code - (kG729aCoef[0][0] * pitch + kG729aCoef[1][1]) * predicted) * kInverseCoefficient;
    const float y =
        (kG729aCoef[1][0] * (-kG729aCoef[0][1] + pitch * kG729aCoef[0][0]) * predicted - kG729aCoef[0][0] * code) *
        kInverseCoefficient;
    // The thresholds place a window of 4 entries in the first codebook and 8 in the second, so 32
    // pairs are tried.
    int32_t first = 0;
    while (first < 4 && y > kG729aThr1[first] * predicted)
        ++first;
    int32_t second = 0;
    while (second < 8 && x > kG729aThr2[second] * predicted)
        ++second;

    GainChoice choice{-1, 0.0f, 0.0f, 0.0f};
    // If taming rules out all 32 pairs, the second pass allows them again, so there is still an
    // index to send.
    for (const bool skipHigh : {taming, false}) {
        float best = 0.0f;
        for (int32_t i = first; i < first + 4; ++i)
            for (int32_t j = second; j < second + 8; ++j) {
                const float gp = kG729aGbk1[i][0] + kG729aGbk2[j][0];
                const float factor = kG729aGbk1[i][1] + kG729aGbk2[j][1];
                const float gc = factor * predicted;
                if (skipHigh && gp >= 0.9999f)
                    continue;
                const float error = gp * gp * c[0] + gp * c[1] + gc * gc * c[2] + gc * c[3] + gp * gc * c[4];
                // The error lacks its constant term and can be negative, so a first candidate is
                // recognised by the index and not by comparing with zero.
                if (choice.index < 0 || error < best) {
                    best = error;
                    choice = {kG729aMap1[i] * 16 + kG729aMap2[j], gp, gc, factor};
                }
            }
        if (choice.index >= 0)
            break;
    }
    return choice;
}

// Reads the 240 buffered samples and writes all eleven parameters. The new samples must already be
// filtered and in place.
void analyse(G729aContext& context, uint16_t* parameters) noexcept
{
    float windowed[240];
    for (int32_t n = 0; n < 240; ++n)
        windowed[n] = context.speech[n] * kG729aWindow[n];
    float r[kOrder + 1];
    shiftedDots(windowed, windowed, 240, kOrder + 1, r);
    // On silence the energy would be zero and levinson would divide by it.
    if (r[0] < 1.0f)
        r[0] = 1.0f;
    for (int32_t k = 0; k <= kOrder; ++k)
        r[k] *= kG729aLagWindow[k];
    float a[kOrder + 1];
    levinson(r, a);
    float lsp[kOrder];
    // If the roots cannot be found, the previous frame's spectrum is used again.
    if (!filterToLsp(a, lsp))
        std::memcpy(lsp, context.previousLsp, sizeof lsp);
    float quantisedLsp[kOrder];
    quantiseLsp(context, lsp, quantisedLsp, parameters);
    float filters[2 * (kOrder + 1)];
    interpolatedFilters(context.previousQuantisedLsp, quantisedLsp, filters);
    std::memcpy(context.previousLsp, lsp, sizeof lsp);
    std::memcpy(context.previousQuantisedLsp, quantisedLsp, sizeof quantisedLsp);

    const float* speech = context.speech + kLookBack;
    float* weighted = context.weightedSpeech + kPitchMax;
    float* excitation = context.excitation + kPast;
    float perceptual[2][kOrder + 1];
    for (int32_t sub = 0; sub < 2; ++sub) {
        const float* aq = filters + sub * (kOrder + 1);
        weightFilter(aq, 0.75f, perceptual[sub]);
        float tilted[kOrder + 1];
        tilted[0] = 1.0f;
        // Multiplies the weighting filter by 1 - 0.7 z^-1, cut off at the tenth order, which
        // favours low frequencies in the signal used for the open-loop pitch.
        for (int32_t i = 1; i <= kOrder; ++i)
            tilted[i] = perceptual[sub][i] - 0.7f * perceptual[sub][i - 1];
        // Both residuals must be ready before the loop below: they feed the open-loop search over
        // the whole frame and then serve as the input for each target.
        residual(aq, speech + sub * kSubframe, excitation + sub * kSubframe, kSubframe);
        synthesise(tilted, excitation + sub * kSubframe, weighted + sub * kSubframe, kSubframe, context.weightingMemory,
                   true);
    }
    int32_t minimum;
    int32_t maximum;
    closedLoopRange(openLoopDelay(weighted), minimum, maximum);

    for (int32_t sub = 0; sub < 2; ++sub) {
        const float* ap = perceptual[sub];
        float* exc = excitation + sub * kSubframe;
        float zero[kOrder] = {};
        float h[kSubframe] = {1.0f};
        synthesise(ap, h, h, kSubframe, zero, false);
        float target[kSubframe];
        // Leaves errorMemory alone, because its new contents depend on the gains and are written
        // at the end of the subframe.
        synthesise(ap, exc, target, kSubframe, context.errorMemory, false);

        int32_t fraction;
        const int32_t delay = closedLoopPitch(target, h, exc, minimum, maximum, sub == 0, fraction);
        adaptiveVector(exc, delay, fraction);
        if (sub == 0) {
            const int32_t index = encodeDelay(delay, fraction);
            parameters[2] = uint16_t(index);
            parameters[3] = g729aParity(uint16_t(index));
            // The second subframe is searched only near the first one's delay, and minimum is also
            // the base its index is counted from.
            subframe2Range(delay, minimum, maximum);
        } else
            parameters[7] = uint16_t(3 * (delay - minimum) + fraction + 2);

        float y1[kSubframe];
        convolve(exc, h, y1);
        float correlations[5];
        const float xy = dot(target, y1, kSubframe);
        // The 0.01 keeps the division below defined when the adaptive vector is silent.
        correlations[0] = dot(y1, y1, kSubframe) + 0.01f;
        correlations[1] = 0.01f - 2.0f * xy;
        float gain = xy / correlations[0];
        gain = gain < 0.0f ? 0.0f : gain > 1.2f ? 1.2f : gain;
        const bool taming = tamingNeeded(context, delay, fraction);
        if (taming && gain > 0.95f)
            gain = 0.95f;
        float codeTarget[kSubframe];
        for (int32_t n = 0; n < kSubframe; ++n)
            codeTarget[n] = target[n] - gain * y1[n];

        // Has to follow the convolution for y1, which needs the plain response. With h sharpened,
        // the pulse search already hears the repeated pulses; code is sharpened afterwards to
        // match y2.
        if (delay < kSubframe)
            sharpen(h, delay, context.sharpening);
        float code[kSubframe];
        float y2[kSubframe];
        const CodeChoice codeChoice = searchCode(codeTarget, h, code, y2);
        if (delay < kSubframe)
            sharpen(code, delay, context.sharpening);
        parameters[sub ? 8 : 4] = uint16_t(codeChoice.positions);
        parameters[sub ? 9 : 5] = uint16_t(codeChoice.signs);

        correlations[2] = dot(y2, y2, kSubframe) + 0.01f;
        correlations[3] = -2.0f * (dot(target, y2, kSubframe) + 0.01f);
        correlations[4] = 2.0f * (dot(y1, y2, kSubframe) + 0.01f);
        const GainChoice gains = quantiseGains(correlations, predictedGain(code, context.gainEnergies), taming);
        parameters[sub ? 10 : 6] = uint16_t(gains.index);
        // The decoder pushes the same value in decibels, a factor of 0.5 being about -6, so both
        // predict the next code gain alike.
        pushEnergy(context.gainEnergies, 20.0f * std::log10(gains.factor));

        context.sharpening = gains.pitch < kSharpMin ? kSharpMin : gains.pitch > kSharpMax ? kSharpMax : gains.pitch;
        // Replaces the trial vector with the excitation the decoder will build; the next subframe
        // searches this as its past.
        for (int32_t n = 0; n < kSubframe; ++n)
            exc[n] = gains.pitch * exc[n] + gains.code * code[n];
        updateTaming(context, delay, gains.pitch);
        // The last ten weighted errors become the starting state of the next target filter: n = 30
        // goes to slot 0 and n = 39 to slot 9.
        for (int32_t n = kSubframe - kOrder; n < kSubframe; ++n)
            context.errorMemory[n - kSubframe + kOrder] = target[n] - gains.pitch * y1[n] - gains.code * y2[n];
    }
    // Slides each history by one frame only now, as both subframes index it from the same base.
    // The regions overlap, hence memmove.
    std::memmove(context.speech, context.speech + kG729aFrameSamples, (240 - kG729aFrameSamples) * sizeof(float));
    std::memmove(context.weightedSpeech, context.weightedSpeech + kG729aFrameSamples, kPitchMax * sizeof(float));
    std::memmove(context.excitation, context.excitation + kG729aFrameSamples, kPast * sizeof(float));
}
} // namespace G729a

void g729aEncodeFrame(const int16_t* samples, uint8_t* frame, G729aContext& context) noexcept
{
    float* fresh = context.speech + G729a::kNewSamples;
    for (int32_t n = 0; n < kG729aFrameSamples; ++n)
        fresh[n] = float(samples[n]);
    // Filters in place and only the new samples, since the older ones in the buffer were filtered
    // by earlier calls.
    G729a::highPass(G729a::kInputB, G729a::kInputA, fresh, kG729aFrameSamples, context.filterX, context.filterY);
    uint16_t parameters[kG729aParameters];
    G729a::analyse(context, parameters);
    g729aPackFrame(parameters, frame);
}
