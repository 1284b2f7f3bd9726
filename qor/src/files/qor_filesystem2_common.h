// The portable file vocabulary: open modes and results, whole-file reads and writes, the atomic save, file streams.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace qor::hidden
{
extern const table_error_domain open_result_domain;
} // namespace qor::hidden

namespace qor::filesystem2::file
{
// The bits of an open mode; any bit from 0x40 up makes the mode invalid.
struct mode
{
    // Bits 0-1: the disposition.
    static constexpr int32_t create_new = 0;
    static constexpr int32_t create_always = 1;
    static constexpr int32_t open_existing = 2;
    static constexpr int32_t open_always = 3;
    static constexpr int32_t disposition_mask = 3;

    static constexpr int32_t read = 0x04;
    static constexpr int32_t write = 0x08;
    static constexpr int32_t share_read = 0x10;
    static constexpr int32_t share_write = 0x20;
    static constexpr int32_t defined_bits = 0x3F;
};

// The outcome of opening a file, in the "FILE-OPEN" domain; codes without a text read "!!!".
class open_result : public error_codes<qor::hidden::open_result_domain>
{
public:
    // The file layer's name for make.
    static error_code make_error(int32_t code) noexcept { return make(code); }
    static array_const_ref<char> text(int32_t code) noexcept;

    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        invalid_mode = 2,
        not_found = 3,
        already_exists = 4,
        access_denied = 5,
        sharing_violation = 6,
    };
};

// The size of the file at a path: code 0 and the size, or a failure code and size 0.
struct size_result
{
    enum value : int32_t
    {
        success = 0,
        general_error = 1,
        not_found = 3,
        access_denied = 4,
        sharing_violation = 5,
    };

    int32_t code = general_error;
    int64_t size = 0;

    // Raises "Precondition violation" unless the query succeeded.
    int64_t value() const;
};

// Replaces the file through a temporary file beside it, "<path>.<twelve hexadecimal digits>.temp", created new under
// a name that no other save uses, so that two writers of one file (two processes among them) never write into one
// temporary or rename each other's; what else stands beside the file is left alone and never written through. A
// failed save removes its temporary file; only a process ended during a save leaves one.
bool save_atomically(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept;
// The same without flushing the file or its folder: for a run of files that the caller makes durable together
// afterwards (`sync_file_system`), where a flush per file would cost a disk round trip each.
bool save_atomically_unflushed(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept;
bool set_last_modified_seconds(const path& file_path, int32_t seconds);

// The position of a file stream's descriptor, which is either owned (closed with the stream) or
// borrowed from the caller's holder. Failing operations raise the platform exception.
class descriptor_stream : public qor::seekable
{
public:
    explicit descriptor_stream(auto_generic_handle&& owned) noexcept : m_owned(std::move(owned)), m_handle(&m_owned) {}
    explicit descriptor_stream(const auto_generic_handle& borrowed) noexcept : m_handle(&borrowed) {}
    descriptor_stream(const descriptor_stream&) = delete;
    descriptor_stream& operator=(const descriptor_stream&) = delete;

    int64_t seek(int64_t position) override;
    int64_t seek_relative(int64_t offset) override;
    int64_t seek_from_end(int64_t offset) override;

protected:
    int descriptor() const noexcept { return m_handle->get(); }

private:
    auto_generic_handle m_owned;
    const auto_generic_handle* m_handle;
};

// Reads a file through its descriptor.
class deserializer_ final : public descriptor_stream, public qor::deserializer
{
public:
    using descriptor_stream::descriptor_stream;

    qor::seekable* seekable() override { return this; }
    int32_t read(array_ref<unsigned char> buffer) override;
    // The size less the position; 0 at or past the end.
    int64_t remaining() override;
};

// Writes a file through its descriptor.
class serializer_ final : public descriptor_stream, public qor::serializer
{
public:
    using descriptor_stream::descriptor_stream;

    qor::seekable* seekable() override { return this; }
    // Writes the whole view.
    int32_t write(array_const_ref<unsigned char> bytes) override;
    // A file never refuses data for lack of room.
    int64_t room() override { return INT64_MAX; }
};
} // namespace qor::filesystem2::file

namespace qor::filesystem2::folder
{
// Deletes everything below the folder, which stays; the number of entries that could not be removed.
int32_t remove_contents(const path& folder_path);
} // namespace qor::filesystem2::folder

namespace qor::file
{
// Whole-file reads: false with an empty output when the file cannot be read completely or is
// larger than 2 147 483 646 bytes. The string keeps the bytes as they are.
bool read_all(array_const_ref<char> native_path, array<unsigned char>& out) noexcept;
bool read_all(array_const_ref<char> native_path, string& out) noexcept;
// The same, with what failed: the system's error of the open or the read ("POSIX"; EFBIG for a file that is too
// large), "no error" after a whole read. `filesystem2::is_not_found` tells a missing file from one that is there.
bool read_all(array_const_ref<char> native_path, array<unsigned char>& out, error_code& failure) noexcept;
// Creates or truncates the file, writes the bytes and flushes them to disk; true only when the close succeeds too.
bool write_all(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) noexcept;
} // namespace qor::file
