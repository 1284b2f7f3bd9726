// The small dictionary of interned texts: {key, value} entries in insertion order, in one block, searched linearly.
#pragma once

#include "core/qor_array.h"
#include "core/qor_default_comparator.h"
#include "core/qor_stable_string.h"

#include <utility>

namespace qor
{
// Assigning a text or a number to an entry sets its value; the previous value is released.
struct small_string_map_entry
{
    stable_string key;
    stable_string value;

    small_string_map_entry() noexcept = default;
    explicit small_string_map_entry(stable_string&& entry_key) noexcept : key(std::move(entry_key)) {}
    small_string_map_entry(stable_string&& entry_key, stable_string&& entry_value) noexcept
        : key(std::move(entry_key)), value(std::move(entry_value))
    {
    }

    small_string_map_entry& operator=(array_const_ref<char> text)
    {
        value = text;
        return *this;
    }
    small_string_map_entry& operator=(stable_string&& text) noexcept
    {
        value = std::move(text);
        return *this;
    }
    small_string_map_entry& operator=(const stable_string& text) noexcept
    {
        value = text;
        return *this;
    }
    // The decimal forms of the interned text.
    template <typename N>
    small_string_map_entry& assign(N number)
    {
        value.assign(number);
        return *this;
    }
};

namespace hidden
{
// The process-wide entry that lookups finding nothing return; both texts are the shared empty text.
const small_string_map_entry& empty_small_string_map_entry() noexcept;

} // namespace hidden

// Keys are unique under the comparator's equality (exact bytes for the default one). The entries lie side by
// side in one block, so adding or erasing an entry may move the others: a reference to an entry lasts until
// the map next changes its set of keys.
template <typename C = default_comparator>
class small_string_map
{
public:
    using entry = small_string_map_entry;
    using iterator = entry*;
    using const_iterator = const entry*;

    small_string_map() noexcept = default;
    small_string_map(const small_string_map& other) = default;
    small_string_map(small_string_map&& other) noexcept = default;
    small_string_map& operator=(const small_string_map& other)
    {
        if (this != &other) {
            small_string_map copy(other);
            m_entries = std::move(copy.m_entries);
        }
        return *this;
    }
    small_string_map& operator=(small_string_map&& other) noexcept = default;

    int32_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    entry& at(int32_t index) noexcept { return m_entries[index]; }
    const entry& at(int32_t index) const noexcept { return m_entries[index]; }
    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }

    // The index of the key in insertion order, or the size when it is absent.
    int32_t find_index(array_const_ref<char> key) const noexcept
    {
        const int32_t n = size();
        for (int32_t i = 0; i < n; ++i)
            if (C::equal(m_entries[i].key, key))
                return i;
        return n;
    }
    int32_t index_of_nocase(array_const_ref<char> key) const noexcept
    {
        const int32_t n = size();
        for (int32_t i = 0; i < n; ++i)
            if (nocase_comparator::equal(m_entries[i].key, key))
                return i;
        return n;
    }

    // The entry of the key, appended with the empty value when absent; the caller then sets its value.
    entry& operator[](array_const_ref<char> key)
    {
        const int32_t index = find_index(key);
        return index < size() ? m_entries[index] : append(stable_string::intern(key));
    }
    // An interned key is shared rather than interned again.
    entry& operator[](const stable_string& key)
    {
        const int32_t index = find_index(key);
        return index < size() ? m_entries[index] : append(stable_string(key));
    }
    entry& get_or_insert_nocase(array_const_ref<char> key)
    {
        const int32_t index = index_of_nocase(key);
        return index < size() ? m_entries[index] : append(stable_string::intern(key));
    }
    // Never inserts: an absent key gives the shared entry whose key and value are empty.
    const entry& get(array_const_ref<char> key) const noexcept
    {
        const int32_t index = find_index(key);
        return index < size() ? m_entries[index] : hidden::empty_small_string_map_entry();
    }
    // Appends a key that the caller knows to be absent, without the search.
    entry& append_absent(stable_string&& key) { return append(std::move(key)); }
    // The same with its value; the entry is built in its place.
    entry& append_absent(stable_string&& key, stable_string&& value)
    {
        if (m_entries.capacity() == 0)
            m_entries.reserve_scoped(first_capacity);
        return m_entries.emplace_back(std::move(key), std::move(value));
    }
    // Takes the caller's text, leaving the caller's holder with the empty text.
    entry& set(array_const_ref<char> key, stable_string&& value)
    {
        entry& e = (*this)[key];
        e.value = std::move(value);
        return e;
    }

    void erase(int32_t index) noexcept { m_entries.erase(index); }
    // Removes the key; false when it was absent.
    bool remove(array_const_ref<char> key) noexcept
    {
        const int32_t index = find_index(key);
        if (index == size())
            return false;
        m_entries.erase(index);
        return true;
    }
    // Deletes the entries from the last to the first and keeps the storage.
    void clear() noexcept { m_entries.pop_back(m_entries.size()); }
    // Without storage yet, the entries are carved when the thread has a carving scope open.
    void reserve(int32_t n) { m_entries.reserve_scoped(n); }

    // The same pairs in the same order, compared from the last entry to the first.
    friend bool operator==(const small_string_map& a, const small_string_map& b) noexcept
    {
        if (a.size() != b.size())
            return false;
        for (int32_t i = a.size(); i-- > 0;) {
            const entry& x = a.m_entries[i];
            const entry& y = b.m_entries[i];
            if (!default_comparator::equal(x.key, y.key) || !default_comparator::equal(x.value, y.value))
                return false;
        }
        return true;
    }

private:
    // The first entry takes room for a few, carved when the thread has a carving scope open.
    entry& append(stable_string&& key)
    {
        if (m_entries.capacity() == 0)
            m_entries.reserve_scoped(first_capacity);
        return m_entries.emplace_back(std::move(key));
    }

    static constexpr int32_t first_capacity = 4;

    array<entry> m_entries;
};
} // namespace qor
