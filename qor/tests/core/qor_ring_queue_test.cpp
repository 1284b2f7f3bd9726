#include "core/qor_ring_queue.h"

#include "core/qor_auto_ptr.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using queue = qor::ring_queue<qor::auto_ptr<int>>;

qor::auto_ptr<int> make(int value)
{
    return qor::auto_ptr<int>(new int(value));
}

std::vector<int> drain(queue& q)
{
    std::vector<int> out;
    while (!q.empty())
        out.push_back(*q.take());
    return out;
}

TEST(RingQueue, KeepsOrderWhenAFullRingGrowsAtItsReadPosition)
{
    queue q;
    for (int i = 0; i < 3; ++i)
        q.push(make(i));
    EXPECT_EQ(*q.take(), 0);
    EXPECT_EQ(*q.take(), 1);
    // The ring wraps: the slots hold 4, 2, 3 with the oldest (2) at the read position.
    q.push(make(3));
    q.push(make(4));
    EXPECT_EQ(q.slot_count(), 3);
    // Full: a slot is inserted at the read position, so 5 is the newest and 2 stays the oldest.
    q.push(make(5));
    EXPECT_EQ(q.slot_count(), 4);
    q.push(make(6));
    EXPECT_EQ(q.size(), 5);
    EXPECT_EQ(drain(q), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(RingQueue, ATakeThatEmptiesTheQueueReturnsBothCountersToZero)
{
    queue q;
    for (int round = 0; round < 5; ++round) {
        q.push(make(round));
        q.push(make(round + 10));
        EXPECT_EQ(*q.take(), round);
        EXPECT_NE(q.read_counter(), 0u);
        EXPECT_EQ(*q.take(), round + 10);
        EXPECT_EQ(q.read_counter(), 0u);
        EXPECT_EQ(q.write_counter(), 0u);
    }
    // With three slots, a slot count that is not a power of two, the ring still reads in order.
    for (int i = 0; i < 3; ++i)
        q.push(make(i));
    EXPECT_EQ(q.slot_count(), 3);
    EXPECT_EQ(drain(q), (std::vector<int>{0, 1, 2}));
}

TEST(RingQueue, APushIntoASlotStillHoldingATakenElementReplacesIt)
{
    qor::ring_queue<std::vector<int>> q;
    q.push({1, 2});
    q.push({3});
    EXPECT_EQ(q.take(), (std::vector<int>{1, 2}));
    q.push({4});
    q.push({5});
    EXPECT_EQ(q.take(), (std::vector<int>{3}));
    EXPECT_EQ(q.take(), (std::vector<int>{4}));
    EXPECT_EQ(q.take(), (std::vector<int>{5}));
    EXPECT_TRUE(q.empty());
}
} // namespace
