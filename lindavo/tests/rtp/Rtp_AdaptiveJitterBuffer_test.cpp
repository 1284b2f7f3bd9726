/*
 * Feeds packets with chosen sequence numbers, timestamps and durations into the jitter buffer and
 * checks what getNext and peekNext return, the status they report and the marks sent for lost,
 * late and played packets. Lengths are in timestamp units (TU), 8 to the millisecond at 8000 Hz.
 * Playback begins only once the queue spans three quarters of the optimum, so tests that play
 * packets first queue enough of them, or one long packet.
 */
#include "rtp/Rtp_AdaptiveJitterBuffer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using Buffer = Rtp::AdaptiveJitterBuffer;
using Kind = Rtp::Private::IPlayoutMarks::Kind;

struct Marks : Rtp::Private::IPlayoutMarks
{
    // Keeps the marks in the order they arrive; tests clear it to look at one phase only.
    std::vector<std::pair<uint32_t, Kind>> seen;
    void markPlayout(uint32_t sequenceNumber, Kind kind) override { seen.emplace_back(sequenceNumber, kind); }
};

const unsigned char payload[] = {1, 2, 3};

// 8000 Hz, 480 to 3200 TU; 20 ms (160 TU) packets whose timestamps follow their sequence numbers.
struct JitterBufferTest : testing::Test
{
    Marks marks;
    Buffer buffer{&marks, 8000, 8000, 480, 3200};

    void put(uint32_t sequence) { buffer.put(payload, 1000 + sequence, sequence * 160, 160, sequence); }
    void putRange(uint32_t first, uint32_t last)
    {
        for (uint32_t s = first; s <= last; ++s)
            put(s);
    }
    // Returns 0 when there is no packet, so tests using it number their packets from 1.
    uint32_t playNext(int32_t& status)
    {
        const Buffer::Packet* packet = buffer.getNext(status);
        return packet ? packet->sequenceNumber : 0;
    }
};

TEST_F(JitterBufferTest, OptimumFollowsNetworkDelay)
{
    EXPECT_EQ(buffer.optimum(), 1160u);
    // 100 ms are 800 TU and give an optimum of 1000. Zero and negative delays end at the lower
    // limit of 480, large ones at 3200; the largest int32_t times 8 no longer fits 32 bits and
    // must still give 3200.
    const struct
    {
        int32_t milliseconds;
        uint32_t optimum;
    } cases[] = {{0, 480}, {100, 1000}, {1000, 3200}, {-5, 480}, {0x7FFFFFFF, 3200}};
    for (const auto& c : cases) {
        buffer.setNetworkDelay(c.milliseconds);
        EXPECT_EQ(buffer.optimum(), c.optimum) << c.milliseconds;
    }
}

TEST_F(JitterBufferTest, StartsAtThreeQuartersOfOptimumAndReportsTarget)
{
    // Durations of 10 TU let the span be set finely: span = last timestamp + 10 - first.
    Buffer fine{nullptr, 8000, 8000, 480, 3200};
    // Sets the optimum to 1000, so playback starts at a span of 750: 739 is still too short.
    fine.setNetworkDelay(100);
    int32_t status = -1;
    fine.put(payload, 1, 0, 10, 1);
    fine.put(payload, 1, 729, 10, 2); // span 739
    EXPECT_EQ(fine.getNext(status), nullptr);
    EXPECT_EQ(status, Buffer::Refilling);
    fine.put(payload, 1, 740, 10, 3); // span 750
    ASSERT_NE(fine.getNext(status), nullptr);
    EXPECT_EQ(status, Buffer::Normal);

    // Around the optimum of 1000 the normal range runs from two thirds to four thirds, 666.7 to
    // 1333.3, and the cases sit on either side of both edges.
    const struct
    {
        uint32_t span;
        int32_t status;
    } cases[] = {
        {1334, Buffer::AboveTarget}, {1333, Buffer::Normal}, {667, Buffer::Normal}, {666, Buffer::BelowTarget}};
    for (const auto& c : cases) {
        Buffer probe{nullptr, 8000, 8000, 480, 3200};
        probe.setNetworkDelay(100);
        // A single packet of 2000 TU is enough to start playback; taking it leaves the queue empty
        // for the span under test.
        probe.put(payload, 1, 0, 2000, 1);
        ASSERT_NE(probe.getNext(status), nullptr);
        probe.put(payload, 1, 5000, 10, 2);
        // For 1334 the last packet lies at 6324 and ends at 6334, 1334 after 5000. The status must
        // count packet 2 as still queued, or every case would leave a span of 10.
        probe.put(payload, 1, 5000 + c.span - 10, 10, 3);
        ASSERT_NE(probe.getNext(status), nullptr) << c.span;
        EXPECT_EQ(status, c.status) << c.span;
    }
}

TEST_F(JitterBufferTest, OrdersAndDropsDuplicates)
{
    put(10);
    put(12);
    put(11);
    put(12);
    EXPECT_EQ(buffer.packetCount(), 3);
    // 10 to 12 span only 480 TU, below the 870 needed at the initial optimum of 1160.
    putRange(13, 20);
    int32_t status = 0;
    for (uint32_t expected = 10; expected <= 12; ++expected)
        EXPECT_EQ(playNext(status), expected);
}

TEST_F(JitterBufferTest, MissingPacketThenLateArrivalWithinTheRun)
{
    putRange(14, 20);
    int32_t status = 0;
    for (uint32_t s = 14; s <= 20; ++s)
        ASSERT_EQ(playNext(status), s);
    putRange(22, 30);
    marks.seen.clear();
    EXPECT_EQ(playNext(status), 0u);
    EXPECT_EQ(status, Buffer::PacketMissing);
    ASSERT_EQ(marks.seen.size(), 1u);
    EXPECT_EQ(marks.seen[0], std::make_pair(21u, Kind::Lost));
    // Peeking skips the gap without using it up, so 21 can still be played when it arrives next.
    const Buffer::Packet* peeked = buffer.peekNext(status);
    ASSERT_NE(peeked, nullptr);
    EXPECT_EQ(peeked->sequenceNumber, 22u);

    put(21);
    EXPECT_EQ(playNext(status), 21u);
    EXPECT_EQ(playNext(status), 22u);

    // Outside any loss run a packet at or below the current one is late.
    marks.seen.clear();
    put(15);
    put(22);
    ASSERT_EQ(marks.seen.size(), 2u);
    EXPECT_EQ(marks.seen[0], std::make_pair(15u, Kind::Late));
    EXPECT_EQ(marks.seen[1], std::make_pair(22u, Kind::Late));
    EXPECT_EQ(playNext(status), 23u);
}

TEST_F(JitterBufferTest, ThinsAnOverflowingQueue)
{
    int32_t status = 0;
    buffer.put(payload, 1, 0, 1000, 100);
    ASSERT_EQ(playNext(status), 100u);
    // 101..109 at 400 TU each span 3600, above 3200 + 340: the next insertion thins them.
    for (uint32_t s = 101; s <= 109; ++s)
        buffer.put(payload, 1, 1000 + (s - 101) * 400, 400, s);
    EXPECT_EQ(buffer.packetCount(), 9);
    buffer.put(payload, 1, 1000 + 9 * 400, 400, 110);
    // Every third packet goes, 101, 104 and 107, which leaves six plus the new one.
    EXPECT_EQ(buffer.packetCount(), 7);
    marks.seen.clear();
    // 102, 103, 105, 106, 108 and 109 are renumbered 104..109 after the current packet, now 103.
    const uint32_t arrived[] = {102, 103, 105, 106, 108, 109, 110};
    for (uint32_t i = 0; i < 7; ++i) {
        const Buffer::Packet* packet = buffer.getNext(status);
        ASSERT_NE(packet, nullptr) << i;
        // The new numbers close the holes left by thinning, while the timestamps still tell which
        // packet it was: the first is 102, played as 104 with timestamp 1400.
        EXPECT_EQ(packet->sequenceNumber, 104 + i);
        EXPECT_EQ(packet->rtpTimestamp, 1000 + (arrived[i] - 101) * 400);
    }
    for (const auto& seen : marks.seen)
        EXPECT_EQ(seen.second, Kind::Played);
}

TEST_F(JitterBufferTest, GivesUpAGapAfterAHundredMisses)
{
    int32_t status = 0;
    buffer.put(payload, 1, 0, 1000, 1);
    ASSERT_EQ(playNext(status), 1u);
    for (uint32_t s = 200; s <= 205; ++s)
        put(s);
    // 2 to 199 are missing, 198 numbers; after 100 misses the buffer jumps to 200 instead of
    // counting out the other 98.
    for (int32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(buffer.getNext(status), nullptr) << i;
        ASSERT_EQ(status, Buffer::PacketMissing) << i;
    }
    EXPECT_EQ(playNext(status), 200u);
}

TEST_F(JitterBufferTest, EmptyQueueRefillsAndResetKeepsOptimum)
{
    putRange(1, 8);
    int32_t status = 0;
    for (uint32_t s = 1; s <= 8; ++s)
        ASSERT_EQ(playNext(status), s);
    EXPECT_EQ(buffer.getNext(status), nullptr);
    // The call that finds the queue empty reports BelowTarget and switches to refilling; only
    // later calls report Refilling.
    EXPECT_EQ(status, Buffer::BelowTarget);
    EXPECT_TRUE(buffer.refilling());
    buffer.peekNext(status);
    EXPECT_EQ(status, Buffer::Refilling);

    buffer.setNetworkDelay(100);
    putRange(9, 20);
    // Drops the packets and returns to refilling, but the optimum of 1000 set above survives.
    buffer.reset();
    EXPECT_EQ(buffer.packetCount(), 0);
    EXPECT_EQ(buffer.optimum(), 1000u);
    EXPECT_EQ(buffer.getNext(status), nullptr);
    EXPECT_EQ(status, Buffer::Refilling);
}

// Equal timestamps never widen the span and far-ahead numbers never reach their turn: both used to grow the
// queue without bound.
TEST_F(JitterBufferTest, QueueLengthIsCapped)
{
    for (uint32_t s = 1; s <= 5000; ++s)
        buffer.put(payload, 1, 777, 0, s);
    EXPECT_LE(buffer.packetCount(), Buffer::maximumPacketCount);
    Buffer ahead{nullptr, 8000, 8000, 480, 3200};
    for (uint32_t s = 0; s < 5000; ++s)
        ahead.put(payload, 1, 0, 1, 1000000 + s * 1000);
    EXPECT_LE(ahead.packetCount(), Buffer::maximumPacketCount);
    // Reaching the limit must thin the queue, not empty it.
    EXPECT_GT(ahead.packetCount(), Buffer::maximumPacketCount / 2);
}
} // namespace
