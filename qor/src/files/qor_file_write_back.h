// Writing a file whose pages start on their way to the disk as they are written, so that the flush after the
// last write waits only for what is still under way.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace qor::filesystem2::file
{
// Starts writing the range's changed pages to disk without waiting for them. Advisory: a range past the end, or
// a descriptor that cannot do it, is ignored.
void start_write_back(int handle, int64_t offset, int64_t count) noexcept;

// Writes its file from the start, each write whole and its pages sent on their way at once; the caller flushes
// before it relies on the bytes. Owns the descriptor; used on one thread at a time.
class written_back_serializer final : public qor::serializer
{
public:
    explicit written_back_serializer(auto_generic_handle&& owned) noexcept
        : m_handle(std::move(owned)), m_file(m_handle)
    {
    }

    qor::seekable* seekable() override { return nullptr; }
    int32_t write(array_const_ref<unsigned char> bytes) override;
    int64_t room() override { return INT64_MAX; }

private:
    auto_generic_handle m_handle;
    serializer_ m_file;
    int64_t m_written = 0;
};
} // namespace qor::filesystem2::file
