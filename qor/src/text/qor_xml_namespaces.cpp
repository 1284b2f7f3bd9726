#include "text/qor_xml_namespaces.h"

#include "text/qor_xml_namespace_scope.h"
#include "text/qor_xml_tree.h"

#include <algorithm>

namespace qor::xml
{
namespace
{
using hidden::is_declaration;
using hidden::qualified_name;
using hidden::split;

// Two prefixes of one namespace give two attributes one name: as the tree builder does with a
// repeated attribute, the first place keeps the name and takes the value that came last.
void merge_repeated_names(attribute_map& attributes)
{
    const int32_t n = attributes.size();
    array<int32_t> order;
    order.reserve(n);
    for (int32_t i = 0; i < n; ++i)
        order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return default_comparator::less(attributes.at(a).key, attributes.at(b).key);
    });
    array<bool> repeated;
    for (int32_t run = 0; run < n;) {
        int32_t end = run + 1;
        while (end < n && default_comparator::equal(attributes.at(order[run]).key, attributes.at(order[end]).key))
            ++end;
        if (end - run > 1) {
            if (repeated.empty())
                repeated.resize(n);
            attributes.at(order[run]).value = attributes.at(order[end - 1]).value;
            for (int32_t i = run + 1; i < end; ++i)
                repeated[order[i]] = true;
        }
        run = end;
    }
    if (repeated.empty())
        return;
    attribute_map kept;
    kept.reserve(n);
    for (int32_t i = 0; i < n; ++i)
        if (!repeated[i])
            kept.append_absent(std::move(attributes.at(i).key)) = std::move(attributes.at(i).value);
    attributes = std::move(kept);
}

// Drops the declarations, keeping the other attributes in their order. In place: an element has a few
// attributes, and a new map would be an allocation for each element that declares.
void remove_declarations(attribute_map& attributes)
{
    for (int32_t i = attributes.size() - 1; i >= 0; --i)
        if (is_declaration(attributes.at(i).key))
            attributes.erase(i);
}

} // namespace

// Declarations that come to one name keep the first one's place and the last one's value; those of the
// element being walked are the ones from `first` on.
void namespace_normalizer::keep_declaration(int32_t first, const table_entry* wanted, const stable_string& uri)
{
    for (int32_t i = first; i < m_declarations.size(); ++i)
        if (array_const_ref<char>(m_declarations[i].wanted->value) == array_const_ref<char>(wanted->value)) {
            m_declarations[i].uri = uri;
            return;
        }
    m_declarations.push_back(kept_declaration{wanted, uri});
}

namespace_normalizer::namespace_normalizer(const array_map<string, string>& prefixes, int32_t remembered)
    : m_prefixes(prefixes)
{
    m_made.resize(remembered);
}

namespace_normalizer::~namespace_normalizer() = default;

void namespace_normalizer::normalize(tree& root)
{
    // A walk cut short by an exception may have left some.
    m_declarations.clear();
    m_scope.kept_walk([&] { walk(root); });
}

// The URI is held shared: a walk moves between a few namespaces, and a copy would be made at every move.
const namespace_normalizer::table_entry* namespace_normalizer::wanted(const stable_string& uri)
{
    if (!m_known || !(m_last_uri == uri)) {
        m_last = m_prefixes.find_entry(uri);
        m_last_uri = uri;
        m_known = true;
    }
    return m_last;
}

// The name under the table: a name that already has its prefix is kept, and the last namespace's entry and
// the scratch text are reused, since most elements share their parent's namespace.
stable_string namespace_normalizer::renamed(const stable_string& name, const qualified_name& parts,
                                            const stable_string& uri)
{
    const table_entry* found = wanted(uri);
    if (found && found->value.empty())
        return parts.prefixed ? stable_string::intern(parts.local) : name;
    const array_const_ref<char> prefix = found ? array_const_ref<char>(found->value) : uri.view();
    if (parts.prefixed && parts.prefix == prefix)
        return name;
    m_scratch.assign(prefix);
    m_scratch.push_back(':');
    m_scratch.append(parts.local);
    return stable_string::intern(m_scratch);
}

// A name and a URI seen before, the same texts, give the name made then.
void namespace_normalizer::rename(stable_string& name, const qualified_name& parts, const stable_string& uri)
{
    if (m_made.empty()) {
        name = renamed(name, parts, uri);
        return;
    }
    const uintptr_t key = reinterpret_cast<uintptr_t>(name.data()) ^ (reinterpret_cast<uintptr_t>(uri.data()) >> 4);
    made_name& slot = m_made[int32_t((key >> 4) % uintptr_t(m_made.size()))];
    if (slot.from.data() == name.data() && slot.uri.data() == uri.data()) {
        name = slot.name;
        return;
    }
    stable_string made = renamed(name, parts, uri);
    slot.from = name;
    slot.uri = uri;
    slot.name = made;
    name = std::move(made);
}

const stable_string& namespace_normalizer::declaration_key(const table_entry* wanted)
{
    for (const made_key& known : m_keys)
        if (known.wanted == wanted)
            return known.key;
    string key("xmlns");
    if (!wanted->value.empty()) {
        key.push_back(':');
        key.append(wanted->value);
    }
    m_keys.push_back(made_key{wanted, stable_string::intern_moved(std::move(key))});
    return m_keys.back().key;
}

void namespace_normalizer::walk(tree& element)
{
    namespace_scope& scope = m_scope;
    const int32_t declared = scope.enter(element.attributes);
    const qualified_name name = split(element.name);
    if (name.prefixed) {
        if (const stable_string* uri = scope.namespace_of(name.prefix))
            rename(element.name, name, *uri);
    } else if (!element.name.empty() && element.name.data()[0] != ':') {
        if (const stable_string* uri = scope.namespace_of(array_const_ref<char>()))
            rename(element.name, name, *uri);
    }

    // The declarations kept are gathered in a list that every element reuses, emptied before its children.
    const int32_t first = m_declarations.size();
    bool renamed_any = false;
    for (attribute& entry : element.attributes) {
        if (is_declaration(entry.key)) {
            if (const auto* found = wanted(entry.value))
                keep_declaration(first, found, entry.value);
            continue;
        }
        const qualified_name key = split(entry.key);
        if (key.prefixed)
            if (const stable_string* uri = scope.namespace_of(key.prefix)) {
                rename(entry.key, key, *uri);
                renamed_any = true;
            }
    }
    if (declared > 0)
        remove_declarations(element.attributes);
    if (renamed_any && element.attributes.size() > 1)
        merge_repeated_names(element.attributes);
    for (int32_t i = first; i < m_declarations.size(); ++i)
        element.attributes[declaration_key(m_declarations[i].wanted)].value = std::move(m_declarations[i].uri);
    m_declarations.pop_back(m_declarations.size() - first);

    for (int32_t i = 0; i < element.children.size(); ++i)
        if (tree* child = element.children.slot(i).get())
            walk(*child);
    scope.leave(declared);
}

namespace
{
void strip(tree& element, namespace_scope& scope, const stable_string& inherited)
{
    const int32_t declared = scope.enter(element.attributes);
    const qualified_name name = split(element.name);
    const stable_string* found = scope.lookup(name.prefix);
    // An undeclared prefix leaves the element as it is.
    if (!found && name.prefixed) {
        for (int32_t i = 0; i < element.children.size(); ++i)
            if (tree* child = element.children.slot(i).get())
                strip(*child, scope, inherited);
        scope.leave(declared);
        return;
    }
    // Without a default namespace the element is in none, which an ancestor's new default
    // declaration must not capture. The scope keeps copies of the declarations removed below.
    const stable_string uri = found ? *found : stable_string();
    if (name.prefixed)
        element.name = stable_string::intern(name.local);
    if (declared > 0)
        remove_declarations(element.attributes);

    // Each prefix once; every prefix that an attribute keeps stays declared, also when it names the element's
    // own namespace. The prefixes view interned texts, which stay where they are while the attributes grow.
    array<hidden::added_declaration> needed;
    hidden::append_needed_declarations(needed, element.attributes, scope, uri, inherited);
    for (int32_t i = 0; i < needed.size(); ++i) {
        if (i > 0 && needed[i].prefix == needed[i - 1].prefix)
            continue;
        string key("xmlns");
        if (!needed[i].prefix.empty()) {
            key.push_back(':');
            key.append(needed[i].prefix);
        }
        element.attributes.append_absent(stable_string::intern_moved(std::move(key))) = *needed[i].uri;
    }

    for (int32_t i = 0; i < element.children.size(); ++i)
        if (tree* child = element.children.slot(i).get())
            strip(*child, scope, uri);
    scope.leave(declared);
}
} // namespace

void tree::normalize_namespaces(const array_map<string, string>& prefixes)
{
    namespace_normalizer(prefixes).normalize(*this);
}

void tree::strip_element_prefixes()
{
    namespace_scope scope;
    strip(*this, scope, stable_string());
}
} // namespace qor::xml
