// Sixteen bytes looked at at once for a hot scanner: which of them are some bytes, in a range or above ASCII.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor::byte_scan
{
constexpr int32_t block_size = 16;

// Each form has a `block` of sixteen bytes loaded from any address and `lanes`, a mark for each of its bytes, which
// combine with | and & and give their marks as bits from the lowest byte up. The portable form is built everywhere,
// so that the two can be compared.
namespace portable
{
struct lanes
{
    uint32_t mask;

    uint32_t bits() const noexcept { return mask; }
    friend lanes operator|(lanes a, lanes b) noexcept { return {a.mask | b.mask}; }
    friend lanes operator&(lanes a, lanes b) noexcept { return {a.mask & b.mask}; }
};

struct block
{
    unsigned char bytes[block_size];

    static block load(const void* at) noexcept
    {
        block loaded;
        std::memcpy(loaded.bytes, at, block_size);
        return loaded;
    }

    // The bytes equal to one of `wanted`.
    template <typename... Bytes>
    lanes any_of(Bytes... wanted) const noexcept
    {
        static_assert(sizeof...(Bytes) > 0 && (std::is_same_v<Bytes, char> && ...));
        uint32_t mask = 0;
        for (int32_t i = 0; i < block_size; ++i)
            mask |= uint32_t(((bytes[i] == static_cast<unsigned char>(wanted)) || ...)) << i;
        return {mask};
    }

    template <char... Wanted>
    lanes any_of() const noexcept
    {
        return any_of(Wanted...);
    }

    // The bytes from 0x80 up.
    lanes high() const noexcept
    {
        uint32_t mask = 0;
        for (int32_t i = 0; i < block_size; ++i)
            mask |= uint32_t(bytes[i] >> 7) << i;
        return {mask};
    }

    // The bytes from `Low` to `High`, both ASCII.
    template <char Low, char High>
    lanes within() const noexcept
    {
        static_assert(0 < Low && Low <= High && High < 0x7F);
        uint32_t mask = 0;
        for (int32_t i = 0; i < block_size; ++i)
            mask |= uint32_t(bytes[i] >= Low && bytes[i] <= High) << i;
        return {mask};
    }
};
} // namespace portable

#if defined(__SSE2__)
namespace sse2
{
// A byte is marked when its lane's top bit is set: the other bits may be anything.
struct lanes
{
    __m128i marks;

    uint32_t bits() const noexcept { return uint32_t(_mm_movemask_epi8(marks)); }
    friend lanes operator|(lanes a, lanes b) noexcept { return {_mm_or_si128(a.marks, b.marks)}; }
    friend lanes operator&(lanes a, lanes b) noexcept { return {_mm_and_si128(a.marks, b.marks)}; }
};

struct block
{
    __m128i bytes;

    static block load(const void* at) noexcept { return {_mm_loadu_si128(static_cast<const __m128i*>(at))}; }

    template <typename... Bytes>
    lanes any_of(Bytes... wanted) const noexcept
    {
        static_assert(sizeof...(Bytes) > 0 && (std::is_same_v<Bytes, char> && ...));
        return (lanes{_mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted))} | ...);
    }

    template <char... Wanted>
    lanes any_of() const noexcept
    {
        return any_of(Wanted...);
    }

    // The bytes' own top bits mark them.
    lanes high() const noexcept { return {bytes}; }

    // Compared as signed, the bytes from 0x80 up lie below every ASCII bound.
    template <char Low, char High>
    lanes within() const noexcept
    {
        static_assert(0 < Low && Low <= High && High < 0x7F);
        return {_mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(Low - 1))),
                              _mm_cmplt_epi8(bytes, _mm_set1_epi8(char(High + 1))))};
    }
};
} // namespace sse2

using block = sse2::block;
using lanes = sse2::lanes;
#else
using block = portable::block;
using lanes = portable::lanes;
#endif

// The first byte from `at` on, before `end`, equal to one of `Wanted`, or `end`; `Block` names the form.
template <typename Block, char... Wanted>
const char* first_of_in(const char* at, const char* end) noexcept
{
    for (; end - at >= block_size; at += block_size) {
        if (const uint32_t found = Block::load(at).template any_of<Wanted...>().bits(); found != 0)
            return at + __builtin_ctz(found);
    }
    while (at != end && !((*at == Wanted) || ...))
        ++at;
    return at;
}

template <char... Wanted>
const char* first_of(const char* at, const char* end) noexcept
{
    return first_of_in<block, Wanted...>(at, end);
}
} // namespace qor::byte_scan
