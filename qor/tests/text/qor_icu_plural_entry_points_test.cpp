/*
 * Exercises the table of plural functions that get_plural_entry_points returns, with Polish rules
 * opened once and used throughout. One status variable runs through the calls as input and output,
 * so it is set back to 0 before each call that is meant to work. Later steps leave it failing on
 * purpose, then pass null for the rules, the buffer and the status.
 */
#include "text/qor_icu_plural_entry_points.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Casts each UTF-16 unit to one char, which is enough for the ASCII keywords compared here; a unit
// above 0xFF would lose its high bits.
std::string narrow(const char16_t* text, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i < length; ++i)
        out.push_back(char(text[i]));
    return out;
}

TEST(IcuPluralEntryPoints, SelectsKeywordsAndKeepsTheStatusContract)
{
    const qor::icu::plural_entry_points& icu = qor::icu::get_plural_entry_points();
    int32_t status = 0;
    void* polish = icu.open_plural_rules("pl", &status);
    ASSERT_NE(polish, nullptr);
    ASSERT_LE(status, 0);

    char16_t keyword[8];
    struct Case
    {
        double number;
        const char* keyword;
    };
    for (const Case& c : {Case{1, "one"}, Case{3, "few"}, Case{5, "many"}, Case{22, "few"}, Case{1.5, "other"}}) {
        // Needed in each round: with a failing status left over, select_plural would do nothing
        // and return 0.
        status = 0;
        const int32_t length = icu.select_plural(polish, c.number, keyword, 8, &status);
        EXPECT_LE(status, 0) << c.number;
        EXPECT_EQ(narrow(keyword, length), c.keyword) << c.number;
    }

    // Too small a buffer: the whole length comes back with a failing status.
    status = 0;
    EXPECT_EQ(icu.select_plural(polish, 5, keyword, 2, &status), 4);
    EXPECT_GT(status, 0);
    // A failing status stays and nothing is done.
    EXPECT_EQ(icu.select_plural(polish, 5, keyword, 8, &status), 0);
    EXPECT_EQ(icu.open_plural_rules("de", &status), nullptr);
    status = 0;
    EXPECT_EQ(icu.select_plural(nullptr, 1, keyword, 8, &status), 0);
    EXPECT_GT(status, 0);
    status = 0;
    EXPECT_EQ(icu.select_plural(polish, 1, nullptr, 8, &status), 0);
    EXPECT_GT(status, 0);
    EXPECT_EQ(icu.open_plural_rules("de", nullptr), nullptr);

    icu.close_plural_rules(polish);
    // Closing null has to be accepted, so that a caller may close whatever an open returned.
    icu.close_plural_rules(nullptr);
}
} // namespace
