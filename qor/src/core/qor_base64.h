// Base64 in the standard and the URL-safe alphabet, both padded with "=".
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::base64
{
// Alphabet indexes; the URL-safe alphabet writes "-" and "_" for "+" and "/". Any other index raises.
inline constexpr int32_t standard_alphabet = 0;
inline constexpr int32_t url_safe_alphabet = 1;

// Every encoder appends 4 characters per 3 bytes, the last group padded.
string& append_encoded(string& out, array_const_ref<unsigned char> bytes, int32_t alphabet);
// The array grows first, the new bytes zeroed, and is then written.
array<unsigned char>& append_encoded(array<unsigned char>& out, array_const_ref<unsigned char> bytes, int32_t alphabet);
wstring& append_encoded(wstring& out, array_const_ref<unsigned char> bytes, int32_t alphabet);
// The interned encoding replaces the old value.
stable_string& assign_encoded(stable_string& out, array_const_ref<unsigned char> bytes, int32_t alphabet);
// The separator follows every `line_length` characters of encoding (at least 1), never the last line.
string& append_encoded_wrapped(string& out, array_const_ref<unsigned char> bytes, int32_t line_length,
                               array_const_ref<char> separator, int32_t alphabet);

// Decoding skips white space before and after every character, stops without error at the first character
// that is neither a symbol of the alphabet nor padding in its place, and keeps the bytes written so far.
// Returns the number of characters consumed: through the padding, the end of the text, or the end of the
// last complete group before a stray character. Callers compare it with the length to find trailing text.
int32_t append_decoded(array<unsigned char>& out, array_const_ref<char> text, int32_t alphabet);
int32_t append_decoded(string& out, array_const_ref<char> text, int32_t alphabet);
} // namespace qor::base64
