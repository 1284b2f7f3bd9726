/*
 * Holds header fields as an ordered list in which a name may repeat, looks them up without regard
 * to case, and writes whole messages as text. There are two ways out: write_separated() gives the
 * values as they are, while write_for_log() passes each through append_value_for_log(), which
 * masks credentials according to the field name. add_challenges() splits a value that carries
 * several authentication challenges into one field each.
 */
#include "net/qor_http_headers.h"

#include "text/qor_secrets.h"
#include "text/qor_uri.h"

namespace qor::network::http
{
namespace
{
using view = array_const_ref<char>;

constexpr view log_mask = "********";

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// The value as a log shows it: the scheme word stays, what follows it is a secret; a Digest answer
// carries only hashes and stays whole.
void append_authorization_for_log(string& out, view value)
{
    // Without the trim a leading blank would give an empty scheme word, and Digest would not be
    // recognised. "Bearer abc" comes out as "Bearer ********", "abc" as the mask alone, and an
    // empty value as nothing.
    value = value.trim_left();
    int32_t word = 0;
    while (word < value.size() && !is_blank(value[word]))
        ++word;
    if (view::equals_nocase(value.slice(0, word), "Digest")) {
        out.append(value);
        return;
    }
    // A value without a blank has no scheme word: all of it is the secret.
    if (word < value.size())
        out.append(value.slice(0, word)).push_back(' ');
    if (!value.empty())
        out.append(log_mask);
}

// "name=value" with the value masked; a piece without "=" is all name.
void append_cookie_pair_for_log(string& out, view pair)
{
    pair = pair.trim();
    // The first "=" divides the pair, so any later one is masked as part of the value.
    int32_t equals = 0;
    while (equals < pair.size() && pair[equals] != '=')
        ++equals;
    out.append(pair.slice(0, equals));
    if (equals < pair.size())
        out.push_back('=').append(log_mask);
}

// Returns the size when the byte is absent, so callers can slice up to the result without a
// special case.
int32_t index_of(view text, char c, int32_t from = 0) noexcept
{
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return text.size();
}

void append_value_for_log(string& out, view name, view value)
{
    // Matches on part of the name, so "Proxy-Authorization" is covered too.
    if (view::contains_nocase(name, "Authorization")) {
        append_authorization_for_log(out, value);
    } else if (view::equals_nocase(name, "Cookie")) {
        // "a=1; b=2" is written as "a=********; b=********". For the last pair end is the size, so
        // start passes it and the loop stops.
        for (int32_t start = 0; start < value.size();) {
            const int32_t end = index_of(value, ';', start);
            if (start > 0)
                out.append("; ");
            append_cookie_pair_for_log(out, value.slice(start, end - start));
            start = end + 1;
        }
    } else if (view::equals_nocase(name, "Set-Cookie")) {
        // The attributes after the pair name no secret.
        const int32_t end = index_of(value, ';');
        append_cookie_pair_for_log(out, value.slice(0, end));
        // Starts at the ";" itself, or is empty when the value has no attributes.
        out.append(value.slice(end));
    } else if (view::equals_nocase(name, "Location")) {
        uri::parts parts;
        uri::split(parts, value);
        uri::append_text_for_log(out, parts);
    } else if (secrets::is_secret(name, value)) {
        if (!value.empty())
            out.append(log_mask);
    } else {
        out.append(value);
    }
}

// The blank is part of the match, so a longer word that merely begins with "Basic" does not count.
// Other schemes are not recognised and stay in the piece before them.
bool starts_scheme_word(view rest) noexcept
{
    return view::begins_with_nocase(rest, "Digest ") || view::begins_with_nocase(rest, "Basic ");
}
} // namespace

headers::headers(std::initializer_list<header> fields)
{
    for (const header& field : fields)
        m_fields.push_back(field);
}

// A negative start counts as 0, and size() means not found. To go through repeated fields, call
// again with the last index plus one.
int32_t headers::find(array_const_ref<char> name, int32_t start) const noexcept
{
    for (int32_t i = start < 0 ? 0 : start; i < m_fields.size(); ++i)
        if (view::equals_nocase(m_fields[i].name, name))
            return i;
    return m_fields.size();
}

// The pointer goes into the first matching field and holds only until the list changes.
const string* headers::value_of(array_const_ref<char> name) const noexcept
{
    const int32_t index = find(name);
    return index < size() ? &m_fields[index].value : nullptr;
}

void headers::set(array_const_ref<char> name, array_const_ref<char> value)
{
    // Only the first field of that name gets the new value; later ones of the same name stay, as
    // does the spelling of the name.
    const int32_t index = find(name);
    if (index < size())
        m_fields[index].value.assign(value);
    else
        add(name, value);
}

void headers::add(array_const_ref<char> name, array_const_ref<char> value)
{
    m_fields.push_back(header{string(name), string(value)});
}

void headers::set_all(const headers& other)
{
    // If other repeats a name, each of its values overwrites the one before, so the last remains.
    for (const header& field : other)
        set(field.name, field.value);
}

string& headers::write_separated(string& out, array_const_ref<char> separator) const
{
    for (const header& field : m_fields)
        out.append(field.name).append(": ").append(field.value).append(separator);
    return out;
}

string& headers::write_for_log(string& out, array_const_ref<char> separator) const
{
    for (const header& field : m_fields) {
        out.append(field.name).append(": ");
        append_value_for_log(out, field.name, field.value);
        out.append(separator);
    }
    return out;
}

string& message::write(string& out) const
{
    // Nothing is masked here, so the result can contain credentials.
    out.append(start[0]).push_back(' ').append(start[1]).push_back(' ').append(start[2]).append("\r\n");
    headers.write(out).append("\r\n");
    return out.append(body);
}

string& response::write(string& out, array_const_ref<char> separator) const
{
    out.append(version).push_back(' ').append(status_code).push_back(' ').append(reason).append(separator);
    // Each field already ends with the separator; the extra one makes the empty line that divides
    // the headers from the body.
    headers.write_separated(out, separator).append(separator);
    return out.append(view(reinterpret_cast<const char*>(body.data()), body.size()));
}

void response::add_challenges(array_const_ref<char> name, array_const_ref<char> value)
{
    // A scheme word starts a challenge only outside quoted strings, whose backslash escapes the next byte:
    // the same rule as the parameter parser's, so a quoted realm="Basic area" stays inside its challenge.
    int32_t start = 0;
    bool quoted = false;
    for (int32_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // Skips the escaped byte, so \" does not close the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (i > 0 && starts_scheme_word(value.slice(i))) {
            // Cuts the comma and blanks between two challenges. In Digest realm="a", Basic
            // realm="b" the second word starts at 18 and end moves back to 16, just after the
            // closing quote.
            int32_t end = i;
            while (end > start && (is_blank(value[end - 1]) || value[end - 1] == ','))
                --end;
            // Nothing but blanks and commas before the scheme word adds no field.
            if (end > start)
                headers.add(name, value.slice(start, end - start));
            start = i;
        }
    }
    // The last challenge has no successor to end it. A value in which no further scheme word was
    // found is added here whole.
    headers.add(name, value.slice(start));
}
} // namespace qor::network::http
