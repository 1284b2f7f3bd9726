// Decimal digits of doubles and floats: the value split, the shortest-digit search and the exact Dragon4 generator.
#pragma once

#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
namespace format
{
// value = mantissa × 2^exponent; the mantissa words are most significant first.
struct split_value
{
    uint32_t mantissa[2] = {};
    int32_t mantissa_words = 0;
    int32_t exponent = 0;
    bool negative = false;
    bool nan = false;
    bool infinite = false;
    // The fraction bits are zero and the exponent is above the smallest: the next lower value is
    // half as far away as the next higher one.
    bool lower_gap_halved = false;
};
split_value split_double(double value) noexcept;
split_value split_float(float value) noexcept;

// The shortest digits that read back to the same double, in the positional form from 10^-6 to below 10^21 ("0.1",
// "2.0", "-0.0") and in the exponential form beyond ("1.0e-7", "1.0e300"), "-" before a negative: a text that
// every reader of C or JSON numbers takes back to the same double, and that always reads as a real. The count of
// characters written; 0 for infinities and NaN.
int32_t write_shortest_round_trip(char (&text)[32], double value) noexcept;
} // namespace format

namespace hidden
{
struct decimal_digit
{
    int32_t digit;    // 0 to 9, or -1 once the digits have run out
    int32_t position; // the digit counts 10^position
};

// The significant digits of a written value: digits[i] counts 10^(first - i); zeros follow the last.
struct decimal_digits
{
    // A double has at most 17 shortest digits, and a precision one more where rounding adds a place.
    static constexpr int32_t capacity = 32;

    char digits[capacity];
    int32_t count = 0;
    int32_t first = 0;
};

// The shortest decimal strictly inside the rounding interval of a finite double's magnitude (the
// midpoints to its neighbours excluded) and, of two such, the nearer, a tie taking the lower: the
// digits that Dragon4 gives in shortest mode. False, with nothing written, for the few smallest
// subnormals, which it leaves to Dragon4.
bool shortest_digits(decimal_digits& out, double value) noexcept;

enum class dragon4_mode
{
    shortest = 0,
    absolute = 1, // the cutoff is the position of the last digit
    relative = 2, // the cutoff counts down from the first digit's position
};

// The exact generator, the reference for every form. The numbers are fixed-size and live in the
// generator, which lives in the caller's frame.
template <int32_t MinExponent, int32_t MantissaBits>
class dragon4
{
public:
    static constexpr int32_t words = (MinExponent + MantissaBits + 14) / 32;

    dragon4(const format::split_value& value, dragon4_mode mode, int32_t cutoff) noexcept;
    // Each call returns the next lower position.
    decimal_digit next() noexcept;

private:
    using number = uint32_t[size_t(words)];

    number m_r = {};
    number m_s = {};
    number m_m_plus = {};
    number m_m_minus = {};
    number m_scratch = {};
    number m_y = {};
    int32_t m_state = 0;
    int32_t m_k = 0;
    int32_t m_cutoff = 0;
    // Words at the low end that hold every value once digits are generated.
    int32_t m_active = words;
    bool m_round_up = false;
};

extern template class dragon4<1074, 64>;
extern template class dragon4<149, 32>;

// The formatter's text of a double through Dragon4 alone, the reference that the differential tests
// hold the faster paths to.
void append_double_exactly(string& out, double value, array_const_ref<char> spec);
} // namespace hidden
} // namespace qor
