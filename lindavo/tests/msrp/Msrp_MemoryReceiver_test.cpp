/*
 * Checks how a MemoryReceiver puts the chunks of one message together in memory, whatever order
 * they arrive in. The first chunk goes to the constructor and later ones to deliver; the owner
 * then asks for the state and finally trades the receiver for a ReceivedMessage through finish.
 * Gaps, cuts at the maximum size, aborts and the time spent waiting for missing bytes are covered,
 * with a manual clock in place of real time.
 */
#include "Msrp_TestRelay.h"

#include "qor_test_dispatcher.h"

#include "msrp/Msrp_MemoryReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Msrp::BinaryMessage;
using Msrp::Core::Chunk;
using Msrp::Core::Continuation;
using Msrp::Test::text;
using Msrp::Test::view;

// An offset of -1 stands for a chunk without a byte range, and a total of -1 for an unknown total.
// The default id makes successive pieces parts of the same message.
Chunk piece(int64_t offset, const std::string& data, Continuation end, int64_t total, const char* id = "t1")
{
    Chunk c;
    c.messageId = id;
    c.contentType.type = "text";
    c.contentType.subtype = "plain";
    c.data = view(data);
    c.end = end;
    c.offset = offset;
    c.total = total;
    return c;
}

// Copied into a std::vector so that the ranges can be compared with the expected lists using ==.
std::vector<Range> ranges(const RangeSet& set)
{
    const qor::array<Range> in = set.ranges();
    return std::vector<Range>(in.begin(), in.end());
}

struct Piece
{
    int64_t offset;
    std::string data;
    Continuation end;
};

struct AssemblyCase
{
    const char* name;
    int32_t maximum;
    int64_t total;
    std::vector<Piece> pieces;
    // True when nothing more is waited for, which is not the same as having every byte: a cut or
    // short message is complete here and still flagged incomplete.
    bool complete;
    bool truncated;
    std::string data;
    int32_t flags;
    // Half-open byte ranges: {5, 8} means that bytes 5, 6 and 7 never came.
    std::vector<Range> missing;
};

TEST(MsrpMemoryReceiver, AssemblesRecordsGapsAndCuts)
{
    const std::string longText(150, 'L');
    // In the gap case, bytes 0-4 and 8-9 arrive, so the hole is filled with three spaces and later
    // data keeps its offset. In the short case the last chunk ends at 8 of 10, which leaves {8,
    // 10} missing. In the resent case "DEFGH" at offset 3 replaces "de" and extends the data to 8
    // bytes: the later chunk wins.
    const std::vector<AssemblyCase> cases = {
        {"last first",
         100,
         10,
         {{5, "fghij", Continuation::Complete}, {0, "abcde", Continuation::More}},
         true,
         false,
         "abcdefghij",
         0,
         {}},
        {"gap in the middle",
         100,
         -1,
         {{0, "abcde", Continuation::More}, {8, "ij", Continuation::Complete}},
         false,
         false,
         "abcde   ij",
         ReceivedMessage::incomplete,
         {{5, 8}}},
        {"cut at the maximum",
         100,
         -1,
         {{0, longText, Continuation::More}},
         true,
         true,
         std::string(100, 'L'),
         ReceivedMessage::incomplete,
         {{100, 150}}},
        {"short of the total",
         100,
         10,
         {{0, "abcdefgh", Continuation::Complete}},
         true,
         false,
         "abcdefgh",
         ReceivedMessage::incomplete,
         {{8, 10}}},
        {"wholly past the maximum",
         10,
         -1,
         {{0, "0123456789", Continuation::More}, {10, "abc", Continuation::Complete}},
         true,
         true,
         "0123456789",
         ReceivedMessage::incomplete,
         {{10, 13}}},
        {"without a byte range", 100, -1, {{-1, "whole", Continuation::Complete}}, true, false, "whole", 0, {}},
        {"resent over the end",
         100,
         -1,
         {{0, "abcde", Continuation::More}, {3, "DEFGH", Continuation::Complete}},
         true,
         false,
         "abcDEFGH",
         0,
         {}},
    };
    for (const AssemblyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the receiver, so it exists when the receiver is built and is destroyed
        // after it.
        qor::test::manual_clock clock;
        Chunk first = piece(c.pieces[0].offset, c.pieces[0].data, c.pieces[0].end, c.total);
        qor::auto_ptr<MemoryReceiver> receiver(new MemoryReceiver(c.maximum, first));
        for (size_t i = 1; i < c.pieces.size(); ++i) {
            // The final chunk alone is not enough: in the first case it arrives first and bytes
            // 0-4 are still awaited. Filling the maximum exactly, as the 10-byte case does, does
            // not end the message either.
            EXPECT_FALSE(receiver->complete());
            receiver->deliver(piece(c.pieces[i].offset, c.pieces[i].data, c.pieces[i].end, c.total));
        }
        EXPECT_EQ(receiver->complete(), c.complete);
        EXPECT_EQ(receiver->truncated(), c.truncated);
        EXPECT_FALSE(receiver->aborted());
        // finish takes over the receiver, so its state has to be queried before this line.
        const ReceivedMessage message = MemoryReceiver::finish(std::move(receiver));
        EXPECT_EQ(text(message.messageId), "t1");
        EXPECT_EQ(text(message.contentType.subtype), "plain");
        EXPECT_EQ(text(message.data), c.data);
        EXPECT_EQ(message.flags, c.flags);
        EXPECT_EQ(ranges(message.missing), c.missing);
    }
}

TEST(MsrpMemoryReceiver, AnAbortedChunkMarksTheMessageAborted)
{
    qor::test::manual_clock clock;
    Chunk first = piece(0, "abc", Continuation::Aborted, 10);
    MemoryReceiver receiver(100, first);
    // The owner asks this first and drops the receiver.
    EXPECT_TRUE(receiver.aborted());
}

TEST(MsrpMemoryReceiver, AChunkWithoutIdIsAMessageByItself)
{
    Chunk alone = piece(0, "hi", Continuation::Complete, 2, "");
    // No receiver or clock is needed: the two bytes match the total of 2, so nothing is flagged or
    // missing.
    const ReceivedMessage message = MemoryReceiver::single(alone);
    EXPECT_EQ(text(message.data), "hi");
    EXPECT_EQ(text(message.contentType.type), "text");
    EXPECT_EQ(message.flags, 0);
    EXPECT_TRUE(message.missing.empty());
}

TEST(MsrpMemoryReceiver, WaitingCountsOnlyWhileNotPaused)
{
    using std::chrono::milliseconds;
    qor::test::manual_clock clock;
    Chunk first = piece(0, "ab", Continuation::More, 6);
    MemoryReceiver receiver(100, first);
    clock.pass(milliseconds(400));
    // Bytes 0-1 have arrived in order and there is no gap, so the 400 ms do not count.
    EXPECT_EQ(receiver.waited(), 0);
    // This leaves bytes 2-3 missing, and the waiting time starts from here.
    receiver.deliver(piece(4, "ef", Continuation::Complete, 6));
    clock.pass(milliseconds(250));
    receiver.pause();
    // A second pause must change nothing: the 250 ms already counted stay, and the 5000 ms that
    // follow are left out.
    receiver.pause();
    clock.pass(milliseconds(5000));
    EXPECT_EQ(receiver.waited(), 250);
    receiver.resume();
    clock.pass(milliseconds(100));
    // The count carries on from where it stopped: 250 + 100.
    EXPECT_EQ(receiver.waited(), 350);
    // Filling the gap completes the message and sets the waiting time back to 0.
    receiver.deliver(piece(2, "cd", Continuation::More, 6));
    EXPECT_EQ(receiver.waited(), 0);
    EXPECT_TRUE(receiver.complete());
}

TEST(MsrpMemoryReceiver, HostileOffsetsNeverWrapNorGrowPastTheMaximum)
{
    qor::test::manual_clock clock;
    // Offset plus length would exceed INT64_MAX, so the end of this chunk cannot be computed by
    // plain addition. It lies far beyond the maximum of 16, which makes the message truncated at
    // once.
    Chunk first = piece(INT64_MAX - 1, "xyz", Continuation::More, INT64_MAX);
    qor::auto_ptr<MemoryReceiver> receiver(new MemoryReceiver(16, first));
    EXPECT_TRUE(receiver->truncated());
    receiver->deliver(piece(0, std::string(40, 'a'), Continuation::More, INT64_MAX));
    const ReceivedMessage message = MemoryReceiver::finish(std::move(receiver));
    EXPECT_EQ(message.data.size(), 16);
    EXPECT_EQ(message.flags, ReceivedMessage::incomplete);
    // The 24 bytes cut from the second chunk, the gap after them and the first chunk merge into
    // one range, whose end stops at INT64_MAX instead of wrapping.
    EXPECT_EQ(ranges(message.missing), (std::vector<Range>{{16, INT64_MAX}}));
}
} // namespace
