// The tone that the audio file tests encode with the real tools and decode again, and the frequency it peaks at.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace AudioFiles::test
{
// A 440 Hz sine at about a third of full scale with a little seeded noise, interleaved over the channels (the
// second channel at half the level, so that a mix is told from a copy).
inline std::vector<int16_t> tone(int32_t rate, int32_t channels, double seconds, uint32_t seed = 1)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-150, 150);
    const int64_t frames = int64_t(seconds * rate);
    std::vector<int16_t> out;
    out.reserve(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        const double s = 11000 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate);
        for (int32_t c = 0; c < channels; ++c)
            out.push_back(int16_t(std::lround(c == 0 ? s : s / 2) + noise(random)));
    }
    return out;
}

inline std::string bytesOf(const std::vector<int16_t>& samples)
{
    std::string out;
    for (const int16_t s : samples) {
        out.push_back(char(uint16_t(s) & 0xFF));
        out.push_back(char(uint16_t(s) >> 8));
    }
    return out;
}

inline std::vector<int16_t> samplesOf(const std::string& littleEndian)
{
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < littleEndian.size(); i += 2)
        out.push_back(int16_t(uint16_t(uint8_t(littleEndian[i])) | uint16_t(uint8_t(littleEndian[i + 1])) << 8));
    return out;
}

// The frequency in whole hertz from `low` to `high` where a DFT of the samples (one channel) peaks.
inline int32_t peakFrequency(const std::vector<int16_t>& samples, int32_t rate, int32_t low = 100, int32_t high = 2000)
{
    int32_t best = 0;
    double bestPower = -1;
    for (int32_t f = low; f <= high; ++f) {
        // Goertzel's recurrence for one frequency.
        const double w = 2 * std::cos(2 * std::numbers::pi * f / rate);
        double s1 = 0;
        double s2 = 0;
        for (const int16_t x : samples) {
            const double s0 = x + w * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// Every `channels`-th sample from `channel` on.
inline std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved, int32_t channels, int32_t channel)
{
    std::vector<int16_t> out;
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}
} // namespace AudioFiles::test
