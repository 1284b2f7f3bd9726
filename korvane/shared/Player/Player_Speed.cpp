/*
 * Speeds up playback by averaging each group of factor samples from the inner filter into one
 * output sample.
 */
#include "Player/Player_Speed.h"

#include "Player/Player_DataFilter.h"

#include <algorithm>

namespace Player
{
int32_t Speed::read(int16_t* buffer, int32_t count)
{
    if (count <= 0 || factor <= 0)
        return 0;
    const int32_t wanted = saturated(int64_t(count) * factor);
    if (mGroups.size() < wanted)
        mGroups.resize(wanted);
    const int32_t got = mInner.read(mGroups.data(), wanted);
    if (got < 0)
        return got;
    int32_t written = 0;
    for (int32_t start = 0; start < got; start += factor) {
        // The last group may be short and is averaged over its own size: 7 samples at factor 3
        // give groups of 3, 3 and 1.
        const int32_t end = std::min(got, start + factor);
        int64_t sum = 0;
        for (int32_t i = start; i < end; ++i)
            sum += mGroups[i];
        buffer[written++] = int16_t(sum / (end - start));
    }
    return written;
}

Duration Speed::duration()
{
    return mInner.duration();
}
} // namespace Player
