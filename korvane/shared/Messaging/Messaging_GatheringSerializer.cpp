#include "Messaging/Messaging_GatheringSerializer.h"

#include <cstring>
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
    const int32_t used = mHeld.size();
    mHeld.resize(used + bytes.size());
    std::memcpy(mHeld.data() + used, bytes.data(), size_t(bytes.size()));
    return bytes.size();
}

bool GatheringSerializer::flush()
{
    if (!mFailed && !mHeld.empty())
        mFailed = mInner.write(mHeld) != mHeld.size();
    mHeld.clear();
    return !mFailed;
}
} // namespace Softphone::Messaging
