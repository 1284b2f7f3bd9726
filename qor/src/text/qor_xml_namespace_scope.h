// The prefixes in scope while a walk goes down a tree, shared by the namespace rewriting and the writers.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_default_comparator.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qor::xml
{
// The prefixes in scope during a walk: each prefix's innermost binding, and the bindings of the open
// elements innermost last. A lookup costs the same at any depth, and leaving an element undoes only what it
// declared, so a walk costs what its declarations and names do, however many there are.
class namespace_scope
{
public:
    namespace_scope() = default;
    namespace_scope(const namespace_scope&) = delete;
    namespace_scope& operator=(const namespace_scope&) = delete;

    // Binds the element's declarations in their order; the count returned goes to leave.
    int32_t enter(const small_string_map<>& attributes)
    {
        int32_t count = 0;
        for (const small_string_map_entry& entry : attributes) {
            const array_const_ref<char> key = entry.key;
            // Most attributes declare nothing, which their first byte shows.
            if (key.empty() || key[0] != 'x')
                continue;
            if (key == array_const_ref<char>("xmlns"))
                bind(array_const_ref<char>(), entry.value);
            else if (key.slice(0, 6) == array_const_ref<char>("xmlns:"))
                bind(key.slice(6), entry.value);
            else
                continue;
            ++count;
        }
        return count;
    }

    // Restores what the last `count` bindings hid.
    void leave(int32_t count) noexcept
    {
        for (; count > 0; --count) {
            *m_bindings.back().current = m_bindings.back().hidden;
            m_bindings.pop_back();
        }
    }

    // A walk of a scope kept from tree to tree, which keeps the entries of the prefixes it met. A walk that
    // raises leaves the scope as a new one, and so does one after which many prefixes are known: a peer that
    // declares ever new ones would otherwise grow it without end.
    template <typename Walk>
    void kept_walk(Walk walk)
    {
        constexpr int32_t kept_prefixes = 32;
        try {
            walk();
        } catch (...) {
            forget();
            throw;
        }
        if (m_current.size() > kept_prefixes)
            forget();
    }

    // The URI of the prefix, or null.
    const stable_string* lookup(array_const_ref<char> prefix) const noexcept
    {
        const int32_t* index = m_current.find(prefix);
        return index && *index >= 0 ? &m_bindings[*index].uri : nullptr;
    }

    // Likewise, but an empty URI, which undeclares the default namespace, counts as no binding.
    const stable_string* namespace_of(array_const_ref<char> prefix) const noexcept
    {
        const stable_string* uri = lookup(prefix);
        return uri && !uri->empty() ? uri : nullptr;
    }

private:
    void forget() noexcept
    {
        m_bindings.clear();
        m_current.clear();
    }

    struct binding
    {
        // The declaration's own text, shared rather than copied.
        stable_string uri;
        // The prefix's entry in m_current, and the binding it held before this one (-1 for none).
        int32_t* current = nullptr;
        int32_t hidden = -1;
    };

    void bind(array_const_ref<char> prefix, const stable_string& uri)
    {
        // Nodes stay where they are, so the bindings may point at their values.
        int32_t* current = &m_current.insert(prefix, -1).where->value;
        m_bindings.push_back(binding{uri, current, *current});
        *current = m_bindings.size() - 1;
    }

    rb_tree_map<string, int32_t> m_current;
    array<binding> m_bindings;
};

namespace hidden
{
struct qualified_name
{
    // Empty when the name has none, or when its only ":" is its first byte.
    array_const_ref<char> prefix;
    array_const_ref<char> local;
    bool prefixed = false;
};

inline qualified_name split(array_const_ref<char> name) noexcept
{
    // Every name of every walk is split: the library's scan beats one byte at a time.
    const void* last = name.empty() ? nullptr : ::memrchr(name.data(), ':', size_t(name.size()));
    // colon is one past the last ":"; 0 when there is none.
    const int32_t colon = last ? int32_t(static_cast<const char*>(last) - name.data()) + 1 : 0;
    if (colon <= 1)
        return {array_const_ref<char>(), name, false};
    return {name.slice(0, colon - 1), name.slice(colon), true};
}

// "xmlns" or "xmlns:" and anything.
inline bool is_declaration(array_const_ref<char> name) noexcept
{
    return !name.empty() && name[0] == 'x' &&
           (name == array_const_ref<char>("xmlns") || name.slice(0, 6) == array_const_ref<char>("xmlns:"));
}

// A declaration that stripping the prefixes adds: the prefix (empty for the default namespace) and its URI.
struct added_declaration
{
    array_const_ref<char> prefix;
    const stable_string* uri;
};

// The declarations an element in `uri` needs once its prefix is stripped, appended in URI order, prefix order
// among equal URIs: the default namespace where it differs from the inherited one, and every bound prefix that
// an attribute keeps (unprefixed attributes are in no namespace). A prefix names one URI here, so a prefix that
// comes twice comes side by side.
inline void append_needed_declarations(array<added_declaration>& out, const small_string_map<>& attributes,
                                       const namespace_scope& scope, const stable_string& uri,
                                       const stable_string& inherited)
{
    const int32_t first = out.size();
    if (!(uri == inherited))
        out.push_back(added_declaration{array_const_ref<char>(), &uri});
    for (const small_string_map_entry& entry : attributes) {
        if (is_declaration(entry.key))
            continue;
        const qualified_name key = split(entry.key);
        if (!key.prefixed)
            continue;
        if (const stable_string* bound = scope.lookup(key.prefix))
            out.push_back(added_declaration{key.prefix, bound});
    }
    std::sort(out.begin() + first, out.end(), [](const added_declaration& x, const added_declaration& y) {
        if (!default_comparator::equal(*x.uri, *y.uri))
            return default_comparator::less(*x.uri, *y.uri);
        return default_comparator::less(x.prefix, y.prefix);
    });
}
} // namespace hidden
} // namespace qor::xml
