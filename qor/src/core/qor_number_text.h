// Locale-independent number text: range-checked integer parsers, decimal scanners, fixed-point text, object tags.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"
#include "core/qor_string.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qor
{
// Appends the signed decimal text of the value.
string& append_decimal(string& out, int64_t value);

// Every parser returns false for empty text, a sign alone, a missing digit, a value that passes
// the type or `max` (never clamped), or one below `min`. The value and `rest` (the text after the
// last character consumed) are written only on success.

// Digits of the base (2 to 16; letters in either case), no sign.
bool parse_unsigned(uint64_t& value, uint64_t min, uint64_t max, int32_t base, array_const_ref<char> text,
                    array_const_ref<char>* rest = nullptr) noexcept;
bool parse_unsigned(uint64_t& value, uint64_t min, uint64_t max, int32_t base, array_const_ref<char16_t> text,
                    array_const_ref<char16_t>* rest = nullptr) noexcept;
// An optional "+" or "-", then digits of the base.
bool parse_signed(int64_t& value, int64_t min, int64_t max, int32_t base, array_const_ref<char> text,
                  array_const_ref<char>* rest = nullptr) noexcept;
bool parse_signed(int64_t& value, int64_t min, int64_t max, int32_t base, array_const_ref<char16_t> text,
                  array_const_ref<char16_t>* rest = nullptr) noexcept;
bool parse_signed_decimal(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                          array_const_ref<char>* rest = nullptr) noexcept;
bool parse_signed_decimal(int64_t& value, int64_t min, int64_t max, array_const_ref<char16_t> text,
                          array_const_ref<char16_t>* rest = nullptr) noexcept;
bool parse_signed_hex(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                      array_const_ref<char>* rest = nullptr) noexcept;
// An optional "+", or a "-" that only a zero value may follow, then digits; the hexadecimal form takes no "0x".
bool parse_unsigned_decimal(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                            array_const_ref<char>* rest = nullptr) noexcept;
bool parse_unsigned_hex(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest = nullptr) noexcept;
// An optional sign, then "0x"/"0X" and hexadecimal digits, a leading "0" and octal digits, or decimal digits.
bool parse_signed_c_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                            array_const_ref<char>* rest = nullptr) noexcept;
// The same forms; a "-" sign allows only zero.
bool parse_unsigned_c_integer(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                              array_const_ref<char>* rest = nullptr) noexcept;

// Exactly four (two) decimal digits at the position, which advances over every digit read. False,
// with the value untouched, when a non-digit or the end comes first.
bool read_four_digits(array_const_ref<char> text, int32_t& position, int16_t& value) noexcept;
bool read_two_digits(array_const_ref<char> text, int32_t& position, int16_t& value) noexcept;

namespace time::hidden
{
// The certificate-time and date-text spellings of the same two readers.
inline bool parse_4_digits(int16_t& value, array_const_ref<char> text, int32_t& position) noexcept
{
    return read_four_digits(text, position, value);
}
inline bool parse_2_digits(int16_t& value, array_const_ref<char> text, int32_t& position) noexcept
{
    return read_two_digits(text, position, value);
}
} // namespace time::hidden

namespace hidden
{
inline constexpr char decimal_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of the value, 1 for 0.
inline int32_t decimal_length(uint64_t value) noexcept
{
    static constexpr uint64_t powers[20] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000,
                                            10000000000000000000u};
    const int32_t guess = (int32_t(std::bit_width(value)) * 1233) >> 12;
    return guess + (value >= powers[guess] ? 1 : 0) + (value == 0 ? 1 : 0);
}

// The decimal digits of the value written backward so that they end at `end` (up to 20 of them):
// blocks of eight in 32-bit arithmetic, two digits per division; returns where they start.
inline char* write_decimal_backward(char* end, uint64_t value) noexcept
{
    const auto pair = [&end](uint32_t two_digits) {
        end -= 2;
        std::memcpy(end, decimal_pairs + two_digits * 2, 2);
    };
    // Four digits in two independent pairs, so that the divisions of both halves of a block overlap.
    const auto four = [&pair](uint32_t digits) {
        const uint32_t high = digits / 100;
        pair(digits - high * 100);
        pair(high);
    };
    while (value >= 100'000'000) {
        const uint64_t rest = value / 100'000'000;
        const uint32_t block = uint32_t(value - rest * 100'000'000);
        value = rest;
        const uint32_t high = block / 10'000;
        four(block - high * 10'000);
        four(high);
    }
    uint32_t small = uint32_t(value);
    if (small >= 10'000) {
        const uint32_t high = small / 10'000;
        four(small - high * 10'000);
        small = high;
    }
    while (small >= 100) {
        const uint32_t next = small / 100;
        pair(small - next * 100);
        small = next;
    }
    if (small >= 10)
        pair(small);
    else
        *--end = char('0' + small);
    return end;
}

struct scanned_u32
{
    uint32_t value;
    bool overflow;
    int32_t end;
};

// Lenient decimal scan of text[start, start + count), both clipped to the text: an optional "+"
// before a digit, then digits. Overflow saturates to 0xFFFFFFFF and stops before the digit that
// would pass it. No digit gives 0 with the end at the start.
scanned_u32 scan_decimal_u32(array_const_ref<char> text, int32_t start = 0, int32_t count = npos) noexcept;

// Writes the digits of the value in the base (2 to 16, upper case) and a NUL; returns the number of
// digits. Raises "Requested capacity too large" when the digits and the NUL do not fit.
int32_t write_unsigned_digits(array_ref<char> out, uint32_t value, uint32_t base);

// The fixed-point text of a value apart from the zeros that end its fraction, which can be any number.
struct fixed_point_text
{
    // A sign, the 309 integer digits of the largest double, a point and the 1074 fraction digits
    // that the smallest one needs before its expansion ends.
    static constexpr int32_t capacity = 1 + 309 + 1 + 1074;

    char text[capacity];
    int32_t length;
    int32_t trailing_zeros;
};
void write_fixed_point(fixed_point_text& out, double x, int32_t decimals, bool keep_zero_fraction) noexcept;
} // namespace hidden

struct parsed_float
{
    float value;
    int32_t end;
};

// Reads an optional sign, decimal digits and an optional "." with fraction digits from
// text[start, start + count); no exponent. Nothing read gives the end at the start.
parsed_float parse_float(array_const_ref<char> text, int32_t start = 0, int32_t count = npos) noexcept;

// Appends x with `decimals` digits after the point: the exact value's fraction rounded half away
// from zero, the carry going into the integer part. A fraction that rounds to zero is left out
// unless the keep flag is set and decimals > 0. Non-finite values give "nan", "inf" or "-inf".
// Raises "Requested capacity too large", leaving the buffer as it was, when the text does not fit.
template <int32_t N>
fixed_string<N>& format_fixed(fixed_string<N>& out, double x, int32_t decimals, bool keep_zero_fraction)
{
    hidden::fixed_point_text text;
    hidden::write_fixed_point(text, x, decimals, keep_zero_fraction);
    if (int64_t(out.count()) + text.length + text.trailing_zeros > N)
        hidden::raise_fixed_capacity_exceeded();
    out.append(array_const_ref<char>(text.text, text.length));
    for (int32_t i = 0; i < text.trailing_zeros; ++i)
        out.append('0');
    return out;
}
template <int32_t N>
fixed_string<N>& format_fixed(fixed_string<N>& out, float x, int32_t decimals, bool keep_zero_fraction)
{
    return format_fixed(out, double(x), decimals, keep_zero_fraction);
}
string& format_fixed(string& out, double x, int32_t decimals, bool keep_zero_fraction);
string& format_fixed(string& out, float x, int32_t decimals, bool keep_zero_fraction);

// Appends the name, "[", the pointer in upper-case hexadecimal without leading zeros, and "]".
string& append_name_and_address(string& out, array_const_ref<char> name, const void* pointer);
} // namespace qor
