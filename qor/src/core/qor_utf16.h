// One-code-point UTF-16 and UTF-32 codecs and the UTF-8 bridges built on them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::utf16
{
// A count of 0 means the code point cannot be encoded, else 1 or 2 units. Callers wipe it after use.
struct encoded_char
{
    int16_t count;
    char16_t units[2];
};

// Values below 0x10000, surrogates included, are one unit; values up to 0x10FFFF a pair; larger ones count 0.
constexpr encoded_char encode(uint32_t c) noexcept
{
    if (c < 0x10000)
        return {1, {char16_t(c), 0}};
    if (c < 0x110000)
        return {2, {char16_t(0xD800 | ((c - 0x10000) >> 10 & 0x3FF)), char16_t(0xDC00 | (c & 0x3FF))}};
    return {0, {0, 0}};
}

// As encode, with each unit's bytes swapped so that the units' bytes in memory read big-endian.
constexpr encoded_char encode_be(uint32_t c) noexcept
{
    encoded_char e = encode(c);
    for (char16_t& unit : e.units)
        unit = char16_t(byte_order::swap_bytes(uint16_t(unit)));
    return e;
}

namespace hidden
{
constexpr bool is_high_surrogate(uint32_t unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool is_low_surrogate(uint32_t unit) noexcept
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

constexpr uint32_t combine(uint32_t high, uint32_t low) noexcept
{
    return ((high & 0x3FF) << 10 | (low & 0x3FF)) + 0x10000;
}

// Bytes read as UTF-16 in the given order: 2 or 4 consumed, or 0. A low surrogate alone is a code point.
template <bool big_endian>
constexpr int32_t decode_bytes(uint32_t& code_point, const unsigned char* p, int32_t n) noexcept
{
    if (n < 2)
        return 0;
    const uint32_t first = big_endian ? byte_order::load_be<uint16_t>(p) : byte_order::load_le<uint16_t>(p);
    if (!is_high_surrogate(first)) {
        code_point = first;
        return 2;
    }
    if (n < 4)
        return 0;
    const uint32_t second = big_endian ? byte_order::load_be<uint16_t>(p + 2) : byte_order::load_le<uint16_t>(p + 2);
    if (!is_low_surrogate(second))
        return 0;
    code_point = combine(first, second);
    return 4;
}
} // namespace hidden

// Each decoder writes the code point only on success and returns the bytes or units consumed, 0 for failure.
inline int32_t decode_le_bytes(uint32_t& code_point, array_const_ref<unsigned char> bytes) noexcept
{
    return hidden::decode_bytes<false>(code_point, bytes.data(), bytes.size());
}

inline int32_t decode_be_bytes(uint32_t& code_point, array_const_ref<unsigned char> bytes) noexcept
{
    return hidden::decode_bytes<true>(code_point, bytes.data(), bytes.size());
}

inline int32_t decode(uint32_t& code_point, array_const_ref<char16_t> units) noexcept
{
    if (units.empty())
        return 0;
    const uint32_t first = units[0];
    if (!hidden::is_high_surrogate(first)) {
        code_point = first;
        return 1;
    }
    if (units.size() < 2 || !hidden::is_low_surrogate(units[1]))
        return 0;
    code_point = hidden::combine(first, units[1]);
    return 2;
}
} // namespace qor::utf16

namespace qor::utf32
{
// Four bytes give the value unchecked; fewer give 0.
inline int32_t decode_le_bytes(uint32_t& code_point, array_const_ref<unsigned char> bytes) noexcept
{
    if (bytes.size() < 4)
        return 0;
    code_point = byte_order::load_le<uint32_t>(bytes.data());
    return 4;
}

inline int32_t decode_be_bytes(uint32_t& code_point, array_const_ref<unsigned char> bytes) noexcept
{
    if (bytes.size() < 4)
        return 0;
    code_point = byte_order::load_be<uint32_t>(bytes.data());
    return 4;
}
} // namespace qor::utf32

namespace qor::charset
{
// The bridges append and return the number of replacements: one per failed decode (a malformed UTF-8 byte,
// a UTF-16 unit or a cut tail) and one per code point the target cannot hold. Surrogate values that decode
// alone pass through (a UTF-8 form of one, a low surrogate unit); convert:: replaces them.

// UTF-8 to native UTF-16 units; values above U+10FFFF become U+FFFD.
int32_t append_utf8_to_wide(wstring& out, array_const_ref<char> text);
// The same units as bytes, low byte first.
int32_t append_utf8_as_utf16le(array<unsigned char>& out, array_const_ref<char> text);
int32_t append_utf16le_as_utf8(string& out, array_const_ref<unsigned char> bytes);

// ASN.1 BMPString: an FF FE mark means little-endian, FE FF or no mark big-endian; the mark is not written.
// Empty input gives 0; a single byte gives INT_MAX and writes nothing.
int32_t append_utf16_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement);
// ASN.1 UniversalString: FF FE 00 00 means little-endian, 00 00 FE FF or no mark big-endian; U+FFFD replaces.
// Empty input gives 0; one to three bytes give INT_MAX and write nothing.
int32_t append_utf32_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes);
} // namespace qor::charset
