#include "files/qor_filesystem2_common.h"

#include "core/qor_exception.h"
#include "core/qor_posix_error.h"
#include "core/qor_system_random.h"
#include "core/qor_time_platform.h"
#include "files/qor_file_write_back.h"
#include "files/qor_filesystem2_platform.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace qor::hidden
{
namespace
{
constexpr const char* open_result_texts[] = {"Success",        "General Error", "Invalid Mode",     "Not Found",
                                             "Already Exists", "Access Denied", "Sharing Violation"};
} // namespace

constinit const table_error_domain open_result_domain("FILE-OPEN", open_result_texts);
} // namespace qor::hidden

namespace qor::filesystem2
{
namespace file
{
namespace
{
constexpr int64_t largest_whole_read = 0x7FFFFFFE;

// Opens for a whole-file read and sizes the output; false, with what failed, when that fails or the file is too
// large.
template <typename Output>
bool read_whole(array_const_ref<char> native_path, Output& out, error_code& failure) noexcept
{
    failure = {};
    try {
        // Without a result holder the open raises the system's error, which the caller gets.
        auto_generic_handle handle = open(native_path, mode::open_existing | mode::read | mode::share_read);
        const int64_t size = get_size(handle.get());
        if (size > largest_whole_read) {
            failure = posix::error::make(EFBIG);
        } else {
            out.resize(int32_t(size));
            if (size == 0 || read(handle.get(), out.data(), int32_t(size)) == size)
                return true;
            // The file became shorter while it was read.
            failure = generic_error::make(generic_error::subcomponent_failure);
        }
    } catch (const posix::platform_exception& raised) {
        failure = raised.code();
    } catch (...) {
        failure = generic_error::make(generic_error::subcomponent_failure);
    }
    out.clear();
    return false;
}

// Writes the whole view into the freshly opened file and flushes it to disk when asked; true only when the close
// succeeds too.
bool write_whole(auto_generic_handle& handle, array_const_ref<unsigned char> bytes, bool durable = true) noexcept
{
    try {
        if (write(handle.get(), bytes.data(), bytes.size()) != bytes.size()) {
            close(handle);
            return false;
        }
        set_end_of_file(handle.get());
        if (durable)
            flush(handle.get());
    } catch (...) {
        close(handle);
        return false;
    }
    return close(handle) == 0;
}

// Names tried for the temporary file of one save before giving up.
constexpr int32_t temporary_attempts = 3;
// Hexadecimal digits of the number that sets a temporary name apart.
constexpr int32_t temporary_digits = 12;

// A number drawn for one temporary name: from the system's source at each call, so that neither two processes nor
// the children forked from one (which inherit whatever state a process keeps) draw the same sequence.
uint64_t temporary_number() noexcept
{
    static std::atomic<uint64_t> calls{0};
    const uint64_t call = calls.fetch_add(1, std::memory_order_relaxed);
    try {
        uint64_t drawn = 0;
        random::system_source().fill(array_ref<unsigned char>(reinterpret_cast<unsigned char*>(&drawn), sizeof drawn));
        return drawn ^ call;
    } catch (...) {
        // Without the system's source, the time and the call still tell most saves apart; the exclusive creation
        // keeps a repeated name from being shared.
        return uint64_t(time::unix_seconds_now()) << 24 ^ call;
    }
}

// "<path>.<digits>.temp", another number at each call.
string temporary_name(array_const_ref<char> native_path)
{
    const uint64_t number = temporary_number();
    string name(native_path);
    name.push_back('.');
    for (int32_t digit = temporary_digits - 1; digit >= 0; --digit)
        name.push_back("0123456789abcdef"[(number >> (4 * digit)) & 0xF]);
    name.append(".temp");
    return name;
}

// The temporary file of one save, created new beside the target under a name of its own, so that no other save,
// of this process or another, writes into it; whatever stands beside the target is left alone and never written
// through. An empty handle when no name could be created.
auto_generic_handle create_temporary(array_const_ref<char> native_path, string& temporary)
{
    for (int32_t attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = temporary_name(native_path);
        open_result::value opened = open_result::general_error;
        auto_generic_handle handle = open(temporary, mode::create_new | mode::write, &opened);
        if (handle || opened != open_result::already_exists)
            return handle;
    }
    return auto_generic_handle();
}

// Writes the bytes into a temporary file and renames it over the target through `rename`; a failed save removes
// its temporary file, which no one else uses.
template <typename Rename>
bool save_through_temporary(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes, bool durable,
                            Rename rename) noexcept
{
    string temporary;
    try {
        auto_generic_handle handle = create_temporary(native_path, temporary);
        if (!handle)
            return false;
        transfer_result::value moved = transfer_result::general_error;
        if (write_whole(handle, bytes, durable))
            rename(temporary, native_path, moved);
        if (moved == transfer_result::success)
            return true;
    } catch (...) {
        // The temporary file goes below like that of any other failure.
    }
    if (!temporary.empty()) {
        remove_file_result::value removed = remove_file_result::general_error;
        remove_file(temporary, &removed);
    }
    return false;
}
} // namespace

array_const_ref<char> open_result::text(int32_t code) noexcept
{
    return qor::hidden::open_result_domain.text(code);
}

int64_t size_result::value() const
{
    throw_general_exception_if(code != success, "Precondition violation", QOR_LOCATION);
    return size;
}

bool save_atomically(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept
{
    return save_through_temporary(
        native_path, bytes, true,
        [](const string& from, array_const_ref<char> to, transfer_result::value& moved) { move(from, to, 1, &moved); });
}

bool save_atomically_unflushed(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept
{
    return save_through_temporary(native_path, bytes, false,
                                  [](const string& from, array_const_ref<char> to, transfer_result::value& moved) {
                                      rename_unflushed(from, to, &moved);
                                  });
}

bool set_last_modified_seconds(const path& file_path, int32_t seconds)
{
    return filesystem2::set_last_modified(file_path, int64_t(seconds) * 1'000'000);
}

int64_t descriptor_stream::seek(int64_t position)
{
    return set_position(descriptor(), position);
}

int64_t descriptor_stream::seek_relative(int64_t offset)
{
    return seek_from_current(descriptor(), offset);
}

int64_t descriptor_stream::seek_from_end(int64_t offset)
{
    return file::seek_from_end(descriptor(), offset);
}

int32_t deserializer_::read(array_ref<unsigned char> buffer)
{
    return file::read(descriptor(), buffer.data(), buffer.size());
}

int64_t deserializer_::remaining()
{
    const int64_t size = get_size(descriptor());
    const int64_t position = get_position(descriptor());
    return position < size ? size - position : 0;
}

int32_t serializer_::write(array_const_ref<unsigned char> bytes)
{
    return file::write(descriptor(), bytes.data(), bytes.size());
}

int32_t written_back_serializer::write(array_const_ref<unsigned char> bytes)
{
    const int32_t n = m_file.write(bytes);
    start_write_back(m_handle.get(), m_written, n);
    m_written += n;
    return n;
}
} // namespace file

namespace folder
{
int32_t remove_contents(const path& folder_path)
{
    return remove_recursively(folder_path, remove_decision());
}
} // namespace folder
} // namespace qor::filesystem2

namespace qor::file
{
bool read_all(array_const_ref<char> native_path, array<unsigned char>& out) noexcept
{
    error_code failure;
    return filesystem2::file::read_whole(native_path, out, failure);
}

bool read_all(array_const_ref<char> native_path, string& out) noexcept
{
    error_code failure;
    return filesystem2::file::read_whole(native_path, out, failure);
}

bool read_all(array_const_ref<char> native_path, array<unsigned char>& out, error_code& failure) noexcept
{
    return filesystem2::file::read_whole(native_path, out, failure);
}

bool write_all(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept
{
    using namespace filesystem2::file;
    try {
        open_result::value opened = open_result::general_error;
        auto_generic_handle handle = open(native_path, mode::create_always | mode::write, &opened);
        return handle && write_whole(handle, bytes);
    } catch (...) {
        return false;
    }
}
} // namespace qor::file
