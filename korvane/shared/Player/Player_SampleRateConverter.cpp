/*
 * Asks mConverter how many input samples the wanted output needs, reads up to that many from the
 * inner filter and converts what came. Positions and lengths are scaled by the ratio's up over
 * down, with integer division that drops the fraction. Since the converter carries state between
 * reads, seek() resets it along with moving the inner filter.
 */
#include "Player/Player_SampleRateConverter.h"

#include "Player/Player_DataFilter.h"

namespace Player
{
SampleRateConverter::SampleRateConverter(SampleFilter& inner, qor::dsp::resampling_ratio ratio)
    : mInner(inner), mConverter(ratio)
{
}

// The input buffer is wiped as it is freed.
SampleRateConverter::~SampleRateConverter() = default;

int32_t SampleRateConverter::read(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    const int32_t needed = mConverter.input_length(count);
    if (mInput.size() < needed)
        mInput.resize(needed);
    int32_t got = 0;
    if (needed > 0) {
        got = mInner.read(mInput.data(), needed);
        if (got < 0)
            return got;
    }
    return mConverter.convert(qor::array_ref<int16_t>(buffer, count),
                              qor::array_const_ref<int16_t>(mInput.data(), got));
}

int32_t SampleRateConverter::toOutput(int32_t inputs) const noexcept
{
    const qor::dsp::resampling_ratio r = mConverter.ratio();
    // With up 160 and down 147, 441 inputs become 480; seek() goes the other way.
    return saturated(int64_t(inputs) * r.up / r.down);
}

int32_t SampleRateConverter::seek(int32_t position)
{
    mConverter.reset();
    const qor::dsp::resampling_ratio r = mConverter.ratio();
    return toOutput(mInner.seek(saturated(int64_t(position) * r.down / r.up)));
}

int32_t SampleRateConverter::position()
{
    return toOutput(mInner.position());
}

int32_t SampleRateConverter::length()
{
    return toOutput(mInner.length());
}

Duration SampleRateConverter::duration()
{
    return mInner.duration();
}
} // namespace Player
