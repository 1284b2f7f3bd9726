// The stereo-to-mono sample filter: each interleaved pair summed into one sample.
#pragma once

#include "Player/Player_SampleFilter.h"
#include "core/qor_array.h"

#include <cstdint>

namespace Player
{
// Positions are pairs, half the inner filter's. Used by one thread; owned by the chain's owner, as is the filter it
// wraps.
class Stereo2Mono final : public SampleFilter
{
public:
    explicit Stereo2Mono(SampleFilter& inner) : mInner(inner) {}

    // The sum of each pair, held to 16 bits; the number of whole pairs, or the inner filter's error as it is.
    int32_t read(int16_t* buffer, int32_t count) override;
    int32_t seek(int32_t position) override;
    int32_t position() override { return mInner.position() / 2; }
    int32_t length() override { return mInner.length() / 2; }
    Duration duration() override;

private:
    SampleFilter& mInner;
    qor::array<int16_t> mPairs;
};
} // namespace Player
