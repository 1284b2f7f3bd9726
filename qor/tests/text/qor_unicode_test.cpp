/*
 * Checks the five code point predicates of qor::unicode against tables written out here. A sweep
 * asks a predicate about each value from 0 to 0x10FFFF and folds the answers into half-open
 * ranges, so one wrong code point shows up as a differing, extra or absent pair. The alphabetic
 * class is too long to list and is checked by its count, its two ends and its total size. Single
 * code points then pin the boundaries and the values past the last code point, which the sweep
 * does not reach.
 */
#include "text/qor_unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{
using range = std::pair<uint32_t, uint32_t>;

// The half-open ranges of a class, found by asking it about every code point.
std::vector<range> ranges_of(bool (*in_class)(uint32_t))
{
    // The loop climbs and joins neighbours, so the ranges come out sorted, disjoint and not
    // touching. Each class has just one such list, and comparing vectors therefore compares the
    // classes.
    std::vector<range> ranges;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!in_class(c))
            continue;
        // A code point lengthens the last range only when it equals that range's exclusive end:
        // 0x30 gives {0x30, 0x31}, 0x31 turns it into {0x30, 0x32}, and after a gap a new range
        // starts. The empty test comes first because back() needs an element.
        if (!ranges.empty() && ranges.back().second == c)
            ranges.back().second = c + 1;
        else
            ranges.push_back({c, c + 1});
    }
    return ranges;
}

TEST(UnicodeClasses, SmallTablesHoldExactlyTheirRanges)
{
    // The second number is the first code point outside, so 0x3A means that 0x39 is the last
    // digit.
    EXPECT_EQ(ranges_of(qor::unicode::is_ascii_digit), (std::vector<range>{{0x30, 0x3A}}));
    EXPECT_EQ(ranges_of(qor::unicode::is_white_space), (std::vector<range>{{0x0009, 0x000E},
                                                                           {0x0020, 0x0021},
                                                                           {0x0085, 0x0086},
                                                                           {0x00A0, 0x00A1},
                                                                           {0x1680, 0x1681},
                                                                           {0x180E, 0x180F},
                                                                           {0x2000, 0x200B},
                                                                           {0x2028, 0x202A},
                                                                           {0x202F, 0x2030},
                                                                           {0x205F, 0x2060},
                                                                           {0x3000, 0x3001}}));
    EXPECT_EQ(ranges_of(qor::unicode::is_ideographic), (std::vector<range>{{0x3006, 0x3008},
                                                                           {0x3021, 0x302A},
                                                                           {0x3038, 0x303B},
                                                                           {0x3400, 0x4DB6},
                                                                           {0x4E00, 0x9FCD},
                                                                           {0xF900, 0xFA6E},
                                                                           {0xFA70, 0xFADA},
                                                                           {0x20000, 0x2A6D7},
                                                                           {0x2A700, 0x2B735},
                                                                           {0x2B740, 0x2B81E},
                                                                           {0x2F800, 0x2FA1E}}));
    // Neither class contains the other: 0x2E80 is in is_cjk alone, while 0x9FAF, just past the
    // second range here, is still ideographic.
    EXPECT_EQ(ranges_of(qor::unicode::is_cjk), (std::vector<range>{{0x2E80, 0x2FDF}, {0x4E00, 0x9FAF}}));
}

TEST(UnicodeClasses, AlphabeticIsTheUnicode61PropertyOf540Ranges)
{
    const std::vector<range> ranges = ranges_of(qor::unicode::is_alphabetic);
    // A different count must stop the test, since begin() + 8 and end() - 3 below could reach
    // outside a shorter list.
    ASSERT_EQ(ranges.size(), 540u);
    const std::vector<range> head = {{0x41, 0x5B}, {0x61, 0x7B}, {0xAA, 0xAB}, {0xB5, 0xB6},
                                     {0xBA, 0xBB}, {0xC0, 0xD7}, {0xD8, 0xF7}, {0xF8, 0x2C2}};
    const std::vector<range> tail = {{0x2A700, 0x2B735}, {0x2B740, 0x2B81E}, {0x2F800, 0x2FA1E}};
    EXPECT_EQ(std::vector<range>(ranges.begin(), ranges.begin() + 8), head);
    EXPECT_EQ(std::vector<range>(ranges.end() - 3, ranges.end()), tail);
    // Head and tail leave 529 ranges unseen; the sum of the lengths covers those too. {0x41, 0x5B}
    // adds 26, for example.
    uint64_t members = 0;
    for (const range& r : ranges)
        members += r.second - r.first;
    EXPECT_EQ(members, 102159u);
}

TEST(UnicodeClasses, SingleCodePoints)
{
    // Each row gives the answer of all five predicates, so it also states which classes a code
    // point is not in. The last three rows lie beyond 0x10FFFF and must be in no class; 0x80000000
    // and 0xFFFFFFFF would turn negative in a signed 32-bit comparison.
    const struct
    {
        uint32_t c;
        bool white_space, digit, alphabetic, ideographic, cjk;
    } cases[] = {
        {0x0009, true, false, false, false, false},
        {0x0030, false, true, false, false, false},
        {0x0039, false, true, false, false, false},
        {0x0660, false, false, false, false, false}, // ARABIC-INDIC DIGIT ZERO
        {0x0041, false, false, true, false, false},
        {0x00D7, false, false, false, false, false}, // MULTIPLICATION SIGN
        {0x0345, false, false, true, false, false},  // a mark with Other_Alphabetic
        {0x0300, false, false, false, false, false}, // a mark without it
        {0x2160, false, false, true, false, false},  // ROMAN NUMERAL ONE, a letter number
        {0x24B6, false, false, true, false, false},  // CIRCLED LATIN CAPITAL LETTER A
        {0x180E, true, false, false, false, false},
        {0x200B, false, false, false, false, false},
        {0x3000, true, false, false, false, false},
        {0x3006, false, false, true, true, false},
        {0x2E80, false, false, false, false, true},
        {0x4E2D, false, false, true, true, true},
        {0x9FAF, false, false, true, true, false},
        {0x9FCC, false, false, true, true, false},
        {0x9FCD, false, false, false, false, false}, // assigned only after 6.1
        {0x20000, false, false, true, true, false},
        {0x10FFFF, false, false, false, false, false},
        {0x110000, false, false, false, false, false},
        {0x80000000, false, false, false, false, false},
        {0xFFFFFFFF, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qor::unicode::is_white_space(c.c), c.white_space) << std::hex << c.c;
        EXPECT_EQ(qor::unicode::is_ascii_digit(c.c), c.digit) << std::hex << c.c;
        EXPECT_EQ(qor::unicode::is_alphabetic(c.c), c.alphabetic) << std::hex << c.c;
        EXPECT_EQ(qor::unicode::is_ideographic(c.c), c.ideographic) << std::hex << c.c;
        EXPECT_EQ(qor::unicode::is_cjk(c.c), c.cjk) << std::hex << c.c;
    }
}
} // namespace
