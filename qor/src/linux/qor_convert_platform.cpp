#include "text/qor_convert_platform.h"

#include "core/qor_exception.h"
#include "text/qor_unicode.h"
#include "text/qor_utf16.h"
#include "text/qor_utf8.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace qor::convert
{
namespace
{
using unicode::replacement_character;

// Surrogate values are no characters: the bridges of this layer write U+FFFD for them.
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
        int32_t length = utf8::decode(code_point, array_const_ref<char>(p + i, n - i));
        if (length == 0)
            length = 1;
        else if (is_surrogate(code_point) || code_point > 0x10FFFF)
            code_point = replacement_character;
        const utf16::encoded_char units = utf16::encode(code_point);
        for (int32_t u = 0; u < units.count; ++u)
            sink(units.units[u]);
        i += length;
    }
}

// Writes the UTF-16 read by `decode` (units consumed for one code point, 0 for a malformed unit, which
// is skipped alone) as UTF-8; unpaired surrogates become U+FFFD.
template <typename Decode>
void write_utf16_as_utf8(string& out, int32_t units, Decode&& decode)
{
    for (int32_t i = 0; i < units;) {
        uint32_t code_point = replacement_character;
        int32_t length = decode(code_point, i);
        if (length == 0)
            length = 1;
        else if (is_surrogate(code_point))
            code_point = replacement_character;
        const utf8::encoded_char bytes = utf8::encode(code_point);
        out.append(array_const_ref<char>(reinterpret_cast<const char*>(bytes.bytes), bytes.count));
        i += length;
    }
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
    write_utf16_as_utf8(out, text.size(),
                        [&text](uint32_t& code_point, int32_t i) { return utf16::decode(code_point, text.slice(i)); });
    return out;
}

string& append_utf16_bytes_as_utf8(string& out, array_const_ref<unsigned char> bytes)
{
    const int32_t n = bytes.size();
    reserve_more(out, n / 2 + n / 4);
    // A trailing odd byte is one more unit, which cannot decode.
    write_utf16_as_utf8(out, n / 2 + n % 2, [&bytes](uint32_t& code_point, int32_t i) {
        return utf16::decode_le_bytes(code_point, bytes.slice(2 * i)) / 2;
    });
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
