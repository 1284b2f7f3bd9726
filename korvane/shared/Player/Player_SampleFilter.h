// The player's sample filters: sources of signed 16-bit samples that change channels, speed and direction.
#pragma once

#include <cstdint>

namespace Player
{
struct Duration;

// A source of samples; positions, lengths and counts are in samples. A filter holds the filter it wraps, which the
// chain's owner keeps alive and destroys with the chain. Used by the one thread that pulls samples.
class SampleFilter
{
public:
    SampleFilter() = default;
    SampleFilter(const SampleFilter&) = delete;
    SampleFilter& operator=(const SampleFilter&) = delete;
    virtual ~SampleFilter();

    // Up to `count` samples into the buffer; the count delivered, 0 at the end, negative for an inner error.
    virtual int32_t read(int16_t* buffer, int32_t count) = 0;
    virtual int32_t seek(int32_t position) = 0;
    virtual int32_t position() = 0;
    virtual int32_t length() = 0;
    virtual Duration duration() = 0;
};
} // namespace Player
