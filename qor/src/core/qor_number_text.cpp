/*
 * Turns text into integers within a caller's range and turns numbers into text, without locale or
 * stream state. The parsers share one digit loop, read_digits, which checks against a maximum as
 * it goes; the store helpers then apply the remaining limits and write the results only on
 * success. Fixed-point output splits a double into integer and fraction parts held as exact
 * integers, picks a fast 64/128-bit path or a limb-based one by size, and rounds once at the last
 * requested digit. write_fixed_point reports zeros beyond the generated digits as a count, which
 * format_fixed then appends, so its buffer need not hold them.
 */
#include "core/qor_number_text.h"

#include "core/qor_decimal_scan.h"
#include "core/qor_exception.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace qor
{
namespace
{
constexpr uint64_t all_ones = ~uint64_t(0);
constexpr uint64_t sign_bit = uint64_t(1) << 63;

using hidden::digit_run;
using hidden::is_decimal_digit;
using hidden::scan_digits;

// The value of a digit in 0-9, a-f or A-F; 16 for anything else.
template <typename Ch>
constexpr uint32_t digit_value(Ch c) noexcept
{
    const uint32_t u = uint32_t(static_cast<std::make_unsigned_t<Ch>>(c));
    // The unsigned subtraction wraps for characters below '0', so one comparison tests both ends
    // of the range.
    if (u - uint32_t('0') < 10u)
        return u - uint32_t('0');
    // Setting bit 0x20 folds A-F onto a-f: 'B' (0x42) becomes 'b' (0x62) and gives 11.
    const uint32_t lower = u | 0x20u;
    if (u < 0x80u && lower - uint32_t('a') < 6u)
        return lower - uint32_t('a') + 10u;
    // 16 is not below any base the parsers accept, so the test d >= base in read_digits also stops
    // at non-digits.
    return 16;
}

// Reads exactly count digits. On failure value is untouched, but position has already moved past
// the digits that were read. The callers ask for at most four digits, so 9999 is the largest
// result and fits int16_t.
bool read_fixed_digits(array_const_ref<char> text, int32_t& position, int16_t& value, int32_t count) noexcept
{
    int16_t read = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (position < 0 || position >= text.size() || !is_decimal_digit(text[position]))
            return false;
        read = int16_t(read * 10 + (text[position] - '0'));
        ++position;
    }
    value = read;
    return true;
}

// Reads digits of the base from text[i]. The parse fails (-1) without a digit or when the value
// would pass max; otherwise returns the index after the last digit.
template <typename Ch>
int32_t read_digits(uint64_t& value, uint64_t max, uint32_t base, array_const_ref<Ch> text, int32_t i) noexcept
{
    // Remembered so that a run with no digit at all can be told from a value of zero.
    const int32_t first = i;
    // Divided once: a division per digit costs more than the rest of the loop.
    const uint64_t limit = max / base;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const uint32_t d = digit_value(text[i]);
        if (d >= base)
            break;
        // The order matters: d > max keeps max - d from wrapping, and v > limit keeps v * base
        // from wrapping. With max 255 and base 10, limit is 25; "255" passes because 250 > 250 is
        // false, while "256" fails because 250 > 249.
        if (d > max || v > limit || v * base > max - d)
            return -1;
        v = v * base + d;
    }
    if (i == first)
        return -1;
    value = v;
    return i;
}

// Takes off one leading sign; false for empty text and for a sign with nothing after it.
template <typename Ch>
bool skip_sign(array_const_ref<Ch> text, int32_t& i, bool& negative) noexcept
{
    // A caller must not use i or negative after a false result; for empty text neither is written
    // here.
    if (text.empty())
        return false;
    negative = text[0] == Ch('-');
    i = negative || text[0] == Ch('+') ? 1 : 0;
    return i < text.size();
}

template <typename Ch>
bool store_unsigned(uint64_t& value, uint64_t parsed, uint64_t min, array_const_ref<Ch> text, int32_t end,
                    array_const_ref<Ch>* rest) noexcept
{
    // Only the minimum is left to test, as read_digits has already refused anything above the
    // maximum. Neither value nor rest changes on failure.
    if (parsed < min)
        return false;
    // rest is optional. Parsing "12ab" in base 10 stores 12 and leaves "ab" here.
    if (rest)
        *rest = text.slice(end);
    value = parsed;
    return true;
}

template <typename Ch>
bool store_signed(int64_t& value, bool negative, uint64_t magnitude, int64_t min, int64_t max, array_const_ref<Ch> text,
                  int32_t end, array_const_ref<Ch>* rest) noexcept
{
    // The negative side reaches one further than the positive: 2^63 is accepted after a minus
    // sign, 2^63 - 1 at most without one. Testing this first keeps the conversion below within
    // int64_t.
    if (magnitude > (negative ? sign_bit : sign_bit - 1))
        return false;
    // The negation is done in unsigned arithmetic, where it wraps, so a magnitude of 2^63 becomes
    // the smallest int64_t without a signed overflow.
    const int64_t v = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    if (v < min || v > max)
        return false;
    if (rest)
        *rest = text.slice(end);
    value = v;
    return true;
}

constexpr bool valid_base(int32_t base) noexcept
{
    // The lower bound also keeps zero away from the division in read_digits; the upper one matches
    // the digits that digit_value knows.
    return base >= 2 && base <= 16;
}

template <typename Ch>
bool unsigned_digits(uint64_t& value, uint64_t min, uint64_t max, int32_t base, array_const_ref<Ch> text,
                     array_const_ref<Ch>* rest) noexcept
{
    uint64_t parsed = 0;
    // No sign is skipped here, so "+5" and "-0" both fail for lack of a leading digit.
    const int32_t end = valid_base(base) ? read_digits(parsed, max, uint32_t(base), text, 0) : -1;
    return end >= 0 && store_unsigned(value, parsed, min, text, end, rest);
}

template <typename Ch>
bool signed_digits(int64_t& value, int64_t min, int64_t max, int32_t base, array_const_ref<Ch> text,
                   array_const_ref<Ch>* rest) noexcept
{
    int32_t i = 0;
    bool negative = false;
    if (!valid_base(base) || !skip_sign(text, i, negative))
        return false;
    uint64_t magnitude = 0;
    // Read against the full 64-bit range, since the limit depends on the sign; store_signed
    // narrows it afterwards.
    const int32_t end = read_digits(magnitude, all_ones, uint32_t(base), text, i);
    return end >= 0 && store_signed(value, negative, magnitude, min, max, text, end, rest);
}

// A "-" keeps the caller's min but lowers max to 0, so only a zero in range can follow it.
bool signed_form_unsigned(uint64_t& value, uint64_t min, uint64_t max, uint32_t base, array_const_ref<char> text,
                          array_const_ref<char>* rest) noexcept
{
    int32_t i = 0;
    bool negative = false;
    if (!skip_sign(text, i, negative))
        return false;
    uint64_t parsed = 0;
    // With max 0 the first non-zero digit fails at once: "-0" and "-000" give 0, "-1" is refused.
    const int32_t end = read_digits(parsed, negative ? 0 : max, base, text, i);
    return end >= 0 && store_unsigned(value, parsed, min, text, end, rest);
}

// The base of the C integer literal at text[i]; moves i past a "0x" prefix.
uint32_t c_integer_base(array_const_ref<char> text, int32_t& i) noexcept
{
    // Needs at least one character at i, which a successful skip_sign guarantees.
    if (text[i] != '0')
        return 10;
    if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        // Both prefix characters are skipped, so "0x" with no digit after it fails in read_digits.
        i += 2;
        return 16;
    }
    // The leading 0 is not skipped: it is itself an octal digit, so a plain "0" still parses. "08"
    // gives 0 and stops in front of the 8.
    return 8;
}

// A half-open index range, begin up to but excluding limit.
struct window
{
    int32_t begin;
    int32_t limit;
};

// Brings any start and count into the text. A negative start becomes 0 without shortening count,
// and a negative count gives an empty window. For five characters, start 3 and count 10 give {3,
// 5}.
window clip(array_const_ref<char> text, int32_t start, int32_t count) noexcept
{
    const int32_t begin = start < 0 ? 0 : (start > text.size() ? text.size() : start);
    // Comparing count with the room left, rather than adding it to begin first, avoids an overflow
    // for a huge count.
    const int32_t room = text.size() - begin;
    return {begin, begin + (count < 0 ? 0 : (count > room ? room : count))};
}

// Powers up to 10^22 are exactly representable as doubles, so the table adds no rounding error.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^9 is the largest power of ten that fits a 32-bit limb, so each long division yields nine
// decimal digits.
constexpr uint32_t chunk_base = 1000000000u;

// An unsigned integer of up to 1024 bits (the integer part of any double) as 32-bit limbs, low first.
struct big_integer
{
    uint32_t limbs[33] = {};
    int32_t size = 0;

    // m * 2^shift with m below 2^53.
    big_integer(uint64_t m, int32_t shift) noexcept
    {
        const int32_t at = shift / 32;
        const int32_t bits = shift % 32;
        const uint64_t low = m << bits;
        const uint64_t high = bits ? m >> (64 - bits) : 0;
        limbs[at] = uint32_t(low);
        limbs[at + 1] = uint32_t(low >> 32);
        limbs[at + 2] = uint32_t(high);
        size = at + 3;
        trim();
    }
    void trim() noexcept
    {
        while (size > 0 && limbs[size - 1] == 0)
            --size;
    }
    // Divides by 10^9 and returns the remainder.
    uint32_t divide_by_chunk() noexcept
    {
        // Schoolbook division from the top limb down. The remainder stays below 10^9, so current
        // fits 64 bits and each quotient fits its 32-bit limb.
        uint64_t remainder = 0;
        for (int32_t j = size; j-- > 0;) {
            const uint64_t current = (remainder << 32) | limbs[j];
            limbs[j] = uint32_t(current / chunk_base);
            remainder = current % chunk_base;
        }
        // Dropping the emptied top limbs shortens the next division and lets size reach 0, which
        // ends the loop in decimal_chunks.
        trim();
        return uint32_t(remainder);
    }
};

// Base-10^9 chunks of an integer, least significant first.
struct decimal_chunks
{
    uint32_t values[36];
    int32_t count = 0;

    // Takes its number by value because the repeated division consumes it. The body runs before
    // the test, so zero still yields one chunk and write has a top chunk to start from.
    explicit decimal_chunks(big_integer v) noexcept
    {
        do {
            values[count++] = v.divide_by_chunk();
        } while (v.size != 0);
    }

    char* write(char* p, const char* end) const
    {
        // The top chunk goes out without leading zeros. The terminator that this call adds is
        // overwritten by the next chunk.
        p += hidden::write_unsigned_digits(array_ref<char>(p, int32_t(end - p)), values[count - 1], 10);
        for (int32_t i = count - 1; i-- > 0;) {
            uint32_t v = values[i];
            // Lower chunks are padded to nine digits: the chunks {42, 5} give "5" and then
            // "000000042".
            for (int32_t j = 9; j-- > 0;) {
                p[j] = char('0' + v % 10);
                v /= 10;
            }
            p += 9;
        }
        return p;
    }
};

// The fraction r / 2^k (k up to 1074) as 32-bit limbs, low first, scaled to the denominator 2^(32 n).
struct binary_fraction
{
    uint32_t limbs[34] = {};
    int32_t size;
    int32_t low = 0;

    // Requires r below 2^k and k of at least 1. Shifting r up by 32 * size - k makes the
    // denominator a whole number of limbs: 1/2 has size 1 and shift 31, giving the limb
    // 0x80000000.
    binary_fraction(uint64_t r, int32_t k) noexcept : size((k + 31) / 32)
    {
        const int32_t shift = 32 * size - k;
        const uint64_t low_bits = r << shift;
        // A shift by 64 would be undefined, so a zero shift is handled apart.
        const uint64_t high_bits = shift ? r >> (64 - shift) : 0;
        const uint32_t parts[3] = {uint32_t(low_bits), uint32_t(low_bits >> 32), uint32_t(high_bits)};
        for (int32_t j = 0; j < 3 && j < size; ++j)
            limbs[j] = parts[j];
        skip_zero_limbs();
    }
    bool is_zero() const noexcept { return low == size; }
    // The top bit of the top limb has the weight one half.
    bool at_least_half() const noexcept { return !is_zero() && (limbs[size - 1] & 0x80000000u) != 0; }
    // Multiplies by ten and returns the integer digit that leaves the fraction.
    char next_digit() noexcept
    {
        // The carry stays at 9 or less, so the product fits 64 bits, and the carry out of the top
        // limb is the digit. For 1/2, 0x80000000 * 10 is 5 * 2^32: the digit is '5' and the
        // fraction is now zero.
        uint64_t carry = 0;
        for (int32_t j = low; j < size; ++j) {
            const uint64_t t = uint64_t(limbs[j]) * 10u + carry;
            limbs[j] = uint32_t(t);
            carry = t >> 32;
        }
        skip_zero_limbs();
        return char('0' + carry);
    }

private:
    // Limbs below the lowest non-zero one stay zero under multiplication.
    void skip_zero_limbs() noexcept
    {
        while (low < size && limbs[low] == 0)
            ++low;
    }
};

char* copy_decimal(char* p, uint64_t value) noexcept
{
    // The largest uint64_t has 20 decimal digits.
    char digits[20];
    const char* start = hidden::write_decimal_backward(digits + 20, value);
    const size_t n = size_t(digits + 20 - start);
    std::memcpy(p, start, n);
    return p + n;
}

// The `decimals` digits (up to 19) of the fraction r / 2^k (k up to 64), rounded half up at the last
// one in a single 128-bit product; true when the rounding carries into the integer part.
bool scaled_fraction_digits(char* out, uint64_t r, int32_t k, int32_t decimals) noexcept
{
    using u128 = unsigned __int128;
    // 10^19 still fits 64 bits and 10^20 does not, hence the limit on decimals.
    uint64_t scale = 1;
    for (int32_t i = 0; i < decimals; ++i)
        scale *= 10;
    // Example: 5/8 with two decimals gives 5 * 100 = 500; 500 >> 3 is 62 with remainder 4, which
    // is half of 8, so the digits become 63.
    const u128 product = u128(r) * scale;
    uint64_t digits = uint64_t(product >> k);
    const u128 remainder = product - (u128(digits) << k);
    if (remainder >= u128(1) << (k - 1))
        ++digits;
    // Rounding can reach the scale itself: 31/32 with one decimal gives 9, rounds to 10, and
    // leaves a 0 here plus one for the integer part.
    const bool carry = digits == scale;
    if (decimals > 0) {
        char* start = hidden::write_decimal_backward(out + decimals, carry ? 0 : digits);
        // The digits are written right-aligned, so 5 with three decimals needs "00" in front of
        // it.
        std::memset(out, '0', size_t(start - out));
    }
    return carry;
}

char* copy_text(char* p, const char* text) noexcept
{
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}
} // namespace

// Accepts digits only, with no sign; parse_unsigned_decimal and parse_unsigned_hex are the forms
// that take one.
bool parse_unsigned(uint64_t& value, uint64_t min, uint64_t max, int32_t base, array_const_ref<char> text,
                    array_const_ref<char>* rest) noexcept
{
    return unsigned_digits(value, min, max, base, text, rest);
}

bool parse_unsigned(uint64_t& value, uint64_t min, uint64_t max, int32_t base, array_const_ref<char16_t> text,
                    array_const_ref<char16_t>* rest) noexcept
{
    return unsigned_digits(value, min, max, base, text, rest);
}

bool parse_signed(int64_t& value, int64_t min, int64_t max, int32_t base, array_const_ref<char> text,
                  array_const_ref<char>* rest) noexcept
{
    return signed_digits(value, min, max, base, text, rest);
}

bool parse_signed(int64_t& value, int64_t min, int64_t max, int32_t base, array_const_ref<char16_t> text,
                  array_const_ref<char16_t>* rest) noexcept
{
    return signed_digits(value, min, max, base, text, rest);
}

bool parse_signed_decimal(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                          array_const_ref<char>* rest) noexcept
{
    return signed_digits(value, min, max, 10, text, rest);
}

bool parse_signed_decimal(int64_t& value, int64_t min, int64_t max, array_const_ref<char16_t> text,
                          array_const_ref<char16_t>* rest) noexcept
{
    return signed_digits(value, min, max, 10, text, rest);
}

bool parse_signed_hex(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                      array_const_ref<char>* rest) noexcept
{
    return signed_digits(value, min, max, 16, text, rest);
}

bool parse_unsigned_decimal(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                            array_const_ref<char>* rest) noexcept
{
    return signed_form_unsigned(value, min, max, 10, text, rest);
}

bool parse_unsigned_hex(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                        array_const_ref<char>* rest) noexcept
{
    return signed_form_unsigned(value, min, max, 16, text, rest);
}

bool parse_signed_c_integer(int64_t& value, int64_t min, int64_t max, array_const_ref<char> text,
                            array_const_ref<char>* rest) noexcept
{
    int32_t i = 0;
    bool negative = false;
    if (!skip_sign(text, i, negative))
        return false;
    // The prefix is looked for after the sign: "-0x10" has its digits at index 3 and gives -16.
    const uint32_t base = c_integer_base(text, i);
    uint64_t magnitude = 0;
    const int32_t end = read_digits(magnitude, all_ones, base, text, i);
    return end >= 0 && store_signed(value, negative, magnitude, min, max, text, end, rest);
}

bool parse_unsigned_c_integer(uint64_t& value, uint64_t min, uint64_t max, array_const_ref<char> text,
                              array_const_ref<char>* rest) noexcept
{
    int32_t i = 0;
    bool negative = false;
    if (!skip_sign(text, i, negative))
        return false;
    const uint32_t base = c_integer_base(text, i);
    uint64_t parsed = 0;
    const int32_t end = read_digits(parsed, negative ? 0 : max, base, text, i);
    return end >= 0 && store_unsigned(value, parsed, min, text, end, rest);
}

namespace hidden
{
// n must not be negative, since it indexes the table directly; beyond the table std::pow takes
// over.
double power_of_ten(int32_t n) noexcept
{
    return n < int32_t(std::size(powers_of_ten)) ? powers_of_ten[n] : std::pow(10.0, double(n));
}

scanned_u32 scan_decimal_u32(array_const_ref<char> text, int32_t start, int32_t count) noexcept
{
    const window w = clip(text, start, count);
    int32_t i = w.begin;
    // A plus sign is skipped only when a digit inside the window follows, so a lone '+' is left in
    // place for the scan.
    if (i + 1 < w.limit && text[i] == '+' && is_decimal_digit(text[i + 1]))
        ++i;
    const digit_run run = scan_digits(text, i, w.limit);
    // An overflowing run saturates to the largest value with the flag set, and still reports where
    // the scan ended.
    if (run.overflow)
        return {0xFFFFFFFFu, true, run.end};
    return {run.value, false, run.end};
}

int32_t write_unsigned_digits(array_ref<char> out, uint32_t value, uint32_t base)
{
    throw_general_exception_if(base < 2 || base > 16, "base < 2 || base > 16", QOR_LOCATION);
    // Base 2 is the longest case, with 32 digits.
    char digits[32];
    int32_t n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    // The test uses >= because the terminator needs a place too. It comes before any write, so out
    // is unchanged when this raises.
    if (n >= out.size())
        raise_requested_capacity_too_large(QOR_LOCATION);
    for (int32_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

// Works on the exact binary value m * 2^e of x, so every digit printed is exact.
void write_fixed_point(fixed_point_text& out, double x, int32_t decimals, bool keep_zero_fraction) noexcept
{
    char* p = out.text;
    const char* const end = out.text + fixed_point_text::capacity;
    out.trailing_zeros = 0;
    // NaN is handled before the sign, so it prints without a minus.
    if (std::isnan(x)) {
        out.length = int32_t(copy_text(p, "nan") - out.text);
        return;
    }
    // Negative zero does not compare below 0 and prints without a minus. Working on the magnitude
    // from here on makes rounding half up mean half away from zero.
    if (x < 0) {
        *p++ = '-';
        x = -x;
    }
    if (std::isinf(x)) {
        out.length = int32_t(copy_text(p, "inf") - out.text);
        return;
    }

    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int32_t biased_exponent = int32_t((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    // Zero and subnormals have no implicit leading bit and share this fixed exponent.
    int32_t e = -1074;
    if (biased_exponent != 0) {
        m |= uint64_t(1) << 52;
        // 1075 is the exponent bias 1023 plus the 52 mantissa bits, which turns the mantissa into
        // an integer.
        e = biased_exponent - 1075;
    }
    // Removing trailing zero bits makes e as large as possible, so whole numbers skip the fraction
    // work: 1.5 becomes 3 * 2^-1. Zero is left out because shifting by its 64 zero bits would be
    // undefined; it keeps e = -1074 and takes the fraction branch with nothing to generate.
    if (m != 0) {
        const int32_t zeros = std::countr_zero(m);
        m >>= zeros;
        e += zeros;
    }

    // A fraction over 2^k ends after at most k decimal digits, as every multiplication by ten
    // removes a factor of two, so 1074 places suffice for the digit loop.
    char fraction[1074];
    int32_t generated = 0;
    bool carry = false;
    uint64_t integer = m;
    if (e < 0) {
        const int32_t k = -e;
        // m is below 2^53, so from k = 64 on the integer part is zero and all of m is fraction;
        // the test also avoids an undefined shift.
        integer = k < 64 ? m >> k : 0;
        const uint64_t rest_bits = k < 64 ? m & ((uint64_t(1) << k) - 1) : m;
        // The fast path produces every requested digit, including zeros at the end; 1.5 with two
        // decimals gives "50" in one product.
        if (k <= 64 && decimals >= 0 && decimals <= 19) {
            generated = decimals;
            carry = scaled_fraction_digits(fraction, rest_bits, k, decimals);
        } else {
            // This path stops early once nothing remains: 0.5 with 25 decimals generates just "5"
            // and leaves 24 trailing zeros to be counted. With negative decimals no digit is
            // produced and nothing is rounded.
            binary_fraction rest(rest_bits, k);
            while (generated < decimals && !rest.is_zero())
                fraction[generated++] = rest.next_digit();
            // Half away from zero: only a remainder after the last requested digit rounds.
            if (decimals >= 0 && generated == decimals && rest.at_least_half()) {
                // Adds one at the last digit: "1299" becomes "1300", while "999" becomes "000" and
                // carries into the integer part.
                int32_t j = generated;
                while (j > 0 && fraction[j - 1] == '9')
                    fraction[--j] = '0';
                if (j > 0)
                    ++fraction[j - 1];
                else
                    carry = true;
            }
        }
    }

    // With a negative e the integer part is below 2^53, so adding the carry cannot overflow.
    if (e < 0)
        p = copy_decimal(p, integer + (carry ? 1 : 0));
    else if (int32_t(std::bit_width(m)) + e <= 64)
        p = copy_decimal(p, m << e);
    else
        p = decimal_chunks(big_integer(m, e)).write(p, end);

    // Judged after rounding: 2.001 with two decimals has the fraction "00" and prints as "2", or
    // as "2.00" when zero fractions are kept.
    bool fraction_is_zero = true;
    for (int32_t j = 0; j < generated; ++j)
        fraction_is_zero = fraction_is_zero && fraction[j] == '0';
    if (!fraction_is_zero || (keep_zero_fraction && decimals > 0)) {
        *p++ = '.';
        std::memcpy(p, fraction, size_t(generated));
        p += generated;
        // For a whole number nothing was generated, so the point is followed by decimals zeros
        // that exist only in this count.
        out.trailing_zeros = decimals - generated;
    }
    out.length = int32_t(p - out.text);
}
} // namespace hidden

parsed_float parse_float(array_const_ref<char> text, int32_t start, int32_t count) noexcept
{
    const window w = clip(text, start, count);
    return hidden::read_float(text, w.begin, w.limit);
}

string& format_fixed(string& out, double x, int32_t decimals, bool keep_zero_fraction)
{
    hidden::fixed_point_text text;
    hidden::write_fixed_point(text, x, decimals, keep_zero_fraction);
    // Summed in 64 bits, as a large decimals could overflow 32, and checked before the first
    // append so that out is unchanged when this raises.
    if (int64_t(out.size()) + text.length + text.trailing_zeros > string::max_length)
        hidden::raise_requested_capacity_too_large(QOR_LOCATION);
    out.append(array_const_ref<char>(text.text, text.length));
    if (text.trailing_zeros > 0)
        out.append('0', text.trailing_zeros);
    return out;
}

string& format_fixed(string& out, float x, int32_t decimals, bool keep_zero_fraction)
{
    // Widening is exact, so the digits are those of the stored float: 0.1f with ten decimals gives
    // 0.1000000015.
    return format_fixed(out, double(x), decimals, keep_zero_fraction);
}

string& append_name_and_address(string& out, array_const_ref<char> name, const void* pointer)
{
    // A 64-bit address has at most 16 hex digits.
    fixed_string<17> digits;
    digits.append_hex(uint64_t(reinterpret_cast<uintptr_t>(pointer)));
    out.append(name);
    out.append("[");
    out.append(digits.view());
    out.append("]");
    return out;
}

string& append_decimal(string& out, int64_t value)
{
    // Room for a minus sign and the 19 digits of 2^63, the longest result.
    char text[20];
    // Negating after the conversion to unsigned gives the right magnitude for the smallest int64_t
    // too, where a signed negation would overflow.
    char* start = hidden::write_decimal_backward(text + 20, value < 0 ? 0 - uint64_t(value) : uint64_t(value));
    if (value < 0)
        *--start = '-';
    return out.append(array_const_ref<char>(start, int32_t(text + 20 - start)));
}

// Takes exactly four digits: "2024-" gives 2024 and leaves position at the dash, while "202-"
// fails.
bool read_four_digits(array_const_ref<char> text, int32_t& position, int16_t& value) noexcept
{
    return read_fixed_digits(text, position, value, 4);
}

bool read_two_digits(array_const_ref<char> text, int32_t& position, int16_t& value) noexcept
{
    return read_fixed_digits(text, position, value, 2);
}
} // namespace qor
