/*
 * Checks the packing and unpacking of AMR-WB frames: a header byte followed by the parameter bits.
 * Most tests pack a parameter array, look at chosen bytes, then unpack into variables preset to
 * values that show whether they were written. Type and quality bit are read back from the header,
 * so tests damage a frame by clearing that one bit. The last test compares packed homing frames
 * with rows of a CSV file found from the repository root.
 */
#include "Amrwb_TestStreams.h"
#include "codecs/AmrwbFrame.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

TEST(AmrwbFrame, SizesByFrameType)
{
    const struct
    {
        // Payload bits without the header. The byte column is 1 + (bits + 7) / 8, so 132 bits need
        // 17 bytes and the header makes 18.
        int bits;
        int bytes;
    } expected[16] = {{132, 18}, {177, 24}, {253, 33}, {285, 37}, {317, 41}, {365, 47}, {397, 51}, {461, 59},
                      {477, 61}, {40, 6},   {0, 1},    {0, 1},    {0, 1},    {0, 1},    {0, 1},    {0, 1}};
    for (int type = 0; type < 16; ++type) {
        // The frame type sits above bit 2 and 0x04 is the quality bit, so type 9 gives 0x4C.
        const uint8_t header = static_cast<uint8_t>(type << 3 | 0x04);
        EXPECT_EQ(amrwbFrameBits(header), expected[type].bits) << type;
        uint8_t frame[kAmrwbMaxFrameBytes] = {header};
        int16_t parameters[kAmrwbMaxParameters];
        int16_t rxType = -1;
        int16_t sidMode = 0;
        int16_t quality = 0;
        int16_t bytes = 0;
        EXPECT_EQ(amrwbUnpackFrame(frame, parameters, rxType, sidMode, quality, bytes), type);
        EXPECT_EQ(bytes, expected[type].bytes) << type;
        // These types report lost speech and quality 0 although the header built above has its
        // quality bit set.
        if (type >= 10 && type <= 13) {
            EXPECT_EQ(rxType, AmrwbRxSpeechLost);
            EXPECT_EQ(quality, 0);
        }
    }
    // A no-data frame is the header alone: 15 << 3 | 0x04 is 0x7C. It must unpack to type 15 with
    // a length of one byte.
    uint8_t noData[1] = {};
    const int16_t none[kAmrwbMaxParameters] = {};
    EXPECT_EQ(amrwbPackFrame(kAmrwbModeNoData, none, noData, AmrwbTxNoData, 0), 1);
    EXPECT_EQ(noData[0], 0x7C);
    int16_t parameters[kAmrwbMaxParameters];
    int16_t rxType = -1;
    int16_t sidMode = 0;
    int16_t quality = 0;
    int16_t bytes = 0;
    EXPECT_EQ(amrwbUnpackFrame(noData, parameters, rxType, sidMode, quality, bytes), 15);
    EXPECT_EQ(rxType, AmrwbRxNoData);
    EXPECT_EQ(bytes, 1);
}

TEST(AmrwbFrame, RandomVectorsRoundTripInEveryMode)
{
    // The fixed seed repeats the same vectors in each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int mode = 0; mode < 9; ++mode) {
        const std::vector<int> bits = amrwb_test::parameterWidths(mode);
        ASSERT_EQ(int(bits.size()), amrwbParameterCount(mode));
        int total = 0;
        for (int width : bits)
            total += width;
        // The separate width table must add up to the frame size, or the masks and the fill-bit
        // check below would test the wrong layout.
        ASSERT_EQ(total, amrwbFrameBits(static_cast<uint8_t>(mode << 3))) << mode;
        for (int round = 0; round < 200; ++round) {
            int16_t parameters[kAmrwbMaxParameters] = {};
            for (size_t i = 0; i < bits.size(); ++i)
                parameters[i] = static_cast<int16_t>(random() & ((1u << bits[i]) - 1));
            // The four spare bytes keep frame[bytes] inside the array even for the longest frame,
            // and the 0xAA pattern reveals a write beyond the end.
            uint8_t frame[kAmrwbMaxFrameBytes + 4];
            std::memset(frame, 0xAA, sizeof(frame));
            const int bytes = amrwbPackFrame(static_cast<int16_t>(mode), parameters, frame, AmrwbTxSpeech, 0);
            ASSERT_EQ(bytes, 1 + (total + 7) / 8);
            EXPECT_EQ(frame[bytes], 0xAA) << "wrote past the frame";
            // Builds a mask of the unused low bits in the last byte. With 177 bits, 177 % 8 is 1,
            // so seven bits are fill and the mask is 0x7F; a total divisible by eight would give
            // mask 0.
            EXPECT_EQ(frame[bytes - 1] & ((1 << ((8 - total % 8) % 8)) - 1), 0) << "fill bits not zero";
            // Odd rounds clear the quality bit. Only the receive type may change: mode, length and
            // parameters must still come back as packed.
            const bool damaged = round % 2 == 1;
            if (damaged)
                frame[0] = static_cast<uint8_t>(frame[0] & ~0x04);
            int16_t unpacked[kAmrwbMaxParameters];
            int16_t rxType = -1;
            int16_t sidMode = 0;
            int16_t quality = 0;
            int16_t count = 0;
            EXPECT_EQ(amrwbUnpackFrame(frame, unpacked, rxType, sidMode, quality, count), mode);
            EXPECT_EQ(count, bytes);
            EXPECT_EQ(rxType, damaged ? AmrwbRxSpeechBad : AmrwbRxSpeechGood);
            // Compares the whole arrays, not just the parameters of this mode. The unpacked array
            // starts uninitialised, so unpacking has to zero the entries the mode does not use.
            EXPECT_EQ(std::memcmp(unpacked, parameters, sizeof(parameters)), 0) << "mode " << mode;
        }
    }
}

TEST(AmrwbFrame, SixPointSixtyFrameEndsInFourCodecBits)
{
    int16_t parameters[kAmrwbMaxParameters] = {};
    for (int i = 0; i < 18; ++i)
        parameters[i] = 0x0fff;
    uint8_t frame[kAmrwbMaxFrameBytes];
    // 132 bits fill 16 payload bytes and half of the next one. The last four bits go into the
    // upper half of frame[17], which leaves 0xF0.
    ASSERT_EQ(amrwbPackFrame(0, parameters, frame, AmrwbTxSpeech, 0), 18);
    EXPECT_EQ(frame[0], 0x04);
    EXPECT_EQ(frame[17], 0xF0);
}

TEST(AmrwbFrame, HeaderPaddingIsIgnored)
{
    // 0x87 is binary 1000 0111: type 0 with the quality bit set, plus the top bit and the two
    // lowest bits, which must not affect the result.
    uint8_t frame[kAmrwbMaxFrameBytes] = {0x87};
    int16_t parameters[kAmrwbMaxParameters];
    int16_t rxType = -1;
    int16_t sidMode = 0;
    int16_t quality = 0;
    int16_t bytes = 0;
    EXPECT_EQ(amrwbUnpackFrame(frame, parameters, rxType, sidMode, quality, bytes), 0);
    EXPECT_EQ(quality, 1);
    EXPECT_EQ(rxType, AmrwbRxSpeechGood);
}

TEST(AmrwbFrame, SidFramesCarryTypeAndModeIndication)
{
    const int16_t sid[7] = {63, 1, 42, 17, 31, 50, 1};
    const struct
    {
        int16_t txType;
        // Low five bits of the last byte: bit 4 tells an update from a first SID, and the lower
        // four hold the mode indication. An update with mode 8 gives 16 + 8 = 0x18, a first SID
        // just 0x08.
        uint8_t lastByte;
        // The last row packs a SID with the speech transmit type, which has to be written like a
        // first SID.
        int16_t rxType;
    } cases[] = {
        {AmrwbTxSidUpdate, 0x18, AmrwbRxSidUpdate},
        {AmrwbTxSidFirst, 0x08, AmrwbRxSidFirst},
        {AmrwbTxSpeech, 0x08, AmrwbRxSidFirst},
    };
    for (const auto& c : cases) {
        uint8_t frame[kAmrwbMaxFrameBytes] = {};
        ASSERT_EQ(amrwbPackFrame(kAmrwbModeSid, sid, frame, c.txType, 8), 6);
        EXPECT_EQ(frame[0], 0x4C);
        EXPECT_EQ(frame[5] & 0x1F, c.lastByte) << c.txType;
        int16_t parameters[kAmrwbMaxParameters];
        int16_t rxType = -1;
        int16_t sidMode = 0;
        int16_t quality = 0;
        int16_t bytes = 0;
        EXPECT_EQ(amrwbUnpackFrame(frame, parameters, rxType, sidMode, quality, bytes), 9);
        EXPECT_EQ(rxType, c.rxType);
        EXPECT_EQ(sidMode, 8);
        EXPECT_EQ(bytes, 6);
        EXPECT_EQ(std::memcmp(parameters, sid, sizeof(sid)), 0);
    }
    uint8_t damaged[kAmrwbMaxFrameBytes] = {};
    amrwbPackFrame(kAmrwbModeSid, sid, damaged, AmrwbTxSidUpdate, 8);
    // With the quality bit cleared, even an update SID is reported as bad.
    damaged[0] = static_cast<uint8_t>(damaged[0] & ~0x04);
    int16_t parameters[kAmrwbMaxParameters];
    int16_t rxType = -1;
    int16_t sidMode = 0;
    int16_t quality = 0;
    int16_t bytes = 0;
    amrwbUnpackFrame(damaged, parameters, rxType, sidMode, quality, bytes);
    EXPECT_EQ(rxType, AmrwbRxSidBad);
}

TEST(AmrwbFrame, UnknownModeWritesNothing)
{
    const int16_t parameters[kAmrwbMaxParameters] = {};
    uint8_t frame[kAmrwbMaxFrameBytes];
    std::memset(frame, 0x55, sizeof(frame));
    // Mode 12 has no parameter layout. The call still returns 1 but leaves even the header byte
    // alone, so a caller can't take the return value as proof that a byte was written.
    EXPECT_EQ(amrwbPackFrame(12, parameters, frame, AmrwbTxSpeech, 0), 1);
    EXPECT_EQ(frame[0], 0x55);
}

// Turns each pair of hex digits into one byte, so "0C4F" gives 0x0C and 0x4F. A single digit left
// at the end is dropped, and std::stoi throws if a pair does not start with a number.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(AmrwbFrame, HomingVectorsPackToThePublishedFrames)
{
    std::ifstream file(std::filesystem::path(qor::test::repository_root()) /
                       "lindavo/tests/data/codecs/amrwb/decoder_homing_storage_frames_9x3.csv");
    std::string line;
    int rows = 0;
    // Each row holds mode, byte count and hex digits. There can be no heading row, because
    // std::stoi would throw on its text.
    while (std::getline(file, line)) {
        std::stringstream fields(line);
        std::string mode;
        std::string count;
        std::string hex;
        std::getline(fields, mode, ',');
        std::getline(fields, count, ',');
        std::getline(fields, hex, ',');
        const int m = std::stoi(mode);
        const std::vector<uint8_t> expected = hexBytes(hex);
        // The count column guards against a row whose hex digits were cut short.
        ASSERT_EQ(int(expected.size()), std::stoi(count));
        uint8_t frame[kAmrwbMaxFrameBytes] = {};
        ASSERT_EQ(amrwbPackFrame(static_cast<int16_t>(m), amrwbHomingFrame(m), frame, AmrwbTxSpeech, 0),
                  int(expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + expected.size()), expected) << "mode " << m;
        EXPECT_TRUE(amrwbIsHomingFrame(amrwbHomingFrame(m), m));
        EXPECT_TRUE(amrwbIsHomingFirstSubframe(amrwbHomingFrame(m), m));
        ++rows;
    }
    // A file that can't be opened makes the loop run zero times, and this count is what turns that
    // into a failure.
    EXPECT_EQ(rows, 9);

    int16_t parameters[kAmrwbMaxParameters] = {};
    std::memcpy(parameters, amrwbHomingFrame(8), sizeof(int16_t) * 56);
    // Four of the 56 parameters of mode 8, twelve apart, are left out of the homing comparison, so
    // changing them must not matter.
    for (int index : {19, 31, 43, 55})
        parameters[index] = static_cast<int16_t>(parameters[index] ^ 5);
    EXPECT_TRUE(amrwbIsHomingFrame(parameters, 8));
    // Index 54 does count for the whole frame but lies outside the first subframe. The change
    // stays in place while index 18, which is inside it, is altered next.
    parameters[54] = static_cast<int16_t>(parameters[54] ^ 1);
    EXPECT_FALSE(amrwbIsHomingFrame(parameters, 8));
    EXPECT_TRUE(amrwbIsHomingFirstSubframe(parameters, 8));
    parameters[18] = static_cast<int16_t>(parameters[18] ^ 1);
    EXPECT_FALSE(amrwbIsHomingFirstSubframe(parameters, 8));
}

} // namespace
