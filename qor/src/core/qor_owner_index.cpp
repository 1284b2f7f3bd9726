/*
 * Maps each owner to a chain of handles through a linearly probed hash table; the chains share one
 * node array, linked by index, and freed nodes are reused through a free list. Vacating a record
 * or resizing can move others, so places found earlier no longer hold.
 */
#include "core/qor_owner_index.h"

#include "core/qor_probe_table.h"

#include <utility>

namespace qor::hidden
{
int32_t owner_index::find(const void* owner) const noexcept
{
    if (m_owners == 0)
        return -1;
    const uint32_t mask = uint32_t(m_table.size() - 1);
    // Ends because adding rebuilds before the table would pass half full, so an empty record
    // remains.
    for (uint32_t i = home(owner);; i = (i + 1) & mask) {
        const record& r = m_table[int32_t(i)];
        if (r.owner == owner)
            return int32_t(i);
        if (!r.owner)
            return -1;
    }
}

int32_t owner_index::claim(const void* owner) noexcept
{
    const uint32_t mask = uint32_t(m_table.size() - 1);
    uint32_t i = home(owner);
    while (m_table[int32_t(i)].owner)
        i = (i + 1) & mask;
    // The trim limit of 0 makes the first add trim an empty chain, which sets the limit to 4.
    m_table[int32_t(i)] = record{owner, -1, 0, 0};
    ++m_owners;
    return int32_t(i);
}

void owner_index::vacate(int32_t place) noexcept
{
    // Lookups stop at an empty record, so merely clearing this one would hide owners that probed
    // past it.
    erase_probed(
        m_table, uint32_t(place), [this](const record& r) { return home(r.owner); },
        [](const record& r) { return r.owner != nullptr; });
    --m_owners;
}

int32_t owner_index::take_node()
{
    if (m_free >= 0) {
        const int32_t n = m_free;
        m_free = m_nodes[n].next;
        return n;
    }
    m_nodes.emplace_back();
    return m_nodes.size() - 1;
}

int32_t owner_index::count(const void* owner) const noexcept
{
    const int32_t place = find(owner);
    return place < 0 ? 0 : m_table[place].count;
}

bool owner_index::take(const void* owner, array<handle>& out) noexcept
{
    const int32_t place = find(owner);
    if (place < 0)
        return false;
    record& r = m_table[place];
    out.pop_back(out.size());
    // On this refusal the output is already emptied, but the owner keeps its handles.
    if (out.capacity() < r.count)
        return false;
    out.resize(r.count);
    int32_t i = r.count;
    for (int32_t n = r.first; n >= 0;) {
        out[--i] = m_nodes[n].h;
        const int32_t next = m_nodes[n].next;
        free_node(n);
        n = next;
    }
    vacate(place);
    // Without memory for a smaller table the larger one stays.
    if (m_table.size() > retained_table && (m_owners + 1) * 16 <= m_table.size()) {
        try {
            resize(retained_table);
        } catch (...) {
        }
    }
    return !out.empty();
}

void owner_index::resize(int32_t least)
{
    int32_t owners = 0;
    int32_t handles = 0;
    for (const record& r : m_table)
        if (r.owner && r.count != 0) {
            ++owners;
            handles += r.count;
        }
    int32_t size = least;
    // 20 owners with a least size of 64 want 84 records and get 128; doubling keeps the power of
    // two that the mask needs.
    while (size < (owners + 1) * 4)
        size *= 2;
    array<record> table;
    table.resize(size);
    array<node> nodes;
    // Reserved in full so that the pushes below never move the node that the link points into.
    nodes.reserve(handles);
    std::swap(table, m_table);
    m_owners = 0;
    for (const record& old : table) {
        if (!old.owner || old.count == 0)
            continue;
        const int32_t place = claim(old.owner);
        record& r = m_table[place];
        r.count = old.count;
        r.trim_at = old.trim_at;
        // The chain keeps its order, newest first.
        int32_t* link = &r.first;
        for (int32_t n = old.first; n >= 0; n = m_nodes[n].next) {
            *link = nodes.size();
            nodes.push_back(node{m_nodes[n].h, -1});
            link = &nodes.back().next;
        }
    }
    m_nodes = std::move(nodes);
    m_free = -1;
}
} // namespace qor::hidden
