/*
 * Suppresses steady noise in 16-bit audio by spectral subtraction on half-overlapping Hamming
 * windows. Each call of process joins one new frame to the one before, lowers the magnitudes of
 * their spectrum by a running noise estimate, and adds the first half of the inverse transform to
 * the tail kept from the previous call, so output lags input by one frame. Both transform
 * directions work in place on one spectrum array, with magnitude and phase held apart between
 * them. m_frames steps through start-up: store a frame, learn the noise, then subtract until an
 * all-zero frame starts over.
 */
#include "dsp/qor_dsp_spectral_noise_subtractor3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qor::dsp
{
namespace
{
// The order of the two floats matters: the spectrum array is viewed as these pairs, and process
// reads bin k at 2k and 2k + 1.
struct complex_value
{
    float re;
    float im;
};

complex_value multiply(complex_value a, complex_value b) noexcept
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

complex_value conjugate(complex_value a) noexcept
{
    return {a.re, -a.im};
}

// Dividing by the larger part keeps the squares from overflowing or vanishing: 3 and 4 give 4 *
// sqrt(1 + 0.75 * 0.75) = 5. Two zeros return early, since their ratio would be 0 / 0.
float magnitude_of(float re, float im) noexcept
{
    const float a = std::fabs(re);
    const float b = std::fabs(im);
    const float larger = std::max(a, b);
    if (larger == 0.0f)
        return 0.0f;
    const float ratio = std::min(a, b) / larger;
    return larger * std::sqrt(1.0f + ratio * ratio);
}

// Energy over all 2n bins of a real signal from its n + 1 distinct ones: inner bins count twice
// for their mirror images, bins 0 and n once. With n = 2, {1, 2, 3} gives 28 - 1 - 9 = 18.
float energy(const float* values, int32_t n) noexcept
{
    float sum = 0.0f;
    for (int32_t k = 0; k <= n; ++k)
        sum += values[k] * values[k];
    return 2.0f * sum - values[0] * values[0] - values[n] * values[n];
}
} // namespace

// N must be a power of two for the bit reversal and the doubling stages. The base's pointers lead
// into this object's own arrays, so a memberwise copy would go on using the source's buffers.
template <int32_t N>
class spectral_noise_subtractor3::core::workspace_ final : public spectral_noise_subtractor3::core::workspace
{
public:
    workspace_()
    {
        n = N;
        previous = m_frames[0];
        current = m_frames[1];
        overlap = m_overlap;
        spectrum = m_spectrum;
        magnitude = m_magnitude;
        phase = m_phase;
        clean = m_clean;
        noise = m_noise;
        noise_part = m_noise_part;
        constexpr double pi = std::numbers::pi;
        // The period is 2N, so window values N apart sum to 0.54 + 0.54 = 1.08, the divisor
        // process uses for unity gain; the two must change together.
        for (int32_t i = 0; i < 2 * N; ++i)
            m_window[i] = float(0.54 - 0.46 * std::cos(2.0 * pi * i / (2.0 * N)));
        int32_t bits = 0;
        while ((1 << bits) < N)
            ++bits;
        // With N = 128 there are 7 bits, and index 6 (0000110) maps to 48 (0110000).
        for (int32_t i = 0; i < N; ++i) {
            int32_t reversed = 0;
            for (int32_t b = 0; b < bits; ++b)
                reversed |= ((i >> b) & 1) << (bits - 1 - b);
            m_reversal[i] = reversed;
        }
        // Stage h starts at entry h - 1: e^(-iπj/h) for j < h.
        for (int32_t h = 1; h < N; h *= 2)
            for (int32_t j = 0; j < h; ++j)
                m_twiddles[h - 1 + j] = {float(std::cos(pi * j / h)), float(-std::sin(pi * j / h))};
        for (int32_t k = 0; k < N / 2; ++k)
            m_split[k] = {float(std::cos(pi * k / N)), float(-std::sin(pi * k / N))};
    }

    // Treats the 2N windowed reals as N complex values, even samples as real parts and odd ones as
    // imaginary, so a half-size transform suffices; the loop then separates the two into bins 0 to
    // N.
    void forward() noexcept override
    {
        for (int32_t i = 0; i < N; ++i) {
            m_spectrum[i] = previous[i] * m_window[i];
            m_spectrum[N + i] = current[i] * m_window[N + i];
        }
        auto* z = reinterpret_cast<complex_value*>(m_spectrum);
        transform(z, false);
        const complex_value z0 = z[0];
        // Bins 0 and N are purely real: an even sum of 3 and an odd sum of 1 give 4 and 2, from
        // which inverse regains 3 and 1.
        z[0] = {z0.re + z0.im, 0.0f};
        z[N] = {z0.re - z0.im, 0.0f};
        z[N / 2] = conjugate(z[N / 2]);
        for (int32_t k = 1; k < N / 2; ++k) {
            const complex_value a = z[k];
            const complex_value b = conjugate(z[N - k]);
            const complex_value f = {0.5f * (a.re + b.re), 0.5f * (a.im + b.im)};
            const complex_value g = {0.5f * (a.re - b.re), 0.5f * (a.im - b.im)};
            const complex_value p = multiply(m_split[k], g);
            // X_k = F - iP and X_(N-k) = conj(F) - i conj(P).
            z[k] = {f.re + p.im, f.im - p.re};
            z[N - k] = {f.re - p.im, -f.im - p.re};
        }
    }

    // Undoes forward except for the window, leaving 2N real samples where the bins were. Imaginary
    // parts of bins 0 and N are ignored.
    void inverse() noexcept override
    {
        auto* z = reinterpret_cast<complex_value*>(m_spectrum);
        const float first = z[0].re;
        const float last = z[N].re;
        z[0] = {0.5f * (first + last), 0.5f * (first - last)};
        z[N / 2] = conjugate(z[N / 2]);
        for (int32_t k = 1; k < N / 2; ++k) {
            const complex_value x = z[k];
            const complex_value y = conjugate(z[N - k]);
            const complex_value f = {0.5f * (x.re + y.re), 0.5f * (x.im + y.im)};
            // iP = (conj X_(N-k) - X_k) / 2, so P = -i of that.
            const complex_value ip = {0.5f * (y.re - x.re), 0.5f * (y.im - x.im)};
            const complex_value p = {ip.im, -ip.re};
            const complex_value g = multiply(conjugate(m_split[k]), p);
            z[k] = {f.re + g.re, f.im + g.im};
            z[N - k] = conjugate({f.re - g.re, f.im - g.im});
        }
        transform(z, true);
        const float scale = 1.0f / float(N);
        for (int32_t i = 0; i < 2 * N; ++i)
            m_spectrum[i] *= scale;
    }

private:
    void transform(complex_value* z, bool backward) noexcept
    {
        // Swapping only towards a higher index exchanges each pair once; a second swap would undo
        // the first.
        for (int32_t i = 0; i < N; ++i)
            if (m_reversal[i] > i)
                std::swap(z[i], z[m_reversal[i]]);
        for (int32_t h = 1; h < N; h *= 2) {
            for (int32_t j = 0; j < h; ++j) {
                const complex_value w = backward ? conjugate(m_twiddles[h - 1 + j]) : m_twiddles[h - 1 + j];
                for (int32_t e = j; e < N; e += 2 * h) {
                    const complex_value t = multiply(w, z[e + h]);
                    // The upper element is written first because both results need the old z[e].
                    z[e + h] = {z[e].re - t.re, z[e].im - t.im};
                    z[e] = {z[e].re + t.re, z[e].im + t.im};
                }
            }
        }
    }

    static constexpr size_t S = size_t(N);
    float m_frames[2][S] = {};
    float m_overlap[S] = {};
    // The two extra floats hold bin N.
    float m_spectrum[2 * S + 2] = {};
    float m_magnitude[S + 1] = {};
    float m_phase[S + 1] = {};
    float m_clean[S + 1] = {};
    float m_noise[S + 1] = {};
    float m_noise_part[S + 1] = {};
    float m_window[2 * S];
    int32_t m_reversal[S];
    complex_value m_twiddles[S];
    complex_value m_split[S / 2];
};

// Each result needs a matching case in the constructor, whose default builds the 1024 workspace.
int32_t spectral_noise_subtractor3::frame_size_for(int32_t sampling_rate) noexcept
{
    return sampling_rate <= 8000 ? 128 : sampling_rate <= 16000 ? 256 : sampling_rate <= 32000 ? 512 : 1024;
}

spectral_noise_subtractor3::spectral_noise_subtractor3(int32_t sampling_rate)
{
    switch (frame_size_for(sampling_rate)) {
    case 128:
        m_workspace = std::make_unique<core::workspace_<128>>();
        break;
    case 256:
        m_workspace = std::make_unique<core::workspace_<256>>();
        break;
    case 512:
        m_workspace = std::make_unique<core::workspace_<512>>();
        break;
    default:
        m_workspace = std::make_unique<core::workspace_<1024>>();
        break;
    }
}

spectral_noise_subtractor3::~spectral_noise_subtractor3() = default;

// Reads and writes exactly one frame of n samples. Input is fully read before output is written,
// so both may be the same buffer.
void spectral_noise_subtractor3::process(int16_t* output, const int16_t* input) noexcept
{
    core::workspace& w = *m_workspace;
    const int32_t n = w.n;
    if (std::all_of(input, input + n, [](int16_t sample) { return sample == 0; })) {
        if (m_frames > 0) {
            // The noise estimate and previous frame need no clearing, as the next two non-silent
            // frames overwrite them.
            m_frames = 0;
            std::fill(w.overlap, w.overlap + n, 0.0f);
            std::fill(w.clean, w.clean + n + 1, 0.0f);
        }
        std::fill(output, output + n, int16_t(0));
        return;
    }
    constexpr float to_float = 1.0f / 32768.0f;
    if (m_frames == 0) {
        for (int32_t i = 0; i < n; ++i)
            w.previous[i] = float(input[i]) * to_float;
        std::fill(output, output + n, int16_t(0));
        m_frames = 1;
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        w.current[i] = float(input[i]) * to_float;
    w.forward();
    float* x = w.magnitude;
    for (int32_t k = 0; k <= n; ++k) {
        const float re = w.spectrum[2 * k];
        const float im = w.spectrum[2 * k + 1];
        x[k] = magnitude_of(re, im);
        w.phase[k] = std::atan2(im, re);
    }
    if (m_frames == 1) {
        // The first full window is taken as pure noise and muted. The clean estimate is still zero
        // here, so the next frame is also attributed almost wholly to noise.
        std::copy(x, x + n + 1, w.noise);
        std::fill(x, x + n + 1, 0.0f);
        m_frames = 2;
    } else {
        // Splits the magnitude by the estimates from the frame before: noise 1, clean 3 and
        // magnitude 8 give a noise part of 2. The lower bound prevents 0 / 0.
        for (int32_t k = 0; k <= n; ++k)
            w.noise_part[k] = w.noise[k] * x[k] / std::max(w.noise[k] + w.clean[k], 1e-6f);
        const float signal_energy = energy(x, n);
        // |X| is still needed for the clean estimate, so the output magnitude goes to the scratch spectrum.
        float* squared = w.spectrum;
        for (int32_t k = 0; k <= n; ++k)
            squared[k] = x[k] * x[k];
        for (int32_t k = 0; k <= n; ++k) {
            // Uses the old noise value, so it must precede the update below. The floor leaves 3%
            // of the noise.
            x[k] = std::max(0.03f * w.noise[k], x[k] - w.weight * w.noise_part[k]);
            w.noise[k] = 0.92f * w.noise[k] + 0.07999998f * w.noise_part[k];
        }
        const float noise_energy = energy(w.noise, n);
        float snr = 25.0f;
        if (noise_energy > 0.0f) {
            const float r = signal_energy / noise_energy - 1.0f;
            snr = r > 0.001f ? 10.0f * std::log10(r) : -30.0f;
        }
        // Over-subtraction falls as the ratio rises: signal energy 11 times the noise gives r =
        // 10, 10 dB and a factor of 3. Zero noise keeps 25 dB, hence a factor of 0.
        const float over = 5.0f - 4.0f * snr / 20.0f;
        for (int32_t k = 0; k <= n; ++k) {
            const float noise_power = w.noise[k] * w.noise[k];
            // The floor also keeps the square root's argument from going negative.
            w.clean[k] = std::sqrt(std::max(0.03f * noise_power, squared[k] - over * noise_power));
        }
    }
    for (int32_t k = 0; k <= n; ++k) {
        w.spectrum[2 * k] = x[k] * std::cos(w.phase[k]);
        w.spectrum[2 * k + 1] = x[k] * std::sin(w.phase[k]);
    }
    w.inverse();
    for (int32_t i = 0; i < n; ++i) {
        const float value = std::round(32768.0f * (w.spectrum[i] / 1.08f + w.overlap[i]));
        // Clamping comes before the cast, which is undefined for values outside the 16-bit range.
        output[i] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
        w.overlap[i] = w.spectrum[n + i] / 1.08f;
    }
    // Exchanges pointers, not samples; this frame becomes the first half of the next window.
    std::swap(w.previous, w.current);
}
} // namespace qor::dsp
