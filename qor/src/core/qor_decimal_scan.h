// Inline reading of decimal digits and of the plain decimal numbers made of them, for readers on a hot path.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_number_text.h"

#include <cstdint>

namespace qor::hidden
{
// Own digit test: number text never depends on the locale.
constexpr bool is_decimal_digit(char c) noexcept
{
    return uint32_t(static_cast<unsigned char>(c)) - uint32_t('0') < 10u;
}

struct digit_run
{
    uint32_t value;
    int32_t digits;
    bool overflow;
    int32_t end;
};

// Decimal digits from text[i] up to limit; stops before a digit that would pass 0xFFFFFFFF and
// keeps the value read so far.
inline digit_run scan_digits(const array_const_ref<char>& text, int32_t i, int32_t limit) noexcept
{
    digit_run run{0, 0, false, i};
    for (; i < limit && is_decimal_digit(text[i]); ++i) {
        const uint32_t d = uint32_t(text[i] - '0');
        if (run.value > 429496729u || run.value * 10u > 0xFFFFFFFFu - d) {
            run.overflow = true;
            break;
        }
        run.value = run.value * 10u + d;
        ++run.digits;
    }
    run.end = i;
    return run;
}

// 10^n, exact up to 10^22; leading zeros of a fraction can make n as large as the text.
double power_of_ten(int32_t n) noexcept;

// parse_float over text[begin, limit), both within the text.
inline parsed_float read_float(const array_const_ref<char>& text, int32_t begin, int32_t limit) noexcept
{
    int32_t i = begin;
    double sign = 1.0;
    if (i + 1 < limit && is_decimal_digit(text[i + 1])) {
        if (text[i] == '+') {
            ++i;
        } else if (text[i] == '-') {
            ++i;
            sign = -1.0;
        }
    }
    const digit_run integer = scan_digits(text, i, limit);
    double value = integer.overflow ? double(0xFFFFFFFFu) : double(integer.value);
    i = integer.end;
    if (!integer.overflow && i + 1 < limit && text[i] == '.' && is_decimal_digit(text[i + 1])) {
        // A fraction longer than 32 bits can hold keeps the digits read before the one that would pass them.
        const digit_run fraction = scan_digits(text, i + 1, limit);
        value += fraction.value / power_of_ten(fraction.digits);
        i = fraction.end;
    }
    return {float(sign * value), i};
}
} // namespace qor::hidden
