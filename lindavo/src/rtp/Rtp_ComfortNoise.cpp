/*
 * Shapes uniform noise by adding six weighted earlier outputs to each random value. mHistory holds
 * those outputs across calls, newest first, so consecutive blocks join without a break.
 */
#include "rtp/Rtp_ComfortNoise.h"

namespace Rtp::Private
{
namespace
{
constexpr float coefficients[6] = {0.9191479f, -0.10066729f, -0.08943641f, 0.21879491f, 0.18546133f, -0.15041f};
} // namespace

ComfortNoiseGenerator::ComfortNoiseGenerator(int32_t amplitude) : mAmplitude(amplitude) {}

ComfortNoiseGenerator::ComfortNoiseGenerator(int32_t amplitude, uint32_t seed) : mRandom(seed), mAmplitude(amplitude) {}

void ComfortNoiseGenerator::generate(int16_t* samples, int32_t count) noexcept
{
    const float hi = float(mAmplitude) * (1.0f / 32768.0f);
    const float lo = -hi;
    for (int32_t i = 0; i < count; ++i) {
        const float u = float(mRandom.next()) * (1.0f / 4294967296.0f);
        float y = (hi - lo) * u + lo;
        for (int32_t k = 0; k < 6; ++k)
            y += coefficients[k] * mHistory[k];
        for (int32_t k = 5; k > 0; --k)
            mHistory[k] = mHistory[k - 1];
        // The unrounded, unclipped value is kept, so rounding and the clip to 16 bits below do not
        // feed back into the filter.
        mHistory[0] = y;
        float s = y * 32768.0f;
        s += s >= 0 ? 0.5f : -0.5f;
        samples[i] = int16_t(s < -32768.0f ? -32768.0f : s > 32767.0f ? 32767.0f : s);
    }
}
} // namespace Rtp::Private
