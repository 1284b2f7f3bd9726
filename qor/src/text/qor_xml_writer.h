// XML text escaping and the XML argument of the "%{}" formatter; the tree writers are members of qor::xml::tree.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_format.h"
#include "core/qor_string.h"

namespace qor::xml
{
class tree;
class namespace_scope;

// The text with "&", "'", the double quote, "<" and ">" as entity references and 0x7F as "&#127;".
// Control bytes that XML 1.0 forbids become U+FFFD, which peers accept, where a reference to
// them would make conforming parsers refuse the whole document. Tab, line feed and carriage
// return pass, and so do bytes from 0x80 up. The result is the input itself when nothing needs
// escaping; otherwise it is built in scratch.
array_const_ref<char> escape(array_const_ref<char> text, string& scratch);
string escape_to_string(array_const_ref<char> text);

// The indented form of the tree that strip_element_prefixes would leave, written without changing or copying it.
string to_stripped_pretty_string(const tree& value, int32_t indent, int32_t level, bool self_closing);
// The same appended to `out`, which keeps its storage: a sender writing into its queue needs no text of its own.
// A sender of many trees keeps `scope` for them all.
void append_stripped_pretty(string& out, const tree& value, int32_t indent, int32_t level, bool self_closing,
                            namespace_scope& scope);

// A tree as a "%{}" placeholder writes it: "pretty" indented, "openxcap" indented with empty
// elements as start and end tags, anything else compact.
void append_formatted(string& out, const tree& value, array_const_ref<char> filter);
} // namespace qor::xml

namespace qor::format
{
template <>
struct argument<xml::tree>
{
    static void append(string& out, const xml::tree& value, array_const_ref<char> spec)
    {
        xml::append_formatted(out, value, spec);
    }
};
} // namespace qor::format
