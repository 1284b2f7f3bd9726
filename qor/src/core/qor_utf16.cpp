#include "core/qor_utf16.h"

#include "core/qor_byte_order.h"
#include "core/qor_charset_cursor.h"
#include "core/qor_convert_platform.h"

#include <bit>
#include <climits>
#include <initializer_list>

namespace qor::charset
{
namespace
{
using hidden::unit_cursor;

bool begins_with(array_const_ref<unsigned char> bytes, std::initializer_list<unsigned char> prefix) noexcept
{
    if (bytes.size() < int32_t(prefix.size()))
        return false;
    int32_t i = 0;
    for (unsigned char b : prefix)
        if (bytes[i++] != b)
            return false;
    return true;
}

constexpr bool is_surrogate(uint32_t c) noexcept
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// What a bridge does with a surrogate value that decodes on its own: the UTF-8 form of U+D800 to U+DFFF,
// or a low surrogate unit with no high one before it. A high surrogate without its partner never decodes.
enum class surrogates
{
    // Kept as the value it is.
    pass,
    // U+FFFD, counted as a replacement.
    replace,
};

// Writes units into room that the caller made.
struct unit_writer
{
    char16_t* at;
    void put(char16_t unit) noexcept { *at++ = unit; }
};

struct unit_appender
{
    wstring& out;
    void put(char16_t unit) { out.push_back(unit); }
};

// Each unit as two bytes, low byte first.
template <typename Byte, typename Bytes>
struct le_byte_appender
{
    Bytes& out;
    void put(char16_t unit)
    {
        out.push_back(static_cast<Byte>(unit & 0xFF));
        out.push_back(static_cast<Byte>(unit >> 8));
    }
};

// The one UTF-8 to UTF-16 walk: hands every unit to the sink and returns the replacements. A malformed byte
// is one U+FFFD and skipped alone; a value above U+10FFFF is one U+FFFD.
template <surrogates rule, typename Sink>
int32_t utf8_to_utf16(array_const_ref<char> text, Sink& sink)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    hidden::replacement_count count;
    hidden::wiped<utf16::encoded_char> scratch;
    while (p < end) {
        const uint32_t b0 = *p;
        if (b0 < 0x80) {
            // ASCII eight bytes at a time where it runs that long.
            if (end - p < 8 || (byte_order::load_le<uint64_t>(p) & 0x8080808080808080u) != 0) {
                do
                    sink.put(char16_t(*p++));
                while (p < end && *p < 0x80);
                continue;
            }
            for (int32_t i = 0; i < 8; ++i)
                sink.put(char16_t(p[i]));
            p += 8;
            continue;
        }
        // The common two- and three-byte forms first; C0 and C1 would be overlong.
        if (b0 >= 0xC2 && b0 < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            sink.put(char16_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)));
            p += 2;
            continue;
        }
        if ((b0 & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const uint32_t value = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            if (value >= 0x800 && (rule == surrogates::pass || !is_surrogate(value))) {
                sink.put(char16_t(value));
                p += 3;
                continue;
            }
        }
        uint32_t value = 0;
        int32_t length = utf8::hidden::decode_sequence(value, p, int32_t(end - p));
        const bool replaced = length == 0 || (rule == surrogates::replace && is_surrogate(value));
        count.add(replaced);
        if (replaced)
            value = 0xFFFD;
        if (length == 0)
            length = 1;
        scratch.value = utf16::encode(value);
        if (scratch.value.count == 0) {
            count.add(true);
            scratch.value = utf16::encode(0xFFFD);
        }
        sink.put(scratch.value.units[0]);
        if (scratch.value.count == 2)
            sink.put(scratch.value.units[1]);
        p += length;
    }
    return count.result();
}

template <surrogates rule>
int32_t append_utf8_as_units(wstring& out, array_const_ref<char> text)
{
    const int32_t start = out.size();
    const int32_t n = text.size();
    if (n > wstring::max_length - start) {
        // Too long for the room below: the appends raise when the text really outgrows the limit.
        hidden::reserve_more(out, n - n / 4);
        unit_appender sink{out};
        return utf8_to_utf16<rule>(text, sink);
    }
    // Every input byte gives at most one unit (a four-byte sequence two), so the units are written straight
    // into room for n of them, which is then trimmed to what was written.
    out.resize(start + n);
    unit_writer sink{out.data() + start};
    const int32_t count = utf8_to_utf16<rule>(text, sink);
    out.resize(int32_t(sink.at - out.data()));
    return count;
}

// The one UTF-16 (or UTF-32) to UTF-8 walk; a unit that does not decode becomes the replacement.
template <surrogates rule, typename Source>
int32_t units_to_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement)
{
    unit_cursor c = hidden::make_cursor(bytes, replacement);
    hidden::replacement_count count;
    hidden::wiped<utf8::encoded_char> scratch;
    while (c.remaining > 0) {
        bool decoded = hidden::next<Source>(c);
        if (rule == surrogates::replace && decoded && is_surrogate(c.current)) {
            c.current = replacement;
            decoded = false;
        }
        count.add(!decoded);
        count.add(!hidden::append_utf8(out, c.current, scratch.value));
    }
    return count.result();
}

template <surrogates rule>
int32_t append_utf16le_bytes_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    const int32_t n = bytes.size();
    hidden::reserve_more(out, n / 2 + n / 4);
    return units_to_utf8<rule, hidden::utf16_source<false>>(out, bytes, 0xFFFD);
}
} // namespace

int32_t append_utf8_to_wide(wstring& out, array_const_ref<char> text)
{
    return append_utf8_as_units<surrogates::pass>(out, text);
}

int32_t append_utf8_as_utf16le(array<unsigned char>& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    const int64_t more = 2 * int64_t(n - n / 4);
    if (more <= array<unsigned char>::max_size - out.size())
        out.reserve_more(int32_t(more));
    le_byte_appender<unsigned char, array<unsigned char>> sink{out};
    return utf8_to_utf16<surrogates::pass>(text, sink);
}

int32_t append_utf16le_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    return append_utf16le_bytes_as_utf8<surrogates::pass>(out, bytes);
}

int32_t append_utf16_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes, uint32_t replacement)
{
    if (bytes.empty())
        return 0;
    if (bytes.size() == 1)
        return INT_MAX;
    const bool little_endian = begins_with(bytes, {0xFF, 0xFE});
    if (little_endian || begins_with(bytes, {0xFE, 0xFF}))
        bytes = bytes.slice(2);
    const int32_t n = bytes.size();
    hidden::reserve_more(out, n / 2 + n / 4);
    return little_endian ? units_to_utf8<surrogates::pass, hidden::utf16_source<false>>(out, bytes, replacement)
                         : units_to_utf8<surrogates::pass, hidden::utf16_source<true>>(out, bytes, replacement);
}

int32_t append_utf32_with_bom_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    if (bytes.empty())
        return 0;
    if (bytes.size() < 4)
        return INT_MAX;
    const bool little_endian = begins_with(bytes, {0xFF, 0xFE, 0x00, 0x00});
    if (little_endian || begins_with(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        bytes = bytes.slice(4);
    const int32_t n = bytes.size();
    hidden::reserve_more(out, n / 4 + n / 8);
    return little_endian ? units_to_utf8<surrogates::pass, hidden::utf32_source<false>>(out, bytes, 0xFFFD)
                         : units_to_utf8<surrogates::pass, hidden::utf32_source<true>>(out, bytes, 0xFFFD);
}
} // namespace qor::charset

namespace qor::convert
{
// The platform layer's conversions replace every surrogate value that is not part of a pair.
wstring& append_utf8_as_utf16(wstring& out, array_const_ref<char> text)
{
    charset::append_utf8_as_units<charset::surrogates::replace>(out, text);
    return out;
}

string& append_utf8_as_utf16_bytes(string& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    charset::hidden::reserve_more(out, 2 * int64_t(n - n / 4));
    charset::le_byte_appender<char, string> sink{out};
    charset::utf8_to_utf16<charset::surrogates::replace>(text, sink);
    return out;
}

string& append_utf16_as_utf8(string& out, array_const_ref<char16_t> text)
{
    using native_units = charset::hidden::utf16_source<std::endian::native == std::endian::big>;
    const int64_t n = 2 * int64_t(text.size());
    charset::hidden::reserve_more(out, n / 2 + n / 4);
    // The walk counts bytes in 32 bits, so a longer view goes in parts that never split a pair.
    constexpr int32_t most = 1 << 29;
    while (!text.empty()) {
        int32_t take = text.size();
        if (take > most)
            take = utf16::hidden::is_high_surrogate(text[most - 1]) ? most - 1 : most;
        const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), 2 * take);
        charset::units_to_utf8<charset::surrogates::replace, native_units>(out, bytes, 0xFFFD);
        text = text.slice(take);
    }
    return out;
}

string& append_utf16_bytes_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    charset::append_utf16le_bytes_as_utf8<charset::surrogates::replace>(out, bytes);
    return out;
}
} // namespace qor::convert
