#include "qor_convert_platform.h"

#include "qor_exception.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace qor::convert
{
namespace
{
constexpr uint32_t replacement_character = 0xFFFD;

bool is_continuation(unsigned char b) noexcept
{
    return (b & 0xC0) == 0x80;
}

// One UTF-8 sequence at the start of the view: its length, or 0 for a malformed or short one
// (the code point is then left as it was). Surrogate values and values up to 0x1FFFFF decode.
int32_t decode_utf8(uint32_t& code_point, const char* text, int32_t n) noexcept
{
    if (n <= 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    int32_t length;
    uint32_t value;
    uint32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int32_t i = 1; i < length; ++i) {
        if (!is_continuation(p[i]))
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < minimum)
        return 0;
    code_point = value;
    return length;
}

// The UTF-8 bytes of a code point below 0x200000; 0 for larger values.
int32_t encode_utf8(uint32_t c, char (&out)[4]) noexcept
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | (c >> 6 & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x200000) {
        out[0] = char(0xF0 | c >> 18);
        out[1] = char(0x80 | (c >> 12 & 0x3F));
        out[2] = char(0x80 | (c >> 6 & 0x3F));
        out[3] = char(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

bool is_surrogate(uint32_t c) noexcept
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Reserves `more` units beyond the current length once; a need past the limit is left to the
// appends, which raise when the text really outgrows it.
template <typename S>
void reserve_more(S& out, int64_t more)
{
    const int64_t want = int64_t(out.size()) + more;
    if (want <= S::max_length)
        out.reserve(int32_t(want));
}

// Walks UTF-8 text and hands each code point that UTF-16 can carry to the sink; malformed
// bytes, surrogate values and values above U+10FFFF arrive as U+FFFD.
template <typename Sink>
void walk_utf8(array_const_ref<char> text, Sink&& sink)
{
    const char* p = text.data();
    const int32_t n = text.size();
    for (int32_t i = 0; i < n;) {
        uint32_t code_point = replacement_character;
        int32_t length = decode_utf8(code_point, p + i, n - i);
        if (length == 0)
            length = 1;
        else if (is_surrogate(code_point) || code_point > 0x10FFFF)
            code_point = replacement_character;
        if (code_point < 0x10000) {
            sink(char16_t(code_point));
        } else {
            const uint32_t offset = code_point - 0x10000;
            sink(char16_t(0xD800 | (offset >> 10 & 0x3FF)));
            sink(char16_t(0xDC00 | (offset & 0x3FF)));
        }
        i += length;
    }
}

// Writes `count` UTF-16 units read through `unit_at` as UTF-8; unpaired surrogates become U+FFFD.
template <typename UnitAt>
void write_utf16_as_utf8(string& out, int32_t count, UnitAt&& unit_at)
{
    for (int32_t i = 0; i < count;) {
        const uint32_t unit = unit_at(i);
        uint32_t code_point = unit;
        int32_t length = 1;
        if (is_surrogate(unit)) {
            code_point = replacement_character;
            if (unit < 0xDC00 && i + 1 < count) {
                const uint32_t low = unit_at(i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code_point = ((unit & 0x3FF) << 10 | (low & 0x3FF)) + 0x10000;
                    length = 2;
                }
            }
        }
        char bytes[4];
        out.append(array_const_ref<char>(bytes, encode_utf8(code_point, bytes)));
        i += length;
    }
}

void append_replacement(string& out)
{
    char bytes[4];
    out.append(array_const_ref<char>(bytes, encode_utf8(replacement_character, bytes)));
}

// The process-wide "C" locale; kept for the whole run so that conversions in late static
// destructors still find it.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (locale == locale_t(0))
        throw_out_of_memory_exception(QOR_LOCATION);
    return locale;
}

void parse_terminated(parsed_number& out, const char* text)
{
    char* end = nullptr;
    out.value = strtod_l(text, &end, c_locale());
    out.position += int32_t(end - text);
}
} // namespace

wstring& append_utf8_as_utf16(wstring& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    reserve_more(out, n - n / 4);
    walk_utf8(text, [&out](char16_t unit) { out.append(array_const_ref<char16_t>(&unit, 1)); });
    return out;
}

string& append_utf8_as_utf16_bytes(string& out, array_const_ref<char> text)
{
    const int32_t n = text.size();
    reserve_more(out, 2 * int64_t(n - n / 4));
    walk_utf8(text, [&out](char16_t unit) {
        const char pair[2] = {char(unit & 0xFF), char(unit >> 8)};
        out.append(array_const_ref<char>(pair, 2));
    });
    return out;
}

string& append_utf16_as_utf8(string& out, array_const_ref<char16_t> text)
{
    const int64_t bytes = 2 * int64_t(text.size());
    reserve_more(out, bytes / 2 + bytes / 4);
    const char16_t* units = text.data();
    write_utf16_as_utf8(out, text.size(), [units](int32_t i) { return uint32_t(units[i]); });
    return out;
}

string& append_utf16_bytes_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    const int32_t n = bytes.size();
    reserve_more(out, n / 2 + n / 4);
    const unsigned char* p = bytes.data();
    write_utf16_as_utf8(out, n / 2, [p](int32_t i) { return uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8; });
    // A trailing odd byte is one failed unit.
    if (n % 2 != 0)
        append_replacement(out);
    return out;
}

fixed_string<32> double_to_text(double value)
{
    // The fixed form with six decimals is "%f" of the C locale, without any locale at all.
    char text[31];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        throw_general_exception("Buffer overflow", QOR_LOCATION);
    return fixed_string<32>(array_const_ref<char>(text, int32_t(result.ptr - text)));
}

void text_to_double(parsed_number& out, const char* text)
{
    parse_terminated(out, text ? text : "");
}

void text_to_double(parsed_number& out, array_const_ref<char> text)
{
    // The parser needs a terminated copy; short texts stay on the stack.
    const int32_t n = text.size();
    if (n <= 31) {
        char copy[32] = {};
        std::memcpy(copy, text.data(), size_t(n));
        parse_terminated(out, copy);
    } else {
        const string copy(text);
        parse_terminated(out, copy.c_str());
    }
}
} // namespace qor::convert
