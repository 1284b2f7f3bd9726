// The dispatcher's owner index: what its table keeps as owners come and go.
#include "core/qor_owner_index.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using qor::hidden::owner_index;

// Owners by the hundred whose entries have all run: the table that grew for them is rebuilt as new owners
// come, and never falls below the records it retains.
TEST(OwnerIndex, RebuildingKeepsTheRetainedTable)
{
    owner_index index;
    bool waiting = true;
    const auto still_waiting = [&](const void*, owner_index::handle) { return waiting; };
    static char owners[5000];
    for (int i = 0; i < 1000; ++i)
        index.add(owners + i, owner_index::handle{uint32_t(i), false}, still_waiting);
    ASSERT_GE(index.capacity(), 2048);
    waiting = false;
    int64_t least = index.capacity();
    for (int i = 1000; i < 5000; ++i) {
        index.add(owners + i, owner_index::handle{uint32_t(i), false}, still_waiting);
        least = std::min(least, index.capacity());
    }
    EXPECT_GE(least, 1024);
}
} // namespace
