// Fuzzes the XML namespace rewrites on parsed documents. Renaming to a reader's prefixes keeps one entry per
// attribute name. Stripping element prefixes keeps every element and attribute in its namespace, which the
// renaming to full URIs shows, and gives a document that the writer writes and the parser reads back with
// the same names; both are checked where every name is a qualified name whose prefix is declared. The
// writer replaces control bytes and the reader trims text, so the texts of the second and third generation
// are compared. The input's last byte picks the prefixes of the renaming.
#include "qor_fuzz_support.h"

#include "text/qor_xml_tree.h"

#include <cstdint>

namespace
{
namespace xml = qor::xml;
using qor::string;
using view = qor::array_const_ref<char>;
using prefix_table = qor::array_map<string, string>;

bool is_declaration(view key)
{
    return key == view("xmlns") || key.slice(0, 6) == view("xmlns:");
}

void collect_namespaces(const xml::tree& t, prefix_table& table, uint8_t selector)
{
    for (const xml::attribute& entry : t.attributes) {
        if (!is_declaration(entry.key) || table.size() == 8 || table.find_entry(view(entry.value)))
            continue;
        // Each namespace gets the default prefix or one of its own, as its bit says.
        string prefix;
        if ((selector >> table.size() & 1) == 0) {
            prefix.append("p");
            prefix.push_back(char('0' + table.size()));
        }
        table.set(string(entry.value), std::move(prefix));
    }
    for (const xml::tree& child : t.children)
        collect_namespaces(child, table, selector);
}

// A name of XML's characters (non-ASCII bytes taken as letters): one colon at most, between a prefix and
// a local part that are not empty and do not start with a digit, "-" or ".".
bool is_qualified_name(view name, view& prefix)
{
    const auto is_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    int32_t colon = -1;
    for (int32_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool starts = i == 0 || i == colon + 1;
        if (c == ':' && colon < 0 && i > 0) {
            colon = i;
            continue;
        }
        if (!is_letter(c) && (starts || !((c >= '0' && c <= '9') || c == '-' || c == '.')))
            return false;
    }
    prefix = colon < 0 ? view() : name.slice(0, colon);
    return !name.empty() && colon != name.size() - 1;
}

// Every prefix in use is declared, with a URI that is not empty, in the element or an ancestor; names have
// one colon at most. Only documents of this form have a namespace for every name to keep.
bool namespaces_well_formed(const xml::tree& t, const prefix_table& enclosing)
{
    prefix_table scope = enclosing;
    for (const xml::attribute& entry : t.attributes) {
        const view key = entry.key;
        if (key.slice(0, 6) != view("xmlns:"))
            continue;
        const view declared = key.slice(6);
        view nested;
        if (view(entry.value).empty() || declared == view("xmlns") || !is_qualified_name(declared, nested) ||
            !nested.empty())
            return false;
        // "xml" is bound to its own namespace only, and no other prefix to it or to that of "xmlns". A URI
        // of "xmlns" or starting "xmlns:" would give its attributes full names that read as declarations.
        const view value = entry.value;
        if ((declared == view("xml")) != (value == view("http://www.w3.org/XML/1998/namespace")) ||
            value == view("http://www.w3.org/2000/xmlns/") || is_declaration(value))
            return false;
        scope.set(string(declared), string(entry.value));
    }
    view prefix;
    if (!is_qualified_name(t.name, prefix) || (!prefix.empty() && !scope.find_entry(prefix)))
        return false;
    for (const xml::attribute& entry : t.attributes)
        if (!is_qualified_name(entry.key, prefix) ||
            (!prefix.empty() && prefix != view("xmlns") && !scope.find_entry(prefix)))
            return false;
    for (const xml::tree& child : t.children)
        if (!namespaces_well_formed(child, scope))
            return false;
    return true;
}

bool keys_unique(const xml::tree& t)
{
    for (int32_t i = 0; i < t.attributes.size(); ++i)
        for (int32_t j = i + 1; j < t.attributes.size(); ++j)
            if (view(t.attributes.at(i).key) == view(t.attributes.at(j).key))
                return false;
    for (const xml::tree& child : t.children)
        if (!keys_unique(child))
            return false;
    return true;
}

// Names, attribute names and values and the shape, without the texts.
bool same_names(const xml::tree& a, const xml::tree& b, bool values)
{
    if (view(a.name) != view(b.name) || a.attributes.size() != b.attributes.size() ||
        a.children.size() != b.children.size())
        return false;
    for (int32_t i = 0; i < a.attributes.size(); ++i)
        if (view(a.attributes.at(i).key) != view(b.attributes.at(i).key) ||
            (values && view(a.attributes.at(i).value) != view(b.attributes.at(i).value)))
            return false;
    for (int32_t i = 0; i < a.children.size(); ++i)
        if (!same_names(a.children[i], b.children[i], values))
            return false;
    return true;
}

xml::tree reread(const xml::tree& t)
{
    xml::tree again;
    QOR_FUZZ_CHECK(again.parse(t.to_string(true)));
    return again;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    xml::tree document;
    if (!document.parse(qor_fuzz::as_text(data, size)))
        return 0;

    prefix_table table;
    collect_namespaces(document, table, size == 0 ? 0 : data[size - 1]);
    xml::tree renamed(document);
    renamed.normalize_namespaces(table);
    QOR_FUZZ_CHECK(keys_unique(renamed));

    // The full URIs name each element and attribute by its namespace, whatever prefix it was written with.
    xml::tree expanded(document);
    expanded.normalize_namespaces(prefix_table());
    QOR_FUZZ_CHECK(keys_unique(expanded));

    xml::tree stripped(document);
    stripped.strip_element_prefixes();
    QOR_FUZZ_CHECK(keys_unique(stripped));
    // The lenient parser takes names such as "p:" that the rewrites cannot keep apart from their prefix.
    if (!namespaces_well_formed(document, prefix_table()))
        return 0;
    xml::tree stripped_expanded(stripped);
    stripped_expanded.normalize_namespaces(prefix_table());
    QOR_FUZZ_CHECK(same_names(stripped_expanded, expanded, true));

    const xml::tree second = reread(stripped);
    QOR_FUZZ_CHECK(same_names(second, stripped, false));
    const xml::tree third = reread(second);
    QOR_FUZZ_CHECK(third == second);
    return 0;
}
