/*
 * Makes a sine by recurrence from coefficients worked out once per rate. Reading single samples,
 * generating and mixing all advance the same state, so they continue one wave.
 */
#include "Tones/ToneGenerator_Base.h"

#include <cmath>
#include <numbers>

namespace ToneGenerator
{
RecurentSine::RecurentSine(float sampleRate, float frequency, float amplitude)
    : Base(sampleRate), mFrequency(frequency), mAmplitude(amplitude)
{
    prepare();
}

void RecurentSine::prepare() noexcept
{
    // Without a rate the sine stands still, as one of 0 Hz does.
    const float w = mSampleRate > 0 ? float(double(mFrequency) * 2 * std::numbers::pi / double(mSampleRate)) : 0.0f;
    // For 1400 Hz at 8000 Hz w is about 1.0996 and mK about 0.908. Clearing the two previous
    // values makes the wave start over at a rate change.
    mC = std::sin(w) * (w * mAmplitude);
    mK = 2 * std::cos(w);
    mY1 = 0;
    mY2 = 0;
}

void RecurentSine::setSampleRate(float rate)
{
    Base::setSampleRate(rate);
    prepare();
}

int16_t RecurentSine::nextSample()
{
    return step();
}

int32_t RecurentSine::generate(int16_t* buffer, int32_t count)
{
    return generateFrom(buffer, count, [this] { return step(); });
}

int32_t RecurentSine::mix(int16_t* buffer, int32_t count)
{
    return mixFrom(buffer, count, [this] { return step(); });
}
} // namespace ToneGenerator
