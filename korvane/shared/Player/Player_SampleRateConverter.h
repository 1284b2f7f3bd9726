// The sample-rate converting sample filter: the filter it wraps, at another rate.
#pragma once

#include "Player/Player_SampleFilter.h"
#include "core/qor_array.h"
#include "dsp/qor_dsp_sample_rate_converter.h"

#include <cstdint>

namespace Player
{
// Positions and lengths are the inner filter's scaled by the ratio. The filter's state carries from one read
// to the next, so that blocks join without seams; a seek starts it again. Used by one thread; owned by the chain's
// owner, as is the filter it wraps.
class SampleRateConverter final : public SampleFilter
{
public:
    // The ratio is the output rate to the inner filter's, in lowest terms.
    SampleRateConverter(SampleFilter& inner, qor::dsp::resampling_ratio ratio);
    ~SampleRateConverter() override;

    // As many inputs as the count needs, converted; a negative inner result passes unchanged.
    int32_t read(int16_t* buffer, int32_t count) override;
    int32_t seek(int32_t position) override;
    int32_t position() override;
    int32_t length() override;
    Duration duration() override;

    qor::dsp::resampling_ratio ratio() const noexcept { return mConverter.ratio(); }

private:
    int32_t toOutput(int32_t inputs) const noexcept;

    SampleFilter& mInner;
    qor::dsp::sample_rate_converter mConverter;
    qor::array<int16_t> mInput;
};
} // namespace Player
