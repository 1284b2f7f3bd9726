// The one-code-point UTF-8 encoder and decoder under every converter, the cut at a character boundary, and the
// cleaner of dialable text.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::utf8
{
// A count of 0 means the code point cannot be encoded. Callers wipe it after use.
struct encoded_char
{
    uint8_t count;
    unsigned char bytes[4];
};

// Surrogate values and values up to 0x1FFFFF are encoded like any other; 0x200000 and above give a count of 0.
constexpr encoded_char encode(uint32_t c) noexcept
{
    if (c < 0x80)
        return {1, {static_cast<unsigned char>(c), 0, 0, 0}};
    if (c < 0x800)
        return {2, {static_cast<unsigned char>(0xC0 | c >> 6), static_cast<unsigned char>(0x80 | (c & 0x3F)), 0, 0}};
    if (c < 0x10000)
        return {3,
                {static_cast<unsigned char>(0xE0 | c >> 12), static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)),
                 static_cast<unsigned char>(0x80 | (c & 0x3F)), 0}};
    if (c < 0x200000)
        return {4,
                {static_cast<unsigned char>(0xF0 | c >> 18), static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F)),
                 static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)), static_cast<unsigned char>(0x80 | (c & 0x3F))}};
    return {0, {0, 0, 0, 0}};
}

namespace hidden
{
// The length and value of the sequence at p (n bytes available), or length 0; shared by decode and sequence_length.
constexpr int32_t decode_sequence(uint32_t& value, const unsigned char* p, int32_t n) noexcept
{
    if (n <= 0)
        return 0;
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
        value = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        if (n < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        value = (b0 & 0x1F) << 6 | (p[1] & 0x3Fu);
        return value >= 0x80 ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        value = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        return value >= 0x800 ? 3 : 0;
    }
    if ((b0 & 0xF8) == 0xF0) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        value = (b0 & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        return value > 0xFFFF ? 4 : 0;
    }
    return 0;
}
} // namespace hidden

// The length (1 to 4) of the sequence at the start of the text, or 0 for a malformed, overlong or cut one,
// which leaves the code point as it was. Surrogate values and values up to 0x1FFFFF decode.
inline int32_t decode(uint32_t& code_point, array_const_ref<char> text) noexcept
{
    uint32_t value = 0;
    const int32_t length =
        hidden::decode_sequence(value, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (length != 0)
        code_point = value;
    return length;
}

// What decode would return, without the code point.
inline int32_t sequence_length(array_const_ref<char> text) noexcept
{
    uint32_t value = 0;
    return hidden::decode_sequence(value, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The length of the text's longest start of at most `limit` bytes that ends on a character boundary, before a
// byte that continues no sequence; 0 for a limit below 1.
constexpr int32_t prefix_length(array_const_ref<char> text, int32_t limit) noexcept
{
    if (text.size() <= limit)
        return text.size();
    int32_t end = limit > 0 ? limit : 0;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// Appends the UTF-8 form of the code point, or U+FFFD when it cannot be encoded; returns whether it could.
bool append_code_point(string& out, uint32_t code_point);

// Drops, in place, every byte that starts no valid sequence and the bidirectional marks and embedding
// controls (U+200E, U+200F, U+202A to U+202E). The isolates U+2066 to U+2069 stay.
string& sanitize(string& text) noexcept;
} // namespace qor::utf8
