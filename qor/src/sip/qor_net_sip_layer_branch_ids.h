// The ids of the client transactions by the branch of their request, kept as the branches' hashes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::network::sip::layer
{
// A linear-probing table of (hash of the branch, id): adding and dropping a transaction allocates nothing once
// the table has grown to the traffic, and a burst's table shrinks again once mostly empty. Its branches are the layer's
// own random draws, so their hashes spread without a secret seed; a lookup visits every id whose branch has the same
// hash, and the caller compares the branch itself. Ids are positive.
class branch_ids
{
public:
    void add(array_const_ref<char> branch, int32_t id);
    void remove(array_const_ref<char> branch, int32_t id) noexcept;

    // Calls `visit(id)` for each id added with a branch of the same hash, in no particular order.
    template <typename Visit>
    void visit(array_const_ref<char> branch, const Visit& visit) const
    {
        if (m_count == 0)
            return;
        const uint32_t hash = hash_of(branch);
        const uint32_t mask = uint32_t(m_table.size() - 1);
        for (uint32_t i = hash & mask; m_table[int32_t(i)].id != 0; i = (i + 1) & mask) {
            if (m_table[int32_t(i)].hash == hash)
                visit(m_table[int32_t(i)].id);
        }
    }

    int32_t size() const noexcept { return m_count; }

private:
    struct entry
    {
        uint32_t hash = 0;
        int32_t id = 0;
    };

    static uint32_t hash_of(array_const_ref<char> branch) noexcept;
    void place(entry e) noexcept;
    // Moves the entries to a table of `size` places; unchanged when that cannot be allocated.
    void rehash(int32_t size);

    array<entry> m_table;
    int32_t m_count = 0;
};
} // namespace qor::network::sip::layer
