/*
 * Feeds audio from one generator, holding the lock through each call so that a rate change cannot
 * fall inside a block.
 */
#include "Tones/ToneGenerator_IndependentAudioSourceAdapter.h"

#include <algorithm>
#include <cstring>

namespace ToneGenerator
{
int32_t IndependentAudioSourceAdapter::audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t minimum,
                                                           uint64_t)
{
    const qor::thread::mutex::lock hold(mLock);
    if (mGenerator)
        return mGenerator->generate(samples, count);
    // Without a generator only the minimum is silenced, held to 0..count: minimum 300 with count
    // 160 gives 160 zeros.
    const int32_t zeros = std::clamp(minimum, 0, std::max(count, 0));
    std::memset(samples, 0, size_t(zeros) * sizeof(int16_t));
    return zeros;
}

void IndependentAudioSourceAdapter::setSampleRate(int32_t rate)
{
    const qor::thread::mutex::lock hold(mLock);
    if (mGenerator)
        mGenerator->setSampleRate(float(rate));
}

int32_t IndependentAudioSourceAdapter::mix(int16_t* samples, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    // With no generator the samples stay as they were.
    if (!mGenerator)
        return 0;
    mGenerator->mix(samples, count);
    return count;
}
} // namespace ToneGenerator
