// The runs of bytes that the JSON reader and writer take as they are, found eight at a time.
#pragma once

#include "core/qor_byte_order.h"

#include <bit>
#include <cstdint>

namespace qor::json::hidden
{
// The high bit set in each byte of x, first byte lowest, that is below `limit` (at most 0x80), a
// quote, a backslash or from 0x80 on. Only the lowest flag is exact: a borrow runs upwards from a
// flagged byte alone.
template <unsigned limit>
constexpr uint64_t stop_bytes(uint64_t x) noexcept
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    const auto below = [](uint64_t y, uint64_t n) { return (y - ones * n) & ~y & highs; };
    return below(x, limit) | below(x ^ (ones * '"'), 1) | below(x ^ (ones * '\\'), 1) | (x & highs);
}

// The end of the run from p of bytes that stop_bytes<limit> lets pass. No byte outside [p, end) is
// read: the last word overlaps bytes already passed, and a run shorter than a word is read in
// overlapping halves.
template <unsigned limit>
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) noexcept
{
    using byte_order::load_le;
    const auto first = [](uint64_t stop) { return std::countr_zero(stop) / 8; };
    if (end - p >= 8) {
        for (; end - p > 8; p += 8)
            if (const uint64_t stop = stop_bytes<limit>(load_le<uint64_t>(p)))
                return p + first(stop);
        p = end - 8;
        const uint64_t stop = stop_bytes<limit>(load_le<uint64_t>(p));
        return stop != 0 ? p + first(stop) : end;
    }
    const int32_t n = int32_t(end - p);
    if (n >= 4) {
        const uint64_t stop = stop_bytes<limit>(load_le<uint32_t>(p) | uint64_t(load_le<uint32_t>(end - 4)) << 32);
        if (stop == 0)
            return end;
        const int32_t at = first(stop);
        return at < 4 ? p + at : end - 8 + at;
    }
    if (n == 0)
        return p;
    // Bytes 0, n / 2 and n - 1 cover a run of one to three; the rest of the word is plain.
    constexpr uint64_t plain = 0x6161616161000000u;
    const uint64_t stop = stop_bytes<limit>(plain | p[0] | uint64_t(p[n / 2]) << 8 | uint64_t(p[n - 1]) << 16);
    if (stop == 0)
        return end;
    static constexpr int8_t offsets[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
    return p + offsets[n - 1][first(stop)];
}
} // namespace qor::json::hidden
