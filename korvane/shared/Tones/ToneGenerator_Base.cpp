#include "Tones/ToneGenerator_Base.h"

#include "codecs/CodecSaturating.h"

namespace ToneGenerator
{
Base::~Base() = default;

void Base::setSampleRate(float rate)
{
    mSampleRate = rate;
}

int32_t Base::generate(int16_t* buffer, int32_t count)
{
    return generateFrom(buffer, count, [this] { return nextSample(); });
}

int32_t Base::mix(int16_t* buffer, int32_t count)
{
    return mixFrom(buffer, count, [this] { return nextSample(); });
}

int32_t Base::mixGenerated(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    if (mMixBuffer.size() < count)
        mMixBuffer.resize(count);
    generate(mMixBuffer.data(), count);
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = CodecSaturating::add(buffer[i], mMixBuffer[i]);
    return count;
}
} // namespace ToneGenerator
