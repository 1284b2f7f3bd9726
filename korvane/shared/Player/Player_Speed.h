// The speed sample filter: each group of `factor` samples averaged into one.
#pragma once

#include "Player/Player_SampleFilter.h"
#include "core/qor_array.h"

#include <cstdint>

namespace Player
{
// Positions stay the inner filter's. The sound-file tone source sets the factor. Used by one thread; owned by the
// chain's owner, as is the filter it wraps.
class Speed final : public SampleFilter
{
public:
    explicit Speed(SampleFilter& inner) : mInner(inner) {}

    // Nothing for a factor below 1; a last group shorter than the factor gives its own average.
    int32_t read(int16_t* buffer, int32_t count) override;
    int32_t seek(int32_t position) override { return mInner.seek(position); }
    int32_t position() override { return mInner.position(); }
    int32_t length() override { return mInner.length(); }
    Duration duration() override;

    int32_t factor = 1;

private:
    SampleFilter& mInner;
    qor::array<int16_t> mGroups;
};
} // namespace Player
