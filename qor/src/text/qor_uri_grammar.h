// The character classes of RFC 3986's grammar, for the readers of URIs and URI-shaped texts.
#pragma once

#include "core/qor_array_ref.h"

namespace qor::uri_grammar
{
// Letters, digits, "-", ".", "_" and "~".
constexpr bool is_unreserved(char c) noexcept
{
    return hidden::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
// "!", "$", "&", "'", "(", ")", "*", "+", ",", ";" and "=".
constexpr bool is_sub_delimiter(char c) noexcept
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}
// Every byte is unreserved, a sub-delimiter or one of `extra`, or it is a "%" before two hex digits.
bool is_made_of(array_const_ref<char> text, array_const_ref<char> extra) noexcept;
} // namespace qor::uri_grammar
