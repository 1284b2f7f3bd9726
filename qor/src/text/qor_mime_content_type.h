// MIME media types (Content-Type) and content dispositions (Content-Disposition): parsing and formatting.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_default_comparator.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"

#include <array>
#include <cstdint>

namespace qor::mime
{
// Parameters such as "charset" or "filename", in the order of their first appearance; names
// compare ASCII case-insensitively.
using parameter_list = small_string_map<nocase_comparator>;

namespace hidden
{
// Visible ASCII but the separators.
inline constexpr std::array<bool, 256> token_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0x21; c <= 0x7E; ++c)
        table[size_t(c)] = true;
    for (const char c : "()<>@,;:\\\"/[]?=")
        if (c != '\0')
            table[static_cast<unsigned char>(c)] = false;
    return table;
}();
} // namespace hidden

// The bytes 0x21 to 0x7E except the tspecials ()<>@,;:\"/[]?=.
inline bool is_token_char(char c) noexcept
{
    return hidden::token_chars[static_cast<unsigned char>(c)];
}
// Non-empty and made of token characters only. Inline: the payload formats of a description ask of a few
// short texts each, and the call would cost more than the test.
inline bool is_token(array_const_ref<char> text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!is_token_char(c))
            return false;
    return true;
}
// The index of the first separator outside double quotes, or the text's length. Inside quotes a
// backslash takes the next character literally, so an escaped quote does not end the quoting.
int32_t find_unquoted(array_const_ref<char> text, char separator) noexcept;
// Adds an entry for every parameter of a list such as "charset=utf-8; name=\"a b\"": pieces end at a ';'
// outside quotes, and ';', space and tab runs between them are skipped. Never fails.
parameter_list& parse_parameter_list(parameter_list& out, array_const_ref<char> text);
// One piece: the name before the first separator, the value after it; a quoted value loses its quotes and
// its backslash escapes. A later name in any case replaces the value of the earlier entry.
void parse_parameter(parameter_list& out, array_const_ref<char> piece, char separator);
// One parameter, without a separator before it: nothing for a name that is no token; the name alone for an
// empty value; else "=" and the value, quoted with backslash escapes unless it is a token. A value holding
// CR, LF or NUL is dropped and reported.
string& format_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value);

class content_type
{
public:
    // Replaces the whole value on success; a failure leaves it unchanged.
    bool parse(array_const_ref<char> text);
    // Type, '/', subtype and the parameters; nothing at all unless the value is valid. A parameter
    // whose value holds CR, LF or NUL is dropped and reported.
    string& format(string& out) const;
    string& format_type(string& out) const;
    // Type and subtype are both tokens.
    bool is_valid() const noexcept;

    // The top-level type, compared ASCII case-insensitively.
    bool is_application() const noexcept;
    // An "application" type whose subtype equals the text, both ignoring ASCII case.
    bool is_application(array_const_ref<char> subtype) const noexcept;
    bool is_audio() const noexcept;
    bool is_image() const noexcept;
    bool is_message() const noexcept;
    bool is_multipart() const noexcept;
    bool is_text() const noexcept;
    bool is_video() const noexcept;

    string type;
    string subtype;
    parameter_list parameters;
};

class content_disposition
{
public:
    bool parse(array_const_ref<char> text);
    // Nothing at all unless the type is a token; parameters as for content_type.
    string& format(string& out) const;
    string to_string() const
    {
        string out;
        format(out);
        return out;
    }

    string type;
    parameter_list parameters;
};
} // namespace qor::mime
