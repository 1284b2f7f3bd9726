/*
 * Drives qor::read_four_digits and qor::read_two_digits through tables of inputs, checking the
 * success flag, the number and the cursor after the call. Both readers share one signature, so a
 * single helper takes either through a function pointer. On failure the number must stay as it
 * was, while the cursor still moves past the digits already accepted. The last test chains the
 * readers on one cursor to split a date.
 */
#include "core/qor_number_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using qor::array_const_ref;

// Negative, so no number built from digits can equal it and a stray write on failure shows up.
constexpr int16_t untouched = -7;

struct digit_case
{
    const char* text;
    int32_t start;
    bool read;
    int16_t value;
    // Checked on failure too: "20a4" stops at 2, and an out-of-range start such as 9 or -1 comes
    // back unchanged.
    int32_t end;
};

using reader = bool (*)(array_const_ref<char>, int32_t&, int16_t&) noexcept;

void check(reader read, const digit_case& c)
{
    int32_t position = c.start;
    int16_t value = untouched;
    EXPECT_EQ(read(c.text, position, value), c.read) << '"' << c.text << "\" at " << c.start;
    EXPECT_EQ(value, c.read ? c.value : untouched) << '"' << c.text << "\" at " << c.start;
    EXPECT_EQ(position, c.end) << '"' << c.text << "\" at " << c.start;
}

TEST(DigitReaders, FourDigits)
{
    const digit_case cases[] = {
        {"2024", 0, true, 2024, 4},
        {"x2024-", 1, true, 2024, 5},
        {"0000", 0, true, 0, 4},
        {"0042", 0, true, 42, 4},
        {"9999", 0, true, 9999, 4},
        {"12345", 0, true, 1234, 4}, // exactly four; the fifth is left for the caller
        {"20a4", 0, false, 0, 2},    // stops after the digits already read
        {"202", 0, false, 0, 3},
        {"202:", 0, false, 0, 3},
        {"/123", 0, false, 0, 0},
        {"-123", 0, false, 0, 0},
        {"+123", 0, false, 0, 0},
        {" 123", 0, false, 0, 0},
        {"12\xD9\xA1\xD9\xA2", 0, false, 0, 2},
        {"", 0, false, 0, 0},
        {"2024", 4, false, 0, 4},
        {"2024", 9, false, 0, 9},
        {"2024", -1, false, 0, -1},
    };
    for (const auto& c : cases)
        check(qor::read_four_digits, c);
}

TEST(DigitReaders, TwoDigits)
{
    const digit_case cases[] = {
        {"07", 0, true, 7, 2},  {"59:", 0, true, 59, 2}, {"123", 0, true, 12, 2}, {"T23", 1, true, 23, 3},
        {"99", 0, true, 99, 2}, {"7", 0, false, 0, 1},   {"7:", 0, false, 0, 1},  {"0:", 0, false, 0, 1},
        {"/0", 0, false, 0, 0}, {"x", 0, false, 0, 0},   {"", 0, false, 0, 0},    {"12", 2, false, 0, 2},
    };
    for (const auto& c : cases)
        check(qor::read_two_digits, c);
}

TEST(DigitReaders, ReadADateFieldByField)
{
    const array_const_ref<char> text = "2024-06-13";
    int32_t position = 0;
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    ASSERT_TRUE(qor::read_four_digits(text, position, year));
    // The readers leave separators to the caller; stepping over the dash moves the cursor from 4
    // to 5, where the month starts.
    ASSERT_EQ(text[position++], '-');
    ASSERT_TRUE(qor::read_two_digits(text, position, month));
    ASSERT_EQ(text[position++], '-');
    ASSERT_TRUE(qor::read_two_digits(text, position, day));
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(month, 6);
    EXPECT_EQ(day, 13);
}
} // namespace
