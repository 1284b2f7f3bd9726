// Tone generators: trees of small sample sources that synthesise signed 16-bit mono tones at a chosen rate.
#pragma once

#include "codecs/CodecSaturating.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ToneGenerator
{
// A float sample truncated toward zero and held to 16 bits; anything that is not a number gives 0.
inline int16_t saturated(float sample) noexcept
{
    if (std::isnan(sample))
        return 0;
    return sample >= 32767.0f ? 32767 : sample <= -32768.0f ? -32768 : int16_t(sample);
}

// The base of every generator: the envelope fields that whoever plays it may set, and the block operations over
// `nextSample`. Sums and samples are held to -32768..32767 instead of wrapping, so that a tone that overshoots
// clips rather than clicks. Not thread-safe: one thread at a time; owned by whoever made it or by its composite.
class Base
{
public:
    // The next sample, without the envelope.
    virtual int16_t nextSample() = 0;
    virtual ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // The base only records the rate.
    virtual void setSampleRate(float rate);
    // Replaces `count` samples of the buffer; the count written.
    virtual int32_t generate(int16_t* buffer, int32_t count);
    // Adds what `generate` would write into the buffer.
    virtual int32_t mix(int16_t* buffer, int32_t count);

    // The envelope in place over samples already in the buffer; nothing at all while both steps are 0.
    void applyEnvelope(int16_t* buffer, int32_t count) noexcept;
    float sampleRate() const noexcept { return mSampleRate; }

    // Nominal milliseconds for whoever plays the generator; the generators never read it.
    int32_t mDurationMs = 0;
    // A fade-in runs from mFadeInGain by mFadeInStep a sample; a fade-out, once its step is set, takes over.
    float mFadeInGain = 1;
    float mFadeInStep = 0;
    float mFadeOutGain = 1;
    float mFadeOutStep = 0;

protected:
    explicit Base(float sampleRate) noexcept : mSampleRate(sampleRate) {}

    // The envelope's next step applied to one sample.
    int16_t envelope(int32_t sample) noexcept;
    bool envelopeActive() const noexcept { return mFadeInStep != 0 || mFadeOutStep != 0; }
    bool atFullGain() const noexcept { return !envelopeActive() && std::min(mFadeInGain, mFadeOutGain) == 1.0f; }
    // Generates into the private buffer, grown to the largest block asked, and adds that into the caller's.
    int32_t mixGenerated(int16_t* buffer, int32_t count);
    // The loops of generate and mix over a source of samples that the compiler may see into; an envelope at rest
    // at full gain is passed over.
    template <typename Next>
    int32_t generateFrom(int16_t* buffer, int32_t count, Next next)
    {
        if (atFullGain()) {
            for (int32_t i = 0; i < count; ++i)
                buffer[i] = next();
        } else {
            for (int32_t i = 0; i < count; ++i)
                buffer[i] = envelope(next());
        }
        return count;
    }
    template <typename Next>
    int32_t mixFrom(int16_t* buffer, int32_t count, Next next)
    {
        if (atFullGain()) {
            for (int32_t i = 0; i < count; ++i)
                buffer[i] = CodecSaturating::add(buffer[i], next());
        } else {
            for (int32_t i = 0; i < count; ++i)
                buffer[i] = CodecSaturating::add(buffer[i], envelope(next()));
        }
        return count;
    }

    float mSampleRate;

private:
    qor::array<int16_t> mMixBuffer;
};

// Zeros.
class Silence final : public Base
{
public:
    Silence() noexcept : Base(0) {}

    int16_t nextSample() override { return 0; }
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override;
};

// A sine by a second-order recurrence with an additive constant, in single precision: it starts near its negative
// peak, so that a ramp or a fade-in starts it without a click. A frequency of 0 gives the constant -amplitude.
class RecurentSine final : public Base
{
public:
    RecurentSine(float sampleRate, float frequency, float amplitude);

    int16_t nextSample() override;
    // Recomputes the recurrence for the stored frequency and amplitude and starts it again.
    void setSampleRate(float rate) override;
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override;

private:
    void prepare() noexcept;
    int16_t step() noexcept
    {
        // In this order, in single precision: the first samples are the recurrence's own.
        const float y = (mY1 * mK + mC) - mY2;
        mY2 = mY1;
        mY1 = y;
        // The recurrence overshoots its amplitude a little: near full scale that clips instead of wrapping.
        return saturated(y - mAmplitude);
    }

    float mFrequency;
    float mAmplitude;
    float mC = 0;
    float mK = 0;
    float mY1 = 0;
    float mY2 = 0;
};

// Children played at once, their samples summed.
class Compound : public Base
{
public:
    Compound() noexcept : Base(0) {}

    // Takes the child and appends it.
    void add(qor::auto_ptr<Base> child);
    int32_t childCount() const noexcept { return mChildren.size(); }

    int16_t nextSample() override;
    // Records the rate and hands it to every child.
    void setSampleRate(float rate) override;
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override;

private:
    // The children's next `count` samples summed in 32 bits over `start` (zeros or the caller's samples) into the
    // buffer, which each child writes its block into first.
    void sum(int16_t* buffer, int32_t count, bool start);

    qor::array<qor::auto_ptr<Base>> mChildren;
    qor::array<int32_t> mSums;
};

// A DTMF digit: the low-group and high-group sines of ITU-T Q.23 at one amplitude, built at the construction's
// rate (a later rate is only recorded). Characters outside 0-9, *, # and A-D give 0 Hz components.
class DTMF final : public Base
{
public:
    DTMF(char digit, float amplitude, float sampleRate);

    // The digit's frequencies in Hz, {0, 0} for any other character.
    struct Pair
    {
        float low = 0;
        float high = 0;
    };
    static Pair frequencies(char digit) noexcept;

    int16_t nextSample() override { return mSines.nextSample(); }
    // Records the rate and hands it to both sines, which start again at it.
    void setSampleRate(float rate) override;
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override;

private:
    Compound mSines;
};

// Segments played one after another, again after the last; each segment's generator continues from its own state
// when its turn comes again. With a ramp length, every segment rises and falls over that many samples and the
// envelope applies; with 0, neither. No segments, or a cycle shorter than one sample, gives silence.
class Periodic : public Base
{
public:
    Periodic(float sampleRate, int32_t rampSamples) noexcept : Base(sampleRate), mRampSamples(rampSamples) {}

    // Takes the generator and appends it for that many milliseconds of the cycle.
    void addSegment(qor::auto_ptr<Base> generator, float milliseconds);
    virtual void reset();

    int16_t nextSample() override;
    // Places the segments at the new rate, hands it to their generators and scales the position in the cycle.
    void setSampleRate(float rate) override;
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override { return mixGenerated(buffer, count); }

    int32_t segmentCount() const noexcept { return mSegments.size(); }
    // Samples of one cycle.
    int32_t cycleLength() const noexcept { return mTotal; }
    // Where the cycle stands, in samples.
    int32_t position() const noexcept { return mPosition; }
    // The first and the past-the-end sample of a segment in the cycle.
    int32_t segmentStart(int32_t index) const noexcept { return mSegments[index].start; }
    int32_t segmentEnd(int32_t index) const noexcept { return mSegments[index].end; }

protected:
    // Fills at most `count` samples from the current segment, ramped and enveloped, and moves on; the count filled
    // (0 when the cycle is empty).
    int32_t generateChunk(int16_t* buffer, int32_t count);
    // Steps past segments that hold no more samples.
    void skipFinishedSegments() noexcept;

    int32_t mRampSamples;
    int32_t mPosition = 0;

private:
    struct Segment
    {
        qor::auto_ptr<Base> generator;
        float milliseconds = 0;
        int32_t start = 0;
        int32_t end = 0;
    };

    // The sample shaped by the ramps of the segment at cycle position i.
    int16_t ramped(const Segment& segment, int32_t i, int16_t sample) const noexcept;

    qor::array<Segment> mSegments;
    int32_t mTotal = 0;
    int32_t mIndex = 0;
};

// A Periodic played mLimit cycles (-1: endlessly), then silent.
class Repeat final : public Periodic
{
public:
    Repeat(float sampleRate, int32_t rampSamples) noexcept : Periodic(sampleRate, rampSamples) {}

    int16_t nextSample() override;
    int32_t generate(int16_t* buffer, int32_t count) override;
    // Counts the interrupted cycle.
    void reset() override;

    int32_t cyclesDone() const noexcept { return mCyclesDone; }

    int32_t mLimit = -1;

private:
    bool finished() const noexcept { return mLimit != -1 && mCyclesDone >= mLimit; }
    // A cycle ended: counted while below the limit.
    void countCycle() noexcept;

    int32_t mCyclesDone = 0;
};

namespace Phone
{
// The recording warning: a 500 ms beep of 1400 Hz every 15.5 s, without ramps.
class RecorderWarning final : public Periodic
{
public:
    RecorderWarning(float amplitude, float sampleRate);
};
} // namespace Phone
} // namespace ToneGenerator
