// The first bytes of a short text as one number, for the hashed lookups of keys and locale tags.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Softphone::Translations
{
// The first 8 bytes of the text, the first byte lowest and the missing ones 0. A short text is read in
// overlapping pieces: a copy of its bytes into a buffer would stall the load of the whole. Always inline, as
// lookups hash with it and a call would cost more than the loads.
[[gnu::always_inline]] constexpr uint64_t firstBytes(qor::array_const_ref<char> text) noexcept
{
    const int32_t n = text.size();
    if (std::is_constant_evaluated()) {
        uint64_t value = 0;
        for (int32_t i = 0; i < n && i < 8; ++i)
            value |= uint64_t(uint8_t(text[i])) << (8 * i);
        return value;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (n >= 8)
        return qor::byte_order::load_le<uint64_t>(bytes);
    if (n >= 4)
        return uint64_t(qor::byte_order::load_le<uint32_t>(bytes)) |
               uint64_t(qor::byte_order::load_le<uint32_t>(bytes + n - 4)) << (8 * (n - 4));
    if (n == 0)
        return 0;
    return uint64_t(bytes[0]) | uint64_t(bytes[n / 2]) << (8 * (n / 2)) | uint64_t(bytes[n - 1]) << (8 * (n - 1));
}

// Whether both texts hold the same bytes. Keys and tags are short: up to 16 bytes two overlapping loads from
// each end compare them without a call.
inline bool sameBytes(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    const int32_t n = a.size();
    if (n != b.size())
        return false;
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    using qor::byte_order::load_le;
    if (n > 16)
        return std::memcmp(x, y, size_t(n)) == 0;
    if (n >= 8)
        return load_le<uint64_t>(x) == load_le<uint64_t>(y) &&
               load_le<uint64_t>(x + n - 8) == load_le<uint64_t>(y + n - 8);
    if (n >= 4)
        return load_le<uint32_t>(x) == load_le<uint32_t>(y) &&
               load_le<uint32_t>(x + n - 4) == load_le<uint32_t>(y + n - 4);
    return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}
} // namespace Softphone::Translations
