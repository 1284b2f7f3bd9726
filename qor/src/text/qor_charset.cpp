#include "text/qor_charset.h"

#include "core/qor_charset_cursor.h"
#include "text/qor_codepages.h"
#include "text/qor_gsm.h"

#include <climits>
#include <cstring>

namespace qor::charset
{
namespace hidden
{
struct byte_cursor
{
    uint32_t current;
    const unsigned char* data;
    int32_t remaining;
};
} // namespace hidden

namespace
{
constexpr int32_t kind_count = 13;

const char* const names[kind_count] = {
    "",           "utf-8",      "utf-16be", "utf-16le", "utf-32be", "utf-32le", "windows-1250", "windows-1252",
    "iso-8859-1", "iso-8859-2", "ibm850",   "ibm852",   "gsm0338",
};

bool is_valid(kind k) noexcept
{
    return int32_t(k) > 0 && int32_t(k) < kind_count;
}

bool is_single_byte(kind k) noexcept
{
    return k >= kind::windows_1250 && k <= kind::ibm852;
}

hidden::code_page page_of(kind k) noexcept
{
    return hidden::code_page(int32_t(k) - int32_t(kind::windows_1250));
}

bool begins_with(array_const_ref<unsigned char> data, array_const_ref<unsigned char> mark) noexcept
{
    return data.size() >= mark.size() && data.slice(0, mark.size()) == mark;
}

// Readers: `next` decodes one character into `current` and moves past it; false for a failed decode.
template <typename Source>
class unit_reader
{
public:
    unit_reader(array_const_ref<unsigned char> input, uint32_t replacement) noexcept
        : m_cursor(hidden::make_cursor(input, replacement))
    {
    }
    bool more() const noexcept { return m_cursor.remaining > 0; }
    bool next() noexcept { return hidden::next<Source>(m_cursor); }
    uint32_t current() const noexcept { return m_cursor.current; }

private:
    hidden::unit_cursor m_cursor;
};

class single_byte_reader
{
public:
    single_byte_reader(array_const_ref<unsigned char> input, hidden::code_page page) noexcept
        : m_cursor{0, input.data(), input.size()}, m_page(page)
    {
    }
    bool more() const noexcept { return m_cursor.remaining > 0; }
    bool next() noexcept
    {
        m_cursor.current = hidden::decode_byte(m_page, *m_cursor.data);
        ++m_cursor.data;
        --m_cursor.remaining;
        return true;
    }
    uint32_t current() const noexcept { return m_cursor.current; }

private:
    hidden::byte_cursor m_cursor;
    hidden::code_page m_page;
};

class gsm_reader
{
public:
    gsm_reader(array_const_ref<unsigned char> input, uint32_t replacement) noexcept
        : m_cursor{replacement, replacement, 0, input.data(), input.data() + input.size()}
    {
    }
    bool more() const noexcept { return m_cursor.data < m_cursor.end; }
    bool next() noexcept
    {
        gsm0338::decode_next(m_cursor);
        m_cursor.data += m_cursor.length == 0 ? 1 : m_cursor.length;
        return m_cursor.length != 0;
    }
    uint32_t current() const noexcept { return m_cursor.current; }

private:
    hidden::gsm_cursor m_cursor;
};

// Writers: `put` appends one code point and returns false when the target cannot hold it.
class utf8_writer
{
public:
    explicit utf8_writer(string& out) noexcept : m_out(out) {}
    bool put(uint32_t c) { return hidden::append_utf8(m_out, c, m_scratch.value); }

private:
    string& m_out;
    hidden::wiped<utf8::encoded_char> m_scratch;
};

template <bool big_endian>
class utf16_writer
{
public:
    explicit utf16_writer(string& out) noexcept : m_out(out) {}
    bool put(uint32_t c)
    {
        utf16::encoded_char& e = m_scratch.value;
        e = big_endian ? utf16::encode_be(c) : utf16::encode(c);
        const bool encodable = e.count != 0;
        if (!encodable)
            e = big_endian ? utf16::encode_be(0xFFFD) : utf16::encode(0xFFFD);
        // The units' bytes in memory order: big-endian units are stored swapped.
        for (int32_t i = 0; i < e.count; ++i) {
            m_out.push_back(char(e.units[i] & 0xFF));
            m_out.push_back(char(e.units[i] >> 8));
        }
        return encodable;
    }

private:
    string& m_out;
    hidden::wiped<utf16::encoded_char> m_scratch;
};

template <bool big_endian>
class utf32_writer
{
public:
    explicit utf32_writer(string& out) noexcept : m_out(out) {}
    bool put(uint32_t c)
    {
        for (int32_t i = 0; i < 4; ++i)
            m_out.push_back(char(c >> (big_endian ? 24 - 8 * i : 8 * i) & 0xFF));
        return true;
    }

private:
    string& m_out;
};

class single_byte_writer
{
public:
    single_byte_writer(string& out, hidden::code_page page) noexcept : m_out(out), m_page(page) {}
    bool put(uint32_t c)
    {
        const bool mappable = hidden::encode_byte(m_page, c, m_scratch.value);
        m_out.push_back(char(m_scratch.value));
        return mappable;
    }

private:
    string& m_out;
    hidden::code_page m_page;
    hidden::wiped<unsigned char> m_scratch;
};

class gsm_writer
{
public:
    explicit gsm_writer(string& out) noexcept : m_out(out) {}
    bool put(uint32_t c)
    {
        unsigned char(&septets)[2] = m_scratch.value;
        const int32_t count = gsm0338::encode(septets, c);
        if (count < 0) {
            m_out.push_back('?');
            return false;
        }
        for (int32_t i = 0; i < count; ++i)
            m_out.push_back(char(septets[i]));
        return true;
    }

private:
    string& m_out;
    hidden::wiped<unsigned char[2]> m_scratch;
};

// UTF-8 into UTF-8: every sequence that decodes encodes back to the same bytes, so runs of them are copied as they
// stand and only a failed decode is written, as its replacement, through the writer.
int32_t copy_utf8(string& out, array_const_ref<unsigned char> input, uint32_t replacement)
{
    hidden::reserve_more(out, input.size());
    hidden::replacement_count count;
    utf8_writer writer(out);
    const unsigned char* p = input.data();
    const unsigned char* const end = p + input.size();
    const unsigned char* run = p;
    while (p != end) {
        // Eight ASCII bytes at a time: the usual text is nearly all ASCII.
        if (end - p >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080u) == 0) {
                p += 8;
                continue;
            }
        }
        uint32_t value = 0;
        const int32_t length = *p < 0x80 ? 1 : utf8::hidden::decode_sequence(value, p, int32_t(end - p));
        if (length != 0) {
            p += length;
            continue;
        }
        out.append(array_const_ref<char>(reinterpret_cast<const char*>(run), int32_t(p - run)));
        count.add(true);
        count.add(!writer.put(replacement));
        run = ++p;
    }
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(run), int32_t(p - run)));
    return count.result();
}

template <typename Reader, typename Writer>
int32_t run(Reader& reader, Writer&& writer)
{
    hidden::replacement_count count;
    while (reader.more()) {
        count.add(!reader.next());
        count.add(!writer.put(reader.current()));
    }
    return count.result();
}
} // namespace

namespace hidden
{
// The second switch, on the target, for one source; `estimate` is the expected number of characters.
template <typename Reader>
int32_t convert_from(string& out, kind target, Reader& reader, int32_t estimate)
{
    const int64_t k = estimate;
    switch (target) {
    case kind::utf_8:
        reserve_more(out, k + k / 2);
        return run(reader, utf8_writer(out));
    case kind::utf_16be:
        reserve_more(out, 2 * k);
        return run(reader, utf16_writer<true>(out));
    case kind::utf_16le:
        reserve_more(out, 2 * k);
        return run(reader, utf16_writer<false>(out));
    case kind::utf_32be:
        reserve_more(out, 4 * k);
        return run(reader, utf32_writer<true>(out));
    case kind::utf_32le:
        reserve_more(out, 4 * k);
        return run(reader, utf32_writer<false>(out));
    case kind::windows_1250:
    case kind::windows_1252:
    case kind::iso_8859_1:
    case kind::iso_8859_2:
    case kind::ibm850:
    case kind::ibm852:
        reserve_more(out, k);
        return run(reader, single_byte_writer(out, page_of(target)));
    case kind::gsm0338:
        reserve_more(out, k);
        return run(reader, gsm_writer(out));
    case kind::none:
        break;
    }
    return INT_MAX;
}
} // namespace hidden

bool from_name(kind& out, array_const_ref<char> name) noexcept
{
    for (int32_t i = 0; i < kind_count; ++i) {
        if (array_const_ref<char>::equals_nocase(name, names[i])) {
            out = kind(i);
            return true;
        }
    }
    return false;
}

bool from_name_and_data(kind& out, array_const_ref<char> name, array_const_ref<unsigned char> data) noexcept
{
    static constexpr unsigned char le_mark[] = {0xFF, 0xFE, 0x00, 0x00};
    if (array_const_ref<char>::equals_nocase(name, "utf-16")) {
        out = begins_with(data, array_const_ref<unsigned char>(le_mark, 2)) ? kind::utf_16le : kind::utf_16be;
        return true;
    }
    if (array_const_ref<char>::equals_nocase(name, "utf-32")) {
        out = begins_with(data, array_const_ref<unsigned char>(le_mark, 4)) ? kind::utf_32le : kind::utf_32be;
        return true;
    }
    return from_name(out, name);
}

array_const_ref<char> name(kind k) noexcept
{
    if (int32_t(k) < 0 || int32_t(k) >= kind_count)
        return "!!!";
    return names[int32_t(k)];
}

int32_t append_converted(string& out, kind target, array_const_ref<unsigned char> input, kind source,
                         uint32_t replacement)
{
    if (!is_valid(source))
        return INT_MAX;
    // Input inside the target would move or be freed as the target grows: convert a copy.
    const auto first = reinterpret_cast<uintptr_t>(input.data());
    const auto storage = reinterpret_cast<uintptr_t>(out.data());
    if (!input.empty() && first >= storage && first < storage + uintptr_t(out.capacity())) {
        const string copy(array_const_ref<char>(reinterpret_cast<const char*>(input.data()), input.size()));
        return append_converted(out, target, array_const_ref<char>(copy), source, replacement);
    }
    const int32_t n = input.size();
    if (is_single_byte(source)) {
        single_byte_reader reader(input, page_of(source));
        return hidden::convert_from(out, target, reader, n);
    }
    switch (source) {
    case kind::utf_8: {
        if (target == kind::utf_8)
            return copy_utf8(out, input, replacement);
        unit_reader<hidden::utf8_source> reader(input, replacement);
        return hidden::convert_from(out, target, reader, n - n / 4);
    }
    case kind::utf_16be: {
        unit_reader<hidden::utf16_source<true>> reader(input, replacement);
        return hidden::convert_from(out, target, reader, n / 2);
    }
    case kind::utf_16le: {
        unit_reader<hidden::utf16_source<false>> reader(input, replacement);
        return hidden::convert_from(out, target, reader, n / 2);
    }
    case kind::utf_32be: {
        unit_reader<hidden::utf32_source<true>> reader(input, replacement);
        return hidden::convert_from(out, target, reader, n / 4);
    }
    case kind::utf_32le: {
        unit_reader<hidden::utf32_source<false>> reader(input, replacement);
        return hidden::convert_from(out, target, reader, n / 4);
    }
    case kind::gsm0338:
    default: {
        gsm_reader reader(input, replacement);
        return hidden::convert_from(out, target, reader, n);
    }
    }
}

int32_t append_converted(string& out, kind target, array_const_ref<char> input, kind source, uint32_t replacement)
{
    return append_converted(
        out, target, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(input.data()), input.size()),
        source, replacement);
}
} // namespace qor::charset
