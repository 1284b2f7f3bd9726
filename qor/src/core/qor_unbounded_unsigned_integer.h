// Multi-precision natural numbers of 32-bit words, most significant word first, with modular arithmetic.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace qor::math
{
// Leading zero words are allowed everywhere: a count is the storage, not the size of the value.
// The object keeps a one-word value inline; every storage it gives up is wiped first, because the
// numbers hold private keys and shared secrets. The static operations work on caller-owned views,
// never allocate and never write outside a view.
class unbounded_unsigned_integer
{
public:
    using byte_source = callback<void(array_ref<unsigned char>)>;

    unbounded_unsigned_integer() noexcept : m_count_or_word(0), m_words(&m_count_or_word) {}
    // Zero in the given number of words (at least one).
    explicit unbounded_unsigned_integer(int32_t word_count);
    explicit unbounded_unsigned_integer(array_const_ref<uint32_t> value);
    unbounded_unsigned_integer(const unbounded_unsigned_integer& other);
    unbounded_unsigned_integer(unbounded_unsigned_integer&& other) noexcept;
    unbounded_unsigned_integer& operator=(const unbounded_unsigned_integer& other);
    unbounded_unsigned_integer& operator=(unbounded_unsigned_integer&& other) noexcept;
    ~unbounded_unsigned_integer();

    int32_t word_count() const noexcept { return is_inline() ? 1 : int32_t(m_count_or_word); }
    array_ref<uint32_t> words() noexcept { return array_ref<uint32_t>(m_words, word_count()); }
    array_const_ref<uint32_t> words() const noexcept { return array_const_ref<uint32_t>(m_words, word_count()); }
    operator array_const_ref<uint32_t>() const noexcept { return words(); }
    bool is_zero() const noexcept { return leading_zero_words(words()) == word_count(); }
    // The lowest word, enough for parity and small values.
    uint32_t low_word() const noexcept { return m_words[word_count() - 1]; }

    // Storage of at least max(1, ceil(bits / 32)) words, all zero but the last, which holds the value.
    void set(uint32_t value, int32_t minimum_bits = 0);
    // Storage of at least max(bits, 32 x view count) bits holding the view right-aligned; the view
    // may lie in this object.
    void assign_view(array_const_ref<uint32_t> value, int32_t minimum_bits = 0);
    // New, zeroed storage of that many words when the current one is smaller; the value is lost then.
    void reserve_words(int32_t count);
    void swap(unbounded_unsigned_integer& other) noexcept;

    // this += value; the view may lie in this object.
    void add(array_const_ref<uint32_t> value);
    void add_word(uint32_t value);
    void multiply_by_word(uint32_t value);
    // Schoolbook product into a temporary; the view may lie in this object.
    void multiply(array_const_ref<uint32_t> value);
    void square();
    // This becomes the quotient and the divisor's words the remainder; a zero divisor gives 0 and 0.
    void divide(array_ref<uint32_t> divisor);

    // this = this mod modulus; a zero modulus gives 0.
    void reduce(unbounded_unsigned_integer modulus);
    // x = x * y mod modulus; y may view x.
    static void multiply_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& x,
                             array_const_ref<uint32_t> y);
    // base = base ^ exponent mod modulus; an exponent of zero gives 1.
    static void power_mod(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
                          array_const_ref<uint32_t> exponent);
    // this = this^-1 mod m in [1, m - 1], or 0 when gcd(this, m) is not 1.
    void inverse_mod(array_const_ref<uint32_t> modulus);
    // A uniformly random value in [0, bound] from the bytes of the source.
    static void random_at_most(const byte_source& source, unbounded_unsigned_integer& result,
                               unbounded_unsigned_integer bound);
    // gcd(a, b) into b; a is scratch.
    static void gcd(unbounded_unsigned_integer& a, unbounded_unsigned_integer& b);

    // -1, 0 or 1 by magnitude; the views may differ in length.
    static int32_t compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept;
    // Copies right-aligned and zero-fills the leading destination words. False, with the destination
    // unchanged, when a shorter destination would drop a non-zero source word. The views may overlap.
    static bool assign(array_ref<uint32_t> destination, array_const_ref<uint32_t> source) noexcept;
    // Right-aligned; false, with the words unchanged, when a byte that does not fit is non-zero.
    static bool from_big_endian_bytes(array_ref<uint32_t> destination, array_const_ref<unsigned char> bytes) noexcept;
    // Right-aligned with leading zero bytes; false, with the bytes unchanged, when the value does not fit.
    static bool to_big_endian_bytes(array_ref<unsigned char> destination, array_const_ref<uint32_t> source) noexcept;
    // The view's count when the value is zero.
    static int32_t leading_zero_words(array_const_ref<uint32_t> words) noexcept;
    // The index of the first non-zero byte; the length for all zeros.
    static int32_t leading_zero_bytes(array_const_ref<unsigned char> bytes) noexcept;
    static int32_t bit_length(array_const_ref<uint32_t> words) noexcept;
    static int32_t bit_length_of_bytes(array_const_ref<unsigned char> bytes) noexcept;
    // -1 for zero.
    static int32_t trailing_zero_bits(array_const_ref<uint32_t> words) noexcept;
    // Fixed-width shifts; bits shifted out are lost and a count of the width or more gives zero.
    static void shift_left(array_ref<uint32_t> words, int32_t bits) noexcept;
    static void shift_right(array_ref<uint32_t> words, int32_t bits) noexcept;
    // a -= b modulo 2^(32 x count of a); b is no longer than a.
    static void subtract(array_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept;
    static void subtract_word(array_ref<uint32_t> words, uint32_t value) noexcept;
    // words = 2^(32 x count) - words.
    static void negate(array_ref<uint32_t> words) noexcept;
    // The words become the quotient; returns the remainder (0 for a zero divisor, which zeroes the words).
    static uint32_t divide_by_word(array_ref<uint32_t> words, uint32_t divisor) noexcept;
    static uint32_t remainder_by_word(array_const_ref<uint32_t> words, uint32_t divisor) noexcept;
    // The divisions that need no long division: the dividend becomes the quotient and the divisor
    // the remainder. A zero divisor gives 0 and 0; a single significant word divides word by word;
    // a smaller dividend gives quotient 0 with itself as remainder; equal values give 1 and 0.
    // Any other case returns false and changes nothing.
    static bool divide_quick(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor,
                             int32_t divisor_significant_words) noexcept;
    // Long division over the low significant words of each view: the quotient goes right-aligned into
    // `quotient` (digits above it are dropped) and the remainder right-aligned into the divisor's
    // words. The dividend is consumed. The views must not overlap.
    static void divide_knuth(array_ref<uint32_t> quotient, array_ref<uint32_t> divisor, array_ref<uint32_t> dividend,
                             int32_t dividend_significant_words, int32_t divisor_significant_words) noexcept;

private:
    bool is_inline() const noexcept { return m_words == &m_count_or_word; }
    // Wipes and frees heap storage and becomes an inline zero.
    void release() noexcept;
    // Storage of at least `count` words with the value kept right-aligned.
    void grow_to(int32_t count);

    uint32_t m_count_or_word;
    uint32_t* m_words;
};
} // namespace qor::math
