// The GSM 7-bit default alphabet with its extension table, one septet per byte; encoding is a best fit.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace qor::charset::hidden
{
// A decoding position over septets.
struct gsm_cursor
{
    uint32_t replacement;
    uint32_t current;
    // 1 or 2, or 0 after a failed decode.
    int32_t length;
    const unsigned char* data;
    const unsigned char* end;
};
} // namespace qor::charset::hidden

namespace qor::gsm0338
{
// The basic set, except that 0x09 reads as U+00E7 and an escape without a known extension code as U+00A0.
extern const uint32_t to_unicode[128];
// The extension table, read after an escape; U+0020 marks the codes it leaves empty, the escape included.
extern const uint32_t extension_to_unicode[128];
// For U+0000 to U+007F: the first byte of a two-byte encoding, or 0xFF for one byte.
extern const unsigned char escape_prefix[128];
// The only or second septet of U+0000 to U+017F (entries 0-383) and U+1E00 to U+1EFF (384-639); 0xFF: none.
extern const unsigned char from_unicode[640];

// Returns 0 for a character that is dropped (a combining mark), 1 or 2 for the septets written, -1 for none.
int32_t encode(unsigned char (&out)[2], uint32_t code_point) noexcept;

// Writes the septets, nothing for a dropped character; an unmappable one becomes "?" and gives false.
bool append_encoded(string& out, uint32_t code_point);

// Decodes the septet at a position with at least one byte left into `current` and `length`: a byte of
// 0x80 or more gives the replacement and length 0.
void decode_next(charset::hidden::gsm_cursor& c) noexcept;
} // namespace qor::gsm0338
