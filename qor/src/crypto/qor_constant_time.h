// Comparisons and selections whose branches and memory addresses do not depend on the values: for
// authentication tags, MACs and the tables of secret-indexed arithmetic.
#pragma once

#include "core/qor_array_ref.h"

#include <cstddef>
#include <cstdint>

namespace qor::constant_time
{
// The value, opaque to the optimiser, so that masks made from it stay arithmetic and never become branches.
inline uint64_t barrier(uint64_t value) noexcept
{
    __asm__("" : "+r"(value));
    return value;
}

// All ones when the value is zero, else zero. The result passes the barrier too, so that the
// optimiser cannot tell it is a mask and turn its uses into conditional moves.
inline uint64_t zero_mask(uint64_t value) noexcept
{
    const uint64_t v = barrier(value);
    return barrier(((v | (0 - v)) >> 63) - 1);
}

inline uint64_t equal_mask(uint64_t a, uint64_t b) noexcept
{
    return zero_mask(a ^ b);
}

// All ones when the value (0 or 1) is 1.
inline uint64_t bit_mask(uint64_t bit) noexcept
{
    return barrier(0 - barrier(bit));
}

// All ones when a < b; both below 2^63.
inline uint64_t less_mask(uint64_t a, uint64_t b) noexcept
{
    return bit_mask((barrier(a) - barrier(b)) >> 63);
}

// out = mask ? a : b, limb by limb; out may be a or b.
inline void select(uint64_t* out, uint64_t mask, const uint64_t* a, const uint64_t* b, size_t limbs) noexcept
{
    for (size_t i = 0; i < limbs; ++i)
        out[i] = (a[i] & mask) | (b[i] & ~mask);
}

namespace hidden
{
// Limbs [first, first + Width) of the entry, gathered in registers over every entry: sums kept in memory
// would make each entry wait for the store of the one before.
template <size_t Width>
inline void lookup_limbs(uint64_t* out, const uint64_t* table, size_t entries, size_t limbs, size_t index,
                         size_t first) noexcept
{
    uint64_t sum[Width] = {};
    for (size_t e = 0; e < entries; ++e) {
        const uint64_t mask = equal_mask(e, index);
        const uint64_t* row = table + e * limbs + first;
        for (size_t k = 0; k < Width; ++k)
            sum[k] |= row[k] & mask;
    }
    for (size_t k = 0; k < Width; ++k)
        out[first + k] = sum[k];
}
} // namespace hidden

// out = entry `index` of a table of `entries` entries of `limbs` limbs each, reading every entry; all
// zero for an index past the end.
inline void lookup(uint64_t* out, const uint64_t* table, size_t entries, size_t limbs, size_t index) noexcept
{
    const size_t eights = limbs / 8;
    for (size_t g = 0; g < eights; ++g)
        hidden::lookup_limbs<8>(out, table, entries, limbs, index, 8 * g);
    size_t j = 8 * eights;
    if (limbs - j >= 4) {
        hidden::lookup_limbs<4>(out, table, entries, limbs, index, j);
        j += 4;
    }
    for (; j < limbs; ++j)
        hidden::lookup_limbs<1>(out, table, entries, limbs, index, j);
}

// The same length and the same bytes; the time taken follows the length only, never where the
// bytes first differ. Every tag and MAC is checked with it.
bool equal(array_const_ref<unsigned char> a, array_const_ref<unsigned char> b) noexcept;
} // namespace qor::constant_time
