/*
 * Drives zlib's deflate and inflate as small state machines over buffers that the caller owns. A
 * call loads the caller's views into the z_stream, runs zlib once and shrinks the views to what is
 * left, so the caller drains output or refills input and calls again. The z_stream lives in raw
 * bytes inside each object, where reset_stream builds it and installs the process-wide allocator.
 * A failure moves the object to failed, after which calls return without entering zlib, and
 * append_errors hands out what was recorded.
 */
#include "files/qor_zlib.h"

#include "core/qor_integer_text.h"

#include <atomic>
#include <cstring>
#include <new>
#include <zlib.h>

namespace qor::zlib
{
namespace
{
// The record is placed into the header's raw bytes, so a z_stream that is larger or needs stricter
// alignment must stop the build.
static_assert(sizeof(z_stream) <= sizeof(hidden::stream_storage) && alignof(z_stream) <= 8);

std::atomic<void* (*)(void*, unsigned, unsigned)> g_allocate{nullptr};
std::atomic<void (*)(void*, void*)> g_release{nullptr};
std::atomic<void*> g_opaque{nullptr};

z_stream& stream_of(hidden::stream_storage& storage) noexcept
{
    return *reinterpret_cast<z_stream*>(storage.bytes);
}

// Zeroes the record and installs the current allocator.
z_stream& reset_stream(hidden::stream_storage& storage) noexcept
{
    std::memset(storage.bytes, 0, sizeof storage.bytes);
    z_stream& s = *new (storage.bytes) z_stream{};
    s.zalloc = g_allocate.load();
    s.zfree = g_release.load();
    s.opaque = g_opaque.load();
    return s;
}

void add_failure(array<error_stack::entry>& errors, const char* operation, int code, const char* message,
                 qor::location where) noexcept
{
    try {
        error_stack::entry e{generic_error::make(generic_error::subcomponent_failure), where, "ZLIB("};
        e.text.append(to_string(code)).append("): ").append(operation).append("; ").append(message ? message : "");
        errors.push_back(std::move(e));
    } catch (...) {
        // Out of memory while reporting: the state still says failed.
    }
}

// Cuts the view to its unused tail: of 100 output bytes with 30 written, it then starts at byte 30
// and holds 70.
void advance(array_ref<unsigned char>& output, const z_stream& s) noexcept
{
    output = array_ref<unsigned char>(s.next_out, int32_t(s.avail_out));
}

void advance(array_const_ref<unsigned char>& input, const z_stream& s) noexcept
{
    input = array_const_ref<unsigned char>(s.next_in, int32_t(s.avail_in));
}

// A failed initialisation records nothing when it happens, so its entry is made here from the
// saved result; collected errors exist only for a stream that did start.
void append_collected(array<error_stack::entry>& list, const array<error_stack::entry>& errors, int32_t init_result,
                      const char* init_name, qor::location where)
{
    if (init_result == Z_OK) {
        list.append(errors);
        return;
    }
    error_stack::entry e{generic_error::make(generic_error::subcomponent_failure), where, "ZLIB("};
    e.text.append(to_string(init_result)).append("): ").append(init_name);
    list.push_back(std::move(e));
}
} // namespace

hidden::allocator hidden::set_allocator(const allocator& next) noexcept
{
    allocator previous{g_allocate.exchange(next.allocate), g_release.exchange(next.release),
                       g_opaque.exchange(next.opaque)};
    return previous;
}

deflater::deflater(const deflate_parameters& parameters) noexcept : m_parameters(parameters)
{
    std::memset(m_stream.bytes, 0, sizeof m_stream.bytes);
    initialise();
}

deflater::~deflater()
{
    if (m_init_result == Z_OK)
        deflateEnd(&stream_of(m_stream));
}

// An earlier stream has to be ended before reset_stream() zeroes the record, which holds the
// pointer to zlib's state. The initial -1 in m_init_result keeps the first call from ending a
// stream that never existed.
void deflater::initialise() noexcept
{
    m_errors.clear();
    if (m_init_result == Z_OK)
        deflateEnd(&stream_of(m_stream));
    z_stream& s = reset_stream(m_stream);
    // Window bits of 15 give a 32 KiB window with a zlib wrapper; adding 16, hence 31, asks for a
    // gzip wrapper instead.
    m_init_result = deflateInit2_(&s, m_parameters.level, Z_DEFLATED, m_parameters.format == 1 ? 31 : 15, 8,
                                  Z_DEFAULT_STRATEGY, ZLIB_VERSION, int(sizeof(z_stream)));
    m_state = m_init_result == Z_OK ? open : failed;
}

int32_t deflater::step(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input, int flush,
                       qor::location where) noexcept
{
    z_stream& s = stream_of(m_stream);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    s.next_out = output.data();
    s.avail_out = uInt(output.size());
    const int result = deflate(&s, flush);
    // Z_BUF_ERROR only says that no progress was possible, for instance with a full output, so the
    // stream stays usable.
    if (result == Z_OK || result == Z_BUF_ERROR || result == Z_STREAM_END) {
        if (result == Z_STREAM_END)
            m_state = finished;
        advance(output, s);
        advance(input, s);
        return m_state;
    }
    add_failure(m_errors, "deflate", result, s.msg, where);
    m_state = failed;
    return m_state;
}

int32_t deflater::write(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) noexcept
{
    // Without input zlib would still emit the header; leave that to the first real step.
    if (m_state != open || input.empty())
        return m_state;
    return step(output, input, Z_NO_FLUSH, QOR_LOCATION);
}

// Moves open to finishing first, which makes write() refuse input from then on, as zlib takes no
// more once Z_FINISH has begun. When finished or failed, a repeated call just returns the state.
int32_t deflater::finish(array_ref<unsigned char>& output) noexcept
{
    if (m_state == open)
        m_state = finishing;
    if (m_state != finishing)
        return m_state;
    array_const_ref<unsigned char> none;
    return step(output, none, Z_FINISH, QOR_LOCATION);
}

void deflater::append_errors(array<error_stack::entry>& list) const
{
    append_collected(list, m_errors, m_init_result, "deflateInit2", QOR_LOCATION);
}

inflater::inflater() noexcept
{
    z_stream& s = reset_stream(m_stream);
    // 47 is 15 window bits plus 32, zlib's request to detect the header type itself.
    m_init_result = inflateInit2_(&s, 47, ZLIB_VERSION, int(sizeof(z_stream)));
    m_state = m_init_result == Z_OK ? open : failed;
}

inflater::~inflater()
{
    if (m_init_result == Z_OK)
        inflateEnd(&stream_of(m_stream));
}

int32_t inflater::inflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) noexcept
{
    // Input that follows the end of the stream is left in the caller's view.
    if (m_state != open)
        return m_state;
    z_stream& s = stream_of(m_stream);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    s.next_out = output.data();
    s.avail_out = uInt(output.size());
    const int result = ::inflate(&s, Z_SYNC_FLUSH);
    if (result == Z_OK || result == Z_BUF_ERROR || result == Z_STREAM_END) {
        if (result == Z_STREAM_END)
            m_state = stream_end;
        advance(output, s);
        advance(input, s);
        return m_state;
    }
    add_failure(m_errors, "inflate", result, s.msg, QOR_LOCATION);
    m_state = failed;
    return m_state;
}

void inflater::append_errors(array<error_stack::entry>& list) const
{
    append_collected(list, m_errors, m_init_result, "inflateInit2", QOR_LOCATION);
}
} // namespace qor::zlib
