// The player's byte filters: sources of audio bytes (file readers and decoders) that wrap one another.
#pragma once

#include <cstdint>

namespace Player
{
// A position or length scaled into another unit, held to what the filters' 32-bit figures can say.
inline int32_t saturated(int64_t value) noexcept
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

// A duration and what it is worth: `valid`, `notProvided` by this filter, or `unknown` for want of what it is computed
// from. A value.
struct Duration
{
    static constexpr int32_t valid = 0;
    static constexpr int32_t notProvided = 1;
    static constexpr int32_t unknown = 4;

    int64_t milliseconds = 0;
    int32_t status = valid;
};

// A source of bytes; positions, lengths and counts are in bytes, and decoding filters deliver 16-bit little-endian
// samples. A filter holds the filter it wraps, which the chain's owner keeps alive and destroys with the chain. Used
// by the one thread that pulls samples, unless a filter says otherwise.
class DataFilter
{
public:
    DataFilter() = default;
    DataFilter(const DataFilter&) = delete;
    DataFilter& operator=(const DataFilter&) = delete;
    virtual ~DataFilter();

    // Up to `count` bytes into the buffer; the count delivered, 0 at the end, negative for an inner filter's error.
    virtual int32_t read(unsigned char* buffer, int32_t count) = 0;
    // The position reached.
    virtual int32_t seek(int32_t position) = 0;
    virtual int32_t position() = 0;
    virtual int32_t length() = 0;
    // {0, notProvided} unless the filter knows better.
    virtual Duration duration();
};
} // namespace Player
