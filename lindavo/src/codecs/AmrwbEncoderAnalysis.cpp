/*
 * Filters speech blocks and turns a windowed block into order-16 linear prediction coefficients
 * and their ISP form. The filters carry history through memory arrays the caller keeps, so
 * consecutive blocks join without a seam. The analysis runs from autocorrelation through lag
 * window and Levinson recursion to ISPs; these are interpolated and converted back to
 * coefficients, four sets at a time. The steps share no state and pass results only through the
 * caller's arrays.
 */
#include "codecs/AmrwbEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

#include "codecs/AmrwbEncoderTables.inc"

constexpr int kOrder = 16;

// Clears tiny filter memories so that a decaying recursion does not linger in slow denormal
// numbers. A NaN fails the comparison and becomes zero too.
float flushed(float x)
{
    return std::fabs(x) > 1e-10f ? x : 0.0f;
}

// y[i] = n0 x[i] + n1 x[i-1] + n2 x[i-2] + d1 y[i-1] + d2 y[i-2], memory y[-1], y[-2], x[-1], x[-2].
void secondOrder(float* x, int count, float* memory, const float* n, const float* d)
{
    float y1 = memory[0];
    float y2 = memory[1];
    float x1 = memory[2];
    float x2 = memory[3];
    for (int i = 0; i < count; ++i) {
        // The input is saved before x[i] is overwritten, because the filter runs in place and
        // still needs it as x1 and x2.
        const float x0 = x[i];
        const float y0 = d[0] * y1 + d[1] * y2 + n[0] * x0 + n[1] * x1 + n[2] * x2;
        x[i] = y0;
        y2 = y1;
        y1 = y0;
        x2 = x1;
        x1 = x0;
    }
    memory[0] = y1;
    memory[1] = y2;
    memory[2] = x1;
    memory[3] = x2;
}

} // namespace

// Output j lies at input position 1.25 j, interpolated with 30 taps at quarter-sample phases. For
// j = 3, pos is 3.75, giving i = 3 and f = 3. Each output reads x[-14] to x[15], so that much
// valid input must surround the block.
void downSample(const float* input, float* output, int count) noexcept
{
    float pos = 0.0f;
    for (int j = 0; j < count; ++j) {
        const int i = static_cast<int>(pos);
        const int f = static_cast<int>((pos - float(i)) * 4.0f + 0.5f);
        const float* x = input + i;
        float sum = 0.0f;
        for (int k = 0; k < 15; ++k)
            sum += x[-k] * kEncFirIpol[f + 4 * k] + x[1 + k] * kEncFirIpol[4 - f + 4 * k];
        output[j] = 0.8f * sum;
        pos += 1.25f;
    }
}

// Handles at most 320 samples. Starting 15 samples into the joined buffer gives the interpolator
// both its past and its look-ahead, at the cost of a 15-sample delay. The last 30 joined samples
// become the next call's history.
void decimateTo12k8(const float* input, int count, float* output, float* memory) noexcept
{
    float buffer[30 + 320];
    std::memcpy(buffer, memory, sizeof(float) * 30);
    std::memcpy(buffer + 30, input, sizeof(float) * size_t(count));
    downSample(buffer + 15, output, count * 4 / 5);
    std::memcpy(memory, buffer + count, sizeof(float) * 30);
}

void highPass50(float* x, int count, float* memory) noexcept
{
    // The numerator coefficients sum to zero, so a constant offset is removed completely.
    constexpr float kN[3] = {0.989501953125f, -1.97900390625f, 0.989501953125f};
    constexpr float kD[2] = {1.9788818359375f, -0.9791259765625f};
    secondOrder(x, count, memory, kN, kD);
    for (int i = 0; i < 4; ++i)
        memory[i] = flushed(memory[i]);
}

void highPass400(float* x, int count, float* memory) noexcept
{
    constexpr float kN[3] = {0.8935546875f, -1.787109375f, 0.8935546875f};
    constexpr float kD[2] = {1.787109375f, -0.8642578125f};
    secondOrder(x, count, memory, kN, kD);
}

void preEmphasis(float* x, float mu, int count, float& memory) noexcept
{
    const float last = x[count - 1];
    // Running backwards keeps x[i - 1] unfiltered until it has been used; the last input was saved
    // above for the next block.
    for (int i = count - 1; i > 0; --i)
        x[i] -= mu * x[i - 1];
    x[0] -= mu * memory;
    memory = last;
}

void deEmphasis(float* x, float mu, int count, float& memory) noexcept
{
    x[0] += mu * memory;
    // Runs forwards, since each step needs the already filtered previous output.
    for (int i = 1; i < count; ++i)
        x[i] += mu * x[i - 1];
    memory = flushed(x[count - 1]);
}

// Reads x[-16] to x[-1], which must hold the preceding samples. The output must not overlap x, or
// later samples would be predicted from residuals. a[0] is taken as 1.
void residualFilter(const float* a, const float* x, float* y, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        float s = x[i];
        for (int k = 1; k <= kOrder; ++k)
            s += a[k] * x[i - k];
        y[i] = s;
    }
}

void synthesisFilter(const float* a, const float* x, float* y, int count, float* memory, int update) noexcept
{
    // Working in a private buffer with the past outputs in front lets y be the same array as x,
    // and lets a call with update 0 leave the memory untouched. It limits count to 320.
    float buffer[kOrder + 320];
    std::memcpy(buffer, memory, sizeof(float) * kOrder);
    float* out = buffer + kOrder;
    for (int i = 0; i < count; ++i) {
        float s = x[i];
        for (int k = 1; k <= kOrder; ++k)
            s -= a[k] * out[i - k];
        out[i] = s;
    }
    std::memcpy(y, out, sizeof(float) * size_t(count));
    if (update != 0)
        std::memcpy(memory, out + count - kOrder, sizeof(float) * kOrder);
}

void convolveExcitation(const int16_t* x, int16_t q, const float* h, float* y) noexcept
{
    // Samples carry q fractional bits: with q = 1, a stored 6 counts as 3.
    const auto s = static_cast<float>(std::pow(2.0, -double(q)));
    float z[64];
    for (int i = 0; i < 64; ++i)
        z[i] = float(x[i]) * s;
    for (int n = 0; n < 64; ++n) {
        float sum = 0.0f;
        for (int i = 0; i <= n; ++i)
            sum += z[i] * h[n - i];
        y[n] = sum;
    }
}

void scaleDownSignal(int16_t* x, int count, int shift) noexcept
{
    // Rounds to nearest with halves going up: for shift 1, 5 becomes 3 and -5 becomes -2.
    for (int i = 0; i < count; ++i)
        x[i] = static_cast<int16_t>(((int32_t(x[i]) * 65536 >> shift) + 0x8000) >> 16);
}

void computeAutocorrelation(const float* x, float* r) noexcept
{
    // The 16 trailing zeros keep t[n + k] inside the array at the largest lag.
    float t[384 + kOrder] = {};
    for (int n = 0; n < 384; ++n)
        t[n] = x[n] * kEncWindow[n];
    for (int k = 0; k <= kOrder; ++k) {
        float sum = 0.0f;
        for (int n = 0; n < 384; ++n)
            sum += t[n] * t[n + k];
        r[k] = sum;
    }
    // Silence would otherwise give a zero energy, by which levinsonDurbin divides.
    if (r[0] < 1.0f)
        r[0] = 1.0f;
}

void applyLagWindow(float* r) noexcept
{
    for (int i = 1; i <= kOrder; ++i)
        r[i] *= kEncLagWindow[i - 1];
}

void levinsonDurbin(const float* r, float* a) noexcept
{
    float k = -r[1] / r[0];
    a[0] = 1.0f;
    a[1] = k;
    float err = r[0] + r[1] * k;
    for (int i = 2; i <= kOrder; ++i) {
        float s = 0.0f;
        for (int j = 0; j < i; ++j)
            s += r[i - j] * a[j];
        k = -s / err;
        // Updates the coefficients in mirrored pairs, so both old values are read before either is
        // written. For even i the middle pair is one element, written twice with the same value.
        for (int j = 1; j <= i / 2; ++j) {
            const int l = i - j;
            const float aj = a[j];
            const float al = a[l];
            a[j] = aj + k * al;
            a[l] = al + k * aj;
        }
        a[i] = k;
        err += k * s;
        // Keeps the next division by the prediction error valid when rounding drives it to zero or
        // below.
        if (err <= 0.0f)
            err = 0.01f;
    }
}

// Clenshaw recurrence: f[0] weights the highest-order Chebyshev polynomial and f[n] counts half.
// For n = 2 the result is f[0](2x² - 1) + f[1]x + f[2]/2.
float evaluateChebyshev(float x, const float* f, int n) noexcept
{
    float b2 = f[0];
    float b1 = 2.0f * x * b2 + f[1];
    for (int i = 2; i < n; ++i) {
        const float b0 = 2.0f * x * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + 0.5f * f[n];
}

void lpcToIsp(const float* a, float* isp, const float* previousIsp) noexcept
{
    constexpr int nc = kOrder / 2;
    float f1[nc + 1];
    float f2[nc];
    for (int i = 0; i < nc; ++i) {
        f1[i] = a[i] + a[kOrder - i];
        f2[i] = a[i] - a[kOrder - i];
    }
    f1[nc] = 2.0f * a[nc];
    // Divides the difference polynomial by 1 - z^-2, removing its fixed roots at x = 1 and x = -1.
    for (int i = 2; i < nc; ++i)
        f2[i] += f2[i - 2];

    const float* polynomials[2] = {f1, f2};
    const int orders[2] = {nc, nc - 1};
    int which = 0;
    int found = 0;
    float xlow = kEncGrid[0];
    float ylow = evaluateChebyshev(xlow, f1, nc);
    int j = 0;
    while (found < kOrder - 1 && j < 100) {
        ++j;
        float xhigh = xlow;
        float yhigh = ylow;
        xlow = kEncGrid[j];
        ylow = evaluateChebyshev(xlow, polynomials[which], orders[which]);
        if (ylow * yhigh <= 0.0f) {
            // The same grid point is tried again from the new root, because the other polynomial's
            // next root may lie in the same interval.
            --j;
            // Four halvings narrow the bracket to a sixteenth before the linear interpolation
            // below.
            for (int b = 0; b < 4; ++b) {
                const float xmid = 0.5f * (xlow + xhigh);
                const float ymid = evaluateChebyshev(xmid, polynomials[which], orders[which]);
                if (ylow * ymid <= 0.0f) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            // Both ends zero: the lower end is taken as the root.
            const float denominator = yhigh - ylow;
            const float x = denominator != 0.0f ? xlow - ylow * (xhigh - xlow) / denominator : xlow;
            isp[found++] = x;
            // The roots of the two polynomials alternate, so the search switches after each one.
            which ^= 1;
            xlow = x;
            ylow = evaluateChebyshev(xlow, polynomials[which], orders[which]);
        }
    }
    isp[kOrder - 1] = a[kOrder];
    // With fewer than 15 roots the whole previous vector is used, including its last element, so
    // old and new values never mix.
    if (found < kOrder - 1)
        std::memcpy(isp, previousIsp, sizeof(float) * kOrder);
}

// Multiplies out factors 1 - 2 isp z^-1 + z^-2 over every second ISP. The product is symmetric, so
// only its first half is kept, and the new middle term counts f[i - 2] twice. The inner loop runs
// downwards to use the old lower coefficients.
void ispPolynomial(const float* isp, float* f, int n) noexcept
{
    f[0] = 1.0f;
    f[1] = -2.0f * isp[0];
    for (int i = 2; i <= n; ++i) {
        const float b = -2.0f * isp[2 * (i - 1)];
        f[i] = static_cast<float>(double(b) * double(f[i - 1]) + 2.0 * double(f[i - 2]));
        for (int j = i - 1; j >= 2; --j)
            f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}

void ispToLpc(const float* isp, float* a) noexcept
{
    constexpr int nc = kOrder / 2;
    float f1[nc + 1];
    float f2[nc];
    ispPolynomial(isp, f1, nc);
    ispPolynomial(isp + 1, f2, nc - 1);
    // Multiplies by 1 - z^-2, undoing the division in lpcToIsp; going downwards keeps f2[i - 2]
    // unmodified until used.
    for (int i = nc - 1; i >= 2; --i)
        f2[i] -= f2[i - 2];
    for (int i = 0; i < nc; ++i) {
        f1[i] *= 1.0f + isp[kOrder - 1];
        f2[i] *= 1.0f - isp[kOrder - 1];
    }
    a[0] = 1.0f;
    for (int i = 1; i < nc; ++i) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        a[kOrder - i] = 0.5f * (f1[i] - f2[i]);
    }
    // The scaling loop above stops before f1[nc], so its factor is applied here.
    a[nc] = 0.5f * f1[nc] * (1.0f + isp[kOrder - 1]);
    a[kOrder] = isp[kOrder - 1];
}

// Writes four consecutive sets of 17 coefficients, 68 floats in all; the last set uses the new
// ISPs unmixed.
void interpolateIsp(const float* previousIsp, const float* isp, float* a) noexcept
{
    for (int k = 0; k < 3; ++k) {
        const float fk = kEncInterpolFrac[k];
        const auto rest = static_cast<float>(1.0 - double(fk));
        float mixed[kOrder];
        for (int i = 0; i < kOrder; ++i)
            mixed[i] = rest * previousIsp[i] + fk * isp[i];
        ispToLpc(mixed, a + k * (kOrder + 1));
    }
    ispToLpc(isp, a + 3 * (kOrder + 1));
}

// Scales a[i] by gamma to the power i: with gamma 0.5, a[3] is multiplied by 0.125.
void weightLpc(const float* a, float* ap, float gamma) noexcept
{
    ap[0] = a[0];
    float g = gamma;
    for (int i = 1; i <= kOrder; ++i) {
        ap[i] = a[i] * g;
        g *= gamma;
    }
}
