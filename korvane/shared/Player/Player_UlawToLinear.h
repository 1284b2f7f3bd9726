// The µ-law expansion filter: 8-bit G.711 µ-law bytes from a CAF or WAV source as 16-bit samples.
#pragma once

#include "Player/Player_DataFilter.h"

#include <cstdint>

namespace Player
{
// Positions are decoded bytes, twice the source's. Used by one thread; owned by the chain's owner, as is the source
// it wraps.
class ULawToLinear final : public DataFilter
{
public:
    explicit ULawToLinear(DataFilter& source) : mSource(source) {}

    // Reads half the count from the source into the buffer's second half and expands it from the front.
    int32_t read(unsigned char* buffer, int32_t count) override;
    int32_t seek(int32_t position) override { return saturated(int64_t(mSource.seek(position / 2)) * 2); }
    int32_t position() override { return saturated(int64_t(mSource.position()) * 2); }
    int32_t length() override { return saturated(int64_t(mSource.length()) * 2); }

private:
    DataFilter& mSource;
};
} // namespace Player
