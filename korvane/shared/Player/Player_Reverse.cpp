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
    const int32_t at = mInner.position();
    const int32_t back = saturated(int64_t(at) - count);
    const int32_t landed = mInner.seek(back);
    // A file that does not loop ends a backward walk at its start: the samples before the position, then none.
    // A looping one wraps to its end and never lands on 0 from before it.
    const int32_t wanted = back < 0 && landed == 0 ? at : count;
    const int32_t got = wanted > 0 ? mInner.read(buffer, wanted) : 0;
    mInner.seek(landed);
    if (got > 0)
        std::reverse(buffer, buffer + got);
    return got;
}

Duration Reverse::duration()
{
    return mInner.duration();
}
} // namespace Player
