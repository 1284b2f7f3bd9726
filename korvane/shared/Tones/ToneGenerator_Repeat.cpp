/*
 * Limits how many cycles of Periodic are heard and fills the rest with zeros.
 */
#include "Tones/ToneGenerator_Base.h"

#include <algorithm>

namespace ToneGenerator
{
void Repeat::countCycle() noexcept
{
    // With a limit of -1 this never counts, so the cycles go on without end.
    if (mCyclesDone < mLimit)
        ++mCyclesDone;
}

int32_t Repeat::generate(int16_t* buffer, int32_t count)
{
    for (int32_t done = 0; done < count;) {
        const int32_t n = finished() ? 0 : generateChunk(buffer + done, count - done);
        if (n == 0) {
            std::fill_n(buffer + done, count - done, int16_t(0));
            break;
        }
        done += n;
        if (mPosition == 0)
            countCycle();
    }
    return count;
}

int16_t Repeat::nextSample()
{
    // An empty cycle stays at position 0 and would otherwise count as finished with every sample.
    if (finished() || cycleLength() == 0)
        return 0;
    const int16_t sample = Periodic::nextSample();
    if (mPosition == 0)
        countCycle();
    return sample;
}

void Repeat::reset()
{
    Periodic::reset();
    if (mLimit != -1)
        countCycle();
}
} // namespace ToneGenerator
