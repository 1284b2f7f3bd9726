// The Apple IMA4 decoding filter: packets of 34 bytes from a CAF source, each 64 samples of one channel.
#pragma once

#include "Player/Player_DataFilter.h"

#include <cstdint>

namespace Player
{
// Positions are decoded bytes: 128 for each 34-byte packet. Used by one thread; owned by the chain's owner, as is the
// source it wraps.
class IMA4ToLinear final : public DataFilter
{
public:
    static constexpr int32_t packetBytes = 34;
    static constexpr int32_t packetSamples = 64;

    explicit IMA4ToLinear(DataFilter& source) : mSource(source) {}

    int32_t read(unsigned char* buffer, int32_t count) override;
    // To the start of the packet that holds the position.
    int32_t seek(int32_t position) override;
    int32_t position() override;
    int32_t length() override;

    // The 64 samples of one packet.
    static void decodePacket(const unsigned char* packet, int16_t* samples) noexcept;

private:
    DataFilter& mSource;
    int16_t mSamples[packetSamples] = {};
    int32_t mNext = packetSamples;
};
} // namespace Player
