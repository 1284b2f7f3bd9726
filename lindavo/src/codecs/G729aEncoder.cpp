#include "codecs/G729aInternal.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace G729a
{
namespace
{
constexpr int32_t kPast = kPitchMax + kInterpolation + 1;
constexpr int32_t kLookBack = 120;
constexpr int32_t kNewSamples = 160;
constexpr float kPi = 3.14159265358979f;
constexpr float kInputB[3] = {0.92727435f, -1.8544941f, 0.92727435f};
constexpr float kInputA[2] = {1.9059465f, -0.9114024f};

// The target correlated with the impulse response: d[i] = sum of target[j] h[j - i].
void backwardFilter(const float* target, const float* h, float* d) noexcept
{
    for (int32_t i = 0; i < kSubframe; ++i)
        d[i] = dot(target + i, h, kSubframe - i);
}

// y = h * x over one subframe.
void convolve(const float* x, const float* h, float* y) noexcept
{
    for (int32_t n = 0; n < kSubframe; ++n) {
        float s = 0.0f;
        for (int32_t i = 0; i <= n; ++i)
            s += x[i] * h[n - i];
        y[n] = s;
    }
}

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

void quantiseLsp(G729aContext& context, const float* lsp, float* quantisedLsp, uint16_t* parameters) noexcept
{
    float lsf[kOrder];
    for (int32_t i = 0; i < kOrder; ++i)
        lsf[i] = std::acos(lsp[i]);
    float weight[kOrder];
    for (int32_t i = 0; i < kOrder; ++i) {
        const float below = i == 0 ? 0.04f * kPi : lsf[i - 1];
        const float above = i == kOrder - 1 ? 0.92f * kPi : lsf[i + 1];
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
            target[j] = value * kG729aFgSumInv[predictor][j];
        }
        float best = 0.0f;
        for (int32_t c = 0; c < 128; ++c) {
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
        rearrange(rebuilt, 1, 5, 0.0012f);
        rearrange(rebuilt, 5, kOrder, 0.0012f);
        rearrange(rebuilt, 1, kOrder, 0.0006f);
        distance[predictor] = 0.0f;
        for (int32_t j = 0; j < kOrder; ++j) {
            const float d = (rebuilt[j] - target[j]) * kG729aFgSum[predictor][j];
            distance[predictor] += weight[j] * d * d;
        }
    }
    const int32_t predictor = distance[1] < distance[0] ? 1 : 0;
    float quantisedLsf[kOrder];
    decodeLsf(predictor, first[predictor], lower[predictor], upper[predictor], context.maMemory, quantisedLsf);
    for (int32_t i = 0; i < kOrder; ++i)
        quantisedLsp[i] = std::cos(quantisedLsf[i]);
    parameters[0] = uint16_t(predictor << 7 | first[predictor]);
    parameters[1] = uint16_t(lower[predictor] << 5 | upper[predictor]);
}

// The four-pulse codebook, searched over every combination of the tracks with the signs of the backward target.
struct CodeChoice
{
    int32_t positions;
    int32_t signs;
};

CodeChoice searchCode(const float* target, const float* h, float* code, float* filtered) noexcept
{
    float d[kSubframe];
    float sign[kSubframe];
    float magnitude[kSubframe];
    backwardFilter(target, h, d);
    for (int32_t i = 0; i < kSubframe; ++i) {
        sign[i] = d[i] >= 0.0f ? 1.0f : -1.0f;
        magnitude[i] = d[i] * sign[i];
    }
    float rr[kSubframe][kSubframe];
    for (int32_t lag = 0; lag < kSubframe; ++lag) {
        float sum = 0.0f;
        for (int32_t i = kSubframe - 1 - lag; i >= 0; --i) {
            const int32_t top = kSubframe - 1 - i;
            sum += h[top] * h[top - lag];
            const float value = sum * sign[i] * sign[i + lag];
            rr[i][i + lag] = value;
            rr[i + lag][i] = value;
        }
    }
    // Track 3 holds positions 3, 4, 8, 9, ... 38, 39; its rows are gathered for the innermost loop.
    int32_t track3[16];
    float magnitude3[16];
    float rr3[kSubframe][16];
    for (int32_t k = 0; k < 16; ++k) {
        track3[k] = 5 * (k >> 1) + 3 + (k & 1);
        magnitude3[k] = magnitude[track3[k]];
        for (int32_t i = 0; i < kSubframe; ++i)
            rr3[i][k] = rr[i][track3[k]];
    }
    float bestSquare = -1.0f;
    float bestEnergy = 1.0f;
    int32_t best[4] = {0, 1, 2, 3};
    for (int32_t i0 = 0; i0 < kSubframe; i0 += 5)
        for (int32_t i1 = 1; i1 < kSubframe; i1 += 5) {
            const float ps1 = magnitude[i0] + magnitude[i1];
            const float alp1 = rr[i0][i0] + rr[i1][i1] + 2.0f * rr[i0][i1];
            for (int32_t i2 = 2; i2 < kSubframe; i2 += 5) {
                const float ps2 = ps1 + magnitude[i2];
                const float alp2 = alp1 + rr[i2][i2] + 2.0f * (rr[i0][i2] + rr[i1][i2]);
                for (int32_t k = 0; k < 16; ++k) {
                    const float ps3 = ps2 + magnitude3[k];
                    const float alp3 = alp2 + rr3[track3[k]][k] + 2.0f * (rr3[i0][k] + rr3[i1][k] + rr3[i2][k]);
                    if (ps3 * ps3 * bestEnergy > bestSquare * alp3) {
                        bestSquare = ps3 * ps3;
                        bestEnergy = alp3;
                        best[0] = i0;
                        best[1] = i1;
                        best[2] = i2;
                        best[3] = track3[k];
                    }
                }
            }
        }
    std::memset(code, 0, kSubframe * sizeof(float));
    std::memset(filtered, 0, kSubframe * sizeof(float));
    CodeChoice choice{
        best[0] / 5 + 8 * (best[1] / 5) + 64 * (best[2] / 5) + 512 * (2 * (best[3] / 5) + best[3] % 5 - 3), 0};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t position = best[k];
        code[position] = sign[position];
        if (sign[position] > 0.0f)
            choice.signs |= 1 << k;
        for (int32_t n = position; n < kSubframe; ++n)
            filtered[n] += sign[position] * h[n - position];
    }
    return choice;
}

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

void updateTaming(G729aContext& context, int32_t delay, float gainPitch) noexcept
{
    float* err = context.tamingEnergy;
    float worst = -1.0f;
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

int32_t closedLoopPitch(const float* target, const float* h, float* exc, int32_t minimum, int32_t maximum,
                        bool firstSubframe, int32_t& fraction) noexcept
{
    float d[kSubframe];
    backwardFilter(target, h, d);
    int32_t delay = minimum;
    float best = 0.0f;
    for (int32_t t = minimum; t <= maximum; ++t) {
        const float correlation = dot(d, exc - t, kSubframe);
        if (t == minimum || correlation > best) {
            best = correlation;
            delay = t;
        }
    }
    fraction = 0;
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

void levinson(const float* r, float* a) noexcept
{
    a[0] = 1.0f;
    float rc = -r[1] / r[0];
    a[1] = rc;
    float error = r[0] + r[1] * rc;
    if (error <= 0.0f)
        error = 0.001f;
    for (int32_t i = 2; i <= kOrder; ++i) {
        float s = 0.0f;
        for (int32_t j = 0; j < i; ++j)
            s += r[i - j] * a[j];
        rc = -s / error;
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

bool filterToLsp(const float* a, float* lsp) noexcept
{
    float f1[6];
    float f2[6];
    f1[0] = 1.0f;
    f2[0] = 1.0f;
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
        const float x = span == 0.0f ? xLow : xLow - yLow * (xHigh - xLow) / span;
        lsp[found++] = x;
        f = f == f1 ? f2 : f1;
        xLow = x;
        yLow = chebyshev(xLow, f);
    }
    return found == kOrder;
}

int32_t openLoopDelay(const float* weighted) noexcept
{
    const auto correlation = [weighted](int32_t t) {
        float sum = 0.0f;
        for (int32_t j = 0; j < kG729aFrameSamples; j += 2)
            sum += weighted[j] * weighted[j - t];
        return sum;
    };
    const auto normalised = [weighted](float value, int32_t t) {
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
    return delay <= 85 ? 3 * delay + fraction - 58 : delay + 112;
}

GainChoice quantiseGains(const float* c, float predicted, bool taming) noexcept
{
    const float determinant = 4.0f * c[0] * c[2] - c[4] * c[4];
    float pitch;
    float code;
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
    int32_t first = 0;
    while (first < 4 && y > kG729aThr1[first] * predicted)
        ++first;
    int32_t second = 0;
    while (second < 8 && x > kG729aThr2[second] * predicted)
        ++second;

    GainChoice choice{-1, 0.0f, 0.0f, 0.0f};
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

void analyse(G729aContext& context, uint16_t* parameters) noexcept
{
    float windowed[240];
    for (int32_t n = 0; n < 240; ++n)
        windowed[n] = context.speech[n] * kG729aWindow[n];
    float r[kOrder + 1];
    for (int32_t k = 0; k <= kOrder; ++k)
        r[k] = dot(windowed + k, windowed, 240 - k);
    if (r[0] < 1.0f)
        r[0] = 1.0f;
    for (int32_t k = 0; k <= kOrder; ++k)
        r[k] *= kG729aLagWindow[k];
    float a[kOrder + 1];
    levinson(r, a);
    float lsp[kOrder];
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
        for (int32_t i = 1; i <= kOrder; ++i)
            tilted[i] = perceptual[sub][i] - 0.7f * perceptual[sub][i - 1];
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
        synthesise(ap, exc, target, kSubframe, context.errorMemory, false);

        int32_t fraction;
        const int32_t delay = closedLoopPitch(target, h, exc, minimum, maximum, sub == 0, fraction);
        adaptiveVector(exc, delay, fraction);
        if (sub == 0) {
            const int32_t index = encodeDelay(delay, fraction);
            parameters[2] = uint16_t(index);
            parameters[3] = g729aParity(uint16_t(index));
            subframe2Range(delay, minimum, maximum);
        } else
            parameters[7] = uint16_t(3 * (delay - minimum) + fraction + 2);

        float y1[kSubframe];
        convolve(exc, h, y1);
        float correlations[5];
        const float xy = dot(target, y1, kSubframe);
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
        pushEnergy(context.gainEnergies, 20.0f * std::log10(gains.factor));

        context.sharpening = gains.pitch < kSharpMin ? kSharpMin : gains.pitch > kSharpMax ? kSharpMax : gains.pitch;
        for (int32_t n = 0; n < kSubframe; ++n)
            exc[n] = gains.pitch * exc[n] + gains.code * code[n];
        updateTaming(context, delay, gains.pitch);
        for (int32_t n = kSubframe - kOrder; n < kSubframe; ++n)
            context.errorMemory[n - kSubframe + kOrder] = target[n] - gains.pitch * y1[n] - gains.code * y2[n];
    }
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
    G729a::highPass(G729a::kInputB, G729a::kInputA, fresh, kG729aFrameSamples, context.filterX, context.filterY);
    uint16_t parameters[kG729aParameters];
    G729a::analyse(context, parameters);
    g729aPackFrame(parameters, frame);
}
