#include "text/qor_mime_content_type.h"

#include "core/qor_incident.h"

#include <utility>

namespace qor::mime
{
namespace
{
constexpr array_const_ref<char> parameter_gap = "; \t";

// A value that a peer would read as the end of the header line or of the text.
bool holds_line_break_or_nul(array_const_ref<char> text) noexcept
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

int32_t index_of(array_const_ref<char> text, char c) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return npos;
}

// The text before the first ';' without its trailing white space, and the rest from the ';' on.
void split_head(array_const_ref<char> text, array_const_ref<char>& head, array_const_ref<char>& rest) noexcept
{
    const int32_t semicolon = index_of(text, ';');
    const int32_t end = semicolon == npos ? text.size() : semicolon;
    head = text.slice(0, end).trim_right();
    rest = text.slice(end);
}

void format_parameters(string& out, const parameter_list& parameters)
{
    for (const parameter_list::entry& parameter : parameters) {
        // A parameter that writes nothing takes its separator with it, so the text reads back the same.
        const int32_t separator = out.size();
        out.push_back(';');
        if (format_parameter(out, parameter.key, parameter.value).size() == separator + 1)
            out.resize(separator);
    }
}
} // namespace

int32_t find_unquoted(array_const_ref<char> text, char separator) noexcept
{
    bool quoted = false;
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == separator && !quoted)
            return i;
    }
    return text.size();
}

parameter_list& parse_parameter_list(parameter_list& out, array_const_ref<char> text)
{
    text = text.trim_left_of(parameter_gap);
    while (!text.empty()) {
        const int32_t end = find_unquoted(text, ';');
        parse_parameter(out, text.slice(0, end).trim_right(), '=');
        text = text.slice(end).trim_left_of(parameter_gap);
    }
    return out;
}

void parse_parameter(parameter_list& out, array_const_ref<char> piece, char separator)
{
    const int32_t at = index_of(piece, separator);
    const array_const_ref<char> name = piece.slice(0, at).trim_right();
    const array_const_ref<char> value = at == npos ? array_const_ref<char>() : piece.slice(at + 1).trim_left();

    // Names and values are copied rather than interned: a parameter is mostly read once, and the pools'
    // lookups cost more than the copies, which a carving scope carves.
    const int32_t index = out.index_of_nocase(name);
    parameter_list::entry& entry =
        index < out.size() ? out.at(index) : out.append_absent(stable_string::unshared(name));
    if (value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"') {
        string unquoted;
        unquoted.reserve(value.size() - 2);
        for (int32_t i = 1; i < value.size() - 1; ++i) {
            if (value[i] == '\\') {
                ++i;
                if (i == value.size() - 1)
                    break;
            }
            unquoted.push_back(value[i]);
        }
        entry = stable_string::unshared(unquoted);
    } else {
        entry = stable_string::unshared(value);
    }
}

string& format_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value)
{
    if (!is_token(name))
        return out;
    if (value.empty())
        return out.append(name);
    if (holds_line_break_or_nul(value)) {
        if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
            log.message("MIME parameter dropped: its value holds CR, LF or NUL").attribute("Name", name);
        return out;
    }
    out.append(name).push_back('=');
    if (is_token(value))
        return out.append(value);
    out.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool content_type::parse(array_const_ref<char> text)
{
    array_const_ref<char> head;
    array_const_ref<char> rest;
    split_head(text, head, rest);
    const int32_t slash = index_of(head, '/');
    if (slash == npos || slash == 0 || slash == head.size() - 1)
        return false;
    const array_const_ref<char> new_type = head.slice(0, slash);
    const array_const_ref<char> new_subtype = head.slice(slash + 1);
    if (!is_token(new_type) || !is_token(new_subtype))
        return false;
    parameter_list new_parameters;
    parse_parameter_list(new_parameters, rest);
    // Built before anything changes, as the text may lie in this value's own strings.
    string parsed_type(new_type);
    string parsed_subtype(new_subtype);
    type = std::move(parsed_type);
    subtype = std::move(parsed_subtype);
    parameters = std::move(new_parameters);
    return true;
}

string& content_type::format(string& out) const
{
    if (!is_valid())
        return out;
    // Room for the usual value at once: each parameter adds its separator and "=", quotes aside.
    int64_t length = int64_t(out.size()) + type.size() + 1 + subtype.size();
    for (const parameter_list::entry& parameter : parameters)
        length += parameter.key.size() + parameter.value.size() + 2;
    if (length <= string::max_length)
        out.reserve(int32_t(length));
    out.append(type).push_back('/').append(subtype);
    format_parameters(out, parameters);
    return out;
}

string& content_type::format_type(string& out) const
{
    if (is_valid())
        out.append(type).push_back('/').append(subtype);
    return out;
}

bool content_type::is_valid() const noexcept
{
    return is_token(type) && is_token(subtype);
}

bool content_type::is_application() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "application");
}

bool content_type::is_application(array_const_ref<char> wanted) const noexcept
{
    return is_application() && array_const_ref<char>::equals_nocase(subtype, wanted);
}

bool content_type::is_audio() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "audio");
}

bool content_type::is_image() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "image");
}

bool content_type::is_message() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "message");
}

bool content_type::is_multipart() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "multipart");
}

bool content_type::is_text() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "text");
}

bool content_type::is_video() const noexcept
{
    return array_const_ref<char>::equals_nocase(type, "video");
}

bool content_disposition::parse(array_const_ref<char> text)
{
    array_const_ref<char> head;
    array_const_ref<char> rest;
    split_head(text, head, rest);
    if (!is_token(head))
        return false;
    parameter_list new_parameters;
    parse_parameter_list(new_parameters, rest);
    string parsed_type(head);
    type = std::move(parsed_type);
    parameters = std::move(new_parameters);
    return true;
}

string& content_disposition::format(string& out) const
{
    if (!is_token(type))
        return out;
    out.append(type);
    format_parameters(out, parameters);
    return out;
}
} // namespace qor::mime
