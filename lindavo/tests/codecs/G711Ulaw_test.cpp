/*
 * Checks mu-law encoding and decoding against fixed pairs, then over the whole 16-bit range. Two
 * helpers wrap the buffer calls so that a single value can be converted.
 */
#include "codecs/G711Ulaw.h"

#include <gtest/gtest.h>

namespace
{
unsigned char encodeOne(int16_t sample)
{
    unsigned char code = 0;
    g711UlawEncode(&sample, &code, 1);
    return code;
}

int16_t decodeOne(unsigned char code)
{
    int16_t sample = 0;
    g711UlawDecode(&code, &sample, 1);
    return sample;
}

TEST(G711Ulaw, EncodesTheRangeEdges)
{
    // Pairs on both sides of a step: 7 and 8 differ in code, as do 31743 and 31744. Small
    // negatives such as -1 give 0x7E, never 0x7F.
    const struct
    {
        int16_t sample;
        unsigned char code;
    } cases[] = {{0, 0xFF},    {7, 0xFF},     {8, 0xFE},      {15, 0xFE},   {-1, 0x7E},
                 {-8, 0x7E},   {32767, 0x80}, {-32768, 0x00}, {1000, 0xCE}, {-1000, 0x4E},
                 {-961, 0x4E}, {-1024, 0x4E}, {31744, 0x80},  {31743, 0x81}};
    for (const auto& c : cases)
        EXPECT_EQ(encodeOne(c.sample), c.code) << c.sample;
}

TEST(G711Ulaw, DecodesTheTable)
{
    const struct
    {
        unsigned char code;
        int16_t sample;
    } cases[] = {{0x00, -32256}, {0x80, 32256}, {0x7F, 0}, {0xFF, 0}, {0xEF, 132}, {0xCE, 992}, {0x4E, -992}};
    for (const auto& c : cases)
        EXPECT_EQ(decodeOne(c.code), c.sample) << int(c.code);
}

TEST(G711Ulaw, CountsAndRoundTrip)
{
    int16_t samples[2] = {5, 5};
    unsigned char codes[2] = {1, 1};
    // A count of zero or less is returned unchanged and must leave the buffers untouched.
    EXPECT_EQ(g711UlawEncode(samples, codes, 0), 0);
    EXPECT_EQ(g711UlawDecode(codes, samples, -3), -3);
    EXPECT_EQ(codes[0], 1);
    EXPECT_EQ(samples[0], 5);
    // Every code but 0x7F comes from some sample, and decoding it re-encodes to itself.
    bool produced[256] = {};
    // The counter is wider than a sample, because a 16-bit one could never pass 32767 and end the
    // loop.
    for (int32_t s = -32768; s <= 32767; ++s)
        produced[encodeOne(int16_t(s))] = true;
    for (int32_t code = 0; code < 256; ++code) {
        EXPECT_EQ(produced[code], code != 0x7F) << code;
        // 0x7F decodes to 0, and 0 encodes to 0xFF, so this code can't return to itself.
        if (code != 0x7F) {
            EXPECT_EQ(encodeOne(decodeOne((unsigned char)code)), code) << code;
        }
    }
}
} // namespace
