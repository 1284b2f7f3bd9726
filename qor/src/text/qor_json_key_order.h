// The order of object keys (unsigned bytes, then the shorter first), decided by their first bytes where they
// differ there, as the keys of one document mostly do.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"
#include "core/qor_default_comparator.h"

#include <algorithm>
#include <cstdint>

namespace qor::json::hidden
{
// The first eight bytes, the first one highest and zero-padded, so that a smaller prefix means a smaller key.
inline uint64_t key_prefix(array_const_ref<char> key) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    const int32_t n = key.size();
    if (n >= 8)
        return byte_order::load_be<uint64_t>(bytes);
    return n == 0 ? 0 : byte_order::load_be(bytes, n) << (8 * (8 - n));
}

inline bool key_less(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    const uint64_t x = key_prefix(a);
    const uint64_t y = key_prefix(b);
    return x != y ? x < y : default_comparator::less(a, b);
}

// Entries (anything whose `key` gives its order words as json::key does) in key order, stable, for moving them out
// once. The first sixteen key bytes lie beside each pointer, as the keys of one table share their beginnings. An object
// of a few members, as most are, keeps its sort keys inside and sorts them by insertion.
template <typename Entry>
class key_order
{
public:
    // For at most n entries.
    explicit key_order(int32_t n)
    {
        if (n > inline_keys) {
            m_heap.resize(n);
            m_keys = m_heap.data();
        }
    }
    key_order(const key_order&) = delete;
    key_order& operator=(const key_order&) = delete;

    void add(Entry& entry)
    {
        // Written field by field where it stays: a copy of a whole sort key would load what was just stored.
        sort_key& added = m_keys[m_size];
        entry.key.order_words(added.prefix, added.next);
        added.entry = &entry;
        m_ascending = m_ascending && (m_size == 0 || less(m_keys[m_size - 1], added));
        ++m_size;
    }
    // Sorts the entries added, unless they came in ascending order.
    void sort()
    {
        if (m_ascending)
            return;
        if (m_size > inline_keys) {
            std::stable_sort(m_keys, m_keys + m_size, [](const sort_key& a, const sort_key& b) { return less(a, b); });
            return;
        }
        for (int32_t i = 1; i < m_size; ++i) {
            const sort_key moving = m_keys[i];
            int32_t j = i;
            for (; j > 0 && less(moving, m_keys[j - 1]); --j)
                m_keys[j] = m_keys[j - 1];
            m_keys[j] = moving;
        }
    }

    int32_t size() const noexcept { return m_size; }
    Entry& operator[](int32_t index) const noexcept { return *m_keys[index].entry; }
    // Of a key that repeats, the entry added last is the one that stays.
    bool stays(int32_t index) const noexcept
    {
        if (index + 1 == m_size)
            return true;
        const sort_key& a = m_keys[index];
        const sort_key& b = m_keys[index + 1];
        return a.prefix != b.prefix || a.next != b.next || !default_comparator::equal(a.entry->key, b.entry->key);
    }
    int32_t staying() const noexcept
    {
        int32_t n = 0;
        for (int32_t i = 0; i < m_size; ++i)
            n += stays(i) ? 1 : 0;
        return n;
    }

private:
    static constexpr int32_t inline_keys = 16;

    struct sort_key
    {
        uint64_t prefix;
        uint64_t next;
        Entry* entry;
    };
    static bool less(const sort_key& a, const sort_key& b) noexcept
    {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        if (a.next != b.next)
            return a.next < b.next;
        return default_comparator::less(a.entry->key, b.entry->key);
    }

    sort_key m_inline[inline_keys];
    qor::array<sort_key> m_heap;
    sort_key* m_keys = m_inline;
    int32_t m_size = 0;
    bool m_ascending = true;
};
} // namespace qor::json::hidden
