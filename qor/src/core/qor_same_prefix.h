// Byte texts compared a word at a time: the length of their equal leading run, and whether two short texts are
// equal without a call of the library's comparison.
#pragma once

#include <cstdint>
#include <cstring>

namespace qor::hidden
{
// A whole word at a time: the caller compares the rest, folding case where it must, from the first difference.
inline int32_t same_prefix(const char* a, const char* b, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
    }
    return i;
}

// Equal bytes, compared a word at a time (the last word may overlap the one before it): for texts of a few
// dozen bytes, where no call is worth its cost.
[[gnu::always_inline]] inline bool same_short_bytes(const char* a, const char* b, int32_t n) noexcept
{
    if (n < 8) {
        if (n >= 4) {
            uint32_t x = 0;
            uint32_t y = 0;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            uint32_t u = 0;
            uint32_t v = 0;
            std::memcpy(&u, a + n - 4, 4);
            std::memcpy(&v, b + n - 4, 4);
            return ((x ^ y) | (u ^ v)) == 0;
        }
        // Up to three bytes: the first, the middle and the last are all of them.
        return n <= 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    }
    uint64_t x = 0;
    uint64_t y = 0;
    for (int32_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}
} // namespace qor::hidden
