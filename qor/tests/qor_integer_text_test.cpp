/*
 * Covers strict decimal parsing and printing of integers. The 32-bit parse reports failure and
 * leaves its output alone, while the 64-bit one returns zero for bad text, so its zero does not
 * tell bad text from a real 0.
 */
#include "core/qor_integer_text.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using qor::array_const_ref;

TEST(IntegerText, WholeTextMustBeOneNumberInRange)
{
    const struct
    {
        const char* text;
        // When this is false, value32 is not compared; the output must still hold its seed of
        // 12345.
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
        int32_t value = 12345;
        EXPECT_EQ(qor::parse_int32(value, c.text), c.ok32) << c.text;
        EXPECT_EQ(value, c.ok32 ? c.value32 : 12345) << c.text;
        EXPECT_EQ(qor::parse_int64_or_zero(c.text), c.value64) << c.text;
    }
    int32_t value = 1;
    // The length of 3 takes in the zero byte, which is not a digit, so the text is refused.
    EXPECT_FALSE(qor::parse_int32(value, array_const_ref<char>("12\0", 3)));
    // Only the first two characters belong to the text, so the result is 12 and not 123.
    EXPECT_TRUE(qor::parse_int32(value, array_const_ref<char>("123", 2)));
    EXPECT_EQ(value, 12);
}

TEST(IntegerText, ToStringWritesTheSignedDecimal)
{
    EXPECT_EQ(qor::to_string(int64_t(0)), "0");
    EXPECT_EQ(qor::to_string(int64_t(-42)), "-42");
    EXPECT_EQ(qor::to_string(INT64_MAX), "9223372036854775807");
    // The magnitude of INT64_MIN does not fit int64_t, so simply negating it before writing digits
    // would overflow.
    EXPECT_EQ(qor::to_string(INT64_MIN), "-9223372036854775808");
}
} // namespace
