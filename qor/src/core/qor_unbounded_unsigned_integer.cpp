/*
 * Implements non-negative whole numbers of any width, stored as 32-bit words with the most
 * significant word first. Operations that may need more room build a second object and swap it in,
 * so the old words are wiped when that object is destroyed. The static helpers work in place on
 * caller-supplied views and never allocate. Division hands back two results at once: the
 * dividend's storage becomes the quotient and the divisor's storage the remainder, and modular
 * reduction, powers, inverses and random draws all rest on that. Views taken from words() go stale
 * once the object grows or is swapped, so they are fetched again afterwards.
 */
#include "core/qor_unbounded_unsigned_integer.h"

#include "core/qor_secure_buffer.h"
#include "core/qor_wipe.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace qor::math
{
namespace
{
using word_view = array_ref<uint32_t>;
using const_word_view = array_const_ref<uint32_t>;
using big = unbounded_unsigned_integer;

constexpr uint64_t word_mask = 0xFFFFFFFF;

int32_t clamped(int32_t count, int32_t size) noexcept
{
    return count < 0 ? 0 : (count > size ? size : count);
}

// Zero has no significant words, so code that works on the significant part sees an empty view and
// its loops do not run. The result does not depend on how many zero words pad the value in front.
int32_t significant_words(const_word_view w) noexcept
{
    return w.size() - big::leading_zero_words(w);
}

// The last `count` words of a view, where the value's low end sits.
word_view low_words(word_view w, int32_t count) noexcept
{
    return word_view(w.data() + (w.size() - count), count);
}

const_word_view significant_part(const_word_view w) noexcept
{
    const int32_t n = significant_words(w);
    return const_word_view(w.data() + (w.size() - n), n);
}

// Clearing goes through the wipe helper, and callers rely on the words being zero afterwards. The
// same routine serves arithmetic and the disposal of old storage.
void zero(word_view w) noexcept
{
    if (!w.empty())
        qor::hidden::wipe(w.data(), size_t(w.size()) * sizeof(uint32_t));
}

// Tests two half-open ranges for a shared word. add and power_mod copy their argument when it lies
// in storage they are about to replace or change.
bool overlaps(const_word_view view, const_word_view storage) noexcept
{
    return !view.empty() && view.data() < storage.end() && storage.data() < view.end();
}

// A shift by 0 to 31 bits toward the least significant end; zeros enter at the top.
void shift_right_bits(word_view w, int bits) noexcept
{
    // Without this return the line below would shift a 32-bit word by 32, which is undefined in
    // C++.
    if (bits == 0)
        return;
    for (int32_t i = w.size() - 1; i >= 0; --i) {
        const uint32_t above = i > 0 ? w[i - 1] : 0;
        w[i] = w[i] >> bits | above << (32 - bits);
    }
}

// Quotient digit k of `digits`, right-aligned; digits above the view are dropped.
void put_digit(word_view quotient, int32_t digits, int32_t k, uint32_t value) noexcept
{
    // With room for 2 words and 3 digits, digit 0 lands at 2 - 3 + 0 = -1 and is dropped, while
    // digits 1 and 2 fill places 0 and 1. A wider quotient keeps its front words as they were, so
    // the caller zeroes them first.
    const int32_t at = quotient.size() - digits + k;
    if (at >= 0)
        quotient[at] = value;
}

// A named constant with static storage, because inverse_mod compares against a view that needs an
// address to point at.
const uint32_t word_one = 1;

uint32_t* allocate_zeroed(int32_t count)
{
    // The trailing parentheses value-initialise the array. multiply and square accumulate into
    // fresh storage and depend on it starting at zero.
    return new uint32_t[size_t(count)]();
}
} // namespace

// A single word lives inside the object, with m_words pointing at m_count_or_word; from two words
// up that field holds the count and m_words owns a heap array. Counts of 1 or less, negative ones
// included, leave the inline form.
unbounded_unsigned_integer::unbounded_unsigned_integer(int32_t word_count) : unbounded_unsigned_integer()
{
    if (word_count > 1) {
        m_words = allocate_zeroed(word_count);
        m_count_or_word = uint32_t(word_count);
    }
}

unbounded_unsigned_integer::unbounded_unsigned_integer(array_const_ref<uint32_t> value)
    : unbounded_unsigned_integer(value.size())
{
    assign(words(), value);
}

unbounded_unsigned_integer::unbounded_unsigned_integer(const unbounded_unsigned_integer& other)
    : unbounded_unsigned_integer(other.words())
{
}

unbounded_unsigned_integer::unbounded_unsigned_integer(unbounded_unsigned_integer&& other) noexcept
    : unbounded_unsigned_integer()
{
    swap(other);
}

// The copy is complete before anything here changes, so a failed allocation leaves this object
// with its old value.
unbounded_unsigned_integer& unbounded_unsigned_integer::operator=(const unbounded_unsigned_integer& other)
{
    if (this != &other) {
        unbounded_unsigned_integer copy(other);
        swap(copy);
    }
    return *this;
}

// Releasing first means the moved-from object receives an empty inline word rather than this
// object's former digits.
unbounded_unsigned_integer& unbounded_unsigned_integer::operator=(unbounded_unsigned_integer&& other) noexcept
{
    if (this != &other) {
        release();
        swap(other);
    }
    return *this;
}

unbounded_unsigned_integer::~unbounded_unsigned_integer()
{
    release();
    qor::hidden::poison(m_count_or_word, uint32_t(0));
}

// Wipes and frees a heap array, then returns the object to the inline form. The order matters:
// words() needs the count and pointer as they were, and the wipe must come before delete[].
void unbounded_unsigned_integer::release() noexcept
{
    if (!is_inline()) {
        zero(words());
        delete[] m_words;
    }
    m_words = &m_count_or_word;
    qor::hidden::poison(m_count_or_word, uint32_t(0));
}

// Widens while keeping the value, padding with zero words in front; it never shrinks. Growth moves
// the digits to new storage, so earlier views of this object must not be used afterwards.
void unbounded_unsigned_integer::grow_to(int32_t count)
{
    if (count <= word_count())
        return;
    unbounded_unsigned_integer larger(count);
    assign(larger.words(), words());
    swap(larger);
}

// Leaves at least minimum_bits of room, rounded up to whole words: 33 bits give (33 + 31) / 32 =
// 2. Storage that is already wider is kept, so the front words have to be cleared before the low
// word is written.
void unbounded_unsigned_integer::set(uint32_t value, int32_t minimum_bits)
{
    reserve_words(std::max(1, (minimum_bits + 31) / 32));
    zero(words());
    m_words[word_count() - 1] = value;
}

// The value may be a view of this object's own words: the narrow path moves them with memmove, and
// the wide path finishes copying before the swap lets the old storage go.
void unbounded_unsigned_integer::assign_view(array_const_ref<uint32_t> value, int32_t minimum_bits)
{
    const int32_t needed = std::max({1, (minimum_bits + 31) / 32, value.size()});
    if (needed <= word_count()) {
        assign(words(), value);
        return;
    }
    unbounded_unsigned_integer larger(needed);
    assign(larger.words(), value);
    swap(larger);
}

// Makes room without keeping the value: when it grows, the object reads as zero afterwards. Use
// grow_to where the digits must survive.
void unbounded_unsigned_integer::reserve_words(int32_t count)
{
    if (count <= word_count())
        return;
    unbounded_unsigned_integer larger(count);
    swap(larger);
}

// Exchanging the members alone would leave an inline object pointing at the other object's word.
// Both forms are therefore noted before the exchange, and each pointer that referred to an inline
// word is aimed at its new owner.
void unbounded_unsigned_integer::swap(unbounded_unsigned_integer& other) noexcept
{
    const bool this_inline = is_inline();
    const bool other_inline = other.is_inline();
    std::swap(m_count_or_word, other.m_count_or_word);
    std::swap(m_words, other.m_words);
    if (this_inline)
        other.m_words = &other.m_count_or_word;
    if (other_inline)
        m_words = &m_count_or_word;
}

void unbounded_unsigned_integer::add(array_const_ref<uint32_t> value)
{
    // Growing would free the words that `value` looks at, so an overlapping argument is copied and
    // added from there.
    if (overlaps(value, words())) {
        const unbounded_unsigned_integer copy(value);
        add(copy.words());
        return;
    }
    const const_word_view b = significant_part(value);
    // One word beyond the longer operand holds the last carry: 0xFFFFFFFF + 1 needs two words. The
    // view `a` is taken only after this, since growing replaces the storage.
    grow_to(std::max(significant_words(words()), b.size()) + 1);
    const word_view a = words();
    uint64_t carry = 0;
    int32_t i = a.size() - 1;
    for (int32_t j = b.size() - 1; j >= 0; --j, --i) {
        const uint64_t sum = uint64_t(a[i]) + b[j] + carry;
        a[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    for (; carry != 0 && i >= 0; --i) {
        const uint64_t sum = uint64_t(a[i]) + carry;
        a[i] = uint32_t(sum);
        carry = sum >> 32;
    }
}

void unbounded_unsigned_integer::add_word(uint32_t value)
{
    // Grows only when the top word is in use. Otherwise the zero word in front absorbs a carry
    // that runs the whole way up.
    if (significant_words(words()) == word_count())
        grow_to(word_count() + 1);
    const word_view a = words();
    uint64_t carry = value;
    for (int32_t i = a.size() - 1; carry != 0 && i >= 0; --i) {
        const uint64_t sum = uint64_t(a[i]) + carry;
        a[i] = uint32_t(sum);
        carry = sum >> 32;
    }
}

// An n-word value times one word fits in n + 1 words, hence the growth by one. Each step stays
// within 64 bits, since (2^32 - 1)^2 plus a carry below 2^32 is less than 2^64.
void unbounded_unsigned_integer::multiply_by_word(uint32_t value)
{
    grow_to(word_count() + 1);
    const word_view a = words();
    uint64_t carry = 0;
    for (int32_t i = a.size() - 1; i >= 0; --i) {
        const uint64_t product = uint64_t(a[i]) * value + carry;
        a[i] = uint32_t(product);
        carry = product >> 32;
    }
}

// Schoolbook multiplication into separate storage. Neither operand is changed until the final
// swap, so `value` may be a view of this very object.
void unbounded_unsigned_integer::multiply(array_const_ref<uint32_t> value)
{
    const const_word_view a = significant_part(words());
    const const_word_view b = significant_part(value);
    unbounded_unsigned_integer product(std::max(1, a.size() + b.size()));
    const word_view p = product.words();
    // Little-endian indices over most-significant-first storage.
    for (int32_t i = 0; i < a.size(); ++i) {
        const uint64_t x = a[a.size() - 1 - i];
        uint64_t carry = 0;
        for (int32_t j = 0; j < b.size(); ++j) {
            uint32_t& w = p[p.size() - 1 - i - j];
            // The largest possible sum is (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so adding both
            // the old word and the carry cannot overflow.
            const uint64_t t = x * b[b.size() - 1 - j] + w + carry;
            w = uint32_t(t);
            carry = t >> 32;
        }
        p[p.size() - 1 - i - b.size()] = uint32_t(carry);
    }
    swap(product);
}

// Computes each product of two different words once instead of twice. In decimal digits, 34
// squared has the cross product 3 * 4 = 12, doubled and placed at the tens as 240, and the
// diagonals 900 and 16 bring it to 1156.
void unbounded_unsigned_integer::square()
{
    const const_word_view a = significant_part(words());
    const int32_t n = a.size();
    unbounded_unsigned_integer result(std::max(1, 2 * n));
    const word_view p = result.words();
    const int32_t top = p.size() - 1;
    // The cross products once, then doubled, then the diagonal squares added.
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t x = a[n - 1 - i];
        uint64_t carry = 0;
        for (int32_t j = i + 1; j < n; ++j) {
            uint32_t& w = p[top - i - j];
            const uint64_t t = x * a[n - 1 - j] + w + carry;
            w = uint32_t(t);
            carry = t >> 32;
        }
        if (i + 1 < n)
            p[top - i - n] = uint32_t(carry);
    }
    // Doubling loses no bit at the top: twice the cross products is at most the full square, which
    // fits in 2n words.
    shift_left(p, 1);
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t x = a[n - 1 - i];
        const uint64_t sq = x * x;
        uint64_t t = uint64_t(p[top - 2 * i]) + uint32_t(sq) + carry;
        p[top - 2 * i] = uint32_t(t);
        t = uint64_t(p[top - 2 * i - 1]) + (sq >> 32) + (t >> 32);
        p[top - 2 * i - 1] = uint32_t(t);
        carry = t >> 32;
    }
    swap(result);
}

// Leaves the quotient here and the remainder in `divisor`, so a caller that still needs its
// divisor must pass a copy. A zero divisor makes both zero. Past the quick cases the divisor has
// at least two significant words, so the quotient's m - n + 1 words are fewer than the dividend's
// and fit back into this object.
void unbounded_unsigned_integer::divide(array_ref<uint32_t> divisor)
{
    const int32_t n = significant_words(divisor);
    if (divide_quick(words(), divisor, n))
        return;
    const int32_t m = significant_words(words());
    unbounded_unsigned_integer quotient(m - n + 1);
    divide_knuth(quotient.words(), divisor, words(), m, n);
    assign(words(), quotient.words());
}

// `modulus` is taken by value because division overwrites its divisor; the caller's modulus stays
// intact.
void unbounded_unsigned_integer::reduce(unbounded_unsigned_integer modulus)
{
    // The modulus copy takes the dividend and becomes the quotient; this keeps the remainder.
    swap(modulus);
    modulus.divide(words());
}

void unbounded_unsigned_integer::multiply_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& x,
                                              array_const_ref<uint32_t> y)
{
    x.multiply(y);
    x.reduce(modulus);
}

// Square-and-multiply from the lowest exponent bit, with the result ending up in `base`. Squarings
// are counted in `pending` and carried out only when a set bit needs them. For exponent 5, bit 0
// multiplies by base, bit 1 only adds to the count, and bit 2 squares twice and multiplies by
// base^4. Squarings after the top set bit are never performed.
void unbounded_unsigned_integer::power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
                                           array_const_ref<uint32_t> exponent)
{
    if (overlaps(exponent, base.words())) {
        const unbounded_unsigned_integer copy(exponent);
        power_mod(modulus, base, copy.words());
        return;
    }
    unbounded_unsigned_integer result;
    result.set(1);
    int32_t pending = 0;
    const const_word_view e = significant_part(exponent);
    for (int32_t w = e.size() - 1; w >= 0; --w) {
        for (int bit = 0; bit < 32; ++bit) {
            if ((e[w] >> bit & 1) != 0) {
                for (; pending > 0; --pending) {
                    base.square();
                    base.reduce(modulus);
                }
                multiply_mod(modulus, result, base.words());
            }
            ++pending;
        }
    }
    base.swap(result);
}

// Extended Euclid on unsigned numbers: the cofactors are kept as magnitudes and `parity` tracks
// the sign, which alternates each round. For 3 modulo 7 the quotients are 0, 2 and 3, after which
// u is 1, cofactor_u is 2 and parity is false, so the inverse is 7 - 2 = 5, and 3 * 5 = 15 leaves
// 1. A value sharing a factor with the modulus yields 0.
void unbounded_unsigned_integer::inverse_mod(array_const_ref<uint32_t> modulus)
{
    unbounded_unsigned_integer u(words());
    unbounded_unsigned_integer v(modulus);
    unbounded_unsigned_integer cofactor_u;
    cofactor_u.set(1);
    unbounded_unsigned_integer cofactor_v;
    bool parity = true;
    while (!v.is_zero()) {
        unbounded_unsigned_integer quotient(u);
        unbounded_unsigned_integer remainder(v);
        // The division turns `quotient` from u into u / v and `remainder` from v into u mod v,
        // which is why both start as copies.
        quotient.divide(remainder.words());
        quotient.multiply(cofactor_v.words());
        quotient.add(cofactor_u.words());
        cofactor_u.swap(cofactor_v);
        cofactor_v.swap(quotient);
        u.swap(v);
        v.swap(remainder);
        parity = !parity;
    }
    if (compare(u.words(), const_word_view(&word_one, 1)) != 0) {
        set(0);
        return;
    }
    // With parity true the cofactor is positive and is the answer itself; otherwise it stands for
    // a negative number and is subtracted from the modulus.
    if (parity) {
        swap(cofactor_u);
        return;
    }
    unbounded_unsigned_integer result(modulus);
    subtract(result.words(), cofactor_u.words());
    swap(result);
}

// Draws whole bytes and rejects what would skew the result. For a bound of 99 one byte is drawn,
// `largest` is 255 and `preimages` is 255 / 100 = 2. Draws 0 to 199 divide down to 0 to 99, two
// for each value, while 200 to 255 give 100 to 127 and are drawn again. The distribution is as
// even as the bytes of `source`.
void unbounded_unsigned_integer::random_at_most(const byte_source& source, unbounded_unsigned_integer& result,
                                                unbounded_unsigned_integer bound)
{
    const int32_t length = (bit_length(bound.words()) + 7) / 8;
    const int32_t word_count = std::max(1, (length + 3) / 4);
    unbounded_unsigned_integer largest(word_count);
    for (int32_t i = 0; i < length; ++i)
        largest.words()[word_count - 1 - i / 4] |= uint32_t(0xFF) << (8 * (i % 4));
    unbounded_unsigned_integer drawn(word_count);
    secure_buffer bytes;
    bytes.resize(length);
    // When the bound is all one bits across its bytes, every draw is in range and is used as it
    // comes. A bound of zero also ends here, with a length of 0 and the result 0. Past this point
    // the bound is below `largest`, so `preimages` is at least 1.
    if (compare(bound.words(), largest.words()) == 0) {
        source(array_ref<unsigned char>(bytes));
        from_big_endian_bytes(drawn.words(), bytes.view());
        result.swap(drawn);
        return;
    }
    unbounded_unsigned_integer bound_plus_one(bound);
    bound_plus_one.add_word(1);
    // Every value up to the bound has exactly `preimages` draws that divide down to it.
    unbounded_unsigned_integer preimages(largest);
    preimages.divide(bound_plus_one.words());
    do {
        source(array_ref<unsigned char>(bytes));
        drawn.set(0, 32 * word_count);
        from_big_endian_bytes(drawn.words(), bytes.view());
        // The division leaves its remainder in the divisor, so each attempt needs a new copy of
        // `preimages`.
        unbounded_unsigned_integer divisor(preimages);
        drawn.divide(divisor.words());
    } while (compare(drawn.words(), bound.words()) > 0);
    result.swap(drawn);
}

// Binary gcd: the result goes to `b`, and `a` is used up as working space. For 12 and 18 the
// common power of two is 2^1; b becomes 9 and a becomes 3, subtraction and halving bring them
// together at 3, and shifting back gives 6. If either input is zero, `b` ends as the other one.
void unbounded_unsigned_integer::gcd(unbounded_unsigned_integer& a, unbounded_unsigned_integer& b)
{
    const int32_t zeros_a = trailing_zero_bits(a.words());
    const int32_t zeros_b = trailing_zero_bits(b.words());
    if (zeros_a < 0)
        return;
    if (zeros_b < 0) {
        b.assign_view(a.words());
        return;
    }
    const int32_t common = std::min(zeros_a, zeros_b);
    shift_right(b.words(), zeros_b);
    for (;;) {
        shift_right(a.words(), trailing_zero_bits(a.words()));
        // Both odd: the larger minus the smaller is even, and zero once they meet.
        if (compare(a.words(), b.words()) < 0)
            a.swap(b);
        subtract(a.words(), b.words());
        if (a.is_zero())
            break;
    }
    // The odd part may have lost words to the swaps, so room for the shift is ensured first;
    // shift_left would drop bits that pass the top.
    b.grow_to(significant_words(b.words()) + common / 32 + 1);
    shift_left(b.words(), common);
}

// Compares values, not widths: leading zero words are skipped, so {0, 5} equals {5}. Of two
// different significant lengths the longer is the larger value.
int32_t unbounded_unsigned_integer::compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept
{
    const int32_t length_a = significant_words(a);
    const int32_t length_b = significant_words(b);
    if (length_a != length_b)
        return length_a < length_b ? -1 : 1;
    const uint32_t* x = a.data() + (a.size() - length_a);
    const uint32_t* y = b.data() + (b.size() - length_b);
    for (int32_t i = 0; i < length_a; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Copies right-aligned and clears the words in front. If the value does not fit, it returns false
// before writing anything.
bool unbounded_unsigned_integer::assign(array_ref<uint32_t> destination, array_const_ref<uint32_t> source) noexcept
{
    const int32_t excess = source.size() - destination.size();
    for (int32_t i = 0; i < excess; ++i)
        if (source[i] != 0)
            return false;
    if (excess > 0)
        source = source.slice(excess);
    const int32_t offset = destination.size() - source.size();
    // The move precedes the clearing because the two views may overlap; zeroing first could
    // destroy source words not yet read.
    if (!source.empty())
        std::memmove(destination.data() + offset, source.data(), size_t(source.size()) * sizeof(uint32_t));
    zero(word_view(destination.data(), offset));
    return true;
}

// Fills words from the last byte backwards: bytes 01 02 03 04 05 in two words become 0x00000001
// and 0x02030405. Surplus front bytes are accepted while they are zero; otherwise it returns false
// with the destination unchanged.
bool unbounded_unsigned_integer::from_big_endian_bytes(array_ref<uint32_t> destination,
                                                       array_const_ref<unsigned char> bytes) noexcept
{
    const int64_t excess = int64_t(bytes.size()) - 4 * int64_t(destination.size());
    for (int64_t i = 0; i < excess; ++i)
        if (bytes[int32_t(i)] != 0)
            return false;
    zero(destination);
    const int32_t count = excess > 0 ? 4 * destination.size() : bytes.size();
    const unsigned char* end = bytes.data() + bytes.size();
    for (int32_t i = 0; i < count; ++i)
        destination[destination.size() - 1 - i / 4] |= uint32_t(end[-1 - i]) << (8 * (i % 4));
    return true;
}

// Right-aligns the bytes and pads with zeros in front, so a wide destination gives fixed-width
// output. One that is too small is left untouched.
bool unbounded_unsigned_integer::to_big_endian_bytes(array_ref<unsigned char> destination,
                                                     array_const_ref<uint32_t> source) noexcept
{
    const int32_t needed = (bit_length(source) + 7) / 8;
    if (needed > destination.size())
        return false;
    if (!destination.empty())
        std::memset(destination.data(), 0, size_t(destination.size()));
    unsigned char* end = destination.data() + destination.size();
    for (int32_t i = 0; i < needed; ++i)
        end[-1 - i] = (unsigned char)(source[source.size() - 1 - i / 4] >> (8 * (i % 4)));
    return true;
}

int32_t unbounded_unsigned_integer::leading_zero_words(array_const_ref<uint32_t> words) noexcept
{
    int32_t n = 0;
    while (n < words.size() && words[n] == 0)
        ++n;
    return n;
}

int32_t unbounded_unsigned_integer::leading_zero_bytes(array_const_ref<unsigned char> bytes) noexcept
{
    int32_t n = 0;
    while (n < bytes.size() && bytes[n] == 0)
        ++n;
    return n;
}

// For {0, 5} one word is skipped, and 32 - 29 leading zeros gives 3 bits. Zero has length 0; the
// early return also keeps words[skip] within the view.
int32_t unbounded_unsigned_integer::bit_length(array_const_ref<uint32_t> words) noexcept
{
    const int32_t skip = leading_zero_words(words);
    if (skip == words.size())
        return 0;
    return 32 * (words.size() - skip) - std::countl_zero(words[skip]);
}

int32_t unbounded_unsigned_integer::bit_length_of_bytes(array_const_ref<unsigned char> bytes) noexcept
{
    const int32_t skip = leading_zero_bytes(bytes);
    if (skip == bytes.size())
        return 0;
    return 8 * (bytes.size() - skip) - std::countl_zero(bytes[skip]);
}

// For {8, 0} the low word contributes 32 and the 8 contributes 3, giving 35. Zero has no lowest
// set bit and gives -1, which gcd uses to recognise it.
int32_t unbounded_unsigned_integer::trailing_zero_bits(array_const_ref<uint32_t> words) noexcept
{
    for (int32_t i = words.size() - 1; i >= 0; --i)
        if (words[i] != 0)
            return 32 * (words.size() - 1 - i) + std::countr_zero(words[i]);
    return -1;
}

// Keeps the width, so bits moved past the top are lost. A shift by 40 splits into one whole word
// and 8 bits. The second half of each word is skipped when bit_shift is 0, since shifting a 32-bit
// word by 32 is undefined.
void unbounded_unsigned_integer::shift_left(array_ref<uint32_t> words, int32_t bits) noexcept
{
    if (bits < 1)
        return;
    const int64_t count = words.size();
    const int64_t word_shift = bits / 32;
    const int bit_shift = bits % 32;
    // Each word reads only words at or after its own position, so the walk from the top is in place.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = i + word_shift;
        uint32_t value = from < count ? words[int32_t(from)] << bit_shift : 0;
        if (bit_shift != 0 && from + 1 < count)
            value |= words[int32_t(from + 1)] >> (32 - bit_shift);
        words[int32_t(i)] = value;
    }
}

void unbounded_unsigned_integer::shift_right(array_ref<uint32_t> words, int32_t bits) noexcept
{
    if (bits < 1)
        return;
    const int64_t count = words.size();
    const int64_t word_shift = bits / 32;
    const int bit_shift = bits % 32;
    // Each word reads only words at or before its own position, so the walk from the bottom is in place.
    for (int64_t i = count - 1; i >= 0; --i) {
        const int64_t from = i - word_shift;
        uint32_t value = from >= 0 ? words[int32_t(from)] >> bit_shift : 0;
        if (bit_shift != 0 && from - 1 >= 0)
            value |= words[int32_t(from - 1)] << (32 - bit_shift);
        words[int32_t(i)] = value;
    }
}

// Works modulo the width of `a`: when b is the larger, the result wraps around, so callers that
// want a true difference keep a at least as large as b.
void unbounded_unsigned_integer::subtract(array_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept
{
    const const_word_view low = significant_part(b);
    uint64_t borrow = 0;
    int32_t i = a.size() - 1;
    for (int32_t j = low.size() - 1; j >= 0 && i >= 0; --j, --i) {
        const uint64_t difference = uint64_t(a[i]) - low[j] - borrow;
        a[i] = uint32_t(difference);
        // A negative difference wraps in 64 bits and sets the top bit, while a non-negative one is
        // below 2^32, so bit 63 is exactly the borrow.
        borrow = difference >> 63;
    }
    for (; borrow != 0 && i >= 0; --i) {
        borrow = a[i] == 0 ? 1 : 0;
        a[i] -= 1;
    }
}

void unbounded_unsigned_integer::subtract_word(array_ref<uint32_t> words, uint32_t value) noexcept
{
    subtract(words, const_word_view(&value, 1));
}

// Two's complement: inverts the words and adds one. Zero stays zero, as the carry runs out at the
// top.
void unbounded_unsigned_integer::negate(array_ref<uint32_t> words) noexcept
{
    uint64_t carry = 1;
    for (int32_t i = words.size() - 1; i >= 0; --i) {
        const uint64_t sum = uint64_t(~words[i]) + carry;
        words[i] = uint32_t(sum);
        carry = sum >> 32;
    }
}

uint32_t unbounded_unsigned_integer::divide_by_word(array_ref<uint32_t> words, uint32_t divisor) noexcept
{
    if (divisor == 0) {
        zero(words);
        return 0;
    }
    uint64_t remainder = 0;
    for (uint32_t& word : words) {
        // The remainder is below the divisor, so the quotient of this 64-bit number fits in one
        // word.
        const uint64_t current = remainder << 32 | word;
        word = uint32_t(current / divisor);
        remainder = current % divisor;
    }
    return uint32_t(remainder);
}

uint32_t unbounded_unsigned_integer::remainder_by_word(array_const_ref<uint32_t> words, uint32_t divisor) noexcept
{
    if (divisor == 0)
        return 0;
    uint64_t remainder = 0;
    for (uint32_t word : words)
        remainder = (remainder << 32 | word) % divisor;
    return uint32_t(remainder);
}

// Settles the divisions that need no long division: a zero divisor, a one-word divisor, and a
// dividend not above the divisor. True means quotient and remainder are in place; false means both
// views are unchanged and the caller goes on to divide_knuth.
bool unbounded_unsigned_integer::divide_quick(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor,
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
        last = divide_by_word(dividend, last);
        return true;
    }
    const int32_t order = compare(dividend, divisor);
    if (order < 0) {
        // The dividend is itself the remainder here, and must be copied out before it is cleared
        // to become the quotient zero.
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
void unbounded_unsigned_integer::divide_knuth(array_ref<uint32_t> quotient, array_ref<uint32_t> divisor,
                                              array_ref<uint32_t> dividend, int32_t dividend_significant_words,
                                              int32_t divisor_significant_words) noexcept
{
    const int32_t m = clamped(dividend_significant_words, dividend.size());
    int32_t n = clamped(divisor_significant_words, divisor.size());
    const int32_t real = significant_words(divisor);
    n = n < real ? n : real;

    zero(quotient);
    zero(word_view(dividend.data(), dividend.size() - m));
    const word_view u = low_words(dividend, m);
    const word_view v = low_words(divisor, n);
    if (n == 0) {
        zero(u);
        zero(divisor);
        return;
    }
    if (m < n) {
        assign(divisor, dividend);
        zero(dividend);
        return;
    }
    const int32_t digits = m - n + 1;

    if (n == 1) {
        const uint64_t d = v[0];
        uint64_t remainder = 0;
        for (int32_t k = 0; k < m; ++k) {
            const uint64_t current = remainder << 32 | u[k];
            put_digit(quotient, m, k, uint32_t(current / d));
            remainder = current % d;
            u[k] = 0;
        }
        divisor[divisor.size() - 1] = uint32_t(remainder);
        return;
    }

    // Shifting both numbers so that the divisor's top bit is set keeps the quotient unchanged and
    // makes a digit estimated from the leading words at most slightly too large. The bits pushed
    // out of u[0] are saved in `top` before the shift discards them.
    const int shift = std::countl_zero(v[0]);
    shift_left(v, shift);
    uint32_t top = shift == 0 ? 0 : u[0] >> (32 - shift);
    shift_left(u, shift);
    const uint64_t v1 = v[0];
    const uint64_t v2 = v[1];

    for (int32_t k = 0; k < digits; ++k) {
        // The window is head followed by u[k .. k + n - 1]; it is below divisor × 2^32.
        uint32_t& head = k == 0 ? top : u[k - 1];
        const uint64_t numerator = uint64_t(head) << 32 | u[k];
        uint64_t estimate = numerator / v1;
        uint64_t rest = numerator % v1;
        // Corrects the estimate with the divisor's second word. Once `rest` exceeds 32 bits the
        // test could no longer succeed, and shifting it would overflow, so the loop stops. u[k +
        // 1] exists because n is at least 2 here.
        while (estimate > word_mask || estimate * v2 > (rest << 32 | u[k + 1])) {
            --estimate;
            rest += v1;
            if (rest > word_mask)
                break;
        }

        uint64_t borrow = 0;
        for (int32_t i = n - 1; i >= 0; --i) {
            const uint64_t product = estimate * v[i] + borrow;
            const uint32_t low = uint32_t(product);
            uint32_t& w = u[k + i];
            borrow = (product >> 32) + (w < low ? 1 : 0);
            w -= low;
        }
        // A borrow larger than the head means the estimate was still one too high. The divisor is
        // added back once, and the carry out of that addition cancels the wrapped head.
        const bool negative = head < borrow;
        head = uint32_t(head - borrow);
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
    assign(divisor, dividend);
    zero(dividend);
}
} // namespace qor::math
