/*
 * Replaces lost 10 ms frames by repeating the last pitch periods of the signal and fading them
 * out. Each frame must pass through in stream order, received ones through addToHistory and lost
 * ones through conceal. Both end in store, which keeps the history and delays the output by
 * mQuarterMax samples, so the end of the last good frame can still be altered when a loss begins.
 * mEraseCount, the number of frames lost in a row, selects the treatment, and the next received
 * frame resets it.
 */
#include "rtp/Rtp_LossConcealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace Rtp::Codec
{
namespace
{
constexpr float minimumEnergy = 250.0f;
constexpr float attenuationPerFrame = 0.2f;
// Frames of room after the history window.
constexpr int32_t historySlack = 8;

int16_t clip(float value) noexcept
{
    return int16_t(std::clamp(value, -32768.0f, 32767.0f));
}

// Cross-fades from l to r over n values.
template <typename L, typename R>
void overlapAdd(const L* l, const R* r, L* out, int32_t n) noexcept
{
    // Also keeps the division below from a zero count.
    if (n <= 0)
        return;
    const float step = 1.0f / float(n);
    // For n = 4 the right weights are 0.25, 0.5, 0.75 and 1, so the last value is purely r. out
    // may be the same array as r, since each element is read before it is written.
    float leftWeight = 1.0f - step;
    float rightWeight = step;
    for (int32_t i = 0; i < n; ++i) {
        const float value = leftWeight * float(l[i]) + rightWeight * float(r[i]);
        // Float output is clipped too, which keeps the pitch buffer within the range that
        // readPitchBuffer casts to 16 bits.
        if constexpr (std::is_same_v<L, float>)
            out[i] = float(clip(value));
        else
            out[i] = clip(value);
        leftWeight -= step;
        rightWeight += step;
    }
}
} // namespace

// At 8000 Hz a frame is 80 samples, the pitch 40 to 121, mQuarterMax 30 and the history 30 + 3 *
// 121 = 393. That is just enough for three of the longest periods and the quarter before them that
// extendPitchBuffer reads.
LossConcealer::LossConcealer(int32_t sampleRate)
    : mFrame(sampleRate / 100),
      mShortestPitch(sampleRate / 200),
      mLongestPitch(sampleRate / 66),
      mPitchRange(mLongestPitch - mShortestPitch),
      mQuarterMax(mLongestPitch / 4),
      mHistoryLength(mQuarterMax + 3 * mLongestPitch),
      mCorrelationLength(sampleRate / 50),
      mOverlapGrowth(sampleRate / 250),
      mAttenuationPerSample(attenuationPerFrame / float(std::max(mFrame, 1)))
{
    mHistory.resize(mHistoryLength + historySlack * mFrame);
    mPitchBuffer.resize(mHistoryLength);
    mSavedQuarter.resize(mQuarterMax);
    mOverlap.resize(mFrame);
    mTail.resize(mQuarterMax);
}

// Finds the period at which the newest samples best match older ones. A first pass tries every
// second lag on every second sample, a second one the neighbours of the winner on all samples. Lag
// 0 is the longest period, so the result is mLongestPitch - lag.
int32_t LossConcealer::findPitch() const noexcept
{
    const float* recent = pitchBufferEnd() - mCorrelationLength;
    const float* old = pitchBufferEnd() - (mCorrelationLength + mLongestPitch);
    auto correlation = [&](int32_t lag, int32_t step) {
        float sum = 0;
        for (int32_t i = 0; i < mCorrelationLength; i += step)
            sum += old[lag + i] * recent[i];
        return sum;
    };
    // The energy floor avoids dividing by zero in silence.
    auto normalised = [](float corr, float energy) { return corr / std::sqrt(std::max(energy, minimumEnergy)); };

    float energy = 0;
    for (int32_t i = 0; i < mCorrelationLength; i += 2)
        energy += old[i] * old[i];
    float best = normalised(correlation(0, 2), energy);
    int32_t lag = 0;
    for (int32_t j = 2; j <= mPitchRange; j += 2) {
        // Slides the energy window by one step instead of summing it again.
        energy -= old[j - 2] * old[j - 2];
        energy += old[j - 2 + mCorrelationLength] * old[j - 2 + mCorrelationLength];
        const float corr = normalised(correlation(j, 2), energy);
        // On a tie the later lag wins, which is the shorter period: pure silence at 8000 Hz ends
        // at lag 81, a pitch of 40.
        if (corr >= best) {
            best = corr;
            lag = j;
        }
    }

    const int32_t first = std::max(lag - 1, 0);
    const int32_t last = std::min(lag + 1, mPitchRange);
    energy = 0;
    for (int32_t i = 0; i < mCorrelationLength; ++i)
        energy += old[first + i] * old[first + i];
    best = normalised(correlation(first, 1), energy);
    lag = first;
    for (int32_t j = first + 1; j <= last; ++j) {
        energy -= old[j - 1] * old[j - 1];
        energy += old[j - 1 + mCorrelationLength] * old[j - 1 + mCorrelationLength];
        const float corr = normalised(correlation(j, 1), energy);
        if (corr >= best) {
            best = corr;
            lag = j;
        }
    }
    return mLongestPitch - lag;
}

void LossConcealer::readPitchBuffer(int16_t* out, int32_t n) noexcept
{
    // Reads the last mPitchBufferLength samples as a ring. mOffset carries over between calls, so
    // the next frame continues at the same phase.
    const float* start = pitchBufferEnd() - mPitchBufferLength;
    while (n > 0) {
        const int32_t count = std::min(mPitchBufferLength - mOffset, n);
        for (int32_t i = 0; i < count; ++i)
            out[i] = int16_t(start[mOffset + i]);
        mOffset += count;
        if (mOffset == mPitchBufferLength)
            mOffset = 0;
        n -= count;
        out += count;
    }
}

// Joins the saved end of the buffer smoothly onto the period that now precedes it.
void LossConcealer::extendPitchBuffer() noexcept
{
    float* end = mPitchBuffer.data() + mHistoryLength;
    const float* start = end - mPitchBufferLength;
    overlapAdd(mSavedQuarter.data(), start - mQuarter, end - mQuarter, mQuarter);
}

void LossConcealer::attenuate(int16_t* out) const noexcept
{
    // The second lost frame, with mEraseCount 1, falls from 1.0 to 0.8, and the sixth from 0.2 to
    // 0. The first is not attenuated.
    float gain = 1.0f - float(mEraseCount - 1) * attenuationPerFrame;
    for (int32_t i = 0; i < mFrame; ++i) {
        out[i] = int16_t(float(out[i]) * gain);
        gain -= mAttenuationPerSample;
    }
}

void LossConcealer::concealFrame(int16_t* out)
{
    if (mEraseCount == 0) {
        const int16_t* const past = history();
        for (int32_t i = 0; i < mHistoryLength; ++i)
            mPitchBuffer[i] = float(past[i]);
        mPitch = findPitch();
        mQuarter = mPitch / 4;
        // The original end is saved because extendPitchBuffer overwrites it and needs it again
        // each time the buffer grows.
        std::memcpy(mSavedQuarter.data(), pitchBufferEnd() - mQuarter, size_t(mQuarter) * sizeof(float));
        mOffset = 0;
        mPitchBufferLength = mPitch;
        extendPitchBuffer();
        // The smoothed end goes back into the history. These samples have not been output yet,
        // thanks to the delay in store.
        for (int32_t i = 0; i < mQuarter; ++i)
            history()[mHistoryLength - mQuarter + i] = int16_t(pitchBufferEnd()[i - mQuarter]);
        readPitchBuffer(out, mFrame);
    } else if (mEraseCount <= 2) {
        // The tail is read from the old, shorter buffer before it grows by a period; it is then
        // faded into the new reading. Dropping whole periods from the offset keeps the phase: with
        // a pitch of 50, an offset of 70 becomes 20.
        const int32_t saved = mOffset;
        readPitchBuffer(mTail.data(), mQuarter);
        mOffset = saved;
        while (mOffset > mPitch)
            mOffset -= mPitch;
        mPitchBufferLength += mPitch;
        extendPitchBuffer();
        readPitchBuffer(out, mFrame);
        overlapAdd(mTail.data(), out, out, mQuarter);
        attenuate(out);
    } else if (mEraseCount <= 5) {
        readPitchBuffer(out, mFrame);
        attenuate(out);
    } else {
        std::fill(out, out + mFrame, int16_t(0));
    }
    ++mEraseCount;
    store(out);
}

bool LossConcealer::conceal(int16_t* out, int32_t count)
{
    // A count that is not whole frames is refused before anything is written: at 8000 Hz 160
    // passes, 100 does not.
    if (mFrame <= 0 || count % mFrame != 0)
        return false;
    for (int32_t done = 0; done < count; done += mFrame)
        concealFrame(out + done);
    return true;
}

void LossConcealer::addToHistory(int16_t* frame, int32_t count)
{
    if (mFrame <= 0 || count % mFrame != 0)
        return;
    for (int32_t done = 0; done < count; done += mFrame) {
        int16_t* samples = frame + done;
        if (mEraseCount > 0) {
            // Longer losses get a longer cross-fade, at most one frame. At 8000 Hz with a quarter
            // of 20 it is 20 samples after one lost frame, 52 after two and 80 after three.
            const int32_t n = std::min(mQuarter + (mEraseCount - 1) * mOverlapGrowth, mFrame);
            readPitchBuffer(mOverlap.data(), n);
            // Continues at the level where the concealment stopped; the lower bound takes effect
            // after more than six lost frames.
            const float gain = std::max(0.0f, 1.0f - float(mEraseCount - 1) * attenuationPerFrame);
            for (int32_t i = 0; i < n; ++i) {
                const float weight = float(i + 1) / float(n);
                samples[i] = clip(float(mOverlap[i]) * gain * (1.0f - weight) + float(samples[i]) * weight);
            }
            mEraseCount = 0;
        }
        store(samples);
    }
}

void LossConcealer::store(int16_t* frame) noexcept
{
    // The window slides through the slack and is moved back to the front once in eight frames.
    if (mHistoryStart + mHistoryLength + mFrame > mHistory.size()) {
        std::memmove(mHistory.data(), history(), size_t(mHistoryLength) * sizeof(int16_t));
        mHistoryStart = 0;
    }
    const int16_t* const past = history();
    // The history must take the frame before it is shifted for the delay. At 8000 Hz the caller
    // then gets 30 older samples followed by the first 50 of this frame.
    std::memcpy(history() + mHistoryLength, frame, size_t(mFrame) * sizeof(int16_t));
    mHistoryStart += mFrame;
    // The delayed output is the old history's last quarter period and the frame's start, taken from where
    // they were rather than read back from the copy just written.
    std::memmove(frame + mQuarterMax, frame, size_t(mFrame - mQuarterMax) * sizeof(int16_t));
    std::memcpy(frame, past + mHistoryLength - mQuarterMax, size_t(mQuarterMax) * sizeof(int16_t));
}
} // namespace Rtp::Codec
