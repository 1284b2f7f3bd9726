#include "Tones/ToneGenerator_Base.h"

#include "codecs/CodecSaturating.h"

#include <algorithm>

namespace ToneGenerator
{
void Compound::add(qor::auto_ptr<Base> child)
{
    if (child)
        mChildren.push_back(std::move(child));
}

int16_t Compound::nextSample()
{
    int32_t sum = 0;
    for (const qor::auto_ptr<Base>& child : mChildren)
        sum += child->nextSample();
    return CodecSaturating::sat16(sum);
}

void Compound::setSampleRate(float rate)
{
    Base::setSampleRate(rate);
    for (const qor::auto_ptr<Base>& child : mChildren)
        child->setSampleRate(rate);
}

void Compound::sum(int16_t* buffer, int32_t count, bool start)
{
    if (mSums.size() < count)
        mSums.resize(count);
    int32_t* sums = mSums.data();
    for (int32_t i = 0; i < count; ++i)
        sums[i] = start ? buffer[i] : 0;
    // Summed in 32 bits and held to 16 only at the end: a sum that fits is exact however its parts overshoot.
    for (const qor::auto_ptr<Base>& child : mChildren) {
        child->generate(buffer, count);
        for (int32_t i = 0; i < count; ++i)
            sums[i] += buffer[i];
    }
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = CodecSaturating::sat16(sums[i]);
}

int32_t Compound::generate(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return count;
    sum(buffer, count, false);
    applyEnvelope(buffer, count);
    return count;
}

int32_t Compound::mix(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return count;
    // Without an envelope the children go straight over the caller's samples.
    if (envelopeActive())
        return mixGenerated(buffer, count);
    sum(buffer, count, true);
    return count;
}
} // namespace ToneGenerator
