// A byte stream that gathers small writes into large ones before its wrapped stream.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Softphone::Messaging
{
// Holds up to `capacity` bytes and hands them on in one write, so that a body arriving in network-sized slices
// reaches its file in few system calls. It offers no seek. What it holds is lost unless `flush` runs, which says
// whether every byte passed reached the wrapped stream. Used on one thread at a time; owned by whoever made it.
class GatheringSerializer
{
public:
    // A file's pages cost the kernel less taken a megabyte at a time than in quarters of it.
    static constexpr int32_t defaultCapacity = 1024 * 1024;

    explicit GatheringSerializer(qor::serializer2 inner, int32_t capacity = defaultCapacity);

    qor::seekable* seekable() noexcept { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes);
    int64_t room() { return mInner.room(); }
    // Hands on what is held; false once any write of the wrapped stream fell short.
    bool flush();

private:
    qor::serializer2 mInner;
    qor::array<unsigned char> mHeld;
    int32_t mCapacity;
    bool mFailed = false;
};
} // namespace Softphone::Messaging
