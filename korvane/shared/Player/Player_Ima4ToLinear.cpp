/*
 * Decodes IMA4 packets to 16-bit samples as they are asked for. read pulls a whole packet from the
 * source, decodes it into mSamples and hands it out across calls, with mNext marking the next
 * sample; mNext equal to packetSamples means that nothing is buffered.
 */
#include "Player/Player_Ima4ToLinear.h"

#include "core/qor_byte_order.h"

#include <algorithm>

namespace Player
{
namespace
{
constexpr int16_t steps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
// Indexed by the low three bits of a code: small differences shrink the step slowly, large ones
// grow it quickly.
constexpr int8_t indexAdjustments[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
} // namespace

// The two leading bytes hold the starting predictor in the top 9 bits and the step index in the
// low 7, capped at 88 to stay inside the table. From predictor 0 and index 0, code 7 adds 0 + 7 +
// 3 + 1 = 11 and moves the index to 8; code 15 subtracts 11 instead.
void IMA4ToLinear::decodePacket(const unsigned char* packet, int16_t* samples) noexcept
{
    const uint16_t preamble = qor::byte_order::load_be<uint16_t>(packet);
    int32_t predictor = int16_t(preamble & 0xFF80);
    int32_t index = std::min(preamble & 0x7F, 88);
    for (int32_t i = 0; i < packetSamples; ++i) {
        const unsigned char pair = packet[2 + i / 2];
        // The low half of a byte is the earlier sample.
        const int32_t code = (i % 2 == 0) ? (pair & 0x0F) : (pair >> 4);
        const int32_t step = steps[index];
        int32_t difference = step >> 3;
        if (code & 4)
            difference += step;
        if (code & 2)
            difference += step >> 1;
        if (code & 1)
            difference += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - difference : predictor + difference, -32768, 32767);
        samples[i] = int16_t(predictor);
        index = std::clamp(index + indexAdjustments[code & 7], 0, 88);
    }
}

int32_t IMA4ToLinear::read(unsigned char* buffer, int32_t count)
{
    int32_t delivered = 0;
    // Only whole samples are written, so a count of 5 delivers at most 4 bytes.
    while (delivered + 1 < count) {
        if (mNext == packetSamples) {
            unsigned char packet[packetBytes];
            // A partial packet or an error from the source ends the read with what was already
            // delivered.
            if (mSource.read(packet, packetBytes) != packetBytes)
                break;
            decodePacket(packet, mSamples);
            mNext = 0;
        }
        for (; mNext < packetSamples && delivered + 1 < count; ++mNext, delivered += 2)
            qor::byte_order::store_le<uint16_t>(buffer + delivered, uint16_t(mSamples[mNext]));
    }
    return delivered;
}

int32_t IMA4ToLinear::position()
{
    // Multiplies in 64 bits before dividing: 102 source bytes are 3 packets, or 384 decoded bytes.
    // A packet counts in full once it is pulled, even while its samples are still being handed
    // out.
    return saturated(int64_t(mSource.position()) * 128 / packetBytes);
}

int32_t IMA4ToLinear::length()
{
    return saturated(int64_t(mSource.length()) * 128 / packetBytes);
}

int32_t IMA4ToLinear::seek(int32_t position)
{
    // Dividing first rounds down to a packet: 300 gives packet 2, source byte 68 and a reached
    // position of 256.
    mSource.seek(position / 128 * packetBytes);
    // Drops the samples decoded before the move, which would otherwise be delivered first.
    mNext = packetSamples;
    return this->position();
}
} // namespace Player
