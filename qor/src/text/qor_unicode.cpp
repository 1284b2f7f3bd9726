/*
 * Each class is a sorted table of half-open ranges that do not overlap, and one binary search
 * serves them all, so a new range must go in at its place by value.
 */
#include "text/qor_unicode.h"

#include <cstddef>

namespace qor::unicode
{
namespace
{
constexpr code_point_range white_space[] = {
    {0x0009, 0x000E}, {0x0020, 0x0021}, {0x0085, 0x0086}, {0x00A0, 0x00A1}, {0x1680, 0x1681}, {0x180E, 0x180F},
    {0x2000, 0x200B}, {0x2028, 0x202A}, {0x202F, 0x2030}, {0x205F, 0x2060}, {0x3000, 0x3001},
};

constexpr code_point_range ascii_digits[] = {{0x0030, 0x003A}};

constexpr code_point_range ideographic[] = {
    {0x3006, 0x3008}, {0x3021, 0x302A},   {0x3038, 0x303B},   {0x3400, 0x4DB6},   {0x4E00, 0x9FCD},   {0xF900, 0xFA6E},
    {0xFA70, 0xFADA}, {0x20000, 0x2A6D7}, {0x2A700, 0x2B735}, {0x2B740, 0x2B81E}, {0x2F800, 0x2FA1E},
};

constexpr code_point_range cjk[] = {{0x2E80, 0x2FDF}, {0x4E00, 0x9FAF}};

constexpr code_point_range alphabetic[] = {
#include "text/qor_unicode_alphabetic_table.inc"
};
// The included table must keep exactly this many ranges; an edit that adds or loses one stops the
// build here.
static_assert(sizeof alphabetic / sizeof alphabetic[0] == 540);

// The last range whose first value is not above c must end above it.
template <size_t N>
bool contains(const code_point_range (&table)[N], uint32_t c) noexcept
{
    // Larger values would turn negative in the cast below.
    if (c > 0x7FFFFFFF)
        return false;
    const auto value = int32_t(c);
    int32_t low = 0;
    int32_t high = int32_t(N);
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (table[middle].first <= value)
            low = middle + 1;
        else
            high = middle;
    }
    // low now counts the ranges that start at or below value, 0 meaning value precedes them all.
    // For U+0021 in white_space it is 2, and table[1].end, 0x21, is not above it: no member.
    return low > 0 && table[low - 1].end > value;
}
} // namespace

bool is_white_space(uint32_t c) noexcept
{
    return contains(white_space, c);
}

bool is_ascii_digit(uint32_t c) noexcept
{
    return contains(ascii_digits, c);
}

bool is_alphabetic(uint32_t c) noexcept
{
    return contains(alphabetic, c);
}

bool is_ideographic(uint32_t c) noexcept
{
    return contains(ideographic, c);
}

bool is_cjk(uint32_t c) noexcept
{
    return contains(cjk, c);
}
} // namespace qor::unicode
