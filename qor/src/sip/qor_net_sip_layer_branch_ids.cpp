#include "sip/qor_net_sip_layer_branch_ids.h"

#include "core/qor_hash_lookup3.h"
#include "core/qor_probe_table.h"

#include <utility>

namespace qor::network::sip::layer
{
namespace
{
constexpr int32_t smallest_table = 64;
// What a table that empties keeps, so that transactions coming and going by the hundred do not reallocate it.
constexpr int32_t retained_table = 1024;
} // namespace

uint32_t branch_ids::hash_of(array_const_ref<char> branch) noexcept
{
    return hash::lookup3(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(branch.data()), branch.size()), 0);
}

void branch_ids::place(entry e) noexcept
{
    const uint32_t mask = uint32_t(m_table.size() - 1);
    uint32_t i = e.hash & mask;
    while (m_table[int32_t(i)].id != 0)
        i = (i + 1) & mask;
    m_table[int32_t(i)] = e;
}

void branch_ids::rehash(int32_t size)
{
    array<entry> old;
    old.resize(size);
    std::swap(old, m_table);
    for (const entry& e : old) {
        if (e.id != 0)
            place(e);
    }
}

void branch_ids::add(array_const_ref<char> branch, int32_t id)
{
    // At most half full, so that a probe ends soon at an empty place.
    if ((m_count + 1) * 2 > m_table.size())
        rehash(m_table.empty() ? smallest_table : m_table.size() * 2);
    place(entry{hash_of(branch), id});
    ++m_count;
}

void branch_ids::remove(array_const_ref<char> branch, int32_t id) noexcept
{
    if (m_count == 0)
        return;
    const uint32_t hash = hash_of(branch);
    const uint32_t mask = uint32_t(m_table.size() - 1);
    for (uint32_t i = hash & mask; m_table[int32_t(i)].id != 0; i = (i + 1) & mask) {
        if (m_table[int32_t(i)].id != id)
            continue;
        hidden::erase_probed(
            m_table, i, [mask](const entry& e) { return e.hash & mask; }, [](const entry& e) { return e.id != 0; });
        --m_count;
        // A burst's table shrinks once it is mostly empty; without memory for a smaller one the larger stays.
        if (m_table.size() > retained_table && m_count * 8 < m_table.size()) {
            try {
                rehash(m_table.size() / 2);
            } catch (...) {
            }
        }
        return;
    }
}
} // namespace qor::network::sip::layer
