// Copies of short byte texts without a call, for the names and values that most written text is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor::hidden
{
// Out of line: inlined into a copy of a literal, g++ 12 under the thread sanitizer keeps this branch it cannot
// take and warns that it reads past the literal.
[[gnu::noinline]] inline void copy_long_bytes(unsigned char* to, const unsigned char* from, size_t n) noexcept
{
    std::memcpy(to, from, n);
}

// Between texts that do not overlap: the library's copy above 32 bytes, loads and stores of words from both
// ends (which may overlap each other) down to 4, three single bytes below.
[[gnu::always_inline]] inline void copy_short_bytes(void* to, const void* from, size_t n) noexcept
{
    auto* const d = static_cast<unsigned char*>(to);
    const auto* const s = static_cast<const unsigned char*>(from);
    if (n > 32) {
        copy_long_bytes(d, s, n);
    } else if (n >= 8) {
        uint64_t w[4];
        std::memcpy(&w[0], s, 8);
        std::memcpy(&w[1], s + (n > 16 ? 8 : n - 8), 8);
        std::memcpy(&w[2], s + (n > 16 ? n - 16 : 0), 8);
        std::memcpy(&w[3], s + n - 8, 8);
        std::memcpy(d, &w[0], 8);
        std::memcpy(d + (n > 16 ? 8 : n - 8), &w[1], 8);
        std::memcpy(d + (n > 16 ? n - 16 : 0), &w[2], 8);
        std::memcpy(d + n - 8, &w[3], 8);
    } else if (n >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, s, 4);
        std::memcpy(&last, s + n - 4, 4);
        std::memcpy(d, &first, 4);
        std::memcpy(d + n - 4, &last, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}
} // namespace qor::hidden
