/*
 * Checks that bytes become two hex digits each, in lower or upper case, and that the SHA-1 form
 * takes exactly a 20-byte digest. The expected digits for all 256 byte values come from snprintf,
 * independently of the code under test.
 */
#include "qor_exception.h"
#include "qor_hex.h"
#include "qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;

// Uses the string's size, so zero bytes count as data. A temporary argument lives only until the
// end of the calling expression.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

TEST(HexText, TwoDigitsPerByteHighNibbleFirst)
{
    // The leading character shows that append_hex adds to the text rather than replacing it, and
    // that empty input adds nothing.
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
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", b);
        EXPECT_EQ(array_const_ref<char>(lower.data() + 2 * b, 2), array_const_ref<char>(expected, 2));
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(array_const_ref<char>(upper.data() + 2 * b, 2), array_const_ref<char>(expected, 2));
    }
}

TEST(HexText, Sha1DigestGivesFortyUpperCaseDigits)
{
    const std::string digest("\xDA\x39\xA3\xEE\x5E\x6B\x4B\x0D\x32\x55\xBF\xEF\x95\x60\x18\x90\xAF\xD8\x07\x09", 20);
    // 20 bytes give 40 digits, and the terminator fills the 41st place.
    const qor::fixed_string<41> text = qor::sha1_hex(bytes_of(digest));
    EXPECT_EQ(text.view(), array_const_ref<char>("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
    EXPECT_EQ(text.c_str()[40], '\0');
    // One byte more, 21 in all, must throw rather than be cut short.
    EXPECT_THROW(qor::sha1_hex(bytes_of(digest + "x")), qor::general_exception);
}

} // namespace
