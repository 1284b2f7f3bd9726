// Multi-precision natural numbers as views of 32-bit words, most significant word first.
#pragma once

#include "qor_array_ref.h"

#include <cstdint>

namespace qor::math
{
// Operations on caller-owned words; they work in place, never allocate and never write outside a view.
// Leading zero words are allowed everywhere: a view's count is its storage, not the size of its value.
class unbounded_unsigned_integer
{
public:
    // -1, 0 or 1 by magnitude; the views may differ in length.
    static int32_t compare(array_const_ref<uint32_t> a, array_const_ref<uint32_t> b) noexcept;
    // The view's count when the value is zero.
    static int32_t leading_zero_words(array_const_ref<uint32_t> words) noexcept;
    // Fixed-width shift toward the most significant end; bits shifted out are lost, so a count of
    // the width or more gives zero. A count below 1 changes nothing.
    static array_ref<uint32_t> shift_left(array_ref<uint32_t> words, int32_t bits) noexcept;
    // The words become the quotient and the divisor the remainder. A zero divisor gives quotient 0
    // and remainder 0, the convention of the word-view divisions.
    static array_ref<uint32_t> divide_by_word(array_ref<uint32_t> words, uint32_t& divisor) noexcept;
    // Copies right-aligned and zero-fills the leading destination words. False, with the destination
    // unchanged, when a shorter destination would drop a non-zero source word. The views may overlap.
    static bool assign(array_ref<uint32_t> destination, array_const_ref<uint32_t> source) noexcept;

    // The divisions that need no long division: the dividend becomes the quotient and the divisor
    // the remainder. A zero divisor gives 0 and 0; a single significant word divides word by word;
    // a smaller dividend gives quotient 0 with itself as remainder; equal values give 1 and 0.
    // Any other case returns false and changes nothing.
    static bool divide_in_place(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor,
                                int32_t divisor_significant_words) noexcept;
    // Long division: the quotient goes right-aligned into `quotient`, which needs
    // dividend_significant_words - divisor_significant_words + 1 words (digits above it are dropped),
    // and the dividend becomes the remainder. The divisor is left normalised, so callers pass a copy.
    // The counts cover the low words of each view; a zero divisor gives 0 and 0. The views must not overlap.
    static void divide(array_ref<uint32_t> dividend, array_ref<uint32_t> divisor, array_ref<uint32_t> quotient,
                       int32_t dividend_significant_words, int32_t divisor_significant_words) noexcept;
};
} // namespace qor::math
