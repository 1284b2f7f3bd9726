/*
 * Checks the conversion of bytes to hex digits and back. Encoding is tried in its forms: appended
 * to a string, returned as a new one, written into a buffer, split into groups, as a digest of
 * fixed size and assigned to a stable string. Decoding reports how many characters it used, so the
 * tests check both the bytes and the place where it stopped, and a round trip over all byte values
 * ties the two directions together.
 */
#include "core/qor_exception.h"
#include "core/qor_hex.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;

array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    // The result points into the string, so it is valid only as long as that lives. A temporary
    // argument lasts to the end of the full expression, which is enough for the calls here.
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

TEST(HexText, TwoDigitsPerByteHighNibbleFirst)
{
    // The leading "<" shows that digits are added behind existing text.
    string out("<");
    qor::append_hex(out, bytes_of("\x0A\xFF"), true);
    qor::append_hex(out, bytes_of("\x0A\xFF"), false);
    qor::append_hex(out, bytes_of(""), true);
    EXPECT_EQ(out, "<0aff0AFF");

    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const string lower = qor::to_hex_string(bytes_of(all), true);
    const string upper = qor::to_hex_string(bytes_of(all), false);
    ASSERT_EQ(lower.size(), 512);
    for (int b = 0; b < 256; ++b) {
        // Room for two digits and the terminator that snprintf writes. The digits of byte b stand
        // at 2 * b, so those of 0x1F, which is 31, are at 62 and 63.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", b);
        EXPECT_EQ(array_const_ref<char>(lower.data() + 2 * b, 2), array_const_ref<char>(expected, 2));
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(array_const_ref<char>(upper.data() + 2 * b, 2), array_const_ref<char>(expected, 2));
    }

    // Written in place, the same digits and nothing past them.
    for (const bool lowerCase : {true, false}) {
        // 512 digits and one guard character.
        std::string written(513, '#');
        qor::write_hex(written.data(), bytes_of(all), lowerCase);
        EXPECT_EQ(written.back(), '#');
        EXPECT_EQ(array_const_ref<char>(written.data(), 512), lowerCase ? lower : upper);
    }
}

TEST(HexText, Sha1DigestGivesFortyUpperCaseDigits)
{
    const std::string digest("\xDA\x39\xA3\xEE\x5E\x6B\x4B\x0D\x32\x55\xBF\xEF\x95\x60\x18\x90\xAF\xD8\x07\x09", 20);
    // 40 digits for 20 bytes, and one place for the terminator.
    const qor::fixed_string<41> text = qor::sha1_hex(bytes_of(digest));
    EXPECT_EQ(text.view(), array_const_ref<char>("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
    EXPECT_EQ(text.c_str()[40], '\0');
    // 21 bytes are not a digest of this kind and are refused rather than cut.
    EXPECT_THROW(qor::sha1_hex(bytes_of(digest + "x")), qor::general_exception);
}

TEST(HexText, DecodingSkipsWhiteSpaceAndStopsBeforeABadPair)
{
    const struct
    {
        const char* text;
        std::string bytes;
        // Counts up to the last whole pair and the white space behind it. In "0a 1g 22" decoding
        // stops at index 3, before the 1, since its partner is no digit; in "0a1" the lone 1 is
        // left, giving 2. White space inside a pair is skipped as well, so "0 a" is one byte.
        int32_t consumed;
    } cases[] = {
        {"0a 1B\tff", std::string("\x0A\x1B\xFF"), 8},
        {" \r\n0A\v1b\f FF \n", std::string("\x0A\x1B\xFF"), 14},
        {"0 a", std::string("\x0A"), 3},
        {"0a1", std::string("\x0A"), 2},
        {"0a1 ", std::string("\x0A"), 2},
        {"zz", std::string(), 0},
        {"  ", std::string(), 2},
        {"", std::string(), 0},
        {"0a 1g 22", std::string("\x0A"), 3},
        {"g0", std::string(), 0},
        {"0123456789abcdefABCDEF", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF"), 22},
    };
    for (const auto& c : cases) {
        // Starts with one byte to show that decoding appends; hence the extra 1 in the sizes
        // below.
        qor::array<unsigned char> out{0x55};
        const array_const_ref<char> text(c.text, int32_t(std::strlen(c.text)));
        EXPECT_EQ(qor::append_hex_decoded(out, text), c.consumed) << '"' << c.text << '"';
        ASSERT_EQ(out.size(), int32_t(c.bytes.size()) + 1) << '"' << c.text << '"';
        EXPECT_EQ(out[0], 0x55);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + 1, c.bytes.size()), c.bytes)
            << '"' << c.text << '"';
    }
}

TEST(HexText, DecodingReversesEncoding)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    for (bool lower : {true, false}) {
        const string text = qor::to_hex_string(bytes_of(all), lower);
        qor::array<unsigned char> out;
        EXPECT_EQ(qor::append_hex_decoded(out, text), text.size());
        EXPECT_TRUE(array_const_ref<unsigned char>(out.data(), out.size()) == bytes_of(all));
    }
}

TEST(HexText, GroupedSeparatesGroupsOnly)
{
    const struct
    {
        std::string bytes;
        // Counted in digits, not bytes: groups of 3 turn 12 34 into "123:4", parting the second
        // byte. No separator follows the last group, even when it is full.
        int32_t group;
        const char* expected;
    } cases[] = {
        {std::string("\x12\x34"), 3, "123:4"},
        {std::string("\x12\x34"), 4, "1234"},
        {std::string("\x12\x34"), 1, "1:2:3:4"},
        {std::string(), 1, ""},
    };
    for (const auto& c : cases) {
        string out;
        qor::append_hex_wrapped(out, bytes_of(c.bytes), c.group, ":", true);
        EXPECT_EQ(out, c.expected) << "group " << c.group;
    }

    string out;
    qor::append_hex_wrapped(out, bytes_of(std::string(33, '\xAB')), 64, "\n", false);
    // 33 bytes give 66 digits, and one separator after the first 64 makes 67.
    ASSERT_EQ(out.size(), 67);
    EXPECT_EQ(out[64], '\n');
    EXPECT_EQ(std::string(out.data() + 65, 2), "AB");
}

TEST(HexText, AssignHexInternsTheDigitsAndReplacesTheSlot)
{
    qor::stable_string slot(array_const_ref<char>("previous"));
    qor::assign_hex(slot, bytes_of("\x0A\xFF\x10"), true);
    EXPECT_EQ(slot.view(), array_const_ref<char>("0aff10"));
    qor::assign_hex(slot, bytes_of("\x0A\xFF\x10"), false);
    EXPECT_EQ(slot.view(), array_const_ref<char>("0AFF10"));
    EXPECT_EQ(slot, qor::stable_string(array_const_ref<char>("0AFF10")));
    // No bytes give an empty string, so the earlier digits must not remain.
    qor::assign_hex(slot, bytes_of(""), false);
    EXPECT_EQ(slot.size(), 0);
}
} // namespace
