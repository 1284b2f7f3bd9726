// Hexadecimal text of bytes (two digits per byte, high nibble first) and the way back.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
// Lower-case digits when the flag is set, else upper-case.
string& append_hex(string& out, array_const_ref<unsigned char> bytes, bool lower);
wstring& append_hex(wstring& out, array_const_ref<unsigned char> bytes, bool lower);
// The separator between groups of `group_size` digits (at least 1), never before the first or after the last.
string& append_hex_wrapped(string& out, array_const_ref<unsigned char> bytes, int32_t group_size,
                           array_const_ref<char> separator, bool lower);
string to_hex_string(array_const_ref<unsigned char> bytes, bool lower);
// Writes the 2 × size digits of the bytes from `out` on, no terminator: for a text built in place.
void write_hex(char* out, array_const_ref<unsigned char> bytes, bool lower) noexcept;
// The 40 upper-case digits of a 20-byte digest; a longer input raises "Requested capacity too large".
fixed_string<41> sha1_hex(array_const_ref<unsigned char> digest);
// Interns the digit text of the bytes into the slot, releasing what the slot held.
void assign_hex(stable_string& slot, array_const_ref<unsigned char> bytes, bool lower);

// The value of one hexadecimal digit in either case, or -1.
int hex_digit_value(char c) noexcept;
// Decodes digit pairs, white space allowed around every digit, and appends the bytes. Returns the
// characters consumed; the text was all hexadecimal only when that is its whole length.
int32_t append_hex_decoded(array<unsigned char>& out, array_const_ref<char> text);
} // namespace qor
