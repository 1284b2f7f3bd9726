// Unicode character classes for dialable text and the contact index, and the replacement character.
#pragma once

#include <cstdint>

namespace qor::unicode
{
// U+FFFD, the replacement that callers pass to the converters.
inline constexpr uint32_t replacement_character = 0xFFFD;

// A half-open range [first, end) of a class table.
struct code_point_range
{
    int32_t first;
    int32_t end;
};

// The Unicode White_Space property in the version that still holds U+180E.
bool is_white_space(uint32_t c) noexcept;
// "0" to "9" only.
bool is_ascii_digit(uint32_t c) noexcept;
// The Unicode 6.1 Alphabetic property.
bool is_alphabetic(uint32_t c) noexcept;
// The Unicode 6.1 Ideographic property.
bool is_ideographic(uint32_t c) noexcept;
// The CJK radical blocks and the basic block of unified ideographs; coarser than is_ideographic.
bool is_cjk(uint32_t c) noexcept;
} // namespace qor::unicode
