/*
 * Compares, shifts, copies and divides natural numbers held in caller-owned words, the most
 * significant at index 0. Values are aligned at the low end, so positions are counted from the end
 * of a view. divide_in_place settles the simple divisions; when it returns false, both operands
 * are intact for divide, which writes the quotient to a view of its own. The remainder ends in the
 * divisor for the former and in the dividend for the latter.
 */
#include "qor_unbounded_unsigned_integer.h"

#include <bit>
#include <cstring>

namespace qor::math
{
namespace
{
using words = array_ref<uint32_t>;
using const_words = array_const_ref<uint32_t>;

constexpr uint64_t word_mask = 0xFFFFFFFF;

int32_t clamped(int32_t count, int32_t size) noexcept
{
    return count < 0 ? 0 : (count > size ? size : count);
}

int32_t significant_words(const_words w) noexcept
{
    return w.size() - unbounded_unsigned_integer::leading_zero_words(w);
}

// The last `count` words of a view, where the value's low end sits.
words low_words(words w, int32_t count) noexcept
{
    return words(w.data() + (w.size() - count), count);
}

void zero(words w) noexcept
{
    w.fill(0);
}

// A shift by 0 to 31 bits toward the least significant end; zeros enter at the top.
void shift_right_bits(words w, int bits) noexcept
{
    // Without this exit the loop would shift a 32-bit word by 32, which is undefined.
    if (bits == 0)
        return;
    // Runs from the low end up, so that w[i - 1] is still unshifted when its low bits enter w[i].
    for (int32_t i = w.size() - 1; i >= 0; --i) {
        const uint32_t above = i > 0 ? w[i - 1] : 0;
        w[i] = w[i] >> bits | above << (32 - bits);
    }
}

// Quotient digit k of `digits`, right-aligned; digits above the view are dropped.
void put_digit(words quotient, int32_t digits, int32_t k, uint32_t value) noexcept
{
    // With 3 digits and a quotient of 2 words, digit 0 falls at -1 and is dropped, and digit 2
    // lands in word 1.
    const int32_t at = quotient.size() - digits + k;
    if (at >= 0)
        quotient[at] = value;
}
} // namespace

int32_t unbounded_unsigned_integer::compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept
{
    const int32_t length_a = significant_words(a);
    const int32_t length_b = significant_words(b);
    // Leading zeros do not count: {0, 5} and {7} both have length 1, so 5 is compared with 7.
    if (length_a != length_b)
        return length_a < length_b ? -1 : 1;
    const uint32_t* x = a.data() + (a.size() - length_a);
    const uint32_t* y = b.data() + (b.size() - length_b);
    for (int32_t i = 0; i < length_a; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

int32_t unbounded_unsigned_integer::leading_zero_words(array_const_ref<uint32_t> words) noexcept
{
    int32_t n = 0;
    while (n < words.size() && words[n] == 0)
        ++n;
    return n;
}

array_ref<uint32_t> unbounded_unsigned_integer::shift_left(array_ref<uint32_t> words, int32_t bits) noexcept
{
    if (bits < 1)
        return words;
    const int64_t count = words.size();
    const int64_t word_shift = bits / 32;
    const int bit_shift = bits % 32;
    // Each word reads only words at or after its own position, so the walk from the top is in place.
    for (int64_t i = 0; i < count; ++i) {
        // A shift by 36 is one word and 4 bits: {1, 2, 3} becomes {32, 48, 0}.
        const int64_t from = i + word_shift;
        uint32_t value = from < count ? words[int32_t(from)] << bit_shift : 0;
        if (bit_shift != 0 && from + 1 < count)
            value |= words[int32_t(from + 1)] >> (32 - bit_shift);
        words[int32_t(i)] = value;
    }
    return words;
}

array_ref<uint32_t> unbounded_unsigned_integer::divide_by_word(array_ref<uint32_t> words, uint32_t& divisor) noexcept
{
    if (divisor == 0) {
        zero(words);
        return words;
    }
    uint64_t remainder = 0;
    for (uint32_t& word : words) {
        // The remainder stays below the divisor, so each quotient digit fits 32 bits: {1, 0} by 3
        // gives {0, 0x55555555} and leaves 1.
        const uint64_t current = remainder << 32 | word;
        word = uint32_t(current / divisor);
        remainder = current % divisor;
    }
    divisor = uint32_t(remainder);
    return words;
}

bool unbounded_unsigned_integer::assign(array_ref<uint32_t> destination, array_const_ref<uint32_t> source) noexcept
{
    const int32_t excess = source.size() - destination.size();
    // The whole excess is checked before anything is written, so that a refusal has no effect.
    for (int32_t i = 0; i < excess; ++i)
        if (source[i] != 0)
            return false;
    if (excess > 0)
        source = source.slice(excess);
    const int32_t offset = destination.size() - source.size();
    if (!source.empty())
        std::memmove(destination.data() + offset, source.data(), size_t(source.size()) * sizeof(uint32_t));
    // Zeroed after the move, because with overlapping views these words may hold source words
    // until then.
    zero(words(destination.data(), offset));
    return true;
}

bool unbounded_unsigned_integer::divide_in_place(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor,
                                                 int32_t divisor_significant_words) noexcept
{
    // A stated count above the real one would divide by a zero top word.
    int32_t n = clamped(divisor_significant_words, divisor.size());
    const int32_t real = significant_words(divisor);
    n = n < real ? n : real;
    if (n == 0) {
        zero(dividend);
        zero(divisor);
        return true;
    }
    if (n == 1) {
        uint32_t& last = divisor[divisor.size() - 1];
        divide_by_word(dividend, last);
        return true;
    }
    const int32_t order = compare(dividend, divisor);
    if (order < 0) {
        // This copy cannot fail: a dividend below the divisor has no more significant words than
        // the divisor's view holds.
        assign(divisor, dividend);
        zero(dividend);
        return true;
    }
    if (order == 0) {
        zero(divisor);
        zero(dividend);
        dividend[dividend.size() - 1] = 1;
        return true;
    }
    return false;
}

// Knuth's algorithm D on 32-bit digits, with the extra top dividend digit of the normalisation kept
// aside so that the dividend needs no spare word.
void unbounded_unsigned_integer::divide(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor,
                                        array_ref<uint32_t> quotient, int32_t dividend_significant_words,
                                        int32_t divisor_significant_words) noexcept
{
    const int32_t m = clamped(dividend_significant_words, dividend.size());
    int32_t n = clamped(divisor_significant_words, divisor.size());
    const int32_t real = significant_words(divisor);
    n = n < real ? n : real;

    zero(quotient);
    zero(words(dividend.data(), dividend.size() - m));
    const words u = low_words(dividend, m);
    const words v = low_words(divisor, n);
    if (n == 0) {
        zero(u);
        return;
    }
    // The dividend is already the remainder. This also catches m == 0, so u[m - 1] below exists.
    if (m < n)
        return;
    const int32_t digits = m - n + 1;

    // The long division estimates from two divisor words, so a single one is divided by directly,
    // with m quotient digits.
    if (n == 1) {
        const uint64_t d = v[0];
        uint64_t remainder = 0;
        for (int32_t k = 0; k < m; ++k) {
            const uint64_t current = remainder << 32 | u[k];
            put_digit(quotient, m, k, uint32_t(current / d));
            remainder = current % d;
            u[k] = 0;
        }
        u[m - 1] = uint32_t(remainder);
        return;
    }

    // Sets the top bit of v[0], without which the digit estimates could be far too high. Shifting
    // both operands alike keeps the quotient and scales only the remainder, which is shifted back
    // at the end.
    const int shift = std::countl_zero(v[0]);
    shift_left(v, shift);
    // Read before u is shifted, since that shift loses these bits.
    uint32_t top = shift == 0 ? 0 : u[0] >> (32 - shift);
    shift_left(u, shift);
    const uint64_t v1 = v[0];
    const uint64_t v2 = v[1];

    // {1, 0, 0} by {1, 1} is shifted by 31 and has 2 digits: the first estimate falls from 1 to 0,
    // the second from 2^32 to 0xFFFFFFFF, and the remainder is 1.
    for (int32_t k = 0; k < digits; ++k) {
        // The window is head followed by u[k .. k + n - 1]; it is below divisor × 2^32.
        uint32_t& head = k == 0 ? top : u[k - 1];
        const uint64_t numerator = uint64_t(head) << 32 | u[k];
        uint64_t estimate = numerator / v1;
        uint64_t rest = numerator % v1;
        // The second divisor word lowers the estimate until it is at most one too high. Once rest
        // exceeds 32 bits the test can no longer hold, and rest << 32 would overflow.
        while (estimate > word_mask || estimate * v2 > (rest << 32 | u[k + 1])) {
            --estimate;
            rest += v1;
            if (rest > word_mask)
                break;
        }

        // Subtracts estimate × divisor from the window, low word first. The borrow joins the
        // product's high word with the wrap of w: 1 minus 2 leaves 0xFFFFFFFF and borrows 1.
        uint64_t borrow = 0;
        for (int32_t i = n - 1; i >= 0; --i) {
            const uint64_t product = estimate * v[i] + borrow;
            const uint32_t low = uint32_t(product);
            uint32_t& w = u[k + i];
            borrow = (product >> 32) + (w < low ? 1 : 0);
            w -= low;
        }
        const bool negative = head < borrow;
        head = uint32_t(head - borrow);
        // The estimate was one too high: the divisor is added back once, and the carry cancels the
        // borrow left in head.
        if (negative) {
            --estimate;
            uint64_t carry = 0;
            for (int32_t i = n - 1; i >= 0; --i) {
                const uint64_t sum = uint64_t(u[k + i]) + v[i] + carry;
                u[k + i] = uint32_t(sum);
                carry = sum >> 32;
            }
            head = uint32_t(head + carry);
        }
        put_digit(quotient, digits, k, uint32_t(estimate));
    }
    // Only the last n words are non-zero now: the normalised remainder.
    shift_right_bits(u, shift);
}
} // namespace qor::math
