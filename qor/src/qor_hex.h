// Hexadecimal text of bytes: two digits per byte, high nibble first.
#pragma once

#include "qor_array_ref.h"
#include "qor_fixed_string.h"
#include "qor_string.h"

namespace qor
{
// Lower-case digits when the flag is set, else upper-case.
string& append_hex(string& out, array_const_ref<unsigned char> bytes, bool lower);
wstring& append_hex(wstring& out, array_const_ref<unsigned char> bytes, bool lower);
// The separator follows every `line_length` digits (at least 1), never the last line.
string& append_hex_wrapped(string& out, array_const_ref<unsigned char> bytes, int32_t line_length,
                           array_const_ref<char> separator, bool lower);
string to_hex_string(array_const_ref<unsigned char> bytes, bool lower);
// The 40 upper-case digits of a 20-byte digest; a longer input raises "Requested capacity too large".
fixed_string<41> sha1_hex(array_const_ref<unsigned char> digest);
} // namespace qor
