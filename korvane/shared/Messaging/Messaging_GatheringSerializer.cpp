#include "Messaging/Messaging_GatheringSerializer.h"

#include <utility>

namespace Softphone::Messaging
{
GatheringSerializer::GatheringSerializer(qor::serializer2 inner, int32_t capacity)
    : mInner(std::move(inner)), mCapacity(capacity)
{
    mHeld.reserve(capacity);
}

int32_t GatheringSerializer::write(qor::array_const_ref<unsigned char> bytes)
{
    if (mFailed || (mHeld.size() + int64_t(bytes.size()) > mCapacity && !flush()))
        return 0;
    if (bytes.size() >= mCapacity) {
        const int32_t written = mInner.write(bytes);
        mFailed = mFailed || written != bytes.size();
        return mFailed ? 0 : written;
    }
    mHeld.append(bytes);
    return bytes.size();
}

bool GatheringSerializer::flush()
{
    if (!mFailed && !mHeld.empty())
        mFailed = mInner.write(mHeld) != mHeld.size();
    // Emptied, not released: a released buffer would be grown again a slice at a time, each growth copying
    // (and wiping) all it held.
    mHeld.resize(0);
    return !mFailed;
}
} // namespace Softphone::Messaging
