#include "text/qor_xml_tree.h"

#include <algorithm>

namespace qor::xml
{
// The prefixes that one element binds, enclosed by its parent's; lives on the stack during a walk.
class namespace_scope
{
public:
    namespace_scope(const namespace_scope* enclosing, const attribute_map& attributes) : m_enclosing(enclosing)
    {
        for (const attribute& entry : attributes) {
            const array_const_ref<char> key = entry.key;
            if (key == array_const_ref<char>("xmlns"))
                m_bindings.set(string(), string(entry.value));
            else if (key.slice(0, 6) == array_const_ref<char>("xmlns:"))
                m_bindings.set(string(key.slice(6)), string(entry.value));
        }
    }

    // The URI of the prefix here or outward, or null.
    const string* lookup(array_const_ref<char> prefix) const noexcept
    {
        for (const namespace_scope* scope = this; scope; scope = scope->m_enclosing)
            if (const auto* found = scope->m_bindings.find_entry(prefix))
                return &found->value;
        return nullptr;
    }

    // Likewise, but an empty URI, which undeclares the default namespace, counts as no binding.
    const string* namespace_of(array_const_ref<char> prefix) const noexcept
    {
        const string* uri = lookup(prefix);
        return uri && !uri->empty() ? uri : nullptr;
    }

private:
    const namespace_scope* m_enclosing;
    array_map<string, string> m_bindings;
};

namespace
{
struct qualified_name
{
    // Empty when the name has none, or when its only ":" is its first byte.
    array_const_ref<char> prefix;
    array_const_ref<char> local;
    bool prefixed = false;
};

qualified_name split(array_const_ref<char> name) noexcept
{
    int32_t colon = name.size();
    while (colon > 0 && name[colon - 1] != ':')
        --colon;
    // colon is one past the last ":"; 0 when there is none.
    if (colon <= 1)
        return {array_const_ref<char>(), name, false};
    return {name.slice(0, colon - 1), name.slice(colon), true};
}

// "xmlns" or "xmlns:" and anything.
bool is_declaration(array_const_ref<char> name) noexcept
{
    return name == array_const_ref<char>("xmlns") || name.slice(0, 6) == array_const_ref<char>("xmlns:");
}

// Gives namespace members their names under the reader's table. A name that already has its prefix is kept,
// and the last namespace's entry and the scratch text are reused, since most elements share their parent's
// namespace: a document written with the table's prefixes then costs no new texts and few table lookups.
class renamer
{
public:
    explicit renamer(const array_map<string, string>& prefixes) noexcept : m_prefixes(prefixes) {}

    const array_map<string, string>::entry* wanted(array_const_ref<char> uri)
    {
        if (!m_known || !(m_last_uri == uri)) {
            m_last = m_prefixes.find_entry(uri);
            m_last_uri = uri;
            m_known = true;
        }
        return m_last;
    }

    void rename(stable_string& name, const qualified_name& parts, const string& uri)
    {
        const auto* entry = wanted(uri);
        if (entry && entry->value.empty()) {
            if (parts.prefixed)
                name = stable_string::intern(parts.local);
            return;
        }
        const array_const_ref<char> prefix = entry ? array_const_ref<char>(entry->value) : array_const_ref<char>(uri);
        if (parts.prefixed && parts.prefix == prefix)
            return;
        m_scratch.assign(prefix);
        m_scratch.push_back(':');
        m_scratch.append(parts.local);
        name = stable_string::intern(m_scratch);
    }

private:
    const array_map<string, string>& m_prefixes;
    string m_last_uri;
    const array_map<string, string>::entry* m_last = nullptr;
    bool m_known = false;
    string m_scratch;
};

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

void normalize(tree& element, const namespace_scope* enclosing, renamer& names)
{
    const namespace_scope scope(enclosing, element.attributes);
    const qualified_name name = split(element.name);
    if (name.prefixed) {
        if (const string* uri = scope.namespace_of(name.prefix))
            names.rename(element.name, name, *uri);
    } else if (!element.name.empty() && element.name.data()[0] != ':') {
        if (const string* uri = scope.namespace_of(array_const_ref<char>()))
            names.rename(element.name, name, *uri);
    }

    // Collected from the last attribute to the first, so set back in reverse.
    array<attribute> declarations;
    bool renamed_any = false;
    for (int32_t i = element.attributes.size(); i-- > 0;) {
        attribute& entry = element.attributes.at(i);
        if (is_declaration(entry.key)) {
            if (const auto* wanted = names.wanted(entry.value)) {
                string key("xmlns");
                if (!wanted->value.empty()) {
                    key.push_back(':');
                    key.append(wanted->value);
                }
                declarations.push_back(attribute{stable_string::intern_moved(std::move(key)), entry.value});
            }
            element.attributes.erase(i);
            continue;
        }
        const qualified_name key = split(entry.key);
        if (key.prefixed)
            if (const string* uri = scope.namespace_of(key.prefix)) {
                names.rename(entry.key, key, *uri);
                renamed_any = true;
            }
    }
    if (renamed_any && element.attributes.size() > 1)
        merge_repeated_names(element.attributes);
    for (int32_t i = declarations.size(); i-- > 0;)
        element.attributes[declarations[i].key] = std::move(declarations[i].value);

    for (int32_t i = 0; i < element.children.size(); ++i)
        if (tree* child = element.children.slot(i).get())
            normalize(*child, &scope, names);
}

void strip(tree& element, const namespace_scope* enclosing, const string& inherited)
{
    const namespace_scope scope(enclosing, element.attributes);
    const qualified_name name = split(element.name);
    const string* found = scope.lookup(name.prefix);
    // An undeclared prefix leaves the element as it is.
    if (!found && name.prefixed) {
        for (int32_t i = 0; i < element.children.size(); ++i)
            if (tree* child = element.children.slot(i).get())
                strip(*child, &scope, inherited);
        return;
    }
    // Without a default namespace the element is in none, which an ancestor's new default
    // declaration must not capture. The scope keeps copies of the declarations removed below.
    const string uri = found ? *found : string();
    if (name.prefixed)
        element.name = stable_string::intern(name.local);
    for (int32_t i = element.attributes.size(); i-- > 0;)
        if (is_declaration(element.attributes.at(i).key))
            element.attributes.erase(i);

    // Prefix to URI. Unprefixed attributes are in no namespace, and every prefix that an attribute
    // keeps stays declared, also when it names the element's own namespace.
    array_map<string, string> needed;
    if (!(uri == inherited))
        needed.set(string(), uri);
    for (const attribute& entry : element.attributes) {
        const qualified_name key = split(entry.key);
        if (!key.prefixed)
            continue;
        if (const string* bound = scope.lookup(key.prefix))
            needed.set(key.prefix, *bound);
    }
    // Declared in URI order.
    array<const array_map<string, string>::entry*> order;
    for (const auto& pair : needed)
        order.push_back(&pair);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* x, const auto* y) { return default_comparator::less(x->value, y->value); });
    for (const auto* pair : order) {
        string key("xmlns");
        if (!pair->key.empty()) {
            key.push_back(':');
            key.append(pair->key);
        }
        element.attributes[key] = stable_string::intern(pair->value);
    }

    for (int32_t i = 0; i < element.children.size(); ++i)
        if (tree* child = element.children.slot(i).get())
            strip(*child, &scope, uri);
}
} // namespace

void tree::normalize_namespaces(const array_map<string, string>& prefixes)
{
    renamer names(prefixes);
    normalize(*this, nullptr, names);
}

void tree::strip_element_prefixes()
{
    strip(*this, nullptr, string());
}
} // namespace qor::xml
