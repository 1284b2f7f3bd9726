#include "text/qor_mime_multipart.h"

#include "core/qor_exception.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <cstring>

namespace qor::mime
{
namespace
{
using bytes_view = array_const_ref<unsigned char>;
using text_view = array_const_ref<char>;

constexpr int64_t formatted_size_limit = 0x7FFFFFFF;

text_view as_text(bytes_view bytes) noexcept
{
    return text_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bytes_view as_bytes(text_view text) noexcept
{
    return bytes_view(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The first occurrence of the pattern at or after `from`, or npos; an empty pattern is never found.
int32_t find(text_view text, text_view pattern, int32_t from) noexcept
{
    if (pattern.empty() || from < 0 || from > text.size())
        return npos;
    const void* found =
        ::memmem(text.data() + from, size_t(text.size() - from), pattern.data(), size_t(pattern.size()));
    return found ? int32_t(static_cast<const char*>(found) - text.data()) : npos;
}

bool begins_with(text_view text, text_view prefix) noexcept
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

bool ends_with(text_view text, text_view suffix) noexcept
{
    return text.size() >= suffix.size() && text.slice(text.size() - suffix.size()) == suffix;
}

text_view without_trailing_line_break(text_view text) noexcept
{
    return ends_with(text, "\r\n") ? text.slice(0, text.size() - 2) : text;
}

bool holds_line_break_or_nul(text_view text) noexcept
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The sum without overflow: a position or a size can only saturate.
int64_t saturated_add(int64_t a, int64_t b) noexcept
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? INT64_MIN : INT64_MAX;
    return sum;
}

[[noreturn]] void raise_negative_seek()
{
    throw_general_exception("Negative seek", QOR_LOCATION);
}

// The formatted bytes in front of, between and behind the part sources.
class memory_source final : public qor::seekable, public deserializer
{
public:
    explicit memory_source(array<unsigned char>&& bytes) noexcept : m_bytes(std::move(bytes)) {}

    int64_t seek(int64_t position) override
    {
        if (position < 0)
            raise_negative_seek();
        m_position = position;
        return m_position;
    }
    int64_t seek_relative(int64_t offset) override { return seek(saturated_add(m_position, offset)); }
    int64_t seek_from_end(int64_t offset) override { return seek(saturated_add(m_bytes.size(), offset)); }
    qor::seekable* seekable() override { return this; }

    int32_t read(array_ref<unsigned char> buffer) override
    {
        const int64_t left = remaining();
        const int32_t count = int32_t(std::min<int64_t>(left, buffer.size()));
        if (count > 0) {
            std::memcpy(buffer.data(), m_bytes.data() + m_position, size_t(count));
            m_position += count;
        }
        return count;
    }
    int64_t remaining() override { return m_position < m_bytes.size() ? m_bytes.size() - m_position : 0; }

private:
    array<unsigned char> m_bytes;
    int64_t m_position = 0;
};

// The whole body as one stream over the memory pieces and the part sources, in order.
class aggregator final : public qor::seekable, public deserializer
{
public:
    // Each source is expected to deliver exactly what it reports as remaining now. Its position now
    // is remembered as its start: a file that grows while it is streamed would move its end.
    void append(auto_ptr<deserializer> source)
    {
        const int64_t size = std::max<int64_t>(source->remaining(), 0);
        qor::seekable* seekable = source->seekable();
        m_starts.push_back(seekable ? seekable->seek_relative(0) : 0);
        m_ends.push_back(saturated_add(total(), size));
        m_sources.push_back(std::move(source));
    }

    int64_t seek(int64_t position) override
    {
        if (position < 0)
            raise_negative_seek();
        if (position == m_position)
            return m_position;
        const int32_t count = m_sources.size();
        if (position >= total()) {
            m_index = count;
            m_position = position;
            return m_position;
        }
        int32_t index = count - 1;
        // The sources after the new position's one must be read again from their starts.
        while (index > 0 && position < m_ends[index - 1]) {
            seek_source(index, 0);
            --index;
        }
        seek_source(index, position - (index > 0 ? m_ends[index - 1] : 0));
        m_index = index;
        m_position = position;
        return m_position;
    }
    int64_t seek_relative(int64_t offset) override { return seek(saturated_add(m_position, offset)); }
    int64_t seek_from_end(int64_t offset) override { return seek(saturated_add(total(), offset)); }

    // Seeking needs every source to seek.
    qor::seekable* seekable() override
    {
        for (const auto_ptr<deserializer>& source : m_sources)
            if (!source->seekable())
                return nullptr;
        return this;
    }

    int32_t read(array_ref<unsigned char> buffer) override
    {
        int32_t total_read = 0;
        while (total_read < buffer.size() && m_index < m_sources.size()) {
            const int64_t left_in_source = m_ends[m_index] - m_position;
            if (left_in_source <= 0) {
                ++m_index;
                continue;
            }
            // Reads stop at the announced size, so a source that grew does not shift the pieces after it.
            const int32_t wanted = int32_t(std::min<int64_t>(buffer.size() - total_read, left_in_source));
            const int32_t count =
                m_sources[m_index]->read(array_ref<unsigned char>(buffer.data() + total_read, wanted));
            throw_general_exception_if(count <= 0, "MIME multipart part body ended early", QOR_LOCATION);
            total_read += count;
            m_position += count;
            if (m_position == m_ends[m_index])
                ++m_index;
        }
        return total_read;
    }
    int64_t remaining() override { return m_position < total() ? total() - m_position : 0; }

private:
    int64_t total() const noexcept { return m_ends.empty() ? 0 : m_ends.back(); }

    void seek_source(int32_t index, int64_t offset)
    {
        qor::seekable* seekable = m_sources[index]->seekable();
        throw_general_exception_if(!seekable, "MIME multipart part body cannot seek", QOR_LOCATION);
        seekable->seek(m_starts[index] + offset);
    }

    array<auto_ptr<deserializer>> m_sources;
    array<int64_t> m_starts;
    array<int64_t> m_ends;
    int32_t m_index = 0;
    int64_t m_position = 0;
};

// The two outputs of the formatter.
void append(array<unsigned char>& out, text_view text)
{
    out.append(as_bytes(text));
}

void append(string& out, text_view text)
{
    out.append(text);
}

void append_zeros(array<unsigned char>& out, int32_t count)
{
    out.resize(out.size() + count);
}

void append_zeros(string& out, int32_t count)
{
    out.resize(out.size() + count);
}

unsigned char* bytes_at(array<unsigned char>& out, int32_t index) noexcept
{
    return out.data() + index;
}

unsigned char* bytes_at(string& out, int32_t index) noexcept
{
    return reinterpret_cast<unsigned char*>(out.data() + index);
}

// A peer would read a line break in a header as the end of the header, and a NUL as the end of the text.
void check_headers(const multipart& body)
{
    for (const auto_ptr<multipart::part>& part : body.parts)
        for (const auto_ptr<header>& line : part->headers)
            throw_general_exception_if(holds_line_break_or_nul(line->name) || holds_line_break_or_nul(line->value),
                                       "MIME multipart header holds CR, LF or NUL", QOR_LOCATION);
}

auto_ptr<deserializer> open_source(multipart::body_source_factory& factory)
{
    auto_ptr<deserializer> stream = factory.do_create();
    throw_general_exception_if(!stream, "MIME multipart part body cannot be opened", QOR_LOCATION);
    return stream;
}

// The delimiters, headers and in-memory bodies in order; `on_source` writes what a part source gives.
template <typename Out, typename OnSource>
void write_body(const multipart& body, text_view boundary, Out& out, OnSource&& on_source)
{
    if (!body.preamble.empty()) {
        append(out, as_text(body.preamble));
        append(out, "\r\n");
    }
    for (int32_t i = 0; i < body.parts.size(); ++i) {
        const multipart::part& part = *body.parts[i];
        if (i > 0)
            append(out, "\r\n");
        append(out, "--");
        append(out, boundary);
        append(out, "\r\n");
        for (const auto_ptr<header>& line : part.headers) {
            append(out, line->name);
            append(out, ": ");
            append(out, line->value);
            append(out, "\r\n");
        }
        append(out, "\r\n");
        if (part.source)
            on_source(*part.source);
        else
            append(out, as_text(part.body));
    }
    append(out, "\r\n--");
    append(out, boundary);
    append(out, "--");
    if (!body.epilogue.empty()) {
        append(out, "\r\n");
        append(out, as_text(body.epilogue));
    }
}

template <typename Out>
void read_source_into(Out& out, multipart::body_source_factory& factory)
{
    auto_ptr<deserializer> stream = open_source(factory);
    const int64_t announced = std::max<int64_t>(stream->remaining(), 0);
    throw_general_exception_if(announced >= formatted_size_limit - out.size(), "MIME multipart body is too large",
                               QOR_LOCATION);
    const int32_t start = out.size();
    const int32_t size = int32_t(announced);
    append_zeros(out, size);
    int32_t filled = 0;
    while (filled < size) {
        const int32_t count = stream->read(array_ref<unsigned char>(bytes_at(out, start + filled), size - filled));
        if (count <= 0)
            break;
        filled += count;
    }
    throw_general_exception_if(filled < size, "MIME multipart part body ended early", QOR_LOCATION);
}

template <typename Out>
Out& format_into(const multipart& body, Out& out, text_view boundary)
{
    check_headers(body);
    const int32_t start = out.size();
    try {
        write_body(body, boundary, out,
                   [&out](multipart::body_source_factory& factory) { read_source_into(out, factory); });
    } catch (...) {
        out.resize(start);
        throw;
    }
    return out;
}

// Appends the part that a part text describes, unless its header block does not parse.
void add_part(array<auto_ptr<multipart::part>>& parts, text_view text)
{
    text_view header_block;
    text_view body;
    if (begins_with(text, "\r\n")) {
        // No headers: the blank line comes first.
        body = text.slice(2);
    } else {
        const int32_t blank_line = find(text, "\r\n\r\n", 0);
        header_block = blank_line == npos ? text : text.slice(0, blank_line + 2);
        body = blank_line == npos ? text_view() : text.slice(blank_line + 4);
    }
    auto_ptr<multipart::part> part(new multipart::part);
    if (!parse_headers(part->headers, header_block))
        return;
    part->body.append(as_bytes(body));
    parts.push_back(std::move(part));
}
} // namespace

bool header::parse(array_const_ref<char> line, char separator, bool allow_empty)
{
    int32_t position = npos;
    for (int32_t i = 0; i < line.size(); ++i)
        if (line[i] == separator) {
            position = i;
            break;
        }
    if (position == npos && !allow_empty)
        return false;
    const text_view new_name = (position == npos ? line : line.slice(0, position)).trim();
    const text_view new_value = position == npos ? text_view() : line.slice(position + 1).trim();
    if (new_name.empty() || (new_value.empty() && !allow_empty))
        return false;
    stable_string interned_name = stable_string::intern(new_name);
    value = stable_string::intern(new_value);
    name = std::move(interned_name);
    return true;
}

bool parse_headers(header_list& headers, array_const_ref<char> text)
{
    header_list parsed;
    int32_t position = 0;
    for (;;) {
        while (position < text.size() && (text[position] == '\r' || text[position] == '\n'))
            ++position;
        if (position == text.size())
            break;
        int32_t end = position;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        auto_ptr<header> line(new header);
        if (!line->parse(text.slice(position, end - position), ':', false))
            return false;
        parsed.push_back(std::move(line));
        position = end;
    }
    headers = std::move(parsed);
    return true;
}

auto_ptr<deserializer> multipart::file_body_source::do_create()
{
    namespace file = filesystem2::file;
    file::open_result::value result = file::open_result::success;
    auto_generic_handle handle =
        file::open(m_file.to_native(), file::mode::open_existing | file::mode::read | file::mode::share_read, &result);
    if (!handle.valid())
        return nullptr;
    return auto_ptr<deserializer>(new file::deserializer_(std::move(handle)));
}

bool multipart::parse(array_const_ref<char> text, array_const_ref<char> boundary)
{
    array<unsigned char> new_preamble;
    array<auto_ptr<part>> new_parts;
    int32_t position = 0;
    bool first = true;
    for (;;) {
        // Only an occurrence right after "--" is a delimiter.
        int32_t found = find(text, boundary, position);
        while (found != npos && !(found - position >= 2 && text[found - 2] == '-' && text[found - 1] == '-'))
            found = find(text, boundary, found + 1);
        if (found == npos)
            return false;
        const int32_t dashes = found - 2;
        if (first) {
            if (dashes > 0)
                new_preamble.append(as_bytes(without_trailing_line_break(text.slice(0, dashes))));
            first = false;
        } else {
            add_part(new_parts, without_trailing_line_break(text.slice(position, dashes - position)));
        }
        const int32_t after = found + boundary.size();
        const bool close = begins_with(text.slice(after), "--");
        const int32_t line_end = find(text, "\r\n", after);
        position = line_end == npos ? text.size() : line_end + 2;
        if (close)
            break;
    }
    array<unsigned char> new_epilogue(as_bytes(text.slice(position)));
    preamble = std::move(new_preamble);
    parts = std::move(new_parts);
    epilogue = std::move(new_epilogue);
    return true;
}

array<unsigned char>& multipart::format(array<unsigned char>& out, array_const_ref<char> boundary) const
{
    return format_into(*this, out, boundary);
}

string& multipart::format_text(string& out, array_const_ref<char> boundary) const
{
    return format_into(*this, out, boundary);
}

auto_ptr<deserializer> multipart::format_and_stream(array_const_ref<char> boundary) const
{
    check_headers(*this);
    auto_ptr<aggregator> stream(new aggregator);
    array<unsigned char> pending;
    write_body(*this, boundary, pending, [&](body_source_factory& factory) {
        stream->append(auto_ptr<deserializer>(new memory_source(std::move(pending))));
        stream->append(open_source(factory));
    });
    stream->append(auto_ptr<deserializer>(new memory_source(std::move(pending))));
    return stream;
}

bool multipart::is_boundary_suitable(array_const_ref<char> boundary) const noexcept
{
    if (boundary.empty())
        return false;
    auto occurs = [boundary](text_view content) { return find(content, boundary, 0) != npos; };
    if (occurs(as_text(preamble)) || occurs(as_text(epilogue)))
        return false;
    for (const auto_ptr<part>& item : parts) {
        if (!item->source && occurs(as_text(item->body)))
            return false;
        for (const auto_ptr<header>& line : item->headers)
            if (occurs(line->name) || occurs(line->value))
                return false;
    }
    return true;
}
} // namespace qor::mime
