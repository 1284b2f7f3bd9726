#include "text/qor_json.h"

#include "core/qor_float_text.h"
#include "core/qor_number_text.h"
#include "core/qor_short_copy.h"
#include "core/qor_utf16.h"
#include "core/qor_utf8.h"
#include "text/qor_json_plain_bytes.h"

#include <cstring>

namespace qor::json
{
namespace
{
constexpr char upper_hex[] = "0123456789ABCDEF";

// The end of the run of bytes written as they are: printable ASCII apart from the quote and the
// backslash.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) noexcept
{
    return hidden::skip_plain<0x20>(p, end);
}

// Where the text goes: a string that grows as it is appended to.
class string_sink
{
public:
    explicit string_sink(qor::string& out) noexcept : m_out(out) {}

    void put(char c) { m_out.push_back(c); }
    void put(const char* text, int32_t n) { m_out.append(array_const_ref<char>(text, n)); }

private:
    qor::string& m_out;
};

// Blocks that the writer fills and joins once at the end, rather than a string that copies and
// wipes all of its text each time it grows.
class block_sink
{
public:
    void put(char c)
    {
        if (m_at == m_end)
            next_block(1);
        *m_at++ = c;
    }
    void put(const char* text, int32_t n)
    {
        if (m_end - m_at < n)
            next_block(n);
        qor::hidden::copy_short_bytes(m_at, text, size_t(n));
        m_at += n;
    }
    // A string that needs no escape, with its quotes.
    void put_quoted(const char* text, int32_t n)
    {
        if (m_end - m_at < n + 2)
            next_block(n + 2);
        *m_at = '"';
        qor::hidden::copy_short_bytes(m_at + 1, text, size_t(n));
        m_at[n + 1] = '"';
        m_at += n + 2;
    }

    void join_into(qor::string& text)
    {
        m_block.resize(int32_t(m_at - m_block.data()));
        int64_t length = m_block.size();
        for (const qor::string& block : m_full)
            length += block.size();
        // Past what a string holds, the appends raise as a growing text does.
        text.reserve(length < qor::string::max_length ? int32_t(length) : qor::string::max_length);
        for (const qor::string& block : m_full)
            text.append(block);
        text.append(m_block);
    }

private:
    static constexpr int32_t largest_block = 64 * 1024;

    void next_block(int32_t need)
    {
        if (!m_block.empty()) {
            m_block.resize(int32_t(m_at - m_block.data()));
            m_full.push_back(std::move(m_block));
        }
        // Blocks grow from 256 bytes to 64 KiB, or take the piece that needs more.
        m_block.resize(need > m_next_size ? need : m_next_size);
        m_next_size = m_next_size < largest_block / 4 ? m_next_size * 4 : largest_block;
        m_at = m_block.data();
        m_end = m_at + m_block.size();
    }

    qor::string m_block;
    char* m_at = nullptr;
    char* m_end = nullptr;
    int32_t m_next_size = 256;
    qor::array<qor::string> m_full;
};

template <typename Sink>
void put_unit_escape(Sink& out, uint32_t unit)
{
    const char escape[6] = {'\\',
                            'u',
                            upper_hex[unit >> 12 & 0xF],
                            upper_hex[unit >> 8 & 0xF],
                            upper_hex[unit >> 4 & 0xF],
                            upper_hex[unit & 0xF]};
    out.put(escape, 6);
}

// An ASCII byte that is not plain.
template <typename Sink>
void put_ascii_escape(Sink& out, unsigned char c)
{
    const char* escape = nullptr;
    switch (c) {
    case '"':
        escape = "\\\"";
        break;
    case '\\':
        escape = "\\\\";
        break;
    case '\b':
        escape = "\\b";
        break;
    case '\t':
        escape = "\\t";
        break;
    case '\n':
        escape = "\\n";
        break;
    case '\f':
        escape = "\\f";
        break;
    case '\r':
        escape = "\\r";
        break;
    default:
        put_unit_escape(out, c);
        return;
    }
    out.put(escape, 2);
}

// Escaped text without the quotes.
template <typename Sink>
void put_escaped(Sink& out, array_const_ref<char> text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        const unsigned char* run = p;
        p = skip_plain(p, end);
        if (p != run)
            out.put(reinterpret_cast<const char*>(run), int32_t(p - run));
        if (p == end)
            return;
        if (*p < 0x80) {
            put_ascii_escape(out, *p);
            ++p;
            continue;
        }
        uint32_t code_point = 0;
        const int32_t n = utf8::hidden::decode_sequence(code_point, p, int32_t(end - p));
        if (n == 0) {
            out.put("\xEF\xBF\xBD", 3);
            ++p;
            continue;
        }
        if (code_point > 0xFFFF) {
            // Beyond U+10FFFF the pair cannot be formed and the code point is dropped.
            const utf16::encoded_char pair = utf16::encode(code_point);
            for (int32_t i = 0; i < pair.count; ++i)
                put_unit_escape(out, pair.units[i]);
        } else {
            // A well-formed sequence is its own UTF-8 form.
            out.put(reinterpret_cast<const char*>(p), n);
        }
        p += n;
    }
}

// The writer's text of a real: the shortest that reads back to the same double and as a real; "null" for
// infinities and NaN, which JSON cannot write.
array_const_ref<char> real_text(char (&text)[32], double number) noexcept
{
    const int32_t n = format::write_shortest_round_trip(text, number);
    return n != 0 ? array_const_ref<char>(text, n) : array_const_ref<char>("null");
}

// A large tree lies in many blocks that the walk meets cold. The blocks of the items ahead are
// asked for early, so that their loads overlap with the writing of the items before them: an
// item's own block two items ahead, the blocks that its items point to one item ahead, once its
// block has arrived. Only the start of a large container is asked for; the walk reaches the rest.
constexpr int64_t prefetched_bytes = 1024;
constexpr int32_t prefetched_items = 16;

template <typename T>
void prefetch_block(array_const_ref<T> items) noexcept
{
    const char* bytes = reinterpret_cast<const char*>(items.data());
    for (int64_t at = 0; at < int64_t(items.size()) * int64_t(sizeof(T)) && at < prefetched_bytes; at += 64)
        __builtin_prefetch(bytes + at);
}

void prefetch_block(const value& item) noexcept
{
    switch (item.kind()) {
    case value_kind::string:
        __builtin_prefetch(item.get_string().data());
        break;
    case value_kind::array:
        prefetch_block<value>(item.get_array());
        break;
    case value_kind::dict:
        prefetch_block(item.get_dict().entries());
        break;
    default:
        break;
    }
}

void prefetch_block(const dict::entry& e) noexcept
{
    __builtin_prefetch(e.key.data());
    prefetch_block(e.value);
}

template <typename T>
void prefetch_items(array_const_ref<T> items) noexcept
{
    for (int32_t i = 0; i < items.size() && i < prefetched_items; ++i)
        prefetch_block(items[i]);
}

void prefetch_items(const value& item) noexcept
{
    if (item.kind() == value_kind::array)
        prefetch_items<value>(item.get_array());
    else if (item.kind() == value_kind::dict)
        prefetch_items(item.get_dict().entries());
}

const value& value_of(const value& item) noexcept
{
    return item;
}

const value& value_of(const dict::entry& e) noexcept
{
    return e.value;
}

// Before the item at `i` is written.
template <typename T>
void prefetch_ahead(array_const_ref<T> items, int32_t i) noexcept
{
    if (i + 2 < items.size())
        prefetch_block(items[i + 2]);
    if (i + 1 < items.size())
        prefetch_items(value_of(items[i + 1]));
}
template <typename Sink>
class emitter
{
public:
    emitter(Sink& out, array_const_ref<char> indent) noexcept : m_out(out), m_indent(indent) {}

    void write(const value& item, int32_t depth)
    {
        switch (item.kind()) {
        case value_kind::string:
            write_string(item.get_string());
            break;
        case value_kind::array:
            write_array(item.get_array(), depth);
            break;
        case value_kind::dict:
            write_dict(item.get_dict(), depth);
            break;
        case value_kind::boolean:
            if (item.get_bool())
                m_out.put("true", 4);
            else
                m_out.put("false", 5);
            break;
        case value_kind::integer: {
            const int64_t number = item.get_int64();
            char text[20];
            char* start = qor::hidden::write_decimal_backward(text + sizeof text,
                                                              number < 0 ? 0 - uint64_t(number) : uint64_t(number));
            if (number < 0)
                *--start = '-';
            m_out.put(start, int32_t(text + sizeof text - start));
            break;
        }
        case value_kind::real: {
            char text[32];
            const array_const_ref<char> written = real_text(text, item.get_real());
            m_out.put(written.data(), written.size());
            break;
        }
        default:
            m_out.put("null", 4);
            break;
        }
    }

    void write_array(const json::array& items, int32_t depth)
    {
        m_out.put('[');
        for (int32_t i = 0; i < items.size(); ++i) {
            if (i != 0)
                m_out.put(',');
            new_line(depth + 1);
            prefetch_ahead<value>(items, i);
            write(items[i], depth + 1);
        }
        if (!items.empty() || !compact())
            new_line(depth);
        m_out.put(']');
    }

    void write_dict(const dict& entries, int32_t depth)
    {
        m_out.put('{');
        for (int32_t i = 0; i < entries.size(); ++i) {
            if (i != 0)
                m_out.put(',');
            new_line(depth + 1);
            prefetch_ahead(entries.entries(), i);
            const dict::entry& e = entries.at(i);
            write_string(e.key);
            if (compact())
                m_out.put(':');
            else
                m_out.put(" : ", 3);
            write(e.value, depth + 1);
        }
        if (!entries.empty() || !compact())
            new_line(depth);
        m_out.put('}');
    }

    // The indented form ends with a line feed.
    void finish()
    {
        if (!compact())
            m_out.put('\n');
    }

private:
    bool compact() const noexcept { return m_indent.empty(); }

    void new_line(int32_t depth)
    {
        if (compact())
            return;
        m_out.put('\n');
        for (int32_t i = 0; i < depth; ++i)
            m_out.put(m_indent.data(), m_indent.size());
    }

    void write_string(array_const_ref<char> text)
    {
        // Most strings need no escape and go out in one piece.
        const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text.data());
        if (skip_plain(bytes, bytes + text.size()) == bytes + text.size()) {
            m_out.put_quoted(text.data(), text.size());
            return;
        }
        m_out.put('"');
        put_escaped(m_out, text);
        m_out.put('"');
    }

    Sink& m_out;
    array_const_ref<char> m_indent;
};

// The text in blocks, joined into the writer's string.
template <typename Write>
void write_text(qor::string& text, array_const_ref<char> indent, Write write)
{
    block_sink blocks;
    emitter<block_sink> e(blocks, indent);
    write(e);
    e.finish();
    blocks.join_into(text);
}
} // namespace

void hidden::append_real(qor::string& out, double number)
{
    char text[32];
    out.append(real_text(text, number));
}

void hidden::append_escaped(qor::string& out, array_const_ref<char> text)
{
    string_sink sink(out);
    put_escaped(sink, text);
}

qor::string escape(array_const_ref<char> text)
{
    qor::string out;
    const int32_t n = text.size();
    const int32_t m = n - n / 4;
    out.reserve(int32_t(int64_t(m) + m / 2 > qor::string::max_length ? qor::string::max_length : m + m / 2));
    hidden::append_escaped(out, text);
    return out;
}

writer::writer(const json::array& items, array_const_ref<char> indent)
{
    write_text(m_text, indent, [&](auto& e) { e.write_array(items, 0); });
}

writer::writer(const dict& entries, array_const_ref<char> indent)
{
    write_text(m_text, indent, [&](auto& e) { e.write_dict(entries, 0); });
}

writer::writer(const value& item, array_const_ref<char> indent)
{
    write_text(m_text, indent, [&](auto& e) { e.write(item, 0); });
}
} // namespace qor::json
