// The frequencies a tone is heard at: the strongest peaks of its Hann-windowed spectrum, by FFTW's real FFT.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace Tones::test
{
// The magnitude of each bin from 0 to the Nyquist frequency; bin k stands for k × rate / size hertz.
inline std::vector<double> spectrum(const std::vector<int16_t>& samples)
{
    const int n = int(samples.size());
    std::vector<double> in(samples.size());
    for (int i = 0; i < n; ++i)
        in[size_t(i)] = samples[size_t(i)] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1)));
    std::vector<fftw_complex> out(size_t(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> magnitudes(out.size());
    for (size_t k = 0; k < out.size(); ++k)
        magnitudes[k] = std::hypot(out[k][0], out[k][1]);
    return magnitudes;
}

// The `count` strongest local maxima above 20 Hz, in hertz, lowest first.
inline std::vector<double> peaks(const std::vector<int16_t>& samples, double rate, size_t count)
{
    const std::vector<double> magnitudes = spectrum(samples);
    const double binHz = rate / double(samples.size());
    std::vector<std::pair<double, size_t>> maxima;
    for (size_t k = std::max<size_t>(1, size_t(20 / binHz)); k + 1 < magnitudes.size(); ++k) {
        if (magnitudes[k] > magnitudes[k - 1] && magnitudes[k] >= magnitudes[k + 1])
            maxima.emplace_back(magnitudes[k], k);
    }
    std::sort(maxima.rbegin(), maxima.rend());
    std::vector<double> out;
    for (size_t i = 0; i < std::min(count, maxima.size()); ++i)
        out.push_back(double(maxima[i].second) * binHz);
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace Tones::test
