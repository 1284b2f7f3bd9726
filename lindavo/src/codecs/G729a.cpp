/*
 * Packs and unpacks 80-bit G.729A frames, decodes them to samples and supplies the float routines
 * for spectrum, excitation and gain. g729aDecodeFrame unpacks the parameters, turns the parity bit
 * into an error flag, lets synthesiseFrame build the signal, then high-pass filters and rounds it.
 * A lost frame takes the same path with a null pointer, so the context moves on. That context
 * carries spectral history, gain energies and filter memories between frames, so an init call must
 * come first and frames must arrive in order.
 */
#include "codecs/G729a.h"

#include "codecs/G729aInternal.h"

#include <cmath>
#include <cstring>

// Widths in transmission order; they add up to 80 bits. Entry 2 is the delay index that the
// one-bit entry 3 protects.
const int32_t kG729aParameterBits[kG729aParameters] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

namespace
{
// The cosines of kπ/11 for k = 1 to 10, which are evenly spaced line frequencies.
constexpr float kInitialLsp[10] = {0.9595f,  0.8413f,  0.6549f,  0.4154f,  0.1423f,
                                   -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f};
constexpr float kOutputB[3] = {0.93980581f, -1.8795834f, 0.93980581f};
// Feedback terms carry the sign with which highPass adds them.
constexpr float kOutputA[2] = {1.9330735f, -0.93589199f};

void initCommon(G729aContext& context) noexcept
{
    // Clears the whole context, so values that must not start at zero have to be set after this.
    std::memset(&context, 0, sizeof context);
    std::memcpy(context.previousLsp, kInitialLsp, sizeof kInitialLsp);
    for (float& energy : context.gainEnergies)
        energy = -14.0f;
    context.sharpening = G729a::kSharpMin;
    for (auto& row : context.maMemory)
        std::memcpy(row, G729a::kG729aFreqPrevReset, sizeof row);
}
} // namespace

void g729aInitEncoder(G729aContext& context) noexcept
{
    initCommon(context);
    std::memcpy(context.previousQuantisedLsp, kInitialLsp, sizeof kInitialLsp);
    for (float& energy : context.tamingEnergy)
        energy = 1.0f;
}

void g729aInitDecoder(G729aContext& context) noexcept
{
    initCommon(context);
    std::memcpy(context.previousLsf, G729a::kG729aFreqPrevReset, sizeof context.previousLsf);
    context.previousDelay = 60;
    context.postGain = 1.0f;
    context.seed = 21845;
}

void g729aPackFrame(const uint16_t* parameters, uint8_t* frame) noexcept
{
    // Packing just sets bits, so old contents must be cleared first. Each value goes highest bit
    // first: the ten bits of entry 1 fill byte 1 and the top two bits of byte 2.
    std::memset(frame, 0, kG729aFrameBytes);
    int32_t bit = 0;
    for (int32_t i = 0; i < kG729aParameters; ++i)
        for (int32_t k = kG729aParameterBits[i] - 1; k >= 0; --k, ++bit)
            if ((parameters[i] >> k) & 1)
                frame[bit >> 3] = uint8_t(frame[bit >> 3] | 0x80 >> (bit & 7));
}

void g729aUnpackFrame(const uint8_t* frame, uint16_t* parameters) noexcept
{
    int32_t bit = 0;
    for (int32_t i = 0; i < kG729aParameters; ++i) {
        uint16_t value = 0;
        for (int32_t k = 0; k < kG729aParameterBits[i]; ++k, ++bit)
            value = uint16_t(value << 1 | ((frame[bit >> 3] >> (7 - (bit & 7))) & 1));
        parameters[i] = value;
    }
}

uint16_t g729aParity(uint16_t delayIndex) noexcept
{
    // Starting from 1 gives odd parity over bits 2 to 7: index 0 yields 1, index 4 yields 0. The
    // two lowest bits are not covered.
    int32_t sum = 1;
    for (int32_t k = 2; k <= 7; ++k)
        sum += (delayIndex >> k) & 1;
    return uint16_t(sum & 1);
}

uint16_t g729aParityError(uint16_t delayIndex, uint16_t parity) noexcept
{
    return uint16_t((g729aParity(delayIndex) + parity) & 1);
}

int16_t g729aToSample(float value) noexcept
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The negated comparisons also
    // catch NaN, which becomes 32767, so the cast stays in range.
    value = value >= 0.0f ? value + 0.5f : value - 0.5f;
    if (!(value < 32767.0f))
        return 32767;
    if (!(value > -32768.0f))
        return -32768;
    return int16_t(value);
}

void g729aDecodeFrame(const uint8_t* frame, int16_t* samples, G729aContext& context) noexcept
{
    uint16_t parameters[kG729aParameters] = {};
    if (frame)
        g729aUnpackFrame(frame, parameters);
    // From here entry 3 is no longer the received bit but 1 on a mismatch and 0 on a match.
    parameters[3] = g729aParityError(parameters[2], parameters[3]);
    float output[kG729aFrameSamples];
    G729a::synthesiseFrame(parameters, frame == nullptr, context, output);
    G729a::highPass(kOutputB, kOutputA, output, kG729aFrameSamples, context.filterX, context.filterY);
    for (int32_t i = 0; i < kG729aFrameSamples; ++i)
        samples[i] = g729aToSample(output[i]);
}

void g729aConcealFrame(int16_t* samples, G729aContext& context) noexcept
{
    g729aDecodeFrame(nullptr, samples, context);
}

namespace G729a
{
float dot(const float* x, const float* y, int32_t count) noexcept
{
    float sum = 0.0f;
    for (int32_t n = 0; n < count; ++n)
        sum += x[n] * y[n];
    return sum;
}

// Moves close neighbours apart by equal amounts, keeping their mean: 0.5000 and 0.5004 with gap
// 0.0012 become 0.4996 and 0.5008. begin must be at least 1, as values[j - 1] is read.
void rearrange(float* values, int32_t begin, int32_t end, float gap) noexcept
{
    for (int32_t j = begin; j < end; ++j) {
        const float half = (values[j - 1] - values[j] + gap) * 0.5f;
        if (half > 0.0f) {
            values[j - 1] -= half;
            values[j] += half;
        }
    }
}

// One pass of neighbour swaps, not a full sort. The floor comes before the spacing pass, which
// only raises values, and the cap comes last because that pass can push the top one past it.
void stabilise(float* lsf) noexcept
{
    for (int32_t j = 0; j < kOrder - 1; ++j)
        if (lsf[j + 1] - lsf[j] < 0.0f) {
            const float swap = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = swap;
        }
    if (lsf[0] < 0.005f)
        lsf[0] = 0.005f;
    for (int32_t j = 0; j < kOrder - 1; ++j)
        if (lsf[j + 1] - lsf[j] < 0.0392f)
            lsf[j + 1] = lsf[j] + 0.0392f;
    if (lsf[kOrder - 1] > 3.135f)
        lsf[kOrder - 1] = 3.135f;
}

namespace
{
void shiftMemory(float (&maMemory)[4][10], const float* newest) noexcept
{
    // Oldest row first, so that no row is overwritten before it has been copied.
    for (int32_t k = 3; k > 0; --k)
        std::memcpy(maMemory[k], maMemory[k - 1], sizeof maMemory[k]);
    std::memcpy(maMemory[0], newest, sizeof maMemory[0]);
}
} // namespace

void decodeLsf(int32_t predictor, int32_t first, int32_t lower, int32_t upper, float (&maMemory)[4][10],
               float* lsf) noexcept
{
    float quantised[kOrder];
    for (int32_t j = 0; j < kOrder; ++j)
        quantised[j] = kG729aLspCb1[first][j] + kG729aLspCb2[j < 5 ? lower : upper][j];
    // Lowering values[j - 1] can narrow the gap before it, hence a second pass with a smaller gap.
    rearrange(quantised, 1, kOrder, 0.0012f);
    rearrange(quantised, 1, kOrder, 0.0006f);
    for (int32_t j = 0; j < kOrder; ++j) {
        float value = quantised[j] * kG729aFgSum[predictor][j];
        for (int32_t k = 0; k < 4; ++k)
            value += kG729aFg[predictor][k][j] * maMemory[k][j];
        lsf[j] = value;
    }
    // The memory takes the vector before prediction and stabilising, and only after the loop above
    // has read the four past ones.
    shiftMemory(maMemory, quantised);
    stabilise(lsf);
}

// Undoes the prediction of decodeLsf for a given lsf and stores the result, so that later frames
// predict from matching history.
void extractLsf(int32_t predictor, const float* lsf, float (&maMemory)[4][10]) noexcept
{
    float quantised[kOrder];
    for (int32_t j = 0; j < kOrder; ++j) {
        float value = lsf[j];
        for (int32_t k = 0; k < 4; ++k)
            value -= kG729aFg[predictor][k][j] * maMemory[k][j];
        quantised[j] = value * kG729aFgSumInv[predictor][j];
    }
    shiftMemory(maMemory, quantised);
}

namespace
{
// Multiplies out five factors 1 - 2·lsp·z^-1 + z^-2, taking every second lsp. The product is
// symmetric, so six coefficients suffice, and that symmetry is why f[i] gets twice f[i - 2].
void lspPolynomial(const float* lsp, float* f) noexcept
{
    f[0] = 1.0f;
    f[1] = -2.0f * lsp[0];
    for (int32_t i = 2; i <= 5; ++i) {
        const float b = -2.0f * lsp[2 * i - 2];
        f[i] = b * f[i - 1] + 2.0f * f[i - 2];
        // Downwards, because f[j - 1] and f[j - 2] must still be those of the previous product.
        for (int32_t j = i - 1; j > 1; --j)
            f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}
} // namespace

void lspToFilter(const float* lsp, float* a) noexcept
{
    float f1[6];
    float f2[6];
    lspPolynomial(lsp, f1);
    lspPolynomial(lsp + 1, f2);
    // Multiplies f1 by 1 + z^-1 and f2 by 1 - z^-1, making one symmetric and one antisymmetric;
    // their half sum and half difference give both ends of the filter.
    for (int32_t i = 5; i > 0; --i) {
        f1[i] += f1[i - 1];
        f2[i] -= f2[i - 1];
    }
    a[0] = 1.0f;
    for (int32_t i = 1; i <= 5; ++i) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        a[11 - i] = 0.5f * (f1[i] - f2[i]);
    }
}

// Writes two filters of kOrder + 1 values: the first from the midpoint of the old and new lsp, the
// second from the new lsp itself.
void interpolatedFilters(const float* previousLsp, const float* lsp, float* filters) noexcept
{
    float halfway[kOrder];
    for (int32_t i = 0; i < kOrder; ++i)
        halfway[i] = 0.5f * previousLsp[i] + 0.5f * lsp[i];
    lspToFilter(halfway, filters);
    lspToFilter(lsp, filters + kOrder + 1);
}

void weightFilter(const float* a, float gamma, float* weighted) noexcept
{
    float factor = gamma;
    weighted[0] = a[0];
    for (int32_t i = 1; i <= kOrder; ++i) {
        weighted[i] = a[i] * factor;
        factor *= gamma;
    }
}

void synthesise(const float* a, const float* x, float* y, int32_t count, float* memory, bool update) noexcept
{
    // Past output and new output lie in one run, so the filter reads back across the start. count
    // may be at most 80. With update false the caller's memory is untouched.
    float buffer[kOrder + 80];
    std::memcpy(buffer, memory, kOrder * sizeof(float));
    float* out = buffer + kOrder;
    for (int32_t n = 0; n < count; ++n) {
        float s = x[n];
        for (int32_t i = 1; i <= kOrder; ++i)
            s -= a[i] * out[n - i];
        out[n] = s;
    }
    std::memcpy(y, out, size_t(count) * sizeof(float));
    if (update)
        std::memcpy(memory, out + count - kOrder, kOrder * sizeof(float));
}

// The inverse of synthesise. x needs kOrder readable samples before it, and y must not be x, since
// later outputs read earlier inputs.
void residual(const float* a, const float* x, float* y, int32_t count) noexcept
{
    for (int32_t n = 0; n < count; ++n) {
        float s = x[n];
        for (int32_t i = 1; i <= kOrder; ++i)
            s += a[i] * x[n - i];
        y[n] = s;
    }
}

void adaptiveVector(float* excitation, int32_t delay, int32_t fraction) noexcept
{
    const float* x0 = excitation - delay;
    // Turns the delay into a position plus 0 to 2 thirds: fraction 1 becomes -1, then 2 thirds
    // from one sample further back.
    fraction = -fraction;
    if (fraction < 0) {
        fraction += 3;
        --x0;
    }
    // With a delay shorter than the subframe this reads samples written earlier in the loop, so
    // the order must be ascending.
    for (int32_t j = 0; j < kSubframe; ++j, ++x0) {
        const float* x1 = x0;
        const float* x2 = x0 + 1;
        float s = 0.0f;
        for (int32_t i = 0, k = 0; i < kInterpolation; ++i, k += 3)
            s += x1[-i] * kG729aInter3[fraction + k] + x2[i] * kG729aInter3[3 - fraction + k];
        excitation[j] = s;
    }
}

void sharpen(float* vector, int32_t delay, float sharpening) noexcept
{
    // Reads values already sharpened: with a delay of 19, sample 38 also receives sample 0 times
    // the square of the factor. A delay of kSubframe or more changes nothing.
    for (int32_t n = delay; n < kSubframe; ++n)
        vector[n] += sharpening * vector[n - delay];
}

float predictedGain(const float* code, const float* energies) noexcept
{
    // The 0.01 keeps the logarithm finite for an all-zero vector. With four energies of -14 and a
    // code energy of 40, the level is -25.06 + 36 = 10.94 dB, a gain of about 3.52.
    const float energy = 0.01f + dot(code, code, kSubframe);
    const float prediction = 0.68f * energies[0] + 0.58f * energies[1] + 0.34f * energies[2] + 0.19f * energies[3];
    return std::pow(10.0f, (prediction + 36.0f - 10.0f * std::log10(energy / 40.0f)) / 20.0f);
}

void pushEnergy(float* energies, float energy) noexcept
{
    for (int32_t i = 3; i > 0; --i)
        energies[i] = energies[i - 1];
    energies[0] = energy;
}

void highPass(const float (&b)[3], const float (&a)[2], float* samples, int32_t count, float* memoryX,
              float* memoryY) noexcept
{
    // Filters in place; the memories hold the last two inputs and outputs, so successive blocks
    // join without a break.
    for (int32_t n = 0; n < count; ++n) {
        const float x = samples[n];
        const float y = b[0] * x + b[1] * memoryX[0] + b[2] * memoryX[1] + a[0] * memoryY[0] + a[1] * memoryY[1];
        memoryX[1] = memoryX[0];
        memoryX[0] = x;
        memoryY[1] = memoryY[0];
        memoryY[0] = y;
        samples[n] = y;
    }
}

void decodeDelay(int32_t index, int32_t& delay, int32_t& fraction) noexcept
{
    // Below 197 the delay has thirds: index 0 is 19 1/3, index 1 is 20 - 1/3 and index 196 is 85 -
    // 1/3. From 197 on it is whole, 85 up to 143 for index 255.
    if (index < 197) {
        delay = (index + 2) / 3 + 19;
        fraction = (index + 2) % 3 - 1;
    } else {
        delay = index - 112;
        fraction = 0;
    }
}

void subframe2Range(int32_t delay, int32_t& minimum, int32_t& maximum) noexcept
{
    // The window spans ten delays, 55 to 64 for a delay of 60. At either limit it slides instead
    // of shrinking.
    minimum = delay - 5 < kPitchMin ? kPitchMin : delay - 5;
    if (minimum + 9 > kPitchMax)
        minimum = kPitchMax - 9;
    maximum = minimum + 9;
}
} // namespace G729a
