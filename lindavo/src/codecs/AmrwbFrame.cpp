/*
 * Converts AMR-WB parameter vectors to storage-format frames and back, a frame being one header
 * byte followed by codec bits. Packing and unpacking walk the same order tables, so the n-th bit
 * of a frame stands for the same parameter bit in both directions. The homing comparisons work on
 * the unpacked vectors, against constant tables. Nothing is kept between calls, but unpacking
 * destroys the codec bytes it reads.
 */
#include "codecs/AmrwbFrame.h"

#include <cstring>

namespace
{

#include "codecs/AmrwbTables.inc"

constexpr int kFrameBits[9] = {132, 177, 253, 285, 317, 365, 397, 461, 477};
constexpr int kParameterCount[9] = {18, 32, 36, 36, 36, 52, 52, 52, 56};
// These bits are followed by one update flag and four mode bits: 35 + 1 + 4 = 40, five whole bytes
// after the header.
constexpr int kSidBits = 35;

// Entries come in pairs, a parameter index at 2 * i and a bit mask at 2 * i + 1, so a table needs
// two entries per bit counted in kFrameBits.
constexpr const int16_t* kBitOrder[9] = {kAmrwbBitOrderMode0, kAmrwbBitOrderMode1, kAmrwbBitOrderMode2,
                                         kAmrwbBitOrderMode3, kAmrwbBitOrderMode4, kAmrwbBitOrderMode5,
                                         kAmrwbBitOrderMode6, kAmrwbBitOrderMode7, kAmrwbBitOrderMode8};
constexpr const int16_t* kHoming[9] = {kAmrwbHomingMode0, kAmrwbHomingMode1, kAmrwbHomingMode2,
                                       kAmrwbHomingMode3, kAmrwbHomingMode4, kAmrwbHomingMode5,
                                       kAmrwbHomingMode6, kAmrwbHomingMode7, kAmrwbHomingMode8};

// Appends bits from the most significant bit of each byte down.
struct BitWriter
{
    uint8_t* byte;
    int used = 0;

    // Only ORs ones in, so the target bytes must have been zeroed beforehand.
    void put(bool bit)
    {
        if (bit)
            *byte |= static_cast<uint8_t>(0x80 >> used);
        if (++used == 8) {
            ++byte;
            used = 0;
        }
    }
};

// Takes bits by shifting the current byte left, as the frame is consumed in place.
struct BitReader
{
    uint8_t* byte;
    int used = 0;

    bool take()
    {
        const bool bit = (*byte & 0x80) != 0;
        *byte = static_cast<uint8_t>(*byte << 1);
        if (++used == 8) {
            ++byte;
            used = 0;
        }
        return bit;
    }
};

// Rounds the codec bits up to whole bytes and adds the header: 132 bits give 1 + 17 = 18 bytes,
// 477 give 1 + 60 = 61, which is kAmrwbMaxFrameBytes.
int frameBytes(int bits)
{
    return 1 + (bits + 7) / 8;
}

bool equalExceptHighBandGains(const int16_t* parameters, const int16_t* homing, int count, bool mode8)
{
    for (int i = 0; i < count; ++i) {
        // In mode 8 these four indices hold the high-band gains, which may differ without the
        // frame ceasing to be a homing frame.
        if (mode8 && (i == 19 || i == 31 || i == 43 || i == 55))
            continue;
        if (parameters[i] != homing[i])
            return false;
    }
    return true;
}

} // namespace

int amrwbFrameBits(uint8_t header) noexcept
{
    // The frame type sits in bits 3 to 6 of the header: 0x44 gives type 8 and so 477 bits.
    const int type = (header >> 3) & 15;
    if (type < 9)
        return kFrameBits[type];
    return type == 9 ? 40 : 0;
}

int amrwbParameterCount(int mode) noexcept
{
    return mode >= 0 && mode < 9 ? kParameterCount[mode] : 0;
}

int amrwbPackFrame(int16_t mode, const int16_t* parameters, uint8_t* output, int16_t txType,
                   int16_t speechMode) noexcept
{
    if (mode >= 0 && mode < 9) {
        const int bytes = frameBytes(kFrameBits[mode]);
        // Besides preparing for the writer, this keeps the padding zero: mode 0 fills 132 of 136
        // bits.
        std::memset(output, 0, size_t(bytes));
        // The 0x04 is the quality bit that unpacking tests; mode 2 gives 0x14.
        output[0] = static_cast<uint8_t>(mode << 3 | 0x04);
        BitWriter writer{output + 1};
        const int16_t* order = kBitOrder[mode];
        for (int i = 0; i < kFrameBits[mode]; ++i)
            writer.put((parameters[order[2 * i]] & order[2 * i + 1]) != 0);
        return bytes;
    }
    if (mode == kAmrwbModeSid) {
        std::memset(output, 0, 6);
        output[0] = 0x4C;
        BitWriter writer{output + 1};
        for (int i = 0; i < kSidBits; ++i)
            writer.put((parameters[kAmrwbBitOrderSid[2 * i]] & kAmrwbBitOrderSid[2 * i + 1]) != 0);
        writer.put(txType == AmrwbTxSidUpdate);
        // Highest bit first, since unpacking rebuilds the mode by shifting left.
        for (int bit = 3; bit >= 0; --bit)
            writer.put(((speechMode >> bit) & 1) != 0);
        return 6;
    }
    if (mode == kAmrwbModeNoData)
        output[0] = 0x7C;
    return 1;
}

// Sets rxType from the frame type first and downgrades it afterwards if the quality bit is clear.
// sidMode is written for type 9 only, so the caller has to initialise it.
int16_t amrwbUnpackFrame(uint8_t* frame, int16_t* parameters, int16_t& rxType, int16_t& sidMode, int16_t& quality,
                         int16_t& byteCount) noexcept
{
    // The masks of the set bits are added up below, which gives the right values only from zero.
    std::memset(parameters, 0, sizeof(int16_t) * kAmrwbMaxParameters);
    byteCount = 1;
    quality = (frame[0] >> 2) & 1;
    const int16_t type = (frame[0] >> 3) & 15;
    BitReader reader{frame + 1};
    if (type < 9) {
        const int16_t* order = kBitOrder[type];
        for (int i = 0; i < kFrameBits[type]; ++i)
            if (reader.take())
                parameters[order[2 * i]] = static_cast<int16_t>(parameters[order[2 * i]] + order[2 * i + 1]);
        rxType = AmrwbRxSpeechGood;
        byteCount = static_cast<int16_t>(frameBytes(kFrameBits[type]));
    } else if (type == 9) {
        for (int i = 0; i < kSidBits; ++i)
            if (reader.take())
                parameters[kAmrwbBitOrderSid[2 * i]] =
                    static_cast<int16_t>(parameters[kAmrwbBitOrderSid[2 * i]] + kAmrwbBitOrderSid[2 * i + 1]);
        rxType = reader.take() ? AmrwbRxSidUpdate : AmrwbRxSidFirst;
        sidMode = 0;
        for (int bit = 0; bit < 4; ++bit)
            sidMode = static_cast<int16_t>(sidMode << 1 | (reader.take() ? 1 : 0));
        byteCount = 6;
    } else if (type == 15)
        rxType = AmrwbRxNoData;
    else {
        // Types 10 to 14 carry no codec bits here, so byteCount stays 1.
        rxType = AmrwbRxSpeechLost;
        if (type != 14)
            quality = 0;
    }
    // Lost and no-data types keep their value, as there is nothing in them to mark as bad.
    if (quality == 0) {
        if (rxType == AmrwbRxSpeechGood)
            rxType = AmrwbRxSpeechBad;
        else if (rxType == AmrwbRxSidFirst || rxType == AmrwbRxSidUpdate)
            rxType = AmrwbRxSidBad;
    }
    return type;
}

// The mode indexes the tables unchecked and must be 0 to 8.
bool amrwbIsHomingFrame(const int16_t* parameters, int mode) noexcept
{
    return equalExceptHighBandGains(parameters, kHoming[mode], kParameterCount[mode], mode == 8);
}

bool amrwbIsHomingFirstSubframe(const int16_t* parameters, int mode) noexcept
{
    return equalExceptHighBandGains(parameters, kHoming[mode], kAmrwbHomingFirstCount[mode], mode == 8);
}

// Points into a constant table that the caller must not free; amrwbParameterCount gives its
// length.
const int16_t* amrwbHomingFrame(int mode) noexcept
{
    return kHoming[mode];
}
