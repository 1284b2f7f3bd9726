/*
 * Checks the conversions between UTF-8 and UTF-16, the latter as units and as byte pairs with the
 * low byte first, and those between doubles and text. Tables pair each input with its exact
 * output, and round trips over all scalar values cover what the tables leave out. The number
 * conversions are compared with snprintf and strtod over random values from fixed seeds. The last
 * tests switch the process to a German locale, in which the conversions must still use a point.
 */
#include "core/qor_array.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_string.h"
#include "core/qor_utf16.h"
#include "qor_test_locale.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::wstring;
namespace convert = qor::convert;

// Passes the length explicitly, so an embedded NUL counts as an ordinary character. The size must
// fit an int32_t.
array_const_ref<char> chars(const std::string& bytes)
{
    return array_const_ref<char>(bytes.data(), int32_t(bytes.size()));
}

array_const_ref<char16_t> units(const std::u16string& text)
{
    return array_const_ref<char16_t>(text.data(), int32_t(text.size()));
}

// Builds the expected bytes by shifting, so the result does not depend on the byte order of the
// machine: U+20AC gives AC 20.
std::string utf16_le_bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    return bytes;
}

// The functions that read byte pairs take unsigned char, and the language allows any object's
// storage to be read through that type.
array_const_ref<unsigned char> byte_view(const std::string& bytes)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()));
}

// UTF-8 input and the UTF-16 it must give: every malformed byte is one U+FFFD, a well-formed
// sequence that UTF-16 cannot carry (a surrogate value, above U+10FFFF) is one U+FFFD.
const struct
{
    // Printed when a row fails. Rows with an embedded NUL give their length explicitly, because a
    // string built from a plain literal would end at the NUL.
    const char* name;
    // Two rows show the difference between the rules: F4 90 80 80 is well formed but decodes to
    // 0x110000, so it gives one U+FFFD, while the overlong E0 80 80 is malformed and gives three.
    std::string utf8;
    std::u16string utf16;
} utf8_cases[] = {
    {"empty", "", u""},
    {"ascii", "Via", u"Via"},
    {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"two bytes", "\xC3\xA9", u"\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"lowest of each length", std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10),
     std::u16string(u"\0\u0080\u0800\U00010000", 5)},
    {"overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate value", "\xED\xA0\x80", u"\uFFFD"},
    {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    {"largest four-byte value", "\xF7\xBF\xBF\xBF", u"\uFFFD"},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"FF between letters",
     "A\xFF"
     "B",
     u"A\uFFFDB"},
    {"lone continuation", "\x80", u"\uFFFD"},
    {"bad continuation", "\xC3\x28", u"\uFFFD("},
    {"truncated at the end", "x\xE2\x82", u"x\uFFFD\uFFFD"},
    {"truncated before a letter",
     "\xF0\x9F\x98"
     "A",
     u"\uFFFD\uFFFD\uFFFDA"},
};

TEST(ConvertUtf8ToUtf16, DecodesTheTable)
{
    for (const auto& c : utf8_cases) {
        wstring out;
        convert::append_utf8_as_utf16(out, chars(c.utf8));
        EXPECT_EQ(array_const_ref<char16_t>(out), units(c.utf16)) << c.name;
        // The unit behind the last one must be zero, also for the empty row.
        EXPECT_EQ(out.data()[out.size()], u'\0') << c.name;
    }
}

TEST(ConvertUtf8ToUtf16, BytePairFormMatchesTheUnitsLowByteFirst)
{
    for (const auto& c : utf8_cases) {
        string out;
        convert::append_utf8_as_utf16_bytes(out, chars(c.utf8));
        // The table is reused: its expected units, split into bytes, are the expected output of
        // the byte form.
        EXPECT_EQ(array_const_ref<char>(out), chars(utf16_le_bytes(c.utf16))) << c.name;
    }
}

TEST(ConvertUtf8ToUtf16, AppendsAfterWhatTheTargetHolds)
{
    wstring wide(u"xyz");
    // C3 asks for a continuation byte and 28 is none, so C3 alone is replaced and 28 is then read
    // again as '('.
    convert::append_utf8_as_utf16(wide, "\xC3\x28");
    EXPECT_EQ(array_const_ref<char16_t>(wide), array_const_ref<char16_t>(u"xyz\uFFFD("));

    string bytes("ab");
    convert::append_utf8_as_utf16_bytes(bytes, "\xE2\x82\xAC");
    // The low byte AC comes first, and the high byte 20 happens to be a space. The length is given
    // because the expected text is bytes, not characters.
    EXPECT_EQ(array_const_ref<char>(bytes), chars(std::string("ab\xAC\x20", 4)));

    // The literal is split before the e, since a hex escape takes in every hex digit that follows
    // and \x9Fe would be one escape.
    EXPECT_EQ(wstring::from_utf8("Gr\xC3\xBC\xC3\x9F"
                                 "e"),
              u"Gr\u00FC\u00DFe");
}

const struct
{
    const char* name;
    std::u16string utf16;
    std::string utf8;
} utf16_cases[] = {
    {"empty", u"", ""},
    {"ascii and NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
    {"highest BMP unit", u"\uFFFF", "\xEF\xBF\xBF"},
    {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"lone high", std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
    {"lone low", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
    {"high then letter", std::u16string({char16_t(0xD800), u'A'}),
     "\xEF\xBF\xBD"
     "A"},
    {"low then high", std::u16string({char16_t(0xDC00), char16_t(0xD800)}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"high, then a pair", std::u16string({char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}),
     "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    {"high at the end", std::u16string({u'x', char16_t(0xD83D)}), "x\xEF\xBF\xBD"},
};

TEST(ConvertUtf16ToUtf8, EncodesTheTable)
{
    for (const auto& c : utf16_cases) {
        // The leading '<' must survive, which shows that the conversion appends and does not
        // overwrite.
        string out("<");
        convert::append_utf16_as_utf8(out, units(c.utf16));
        EXPECT_EQ(array_const_ref<char>(out), chars("<" + c.utf8)) << c.name;
    }
}

TEST(ConvertUtf16ToUtf8, BytePairFormReadsLowByteFirstAndReplacesAnOddLastByte)
{
    for (const auto& c : utf16_cases) {
        string out;
        convert::append_utf16_bytes_as_utf8(out, byte_view(utf16_le_bytes(c.utf16)));
        EXPECT_EQ(array_const_ref<char>(out), chars(c.utf8)) << c.name;
    }
    // Inputs with an odd number of bytes. In the second row 41 00 gives 'A', and the 'B' left over
    // has no high byte and becomes U+FFFD. In the third, D83D and the stray byte after it are
    // replaced one by one.
    const struct
    {
        std::string bytes;
        std::string utf8;
    } odd[] = {
        {"A", "\xEF\xBF\xBD"},
        {std::string("A\0B", 3), "A\xEF\xBF\xBD"},
        // The high surrogate's partner would need a fourth byte.
        {std::string("\x3D\xD8\x00", 3), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : odd) {
        string out;
        convert::append_utf16_bytes_as_utf8(out, byte_view(c.bytes));
        EXPECT_EQ(array_const_ref<char>(out), chars(c.utf8));
    }
}

// The two rules of the one walk: the charset bridges pass a surrogate value that decodes alone (counting no
// replacement), these conversions replace it. Values beside the surrogate range and real pairs agree.
TEST(ConvertSurrogates, ReplacedHereAndPassedByTheCharsetBridges)
{
    const struct
    {
        const char* name;
        std::string utf8;
        std::u16string passed;
        // The number of replacements the charset functions must report. A passed surrogate counts
        // 0, while ED A0 is no whole sequence, so each of its two bytes is replaced and the count
        // is 2.
        int32_t passed_count;
        // What the convert functions give for the same input. For the split pair, ED A0 BD decodes
        // to D83D and ED B8 80 to DE00, and each becomes one U+FFFD here instead of joining up.
        std::u16string replaced;
    } from_utf8[] = {
        {"lowest high surrogate", "\xED\xA0\x80", u"\xD800", 0, u"\uFFFD"},
        {"highest low surrogate", "\xED\xBF\xBF", u"\xDFFF", 0, u"\uFFFD"},
        // Passed, the two halves of a pair written one by one become a real pair.
        {"pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00", 0, u"\uFFFD\uFFFD"},
        {"after an ASCII run",
         "abcdefgh\xED\xB0\x80"
         "z",
         u"abcdefgh\xDC00z", 0, u"abcdefgh\uFFFDz"},
        {"beside the range", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000", 0, u"\uD7FF\uE000"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", 0, u"\U0001F600"},
        {"cut surrogate", "\xED\xA0", u"\uFFFD\uFFFD", 2, u"\uFFFD\uFFFD"},
    };
    for (const auto& c : from_utf8) {
        wstring passed;
        EXPECT_EQ(qor::charset::append_utf8_to_wide(passed, chars(c.utf8)), c.passed_count) << c.name;
        EXPECT_EQ(array_const_ref<char16_t>(passed), units(c.passed)) << c.name;
        // The byte form must agree with the unit form in both its output and its count, so the
        // same row serves both.
        qor::array<unsigned char> passed_bytes;
        EXPECT_EQ(qor::charset::append_utf8_as_utf16le(passed_bytes, chars(c.utf8)), c.passed_count) << c.name;
        EXPECT_EQ(array_const_ref<unsigned char>(passed_bytes), byte_view(utf16_le_bytes(c.passed))) << c.name;

        wstring replaced;
        convert::append_utf8_as_utf16(replaced, chars(c.utf8));
        EXPECT_EQ(array_const_ref<char16_t>(replaced), units(c.replaced)) << c.name;
        string replaced_bytes;
        convert::append_utf8_as_utf16_bytes(replaced_bytes, chars(c.utf8));
        EXPECT_EQ(array_const_ref<char>(replaced_bytes), chars(utf16_le_bytes(c.replaced))) << c.name;
    }

    // A high surrogate without its partner never decodes, so both rules replace it.
    const struct
    {
        const char* name;
        std::u16string utf16;
        std::string passed;
        // A lone low surrogate is passed as ED B0 80 and counts 0. A lone high one is replaced
        // under both rules and counts 1.
        int32_t passed_count;
        std::string replaced;
    } from_utf16[] = {
        {"lone low", u"\xDC00", "\xED\xB0\x80", 0, "\xEF\xBF\xBD"},
        {"highest low", u"\xDFFF", "\xED\xBF\xBF", 0, "\xEF\xBF\xBD"},
        {"lone high", u"\xD800", "\xEF\xBF\xBD", 1, "\xEF\xBF\xBD"},
        {"low then high", u"\xDC00\xD800", "\xED\xB0\x80\xEF\xBF\xBD", 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", 0, "\xF0\x9F\x98\x80"},
        {"beside the range", u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80", 0, "\xED\x9F\xBF\xEE\x80\x80"},
    };
    for (const auto& c : from_utf16) {
        // One byte string feeds the charset function and the byte form of convert, so a difference
        // in output comes from the rule and not from the input.
        const std::string le = utf16_le_bytes(c.utf16);
        string passed;
        EXPECT_EQ(qor::charset::append_utf16le_as_utf8(passed, byte_view(le)), c.passed_count) << c.name;
        EXPECT_EQ(array_const_ref<char>(passed), chars(c.passed)) << c.name;

        string replaced;
        convert::append_utf16_as_utf8(replaced, units(c.utf16));
        EXPECT_EQ(array_const_ref<char>(replaced), chars(c.replaced)) << c.name;
        string replaced_from_bytes;
        convert::append_utf16_bytes_as_utf8(replaced_from_bytes, byte_view(le));
        EXPECT_EQ(array_const_ref<char>(replaced_from_bytes), chars(c.replaced)) << c.name;
    }
}

TEST(ConvertRoundTrip, EveryScalarValueSurvivesBothWays)
{
    std::u16string all;
    int64_t utf8_length = 0;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogate values are not scalar values. Left in, they would be replaced and could not
        // survive the round trip.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            all.push_back(char16_t(c));
        } else {
            // Splits the 20 bits above 0x10000 into two halves: for U+1F600 the rest is F600,
            // whose upper ten bits 3D give D83D and whose lower ten bits 200 give DE00.
            all.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            all.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        // Adds up the expected size independently, so an encoding of the wrong length stops the
        // test before the text is converted back.
        utf8_length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    string utf8;
    convert::append_utf16_as_utf8(utf8, units(all));
    ASSERT_EQ(utf8.size(), utf8_length);

    wstring back;
    convert::append_utf8_as_utf16(back, utf8);
    // Compared as a bool, because EXPECT_EQ would try to print both texts on failure, each over
    // two million units long.
    EXPECT_TRUE(array_const_ref<char16_t>(back) == units(all));

    string via_bytes;
    convert::append_utf8_as_utf16_bytes(via_bytes, utf8);
    EXPECT_TRUE(array_const_ref<char>(via_bytes) == chars(utf16_le_bytes(all)));
    string again;
    // Closes the second loop: UTF-8 to byte pairs and back must give the very same UTF-8.
    convert::append_utf16_bytes_as_utf8(
        again,
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(via_bytes.data()), via_bytes.size()));
    EXPECT_TRUE(again == utf8);
}

TEST(ConvertRoundTrip, AgreesWithTheCompilersOwnEncodings)
{
    // The compiler encodes the same escapes once as UTF-8 and once as UTF-16, which gives a
    // reference that owes nothing to the tables above.
    const char8_t* utf8 = u8"Gr\u00FC\u00DFe, \u65E5\u672C\u8A9E \U0001F600 \u20AC";
    const char16_t* utf16 = u"Gr\u00FC\u00DFe, \u65E5\u672C\u8A9E \U0001F600 \u20AC";
    const array_const_ref<char> narrow(reinterpret_cast<const char*>(utf8));

    wstring wide;
    convert::append_utf8_as_utf16(wide, narrow);
    EXPECT_EQ(array_const_ref<char16_t>(wide), array_const_ref<char16_t>(utf16));
    string back;
    convert::append_utf16_as_utf8(back, utf16);
    EXPECT_EQ(array_const_ref<char>(back), narrow);
}

TEST(DoubleToText, WritesSixDecimalsWithoutExponent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The tie 0.0234375 goes up to 0.023438 because 8 is the even digit. A double cannot hold 1e24
    // exactly, so all digits of the value it does hold are printed. Both 1e24 and -1e23 come to
    // exactly 31 characters, the longest text accepted.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.500000"},
        {-1.0, "-1.000000"},
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {1e-7, "0.000000"},
        {0.0078125, "0.007812"}, // an exact tie rounds to even, as "%f" does
        {0.0234375, "0.023438"},
        {123456.789, "123456.789000"},
        {1e24, "999999999999999983222784.000000"},
        {-1e23, "-99999999999999991611392.000000"},
        {nan, "nan"},
        {-nan, "-nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        const qor::fixed_string<32> text = convert::double_to_text(c.value);
        EXPECT_EQ(text.view(), array_const_ref<char>(c.text)) << c.text;
        // The text must end in a NUL even when it has the full 31 characters.
        EXPECT_EQ(text.c_str()[text.size()], '\0');
    }
}

TEST(DoubleToText, RaisesBufferOverflowPast31Characters)
{
    // The smallest excess is -1e24: its sign makes 32 characters out of the 31 that 1e24 needs.
    for (double value : {1e25, -1e24, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
        try {
            convert::double_to_text(value);
            // Reached when the call returns normally, so a missing exception fails the test
            // instead of passing unnoticed.
            ADD_FAILURE() << "no exception for " << value;
        } catch (const qor::general_exception& e) {
            EXPECT_EQ(e.message(), array_const_ref<char>("Buffer overflow"));
            // The location must carry the bare file name without directories. The line is only
            // required to be positive, so moving code within that file does not disturb the test.
            EXPECT_EQ(e.location.file_name(), array_const_ref<char>("qor_convert_platform.cpp"));
            EXPECT_GT(e.location.line, 0);
        }
    }
}

TEST(DoubleToText, MatchesPrintfOfTheCLocale)
{
    // The expected text comes from snprintf, which follows the process locale, so the decimal mark
    // has to be a point before the comparison starts.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        // Half random bit patterns, half values with short fractions around the rounding digit.
        double value;
        if (i % 2 == 0) {
            // Any bit pattern may come up, including NaN, infinities and values with hundreds of
            // digits. Copying the bytes turns it into a double without converting the number.
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } else {
            // An integer between minus and plus one billion, divided by a power of two up to 2^39,
            // often has more than six decimals and sometimes ends in an exact tie.
            value = std::ldexp(double(int64_t(random() % 2000000001) - 1000000000), -int(random() % 40));
        }
        // The longest text "%f" gives for a double has 317 characters: a sign, 309 digits, the
        // point and 6 decimals.
        char expected[400];
        const int n = std::snprintf(expected, sizeof expected, "%f", value);
        ASSERT_GT(n, 0);
        // The count from snprintf leaves out the terminator, so 31 is still accepted and 32 must
        // throw.
        if (n > 31) {
            EXPECT_THROW(convert::double_to_text(value), qor::general_exception) << expected;
        } else {
            EXPECT_EQ(convert::double_to_text(value).view(), array_const_ref<char>(expected));
        }
    }
}

const struct
{
    const char* text;
    double value;
    // Characters used up, leading blanks included, or 0 when no number is found. An exponent
    // without digits is left out, so "1e" uses 1, and the comma in "1,5" ends the number after 1.
    int32_t consumed;
} parse_cases[] = {
    {"3.25abc", 3.25, 4},
    {"", 0.0, 0},
    {"abc", 0.0, 0},
    {".", 0.0, 0},
    {"-", 0.0, 0},
    {"  -1.5e3x", -1500.0, 8},
    {"+.5", 0.5, 3},
    {"1e", 1.0, 1},
    {"1,5", 1.0, 1},
    {"0x10", 16.0, 4},
    {"1e400", std::numeric_limits<double>::infinity(), 5},
    {"-infinity", -std::numeric_limits<double>::infinity(), 9},
    {"1111111111111111111111111111111", 1111111111111111111111111111111.0, 31},
    {"11111111111111111111111111111111", 11111111111111111111111111111111.0, 32},
    {"0.00000000000000000000000000000000000001x", 1e-38, 40},
};

TEST(TextToDouble, ParsesTheLongestPrefixAndAddsToThePosition)
{
    for (const auto& c : parse_cases) {
        convert::parsed_number terminated;
        // Starting at 10 shows that the position is added to and not replaced: "3.25abc" leaves
        // 14, and an input without a number leaves 10.
        terminated.position = 10;
        convert::text_to_double(terminated, c.text);
        EXPECT_EQ(terminated.value, c.value) << c.text;
        EXPECT_EQ(terminated.position, 10 + c.consumed) << c.text;

        // The counted form gives the same from its stack or heap copy.
        convert::parsed_number counted;
        counted.position = 10;
        convert::text_to_double(counted, array_const_ref<char>(c.text));
        EXPECT_EQ(counted.value, c.value) << c.text;
        EXPECT_EQ(counted.position, 10 + c.consumed) << c.text;
    }
    convert::parsed_number nan;
    convert::text_to_double(nan, "nan(1)");
    // NaN is unequal to itself, so it needs isnan. The position 6 shows that the bracketed part
    // belongs to the number.
    EXPECT_TRUE(std::isnan(nan.value));
    EXPECT_EQ(nan.position, 6);

    convert::parsed_number none;
    // A null text reads as no number: value 0 and no movement. The cast selects the overload for
    // terminated text.
    convert::text_to_double(none, static_cast<const char*>(nullptr));
    EXPECT_EQ(none.value, 0.0);
    EXPECT_EQ(none.position, 0);
}

// The quick decimal reader and strtod of the C locale agree to the bit on the forms where rounding, range
// and the end of the number are hard.
TEST(TextToDouble, AgreesWithStrtodBitForBit)
{
    // Given to strtod_l directly, so the reference result does not depend on the process locale.
    // The object is released at the end of the test.
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    ASSERT_NE(c_locale, locale_t(0));
    // The texts sit at the edges: 2.4703282292062327e-324 rounds to zero and the one ending in 28
    // to the smallest subnormal. 1.7976931348623159e308 is past the largest double, and
    // 9007199254740993 lies halfway between two doubles. The 800 nines would overflow without
    // their exponent, yet together they come to about 1.
    std::vector<std::string> texts = {"4.9e-324",
                                      "2.4703282292062327e-324",
                                      "2.4703282292062328e-324",
                                      "2.2250738585072011e-308",
                                      "1e-400",
                                      "-1e-400",
                                      "1.7976931348623157e308",
                                      "1.7976931348623159e308",
                                      "-0",
                                      "-0.0e5",
                                      "9007199254740993",
                                      "0.1000000000000000055511151231257827",
                                      "0x1p-2",
                                      "-0x10",
                                      "00x1",
                                      "0X1A",
                                      "1e+",
                                      "1e-x",
                                      "1.e5",
                                      "-.5e-3",
                                      "--1",
                                      "-",
                                      "-.",
                                      "1.5e+0010",
                                      "5e-1x",
                                      std::string(800, '9') + "e-800",
                                      "0." + std::string(400, '0') + "1"};
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // Infinity and NaN would print as words, and this loop is meant to produce decimal digits.
        if (!std::isfinite(value))
            continue;
        char text[64];
        // 17 significant digits identify every double. The other branch runs for even i, so it
        // prints 0, 2 and so on up to 18 digits after the point, which gives shorter texts that
        // need rounding anew.
        if (i % 2)
            std::snprintf(text, sizeof text, "%.17g", value);
        else
            std::snprintf(text, sizeof text, "%.*e", i % 20, value);
        texts.emplace_back(text);
    }
    for (const std::string& text : texts) {
        char* end = nullptr;
        const double expected = strtod_l(text.c_str(), &end, c_locale);
        convert::parsed_number terminated;
        convert::text_to_double(terminated, text.c_str());
        convert::parsed_number counted;
        convert::text_to_double(counted, array_const_ref<char>(text.data(), int32_t(text.size())));
        for (const convert::parsed_number& parsed : {terminated, counted}) {
            // Comparing the bytes also catches a lost sign of zero, which == would let through for
            // "-0" and "-1e-400".
            EXPECT_EQ(std::memcmp(&parsed.value, &expected, sizeof expected), 0) << text;
            EXPECT_EQ(parsed.position, int32_t(end - text.c_str())) << text;
        }
    }
    freelocale(c_locale);
}

TEST(TextToDouble, CountedFormNeverReadsPastItsLength)
{
    // The exponent runs on past each length tried, so reading too far changes the value: 5
    // characters are 1.5e1, or 15, and 6 are 1.5e10. At 31 the exponent is already far out of
    // range and the result is infinity.
    const char digits[] = "1.5e10000000000000000000000000000000000000005";
    const struct
    {
        int32_t length;
        double value;
    } cases[] = {{0, 0.0}, {1, 1.0}, {3, 1.5}, {5, 15.0}, {6, 1.5e10}, {31, std::numeric_limits<double>::infinity()}};
    for (const auto& c : cases) {
        convert::parsed_number out;
        convert::text_to_double(out, array_const_ref<char>(digits, c.length));
        EXPECT_EQ(out.value, c.value) << c.length;
        EXPECT_EQ(out.position, c.length) << c.length;
    }
    // 40 characters of a longer number: only those are parsed.
    const std::string longer = "0." + std::string(37, '0') + "12345";
    convert::parsed_number out;
    convert::text_to_double(out, array_const_ref<char>(longer.data(), 40));
    EXPECT_EQ(out.value, 1e-38);
    EXPECT_EQ(out.position, 40);

    // An exactly sized heap copy of a view into a buffer without a terminator.
    auto exact = std::make_unique<char[]>(4);
    // Just the four digits are copied into four bytes, so reading a fifth for a terminator would
    // leave the allocation, which a memory checker reports.
    std::memcpy(exact.get(), "2.75", 4);
    convert::text_to_double(out, array_const_ref<char>(exact.get(), 4));
    EXPECT_EQ(out.value, 2.75);
    // The same result object is used again, so the 4 characters add to the 40 from before.
    EXPECT_EQ(out.position, 44);
}

TEST(GermanLocale, NumberTextIgnoresTheProcessLocale)
{
    qor::test::scoped_locale german;
    // Needs de_DE.UTF-8 installed on the machine; without it the test stops here.
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));

    // The locale is really in force for the C library...
    char printed[32];
    std::snprintf(printed, sizeof printed, "%f", 0.5);
    // These two are preconditions. If the C library still used a point, the checks below would
    // pass without proving anything.
    ASSERT_STREQ(printed, "0,500000");
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);

    // ...and not for the conversions.
    EXPECT_EQ(convert::double_to_text(0.5).view(), array_const_ref<char>("0.500000"));
    EXPECT_EQ(convert::double_to_text(-1234.5).view(), array_const_ref<char>("-1234.500000"));
    for (const char* text : {"3.25abc", "1,5"}) {
        convert::parsed_number terminated;
        convert::text_to_double(terminated, text);
        convert::parsed_number counted;
        convert::text_to_double(counted, array_const_ref<char>(text));
        // The second character tells the two inputs apart. With the German rules "1,5" would be
        // 1.5 over 3 characters, but the conversion must stop at the comma with 1.0 and 1
        // character.
        EXPECT_EQ(terminated.value, text[1] == '.' ? 3.25 : 1.0) << text;
        EXPECT_EQ(terminated.position, text[1] == '.' ? 4 : 1) << text;
        EXPECT_EQ(counted.value, terminated.value);
        EXPECT_EQ(counted.position, terminated.position);
    }
}
TEST(GermanLocale, TheCLocaleScopeHoldsForItsThreadAndEnds)
{
    qor::test::scoped_locale german;
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));
    char printed[32];
    {
        // While this object lives, the C library itself writes a point, although the process
        // locale is German.
        const convert::c_locale_scope outer;
        std::snprintf(printed, sizeof printed, "%.1f", 0.5);
        EXPECT_STREQ(printed, "0.5");
        {
            const convert::c_locale_scope inner;
        }
        // The inner scope has ended but the outer one has not, so its end must bring back the C
        // locale it found and not the German one.
        std::snprintf(printed, sizeof printed, "%.1f", 0.5);
        EXPECT_STREQ(printed, "0.5");
    }
    // With the outer scope gone the comma is back, so the scope has undone its change.
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    EXPECT_STREQ(printed, "0,5");
}
} // namespace
