#include "Player/Player_Reverse.h"

#include "Player/Player_DataFilter.h"

#include <algorithm>

namespace Player
{
int32_t Reverse::read(int16_t* buffer, int32_t count)
{
    if (!reverse)
        return mInner.read(buffer, count);
    if (count <= 0)
        return 0;
    const int32_t back = saturated(int64_t(mInner.position()) - count);
    mInner.seek(back);
    const int32_t got = mInner.read(buffer, count);
    mInner.seek(back);
    if (got > 0)
        std::reverse(buffer, buffer + got);
    return got;
}

Duration Reverse::duration()
{
    return mInner.duration();
}
} // namespace Player
