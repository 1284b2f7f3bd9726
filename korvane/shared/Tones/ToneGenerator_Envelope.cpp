#include "Tones/ToneGenerator_Base.h"

#include <algorithm>

namespace ToneGenerator
{
int16_t Base::envelope(int32_t sample) noexcept
{
    // A fade-out overrides a fade-in still running; both gains stay where they end.
    if (mFadeInStep != 0 && mFadeOutStep == 0) {
        mFadeInGain = std::min(mFadeInGain + mFadeInStep, 1.0f);
        // A finished fade-in leaves the envelope at rest, so that the block loops pass it over again.
        if (mFadeInGain == 1.0f)
            mFadeInStep = 0;
    }
    if (mFadeOutStep != 0)
        mFadeOutGain = std::max(mFadeOutGain - mFadeOutStep, 0.0f);
    return saturated(float(sample) * std::min(mFadeInGain, mFadeOutGain));
}

void Base::applyEnvelope(int16_t* buffer, int32_t count) noexcept
{
    if (!envelopeActive())
        return;
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = envelope(buffer[i]);
}
} // namespace ToneGenerator
