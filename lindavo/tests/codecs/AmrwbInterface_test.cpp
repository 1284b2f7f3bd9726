/*
 * Drives the AMR-WB decoder through its handle interface, with frames built by the packer or
 * filled with random bits. The last argument of a decode call says how the frame arrived: 0 as
 * received, 1 damaged, 2 lost, 3 no frame. Besides output and return value, the tests read fields
 * behind the handle to see which state was kept. That state carries over between calls, so tests
 * that need a known start create a new decoder.
 */
#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace
{

// Samples in one decoded frame: 20 ms at 16 kHz.
constexpr int kSamples = 320;

// Lets unique_ptr release the handle through the interface's own destroy call, also when a failed
// ASSERT leaves the test early.
struct DecoderDeleter
{
    void operator()(AmrwbDecoderInterface* handle) const { amrwbDecoderDestroy(handle); }
};
using Decoder = std::unique_ptr<AmrwbDecoderInterface, DecoderDeleter>;

Decoder makeDecoder()
{
    return Decoder(amrwbDecoderCreate());
}

// A 61-byte buffer, zero-filled, holding one packed frame.
struct Buffer
{
    uint8_t bytes[kAmrwbMaxFrameBytes] = {};
};

// Returned by value and not const, because decoding may change the frame's header in the caller's
// buffer.
Buffer packed(int16_t mode, const int16_t* parameters, int16_t txType = AmrwbTxSpeech, int16_t speechMode = 0)
{
    Buffer buffer;
    amrwbPackFrame(mode, parameters, buffer.bytes, txType, speechMode);
    return buffer;
}

bool allEqual(const int16_t* samples, int16_t value)
{
    return std::all_of(samples, samples + kSamples, [value](int16_t s) { return s == value; });
}

TEST(AmrwbInterface, NullHandleGivesSilence)
{
    int16_t output[kSamples];
    // The value 99 makes a sample that was not overwritten show up in the silence check.
    std::fill(output, output + kSamples, int16_t(99));
    EXPECT_EQ(amrwbDecode(nullptr, nullptr, output, 2), 0);
    EXPECT_TRUE(allEqual(output, 0));
}

TEST(AmrwbInterface, MissingFramesAndTheirResults)
{
    // Indication 2, 4 and -1 are lost frames; 3 is no frame.
    for (int indication : {2, 3, 4, -1}) {
        // A new pair for each indication keeps the concealment state of one case out of the next.
        Decoder decoder = makeDecoder();
        Decoder reference = makeDecoder();
        int16_t output[kSamples];
        int16_t expected[kSamples];
        EXPECT_EQ(amrwbDecode(decoder.get(), nullptr, output, indication), 0) << indication;
        // Indications 4 and -1 must give the same samples as 2, while 3 is compared with itself on
        // a second decoder.
        amrwbDecode(reference.get(), nullptr, expected, indication == 3 ? 3 : 2);
        EXPECT_EQ(std::memcmp(output, expected, sizeof(output)), 0) << indication;
        EXPECT_EQ(decoder->previousMode, 0);
        for (int16_t sample : output)
            EXPECT_LT(std::abs(int(sample)), 64) << "a lost frame after creation is near silence";
    }
    const struct
    {
        // Headers with the quality bit set and types 15, 14 and 10. None has a payload, so
        // decoding reports one byte used.
        uint8_t header;
        int result;
    } frames[] = {{0x7C, 1}, {0x74, 1}, {0x54, 1}};
    for (const auto& f : frames) {
        Decoder decoder = makeDecoder();
        Buffer buffer;
        buffer.bytes[0] = f.header;
        int16_t output[kSamples];
        EXPECT_EQ(amrwbDecode(decoder.get(), buffer.bytes, output, 0), f.result);
    }
}

TEST(AmrwbInterface, DamagedSidLosesItsQualityBit)
{
    Decoder decoder = makeDecoder();
    const int16_t sid[7] = {10, 20, 30, 10, 20, 40, 0};
    Buffer buffer = packed(kAmrwbModeSid, sid, AmrwbTxSidUpdate, 2);
    int16_t output[kSamples];
    // The frame is packed with good quality and only the indication calls it damaged. The decoder
    // clears the bit in the buffer itself, yet still uses 6 bytes and takes mode 2 from the frame.
    EXPECT_EQ(amrwbDecode(decoder.get(), buffer.bytes, output, 1), 6);
    EXPECT_EQ(buffer.bytes[0] & 0x04, 0);
    EXPECT_EQ(decoder->previousMode, 2);
    EXPECT_EQ(decoder->decoder->dtx.sidFlag, 1);
    EXPECT_EQ(decoder->decoder->dtx.validFlag, 0) << "a bad SID carries no parameters";
}

TEST(AmrwbInterface, HomingFramesResetAndAnswerTheEncoderHomingFrame)
{
    for (int mode = 0; mode < 9; ++mode) {
        Decoder decoder = makeDecoder();
        int16_t output[kSamples];
        Buffer first = packed(static_cast<int16_t>(mode), amrwbHomingFrame(mode));
        // A homing frame on a newly created decoder must already yield the constant 8, and so must
        // the one after it, with the homing flag still set.
        EXPECT_GT(amrwbDecode(decoder.get(), first.bytes, output, 0), 1);
        EXPECT_TRUE(allEqual(output, 8)) << "mode " << mode;
        Buffer second = packed(static_cast<int16_t>(mode), amrwbHomingFrame(mode));
        amrwbDecode(decoder.get(), second.bytes, output, 0);
        EXPECT_TRUE(allEqual(output, 8)) << "mode " << mode;
        EXPECT_EQ(decoder->homingFlag, 1);
    }
}

TEST(AmrwbInterface, RandomFramesKeepModeAndMaskTheOutput)
{
    std::mt19937 random(3);
    // One decoder serves the whole run, so each frame meets the state left by a random mix of
    // earlier ones.
    Decoder decoder = makeDecoder();
    int lastMode = 0;
    for (int frame = 0; frame < 2000; ++frame) {
        Buffer buffer;
        // Out of ten kinds, 0 to 4 are good speech, 5 damaged speech, 6 a SID, 7 no data, 8 lost
        // and 9 no frame.
        const int kind = int(random() % 10);
        int indication = 0;
        if (kind < 6) {
            // Speech of any mode, as received or damaged.
            const int mode = int(random() % 9);
            const int bytes = 1 + (amrwbFrameBits(static_cast<uint8_t>(mode << 3)) + 7) / 8;
            for (int i = 1; i < bytes; ++i)
                buffer.bytes[i] = static_cast<uint8_t>(random());
            buffer.bytes[0] = static_cast<uint8_t>(mode << 3 | 0x04);
            indication = kind == 5 ? 1 : 0;
            lastMode = mode;
        } else if (kind < 8) {
            // A SID of any mode indication, or a no-data frame.
            for (int i = 1; i < 6; ++i)
                buffer.bytes[i] = static_cast<uint8_t>(random());
            buffer.bytes[0] = kind == 6 ? 0x4C : 0x7C;
            // The mode indication is the low four bits of the last SID byte. It may be anything
            // from 0 to 15 and is expected back unclipped. No-data, lost and absent frames leave
            // the last mode as it was.
            if (kind == 6)
                lastMode = buffer.bytes[5] & 15;
        } else
            indication = kind == 8 ? 2 : 3;
        int16_t output[kSamples];
        amrwbDecode(decoder.get(), buffer.bytes, output, indication);
        EXPECT_EQ(decoder->previousMode, lastMode);
        // The two lowest bits of each sample must be clear, leaving 14 significant bits: 8 passes,
        // 9 would not.
        for (int16_t sample : output)
            ASSERT_EQ(sample & 3, 0);
    }
}

} // namespace
