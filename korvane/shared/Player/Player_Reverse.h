// The reverse sample filter: with its flag on, successive reads walk backwards through the inner filter.
#pragma once

#include "Player/Player_SampleFilter.h"

#include <cstdint>

namespace Player
{
// Positions stay the inner filter's; at the start the inner filter's seek rule decides: a looping file wraps to its
// end, one that does not loop gives what is left before the position and then nothing. The sound-file tone source
// sets the flag. Used by one thread; owned by the chain's owner, as is the filter
// it wraps.
class Reverse final : public SampleFilter
{
public:
    explicit Reverse(SampleFilter& inner) : mInner(inner) {}

    int32_t read(int16_t* buffer, int32_t count) override;
    int32_t seek(int32_t position) override { return mInner.seek(position); }
    int32_t position() override { return mInner.position(); }
    int32_t length() override { return mInner.length(); }
    Duration duration() override;

    bool reverse = false;

private:
    SampleFilter& mInner;
};
} // namespace Player
