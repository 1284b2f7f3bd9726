// The six single-byte code pages of the converter, and the ASN.1 TeletexString and PrintableString decoders.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::charset
{
namespace hidden
{
// In the order of the tables' block.
enum class code_page : int32_t
{
    windows_1250,
    windows_1252,
    iso_8859_1,
    iso_8859_2,
    ibm850,
    ibm852,
};
inline constexpr int32_t code_page_count = 6;

// The code points of the bytes 0x80 to 0xFF; bytes below 0x80 are U+0000 to U+007F in every page.
extern const uint32_t high_half[code_page_count][128];

inline uint32_t decode_byte(code_page page, unsigned char byte) noexcept
{
    return byte < 0x80 ? byte : high_half[int32_t(page)][byte - 0x80];
}

// The byte of the code point; a question mark and false when the page has none.
bool encode_byte(code_page page, uint32_t code_point, unsigned char& byte) noexcept;

// The T.61 bytes 0x00 to 0x7F: the code point, 0xFFFD for a byte that is replaced, -1 for one not supported.
extern const int32_t teletex_subset[128];
} // namespace hidden

// Both decoders append UTF-8 and return the number of replacements; the replacement code point is written
// as U+FFFD when UTF-8 cannot hold it. A TeletexString byte that is not supported stops the decoding with
// INT_MAX, keeping what was appended.
int32_t append_teletex_as_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement);
int32_t append_printable_as_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement);
} // namespace qor::charset
