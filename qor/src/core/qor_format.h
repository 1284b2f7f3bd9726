// The "%{}" formatter: patterns whose placeholders are filled, left to right, from typed arguments.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_location.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace qor
{
namespace format
{
// A printf-like conversion spec: flags, width, precision, an ignored length modifier, one letter.
struct numeric_spec
{
    static constexpr int32_t unspecified_precision = INT32_MIN;

    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int32_t width = 0;
    int32_t precision = 1;
    char conversion = 'd';

    static constexpr numeric_spec integer_defaults() noexcept { return numeric_spec(); }
    static constexpr numeric_spec floating_defaults() noexcept
    {
        numeric_spec spec;
        spec.precision = unspecified_precision;
        spec.conversion = 'e';
        return spec;
    }

    // A spec that breaks the grammar gives the defaults as a whole.
    static numeric_spec parse(array_const_ref<char> spec, const numeric_spec& defaults = integer_defaults()) noexcept;
    static numeric_spec parse(array_const_ref<char16_t> spec,
                              const numeric_spec& defaults = integer_defaults()) noexcept;
};

// The next placeholder of the pattern: the literal before it, its spec and the text after it. False,
// with the whole pattern as literal and an empty spec and rest, when no placeholder is closed.
bool next_placeholder(array_const_ref<char>& literal, array_const_ref<char>& spec, array_const_ref<char>& rest,
                      array_const_ref<char> pattern) noexcept;
bool next_placeholder_wide(array_const_ref<char16_t>& literal, array_const_ref<char16_t>& spec,
                           array_const_ref<char16_t>& rest, array_const_ref<char16_t> pattern) noexcept;
// Literal text with every "%%{" written as "%{".
void append_literal(string& out, array_const_ref<char> text);
void append_literal_wide(wstring& out, array_const_ref<char16_t> text);
// What no argument consumed: literals unescaped, unfilled placeholders kept as they were written.
void append_remainder(string& out, array_const_ref<char> rest);
void append_remainder_wide(wstring& out, array_const_ref<char16_t> rest);

// Texts and bytes read the placeholder's format as a filter: "encode:base64", "encode:base64url", "encode:url",
// "decode:url", "encode:hex", "encode:HEX"; anything else writes text as is and bytes in upper-case hex.
void append_string_argument(string& out, array_const_ref<char> text, array_const_ref<char> spec);
void append_bytes_argument(string& out, array_const_ref<unsigned char> bytes, array_const_ref<char> spec);
void append_wstring_argument(string& out, array_const_ref<char16_t> text, array_const_ref<char> spec);
void append_string_argument_wide(wstring& out, array_const_ref<char> text, array_const_ref<char16_t> spec);
void append_wstring_argument_wide(wstring& out, array_const_ref<char16_t> text, array_const_ref<char16_t> spec);

// Integers arrive as a magnitude and a sign, so that every width shares one layout.
void append_integer_argument(string& out, uint64_t magnitude, bool negative, array_const_ref<char> spec);
void append_integer_argument_wide(wstring& out, uint64_t magnitude, bool negative, array_const_ref<char16_t> spec);

// Exact decimal text: shortest or with a precision, positional ("f", "F") or exponential.
void append_double_argument(string& out, double value, array_const_ref<char> spec);
void append_double_argument(string& out, float value, array_const_ref<char> spec);

// How an argument of a kind is written. Other areas add kinds by specialising this template with
// `static void append(string&, const T&, array_const_ref<char> spec)` (and the wide form where needed).
template <typename T>
struct argument;

namespace hidden
{
template <typename T>
concept narrow_text = std::convertible_to<const T&, array_const_ref<char>>;
template <typename T>
concept text = narrow_text<T> || std::convertible_to<const T&, array_const_ref<char16_t>>;
} // namespace hidden

// Texts of either width: strings, interned strings, views and NUL-terminated pointers.
template <hidden::text T>
struct argument<T>
{
    using unit = std::conditional_t<hidden::narrow_text<T>, char, char16_t>;

    static void append(string& out, array_const_ref<unit> text, array_const_ref<char> spec)
    {
        if constexpr (std::same_as<unit, char>)
            append_string_argument(out, text, spec);
        else
            append_wstring_argument(out, text, spec);
    }
    static void append(wstring& out, array_const_ref<unit> text, array_const_ref<char16_t> spec)
    {
        if constexpr (std::same_as<unit, char>)
            append_string_argument_wide(out, text, spec);
        else
            append_wstring_argument_wide(out, text, spec);
    }
};

template <>
struct argument<array_const_ref<unsigned char>>
{
    static void append(string& out, array_const_ref<unsigned char> bytes, array_const_ref<char> spec)
    {
        append_bytes_argument(out, bytes, spec);
    }
};
template <>
struct argument<array<unsigned char>> : argument<array_const_ref<unsigned char>>
{
};

namespace hidden
{
// Characters are not integers here, and neither is bool.
template <typename T>
concept formatted_integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <typename T>
constexpr uint64_t magnitude_of(T value) noexcept
{
    if constexpr (std::is_signed_v<T>)
        return value < 0 ? 0 - uint64_t(int64_t(value)) : uint64_t(value);
    else
        return uint64_t(value);
}
} // namespace hidden

template <hidden::formatted_integer T>
struct argument<T>
{
    static void append(string& out, T value, array_const_ref<char> spec)
    {
        append_integer_argument(out, hidden::magnitude_of(value), value < 0, spec);
    }
    static void append(wstring& out, T value, array_const_ref<char16_t> spec)
    {
        append_integer_argument_wide(out, hidden::magnitude_of(value), value < 0, spec);
    }
};

template <std::floating_point T>
    requires(sizeof(T) <= sizeof(double))
struct argument<T>
{
    static void append(string& out, T value, array_const_ref<char> spec) { append_double_argument(out, value, spec); }
};

// Pointers other than texts: "@0x" and 16 upper-case digits, whatever the format.
void append_pointer(string& out, const void* pointer);
template <typename T>
    requires(!hidden::text<T*>)
struct argument<T*>
{
    static void append(string& out, const T* pointer, array_const_ref<char>) { append_pointer(out, pointer); }
};

template <>
struct argument<location>
{
    static void append(string& out, const location& where, array_const_ref<char>) { where.append_to(out); }
};

namespace hidden
{
// A kind that the formatter can write into narrow text.
template <typename T>
concept narrow_argument = requires(string& out, const T& value, array_const_ref<char> spec)
{
    argument<std::decay_t<T>>::append(out, value, spec);
};

template <typename Ch>
inline bool next_placeholder_of(array_const_ref<Ch>& literal, array_const_ref<Ch>& spec, array_const_ref<Ch>& rest,
                                array_const_ref<Ch> pattern) noexcept
{
    if constexpr (std::same_as<Ch, char>)
        return next_placeholder(literal, spec, rest, pattern);
    else
        return next_placeholder_wide(literal, spec, rest, pattern);
}

template <typename Ch, typename T>
void fill_placeholder(qor::hidden::basic_string<Ch>& out, array_const_ref<Ch>& rest, const T& value)
{
    array_const_ref<Ch> literal;
    array_const_ref<Ch> spec;
    array_const_ref<Ch> after;
    next_placeholder_of(literal, spec, after, rest);
    if constexpr (std::same_as<Ch, char>)
        append_literal(out, literal);
    else
        append_literal_wide(out, literal);
    argument<std::decay_t<T>>::append(out, value, spec);
    rest = after;
}
} // namespace hidden
} // namespace format

// Fills the pattern's placeholders from the arguments and appends the result; arguments without a
// placeholder are appended at the end, placeholders without an argument are kept.
template <typename... Args>
string& format_append(string& out, array_const_ref<char> pattern, const Args&... args)
{
    (format::hidden::fill_placeholder(out, pattern, args), ...);
    format::append_remainder(out, pattern);
    return out;
}
template <typename... Args>
wstring& format_append(wstring& out, array_const_ref<char16_t> pattern, const Args&... args)
{
    (format::hidden::fill_placeholder(out, pattern, args), ...);
    format::append_remainder_wide(out, pattern);
    return out;
}

// The same into a new string. (`format` itself names the namespace of the building blocks.)
template <typename... Args>
string formatted(array_const_ref<char> pattern, const Args&... args)
{
    string out;
    format_append(out, pattern, args...);
    return out;
}
template <typename... Args>
wstring formatted(array_const_ref<char16_t> pattern, const Args&... args)
{
    wstring out;
    format_append(out, pattern, args...);
    return out;
}
} // namespace qor
