// Deflate and inflate streams of the zlib library over caller-owned buffers, failures as error entries.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_error.h"

#include <cstdint>

namespace qor::zlib
{
struct deflate_parameters
{
    // 1: gzip wrapper; any other value: zlib wrapper.
    int32_t format = 0;
    int32_t level = 6;
};

namespace hidden
{
// What zlib allocates its state with; all null is zlib's own allocator. A seam for tests.
struct allocator
{
    void* (*allocate)(void* opaque, unsigned items, unsigned size) = nullptr;
    void (*release)(void* opaque, void* address) = nullptr;
    void* opaque = nullptr;
};
// Applies to streams made afterwards; returns the previous allocator.
allocator set_allocator(const allocator& next) noexcept;

// zlib's stream record, kept inside the objects without exposing zlib's header.
struct alignas(8) stream_storage
{
    unsigned char bytes[112];
};
} // namespace hidden

// Views passed to the operations are advanced by what zlib consumed and produced. Nothing raises:
// callers test the state and copy the errors with append_errors.
class deflater
{
public:
    enum state_value : int32_t
    {
        open = 0,
        finishing = 1,
        finished = 2,
        failed = 3,
    };

    explicit deflater(const deflate_parameters& parameters) noexcept;
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;
    ~deflater();

    // Compresses what fits without flushing.
    int32_t write(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) noexcept;
    // Call again after draining the output until it returns finished or failed.
    int32_t finish(array_ref<unsigned char>& output) noexcept;
    int32_t state() const noexcept { return m_state; }
    void append_errors(array<error_stack::entry>& list) const;

private:
    void initialise() noexcept;
    int32_t step(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input, int flush,
                 qor::location where) noexcept;

    int32_t m_state = failed;
    hidden::stream_storage m_stream;
    int32_t m_init_result = -1;
    array<error_stack::entry> m_errors;
    deflate_parameters m_parameters;
};

// Recognises a zlib or a gzip header by itself.
class inflater
{
public:
    enum state_value : int32_t
    {
        open = 0,
        stream_end = 1,
        failed = 2,
    };

    inflater() noexcept;
    inflater(const inflater&) = delete;
    inflater& operator=(const inflater&) = delete;
    ~inflater();

    // Writes out everything that can be produced; a truncated stream simply stays open.
    int32_t inflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) noexcept;
    int32_t state() const noexcept { return m_state; }
    void append_errors(array<error_stack::entry>& list) const;

private:
    int32_t m_state = failed;
    hidden::stream_storage m_stream;
    int32_t m_init_result = -1;
    array<error_stack::entry> m_errors;
};
} // namespace qor::zlib
