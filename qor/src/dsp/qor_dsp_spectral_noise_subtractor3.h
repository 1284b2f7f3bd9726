// Stationary noise removed from mono 16-bit audio by spectral subtraction over half-overlapping frames.
#pragma once

#include <cstdint>
#include <memory>

namespace qor::dsp
{
// No lock inside: the owner serialises every call. The output lags the input by one frame.
class spectral_noise_subtractor3
{
public:
    struct core
    {
        // Buffers of one frame size; the spectrum holds N + 1 complex bins, or 2N samples after `inverse`.
        class workspace
        {
        public:
            virtual ~workspace() = default;
            // Windows [previous, current] and puts their real FFT into the spectrum.
            virtual void forward() noexcept = 0;
            // Turns the spectrum back into 2N time samples in the same buffer.
            virtual void inverse() noexcept = 0;

            int32_t n = 0;
            float weight = 1.0f;
            float* previous = nullptr;
            float* current = nullptr;
            float* overlap = nullptr;
            float* spectrum = nullptr;
            float* magnitude = nullptr;
            float* phase = nullptr;
            float* clean = nullptr;
            float* noise = nullptr;
            float* noise_part = nullptr;
        };

        template <int32_t N>
        class workspace_;
    };

    // The frame size follows the rate: 128 up to 8000 Hz, 256 up to 16000, 512 up to 32000, else 1024.
    explicit spectral_noise_subtractor3(int32_t sampling_rate);
    ~spectral_noise_subtractor3();
    spectral_noise_subtractor3(const spectral_noise_subtractor3&) = delete;
    spectral_noise_subtractor3& operator=(const spectral_noise_subtractor3&) = delete;

    static int32_t frame_size_for(int32_t sampling_rate) noexcept;
    int32_t frame_size() const noexcept { return m_workspace->n; }
    // Both blocks hold frame_size() samples and may be the same block.
    void process(int16_t* output, const int16_t* input) noexcept;

    core::workspace& workspace() noexcept { return *m_workspace; }

private:
    std::unique_ptr<core::workspace> m_workspace;
    int32_t m_frames = 0;
};
} // namespace qor::dsp
