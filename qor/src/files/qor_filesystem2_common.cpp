#include "files/qor_filesystem2_common.h"

#include "core/qor_exception.h"
#include "core/qor_posix_error.h"
#include "files/qor_file_write_back.h"
#include "files/qor_filesystem2_platform.h"

#include <cerrno>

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

// Rounds of "create the temporary file new, else remove what stands at its name".
constexpr int32_t temporary_attempts = 3;

// The temporary file of an atomic save, created new: whatever stood at its name (a link above all) is
// removed, never written through.
auto_generic_handle create_temporary(array_const_ref<char> native_path)
{
    for (int32_t attempt = 0; attempt < temporary_attempts; ++attempt) {
        open_result::value opened = open_result::general_error;
        auto_generic_handle handle = open(native_path, mode::create_new | mode::write, &opened);
        if (handle || opened != open_result::already_exists)
            return handle;
        remove_file_result::value removed = remove_file_result::general_error;
        remove_file(native_path, &removed);
        if (removed != remove_file_result::success && removed != remove_file_result::not_found)
            break;
    }
    return auto_generic_handle();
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
    try {
        string temporary(native_path);
        temporary.append(".temp");
        auto_generic_handle handle = create_temporary(temporary);
        if (!handle || !write_whole(handle, bytes))
            return false;
        transfer_result::value moved = transfer_result::general_error;
        move(temporary, native_path, 1, &moved);
        return moved == transfer_result::success;
    } catch (...) {
        return false;
    }
}

bool save_atomically_unflushed(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept
{
    try {
        string temporary(native_path);
        temporary.append(".temp");
        auto_generic_handle handle = create_temporary(temporary);
        if (!handle || !write_whole(handle, bytes, false))
            return false;
        transfer_result::value moved = transfer_result::general_error;
        rename_unflushed(temporary, native_path, &moved);
        return moved == transfer_result::success;
    } catch (...) {
        return false;
    }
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
