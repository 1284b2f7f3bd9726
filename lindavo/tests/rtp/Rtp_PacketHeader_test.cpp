/*
 * Checks the RTP header reader and writer against datagrams spelled out in hex. One test settles
 * which byte strings count as a packet and how long their header is, the next compares the fields
 * one by one, and the last writes a header, compares its bytes and reads it back, so both
 * directions are held to the same layout.
 */
#include "rtp/Rtp_PacketHeader.h"

#include "qor_cipher_test_support.h"

#include <gtest/gtest.h>

#include <string>

using qor::test::bytes_from_hex;
using qor::test::view;
using Rtp::Private::PacketHeader;

namespace
{
TEST(RtpPacketHeader, ReadsOnlyWholeHeadersWithAPayloadBehind)
{
    // The length is 12 bytes, plus 4 per CSRC, plus 4 and the words of an extension: 12 + 4 + 4 +
    // 0 = 20 for the last row.
    const struct
    {
        const char* hex;
        bool valid;
        int32_t length;
    } cases[] = {
        {"800000010000000200000003aa", true, 12},
        // The header alone carries no payload.
        {"800000010000000200000003", false, 0},
        {"800000", false, 0},
        // Versions 0, 1 and 3.
        {"000000010000000200000003aa", false, 0},
        {"400000010000000200000003aa", false, 0},
        {"c00000010000000200000003aa", false, 0},
        // Two CSRCs, the second cut short or ending the datagram.
        {"82000001000000020000000300000004000005", false, 0},
        {"8200000100000002000000030000000400000005", false, 0},
        {"8200000100000002000000030000000400000005aa", true, 20},
        // An extension of one word, its head cut short, its word missing, or complete.
        {"900000010000000200000003bede", false, 0},
        {"900000010000000200000003bede0001aa", false, 0},
        {"900000010000000200000003bede000111223344aa", true, 20},
        // The largest extension length reaches past any datagram.
        {"900000010000000200000003bedeffff11223344aa", false, 0},
        // A CSRC and an extension of no words.
        {"91000001000000020000000300000004bede0000aa", true, 20},
    };
    for (const auto& c : cases) {
        const qor::test::byte_vector bytes = bytes_from_hex(c.hex);
        PacketHeader header;
        EXPECT_EQ(header.read(view(bytes)), c.valid) << c.hex;
        // The length counts only for accepted rows; the 0 in the others is not compared.
        EXPECT_TRUE(!c.valid || header.length == c.length) << c.hex;
    }
}

TEST(RtpPacketHeader, ReadsEveryField)
{
    // The first byte b3 is 10 1 1 0011 in bits: version 2, padding, extension, 3 CSRCs. The
    // second, e1, is the marker bit over type 0x61.
    const qor::test::byte_vector bytes =
        bytes_from_hex("b3e1abcd01020304a1b2c3d4000000110000002200000033bede00021122334455667788aabbcc03");
    PacketHeader header;
    ASSERT_TRUE(header.read(view(bytes)));
    EXPECT_TRUE(header.padding);
    EXPECT_TRUE(header.marker);
    EXPECT_EQ(header.payloadType, 0x61);
    EXPECT_EQ(header.sequence, 0xABCD);
    EXPECT_EQ(header.timestamp, 0x01020304u);
    EXPECT_EQ(header.ssrc, 0xA1B2C3D4u);
    ASSERT_EQ(header.csrcCount, 3);
    EXPECT_EQ(header.csrcs[0], 0x11u);
    EXPECT_EQ(header.csrcs[2], 0x33u);
    // The extension keeps its profile and length word.
    ASSERT_EQ(header.extension.size(), 12);
    // The extension points into the datagram, after 12 + 3 * 4 = 24 bytes, so the bytes must
    // outlive the header.
    EXPECT_EQ(header.extension.data(), bytes.data() + 24);
    EXPECT_EQ(header.length, 36);
}

TEST(RtpPacketHeader, WritesWhatItReads)
{
    qor::array<unsigned char> packet;
    qor::byte_writer out(packet);
    PacketHeader::write(out, true, 0xE5, 0xFFFE, 0x89ABCDEF, 0x01234567);
    // One payload byte, since read() refuses a header with nothing behind it.
    out.u8(0x55);
    const qor::test::byte_vector expected = bytes_from_hex("80e5fffe89abcdef0123456755");
    ASSERT_EQ(packet.size(), int32_t(expected.size()));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), expected.begin()));
    PacketHeader header;
    ASSERT_TRUE(header.read(packet));
    EXPECT_TRUE(header.marker);
    EXPECT_FALSE(header.padding);
    EXPECT_EQ(header.payloadType, 0x65);
    EXPECT_EQ(header.sequence, 0xFFFE);
    EXPECT_EQ(header.timestamp, 0x89ABCDEFu);
    EXPECT_EQ(header.ssrc, 0x01234567u);
    EXPECT_EQ(header.csrcCount, 0);
    EXPECT_TRUE(header.extension.empty());
}
} // namespace
