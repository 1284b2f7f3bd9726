#include "files/qor_file_archive.h"

#include "core/qor_exception.h"
#include "core/qor_integer_text.h"
#include "core/qor_posix_error.h"
#include "core/qor_time_platform.h"
#include "core/qor_wipe.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_zlib.h"

#include <cerrno>
#include <cstring>

namespace qor::file_archive::tar
{
namespace
{
namespace file = filesystem2::file;

constexpr int32_t window_size = 16384;
constexpr int32_t block_size = 512;
constexpr int64_t largest_entry = 0x1FFFFFFFF;
constexpr int32_t longest_name = 99;

error_stack::entry make_entry(int32_t generic_code, qor::location where, string text)
{
    return error_stack::entry{generic_error::make(generic_code), where, std::move(text)};
}

string utf8_of(const filesystem2::path& p)
{
    string text;
    p.format_utf8(text, p.components.size());
    return text;
}

void write_octal(unsigned char* field, int32_t digits, uint64_t value) noexcept
{
    for (int32_t i = digits - 1; i >= 0; --i, value >>= 3)
        field[i] = static_cast<unsigned char>("01234567"[value & 7]);
}
} // namespace

// Where a run reads one entry's data; lives only while that entry is written.
class writer_input_source
{
public:
    virtual ~writer_input_source() = default;
    // The count placed; 0 at the end.
    virtual int32_t read(array_ref<unsigned char> buffer) = 0;

    array<error_stack::entry> errors;
};

namespace
{
class input_file final : public writer_input_source
{
public:
    explicit input_file(const filesystem2::path& p)
    {
        file::open_result::value result = file::open_result::general_error;
        m_handle =
            file::open(p.to_native(), file::mode::open_existing | file::mode::read | file::mode::share_read, &result);
        if (!m_handle)
            errors.push_back(error_stack::entry{file::open_result::make_error(result), QOR_LOCATION, utf8_of(p)});
    }

    int32_t read(array_ref<unsigned char> buffer) override
    {
        return file::read(m_handle.get(), buffer.data(), buffer.size());
    }

private:
    auto_generic_handle m_handle;
};

class input_deserializer final : public writer_input_source
{
public:
    explicit input_deserializer(const deserializer2& source) noexcept : m_source(&source) {}
    int32_t read(array_ref<unsigned char> buffer) override { return m_source->read(buffer); }

private:
    const deserializer2* m_source;
};

class input_memory final : public writer_input_source
{
public:
    explicit input_memory(array_const_ref<unsigned char> bytes) noexcept : m_next(bytes.data()), m_left(bytes.size()) {}
    int32_t read(array_ref<unsigned char> buffer) override
    {
        const int32_t n = buffer.size() < m_left ? buffer.size() : m_left;
        std::memcpy(buffer.data(), m_next, size_t(n));
        m_next += n;
        m_left -= n;
        return n;
    }

private:
    const unsigned char* m_next;
    int32_t m_left;
};
} // namespace

// Where a run writes the compressed archive.
class writer_output_sink
{
public:
    virtual ~writer_output_sink() = default;
    // Failures go to the error list.
    virtual void write(array_const_ref<unsigned char> bytes) = 0;
    virtual void finish() {}

    array<error_stack::entry> errors;
    bool committed = false;
};

namespace
{
// Deletes the file it created unless the run committed it.
class output_file final : public writer_output_sink
{
public:
    output_file(const filesystem2::path& p, int32_t overwrite) : m_native(p.to_native()), m_text(utf8_of(p))
    {
        const int32_t disposition = overwrite == 1 ? file::mode::create_always : file::mode::create_new;
        file::open_result::value result = file::open_result::general_error;
        m_handle = file::open(m_native, disposition | file::mode::read | file::mode::write, &result);
        if (!m_handle)
            errors.push_back(error_stack::entry{file::open_result::make_error(result), QOR_LOCATION, m_text});
    }
    ~output_file() override
    {
        if (!m_handle)
            return;
        file::close(m_handle);
        if (!committed) {
            filesystem2::remove_file_result::value ignored;
            filesystem2::remove_file(m_native, &ignored);
        }
    }

    void write(array_const_ref<unsigned char> bytes) override
    {
        int32_t written = 0;
        try {
            written = file::write(m_handle.get(), bytes.data(), bytes.size());
        } catch (const posix::platform_exception& e) {
            const int32_t code = e.code().code;
            if (e.code().domain != &posix::error::domain() || (code != ENOSPC && code != EFBIG && code != EDQUOT))
                throw;
        }
        if (written != bytes.size()) {
            string text(m_text);
            text.append("\nPartial write; possibly out of disk space.");
            errors.push_back(make_entry(generic_error::subcomponent_failure, QOR_LOCATION, std::move(text)));
        }
    }
    void finish() override { file::set_end_of_file(m_handle.get()); }

private:
    string m_native;
    string m_text;
    auto_generic_handle m_handle;
};

// One run: the two windows, the compressor and the entry being written.
class writing_state
{
public:
    writing_state(writer::shared_info& info, writer_output_sink& sink) noexcept
        : m_info(info), m_sink(sink), m_time(time::unix_seconds_now()), m_compressor(zlib::deflate_parameters{1, 6})
    {
    }
    writing_state(const writing_state&) = delete;
    writing_state& operator=(const writing_state&) = delete;
    ~writing_state()
    {
        qor::hidden::wipe(m_input, sizeof m_input);
        qor::hidden::wipe(m_output, sizeof m_output);
    }

    bool write_archive();

    static auto_ptr<writer_input_source> select_input_source(const filesystem2::path& p)
    {
        return auto_ptr<writer_input_source>(new input_file(p));
    }
    static auto_ptr<writer_input_source> select_input_source(const deserializer2& source)
    {
        return auto_ptr<writer_input_source>(new input_deserializer(source));
    }
    static auto_ptr<writer_input_source> select_input_source(array_const_ref<unsigned char> bytes)
    {
        return auto_ptr<writer_input_source>(new input_memory(bytes));
    }

private:
    bool determine_sizes();
    bool write_entry(const writer_file_entry& entry, writer_input_source& source);
    bool compress();
    // Compresses everything pending, writing out the output window whenever it fills.
    bool compress_all();
    bool write_out();
    void add(int32_t generic_code, qor::location where, string text)
    {
        m_info.errors.push_back(make_entry(generic_code, where, std::move(text)));
    }

    writer::shared_info& m_info;
    writer_output_sink& m_sink;
    int64_t m_time;
    zlib::deflater m_compressor;
    unsigned char m_input[window_size];
    int32_t m_input_begin = 0;
    int32_t m_input_end = 0;
    unsigned char m_output[window_size];
    int32_t m_output_used = 0;
};

bool writing_state::compress()
{
    array_const_ref<unsigned char> input(m_input + m_input_begin, m_input_end - m_input_begin);
    array_ref<unsigned char> output(m_output + m_output_used, window_size - m_output_used);
    const int32_t before_in = input.size();
    const int32_t before_out = output.size();
    if (m_compressor.write(output, input) == zlib::deflater::failed) {
        m_compressor.append_errors(m_info.errors);
        return false;
    }
    m_input_begin = m_input_end - input.size();
    m_output_used = window_size - output.size();
    if (m_output_used == window_size || (input.size() == before_in && output.size() == before_out))
        return write_out();
    return true;
}

bool writing_state::compress_all()
{
    while (m_input_begin < m_input_end)
        if (!compress())
            return false;
    m_input_begin = m_input_end = 0;
    return true;
}

bool writing_state::write_out()
{
    if (m_output_used > 0 && m_sink.errors.empty() && !m_sink.committed)
        m_sink.write(array_const_ref<unsigned char>(m_output, m_output_used));
    if (!m_sink.errors.empty()) {
        m_info.errors.append(m_sink.errors);
        return false;
    }
    m_output_used = 0;
    return true;
}

bool writing_state::determine_sizes()
{
    for (writer_file_entry& entry : array_ref<writer_file_entry>(m_info.entries)) {
        int64_t size = 0;
        switch (entry.input.kind()) {
        case writer_input::file: {
            const file::size_result result = file::size_of(entry.input.file_path());
            if (result.code != file::size_result::success)
                return false;
            size = result.value();
            break;
        }
        case writer_input::stream:
            size = entry.input.source().remaining();
            break;
        case writer_input::bytes:
        case writer_input::text:
            size = entry.input.memory().size();
            break;
        default:
            return false;
        }
        if (size > largest_entry) {
            string text = utf8_of(entry.name);
            text.append("\nThe archive entry is too long (")
                .append(to_string(size))
                .append(" bytes; the limit is ")
                .append(to_string(largest_entry))
                .append(" bytes)");
            add(generic_error::syntax_error, QOR_LOCATION, std::move(text));
            return false;
        }
        entry.size = size;
    }
    return true;
}

bool writing_state::write_archive()
{
    if (!determine_sizes())
        return false;
    for (const writer_file_entry& entry : m_info.entries) {
        auto_ptr<writer_input_source> source;
        switch (entry.input.kind()) {
        case writer_input::file:
            source = select_input_source(entry.input.file_path());
            break;
        case writer_input::stream:
            source = select_input_source(entry.input.source());
            break;
        case writer_input::bytes:
        case writer_input::text:
            source = select_input_source(entry.input.memory());
            break;
        default:
            return false;
        }
        if (!write_entry(entry, *source))
            return false;
    }
    std::memset(m_input, 0, 2 * block_size);
    m_input_begin = 0;
    m_input_end = 2 * block_size;
    if (!compress_all())
        return false;
    for (;;) {
        array_ref<unsigned char> output(m_output + m_output_used, window_size - m_output_used);
        const int32_t result = m_compressor.finish(output);
        if (result == zlib::deflater::failed) {
            m_compressor.append_errors(m_info.errors);
            return false;
        }
        m_output_used = window_size - output.size();
        if (result == zlib::deflater::finished)
            break;
        if (m_output_used == window_size && !write_out())
            return false;
    }
    if (!write_out())
        return false;
    if (m_sink.errors.empty())
        m_sink.finish();
    if (m_sink.errors.empty())
        m_sink.committed = true;
    return true;
}

bool writing_state::write_entry(const writer_file_entry& entry, writer_input_source& source)
{
    string name = utf8_of(entry.name);
    name.replace_all("\\", "/");
    if (name.size() > longest_name) {
        string text = utf8_of(entry.name);
        text.append("\nThe archive entry name is too long  (")
            .append(to_string(name.size()))
            .append(" bytes; the limit is ")
            .append(to_string(longest_name))
            .append(" bytes)");
        add(generic_error::syntax_error, QOR_LOCATION, std::move(text));
        return false;
    }

    unsigned char* header = m_input;
    std::memset(header, 0, block_size);
    std::memcpy(header, name.data(), size_t(name.size()));
    std::memcpy(header + 100, "0000600", 7);
    std::memcpy(header + 108, "0000000", 7);
    std::memcpy(header + 116, "0000000", 7);
    write_octal(header + 124, 11, uint64_t(entry.size));
    write_octal(header + 136, 11, uint64_t(m_time < 0 ? 0 : m_time > largest_entry ? largest_entry : m_time));
    std::memset(header + 148, ' ', 8);
    header[156] = '0';
    uint32_t sum = 0;
    for (int32_t i = 0; i < block_size; ++i)
        sum += header[i];
    write_octal(header + 148, 7, sum);
    m_input_begin = 0;
    m_input_end = block_size;

    int64_t read = 0;
    for (;;) {
        if (m_input_end - m_input_begin < window_size) {
            const int32_t pending = m_input_end - m_input_begin;
            std::memmove(m_input, m_input + m_input_begin, size_t(pending));
            m_input_begin = 0;
            m_input_end = pending;
            // One byte more than announced is enough to tell a source that grew.
            const int64_t wanted = entry.size - read + 1;
            const int32_t room = window_size - m_input_end;
            if (source.errors.empty() && wanted > 0) {
                const int32_t n = source.read(
                    array_ref<unsigned char>(m_input + m_input_end, wanted < room ? int32_t(wanted) : room));
                m_input_end += n;
                read += n;
            }
            if (!source.errors.empty()) {
                m_info.errors.append(source.errors);
                return false;
            }
        }
        if (m_input_begin == m_input_end || read > entry.size)
            break;
        if (!compress())
            return false;
    }
    if (read != entry.size) {
        string text = utf8_of(entry.name);
        text.append("\nInput data size mismatch.");
        add(generic_error::subcomponent_failure, QOR_LOCATION, std::move(text));
        return false;
    }
    const int32_t remainder = int32_t(entry.size % block_size);
    if (remainder != 0) {
        std::memset(m_input, 0, size_t(block_size - remainder));
        m_input_begin = 0;
        m_input_end = block_size - remainder;
    }
    return compress_all();
}
} // namespace

writer_input::writer_input(writer_input&& other) noexcept : m_held(std::move(other.m_held))
{
    other.m_held.emplace<empty>();
}

writer_input& writer_input::operator=(writer_input&& other) noexcept
{
    if (this != &other) {
        m_held = std::move(other.m_held);
        other.m_held.emplace<empty>();
    }
    return *this;
}

array_const_ref<unsigned char> writer_input::memory() const noexcept
{
    if (const auto* data = std::get_if<bytes>(&m_held))
        return *data;
    if (const auto* content = std::get_if<text>(&m_held))
        return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(content->data()), content->size());
    return array_const_ref<unsigned char>();
}

writer::~writer()
{
    notifier.cancel();
}

writer::shared_info& writer::info()
{
    if (!m_shared)
        m_shared = make_shared<shared_info>();
    return *m_shared;
}

void writer::set_state(int32_t next)
{
    if (next == m_state)
        return;
    m_state = next;
    notifier.notify();
}

void writer::add_entry(filesystem2::path name, writer_input&& input)
{
    if (m_state != idle)
        return;
    info().entries.push_back(writer_file_entry{std::move(name), std::move(input), 0});
}

void writer::write(const optional<filesystem2::path>& output_path, int32_t overwrite)
{
    if (m_state != idle)
        return;
    set_state(writing);
    info();
    // The run keeps the information alive whatever happens to the writer meanwhile.
    const shared_ptr<shared_info> held = m_shared;
    shared_info& run = *held;
    run.output_path = output_path;
    run.overwrite = overwrite;

    bool succeeded = false;
    if (run.output_path) {
        try {
            output_file sink(*run.output_path, run.overwrite);
            writing_state state(run, sink);
            succeeded = state.write_archive();
        } catch (const qor::exception& e) {
            run.errors.push_back(make_entry(generic_error::subcomponent_failure, QOR_LOCATION, e.describe()));
            succeeded = false;
        }
    }
    if (!succeeded) {
        string text("Failed to create archive.");
        if (run.output_path)
            text.append("\n").append(utf8_of(*run.output_path));
        run.errors.push_back(make_entry(generic_error::subcomponent_failure, QOR_LOCATION, std::move(text)));
    }
    set_state(run.errors.empty() ? done : failed);
}

void writer::append_errors(array<error_stack::entry>& list) const
{
    if (m_state == failed && m_shared)
        list.append(m_shared->errors);
}
} // namespace qor::file_archive::tar
