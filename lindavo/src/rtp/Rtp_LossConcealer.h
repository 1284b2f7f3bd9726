// Pitch-repetition concealment of lost 10 ms frames for codecs without a concealment of their own.
#pragma once

#include "core/qor_array.h"

#include <cstdint>

namespace Rtp::Codec
{
// Pitch-repetition concealment of lost 10 ms frames. Every length follows from the sample rate. Output passes through
// addToHistory and lags the input by a quarter of the longest pitch period (3.75 ms), so that a loss is concealed from
// samples not yet played. Runs on the decoding thread, one call at a time; its decoder owns it.
class LossConcealer
{
public:
    explicit LossConcealer(int32_t sampleRate);

    // Count must be a whole number of 10 ms frames; false, with nothing changed, otherwise.
    bool conceal(int16_t* out, int32_t count);
    // Stores good frames and delays them in place; other counts pass unchanged and unstored.
    void addToHistory(int16_t* frame, int32_t count);

    int32_t frameLength() const noexcept { return mFrame; }
    int32_t longestPitch() const noexcept { return mLongestPitch; }
    int32_t historyLength() const noexcept { return mHistoryLength; }
    int32_t delay() const noexcept { return mQuarterMax; }
    int32_t pitch() const noexcept { return mPitch; }
    int32_t eraseCount() const noexcept { return mEraseCount; }

private:
    int32_t findPitch() const noexcept;
    void readPitchBuffer(int16_t* out, int32_t n) noexcept;
    const float* pitchBufferEnd() const noexcept { return mPitchBuffer.data() + mHistoryLength; }
    void extendPitchBuffer() noexcept;
    void attenuate(int16_t* out) const noexcept;
    void concealFrame(int16_t* out);
    void store(int16_t* frame) noexcept;
    // The history is the window of mHistoryLength samples at mHistoryStart: frames are appended after it
    // and the window moves on, so the storage shifts only once every few frames.
    int16_t* history() noexcept { return mHistory.data() + mHistoryStart; }

    int32_t mFrame;
    int32_t mShortestPitch;
    int32_t mLongestPitch;
    int32_t mPitchRange;
    int32_t mQuarterMax;
    int32_t mHistoryLength;
    int32_t mCorrelationLength;
    int32_t mOverlapGrowth;
    float mAttenuationPerSample;

    int32_t mEraseCount = 0;
    int32_t mPitch = 0;
    int32_t mQuarter = 0;
    int32_t mOffset = 0;
    int32_t mPitchBufferLength = 0;
    int32_t mHistoryStart = 0;
    qor::array<int16_t> mHistory;
    qor::array<float> mPitchBuffer;
    qor::array<float> mSavedQuarter;
    qor::array<int16_t> mOverlap;
    qor::array<int16_t> mTail;
};
} // namespace Rtp::Codec
