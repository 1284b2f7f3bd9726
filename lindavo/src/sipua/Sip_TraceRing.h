// The last 128 method names an object entered, kept for reading from a memory image of the process.
#pragma once

#include <cstdint>

namespace Sip
{
// The last 128 method names an object entered, kept for reading from a memory image of the process. A member of its
// object, written on that object's thread.
class TraceRing
{
public:
    static constexpr int32_t capacity = 128;

    // The name must be a static text: it is neither copied nor freed.
    void enter(const char* name) noexcept
    {
        // Full: the oldest entry goes, and once the begin wraps both indices drop by a round.
        if (mEnd - mBegin == capacity) {
            if (++mBegin == capacity) {
                mBegin = 0;
                mEnd -= capacity;
            }
        }
        mNames[mEnd % capacity] = name;
        ++mEnd;
    }

    // Entry 0 is the oldest; both indices stay below 256.
    int32_t begin() const noexcept { return mBegin; }
    int32_t end() const noexcept { return mEnd; }
    int32_t size() const noexcept { return mEnd - mBegin; }
    const char* entry(int32_t index) const noexcept { return mNames[(mBegin + index) % capacity]; }

private:
    int32_t mBegin = 0;
    int32_t mEnd = 0;
    const char* mNames[capacity] = {};
};
} // namespace Sip
