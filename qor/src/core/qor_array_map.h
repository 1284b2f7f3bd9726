// The sorted array map: unique keys in ascending order in one qor::array, found by bisection.
#pragma once

#include "core/qor_array.h"
#include "core/qor_default_comparator.h"

#include <initializer_list>
#include <utility>

namespace qor
{
namespace hidden
{
// The first index whose key is not less than `key`; `key_of` reads the key of an element.
template <typename C, typename T, typename Q, typename KeyOf>
int32_t sorted_lower_bound(const array<T>& items, const Q& key, KeyOf key_of) noexcept
{
    int32_t first = 0;
    int32_t n = items.size();
    while (n > 0) {
        const int32_t half = n / 2;
        if (C::less(key_of(items[first + half]), key)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}
} // namespace hidden

// Lookups take any key type the comparator can order against K: a string-keyed map accepts
// qor::string, views and qor::stable_string alike.
template <typename K, typename V, typename C = default_comparator>
class array_map
{
public:
    struct entry
    {
        K key;
        V value;
    };

    array_map() noexcept = default;
    array_map(std::initializer_list<entry> pairs) { insert(pairs); }

    int32_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    entry& at(int32_t index) noexcept { return m_entries[index]; }
    const entry& at(int32_t index) const noexcept { return m_entries[index]; }
    entry* begin() noexcept { return m_entries.begin(); }
    entry* end() noexcept { return m_entries.end(); }
    const entry* begin() const noexcept { return m_entries.begin(); }
    const entry* end() const noexcept { return m_entries.end(); }
    array_const_ref<entry> entries() const noexcept { return m_entries; }

    template <typename Q>
    int32_t lower_bound(const Q& key) const noexcept
    {
        return hidden::sorted_lower_bound<C>(m_entries, key, [](const entry& e) -> const K& { return e.key; });
    }
    // The index of the key, or the size when it is absent.
    template <typename Q>
    int32_t find_index(const Q& key) const noexcept
    {
        const int32_t index = lower_bound(key);
        return index < size() && !C::less(key, m_entries[index].key) ? index : size();
    }
    template <typename Q>
    entry* find_entry(const Q& key) noexcept
    {
        const int32_t index = find_index(key);
        return index < size() ? &m_entries[index] : nullptr;
    }
    template <typename Q>
    const entry* find_entry(const Q& key) const noexcept
    {
        const int32_t index = find_index(key);
        return index < size() ? &m_entries[index] : nullptr;
    }
    // The value under the key, or the null value (0, a null pointer, an empty text) when absent.
    template <typename Q>
    V find(const Q& key) const
    {
        const entry* found = find_entry(key);
        return found ? found->value : V();
    }
    template <typename Q>
    bool contains(const Q& key) const noexcept
    {
        return find_index(key) < size();
    }

    // Assigns the value of a present key, else inserts a copy of the key at its sorted place.
    template <typename Q, typename W>
    V& set(const Q& key, W&& value)
    {
        const int32_t index = lower_bound(key);
        if (index < size() && !C::less(key, m_entries[index].key)) {
            m_entries[index].value = std::forward<W>(value);
        } else {
            m_entries.insert(index, entry{K(key), V(std::forward<W>(value))});
        }
        return m_entries[index].value;
    }
    // The value of the key, inserting an entry with an empty value when it is absent.
    template <typename Q>
    V& operator[](const Q& key)
    {
        const int32_t index = lower_bound(key);
        if (index == size() || C::less(key, m_entries[index].key))
            m_entries.insert(index, entry{K(key), V()});
        return m_entries[index].value;
    }
    // Inserts each pair in turn; a later pair replaces the value of an earlier equal key.
    void insert(array_const_ref<entry> pairs)
    {
        for (const entry& pair : pairs)
            set(pair.key, pair.value);
    }
    void insert(std::initializer_list<entry> pairs)
    {
        insert(array_const_ref<entry>(pairs.begin(), int32_t(pairs.size())));
    }

    void erase(int32_t index, int32_t count = 1) noexcept { m_entries.erase(index, count); }
    // Removes the key; false when it was absent.
    template <typename Q>
    bool remove(const Q& key) noexcept
    {
        const int32_t index = find_index(key);
        if (index == size())
            return false;
        m_entries.erase(index);
        return true;
    }
    void clear() noexcept { m_entries.clear(); }
    void reserve(int32_t n) { m_entries.reserve(n); }
    // See array::reserve_scoped.
    void reserve_scoped(int32_t n) { m_entries.reserve_scoped(n); }

private:
    array<entry> m_entries;
};
} // namespace qor
