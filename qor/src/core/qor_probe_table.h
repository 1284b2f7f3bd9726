// Removal from a linear-probing table whose size is a power of two.
#pragma once

#include "core/qor_array.h"

#include <cstdint>

namespace qor::hidden
{
// Backward-shift deletion: empties the place `gap`, and the entries after it move up while that brings
// them no further from `home(entry)`; `used(entry)` tells a held place from an empty one, `Entry()`.
template <typename Entry, typename Home, typename Used>
void erase_probed(array<Entry>& table, uint32_t gap, const Home& home, const Used& used) noexcept
{
    const uint32_t mask = uint32_t(table.size() - 1);
    for (uint32_t next = (gap + 1) & mask; used(table[int32_t(next)]); next = (next + 1) & mask) {
        // The entry may fill the gap when the gap lies between its home and its place.
        const uint32_t wanted = home(table[int32_t(next)]);
        if (((next - wanted) & mask) >= ((next - gap) & mask)) {
            table[int32_t(gap)] = table[int32_t(next)];
            gap = next;
        }
    }
    table[int32_t(gap)] = Entry();
}
} // namespace qor::hidden
