// Small shared routines: the Bessel function I0, floor division, word-array carries and scratch space, log-safe text.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::math
{
// The modified Bessel function of the first kind, order zero.
double bessel_i0(double x) noexcept;

// sign(b) * floor(a / |b|); b must not be 0.
int32_t floor_div(int32_t a, int32_t b) noexcept;

struct quotient_remainder
{
    int32_t quotient;
    int32_t remainder; // in [0, |b|)
};
quotient_remainder floor_div_mod(int32_t a, int32_t b) noexcept;

// Adds v at the least significant (last) word and carries upwards; a carry out of the top is dropped.
array_ref<uint32_t> add_to_words(array_ref<uint32_t> words, uint32_t v) noexcept;
} // namespace qor::math

namespace qor::hidden
{
// Temporary big-number words, zeroed before they are freed.
class scratch_words
{
public:
    explicit scratch_words(int32_t n);
    scratch_words(const scratch_words&) = delete;
    scratch_words& operator=(const scratch_words&) = delete;
    ~scratch_words();

    array_ref<uint32_t> words() noexcept { return {m_n <= 1 ? &m_inline : m_heap, m_n}; }

private:
    int32_t m_n;
    uint32_t m_inline = 0;
    uint32_t* m_heap = nullptr;
};

// The text made safe for a log: binary-looking text becomes wrapped hexadecimal, other
// unprintable bytes become "<XX>".
string printable_text(string&& text);
} // namespace qor::hidden
