// The dialable characters of a telephone number text.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace qor::dial_string
{
// One of "0123456789*#,+;".
constexpr bool is_dial_character(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',' || c == '+' || c == ';';
}

// A copy of the text that keeps only "0123456789*#,+;", in their order.
string filter(array_const_ref<char> text);
} // namespace qor::dial_string
