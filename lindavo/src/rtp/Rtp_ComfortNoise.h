// Low-level coloured noise as 16-bit PCM: uniform noise through a fixed sixth-order all-pole filter.
#pragma once

#include "crypto/qor_random_uniform.h"

#include <cstdint>

namespace Rtp::Private
{
// No lock: one thread at a time calls generate. The generator is its own, so any thread may be that one.
class ComfortNoiseGenerator
{
public:
    // The amplitude of the white input in 16-bit sample steps; the random sequence is seeded from Fortuna.
    explicit ComfortNoiseGenerator(int32_t amplitude);
    // A reproducible sequence; the seed must not be 0.
    ComfortNoiseGenerator(int32_t amplitude, uint32_t seed);

    // Writes count samples, continuing the signal of the previous call; nothing for count <= 0.
    void generate(int16_t* samples, int32_t count) noexcept;

private:
    qor::random::uniform::generator mRandom;
    int32_t mAmplitude;
    float mHistory[6] = {};
};
} // namespace Rtp::Private

namespace Rtp
{
// The engine's name for it.
using ComfortNoiseGenerator = Private::ComfortNoiseGenerator;
} // namespace Rtp
