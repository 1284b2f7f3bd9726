#include "Player/Player_Stereo2Mono.h"

#include "Player/Player_DataFilter.h"

#include <algorithm>

namespace Player
{
int32_t Stereo2Mono::read(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    const int32_t wanted = saturated(int64_t(count) * 2);
    if (mPairs.size() < wanted)
        mPairs.resize(wanted);
    const int32_t got = mInner.read(mPairs.data(), wanted);
    if (got < 0)
        return got;
    const int32_t pairs = got / 2;
    for (int32_t i = 0; i < pairs; ++i)
        buffer[i] = int16_t(std::clamp(int32_t(mPairs[2 * i]) + mPairs[2 * i + 1], -32768, 32767));
    return pairs;
}

int32_t Stereo2Mono::seek(int32_t position)
{
    return mInner.seek(saturated(int64_t(position) * 2)) / 2;
}

Duration Stereo2Mono::duration()
{
    return mInner.duration();
}
} // namespace Player
