// The length of the leading run of two byte texts that is equal byte for byte, eight bytes at a time.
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
} // namespace qor::hidden
