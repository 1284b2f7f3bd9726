// The adapter from a byte filter of 16-bit samples to a sample filter.
#pragma once

#include "Player/Player_DataFilter.h"
#include "Player/Player_SampleFilter.h"

#include <cstdint>

namespace Player
{
// Positions are the byte filter's halved. The bytes are little-endian samples unless the adapter is told they are
// big-endian (linear CAF audio, unless its flags say otherwise). Used by one thread; owned by the chain's owner, as
// is the byte filter it wraps.
class SampleFilterAdapter final : public SampleFilter
{
public:
    explicit SampleFilterAdapter(DataFilter& bytes, bool bigEndian = false) : mBytes(bytes), mBigEndian(bigEndian) {}

    // Reads twice the count in bytes; a negative result passes unchanged.
    int32_t read(int16_t* buffer, int32_t count) override;
    int32_t seek(int32_t position) override { return mBytes.seek(saturated(int64_t(position) * 2)) / 2; }
    int32_t position() override { return mBytes.position() / 2; }
    int32_t length() override { return mBytes.length() / 2; }
    Duration duration() override { return mBytes.duration(); }

private:
    DataFilter& mBytes;
    bool mBigEndian;
};
} // namespace Player
