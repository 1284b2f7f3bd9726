// The waiting entries of each owner of a dispatcher, so that cancelling an owner costs what it has waiting.
#pragma once

#include "core/qor_array.h"

#include <cstdint>

namespace qor::hidden
{
// Per owner a chain of handles to the entries it posted, newest first. Running an entry leaves its handle
// behind: whoever cancels checks each one, and a chain drops the handles that no longer name a waiting
// entry once it has doubled since it was last looked through, as the table drops its owners without any
// when it fills; so both stay within twice what is waiting (the table within what it retains, when more),
// and posting does no more than add.
class owner_index
{
public:
    // An entry of the dispatcher: a place in its ready ring or a timer's id.
    struct handle
    {
        uint32_t key;
        bool timed;
    };

    owner_index() noexcept = default;
    owner_index(const owner_index&) = delete;
    owner_index& operator=(const owner_index&) = delete;

    // `waiting(owner, h)` answers whether the handle still names a waiting entry of that owner. The handle
    // stays out when this raises.
    template <typename Waiting>
    void add(const void* owner, handle h, const Waiting& waiting)
    {
        int32_t place = find(owner);
        if (place < 0) {
            if ((m_owners + 1) * 2 > m_table.size())
                rebuild(waiting);
            place = claim(owner);
        }
        if (m_table[place].count >= m_table[place].trim_at)
            trim(m_table[place], waiting);
        const int32_t n = take_node();
        record& r = m_table[place];
        m_nodes[n] = node{h, r.first};
        r.first = n;
        ++r.count;
    }

    // The handles that the owner has, waiting or not.
    int32_t count(const void* owner) const noexcept;
    // Moves the owner's handles to `out`, oldest first, and forgets the owner; false when it had none or
    // `out` has no room reserved for them.
    bool take(const void* owner, array<handle>& out) noexcept;

    // For tests: the records and handles that the storage has room for.
    int64_t capacity() const noexcept { return int64_t(m_table.size()) + m_nodes.size(); }

private:
    struct node
    {
        handle h;
        // The next older handle of the owner, or the next free node; -1 ends either.
        int32_t next;
    };
    struct record
    {
        const void* owner = nullptr;
        int32_t first = -1;
        int32_t count = 0;
        int32_t trim_at = 0;
    };

    static constexpr int32_t smallest_table = 64;
    // What a table that empties keeps, so that owners coming and going by the hundred do not reallocate it.
    static constexpr int32_t retained_table = 1024;
    static constexpr int32_t smallest_trim = 4;

    uint32_t home(const void* owner) const noexcept
    {
        // Fibonacci hashing: owners at neighbouring addresses land apart.
        const uint64_t mixed = uint64_t(reinterpret_cast<uintptr_t>(owner)) * 0x9E3779B97F4A7C15ull;
        return uint32_t(mixed >> 32) & uint32_t(m_table.size() - 1);
    }
    int32_t find(const void* owner) const noexcept;
    // A free place for an owner that is not there; the table has room.
    int32_t claim(const void* owner) noexcept;
    // Empties the place, moving up the records that probed past it.
    void vacate(int32_t place) noexcept;
    int32_t take_node();
    void free_node(int32_t n) noexcept
    {
        m_nodes[n].next = m_free;
        m_free = n;
    }

    template <typename Waiting>
    void trim(record& r, const Waiting& waiting) noexcept
    {
        int32_t* link = &r.first;
        while (*link >= 0) {
            const int32_t n = *link;
            if (waiting(r.owner, m_nodes[n].h)) {
                link = &m_nodes[n].next;
            } else {
                *link = m_nodes[n].next;
                free_node(n);
                --r.count;
            }
        }
        r.trim_at = r.count * 2 > smallest_trim ? r.count * 2 : smallest_trim;
    }

    // Keeps only the owners that still have entries waiting, in a table with room for as many again.
    template <typename Waiting>
    void rebuild(const Waiting& waiting)
    {
        for (record& r : m_table)
            if (r.owner)
                trim(r, waiting);
        resize(m_table.size() >= retained_table ? retained_table : smallest_table);
    }
    // Moves the owners that have handles to a table of four times their number and one more (at least
    // `least` records), and their handles to storage of just their number. Without memory for them nothing
    // changes.
    void resize(int32_t least = smallest_table);

    array<record> m_table;
    int32_t m_owners = 0;
    array<node> m_nodes;
    int32_t m_free = -1;
};
} // namespace qor::hidden
