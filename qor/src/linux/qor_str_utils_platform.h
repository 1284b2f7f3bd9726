// Text comparison by the user's linguistic rules, code-page conversion and environment expansion.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::str
{
// Three-way (-1, 0, 1) comparison that ignores letter case but not accents, by the collation of
// the process's LC_COLLATE locale (the root collation under C and POSIX). Narrow texts are UTF-8.
// A failure of the collation library raises general_exception with the call as its text.
int compare_nocase(array_const_ref<char> a, array_const_ref<char> b);
int compare_nocase(array_const_ref<char16_t> a, array_const_ref<char16_t> b);

// Unit by unit under the locale-independent simple lower-case mapping.
bool equal_nocase_wide(array_const_ref<char16_t> a, array_const_ref<char16_t> b) noexcept;
bool equal_nocase_char_wide(char16_t a, char16_t b) noexcept;

// Appends the text with each %NAME% of a set environment variable replaced by its value (UTF-8
// in the environment); a reference to an unset variable stays as written. Names are case-sensitive.
wstring& append_expanded_environment(wstring& out, array_const_ref<char16_t> text);
} // namespace qor::str

namespace qor::posix
{
// Windows code-page numbers that callers pass; 0, 1 and 3 stand for the locale's own charset.
inline constexpr uint32_t code_page_ansi = 0;
inline constexpr uint32_t code_page_utf8 = 65001;

// The text in the charset of a Windows code page; characters that it cannot hold become "?"
// (U+FFFD in the Unicode encodings). An unknown code page or a failed conversion raises
// general_exception with the call as its text.
string to_multibyte(array_const_ref<char16_t> text, uint32_t code_page);
} // namespace qor::posix
