// The saturating 16- and 32-bit fixed-point operators of the speech codec references.
#pragma once

#include <cstdint>

namespace CodecSaturating
{

constexpr int16_t sat16(int32_t value) noexcept
{
    return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

constexpr int32_t sat32(int64_t value) noexcept
{
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

constexpr int16_t add(int32_t a, int32_t b) noexcept
{
    return sat16(a + b);
}

constexpr int16_t sub(int32_t a, int32_t b) noexcept
{
    return sat16(a - b);
}

constexpr int16_t negate(int32_t a) noexcept
{
    return sat16(-a);
}

// (a × b) >> 15.
constexpr int16_t mult(int32_t a, int32_t b) noexcept
{
    return sat16((a * b) >> 15);
}

// A negative count shifts the other way.
constexpr int16_t shl(int32_t a, int32_t count) noexcept
{
    if (count < 0)
        return static_cast<int16_t>(a >> (count < -15 ? 15 : -count));
    return sat16(static_cast<int32_t>(sat32(static_cast<int64_t>(a) << (count > 16 ? 16 : count))));
}

constexpr int16_t shr(int32_t a, int32_t count) noexcept
{
    return shl(a, -count);
}

constexpr int32_t addLong(int32_t a, int32_t b) noexcept
{
    return sat32(static_cast<int64_t>(a) + b);
}

constexpr int32_t subLong(int32_t a, int32_t b) noexcept
{
    return sat32(static_cast<int64_t>(a) - b);
}

// a << count for a count of 0 to 31.
constexpr int32_t shlLong(int32_t a, int32_t count) noexcept
{
    return sat32(static_cast<int64_t>(a) * (int64_t(1) << count));
}

} // namespace CodecSaturating
