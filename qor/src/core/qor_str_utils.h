// Splitting texts at separator characters, and taking tokens and lines off the front of a text.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace qor
{
namespace str
{
// Pieces end at any byte of `separators`. Empty pieces are kept, and an empty text is one empty
// piece. Once max_count - 1 pieces exist the rest of the text is the last piece; a max_count of 0
// gives nothing and a negative one never stops. With `trim`, pieces lose leading and trailing
// C-locale white space.
void split_to_refs(array_const_ref<char> text, array<array_const_ref<char>>& out, array_const_ref<char> separators,
                   int32_t max_count, bool trim);
void split_to_strings(array_const_ref<char> text, array<string>& out, array_const_ref<char> separators,
                      int32_t max_count, bool trim);
// Fills at most `slots` views, the last one taking the rest of the text; returns the number filled.
int32_t split_to_fixed_refs(array_const_ref<char> text, array_const_ref<char>* out, int32_t slots,
                            array_const_ref<char> separators, bool trim);

// False when the text is empty; otherwise the token is the text before the first occurrence of the
// separator (all of it when there is none, or when the separator is empty) and the text moves past
// the separator.
bool next_token(array_const_ref<char>& text, array_const_ref<char> separator, array_const_ref<char>& token);
// False when the text is empty; otherwise the line runs to the first CR or LF and the text moves
// past the break, CR LF and LF CR counting as one.
bool next_line(array_const_ref<char>& text, array_const_ref<char>& line);
} // namespace str

// The pieces of str::split_to_strings as a new array.
array<string> split(array_const_ref<char> text, array_const_ref<char> separators, int32_t max_count, bool trim);
} // namespace qor
