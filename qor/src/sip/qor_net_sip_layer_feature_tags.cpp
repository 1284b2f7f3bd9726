/*
 * Converts media feature tags between a typed set and the text of SIP header parameters. Reading
 * goes from an element's attributes through parameter_to_feature_tag, which turns away names that
 * are no feature tags, to value_parser, which turns the value text into a list of items; writing
 * goes back through append_item and feature_tag_to_parameter. The set is one map sorted by tag
 * name without case, and comparison relies on that order. Both directions work on a local list or
 * cut back to a mark, so a bad value or item leaves nothing half made behind.
 */
#include "sip/qor_net_sip_layer_feature_tags.h"

#include "sip/qor_net_sip_layer_message_names.h"

#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"

#include <utility>

namespace qor::network::sip
{
namespace
{
using text_view = array_const_ref<char>;

// The base tags' header parameter names; the tag is "sip." and the name.
constexpr const char* base_names[] = {"audio",   "automata", "class",       "duplex", "data",
                                      "control", "mobility", "description", "events", "priority",
                                      "methods", "schemes",  "application", "video",  "language",
                                      "type",    "isfocus",  "actor",       "text",   "extensions"};

constexpr text_view base_prefix("sip.", 4);

// Takes the name without its "sip." prefix. A tag such as "sip.instance" is not in the list, so it
// counts as any other tag and keeps its full name behind a "+".
bool is_base_name(text_view name) noexcept
{
    for (const char* base : base_names)
        if (text_view::equals_nocase(name, text_view(base)))
            return true;
    return false;
}

constexpr bool is_wsp(char c) noexcept
{
    return c == ' ' || c == '\t';
}

constexpr bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Characters that a string value holds only behind a backslash: the quote, the angle brackets, the backslash
// and control characters other than the tab.
constexpr bool needs_escape(unsigned char c) noexcept
{
    return c == '"' || c == '<' || c == '>' || c == '\\' || (c < 0x20 && c != '\t') || c == 0x7F;
}

// One pass over a value text; every reader leaves `at` behind what it took and fails without a partial item.
class value_parser
{
public:
    // Keeps only a view, so the text must outlive the parser.
    explicit value_parser(text_view text) noexcept : m_text(text) {}

    // Items are appended to `out` as they are read, so after a failure it may hold the ones before
    // the bad item; parse_value passes a local list for this reason. An empty text fails, and so
    // does a trailing comma as in "a,", because parse_item then finds no character to take.
    bool parse(feature_values& out)
    {
        // A leading "<" makes the whole value one string. Strings are never list members: behind a
        // comma or a "!" the "<" is no token character and parse_item fails.
        if (m_text.size() > 0 && m_text[0] == '<')
            return parse_string(out);
        for (;;) {
            feature_value item;
            if (!parse_item(item))
                return false;
            out.push_back(std::move(item));
            if (at_end())
                return true;
            // parse_item has already taken one blank after the item, so anything but a comma here
            // is an error: "a b" stops at the "b".
            if (m_text[m_at] != ',')
                return false;
            ++m_at;
            skip_wsp();
        }
    }

private:
    bool at_end() const noexcept { return m_at == m_text.size(); }
    bool next_is(char c) const noexcept { return m_at < m_text.size() && m_text[m_at] == c; }
    // At most one space or tab.
    void skip_wsp() noexcept
    {
        if (m_at < m_text.size() && is_wsp(m_text[m_at]))
            ++m_at;
    }

    // Walks by its own index from behind the "<" and leaves m_at alone, since the string has to
    // take up the whole text. The first ">" without a backslash must be the last character.
    bool parse_string(feature_values& out)
    {
        feature_value item;
        item.kind = feature_kind::string;
        const int32_t n = m_text.size();
        for (int32_t i = 1; i < n; ++i) {
            const auto c = static_cast<unsigned char>(m_text[i]);
            if (c == '>') {
                if (i != n - 1)
                    return false;
                out.push_back(std::move(item));
                return true;
            }
            if (c == '\\') {
                if (i + 1 == n)
                    return false;
                // Only a 7-bit character other than CR and LF may follow the backslash. Bytes from
                // 0x80 up are taken as they are when they stand without one.
                const auto escaped = static_cast<unsigned char>(m_text[i + 1]);
                if (escaped >= 0x80 || escaped == '\r' || escaped == '\n')
                    return false;
                item.text.push_back(char(escaped));
                ++i;
                continue;
            }
            if (needs_escape(c))
                return false;
            item.text.push_back(char(c));
        }
        // The text ended without a closing ">".
        return false;
    }

    // Reads an optional "!", then a numeric item or a token, and takes at most one blank behind
    // it. The caller checks what follows.
    bool parse_item(feature_value& item)
    {
        if (next_is('!')) {
            item.positive = false;
            ++m_at;
            skip_wsp();
        }
        if (next_is('#'))
            return parse_numeric(item);
        const int32_t start = m_at;
        while (m_at < m_text.size() && is_feature_token_character(m_text[m_at]))
            ++m_at;
        if (m_at == start)
            return false;
        const text_view token = m_text.slice(start, m_at - start);
        if (text_view::equals_nocase(token, "true") || text_view::equals_nocase(token, "false")) {
            item.kind = feature_kind::boolean;
            // The token is one of the two words here, so its length tells them apart: "true" has 4
            // characters, "false" has 5. The text stays empty, so the case it was written in does
            // not affect comparison.
            item.boolean = token.size() == 4;
        } else {
            item.kind = feature_kind::token;
            item.text.assign(token);
        }
        skip_wsp();
        return true;
    }

    // Reads "#=5", "#>=5", "#<=5" or a range such as "#1:5". A number without a comparison sign
    // must be a lower bound, so "#5" alone fails for want of the colon.
    bool parse_numeric(feature_value& item)
    {
        item.kind = feature_kind::numeric;
        ++m_at;
        skip_wsp();
        if (next_is('=')) {
            item.comparison = feature_comparison::equal;
            ++m_at;
        } else if ((next_is('>') || next_is('<')) && m_at + 1 < m_text.size() && m_text[m_at + 1] == '=') {
            item.comparison = m_text[m_at] == '>' ? feature_comparison::at_least : feature_comparison::at_most;
            m_at += 2;
        } else {
            if (!parse_number(item.number))
                return false;
            skip_wsp();
            if (!next_is(':'))
                return false;
            ++m_at;
            item.comparison = feature_comparison::range;
        }
        skip_wsp();
        // In a range the first number is already in `number` and this one is the upper bound; for
        // "#1:5" that gives number 1 and upper 5. The other comparisons have only this number.
        double& target = item.comparison == feature_comparison::range ? item.upper : item.number;
        if (!parse_number(target))
            return false;
        skip_wsp();
        return true;
    }

    // [+|-] [WSP] digits [. digits]; the space is not part of the number that is converted.
    bool parse_number(double& out)
    {
        const int32_t start = m_at;
        const bool signed_number = next_is('+') || next_is('-');
        if (signed_number)
            ++m_at;
        const bool spaced = signed_number && m_at < m_text.size() && is_wsp(m_text[m_at]);
        if (spaced)
            ++m_at;
        const int32_t digits = m_at;
        while (m_at < m_text.size() && is_digit(m_text[m_at]))
            ++m_at;
        if (m_at == digits)
            return false;
        if (next_is('.')) {
            ++m_at;
            while (m_at < m_text.size() && is_digit(m_text[m_at]))
                ++m_at;
        }
        convert::parsed_number number;
        // With a blank after the sign the number is not one contiguous piece of the text: for "-
        // 12" the sign and the digits are joined to "-12" before the conversion.
        if (spaced) {
            qor::string joined(m_text.slice(start, 1));
            joined.append(m_text.slice(digits, m_at - digits));
            convert::text_to_double(number, joined);
        } else {
            convert::text_to_double(number, m_text.slice(start, m_at - start));
        }
        out = number.value;
        return true;
    }

    text_view m_text;
    int32_t m_at = 0;
};

// The conversion reports a number it cannot write by throwing; this turns it into a false result,
// so the writer skips one item rather than losing the whole set.
bool append_number(qor::string& out, double value)
{
    try {
        out.append(convert::double_to_text(value).view());
        return true;
    } catch (const general_exception&) {
        return false;
    }
}

// On CR or LF it returns with part of the text already in `out`; feature_value::append_text cuts
// that off again.
bool append_escaped(qor::string& out, text_view text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            return false;
        if (needs_escape(static_cast<unsigned char>(c)))
            out.push_back('\\');
        out.push_back(c);
    }
    return true;
}

// May fail after writing something, such as the "!" or the "#", so it is called only through
// feature_value::append_text, which restores the length.
bool append_item(qor::string& out, const feature_value& item)
{
    if (!item.positive)
        out.push_back('!');
    switch (item.kind) {
    case feature_kind::token:
        if (item.text.empty())
            return false;
        for (const char c : item.text)
            if (!is_feature_token_character(c))
                return false;
        out.append(item.text);
        return true;
    case feature_kind::boolean:
        out.append(item.boolean ? "TRUE" : "FALSE");
        return true;
    case feature_kind::string:
        // A negated string does not read back.
        if (!item.positive)
            return false;
        out.push_back('<');
        if (!append_escaped(out, item.text))
            return false;
        out.push_back('>');
        return true;
    case feature_kind::numeric:
        out.push_back('#');
        switch (item.comparison) {
        case feature_comparison::at_most:
            out.append("<=");
            return append_number(out, item.number);
        case feature_comparison::at_least:
            out.append(">=");
            return append_number(out, item.number);
        case feature_comparison::equal:
            out.push_back('=');
            return append_number(out, item.number);
        case feature_comparison::range:
            if (!append_number(out, item.number))
                return false;
            out.push_back(':');
            return append_number(out, item.upper);
        }
        return false;
    }
    return false;
}

// Positive TRUE or negated FALSE, alone: written as a bare parameter.
bool is_lone_true(const feature_values& values) noexcept
{
    // Comparing the two flags covers both spellings: TRUE is (true, true) and !FALSE is (false,
    // false), while FALSE and !TRUE have flags that differ.
    return values.size() == 1 && values[0].kind == feature_kind::boolean && values[0].positive == values[0].boolean;
}
} // namespace

bool feature_value::append_text(qor::string& out) const
{
    const int32_t mark = out.size();
    if (append_item(out, *this))
        return true;
    out.resize(mark);
    return false;
}

const feature_values* feature_set::find(array_const_ref<char> tag) const noexcept
{
    const map::entry* found = m_tags.find_entry(tag);
    return found ? &found->value : nullptr;
}

void feature_set::set(array_const_ref<char> tag, feature_values&& values)
{
    m_tags.set(tag, std::move(values));
}

// The value is parsed and its ranges checked in a local list first, so the set changes only when
// everything holds. "#5:1" is refused, "#5:5" passes.
bool feature_set::parse_value(array_const_ref<char> tag, array_const_ref<char> value)
{
    feature_values items;
    if (!value_parser(value).parse(items))
        return false;
    for (const feature_value& item : items)
        if (item.kind == feature_kind::numeric && item.comparison == feature_comparison::range &&
            item.number > item.upper)
            return false;
    set(tag, std::move(items));
    return true;
}

void feature_set::read_params(const xml::tree& header_value)
{
    read_attributes(header_value.children.get("Params"));
}

void feature_set::read_attributes(const xml::tree& params)
{
    // Collected apart and moved in at the end, so tags from an earlier read do not survive.
    feature_set fresh;
    qor::string tag;
    for (const auto& attribute : params.attributes) {
        if (!parameter_to_feature_tag(tag, attribute.key))
            continue;
        text_view value = attribute.value;
        const int32_t n = value.size();
        // Removes one matching pair of quotes, single or double. The length check keeps a lone
        // quote character from counting as both ends.
        if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0])
            value = value.slice(1, n - 2);
        // A bare parameter means TRUE, and so does an empty quoted value. write_attributes
        // produces this bare form for a lone TRUE.
        if (value.empty())
            value = "true";
        // A value that fails is passed over. Two parameters can name one tag, as "audio" and
        // "+sip.audio" do; the later one that parses replaces the earlier.
        fresh.parse_value(tag, value);
    }
    m_tags = std::move(fresh.m_tags);
}

void feature_set::write_params(xml::tree& header_value) const
{
    write_attributes(layer::message::names::child(header_value, layer::message::names::get().params), true);
}

// A tag of which no item can be written is skipped, and an attribute of that name already on the
// element then stays as it is.
void feature_set::write_attributes(xml::tree& element, bool quoting) const
{
    qor::string name;
    qor::string value;
    for (const map::entry& tag : m_tags) {
        feature_tag_to_parameter(name, tag.key);
        value.clear();
        if (!is_lone_true(tag.value)) {
            if (quoting)
                value.push_back('"');
            // The start of the items behind the quote, if any. Measuring from here lets the comma
            // test and the nothing-written test work the same with and without quoting.
            const int32_t first = value.size();
            for (const feature_value& item : tag.value) {
                const int32_t mark = value.size();
                if (mark != first)
                    value.push_back(',');
                // append_text takes back only its own output, so the comma put before the item has
                // to go too. With items a, a bad one and b, the value goes from "a" to "a," and
                // back to "a", then becomes "a,b".
                if (!item.append_text(value))
                    value.resize(mark);
            }
            if (value.size() == first)
                continue;
            if (quoting)
                value.push_back('"');
        }
        // For a lone TRUE the value is still empty, which makes the bare parameter.
        element.attributes[name] = value;
    }
}

bool feature_set::admits_text(array_const_ref<char> tag, array_const_ref<char> text) const noexcept
{
    const feature_values* values = find(tag);
    if (!values)
        return false;
    // One admitting item is enough, so the direction of the walk does not change the result.
    // Negated items are alternatives as well: with "!a,!b" the text "a" is admitted, because it
    // differs from "b".
    for (int32_t i = values->size(); i-- > 0;) {
        const feature_value& item = (*values)[i];
        if (item.kind != feature_kind::token && item.kind != feature_kind::string)
            continue;
        // Equal and positive, or different and negated: both sides are true or both are false.
        if ((text_view(item.text) == text) == item.positive)
            return true;
    }
    return false;
}

bool feature_set::admits_boolean(array_const_ref<char> tag, bool value) const noexcept
{
    const feature_values* values = find(tag);
    if (!values)
        return false;
    for (const feature_value& item : *values)
        if (item.kind == feature_kind::boolean && (item.boolean == value) == item.positive)
            return true;
    return false;
}

bool operator==(const feature_set& a, const feature_set& b) noexcept
{
    if (a.size() != b.size())
        return false;
    // Both maps are sorted by the same comparator, so equal sets hold the same tag at the same
    // position. The value lists are compared in order too: "a,b" and "b,a" are not equal.
    for (int32_t i = 0; i < a.size(); ++i) {
        const feature_set::map::entry& x = a.m_tags.at(i);
        const feature_set::map::entry& y = b.m_tags.at(i);
        if (!nocase_comparator::equal(x.key, y.key) ||
            !(array_const_ref<feature_value>(x.value) == array_const_ref<feature_value>(y.value)))
            return false;
    }
    return true;
}

// "sip.audio" becomes "audio" and "sip.instance" becomes "+sip.instance". The name keeps the case
// it has in the tag.
void feature_tag_to_parameter(qor::string& out, array_const_ref<char> tag)
{
    if (tag.size() > base_prefix.size() && text_view::begins_with_nocase(tag, base_prefix) &&
        is_base_name(tag.slice(base_prefix.size()))) {
        out.assign(tag.slice(base_prefix.size()));
        return;
    }
    out.assign("+");
    out.append(tag);
}

// "+sip.audio" and "audio" both give "sip.audio", so a base tag read in the long form is written
// back in the short one.
bool parameter_to_feature_tag(qor::string& out, array_const_ref<char> name)
{
    if (name.size() > 0 && name[0] == '+') {
        if (name.size() == 1)
            return false;
        out.assign(name.slice(1));
        return true;
    }
    if (!is_base_name(name))
        return false;
    out.assign(base_prefix);
    out.append(name);
    return true;
}

// The blank, comma, colon, "!", "#" and "<" are not among these characters; the parser depends on
// that to find where a token ends and which kind of item begins.
bool is_feature_token_character(char c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '%':
    case '*':
    case '_':
    case '+':
    case '`':
    case '\'':
    case '~':
        return true;
    default:
        return false;
    }
}
} // namespace qor::network::sip
