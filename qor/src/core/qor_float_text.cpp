#include "core/qor_float_text.h"

#include "core/qor_format.h"
#include "core/qor_number_text.h"
#include "core/qor_unbounded_unsigned_integer.h"

#include <bit>
#include <cmath>
#include <concepts>
#include <cstring>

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
    // Whether the upper boundary reaches 10^k, which then takes one more place. It belongs to the
    // interval only when rounding up is allowed there: the double nearest 1e23 lies half a gap
    // below it, and its digits start at 10^22.
    const auto high_reaches = [&] { return m_round_up ? compare_high() >= 0 : compare_high() > 0; };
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
        while (high_reaches()) {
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
            if (!high_reaches())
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

namespace
{
using u128 = unsigned __int128;

// floor(log10(2^e)), floor(log10(3/4 × 2^e)) and floor(log2(10^e)), exact over the exponents of doubles.
constexpr int32_t floor_log10_pow2(int32_t e) noexcept
{
    return int32_t((int64_t(e) * 661'971'961'083) >> 41);
}
constexpr int32_t floor_log10_three_quarters_pow2(int32_t e) noexcept
{
    return int32_t((int64_t(e) * 661'971'961'083 - 274'743'187'321) >> 41);
}
constexpr int32_t floor_log2_pow10(int32_t e) noexcept
{
    return int32_t((int64_t(e) * 913'124'641'741) >> 38);
}

constexpr int32_t min_scale = -324;
constexpr int32_t max_scale = 292;
constexpr uint64_t low_63_bits = (uint64_t(1) << 63) - 1;

// g = high × 2^63 + low, with 2^125 ≤ g < 2^126.
struct scale
{
    uint64_t high;
    uint64_t low;
};

// For each k, g = floor(10^-k × 2^-r) + 1 with r = floor(log2(10^-k)) - 125: the powers of ten with 126
// significant bits, rounded up. Computed exactly, at compile time, on numbers of 19 words.
struct scale_table
{
    static constexpr int32_t number_words = 19;
    static constexpr int32_t top_bit = 64 * (number_words - 1);
    using number = uint64_t[number_words];

    scale entries[max_scale - min_scale + 1];

    // The 128 bits of n from bit `from` up, for from ≥ 0, or n shifted left by -from.
    static constexpr u128 bits_of(const number& n, int32_t from)
    {
        if (from < 0)
            return (u128(n[1]) << 64 | n[0]) << -from;
        const int32_t word = from / 64;
        const int32_t bit = from % 64;
        const auto at = [&](int32_t i) { return i < number_words ? n[i] : uint64_t(0); };
        const u128 low = (u128(at(word + 1)) << 64 | at(word)) >> bit;
        return bit == 0 ? low : low | u128(at(word + 2)) << (128 - bit);
    }

    constexpr void set(int32_t k, u128 floor)
    {
        const u128 g = floor + 1;
        // Every entry has 126 bits; anything else stops the compilation here.
        if (g >> 125 != 1)
            throw "scale out of range";
        entries[k - min_scale] = {uint64_t(g >> 63), uint64_t(g) & low_63_bits};
    }

    constexpr scale_table() : entries()
    {
        // 10^n for k = -n ≤ 0: its top 126 bits.
        number power = {1};
        for (int32_t n = 0; n <= -min_scale; ++n) {
            set(-n, bits_of(power, floor_log2_pow10(n) - 125));
            uint64_t carry = 0;
            for (uint64_t& w : power) {
                const u128 t = u128(w) * 10 + carry;
                w = uint64_t(t);
                carry = uint64_t(t >> 64);
            }
        }
        // floor(2^R / 10^k) for k > 0, where R = 125 - floor(log2(10^-k)), as floor(2^top / 10^k) >> (top - R);
        // the quotients by ten one after another are exact floors.
        number quotient = {};
        quotient[number_words - 1] = 1;
        for (int32_t k = 1; k <= max_scale; ++k) {
            u128 remainder = 0;
            for (int32_t i = number_words - 1; i >= 0; --i) {
                const u128 current = remainder << 64 | quotient[i];
                quotient[i] = uint64_t(current / 10);
                remainder = current % 10;
            }
            set(k, bits_of(quotient, top_bit - (125 - floor_log2_pow10(-k))));
        }
    }
};
constexpr scale_table scales;

// The product g × cp / 2^127 rounded to odd: below an even number exactly when the exact product is.
uint64_t round_to_odd(const scale& g, uint64_t cp) noexcept
{
    const uint64_t x1 = uint64_t(u128(g.low) * cp >> 64);
    const u128 y = u128(g.high) * cp;
    const uint64_t z = (uint64_t(y) >> 1) + x1;
    const uint64_t above = uint64_t(y >> 64) + (z >> 63);
    return above | (((z & low_63_bits) + low_63_bits) >> 63);
}

struct decimal
{
    uint64_t significand;
    int32_t exponent;
};

// The shortest-and-nearest search of a double c × 2^q in the form of Giulietti's Schubfach, with
// both ends of the interval open and a tie taking the lower decimal. False where s < 100, which
// only the smallest subnormals reach.
bool search_shortest(decimal& out, uint64_t c, int32_t q) noexcept
{
    constexpr uint64_t hidden_bit = uint64_t(1) << 52;
    const uint64_t cb = c << 2;
    const uint64_t cbr = cb + 2;
    uint64_t cbl = cb - 2;
    int32_t k = floor_log10_pow2(q);
    if (c == hidden_bit && q != -1074) {
        // The lower neighbour is half as far: the interval is three quarters as wide.
        cbl = cb - 1;
        k = floor_log10_three_quarters_pow2(q);
    }
    const int32_t h = q + floor_log2_pow10(-k) + 2;
    const scale& g = scales.entries[k - min_scale];
    const uint64_t vb = round_to_odd(g, cb << h);
    const uint64_t vbl = round_to_odd(g, cbl << h);
    const uint64_t vbr = round_to_odd(g, cbr << h);
    const uint64_t s = vb >> 2;
    if (s < 100)
        return false;
    // At most one decimal of one digit fewer lies in the interval.
    const uint64_t sp10 = s / 10 * 10;
    const uint64_t tp10 = sp10 + 10;
    const bool upin = vbl < sp10 << 2;
    const bool wpin = tp10 << 2 < vbr;
    if (upin != wpin) {
        out = {upin ? sp10 : tp10, k};
        return true;
    }
    const uint64_t t = s + 1;
    const bool uin = vbl < s << 2;
    const bool win = t << 2 < vbr;
    if (uin != win) {
        out = {uin ? s : t, k};
        return true;
    }
    const int64_t distance = int64_t(vb - ((s + t) << 1));
    out = {distance <= 0 ? s : t, k};
    return true;
}
} // namespace

bool shortest_digits(decimal_digits& out, double value) noexcept
{
    const uint64_t bits = std::bit_cast<uint64_t>(value) & ~(uint64_t(1) << 63);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const int32_t biased = int32_t(bits >> 52);
    decimal d = {0, 0};
    if (biased != 0) {
        const uint64_t c = fraction | uint64_t(1) << 52;
        const int32_t q = biased - 1075;
        // An integer below 2^53 is its own shortest text.
        if (q < 0 && q > -53 && (c >> -q) << -q == c)
            d = {c >> -q, 0};
        else if (!search_shortest(d, c, q))
            return false;
    } else if (fraction != 0 && !search_shortest(d, fraction, -1074)) {
        return false;
    }
    // The zeros of a short decimal's significand go in a few steps, most at once.
    if (d.significand != 0) {
        while (d.significand % 100'000'000 == 0) {
            d.significand /= 100'000'000;
            d.exponent += 8;
        }
        if (d.significand % 10'000 == 0) {
            d.significand /= 10'000;
            d.exponent += 4;
        }
        if (d.significand % 100 == 0) {
            d.significand /= 100;
            d.exponent += 2;
        }
        if (d.significand % 10 == 0) {
            d.significand /= 10;
            d.exponent += 1;
        }
    }
    out.count = decimal_length(d.significand);
    write_decimal_backward(out.digits + out.count, d.significand);
    out.first = d.exponent + out.count - 1;
    return true;
}
} // namespace hidden

namespace format
{
namespace
{
using qor::hidden::decimal_digits;

// Text gathered on the stack and appended in pieces, so that a character costs a store.
class text_sink
{
public:
    static constexpr int32_t room = 128;

    explicit text_sink(string& out) noexcept : m_out(out) {}

    // Room for n characters (up to `room`) to be written at the pointer, then passed to done().
    char* reserve(int32_t n)
    {
        if (n > room - m_used)
            flush();
        return m_text + m_used;
    }
    void done(const char* end) noexcept { m_used = int32_t(end - m_text); }

    void put(char c)
    {
        if (m_used == room)
            flush();
        m_text[m_used++] = c;
    }
    void put(const char* text, int32_t n)
    {
        if (n > room - m_used) {
            flush();
            m_out.append(array_const_ref<char>(text, n));
            return;
        }
        std::memcpy(m_text + m_used, text, size_t(n));
        m_used += n;
    }
    void fill(char c, int32_t n)
    {
        if (n <= 0)
            return;
        if (n > room - m_used) {
            flush();
            m_out.append(c, n);
            return;
        }
        std::memset(m_text + m_used, c, size_t(n));
        m_used += n;
    }
    void flush()
    {
        m_out.append(array_const_ref<char>(m_text, m_used));
        m_used = 0;
    }

private:
    string& m_out;
    char m_text[room];
    int32_t m_used = 0;
};

// The sign a format writes: "-" for negatives, else "+" or " " when its flags ask for one, else none.
char sign_of(bool negative, const numeric_spec& spec) noexcept
{
    return negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
}

void put_positional(text_sink& out, const decimal_digits& d, int32_t precision)
{
    const bool shortest = precision == numeric_spec::unspecified_precision;
    if (d.first < 0) {
        out.put("0.", 2);
        out.fill('0', shortest || -d.first - 1 < precision ? -d.first - 1 : precision);
    }
    // The shortest form ends with the digits, or at the first place after the point.
    const int32_t last = shortest ? -1 : -precision;
    int32_t position = d.first;
    for (int32_t i = 0; i < d.count && (shortest || position >= last); ++i, --position) {
        out.put(d.digits[i]);
        if (position == 0)
            out.put('.');
    }
    if (position >= 0) {
        out.fill('0', position + 1);
        out.put('.');
        position = -1;
    }
    if (position >= last)
        out.fill('0', position - last + 1);
}

void put_exponential(text_sink& out, const decimal_digits& d, const numeric_spec& spec, bool upper)
{
    const bool shortest = spec.precision == numeric_spec::unspecified_precision;
    const int32_t written = shortest ? d.count - 1 : (d.count - 1 < spec.precision ? d.count - 1 : spec.precision);
    // The digits go over in two fixed copies that stay within the digit buffer.
    static_assert(decimal_digits::capacity >= 1 + 31 && text_sink::room >= 2 + 31);
    char* p = out.reserve(2 + 32);
    *p++ = d.digits[0];
    *p++ = '.';
    std::memcpy(p, d.digits + 1, 16);
    std::memcpy(p + 16, d.digits + 17, 15);
    p += written;
    if (shortest && d.count == 1)
        *p++ = '0';
    out.done(p);
    if (!shortest)
        out.fill('0', spec.precision - written);
    p = out.reserve(2 + 11);
    *p++ = upper ? 'E' : 'e';
    // The exponent takes the format's sign flags and nothing else.
    if (const char sign = sign_of(d.first < 0, spec))
        *p++ = sign;
    char text[11];
    const char* start = qor::hidden::write_decimal_backward(text + 11, d.first < 0 ? 0 - uint64_t(int64_t(d.first))
                                                                                   : uint64_t(d.first));
    const int32_t n = int32_t(text + 11 - start);
    std::memcpy(p, start, size_t(n));
    out.done(p + n);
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
void generate(decimal_digits& out, const split_value& value, qor::hidden::dragon4_mode mode, int32_t cutoff)
{
    Generator generator(value, mode, cutoff);
    qor::hidden::decimal_digit d = generator.next();
    out.first = d.position;
    out.count = 0;
    for (; d.digit >= 0 && out.count < decimal_digits::capacity; d = generator.next())
        out.digits[out.count++] = char('0' + d.digit);
}

// Whether 2^e ≤ 10^-places: a gap of 2^e then fits within the last place of the fixed form.
bool gap_within_place(int32_t e, int32_t places) noexcept
{
    if (places == 0)
        return e <= 0;
    // No double's gap is as small as 10^-330.
    return places < 330 && -e > qor::hidden::floor_log2_pow10(places);
}

enum class path
{
    exact,  // Dragon4
    search, // the shortest search
    fixed,  // the fixed-point writer: the exact value rounded half up at the last place
};

// Which path gives Dragon4's digits for a double. With a precision after the point, Dragon4 rounds
// with the larger of each gap and the unit of the last place: where both gaps fit the unit, that is
// the exact value rounded half up at the last place; where neither does, the shortest digits, then
// zeros. Only powers of two can fall between.
path path_for(const split_value& value, bool positional, int32_t precision, bool exact) noexcept
{
    if (exact)
        return path::exact;
    if (precision == numeric_spec::unspecified_precision)
        return path::search;
    if (!positional)
        return path::exact;
    if (gap_within_place(value.exponent, precision))
        return path::fixed;
    if (!gap_within_place(value.exponent - (value.lower_gap_halved ? 1 : 0), precision))
        return path::search;
    return path::exact;
}

template <typename Generator, typename Value>
void append_value(string& out, Value number, const split_value& value, array_const_ref<char> spec_text, bool exact)
{
    numeric_spec spec = numeric_spec::parse(spec_text, numeric_spec::floating_defaults());
    const bool upper = spec.conversion >= 'A' && spec.conversion <= 'Z';
    const int32_t start = out.size();
    if (const char sign = sign_of(value.negative && !value.nan, spec))
        out.push_back(sign);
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
    text_sink sink(out);
    decimal_digits digits;
    bool found = false;
    if constexpr (std::same_as<Value, double>) {
        const double magnitude = number < 0 ? -number : number;
        switch (path_for(value, positional, spec.precision, exact)) {
        case path::fixed: {
            qor::hidden::fixed_point_text text;
            qor::hidden::write_fixed_point(text, magnitude, spec.precision, true);
            sink.put(text.text, text.length);
            sink.fill('0', text.trailing_zeros);
            if (spec.precision == 0)
                sink.put('.');
            sink.flush();
            pad(out, start, after_sign, spec, true);
            return;
        }
        case path::search:
            found = qor::hidden::shortest_digits(digits, magnitude);
            break;
        case path::exact:
            break;
        }
    }
    if (!found)
        generate<Generator>(digits, value, mode, cutoff);
    if (positional)
        put_positional(sink, digits, spec.precision);
    else
        put_exponential(sink, digits, spec, upper);
    sink.flush();
    pad(out, start, after_sign, spec, true);
}

// The shortest exponential form after the sign: what put_exponential writes for the shortest digits.
char* put_shortest_exponential(char* p, const decimal_digits& d) noexcept
{
    *p++ = d.digits[0];
    *p++ = '.';
    if (d.count == 1) {
        *p++ = '0';
    } else {
        std::memcpy(p, d.digits + 1, size_t(d.count - 1));
        p += d.count - 1;
    }
    *p++ = 'e';
    if (d.first < 0)
        *p++ = '-';
    char exponent[11];
    const char* start = qor::hidden::write_decimal_backward(exponent + 11, d.first < 0 ? 0 - uint64_t(int64_t(d.first))
                                                                                       : uint64_t(d.first));
    const int32_t n = int32_t(exponent + 11 - start);
    std::memcpy(p, start, size_t(n));
    return p + n;
}

// The shortest positional form after the sign, as put_positional writes it, for a first digit at 10^20 at most:
// the digits, zeros up to the point, and at least one digit after it.
char* put_shortest_positional(char* p, const decimal_digits& d) noexcept
{
    if (d.first < 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', size_t(-d.first - 1));
        p += -d.first - 1;
        std::memcpy(p, d.digits, size_t(d.count));
        return p + d.count;
    }
    const int32_t whole = d.first + 1;
    const int32_t before_point = d.count < whole ? d.count : whole;
    std::memcpy(p, d.digits, size_t(before_point));
    p += before_point;
    std::memset(p, '0', size_t(whole - before_point));
    p += whole - before_point;
    *p++ = '.';
    if (d.count <= whole) {
        *p++ = '0';
        return p;
    }
    std::memcpy(p, d.digits + whole, size_t(d.count - whole));
    return p + d.count - whole;
}

// The form when no format is given, the most common one, written in one go: the shortest exponential form with
// only a minus sign before. False for the values that the search leaves.
bool append_plain_shortest(string& out, double value)
{
    decimal_digits d;
    if (!qor::hidden::shortest_digits(d, value < 0 ? -value : value))
        return false;
    char text[2 + decimal_digits::capacity + 8];
    char* p = text;
    if (std::signbit(value))
        *p++ = '-';
    p = put_shortest_exponential(p, d);
    out.append(array_const_ref<char>(text, int32_t(p - text)));
    return true;
}
} // namespace

void append_double_argument(string& out, double value, array_const_ref<char> spec)
{
    if (spec.empty() && std::isfinite(value) && append_plain_shortest(out, value))
        return;
    append_value<qor::hidden::dragon4<1074, 64>>(out, value, split_double(value), spec, false);
}
void append_double_argument(string& out, float value, array_const_ref<char> spec)
{
    append_value<qor::hidden::dragon4<149, 32>>(out, value, split_float(value), spec, true);
}

int32_t write_shortest_round_trip(char (&text)[32], double value) noexcept
{
    if (!std::isfinite(value))
        return 0;
    decimal_digits d;
    if (!qor::hidden::shortest_digits(d, value < 0 ? -value : value))
        generate<qor::hidden::dragon4<1074, 64>>(d, split_double(value), qor::hidden::dragon4_mode::shortest, 0);
    char* p = text;
    if (std::signbit(value))
        *p++ = '-';
    p = d.first >= -6 && d.first <= 20 ? put_shortest_positional(p, d) : put_shortest_exponential(p, d);
    return int32_t(p - text);
}
} // namespace format

void hidden::append_double_exactly(string& out, double value, array_const_ref<char> spec)
{
    format::append_value<dragon4<1074, 64>>(out, value, format::split_double(value), spec, true);
}
} // namespace qor
