/*
 * Compares the hex writers of narrow and wide strings with digits made by snprintf. One reference
 * text serves the plain, the wide and the wrapped form; for the wrapped form the test cuts it into
 * lines and puts the separators between them itself. Most outputs start from a short prefix, which
 * shows that the writers append and do not overwrite.
 */
#include "core/qor_exception.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;

// Views the bytes without copying them. A temporary argument lives until the end of the calling
// expression, which is long enough for the append it is passed to.
array_const_ref<unsigned char> bytes_of(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

std::string all_bytes()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    return all;
}

std::string reference_hex(const std::string& bytes, bool lower)
{
    std::string out;
    for (const char b : bytes) {
        // Two digits and the terminator. The cast to unsigned char keeps bytes from 0x80 up from
        // being widened as negative numbers: 0x80 would print as ffffff80 and be cut to "ff".
        char digits[3];
        std::snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", static_cast<unsigned char>(b));
        out += digits;
    }
    return out;
}

std::string text_of(const string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

TEST(StringHex, NarrowMemberWritesTwoDigitsPerByte)
{
    string out("<");
    string& same = out.append_hex(bytes_of("\x0A\xFF"), true);
    EXPECT_EQ(&same, &out);
    out.append_hex(bytes_of("\x0A\xFF"), false).append_hex(bytes_of(""), true);
    EXPECT_EQ(out, "<0aff0AFF");

    for (bool lower : {true, false}) {
        string all;
        all.append_hex(bytes_of(all_bytes()), lower);
        EXPECT_EQ(text_of(all), reference_hex(all_bytes(), lower));
    }
}

TEST(StringHex, WideMemberWritesTheSameDigitsAsUtf16Units)
{
    for (bool lower : {true, false}) {
        // Starting from one unit, so the short inline text has to grow.
        wstring out(u"#");
        wstring& same = out.append_hex(bytes_of(all_bytes()), lower);
        EXPECT_EQ(&same, &out);
        const std::string expected = "#" + reference_hex(all_bytes(), lower);
        ASSERT_EQ(out.size(), int32_t(expected.size()));
        for (int32_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], char16_t(expected[size_t(i)])) << "unit " << i;
    }
    wstring empty;
    EXPECT_EQ(empty.append_hex(bytes_of(""), false), u"");
    EXPECT_EQ(wstring().append_hex(bytes_of("\x0A\xFF"), true), u"0aff");
}

TEST(StringHex, WrappedBreaksAfterEveryLineButTheLast)
{
    const struct
    {
        int bytes;
        // Counted in digits, not bytes: 32 bytes fill a line of 64, and a line of 3 breaks inside
        // a byte.
        int32_t line;
        const char* separator;
        bool lower;
    } cases[] = {
        // One line exactly, one digit over, two lines exactly, a break between the digits of a byte.
        {0, 64, "\n", false}, {1, 64, "\n", false},    {32, 64, "\n", false}, {33, 64, "\n", false},
        {64, 64, "\n", true}, {100, 64, "\r\n", true}, {5, 3, "|", true},     {3, 1, "", false},
        {3, 1, "--", true},   {2, 4, ", ", false},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (int i = 0; i < c.bytes; ++i)
            bytes.push_back(char(0xA5 + 37 * i));
        string out("<");
        out.append_hex_wrapped(bytes_of(bytes), c.line, c.separator, c.lower);

        const std::string digits = reference_hex(bytes, c.lower);
        std::string expected = "<";
        for (size_t at = 0; at < digits.size(); at += size_t(c.line)) {
            // The separator goes before each line but the first, so none follows the last one.
            if (at > 0)
                expected += c.separator;
            expected += digits.substr(at, size_t(c.line));
        }
        EXPECT_EQ(text_of(out), expected) << c.bytes << " bytes in lines of " << c.line;

        // The one growth is exactly the written text: c + ((c - 1) div L) × separator length.
        const int64_t count = 2 * int64_t(c.bytes);
        // For 33 bytes in lines of 64 there are 66 digits and 65 / 64 = 1 separator, 67 characters
        // in all. Taking one off the count leaves a full last line without a break: 64 digits give
        // 63 / 64 = 0.
        const int64_t grown = count == 0 ? 0 : count + (count - 1) / c.line * int64_t(std::string(c.separator).size());
        // The character taken off is the "<" that was there before.
        EXPECT_EQ(out.size() - 1, grown);
    }
}

TEST(StringHex, WrappedRefusesAnEmptyLine)
{
    for (int32_t line : {0, -1}) {
        string out("kept");
        // The line length is refused before anything is written, so the held text stays.
        EXPECT_THROW(out.append_hex_wrapped(bytes_of("abc"), line, "\n", false), qor::general_exception);
        EXPECT_EQ(out, "kept");
    }
}
} // namespace
