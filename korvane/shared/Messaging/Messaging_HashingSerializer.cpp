#include "Messaging/Messaging_HashingSerializer.h"

#include <algorithm>

namespace Softphone::Messaging
{
HashingSerializerCommon::HashingSerializerCommon(qor::seekable* inner)
    : mInner(inner), mStart(inner ? inner->seek_relative(0) : 0), mPosition(mStart)
{
}

HashingSerializerCommon::~HashingSerializerCommon() = default;

void HashingSerializerCommon::passed(qor::array_const_ref<unsigned char> bytes, int32_t count) noexcept
{
    const int32_t hashed = std::clamp(count, 0, bytes.size());
    mPosition += hashed;
    mCrc.update(bytes.data(), uint32_t(hashed));
}

int64_t HashingSerializerCommon::moved(int64_t reached, int64_t requested) noexcept
{
    if (reached == mPosition)
        return mPosition;
    mPosition = requested;
    if (mPosition == mStart)
        mCrc = qor::hash::crc32::computer();
    return mPosition;
}

int64_t HashingSerializerCommon::seek(int64_t position)
{
    return moved(mInner->seek(position), position);
}

int64_t HashingSerializerCommon::seek_relative(int64_t offset)
{
    const int64_t reached = mInner->seek_relative(offset);
    return moved(reached, reached);
}

int64_t HashingSerializerCommon::seek_from_end(int64_t offset)
{
    const int64_t reached = mInner->seek_from_end(offset);
    return moved(reached, reached);
}

HashingSerializer::HashingSerializer(qor::serializer2 inner)
    : HashingSerializerCommon(inner.seekable()), mInner(std::move(inner))
{
}

int32_t HashingSerializer::write(qor::array_const_ref<unsigned char> bytes)
{
    const int32_t written = mInner.write(bytes);
    passed(bytes, written);
    return written;
}

HashingDeserializer::HashingDeserializer(qor::deserializer2 inner)
    : HashingSerializerCommon(inner.seekable()), mInner(std::move(inner))
{
}

int32_t HashingDeserializer::read(qor::array_ref<unsigned char> buffer)
{
    const int32_t count = mInner.read(buffer);
    passed(qor::array_const_ref<unsigned char>(buffer.data(), buffer.size()), count);
    return count;
}
} // namespace Softphone::Messaging
