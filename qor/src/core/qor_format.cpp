#include "core/qor_format.h"

#include "core/qor_base64.h"
#include "core/qor_convert_platform.h"
#include "core/qor_number_text.h"
#include "core/qor_percent_encoding.h"

#include <bit>

namespace qor::format
{
namespace
{
template <typename Ch>
using view = array_const_ref<Ch>;

template <typename Ch>
bool next_placeholder_in(view<Ch>& literal, view<Ch>& spec, view<Ch>& rest, view<Ch> pattern) noexcept
{
    const Ch* p = pattern.data();
    const int32_t n = pattern.size();
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (p[i] != Ch('%'))
            continue;
        // The character after a "%" never starts a placeholder itself: "%%{" stays literal.
        if (p[i + 1] != Ch('{')) {
            ++i;
            continue;
        }
        int32_t depth = 0;
        for (int32_t j = i + 2; j < n; ++j) {
            if (p[j] == Ch('{')) {
                ++depth;
            } else if (p[j] == Ch('}')) {
                if (depth == 0) {
                    literal = view<Ch>(p, i);
                    spec = view<Ch>(p + i + 2, j - i - 2);
                    rest = view<Ch>(p + j + 1, n - j - 1);
                    return true;
                }
                --depth;
            }
        }
        break;
    }
    literal = pattern;
    spec = view<Ch>();
    rest = view<Ch>();
    return false;
}

template <typename Ch>
void append_literal_to(qor::hidden::basic_string<Ch>& out, view<Ch> text)
{
    const Ch* p = text.data();
    const int32_t n = text.size();
    if (n == 0)
        return;
    int32_t start = 0;
    for (int32_t i = 0; i + 2 < n; ++i) {
        if (p[i] == Ch('%') && p[i + 1] == Ch('%') && p[i + 2] == Ch('{')) {
            out.append(view<Ch>(p + start, i - start));
            start = i + 1;
            ++i;
        }
    }
    out.append(view<Ch>(p + start, n - start));
}

template <typename Ch>
void append_remainder_to(qor::hidden::basic_string<Ch>& out, view<Ch> rest)
{
    // A pattern that ends with its last placeholder leaves nothing.
    if (rest.empty())
        return;
    view<Ch> literal;
    view<Ch> spec;
    view<Ch> after;
    while (next_placeholder_in(literal, spec, after, rest)) {
        append_literal_to(out, literal);
        const Ch open[2] = {Ch('%'), Ch('{')};
        out.append(view<Ch>(open, 2));
        out.append(spec);
        out.push_back(Ch('}'));
        rest = after;
    }
    append_literal_to(out, literal);
}

// Both pattern widths name the filters in ASCII.
template <typename Ch>
bool spec_is(view<Ch> spec, const char* name) noexcept
{
    int32_t i = 0;
    for (; name[i] != 0; ++i)
        if (i >= spec.size() || spec[i] != Ch(name[i]))
            return false;
    return i == spec.size();
}

enum class filter
{
    none,
    base64,
    base64url,
    url_encode,
    url_decode,
    hex_lower,
    hex_upper,
};

template <typename Ch>
filter filter_of(view<Ch> spec) noexcept
{
    if (spec.empty())
        return filter::none;
    if (spec_is(spec, "encode:base64"))
        return filter::base64;
    if (spec_is(spec, "encode:base64url"))
        return filter::base64url;
    if (spec_is(spec, "encode:url"))
        return filter::url_encode;
    if (spec_is(spec, "decode:url"))
        return filter::url_decode;
    if (spec_is(spec, "encode:hex"))
        return filter::hex_lower;
    if (spec_is(spec, "encode:HEX"))
        return filter::hex_upper;
    return filter::none;
}

view<unsigned char> bytes_of(view<char> text) noexcept
{
    return view<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
view<char> text_of(view<unsigned char> bytes) noexcept
{
    return view<char>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
// UTF-16 units in memory are the low-byte-first bytes that the filters want.
static_assert(std::endian::native == std::endian::little);
view<unsigned char> bytes_of(view<char16_t> text) noexcept
{
    return view<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size() * 2);
}

// The byte-level filters; false for none, which each kind of argument writes its own way.
template <typename Ch>
bool append_encoded(qor::hidden::basic_string<Ch>& out, view<unsigned char> bytes, filter how)
{
    switch (how) {
    case filter::base64:
        base64::append_encoded(out, bytes, base64::standard_alphabet);
        return true;
    case filter::base64url:
        base64::append_encoded(out, bytes, base64::url_safe_alphabet);
        return true;
    case filter::hex_lower:
    case filter::hex_upper:
        out.append_hex(bytes, how == filter::hex_lower);
        return true;
    case filter::url_encode:
    case filter::url_decode:
        if constexpr (std::same_as<Ch, char>) {
            if (how == filter::url_encode)
                percent_encoding::append_encoded(out, text_of(bytes));
            else
                percent_encoding::append_decoded(out, text_of(bytes));
        } else {
            string narrow;
            append_encoded(narrow, bytes, how);
            convert::append_utf8_as_utf16(out, narrow);
        }
        return true;
    case filter::none:
        break;
    }
    return false;
}

// The URL filters work on the UTF-8 form, the others on the UTF-16 bytes.
template <typename Ch>
void append_wide_text(qor::hidden::basic_string<Ch>& out, view<char16_t> text, filter how)
{
    if (how == filter::url_encode || how == filter::url_decode) {
        string utf8;
        convert::append_utf16_as_utf8(utf8, text);
        append_encoded(out, bytes_of(utf8), how);
        return;
    }
    if (append_encoded(out, bytes_of(text), how))
        return;
    if constexpr (std::same_as<Ch, char>)
        convert::append_utf16_as_utf8(out, text);
    else
        out.append(text);
}

template <typename Ch>
bool parse_spec(numeric_spec& out, view<Ch> spec) noexcept
{
    int32_t i = 0;
    const int32_t n = spec.size();
    for (; i < n; ++i) {
        const Ch c = spec[i];
        if (c == Ch('-'))
            out.left = true;
        else if (c == Ch('+'))
            out.plus = true;
        else if (c == Ch(' '))
            out.space = true;
        else if (c == Ch('#'))
            out.alternate = true;
        else if (c == Ch('0'))
            out.zero = true;
        else
            break;
    }
    const auto is_digit = [&](int32_t at) { return at < n && spec[at] >= Ch('0') && spec[at] <= Ch('9'); };
    // An optionally signed decimal in the int32 range.
    const auto read_number = [&](int32_t& value) {
        const bool minus = i < n && spec[i] == Ch('-');
        if (i < n && (spec[i] == Ch('-') || spec[i] == Ch('+')))
            ++i;
        if (!is_digit(i))
            return false;
        int64_t number = 0;
        for (; is_digit(i); ++i) {
            number = number * 10 + (spec[i] - Ch('0'));
            if (number > int64_t(INT32_MAX) + 1)
                return false;
        }
        number = minus ? -number : number;
        if (number > INT32_MAX)
            return false;
        value = int32_t(number);
        return true;
    };
    if (is_digit(i) && !read_number(out.width))
        return false;
    if (i < n && spec[i] == Ch('.')) {
        ++i;
        if (!read_number(out.precision))
            return false;
    }
    // One length modifier: "hh", "h", "ll", "l", "j", "z", "t" or "L".
    if (i < n) {
        const Ch c = spec[i];
        if (c == Ch('h') || c == Ch('l'))
            i += i + 1 < n && spec[i + 1] == c ? 2 : 1;
        else if (c == Ch('j') || c == Ch('z') || c == Ch('t') || c == Ch('L'))
            ++i;
    }
    if (i < n) {
        if (spec[i] > Ch(0x7F))
            return false;
        out.conversion = char(spec[i]);
        ++i;
    }
    return i == n;
}

template <typename Ch>
numeric_spec parse_numeric_spec(view<Ch> spec, const numeric_spec& defaults) noexcept
{
    numeric_spec parsed = defaults;
    if (!spec.empty() && !parse_spec(parsed, spec))
        parsed = defaults;
    return parsed;
}

// Room for the 20 decimal digits of 2^64 - 1 and more than the 16 hexadecimal ones.
constexpr int32_t digit_room = 24;

// The digits right-aligned in the buffer; returns where they start.
int32_t write_digits(char (&buffer)[digit_room], uint64_t value, bool hex, bool upper) noexcept
{
    int32_t at = digit_room;
    if (hex) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            buffer[--at] = digits[value & 15];
            value >>= 4;
        } while (value != 0);
    } else {
        at = int32_t(qor::hidden::write_decimal_backward(buffer + digit_room, value) - buffer);
    }
    return at;
}

template <typename Ch>
void append_integer_to(qor::hidden::basic_string<Ch>& out, uint64_t magnitude, bool negative, const numeric_spec& spec)
{
    const bool hex = spec.conversion == 'x' || spec.conversion == 'X';
    char buffer[digit_room];
    int32_t start = digit_room;
    if (magnitude != 0 || spec.precision != 0)
        start = write_digits(buffer, magnitude, hex, spec.conversion == 'X');
    const int32_t digits = digit_room - start;
    const int32_t leading_zeros = spec.precision > digits ? spec.precision - digits : 0;
    const char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    const bool prefix = hex && spec.alternate && digits != 0;
    const int64_t length = int64_t(sign != 0) + (prefix ? 2 : 0) + leading_zeros + digits;
    const int32_t padding = spec.width > length ? int32_t(spec.width - length) : 0;
    if (padding != 0 && !spec.left && !spec.zero)
        out.append(Ch(' '), padding);
    if (sign != 0)
        out.push_back(Ch(sign));
    if (prefix) {
        out.push_back(Ch('0'));
        out.push_back(Ch(spec.conversion));
    }
    if (padding != 0 && !spec.left && spec.zero)
        out.append(Ch('0'), padding);
    if (leading_zeros != 0)
        out.append(Ch('0'), leading_zeros);
    if constexpr (std::same_as<Ch, char>) {
        out.append(view<char>(buffer + start, digits));
    } else {
        for (int32_t i = start; i < digit_room; ++i)
            out.push_back(char16_t(buffer[i]));
    }
    if (padding != 0 && spec.left)
        out.append(Ch(' '), padding);
}

template <typename Ch>
void append_integer_spec(qor::hidden::basic_string<Ch>& out, uint64_t magnitude, bool negative, view<Ch> spec)
{
    // The plain "%{}" of an integer is by far the most common; it needs no spec reading.
    if constexpr (std::same_as<Ch, char>) {
        if (spec.empty()) {
            char buffer[digit_room];
            int32_t start = write_digits(buffer, magnitude, false, false);
            if (negative)
                buffer[--start] = '-';
            out.append(view<char>(buffer + start, digit_room - start));
            return;
        }
    }
    append_integer_to(out, magnitude, negative, parse_numeric_spec(spec, numeric_spec::integer_defaults()));
}
} // namespace

numeric_spec numeric_spec::parse(array_const_ref<char> spec, const numeric_spec& defaults) noexcept
{
    return parse_numeric_spec(spec, defaults);
}
numeric_spec numeric_spec::parse(array_const_ref<char16_t> spec, const numeric_spec& defaults) noexcept
{
    return parse_numeric_spec(spec, defaults);
}

bool next_placeholder(array_const_ref<char>& literal, array_const_ref<char>& spec, array_const_ref<char>& rest,
                      array_const_ref<char> pattern) noexcept
{
    return next_placeholder_in(literal, spec, rest, pattern);
}
bool next_placeholder_wide(array_const_ref<char16_t>& literal, array_const_ref<char16_t>& spec,
                           array_const_ref<char16_t>& rest, array_const_ref<char16_t> pattern) noexcept
{
    return next_placeholder_in(literal, spec, rest, pattern);
}

void append_literal(string& out, array_const_ref<char> text)
{
    append_literal_to(out, text);
}
void append_literal_wide(wstring& out, array_const_ref<char16_t> text)
{
    append_literal_to(out, text);
}
void append_remainder(string& out, array_const_ref<char> rest)
{
    append_remainder_to(out, rest);
}
void append_remainder_wide(wstring& out, array_const_ref<char16_t> rest)
{
    append_remainder_to(out, rest);
}

void append_string_argument(string& out, array_const_ref<char> text, array_const_ref<char> spec)
{
    if (!append_encoded(out, bytes_of(text), filter_of(spec)))
        out.append(text);
}
void append_bytes_argument(string& out, array_const_ref<unsigned char> bytes, array_const_ref<char> spec)
{
    if (!append_encoded(out, bytes, filter_of(spec)))
        out.append_hex(bytes, false);
}
void append_wstring_argument(string& out, array_const_ref<char16_t> text, array_const_ref<char> spec)
{
    append_wide_text(out, text, filter_of(spec));
}
void append_string_argument_wide(wstring& out, array_const_ref<char> text, array_const_ref<char16_t> spec)
{
    if (!append_encoded(out, bytes_of(text), filter_of(spec)))
        convert::append_utf8_as_utf16(out, text);
}
void append_wstring_argument_wide(wstring& out, array_const_ref<char16_t> text, array_const_ref<char16_t> spec)
{
    append_wide_text(out, text, filter_of(spec));
}

void append_integer_argument(string& out, uint64_t magnitude, bool negative, array_const_ref<char> spec)
{
    append_integer_spec(out, magnitude, negative, spec);
}
void append_integer_argument_wide(wstring& out, uint64_t magnitude, bool negative, array_const_ref<char16_t> spec)
{
    append_integer_spec(out, magnitude, negative, spec);
}

void append_pointer(string& out, const void* pointer)
{
    char buffer[digit_room];
    const int32_t start = write_digits(buffer, uint64_t(reinterpret_cast<uintptr_t>(pointer)), true, true);
    out.append("@0x");
    out.append('0', 16 - (digit_room - start));
    out.append(view<char>(buffer + start, digit_room - start));
}
} // namespace qor::format
