/*
 * Tests the conversions between UTF-8, UTF-16 and UTF-32, first one code point at a time and then
 * over whole buffers. Each table sets an input beside its expected output and a count: units or
 * bytes for the encoders and decoders, replacements made for the bridges. Inputs are kept in
 * std::string so that embedded zeros survive, and small helpers pass them on as pointer and
 * length. The bridge tables append to an output that already holds something, so overwriting it
 * would show. A random test then holds the direct bridges against the general converter.
 */
#include "core/qor_array.h"
#include "core/qor_string.h"
#include "core/qor_utf16.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_charset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;
using qor::test::raw;
using qor::test::to_hex;

// The pointer goes into the argument's own storage, so a temporary string serves only within the
// full expression that creates it, which is how the calls below use it.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

array_const_ref<char> chars(const std::string& bytes)
{
    return array_const_ref<char>(bytes.data(), int32_t(bytes.size()));
}

// Copies by size and not up to a terminator, because converted UTF-16 held in a string is full of
// zero bytes.
std::string text_of(const string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// A value above 0xFFFF is reduced by 0x10000 and split into two groups of ten bits: 0x1F600 leaves
// 0xF600, whose upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00. A surrogate
// value such as 0xD800 is encoded as one unit and not refused, while 0x110000, the first value
// past the range, gives count 0.
TEST(Utf16Encode, OneUnitBelow0x10000APairUpTo0x10FFFF)
{
    const struct
    {
        uint32_t code_point;
        int16_t count;
        char16_t first, second;
    } cases[] = {
        {0x0041, 1, 0x0041, 0},        {0xD800, 1, 0xD800, 0},       {0xDFFF, 1, 0xDFFF, 0},
        {0xFFFF, 1, 0xFFFF, 0},        {0x10000, 2, 0xD800, 0xDC00}, {0x1F600, 2, 0xD83D, 0xDE00},
        {0x10FFFF, 2, 0xDBFF, 0xDFFF}, {0x110000, 0, 0, 0},          {0xFFFFFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const qor::utf16::encoded_char e = qor::utf16::encode(c.code_point);
        EXPECT_EQ(e.count, c.count) << std::hex << c.code_point;
        EXPECT_EQ(e.units[0], c.first) << std::hex << c.code_point;
        // Both units are compared whatever the count, so a unit that is not used has to be zero.
        EXPECT_EQ(e.units[1], c.second) << std::hex << c.code_point;

        // The big-endian form's bytes, in memory order, read big-endian.
        const qor::utf16::encoded_char be = qor::utf16::encode_be(c.code_point);
        EXPECT_EQ(be.count, c.count);
        // Copying the units out as bytes makes the check independent of the host's byte order:
        // 0x1F600 must lie in memory as D8 3D DE 00.
        unsigned char memory[4];
        std::memcpy(memory, be.units, 4);
        EXPECT_EQ(uint32_t(memory[0]) << 8 | memory[1], c.first) << std::hex << c.code_point;
        EXPECT_EQ(uint32_t(memory[2]) << 8 | memory[3], c.second) << std::hex << c.code_point;
    }
}

// The length is in bytes and covers the first character only, so 00 41 D8 gives 2 and the third
// byte is not looked at. A length of 0 means that nothing was decoded.
TEST(Utf16Decode, BytesInEitherOrderAndUnits)
{
    // Big-endian bytes; the little-endian decoder gets them swapped unit by unit.
    const struct
    {
        std::string be;
        int32_t length;
        uint32_t code_point;
    } cases[] = {
        {"", 0, 0},
        {"\x41", 0, 0},
        {raw("\x00\x41"), 2, 0x41},
        {raw("\x00\x41\xD8"), 2, 0x41},
        {"\xFF\xFE", 2, 0xFFFE},
        {raw("\xDC\x00"), 2, 0xDC00}, // a low surrogate alone is accepted
        {raw("\xD8\x3D\xDE\x00"), 4, 0x1F600},
        {"\xDB\xFF\xDF\xFF", 4, 0x10FFFF},
        {raw("\xD8\x00"), 0, 0},     // a high surrogate needs a partner
        {raw("\xD8\x00\xDC"), 0, 0}, // ... of two bytes
        {raw("\xD8\x00\x00\x41"), 0, 0},
        {raw("\xD8\x00\xD8\x00"), 0, 0},
    };
    for (const auto& c : cases) {
        std::string le = c.be;
        // Testing i + 1 leaves an odd last byte in its place, so 00 41 D8 becomes 41 00 D8, and it
        // avoids the wraparound that size() - 1 would have on an empty string.
        for (size_t i = 0; i + 1 < le.size(); i += 2)
            std::swap(le[i], le[i + 1]);
        // No row decodes to 7, so a failed decode that wrote to its output would show.
        uint32_t be_point = 7, le_point = 7;
        EXPECT_EQ(qor::utf16::decode_be_bytes(be_point, bytes_of(c.be)), c.length) << to_hex(c.be);
        EXPECT_EQ(qor::utf16::decode_le_bytes(le_point, bytes_of(le)), c.length) << to_hex(le);
        EXPECT_EQ(be_point, c.length ? c.code_point : 7) << to_hex(c.be);
        EXPECT_EQ(le_point, c.length ? c.code_point : 7) << to_hex(le);

        // The same rules over whole units.
        std::u16string units;
        // Drops an odd last byte, which still suits the table: D8 00 DC becomes the single unit
        // 0xD800 and fails for want of a partner, as the three bytes do. Without the uint8_t casts
        // a negative char would spread ones over the high byte.
        for (size_t i = 0; i + 1 < c.be.size(); i += 2)
            units.push_back(char16_t(uint8_t(c.be[i]) << 8 | uint8_t(c.be[i + 1])));
        uint32_t unit_point = 7;
        EXPECT_EQ(qor::utf16::decode(unit_point, array_const_ref<char16_t>(units.data(), int32_t(units.size()))),
                  c.length / 2)
            << to_hex(c.be);
        EXPECT_EQ(unit_point, c.length ? c.code_point : 7) << to_hex(c.be);
    }
}

// The four bytes become the value with no range or surrogate check. Fewer than four give 0 and
// keep the old value, and a fifth is ignored.
TEST(Utf32Decode, FourBytesUncheckedInEitherOrder)
{
    uint32_t c = 7;
    EXPECT_EQ(qor::utf32::decode_be_bytes(c, bytes_of(raw("\x00\x01\xF6"))), 0);
    EXPECT_EQ(qor::utf32::decode_le_bytes(c, bytes_of("")), 0);
    EXPECT_EQ(c, 7u);
    EXPECT_EQ(qor::utf32::decode_be_bytes(c, bytes_of(raw("\x00\x01\xF6\x00\x41"))), 4);
    EXPECT_EQ(c, 0x1F600u);
    EXPECT_EQ(qor::utf32::decode_le_bytes(c, bytes_of(raw("\x00\xD8\x00\x00"))), 4);
    EXPECT_EQ(c, 0xD800u);
    EXPECT_EQ(qor::utf32::decode_le_bytes(c, bytes_of("\xFF\xFF\xFF\xFF")), 4);
    EXPECT_EQ(c, 0xFFFFFFFFu);
}

// A byte that starts no valid sequence becomes one U+FFFD and reading resumes at the next byte, so
// the cut F0 9F 98 gives three. F4 90 80 80 does decode, but to a value that UTF-16 cannot hold,
// so its four bytes give a single replacement.
TEST(Utf16Bridges, Utf8ToWideReplacesAndCounts)
{
    const struct
    {
        std::string utf8;
        std::u16string wide;
        int32_t count;
    } cases[] = {
        {"", u"", 0},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe", 0},
        {"\xF0\x9F\x98\x80", u"\U0001F600", 0},
        {"\xC3\x28", u"\uFFFD(", 1},
        {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800)), 0},
        {"\xF4\x90\x80\x80", u"\uFFFD", 1},
        {"\xF7\xBF\xBF\xBF", u"\uFFFD", 1},
        {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD", 3},
        {"\xC0\x80", u"\uFFFD\uFFFD", 2},
    };
    for (const auto& c : cases) {
        wstring out(u"abc");
        EXPECT_EQ(qor::charset::append_utf8_to_wide(out, chars(c.utf8)), c.count) << to_hex(c.utf8);
        EXPECT_EQ(array_const_ref<char16_t>(out), array_const_ref<char16_t>((u"abc" + c.wide).c_str()))
            << to_hex(c.utf8);
        // The string must stay terminated one unit past its size after the append.
        EXPECT_EQ(out.data()[out.size()], u'\0');

        // The byte form writes the same units low byte first, onto what the array holds.
        qor::array<unsigned char> bytes{0x01, 0x02};
        EXPECT_EQ(qor::charset::append_utf8_as_utf16le(bytes, chars(c.utf8)), c.count);
        std::string expected("\x01\x02");
        // Splits by arithmetic and not by copying memory, so the expectation is the same on any
        // host: 0xD83D gives 3D D8.
        for (char16_t u : c.wide) {
            expected.push_back(char(u & 0xFF));
            expected.push_back(char(u >> 8));
        }
        EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()))),
                  to_hex(expected));
    }
}

TEST(Utf16Bridges, ByteFormReservesExactlyOnce)
{
    const std::string text(100, 'x');
    qor::array<unsigned char> bytes;
    qor::charset::append_utf8_as_utf16le(bytes, chars(text));
    EXPECT_EQ(bytes.size(), 200);
    // The estimate reserves 2 * 75 = 150 bytes, which 100 one-byte characters outgrow on their way
    // to 200. One growth by half adds 75 and gives 225, so a change to the estimate or to the
    // array's growth rule fails here.
    EXPECT_EQ(bytes.capacity(), 2 * (100 - 100 / 4) + 75); // the reservation, then one growth by half
}

// After a unit that cannot be decoded, reading goes on two bytes later, so 00 D8 41 00 gives one
// replacement and then A. In 3D D8 00 the high surrogate and the odd byte each count once. A low
// surrogate alone is written as three bytes and not counted.
TEST(Utf16Bridges, Utf16LeToUtf8)
{
    const struct
    {
        std::string le;
        std::string utf8;
        int32_t count;
    } cases[] = {
        {"", "", 0},
        {raw("A\0\xE9\0\xAC\x20"), "A\xC3\xA9\xE2\x82\xAC", 0},
        {raw("\x3D\xD8\x00\xDE"), "\xF0\x9F\x98\x80", 0},
        {raw("\x00\xDC"), "\xED\xB0\x80", 0},
        {raw("\x00\xD8\x41\x00"),
         "\xEF\xBF\xBD"
         "A",
         1},
        {raw("A\0B"), "A\xEF\xBF\xBD", 1},
        {raw("\x3D\xD8\x00"), "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    };
    for (const auto& c : cases) {
        string out("<");
        EXPECT_EQ(qor::charset::append_utf16le_as_utf8(out, bytes_of(c.le)), c.count) << to_hex(c.le);
        EXPECT_EQ(to_hex(text_of(out)), to_hex("<" + c.utf8)) << to_hex(c.le);
    }
}

// All three bridges against the converter's loop, on bytes rich in ASCII runs, sequence starts and cut ends.
TEST(Utf16Bridges, AgreeWithTheConverterOnRandomBytes)
{
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(77);
    for (int round = 0; round < 3000; ++round) {
        std::string input(random() % 64, '\0');
        for (char& b : input) {
            const unsigned char picks[] = {0x41, 0x80, 0xBF, 0xC3, 0xD8, 0xDC, 0xE2, 0xED, 0xF0, 0xF4, 0xF8, 0x00};
            // About a quarter of the bytes are arbitrary, a quarter come from the picks and half
            // are lower-case letters.
            const uint32_t kind = random() % 4;
            b = char(kind == 0 ? random() : kind == 1 ? picks[random() % 12] : 'a' + random() % 26);
        }
        string converted;
        // The target encoding stands before the input and the source encoding after it.
        const int32_t count = qor::charset::append_converted(converted, qor::charset::kind::utf_16le, bytes_of(input),
                                                             qor::charset::kind::utf_8, 0xFFFD);
        qor::array<unsigned char> bytes;
        ASSERT_EQ(qor::charset::append_utf8_as_utf16le(bytes, chars(input)), count) << to_hex(input);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), text_of(converted));
        wstring wide(u"x");
        ASSERT_EQ(qor::charset::append_utf8_to_wide(wide, chars(input)), count) << to_hex(input);
        // Skips the leading x and compares the units as they lie in memory with UTF-16LE bytes,
        // which match on a little-endian host.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(wide.data() + 1), size_t(wide.size() - 1) * 2),
                  text_of(converted))
            << to_hex(input);

        // The same input is now read as UTF-16LE, where an odd length leaves half a unit at the
        // end.
        string back;
        const int32_t back_count = qor::charset::append_converted(back, qor::charset::kind::utf_8, bytes_of(input),
                                                                  qor::charset::kind::utf_16le, 0xFFFD);
        string bridged;
        ASSERT_EQ(qor::charset::append_utf16le_as_utf8(bridged, bytes_of(input)), back_count) << to_hex(input);
        ASSERT_EQ(text_of(bridged), text_of(back)) << to_hex(input);
    }
}

// A mark selects the byte order and is not copied to the output. Input that is not empty but too
// short for one unit, such as one byte of UTF-16 or three of UTF-32, appends nothing and returns
// INT_MAX in place of a count.
TEST(Utf16Bridges, TextWithAByteOrderMark)
{
    const struct
    {
        std::string bytes;
        uint32_t replacement;
        std::string utf8;
        int32_t count;
    } utf16[] = {
        {"", 0xFFFD, "", 0},
        {"\xFF", 0xFFFD, "", INT_MAX},
        {"\xFF\xFE", 0xFFFD, "", 0},
        {raw("\xFF\xFE\x41\x00"), 0xFFFD, "A", 0},
        {raw("\xFE\xFF\x00\x41"), 0xFFFD, "A", 0},
        {raw("\x00\x41"), 0xFFFD, "A", 0},
        {raw("\x41\x00"), 0xFFFD, "\xE4\x84\x80", 0}, // no mark: big-endian
        {raw("\xFF\xFE\x00\xD8\x41"), '?', "??", 2},
        {raw("\xFE\xFF\xD8\x3D\xDE\x00"), 0xFFFD, "\xF0\x9F\x98\x80", 0},
    };
    for (const auto& c : utf16) {
        string out("<");
        EXPECT_EQ(qor::charset::append_utf16_with_bom_as_utf8(out, bytes_of(c.bytes), c.replacement), c.count)
            << to_hex(c.bytes);
        EXPECT_EQ(to_hex(text_of(out)), to_hex("<" + c.utf8)) << to_hex(c.bytes);
    }
    // 0x200000 is too large for four bytes of UTF-8 and is replaced, while 0x110000 is still
    // written and not counted. Once a whole unit has been read, a leftover byte is a replacement
    // and no longer gives INT_MAX.
    const struct
    {
        std::string bytes;
        std::string utf8;
        int32_t count;
    } utf32[] = {
        {"", "", 0},
        {"\xFF", "", INT_MAX},
        {raw("\x00\x00\xFE"), "", INT_MAX},
        {raw("\xFF\xFE\x00\x00"), "", 0},
        {raw("\x00\x00\xFE\xFF\x00\x00\x00\x41"), "A", 0},
        {raw("\xFF\xFE\x00\x00\x41\x00\x00\x00"), "A", 0},
        {raw("\x00\x00\x00\x41"), "A", 0},
        {raw("\x00\x20\x00\x00"), "\xEF\xBF\xBD", 1},
        {raw("\x00\x11\x00\x00"), "\xF4\x90\x80\x80", 0},
        {raw("\x00\x00\x00\x41\x00"), "A\xEF\xBF\xBD", 1},
    };
    for (const auto& c : utf32) {
        string out("<");
        EXPECT_EQ(qor::charset::append_utf32_with_bom_as_utf8(out, bytes_of(c.bytes)), c.count) << to_hex(c.bytes);
        EXPECT_EQ(to_hex(text_of(out)), to_hex("<" + c.utf8)) << to_hex(c.bytes);
    }
}
} // namespace
