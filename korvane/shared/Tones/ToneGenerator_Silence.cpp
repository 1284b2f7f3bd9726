/*
 * Writes zeros when generating and leaves the buffer alone when mixing, since adding silence
 * changes nothing.
 */
#include "Tones/ToneGenerator_Base.h"

#include <algorithm>

namespace ToneGenerator
{
int32_t Silence::generate(int16_t* buffer, int32_t count)
{
    if (count > 0)
        std::fill_n(buffer, count, int16_t(0));
    return count;
}

int32_t Silence::mix(int16_t*, int32_t count)
{
    return count;
}
} // namespace ToneGenerator
