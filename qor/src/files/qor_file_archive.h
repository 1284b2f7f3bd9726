// Writes gzip-compressed tar archives of named entries in one pass, with no uncompressed copy on disk.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>
#include <variant>

namespace qor::file_archive::tar
{
// Where an entry's data comes from: a file, a stream, bytes or a text; or nothing.
class writer_input
{
public:
    enum kind_value : uint8_t
    {
        file = 0,
        stream = 1,
        bytes = 2,
        text = 3,
        empty = 4,
    };

    writer_input() noexcept = default;
    explicit writer_input(filesystem2::path file_path) : m_held(std::in_place_index<file>, std::move(file_path)) {}
    explicit writer_input(deserializer2 source) noexcept : m_held(std::in_place_index<stream>, std::move(source)) {}
    explicit writer_input(array<unsigned char> data) noexcept : m_held(std::in_place_index<bytes>, std::move(data)) {}
    explicit writer_input(string content) noexcept : m_held(std::in_place_index<text>, std::move(content)) {}
    // The moved-from input is left empty.
    writer_input(writer_input&& other) noexcept;
    writer_input& operator=(writer_input&& other) noexcept;

    kind_value kind() const noexcept { return kind_value(m_held.index()); }
    const filesystem2::path& file_path() const { return std::get<file>(m_held); }
    const deserializer2& source() const { return std::get<stream>(m_held); }
    // The bytes of the bytes and text kinds.
    array_const_ref<unsigned char> memory() const noexcept;

private:
    std::variant<filesystem2::path, deserializer2, array<unsigned char>, string, std::monostate> m_held{
        std::in_place_index<empty>};
};

struct writer_file_entry
{
    // Its components make the "/"-separated name inside the archive.
    filesystem2::path name;
    writer_input input;
    int64_t size = 0;
};

// Used for one archive: add the entries, write, then read the state and the errors. A failed run leaves
// no archive file behind (an existing one that was not to be overwritten stays untouched).
class writer
{
public:
    enum state_value : int32_t
    {
        idle = 0,
        writing = 1,
        done = 2,
        failed = 3,
    };

    struct shared_info
    {
        array<writer_file_entry> entries;
        optional<filesystem2::path> output_path;
        // 1 replaces an existing archive file; anything else fails when it exists.
        int32_t overwrite = 0;
        array<error_stack::entry> errors;
    };

    writer() noexcept = default;
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    ~writer();

    // Ignored unless idle; the input then stays with the caller.
    void add_entry(filesystem2::path name, writer_input&& input);
    // Runs the whole archive on this thread; does nothing unless idle.
    void write(const optional<filesystem2::path>& output_path, int32_t overwrite);
    int32_t state() const noexcept { return m_state; }
    // The collected errors, when the state is failed.
    void append_errors(array<error_stack::entry>& list) const;

    // Posts the message placed in it when the state changes.
    message::notifier notifier;

private:
    void set_state(int32_t next);
    shared_info& info();

    int32_t m_state = idle;
    shared_ptr<shared_info> m_shared;
};
} // namespace qor::file_archive::tar
