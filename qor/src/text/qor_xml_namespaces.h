// Namespace rewriting for a reader that sees many trees under one table of prefixes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_xml_namespace_scope.h"

#include <cstdint>

namespace qor::xml
{
class tree;

// Does what tree::normalize_namespaces does, tree after tree, keeping the last names it made in `remembered`
// slots: a stream's stanzas repeat a few dozen names in a few namespaces, which would otherwise be built and
// interned in each stanza. A single tree needs none. The table must outlive it.
class namespace_normalizer
{
public:
    static constexpr int32_t stream_slots = 64;

    explicit namespace_normalizer(const array_map<string, string>& prefixes, int32_t remembered = 0);
    namespace_normalizer(const namespace_normalizer&) = delete;
    namespace_normalizer& operator=(const namespace_normalizer&) = delete;
    ~namespace_normalizer();

    void normalize(tree& root);

private:
    using table_entry = array_map<string, string>::entry;

    // A name made for a name text in a namespace; the texts are held, so their addresses name them.
    struct made_name
    {
        stable_string from;
        stable_string uri;
        stable_string name;
    };
    // The key of the declaration that keeps a table entry's prefix.
    struct made_key
    {
        const table_entry* wanted;
        stable_string key;
    };
    // A declaration that the table keeps, under its wanted prefix.
    struct kept_declaration
    {
        const table_entry* wanted;
        stable_string uri;
    };

    void walk(tree& element);
    const table_entry* wanted(const stable_string& uri);
    void rename(stable_string& name, const hidden::qualified_name& parts, const stable_string& uri);
    stable_string renamed(const stable_string& name, const hidden::qualified_name& parts, const stable_string& uri);
    const stable_string& declaration_key(const table_entry* wanted);
    void keep_declaration(int32_t first, const table_entry* wanted, const stable_string& uri);

    const array_map<string, string>& m_prefixes;
    stable_string m_last_uri;
    const table_entry* m_last = nullptr;
    bool m_known = false;
    string m_scratch;
    array<made_name> m_made;
    array<made_key> m_keys;
    array<kept_declaration> m_declarations;
    // Kept from tree to tree, as long as the prefixes met stay few.
    namespace_scope m_scope;
};
} // namespace qor::xml
