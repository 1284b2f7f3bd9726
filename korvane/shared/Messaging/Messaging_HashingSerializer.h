// Byte streams that pass an attachment's bytes through to a wrapped stream and keep their CRC-32 (zlib's).
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_hash_crc32.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Softphone::Messaging
{
// The checksum and position that both directions keep. A seek is forwarded to the wrapped stream; one that lands
// on the position where hashing began starts the checksum over, so that a body sent again after a redirect or a
// challenge yields the checksum of one pass. Used on one thread at a time; owned by whoever made it.
class HashingSerializerCommon : public qor::seekable
{
public:
    HashingSerializerCommon(const HashingSerializerCommon&) = delete;
    HashingSerializerCommon& operator=(const HashingSerializerCommon&) = delete;
    ~HashingSerializerCommon() override;

    int64_t seek(int64_t position) override;
    int64_t seek_relative(int64_t offset) override;
    int64_t seek_from_end(int64_t offset) override;

    // The CRC of the bytes passed since the start (or the last rewind to it); taking it starts over.
    uint32_t checksum() noexcept { return mCrc.finish(); }
    int64_t position() const noexcept { return mPosition; }

protected:
    // `inner` is the wrapped stream's seekable view, or null; the wrapped stream outlives it.
    explicit HashingSerializerCommon(qor::seekable* inner);

    // The count the wrapped stream reports, limited to the range; its bytes are hashed.
    void passed(qor::array_const_ref<unsigned char> bytes, int32_t count) noexcept;
    qor::seekable* seekableView() noexcept { return mInner ? this : nullptr; }

private:
    // Takes the position that a seek reached; `requested` stands in for it after an absolute seek.
    int64_t moved(int64_t reached, int64_t requested) noexcept;

    qor::hash::crc32::computer mCrc;
    qor::seekable* mInner;
    int64_t mStart = 0;
    int64_t mPosition = 0;
};

// Hashes what it writes on to the stream it owns (an attachment's file, on the way in). Wrapped in
// qor::serializer2::model_ref by the stream that writes into it.
class HashingSerializer final : public HashingSerializerCommon
{
public:
    explicit HashingSerializer(qor::serializer2 inner);

    qor::seekable* seekable() noexcept { return seekableView(); }
    int32_t write(qor::array_const_ref<unsigned char> bytes);
    int64_t room() { return mInner.room(); }

private:
    qor::serializer2 mInner;
};

// Hashes what it reads from the stream it owns (an attachment's file, on the way out). Wrapped in
// qor::deserializer2::model_ref by the stream that reads from it.
class HashingDeserializer final : public HashingSerializerCommon
{
public:
    explicit HashingDeserializer(qor::deserializer2 inner);

    qor::seekable* seekable() noexcept { return seekableView(); }
    int32_t read(qor::array_ref<unsigned char> buffer);
    int64_t remaining() { return mInner.remaining(); }

private:
    qor::deserializer2 mInner;
};
} // namespace Softphone::Messaging
