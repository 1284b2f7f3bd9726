/*
 * Checks the conversion between integers and decimal text in both directions. The parsing tests
 * run one table of texts through the strict 32-bit parser and through the 64-bit one that falls
 * back to zero. The writing tests look at fixed results first and then set the writers against
 * std::to_chars, value by value.
 */
#include "core/qor_fixed_string.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;

TEST(IntegerText, WholeTextMustBeOneNumberInRange)
{
    // value32 counts only where ok32 is true. value64 is 0 both for the text "0" and for a
    // rejected text, since parse_int64_or_zero cannot tell the two apart.
    const struct
    {
        const char* text;
        bool ok32;
        int32_t value32;
        int64_t value64;
    } cases[] = {
        {"0", true, 0, 0},
        {"+7", true, 7, 7},
        {"-0", true, 0, 0},
        {"-2147483648", true, INT32_MIN, INT32_MIN},
        {"2147483647", true, INT32_MAX, INT32_MAX},
        {"2147483648", false, 0, 2147483648LL},
        {"-2147483649", false, 0, -2147483649LL},
        {"9223372036854775807", false, 0, INT64_MAX},
        {"-9223372036854775808", false, 0, INT64_MIN},
        {"9223372036854775808", false, 0, 0},
        {"", false, 0, 0},
        {"-", false, 0, 0},
        {"+", false, 0, 0},
        {"12a", false, 0, 0},
        {" 12", false, 0, 0},
        {"12 ", false, 0, 0},
        {"0x10", false, 0, 0},
        {"1.5", false, 0, 0},
        {"--1", false, 0, 0},
    };
    for (const auto& c : cases) {
        // A failed parse must leave the output as it was; the start value is in no row, so a stray
        // write shows.
        int32_t value = 12345;
        EXPECT_EQ(qor::parse_int32(value, c.text), c.ok32) << c.text;
        EXPECT_EQ(value, c.ok32 ? c.value32 : 12345) << c.text;
        EXPECT_EQ(qor::parse_int64_or_zero(c.text), c.value64) << c.text;
    }
    int32_t value = 1;
    // The given length counts, not a terminator: three characters ending in a NUL are refused,
    // while the first two characters of "123" give 12.
    EXPECT_FALSE(qor::parse_int32(value, array_const_ref<char>("12\0", 3)));
    EXPECT_TRUE(qor::parse_int32(value, array_const_ref<char>("123", 2)));
    EXPECT_EQ(value, 12);
}

TEST(IntegerText, ToStringWritesTheSignedDecimal)
{
    EXPECT_EQ(qor::to_string(int64_t(0)), "0");
    EXPECT_EQ(qor::to_string(int64_t(-42)), "-42");
    EXPECT_EQ(qor::to_string(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(qor::to_string(INT64_MIN), "-9223372036854775808");
}

// The two-digit writer under to_string, append_decimal and the formatter against the digit-by-digit
// writer of the fixed strings and the standard library, over every length and its edges.
TEST(IntegerText, DecimalWritersAgree)
{
    std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1};
    int64_t power = 1;
    for (int digits = 1; digits <= 18; ++digits) {
        // The length changes around a power of ten: 999 has three digits, 1000 and 1001 have four.
        // The last power, 10^18, has 19 digits, and the next one would overflow int64_t.
        power *= 10;
        for (const int64_t v : {power - 1, power, power + 1, power / 2})
            values.insert(values.end(), {v, -v});
    }
    std::mt19937_64 random(25);
    for (int i = 0; i < 20000; ++i)
        values.push_back(int64_t(random() >> (random() % 64)) * (i % 2 ? -1 : 1));
    qor::string appended("x=");
    for (const int64_t v : values) {
        char expected[24];
        const std::to_chars_result r = std::to_chars(expected, expected + sizeof expected, v);
        const std::string text(expected, r.ptr);
        qor::fixed_string<22> fixed;
        fixed.append_decimal(v);
        ASSERT_EQ(std::string(fixed.c_str()), text);
        ASSERT_EQ(std::string(qor::to_string(v).c_str()), text);
        appended.erase(2);
        qor::append_decimal(appended, v);
        ASSERT_EQ(std::string(appended.c_str()), "x=" + text);
        ASSERT_EQ(std::string(qor::formatted("%{}", v).c_str()), text);
        // Negating as unsigned gives 2^63 for INT64_MIN, which has no positive int64_t.
        // decimal_length counts digits without the sign.
        const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        ASSERT_EQ(qor::hidden::decimal_length(magnitude), int32_t(text.size()) - (v < 0 ? 1 : 0)) << text;
    }
}
} // namespace
