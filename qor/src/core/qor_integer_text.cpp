/*
 * Accepts a text as a number only when nothing is left over after the digits, and writes int64
 * values backwards from the end of a fixed buffer.
 */
#include "core/qor_integer_text.h"

#include "core/qor_number_text.h"

#include <cstdint>

namespace qor
{
bool parse_int32(int32_t& out, array_const_ref<char> text) noexcept
{
    int64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_signed_decimal(value, INT32_MIN, INT32_MAX, text, &rest) || !rest.empty())
        return false;
    out = int32_t(value);
    return true;
}

int64_t parse_int64_or_zero(array_const_ref<char> text) noexcept
{
    int64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_signed_decimal(value, INT64_MIN, INT64_MAX, text, &rest) || !rest.empty())
        return 0;
    return value;
}

string to_string(int64_t value)
{
    // Twenty characters fit the longest result, INT64_MIN with its sign and 19 digits; no
    // terminator is stored.
    char text[20];
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude 2^63, where signed negation
    // would overflow.
    char* start = hidden::write_decimal_backward(text + 20, value < 0 ? 0 - uint64_t(value) : uint64_t(value));
    if (value < 0)
        *--start = '-';
    return string(array_const_ref<char>(start, int32_t(text + 20 - start)));
}
} // namespace qor
