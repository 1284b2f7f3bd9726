#include "core/qor_float_text.h"

#include "core/qor_format.h"
#include "crypto/qor_unbounded_unsigned_integer.h"

#include <bit>

namespace qor
{
namespace
{
using word_view = array_ref<uint32_t>;
using const_word_view = array_const_ref<uint32_t>;

// The generator's arithmetic on word views of equal length, most significant word first. The
// word operations of the big-integer class serve where they exist; the rest sits here until it
// offers them too.
namespace big
{
using math::unbounded_unsigned_integer;

int32_t compare(const_word_view a, const_word_view b) noexcept
{
    return unbounded_unsigned_integer::compare(a, b);
}
bool is_zero(const_word_view a) noexcept
{
    return unbounded_unsigned_integer::leading_zero_words(a) == a.size();
}
int32_t significant_words(const_word_view a) noexcept
{
    return a.size() - unbounded_unsigned_integer::leading_zero_words(a);
}
void shift_left(word_view a, int32_t bits) noexcept
{
    unbounded_unsigned_integer::shift_left(a, bits);
}
void assign(word_view destination, const_word_view source) noexcept
{
    unbounded_unsigned_integer::assign(destination, source);
}
uint32_t divide_by_word(word_view a, uint32_t divisor) noexcept
{
    return unbounded_unsigned_integer::divide_by_word(a, divisor);
}
void multiply_by_word(word_view a, uint32_t factor) noexcept
{
    uint64_t carry = 0;
    for (int32_t i = a.size() - 1; i >= 0; --i) {
        carry += uint64_t(a[i]) * factor;
        a[i] = uint32_t(carry);
        carry >>= 32;
    }
}
void add_word(word_view a, uint32_t value) noexcept
{
    uint64_t carry = value;
    for (int32_t i = a.size() - 1; i >= 0 && carry != 0; --i) {
        carry += a[i];
        a[i] = uint32_t(carry);
        carry >>= 32;
    }
}
// sum = a + b; sum may be either operand.
void add(word_view sum, const_word_view a, const_word_view b) noexcept
{
    uint64_t carry = 0;
    for (int32_t i = sum.size() - 1; i >= 0; --i) {
        carry += uint64_t(a[i]) + b[i];
        sum[i] = uint32_t(carry);
        carry >>= 32;
    }
}
// a -= b, for a ≥ b.
void subtract(word_view a, const_word_view b) noexcept
{
    unbounded_unsigned_integer::subtract(a, b);
}
} // namespace big
} // namespace

namespace format
{
namespace
{
// An IEEE binary format of the given fraction and exponent widths, its bits in the low end.
split_value split_bits(uint64_t bits, int32_t fraction_bits, int32_t exponent_bits) noexcept
{
    const uint32_t all_ones = (uint32_t(1) << exponent_bits) - 1;
    const uint32_t biased = uint32_t(bits >> fraction_bits) & all_ones;
    const uint64_t fraction = bits & ((uint64_t(1) << fraction_bits) - 1);
    const uint64_t mantissa = fraction | (biased != 0 ? uint64_t(1) << fraction_bits : 0);
    const int32_t bias = int32_t(all_ones >> 1) + fraction_bits;
    split_value out;
    out.mantissa_words = fraction_bits < 32 ? 1 : 2;
    out.mantissa[0] = uint32_t(out.mantissa_words == 2 ? mantissa >> 32 : mantissa);
    out.mantissa[1] = uint32_t(mantissa);
    out.exponent = biased != 0 ? int32_t(biased) - bias : 1 - bias;
    out.negative = (bits >> (fraction_bits + exponent_bits)) != 0;
    out.nan = biased == all_ones && fraction != 0;
    out.infinite = biased == all_ones && fraction == 0;
    out.lower_gap_halved = fraction == 0 && biased > 1;
    return out;
}
} // namespace

split_value split_double(double value) noexcept
{
    return split_bits(std::bit_cast<uint64_t>(value), 52, 11);
}
split_value split_float(float value) noexcept
{
    return split_bits(std::bit_cast<uint32_t>(value), 23, 8);
}
} // namespace format

namespace hidden
{
template <int32_t MinExponent, int32_t MantissaBits>
dragon4<MinExponent, MantissaBits>::dragon4(const format::split_value& value, dragon4_mode mode,
                                            int32_t cutoff) noexcept
{
    const int32_t e = value.exponent;
    // Every number of the set-up stays within a few decimal places of the larger of the value's
    // integer part and its scale, so two words above those bits hold it; the exact unit of the
    // last place scales them by at most 10^18, which two more words hold.
    const int32_t value_bits = value.mantissa_words * 32 + (e > 0 ? e : 0);
    const int32_t scale_bits = e < 0 ? -e : 0;
    const int32_t bound = (value_bits > scale_bits ? value_bits : scale_bits) / 32 + 5;
    m_active = bound < words ? bound : words;
    const int32_t low_end = words - m_active;
    const word_view r(m_r + low_end, m_active), s(m_s + low_end, m_active);
    const word_view m_plus(m_m_plus + low_end, m_active), m_minus(m_m_minus + low_end, m_active);
    const word_view scratch(m_scratch + low_end, m_active), y(m_y + low_end, m_active);
    s[m_active - 1] = 1;
    big::assign(r, const_word_view(value.mantissa, value.mantissa_words));
    if (big::is_zero(r))
        return;
    m_state = 1;
    big::shift_left(r, e > 0 ? e : 0);
    big::shift_left(s, e < 0 ? -e : 0);
    m_plus[m_active - 1] = 1;
    big::shift_left(m_plus, e > 0 ? e : 0);
    big::assign(m_minus, m_plus);
    // The lower neighbour is nearer: scale everything but its distance by two.
    if (value.lower_gap_halved) {
        big::shift_left(r, 1);
        big::shift_left(s, 1);
        big::shift_left(m_plus, 1);
    }

    // The upper rounding boundary against 2S; the scratch numbers carry 2R + M+ and 2S.
    const auto compare_high = [&] {
        big::add(scratch, r, r);
        big::add(scratch, scratch, m_plus);
        big::add(y, s, s);
        return big::compare(scratch, y);
    };
    // Both scaling loops first take whole factors of 10^9 while the loop would run on past them,
    // so that values far from 1 need a ninth of the steps; k comes out the same.
    constexpr uint32_t billion = 1'000'000'000;
    const auto times_ten_while_high = [&] {
        for (;;) {
            compare_high();
            big::multiply_by_word(y, billion);
            if (big::compare(scratch, y) < 0)
                break;
            big::multiply_by_word(s, billion);
            m_k += 9;
        }
        while (compare_high() >= 0) {
            big::multiply_by_word(s, 10);
            ++m_k;
        }
    };

    big::assign(y, s);
    if (big::divide_by_word(y, 10) != 0)
        big::add_word(y, 1);
    for (;;) {
        big::assign(scratch, r);
        big::multiply_by_word(scratch, billion);
        if (big::compare(scratch, y) >= 0)
            break;
        m_k -= 9;
        big::assign(r, scratch);
        big::multiply_by_word(m_plus, billion);
        big::multiply_by_word(m_minus, billion);
    }
    while (big::compare(r, y) < 0) {
        --m_k;
        big::multiply_by_word(r, 10);
        big::multiply_by_word(m_plus, 10);
        big::multiply_by_word(m_minus, 10);
    }
    times_ten_while_high();

    m_cutoff = m_k;
    if (mode != dragon4_mode::shortest) {
        // S is a multiple of 10^tens: R, S and M± are scaled by that much beyond the value's own
        // scale, so that y, the unit of the last place, is exact rather than rounded up.
        int32_t tens = 0;
        for (;;) {
            m_cutoff = mode == dragon4_mode::absolute ? cutoff : cutoff + m_k;
            // A value below a tenth of the last place rounds to a single zero there: its digit
            // is 0 and its remainder under a half, while the scale factor would pass the words.
            if (m_cutoff - m_k >= 2) {
                m_state = 0;
                m_k = m_cutoff - 1;
                return;
            }
            const int32_t places = m_k - m_cutoff;
            bool counts = true;
            if (places <= 0) {
                big::assign(y, s);
                if (places < 0)
                    big::multiply_by_word(y, 10);
            } else {
                // Below both distances y changes nothing; that holds once 10^places times the
                // smaller one passes S, after at most 18 places for a double.
                big::assign(y, big::compare(m_minus, m_plus) < 0 ? m_minus : m_plus);
                for (int32_t i = 0; i < places && counts; ++i) {
                    big::multiply_by_word(y, 10);
                    counts = big::compare(y, s) <= 0;
                }
                if (counts) {
                    for (; tens < places; ++tens) {
                        big::multiply_by_word(r, 10);
                        big::multiply_by_word(s, 10);
                        big::multiply_by_word(m_plus, 10);
                        big::multiply_by_word(m_minus, 10);
                    }
                    big::assign(y, s);
                    for (int32_t i = 0; i < places; ++i)
                        big::divide_by_word(y, 10);
                }
            }
            m_round_up = false;
            if (counts) {
                if (big::compare(m_minus, y) < 0)
                    big::assign(m_minus, y);
                if (big::compare(m_plus, y) < 0)
                    big::assign(m_plus, y);
                m_round_up = big::compare(m_plus, y) == 0;
            }
            if (compare_high() < 0)
                break;
            const int32_t k = m_k;
            times_ten_while_high();
            tens += m_k - k;
        }
    }
    // Every later value stays below 32 S, so one word above S holds it.
    const int32_t needed = big::significant_words(s) + 1;
    m_active = needed < m_active ? needed : m_active;
}

template <int32_t MinExponent, int32_t MantissaBits>
decimal_digit dragon4<MinExponent, MantissaBits>::next() noexcept
{
    if (m_state == 0) {
        m_state = 2;
        return {0, m_k};
    }
    --m_k;
    if (m_state == 2)
        return {-1, m_k};

    const int32_t low_end = words - m_active;
    const word_view r(m_r + low_end, m_active), s(m_s + low_end, m_active);
    const word_view m_plus(m_m_plus + low_end, m_active), m_minus(m_m_minus + low_end, m_active);
    const word_view scratch(m_scratch + low_end, m_active), twice_s(m_y + low_end, m_active);

    big::multiply_by_word(r, 10);
    int32_t digit = 0;
    while (big::compare(r, s) >= 0) {
        big::subtract(r, s);
        ++digit;
    }
    big::multiply_by_word(m_plus, 10);
    big::multiply_by_word(m_minus, 10);

    big::assign(scratch, r);
    big::shift_left(scratch, 1);
    const bool low = big::compare(scratch, m_minus) < 0;
    big::add(scratch, scratch, m_plus);
    big::assign(twice_s, s);
    big::shift_left(twice_s, 1);
    const int32_t upper = big::compare(scratch, twice_s);
    const bool high = m_round_up ? upper >= 0 : upper > 0;

    if (!low && !high && m_k != m_cutoff)
        return {digit, m_k};
    m_state = 2;
    if (low != high)
        return {high ? digit + 1 : digit, m_k};
    // Between the two: the nearer digit, an exact half rounding down.
    big::assign(scratch, r);
    big::shift_left(scratch, 1);
    return {big::compare(scratch, s) > 0 ? digit + 1 : digit, m_k};
}

template class dragon4<1074, 64>;
template class dragon4<149, 32>;
} // namespace hidden

namespace format
{
namespace
{
void append_digit(string& out, const qor::hidden::decimal_digit& d)
{
    out.push_back(d.digit < 0 ? '0' : char('0' + d.digit));
}

void append_positional(string& out, qor::hidden::decimal_digit_generator& digits, int32_t precision)
{
    qor::hidden::decimal_digit d = digits.next();
    const int32_t first = d.position;
    if (precision == numeric_spec::unspecified_precision) {
        if (first < 0) {
            out.append("0.");
            out.append('0', -first - 1);
        }
        int32_t position = first;
        for (; d.digit >= 0; d = digits.next()) {
            append_digit(out, d);
            if (d.position == 0)
                out.push_back('.');
            position = d.position - 1;
        }
        for (; position >= -1; --position) {
            out.push_back('0');
            if (position == 0)
                out.push_back('.');
        }
        return;
    }
    if (first < 0) {
        out.append("0.");
        out.append('0', -first - 1 < precision ? -first - 1 : precision);
    }
    for (int32_t position = first; position >= -precision; --position) {
        append_digit(out, d);
        if (position == 0)
            out.push_back('.');
        if (position > -precision)
            d = digits.next();
    }
}

void append_exponential(string& out, qor::hidden::decimal_digit_generator& digits, const numeric_spec& spec, bool upper)
{
    const qor::hidden::decimal_digit first = digits.next();
    append_digit(out, first);
    out.push_back('.');
    if (spec.precision == numeric_spec::unspecified_precision) {
        qor::hidden::decimal_digit d = digits.next();
        if (d.digit < 0)
            out.push_back('0');
        for (; d.digit >= 0; d = digits.next())
            append_digit(out, d);
    } else {
        for (int32_t i = 0; i < spec.precision; ++i)
            append_digit(out, digits.next());
    }
    out.push_back(upper ? 'E' : 'e');
    numeric_spec exponent = spec;
    exponent.width = 0;
    exponent.precision = 1;
    exponent.conversion = 'd';
    append_integer(out, first.position < 0 ? 0 - uint64_t(int64_t(first.position)) : uint64_t(first.position),
                   first.position < 0, exponent);
}

// Blanks after with "-", zeros after the sign with "0", else blanks before.
void pad(string& out, int32_t start, int32_t after_sign, const numeric_spec& spec, bool zeros_allowed)
{
    const int32_t length = out.size() - start;
    if (spec.width <= length)
        return;
    const int32_t missing = spec.width - length;
    if (spec.left)
        out.append(' ', missing);
    else if (spec.zero && zeros_allowed)
        out.insert(after_sign, '0', missing);
    else
        out.insert(start, ' ', missing);
}

template <typename Generator>
void append_split(string& out, const split_value& value, array_const_ref<char> spec_text)
{
    numeric_spec spec = numeric_spec::parse(spec_text, numeric_spec::floating_defaults());
    const bool upper = spec.conversion >= 'A' && spec.conversion <= 'Z';
    const int32_t start = out.size();
    const bool minus = value.negative && !value.nan;
    if (minus)
        out.push_back('-');
    else if (spec.plus)
        out.push_back('+');
    else if (spec.space)
        out.push_back(' ');
    const int32_t after_sign = out.size();
    if (value.nan || value.infinite) {
        out.append(value.nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
        pad(out, start, after_sign, spec, false);
        return;
    }
    const bool positional = spec.conversion == 'f' || spec.conversion == 'F';
    // A negative precision has no defined form; it reads as none after the point.
    if (spec.precision != numeric_spec::unspecified_precision && spec.precision < 0)
        spec.precision = 0;
    qor::hidden::dragon4_mode mode = qor::hidden::dragon4_mode::shortest;
    int32_t cutoff = 0;
    if (spec.precision != numeric_spec::unspecified_precision) {
        // Every value's exact digits end within 1100 places, so the generator needs to look no
        // further; the places past its digits are written as zeros.
        const int32_t places = spec.precision < 1200 ? spec.precision : 1200;
        mode = positional ? qor::hidden::dragon4_mode::absolute : qor::hidden::dragon4_mode::relative;
        cutoff = positional ? -places : -places - 1;
    }
    Generator digits(value, mode, cutoff);
    if (positional)
        append_positional(out, digits, spec.precision);
    else
        append_exponential(out, digits, spec, upper);
    pad(out, start, after_sign, spec, true);
}
} // namespace

void append_double_argument(string& out, double value, array_const_ref<char> spec)
{
    append_split<qor::hidden::dragon4<1074, 64>>(out, split_double(value), spec);
}
void append_double_argument(string& out, float value, array_const_ref<char> spec)
{
    append_split<qor::hidden::dragon4<149, 32>>(out, split_float(value), spec);
}
} // namespace format
} // namespace qor
