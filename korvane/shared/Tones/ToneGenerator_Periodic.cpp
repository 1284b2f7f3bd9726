/*
 * Plays a list of generators one after another as an endless cycle counted in samples. Each
 * segment covers the range from its start up to, but not including, its end. Block and
 * single-sample reading both advance the position and normalise it at once, so a finished cycle
 * shows as position 0, which Repeat relies on to count cycles.
 */
#include "Tones/ToneGenerator_Base.h"

#include <algorithm>

namespace ToneGenerator
{
namespace
{
// Samples of a segment's milliseconds at the rate, truncated.
int32_t samplesOf(float milliseconds, float rate) noexcept
{
    // 500 ms at 8000 Hz gives 4000. The bound is the largest float below 2^31, as converting a
    // greater one to int32_t is undefined; a negative or NaN product gives 0.
    const float samples = milliseconds / 1000 * rate;
    return samples >= 2147483520.0f ? INT32_MAX : samples > 0 ? int32_t(samples) : 0;
}
} // namespace

// Does not set the generator's rate, so it must come made for the current one.
void Periodic::addSegment(qor::auto_ptr<Base> generator, float milliseconds)
{
    if (!generator)
        return;
    Segment segment;
    segment.generator = std::move(generator);
    segment.milliseconds = milliseconds;
    segment.start = mTotal;
    segment.end = int32_t(std::min<int64_t>(int64_t(mTotal) + samplesOf(milliseconds, mSampleRate), INT32_MAX));
    mTotal = segment.end;
    mSegments.push_back(std::move(segment));
}

void Periodic::reset()
{
    mIndex = 0;
    mPosition = 0;
}

void Periodic::skipFinishedSegments() noexcept
{
    // An empty cycle has no segment that ends past the position, and the walk below would run off
    // the list.
    if (mTotal == 0)
        return;
    if (mPosition >= mTotal) {
        mPosition = 0;
        mIndex = 0;
    }
    // A segment under one sample holds none: it neither plays nor ends a cycle. The last one ends the cycle, past
    // the position, so the walk stops within the list.
    while (mSegments[mIndex].end <= mPosition)
        ++mIndex;
}

// With 80 ramp samples, the sample 40 after the start is halved. In a segment shorter than two
// ramps both scales can apply. Callers skip this for 0 ramp samples, which would divide by zero.
int16_t Periodic::ramped(const Segment& segment, int32_t i, int16_t sample) const noexcept
{
    const float ramp = float(mRampSamples);
    if (i <= int64_t(segment.start) + mRampSamples)
        sample = saturated(float(i - segment.start) * float(sample) / ramp);
    if (i >= int64_t(segment.end) - mRampSamples)
        sample = saturated(float(segment.end - i) * float(sample) / ramp);
    return sample;
}

int32_t Periodic::generateChunk(int16_t* buffer, int32_t count)
{
    skipFinishedSegments();
    if (mTotal == 0)
        return 0;
    const Segment& segment = mSegments[mIndex];
    // At least 1 for a positive count, so a 0 tells the caller that there is no cycle.
    const int32_t n = std::min(count, segment.end - mPosition);
    segment.generator->generate(buffer, n);
    if (mRampSamples != 0) {
        for (int32_t j = 0; j < n; ++j)
            buffer[j] = envelope(ramped(segment, mPosition + j, buffer[j]));
    }
    mPosition += n;
    skipFinishedSegments();
    return n;
}

int32_t Periodic::generate(int16_t* buffer, int32_t count)
{
    for (int32_t done = 0; done < count;) {
        const int32_t n = generateChunk(buffer + done, count - done);
        if (n == 0) {
            std::fill_n(buffer + done, count - done, int16_t(0));
            break;
        }
        done += n;
    }
    return count;
}

int16_t Periodic::nextSample()
{
    skipFinishedSegments();
    if (mTotal == 0)
        return 0;
    const Segment& segment = mSegments[mIndex];
    int16_t sample = segment.generator->nextSample();
    ++mPosition;
    // The ramps are taken at the position after the sample, without the envelope.
    if (mRampSamples != 0)
        sample = ramped(segment, mPosition, sample);
    skipFinishedSegments();
    return sample;
}

void Periodic::setSampleRate(float rate)
{
    const float old = mSampleRate;
    Base::setSampleRate(rate);
    mTotal = 0;
    for (Segment& segment : mSegments) {
        segment.start = mTotal;
        segment.end = int32_t(std::min<int64_t>(int64_t(mTotal) + samplesOf(segment.milliseconds, rate), INT32_MAX));
        mTotal = segment.end;
        segment.generator->setSampleRate(rate);
    }
    if (old == 0) {
        reset();
        return;
    }
    // Position 1000 at 8000 Hz becomes 2000 at 16000 Hz; one that falls outside the new cycle
    // starts over.
    const float scaled = rate / old * float(mPosition);
    mPosition = scaled > 0 && scaled < float(mTotal) ? int32_t(scaled) : 0;
    // The segment that holds the new position plays on.
    mIndex = 0;
    skipFinishedSegments();
}

namespace Phone
{
RecorderWarning::RecorderWarning(float amplitude, float sampleRate) : Periodic(sampleRate, 0)
{
    addSegment(qor::auto_ptr<Base>(new RecurentSine(sampleRate, 1400, amplitude)), 500);
    addSegment(qor::auto_ptr<Base>(new Silence()), 15000);
}
} // namespace Phone
} // namespace ToneGenerator
