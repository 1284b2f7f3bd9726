/*
 * Tests single-byte code pages in both directions, then two converters that append teletex and
 * printable strings to a UTF-8 string. The shared table of pages ties a page's identifier for the
 * byte functions to its kind for the general converter and its name for iconv. Decoding is first
 * compared with iconv, then used to derive which code points encoding must accept, and finally the
 * whole byte range travels to UTF-8 and back. The string converters are checked by the text they
 * append and the count they return.
 */
#include "core/qor_string.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_charset.h"
#include "text/qor_codepages.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::charset::kind;
using qor::charset::hidden::code_page;
using qor::test::raw;
using qor::test::to_hex;

// Built from the string's own pointer and length, so zero bytes inside count. Callers here pass a
// named string that outlives the conversion call.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

// The explicit size keeps embedded zero bytes, which the round trip over all 256 byte values
// needs.
std::string text_of(const string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// The member named page shares the name of its struct, which C++ allows only while the struct
// declares no constructor, so keep this an aggregate.
const struct page
{
    code_page page;
    kind k;
    const char* iconv_name;
    // The positions the published table leaves undefined, and the values they read as here.
    std::map<int, uint32_t> undefined;
} pages[] = {
    {code_page::windows_1250, kind::windows_1250, "CP1250", {{0x81, 0}, {0x83, 0}, {0x88, 0}, {0x90, 0}, {0x98, 0}}},
    {code_page::windows_1252,
     kind::windows_1252,
     "CP1252",
     {{0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90}, {0x9D, 0x9D}}},
    {code_page::iso_8859_1, kind::iso_8859_1, "ISO-8859-1", {}},
    {code_page::iso_8859_2, kind::iso_8859_2, "ISO-8859-2", {}},
    {code_page::ibm850, kind::ibm850, "CP850", {}},
    {code_page::ibm852, kind::ibm852, "CP852", {}},
};

TEST(CodePages, DecodeAndEncodeSingleBytes)
{
    using qor::charset::hidden::decode_byte;
    EXPECT_EQ(decode_byte(code_page::windows_1252, 0x80), 0x20ACu);
    // Byte 0x81 is undefined in both Windows pages, yet it reads as itself in one and as 0 in the
    // other.
    EXPECT_EQ(decode_byte(code_page::windows_1252, 0x81), 0x81u);
    EXPECT_EQ(decode_byte(code_page::windows_1250, 0x81), 0u);
    EXPECT_EQ(decode_byte(code_page::ibm850, 0xD5), 0x131u);
    EXPECT_EQ(decode_byte(code_page::ibm850, 0xFF), 0xA0u);
    EXPECT_EQ(decode_byte(code_page::ibm852, 0x85), 0x16Fu);
    // The lower half must be plain ASCII in each page. The iconv comparison starts at 0x80, so
    // these bytes are checked here.
    for (const page& p : pages)
        for (int b = 0; b < 0x80; ++b)
            EXPECT_EQ(decode_byte(p.page, static_cast<unsigned char>(b)), uint32_t(b));

    const struct
    {
        code_page page;
        uint32_t code_point;
        unsigned char byte;
        // When this is false, the call must still write '?' to the output byte, so both the result
        // and the byte are compared.
        bool mappable;
    } cases[] = {
        {code_page::windows_1252, 0x20AC, 0x80, true}, {code_page::windows_1252, 0x81, 0x81, true},
        {code_page::windows_1250, 0x0000, 0x00, true}, {code_page::iso_8859_1, 0x0100, '?', false},
        {code_page::iso_8859_2, 0x0104, 0xA1, true},   {code_page::windows_1250, 0x0104, 0xA5, true},
        {code_page::iso_8859_1, 0x00FF, 0xFF, true},   {code_page::ibm850, 0x20AC, '?', false},
        {code_page::windows_1252, 0x7F, 0x7F, true},   {code_page::windows_1252, 0x110000, '?', false},
    };
    for (const auto& c : cases) {
        // Starts at 0, so a '?' found afterwards can only have been written by the call.
        unsigned char byte = 0;
        EXPECT_EQ(qor::charset::hidden::encode_byte(c.page, c.code_point, byte), c.mappable) << c.code_point;
        EXPECT_EQ(byte, c.byte) << c.code_point;
    }
}

// Uses iconv as the independent reference for bytes 0x80 to 0xFF. Where iconv yields nothing, the
// value read here must equal the one listed in the page's undefined map.
TEST(CodePages, HighBytesMatchIconvAndTheChosenValuesWhereItHasNone)
{
    qor::test::temp_folder folder;
    std::string input;
    for (int b = 0x80; b < 0x100; ++b) {
        input.push_back(char(b));
        // The newline keeps the output aligned with the input: if iconv drops an undefined byte,
        // its line stays behind empty, and later bytes keep their index.
        input.push_back('\n');
    }
    qor::test::write_file(folder / "high.txt", input);
    for (const page& p : pages) {
        // With -c iconv leaves out what it cannot convert instead of stopping. Naming the
        // little-endian form means no byte order mark precedes the first code point.
        const int status = qor::test::run_program(
            {"/usr/bin/iconv", "-c", "-f", p.iconv_name, "-t", "UTF-32LE", (folder / "high.txt").string()},
            folder / "out.bin");
        // Status 1 is accepted as well, because iconv may report dropped characters that way even
        // though its output is complete.
        ASSERT_TRUE(status == 0 || status == 1) << p.iconv_name;
        const std::string out = qor::test::read_file(folder / "out.bin");
        ASSERT_EQ(out.size() % 4, 0u);
        // One line per byte: its code point, or nothing where iconv knows none.
        std::vector<std::vector<uint32_t>> lines(1);
        for (size_t i = 0; i < out.size(); i += 4) {
            // The uint8_t casts stop a negative char from being sign-extended into the higher
            // bytes. For example AC 20 00 00 gives 0x20AC.
            const uint32_t c = uint32_t(uint8_t(out[i])) | uint32_t(uint8_t(out[i + 1])) << 8 |
                               uint32_t(uint8_t(out[i + 2])) << 16 | uint32_t(uint8_t(out[i + 3])) << 24;
            if (c == '\n')
                lines.emplace_back();
            else
                lines.back().push_back(c);
        }
        // The 128 newlines each open another entry after the first, which makes 129, the last one
        // empty.
        ASSERT_EQ(lines.size(), 129u) << p.iconv_name;

        std::map<int, uint32_t> undefined;
        for (int b = 0x80; b < 0x100; ++b) {
            const uint32_t ours = qor::charset::hidden::decode_byte(p.page, static_cast<unsigned char>(b));
            // Byte 0x80 is at index 0 and 0xFF at index 127.
            const std::vector<uint32_t>& theirs = lines[size_t(b - 0x80)];
            if (theirs.empty())
                undefined[b] = ours;
            else
                EXPECT_EQ(theirs, std::vector<uint32_t>{ours}) << p.iconv_name << " byte " << b;
        }
        // Comparing whole maps catches both a listed position that iconv does define and a gap
        // that the table fails to list.
        EXPECT_EQ(undefined, p.undefined) << p.iconv_name;
    }
}

// Decoding supplies the expected set for encoding: a code point from 0x80 up to 0x2FFF must encode
// exactly when some high byte decodes to it.
TEST(CodePages, EveryDefinedByteRoundTripsAndNothingElseMaps)
{
    for (const page& p : pages) {
        std::set<uint32_t> high;
        for (int b = 0x80; b < 0x100; ++b) {
            const uint32_t c = qor::charset::hidden::decode_byte(p.page, static_cast<unsigned char>(b));
            // Zero is the reading of undefined positions. Five bytes of windows_1250 share it, so
            // they would fail the uniqueness check, and U+0000 encodes to 0x00 anyway.
            if (c == 0)
                continue;
            // insert reports false for a code point already present, which would mean that two
            // bytes compete for one encoding.
            EXPECT_TRUE(high.insert(c).second) << "twice in " << p.iconv_name << ": " << c;
            unsigned char byte = 0;
            EXPECT_TRUE(qor::charset::hidden::encode_byte(p.page, c, byte));
            EXPECT_EQ(byte, b);
        }
        // For U+20AC this expects success with windows_1252, where 0x80 decodes to it, and failure
        // with iso_8859_1.
        for (uint32_t c = 0x80; c < 0x3000; ++c) {
            unsigned char byte = 0;
            EXPECT_EQ(qor::charset::hidden::encode_byte(p.page, c, byte), high.count(c) == 1) << c;
        }
    }
}

// Sends all 256 byte values through the general converter, selected by kind, to UTF-8 and back.
TEST(CodePages, ConvertThroughTheRegistry)
{
    for (const page& p : pages) {
        std::string all;
        for (int b = 0; b < 0x100; ++b)
            all.push_back(char(b));
        string utf8;
        // The result must be 0 even for pages with undefined positions, since those have a chosen
        // reading and do not count as failures.
        ASSERT_EQ(qor::charset::append_converted(utf8, kind::utf_8, bytes_of(all), p.k, 0xFFFD), 0);
        string back;
        ASSERT_EQ(qor::charset::append_converted(back, p.k, array_const_ref<char>(utf8), kind::utf_8, 0xFFFD), 0);
        // Only the undefined positions that read as U+0000 come back as 0x00.
        std::string expected = all;
        // In windows_1250, 0x81 becomes U+0000 and returns as 0x00. In windows_1252 it becomes
        // U+0081 and returns as 0x81, so the expected byte stays.
        for (const auto& [b, c] : p.undefined)
            if (c == 0)
                expected[size_t(b)] = '\0';
        EXPECT_EQ(to_hex(text_of(back)), to_hex(expected)) << p.iconv_name;
    }
}

// The result counts replaced characters, or is INT_MAX when decoding stops at 0x0E, 0x0F or 0x1B.
// Some ASCII characters, such as '@' and the brackets, are replaced too.
TEST(CodePages, TeletexStringToUtf8)
{
    const struct
    {
        std::string bytes;
        // The row with 0x200000, which lies beyond the last Unicode code point, expects U+FFFD to
        // be written in its place.
        uint32_t replacement;
        // Some literals are split after a hex escape because a following 'b' or 'c' would
        // otherwise be read as another digit of it.
        std::string utf8;
        int32_t count;
    } cases[] = {
        {"", 0xFFFD, "", 0},
        {"Acme GmbH 2.0", 0xFFFD, "Acme GmbH 2.0", 0},
        {"\x61\x40\x62", 0xFFFD,
         "a\xEF\xBF\xBD"
         "b",
         1},
        {"[]{}`~^\\", '?', "????????", 8},
        {"a\xC1"
         "b",
         '?', "a?b", 1},
        {"_\x7F", 0xFFFD, "_\x7F", 0},
        {"\x1C", 0x200000, "\xEF\xBF\xBD", 1},
        // An unsupported byte stops the decoding; what came before it stays.
        {"ab\x1B"
         "cd",
         0xFFFD, "ab", INT_MAX},
        {"\x0E", 0xFFFD, "", INT_MAX},
        {"x\x0F", 0xFFFD, "x", INT_MAX},
    };
    for (const auto& c : cases) {
        // The leading '<' shows that the converter appends and leaves existing text alone, even
        // when it stops early.
        string out("<");
        EXPECT_EQ(qor::charset::append_teletex_as_utf8(out, bytes_of(c.bytes), c.replacement), c.count)
            << to_hex(c.bytes);
        EXPECT_EQ(to_hex(text_of(out)), to_hex("<" + c.utf8)) << to_hex(c.bytes);
    }
}

TEST(CodePages, PrintableStringToUtf8)
{
    const struct
    {
        // The row with an embedded zero goes through raw, and its count of 4 shows that the zero
        // is replaced like any other outsider.
        std::string bytes;
        std::string utf8;
        int32_t count;
    } cases[] = {
        {"", "", 0},
        {"+1 (555) 010-9999", "+1 (555) 010-9999", 0},
        {"Acme, Inc. 'A/B' x:y=z?", "Acme, Inc. 'A/B' x:y=z?", 0},
        {"\x41\x5F\x42",
         "A\xEF\xBF\xBD"
         "B",
         1},
        {raw("@*\0\xE9"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
    };
    for (const auto& c : cases) {
        string out("<");
        EXPECT_EQ(qor::charset::append_printable_as_utf8(out, bytes_of(c.bytes), 0xFFFD), c.count) << to_hex(c.bytes);
        EXPECT_EQ(to_hex(text_of(out)), to_hex("<" + c.utf8)) << to_hex(c.bytes);
    }
    // Every byte outside the alphabet is replaced.
    int32_t members = 0;
    for (int b = 0; b < 0x100; ++b) {
        string out;
        const std::string one(1, char(b));
        // A result of 0 means nothing was replaced, so the byte belongs to the alphabet.
        members += qor::charset::append_printable_as_utf8(out, bytes_of(one), 0xFFFD) == 0 ? 1 : 0;
    }
    // Capitals, small letters, digits, the space and eleven punctuation marks make 74.
    EXPECT_EQ(members, 26 + 26 + 10 + 1 + 11);
}
} // namespace
