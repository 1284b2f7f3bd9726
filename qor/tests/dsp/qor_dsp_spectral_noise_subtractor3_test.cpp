/*
 * Tests a frame-based noise subtractor through its 16-bit process call and through its open
 * workspace. Most tests pass whole frames through run and look at start-up silence, restart,
 * clipping, in-place use or noise reduction. State lives in the subtractor between frames, so a
 * test that needs a fresh start makes a new object or sends a silent frame. The transform test
 * bypasses process: it fills the workspace by hand, calls forward and then inverse, and compares
 * both with FFTW.
 */
#include "dsp/qor_dsp_spectral_noise_subtractor3.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using qor::dsp::spectral_noise_subtractor3;

// A sine plus noise from a linear congruential generator, whose unsigned product wraps by
// definition, so a seed gives the same noise on each run. The top 11 bits give 0 to 2047, shifted
// to -1024 to 1023. The amplitudes used, up to 20000, therefore stay within 16 bits and the cast
// loses nothing.
std::vector<int16_t> noisy_tone(int32_t count, uint32_t seed, double amplitude = 6000.0)
{
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(int32_t(seed >> 21) - 1024);
        samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(0.05 * double(i)) + noise));
    }
    return samples;
}

// Processes whole frames only; a remainder shorter than a frame would be left as zeros in the
// output. The subtractor is not reset, so its state carries on into the next call.
std::vector<int16_t> run(spectral_noise_subtractor3& subtractor, const std::vector<int16_t>& input)
{
    const auto n = static_cast<size_t>(subtractor.frame_size());
    std::vector<int16_t> output(input.size());
    for (size_t at = 0; at + n <= input.size(); at += n)
        subtractor.process(output.data() + at, input.data() + at);
    return output;
}

// The range must lie within samples, as no bounds are checked.
bool silent(const std::vector<int16_t>& samples, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (samples[i] != 0)
            return false;
    return true;
}

TEST(qor_dsp_spectral_noise_subtractor3, frame_size_follows_the_rate)
{
    // The rates sit on both sides of the steps: 8000 still takes 128 samples and 8001 takes 256,
    // and likewise 32000 takes 512 and 32001 takes 1024.
    const struct
    {
        int32_t rate;
        int32_t n;
    } cases[] = {{8000, 128}, {8001, 256}, {16000, 256}, {32000, 512}, {32001, 1024}, {44100, 1024}, {48000, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(spectral_noise_subtractor3::frame_size_for(c.rate), c.n) << c.rate;
        EXPECT_EQ(spectral_noise_subtractor3(c.rate).frame_size(), c.n) << c.rate;
    }
}

TEST(qor_dsp_spectral_noise_subtractor3, start_up_gives_two_silent_frames_then_the_second_frame)
{
    spectral_noise_subtractor3 subtractor(8000);
    const std::vector<int16_t> input = noisy_tone(128 * 6, 1);
    const std::vector<int16_t> output = run(subtractor, input);
    EXPECT_TRUE(silent(output, 0, 256));
    EXPECT_FALSE(silent(output, 256, 128));
    // The third output is the second frame's, under the window's rising first half and without an overlap:
    // its start is near zero, its end near the input's level.
    double early = 0;
    double late = 0;
    // Compares the first 16 samples of the third output frame with its last 16, 112 to 127.
    for (size_t i = 0; i < 16; ++i) {
        early += std::abs(double(output[256 + i]));
        late += std::abs(double(output[256 + 112 + i]));
    }
    EXPECT_LT(early, late);
}

TEST(qor_dsp_spectral_noise_subtractor3, silent_frame_restarts_but_keeps_the_noise_estimate)
{
    spectral_noise_subtractor3 subtractor(8000);
    const std::vector<int16_t> input = noisy_tone(128 * 5, 2);
    run(subtractor, input);
    // Copied, because the workspace goes on changing. The count is the frame size of 128 plus one,
    // which matches the bins 0 to N of a transform over two frames.
    const std::vector<float> noise(subtractor.workspace().noise, subtractor.workspace().noise + 129);
    std::vector<int16_t> zeros(128, 0);
    // Filled with 7, so the zeros found below must have been written by process.
    std::vector<int16_t> out(128, 7);
    subtractor.process(out.data(), zeros.data());
    EXPECT_TRUE(silent(out, 0, 128));
    EXPECT_EQ(std::vector<float>(subtractor.workspace().noise, subtractor.workspace().noise + 129), noise);
    for (int32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(subtractor.workspace().overlap[i], 0.0f);
        EXPECT_EQ(subtractor.workspace().clean[i], 0.0f);
    }
    // After the silent frame the same input goes through the two silent start-up frames again, as
    // with a new subtractor.
    const std::vector<int16_t> again = run(subtractor, input);
    EXPECT_TRUE(silent(again, 0, 256));
    EXPECT_FALSE(silent(again, 256, 128));
}

TEST(qor_dsp_spectral_noise_subtractor3, loud_input_clips_and_in_place_agrees)
{
    // The overlap of the previous frame far beyond full scale: the output clips at both ends.
    spectral_noise_subtractor3 loud(16000);
    const std::vector<int16_t> input = noisy_tone(256 * 3, 4);
    // Three frames take the subtractor past its start-up, so the next frame really adds the stored
    // overlap to its output.
    run(loud, input);
    // The workspace counts full scale as 1.0, so 3.0 and -3.0 swamp whatever the frame itself
    // adds.
    for (int32_t i = 0; i < 256; ++i)
        loud.workspace().overlap[i] = i < 128 ? 3.0f : -3.0f;
    std::vector<int16_t> output(256);
    loud.process(output.data(), input.data());
    EXPECT_EQ(*std::max_element(output.begin(), output.begin() + 128), 32767);
    // The smallest value of the first half being 32767 means that each of its samples clipped; the
    // largest of the second half shows the same for -32768.
    EXPECT_EQ(*std::min_element(output.begin(), output.begin() + 128), 32767);
    EXPECT_EQ(*std::max_element(output.begin() + 128, output.end()), -32768);

    const std::vector<int16_t> speech = noisy_tone(256 * 8, 3);
    spectral_noise_subtractor3 first(16000);
    spectral_noise_subtractor3 second(16000);
    const std::vector<int16_t> apart = run(first, speech);
    std::vector<int16_t> in_place = speech;
    // Input and output are the same memory here, so process must have taken what it needs from a
    // frame before it writes over it.
    for (size_t at = 0; at < in_place.size(); at += 256)
        second.process(in_place.data() + at, in_place.data() + at);
    EXPECT_EQ(in_place, apart);
}

TEST(qor_dsp_spectral_noise_subtractor3, transforms_agree_with_fftw)
{
    for (const int32_t rate : {8000, 16000, 32000, 48000}) {
        spectral_noise_subtractor3 subtractor(rate);
        auto& w = subtractor.workspace();
        const int32_t n = w.n;
        const std::vector<int16_t> samples = noisy_tone(2 * n, uint32_t(rate), 20000.0);
        for (int32_t i = 0; i < n; ++i) {
            // One transform covers 2N samples: the previous frame, then the current one, both
            // scaled so that 32768 is 1.0.
            w.previous[i] = float(samples[size_t(i)]) / 32768.0f;
            w.current[i] = float(samples[size_t(n + i)]) / 32768.0f;
        }
        w.forward();
        std::vector<float> windowed(size_t(2 * n));
        for (int32_t i = 0; i < 2 * n; ++i) {
            // The window that forward applies, computed here independently. It runs over a period
            // of 2N, from 0.08 at i = 0 to 1.0 at i = N, and does not come back to 0.08 at the
            // last sample.
            const float window = float(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (2.0 * n)));
            windowed[size_t(i)] = (i < n ? w.previous[i] : w.current[i - n]) * window;
        }
        std::vector<float> in = windowed;
        std::vector<fftwf_complex> out(size_t(n + 1));
        fftwf_plan plan = fftwf_plan_dft_r2c_1d(2 * n, in.data(), out.data(), FFTW_ESTIMATE);
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
        double worst = 0;
        double peak = 0;
        for (int32_t k = 0; k <= n; ++k) {
            peak = std::max(peak, double(std::hypot(out[size_t(k)][0], out[size_t(k)][1])));
            // The spectrum holds bins 0 to N as pairs of real and imaginary part, so bin k lies at
            // 2k and 2k + 1.
            worst = std::max(worst, double(std::abs(w.spectrum[2 * k] - out[size_t(k)][0])));
            worst = std::max(worst, double(std::abs(w.spectrum[2 * k + 1] - out[size_t(k)][1])));
        }
        // The error is taken relative to the largest bin, because single precision error follows
        // the overall level and small bins would fail a comparison of their own.
        EXPECT_LT(worst / peak, 1e-5) << rate;

        // FFTW's inverse of the same spectrum, scaled by 1 / 2N, and ours, which returns the windowed frame.
        std::vector<fftwf_complex> spectrum(size_t(n + 1));
        // Copied before w.inverse() runs, since that puts its samples in the same array. FFTW's
        // complex to real transform may also overwrite its input.
        for (int32_t k = 0; k <= n; ++k) {
            spectrum[size_t(k)][0] = w.spectrum[2 * k];
            spectrum[size_t(k)][1] = w.spectrum[2 * k + 1];
        }
        std::vector<float> back(size_t(2 * n));
        fftwf_plan inverse = fftwf_plan_dft_c2r_1d(2 * n, spectrum.data(), back.data(), FFTW_ESTIMATE);
        fftwf_execute(inverse);
        fftwf_destroy_plan(inverse);
        w.inverse();
        double level = 0;
        double apart = 0;
        double round_trip = 0;
        for (int32_t i = 0; i < 2 * n; ++i) {
            level = std::max(level, double(std::abs(windowed[size_t(i)])));
            // FFTW does not normalise, so a forward and an inverse transform together multiply by
            // 2N. The division brings its result to the scale of w.inverse().
            apart = std::max(apart, double(std::abs(w.spectrum[i] - back[size_t(i)] / float(2 * n))));
            round_trip = std::max(round_trip, double(std::abs(w.spectrum[i] - windowed[size_t(i)])));
        }
        EXPECT_LT(apart / level, 1e-5) << rate;
        EXPECT_LT(round_trip / level, 1e-5) << rate;
    }
}

TEST(qor_dsp_spectral_noise_subtractor3, stationary_noise_is_reduced)
{
    spectral_noise_subtractor3 subtractor(16000);
    std::vector<int16_t> noise(256 * 200);
    uint32_t seed = 9;
    for (auto& sample : noise) {
        // The top 12 bits give noise from -2048 to 2047 without a tone, so the whole input is
        // something to be removed.
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(int32_t(seed >> 20) - 2048);
    }
    const std::vector<int16_t> output = run(subtractor, noise);
    double in = 0;
    double out = 0;
    // The first 100 of 200 frames are left out, which gives the noise estimate time to settle.
    for (size_t i = 256 * 100; i < noise.size(); ++i) {
        in += double(noise[i]) * noise[i];
        out += double(output[i]) * output[i];
    }
    // A tenth of the power is a reduction of at least 10 dB.
    EXPECT_LT(out, in / 10);
}
} // namespace
