// Big- and little-endian loads and stores of unsigned integers at any byte address.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qor::byte_order
{
template <typename U>
concept word = std::same_as<U, uint16_t> || std::same_as<U, uint32_t> || std::same_as<U, uint64_t>;

// The value with its bytes in the reverse order.
template <word U>
constexpr U swap_bytes(U value) noexcept
{
    if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(value);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(value);
    else
        return __builtin_bswap64(value);
}

namespace hidden
{
constexpr int shift_of(std::endian order, size_t index, size_t width) noexcept
{
    return int(8 * (order == std::endian::big ? width - 1 - index : index));
}

// At run time one unaligned access (memcpy and a byte swap become a load or a movbe); the byte loop
// serves constant evaluation.
template <word U, std::endian order>
constexpr U load(const unsigned char* p) noexcept
{
    U value = 0;
    if (std::is_constant_evaluated()) {
        for (size_t i = 0; i < sizeof(U); ++i)
            value = U(value | U(p[i]) << shift_of(order, i, sizeof(U)));
        return value;
    }
    std::memcpy(&value, p, sizeof value);
    return order == std::endian::native ? value : swap_bytes(value);
}

template <word U, std::endian order>
constexpr void store(unsigned char* p, U value) noexcept
{
    if (std::is_constant_evaluated()) {
        for (size_t i = 0; i < sizeof(U); ++i)
            p[i] = static_cast<unsigned char>(value >> shift_of(order, i, sizeof(U)));
        return;
    }
    if constexpr (order != std::endian::native)
        value = swap_bytes(value);
    std::memcpy(p, &value, sizeof value);
}

// The common widths take the single access; the others go byte by byte.
template <std::endian order>
constexpr uint64_t load_width(const unsigned char* p, int32_t width) noexcept
{
    switch (width) {
    case 2:
        return load<uint16_t, order>(p);
    case 4:
        return load<uint32_t, order>(p);
    case 8:
        return load<uint64_t, order>(p);
    }
    uint64_t value = 0;
    for (int32_t i = 0; i < width; ++i)
        value |= uint64_t(p[i]) << shift_of(order, size_t(i), size_t(width));
    return value;
}

template <std::endian order>
constexpr void store_width(unsigned char* p, uint64_t value, int32_t width) noexcept
{
    switch (width) {
    case 2:
        return store<uint16_t, order>(p, uint16_t(value));
    case 4:
        return store<uint32_t, order>(p, uint32_t(value));
    case 8:
        return store<uint64_t, order>(p, value);
    }
    for (int32_t i = 0; i < width; ++i)
        p[i] = static_cast<unsigned char>(value >> shift_of(order, size_t(i), size_t(width)));
}
} // namespace hidden

// Fixed widths; the caller names the type: load_be<uint32_t>(p), store_le<uint64_t>(p, value).
template <word U>
constexpr U load_be(const unsigned char* p) noexcept
{
    return hidden::load<U, std::endian::big>(p);
}
template <word U>
constexpr U load_le(const unsigned char* p) noexcept
{
    return hidden::load<U, std::endian::little>(p);
}
template <word U>
constexpr void store_be(unsigned char* p, std::type_identity_t<U> value) noexcept
{
    hidden::store<U, std::endian::big>(p, value);
}
template <word U>
constexpr void store_le(unsigned char* p, std::type_identity_t<U> value) noexcept
{
    hidden::store<U, std::endian::little>(p, value);
}

// Arrays of `count` words, one after the other, each least significant byte first.
template <word U>
constexpr void load_le_words(U* words, const unsigned char* p, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        words[i] = hidden::load<U, std::endian::little>(p + i * sizeof(U));
}
template <word U>
constexpr void store_le_words(unsigned char* p, const U* words, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        hidden::store<U, std::endian::little>(p + i * sizeof(U), words[i]);
}

// Numbers of 1 to 8 bytes (the width is not checked); a store writes the low `width` bytes of the value.
constexpr uint64_t load_be(const unsigned char* p, int32_t width) noexcept
{
    return hidden::load_width<std::endian::big>(p, width);
}
constexpr uint64_t load_le(const unsigned char* p, int32_t width) noexcept
{
    return hidden::load_width<std::endian::little>(p, width);
}
constexpr void store_be(unsigned char* p, uint64_t value, int32_t width) noexcept
{
    hidden::store_width<std::endian::big>(p, value, width);
}
constexpr void store_le(unsigned char* p, uint64_t value, int32_t width) noexcept
{
    hidden::store_width<std::endian::little>(p, value, width);
}
} // namespace qor::byte_order
