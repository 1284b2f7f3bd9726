// Media feature tags of Contact headers (RFC 3840): the set read from and written to header parameters, and
// whether a set admits a token or a boolean.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_default_comparator.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network::sip
{
enum class feature_kind : int32_t
{
    token = 1,
    boolean = 2,
    string = 3,
    numeric = 4,
};

enum class feature_comparison : int32_t
{
    at_most = 1,
    at_least = 2,
    equal = 3,
    range = 4,
};

// One item of a tag's value list.
struct feature_value
{
    // False when the item is negated with "!".
    bool positive = true;
    feature_kind kind = feature_kind::token;
    // The token, or the string without its angle brackets and escapes.
    qor::string text;
    bool boolean = false;
    feature_comparison comparison = feature_comparison::equal;
    // The compared number, or the lower bound of a range.
    double number = 0.0;
    double upper = 0.0;

    // Appends the item's text form; false, leaving `out` as it was, for an item that cannot be written in a
    // form that reads back (an unknown kind or comparison, a number past 31 characters, a token with other
    // characters, a negated string, a string holding CR or LF).
    bool append_text(qor::string& out) const;

    friend bool operator==(const feature_value&, const feature_value&) noexcept = default;
};

// The items of one tag in the order read.
using feature_values = array<feature_value>;

// Tag name to value list, sorted by name without ASCII case, so 'SIP.Audio' and 'sip.audio' are one tag.
class feature_set
{
public:
    using map = array_map<qor::string, feature_values, nocase_comparator>;

    int32_t size() const noexcept { return m_tags.size(); }
    bool empty() const noexcept { return m_tags.empty(); }
    const map& tags() const noexcept { return m_tags; }
    void clear() noexcept { m_tags.clear(); }

    // The tag's list, or null.
    const feature_values* find(array_const_ref<char> tag) const noexcept;
    // Inserts the tag or replaces its list.
    void set(array_const_ref<char> tag, feature_values&& values);
    // Sets the tag to the parsed value; false, leaving the set as it was, when the value does not match the
    // syntax or holds a range with its bounds reversed.
    bool parse_value(array_const_ref<char> tag, array_const_ref<char> value);

    // The set becomes the feature tags of the header value's "Params" (empty without one).
    void read_params(const xml::tree& header_value);
    // The set becomes the feature tags among the element's attributes; other attributes and values that do
    // not parse are skipped.
    void read_attributes(const xml::tree& params);
    // Writes the set into the header value's "Params", made when missing, with quoting on.
    void write_params(xml::tree& header_value) const;
    // One attribute per tag with something to write, replacing one of the same name; with `quoting` a
    // non-empty value goes in double quotes.
    void write_attributes(xml::tree& element, bool quoting) const;

    // A token or string item of the tag that admits the text, byte for byte: a positive one equal to it or a
    // negated one that differs.
    bool admits_text(array_const_ref<char> tag, array_const_ref<char> text) const noexcept;
    // A boolean item of the tag that admits the value: a positive one equal to it or a negated one that differs.
    bool admits_boolean(array_const_ref<char> tag, bool value) const noexcept;

    // Tag by tag in order, names ignoring ASCII case as the map keys them.
    friend bool operator==(const feature_set& a, const feature_set& b) noexcept;

private:
    map m_tags;
};

// A base tag ('sip.audio', without case) gives its name after "sip." as written; any other tag "+" and the tag.
void feature_tag_to_parameter(qor::string& out, array_const_ref<char> tag);
// The tag of a parameter name: the rest after "+", or "sip." and a base name as written; false, leaving `out`
// alone, for any other name.
bool parameter_to_feature_tag(qor::string& out, array_const_ref<char> name);
// ASCII letters and digits and - . % * _ + ` ' ~
bool is_feature_token_character(char c) noexcept;
} // namespace qor::network::sip
