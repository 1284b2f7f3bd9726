/*
 * Checks the transfer of binary messages in chunks, from the range bookkeeping up to files on
 * disk. A Receiver writes chunks to a Storage in any order and tracks the missing ranges, while a
 * Sender cuts a Storage into chunks one at a time. Each shares its state with a transfer object,
 * through which the tests read progress and from which takeInfo extracts the record with its
 * storage. A manual clock drives notifications and waiting times, so nothing depends on real time.
 */
#include "Msrp_TestRelay.h"
#include "Msrp_TestStorage.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include "msrp/Msrp_BinaryMessage.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace
{
using namespace Msrp::BinaryMessage;
using Msrp::Core::Chunk;
using Msrp::Core::Continuation;
using Msrp::Test::Factory;
using Msrp::Test::MemoryStorage;
using Msrp::Test::NotifierCount;
using Msrp::Test::view;

// The largest offset there is. It serves as an open end for windows and as the edge for overflow
// cases.
constexpr int64_t top = INT64_MAX;

// The letter depends only on the absolute position, so a piece made with from equals the same
// slice of the whole. pattern(3, 22) gives "wab". As 2048 % 23 is 1, data misplaced by one full
// chunk shows up as a mismatch.
std::string pattern(int64_t n, int64_t from = 0)
{
    std::string s(size_t(n), '\0');
    for (int64_t i = 0; i < n; ++i)
        s[size_t(i)] = char('a' + (uint64_t(from) + uint64_t(i)) % 23);
    return s;
}

// Fills the chunk with the pattern for its own offset, so chunks put together in any order must
// yield pattern(total). A total of -1 means that no size was stated.
Chunk chunk(int64_t offset, int64_t length, Continuation end, int64_t total, const std::string& id = "m1")
{
    Chunk c;
    c.messageId = view(id);
    c.contentType.type = "application";
    c.contentType.subtype = "octet-stream";
    c.data = view(pattern(length, offset));
    c.end = end;
    c.offset = offset;
    c.total = total;
    return c;
}

// Copies into a standard vector, which can be compared with a literal list in one expectation.
std::vector<Range> ranges(const RangeSet& set)
{
    const qor::array<Range> in = set.ranges();
    return std::vector<Range>(in.begin(), in.end());
}

// Ranges are half-open: the begin belongs to the range and the end does not.
TEST(MsrpRangeSet, MergesCutsAndSubtracts)
{
    RangeSet set;
    set.add(10, 20);
    set.add(30, 40);
    // Touches the end of the first range without overlapping it, and still merges: 10 to 20 and 20
    // to 25 become 10 to 25.
    set.add(20, 25);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{10, 25}, {30, 40}}));
    set.add(5, 5);
    set.add(0, 50);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 50}}));
    // The three cuts split the range, trim its end and trim its start. The second runs past the
    // end at 50 and removes only what is there, which leaves 9 + 25 = 34 bytes.
    set.remove(10, 20);
    set.remove(45, 60);
    set.remove(0, 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{1, 10}, {20, 45}}));
    EXPECT_EQ(set.length(), 34);
    RangeSet other;
    other.add(0, 3);
    other.add(21, 44);
    // The first range loses its head, 1 to 3, and the second loses its middle, so only one byte
    // remains at each of its ends.
    set.subtract(other);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{3, 10}, {20, 21}, {44, 45}}));
    set.remove(set.front().begin, set.front().end);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{20, 21}, {44, 45}}));
    EXPECT_EQ(set.length(), 2);
}

// A million disjoint chunks arriving from the end down, then the gaps between them from the end down: each
// lands in logarithmic time, where a sorted array shifts all that came before it.
TEST(MsrpRangeSet, AMillionDisjointRangesInFallingOrder)
{
    constexpr int64_t n = 1000000;
    RangeSet set;
    // Adds the odd positions, the last first. No two ranges touch, so none merge and the count
    // reaches n.
    for (int64_t i = n - 1; i >= 0; --i)
        set.add(2 * i + 1, 2 * i + 2);
    ASSERT_EQ(set.size(), n);
    EXPECT_EQ(set.length(), n);
    EXPECT_EQ(set.front(), (Range{1, 2}));
    EXPECT_EQ(set.back(), (Range{2 * n - 1, 2 * n}));
    // Each even byte closes the gap between its two neighbours, until one range is left.
    for (int64_t i = n - 1; i >= 0; --i)
        set.add(2 * i, 2 * i + 1);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 2 * n}}));
    // Cut into pieces from the end down and taken away again.
    for (int64_t i = n - 1; i > 0; --i)
        set.remove(2 * i, 2 * i + 1);
    // The loop stops before 0, so byte 0 stays joined to byte 1. The n - 1 cuts leave n pieces
    // with 2n - (n - 1) = n + 1 bytes.
    EXPECT_EQ(set.size(), n);
    EXPECT_EQ(set.length(), n + 1);
    set.remove(0, 2 * n);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.length(), 0);
}

// The set holds the even bytes, so subtracting it from the full span must leave exactly the odd
// ones, the first at 1 and the last at 199999. Adding those to the set closes it into one range.
TEST(MsrpRangeSet, HundredThousandDisjointBytesKeepTheirGaps)
{
    RangeSet set;
    for (int64_t i = 0; i < 100000; ++i)
        set.add(2 * i, 2 * i + 1);
    ASSERT_EQ(set.size(), 100000);
    EXPECT_EQ(set.length(), 100000);
    RangeSet gaps;
    gaps.add(0, 200000);
    gaps.subtract(set);
    ASSERT_EQ(gaps.size(), 100000);
    EXPECT_EQ(gaps.front(), (Range{1, 2}));
    EXPECT_EQ(gaps.back(), (Range{199999, 200000}));
    for (int64_t i = 99999; i >= 0; --i)
        set.add(2 * i + 1, 2 * i + 2);
    EXPECT_EQ(ranges(set), (std::vector<Range>{{0, 200000}}));
}

// One chunk as it arrives: its place in the message, its length and its end mark.
struct Delivery
{
    int64_t offset;
    int64_t length;
    Continuation end;
};

// The first chunk builds the receiver and the others are delivered in order; the remaining fields
// are the expected outcome. An empty missing list does not imply success: an abort after all 200
// bytes fails with nothing missing.
struct ReceiveCase
{
    const char* name;
    int64_t total;
    std::vector<Delivery> chunks;
    State state;
    int64_t transferred;
    std::vector<Range> missing;
};

TEST(MsrpReceiver, ChunksInAnyOrderCompleteOrFail)
{
    const std::vector<ReceiveCase> cases = {
        {"gap filled last",
         5000,
         {{0, 2048, Continuation::More}, {4096, 904, Continuation::Complete}, {2048, 2048, Continuation::More}},
         State::Complete,
         5000,
         {}},
        {"no size stated", -1, {{0, 100, Continuation::Complete}}, State::Complete, 100, {}},
        {"aborted though whole",
         200,
         {{0, 100, Continuation::More}, {100, 100, Continuation::Aborted}},
         State::Failed,
         200,
         {}},
        {"offset and length overflow", top, {{top - 10, 100, Continuation::More}}, State::Failed, 0, {{0, top}}},
        {"negative offset", 10, {{-1, 10, Continuation::Complete}}, State::Failed, 0, {{0, 10}}},
        {"write refused before the end",
         -1,
         {{0, 10, Continuation::More}, {int64_t(1) << 30, 10, Continuation::More}},
         State::Failed,
         10,
         {}},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::manual_clock clock;
        Factory factory;
        // The constructor already handles this chunk, so a bad first offset fails the receiver
        // before any call to deliver.
        Chunk first = chunk(c.chunks[0].offset, c.chunks[0].length, c.chunks[0].end, c.total);
        qor::auto_ptr<Receiver> receiver(new Receiver(factory, first));
        qor::auto_ptr<IncomingTransfer> transfer = receiver->transfer();
        for (size_t i = 1; i < c.chunks.size(); ++i) {
            // Before each further chunk the transfer must still be running. In the first case this
            // holds even after the chunk marked Complete, because bytes 2048 to 4096 are still
            // absent.
            EXPECT_EQ(transfer->shared().state, State::Running);
            receiver->deliver(chunk(c.chunks[i].offset, c.chunks[i].length, c.chunks[i].end, c.total));
        }
        EXPECT_EQ(transfer->shared().state, c.state);
        EXPECT_EQ(receiver->failed(), c.state == State::Failed);
        // The completion test alone ignores a failure.
        if (c.state != State::Failed) {
            EXPECT_EQ(receiver->completed(), c.state == State::Complete);
        }
        EXPECT_EQ(transfer->transferredBytes(), c.transferred);
        const Info& info = *transfer->shared().info;
        EXPECT_EQ(ranges(info.missing), c.missing);
        // A failed transfer is flagged incomplete even where no range is missing, as after an
        // abort or when the total is unknown.
        EXPECT_EQ(info.flags, c.state == State::Failed ? Info::incomplete : 0);
        if (c.state == State::Complete) {
            EXPECT_EQ(factory.last->bytes, pattern(c.transferred));
        }
    }
}

TEST(MsrpReceiver, DestroyedWithAGapFailsWithTheGapMissing)
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Factory factory;
    Chunk first = chunk(0, 2048, Continuation::More, 5000);
    qor::auto_ptr<Receiver> receiver(new Receiver(factory, first));
    EXPECT_EQ(factory.expected, std::optional<int64_t>(5000));
    EXPECT_EQ(factory.typeSeen, "application");
    EXPECT_FALSE(factory.hadDisposition);
    qor::auto_ptr<IncomingTransfer> transfer = receiver->transfer();
    // Attached after the first chunk, so it counts only what follows: one run for the delivery and
    // one for the destruction. Each run needs run_ready, since notifications are queued.
    NotifierCount changes(transfer->notifier());
    receiver->deliver(chunk(4096, 904, Continuation::Complete, 5000));
    clock.run_ready();
    EXPECT_EQ(changes.runs, 1);
    receiver.reset();
    clock.run_ready();
    EXPECT_EQ(changes.runs, 2);
    EXPECT_EQ(transfer->shared().state, State::Failed);
    // The end mark arrived but the middle did not, so destruction turns a running transfer into a
    // failed one and records the hole.
    EXPECT_EQ(ranges(transfer->shared().info->missing), (std::vector<Range>{{2048, 4096}}));
    EXPECT_EQ(transfer->shared().info->flags, Info::incomplete);
}

// When the factory gives no storage, the receiver fails in its constructor with the whole message
// missing, and later chunks are ignored without being counted.
TEST(MsrpReceiver, WithoutStorageFailsAtOnce)
{
    qor::test::manual_clock clock;
    Factory factory;
    factory.refuse = true;
    Chunk first = chunk(0, 10, Continuation::More, 30);
    Receiver receiver(factory, first);
    EXPECT_TRUE(receiver.failed());
    qor::auto_ptr<IncomingTransfer> transfer = receiver.transfer();
    EXPECT_EQ(ranges(transfer->shared().info->missing), (std::vector<Range>{{0, 30}}));
    receiver.deliver(chunk(10, 20, Continuation::Complete, 30));
    EXPECT_EQ(transfer->transferredBytes(), 0);
}

TEST(MsrpReceiver, ResumedWindowWritesAfterItsBegin)
{
    qor::test::manual_clock clock;
    qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
    // The receiver takes ownership of the storage below, so this plain pointer is how the test
    // looks inside it.
    MemoryStorage* store = storage.get();
    store->bytes = std::string(1000, 'x');
    // Message offsets count from the window's begin: offset 0 lands at byte 1000 and offset 500 at
    // byte 1500. The 1000 bytes already stored stay in front.
    storage->setRange(1000, top);
    Chunk first = chunk(0, 500, Continuation::More, 1000);
    Receiver receiver(qor::auto_ptr<Storage>(std::move(storage)), first);
    EXPECT_EQ(store->bytes.size(), 1500u);
    EXPECT_EQ(store->bytes.substr(1000), pattern(500));
    EXPECT_FALSE(receiver.completed());
    receiver.deliver(chunk(500, 500, Continuation::Complete, 1000));
    EXPECT_TRUE(receiver.completed());
    EXPECT_EQ(receiver.transfer()->shared().state, State::Complete);
}

// Takes ownership of the storage and wraps it in a record for sending. The message id set here is
// the one the sender's chunks must carry.
qor::auto_ptr<Info> infoOn(qor::auto_ptr<Storage> storage)
{
    qor::auto_ptr<Info> info(new Info);
    info->messageId = "out1";
    info->contentType.type = "text";
    info->contentType.subtype = "plain";
    info->storage = std::move(storage);
    return info;
}

TEST(MsrpReceiver, AChunkPastTheWindowFailsBeforeTheEnd)
{
    qor::test::manual_clock clock;
    qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
    MemoryStorage* store = storage.get();
    storage->setRange(0, 100);
    Chunk first = chunk(0, 50, Continuation::More, -1);
    Receiver receiver(qor::auto_ptr<Storage>(std::move(storage)), first);
    // 50 + 51 is one byte past the window's end at 100, so the chunk is refused whole and no part
    // of it is written.
    receiver.deliver(chunk(50, 51, Continuation::More, -1));
    EXPECT_TRUE(receiver.failed());
    EXPECT_EQ(store->writes, 1);
    // This chunk would fit, but a failure is final: neither the write count nor the transferred
    // bytes move.
    receiver.deliver(chunk(50, 50, Continuation::Complete, -1));
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(receiver.transfer()->transferredBytes(), 50);
}

TEST(MsrpSender, AWindowPastTheDataSendsOneEmptyLastChunk)
{
    qor::test::manual_clock clock;
    qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
    storage->bytes = pattern(10);
    storage->setRange(top - 5, top - 1);
    qor::shared_ptr<OutgoingTransfer::Shared> shared =
        OutgoingTransfer::Shared::make(infoOn(qor::auto_ptr<Storage>(std::move(storage))));
    // A stated end fixes the size by itself, 4 bytes here, although the storage holds only 10
    // bytes far below the window.
    EXPECT_EQ(shared->size, 4);
    Sender sender(shared);
    // The read position would pass the top: nothing is read, and a known total then fails.
    EXPECT_EQ(sender.chunk().end, Continuation::Aborted);
    qor::auto_ptr<MemoryStorage> beyond(new MemoryStorage);
    beyond->bytes = pattern(10);
    beyond->setRange(20, top);
    qor::shared_ptr<OutgoingTransfer::Shared> empty =
        OutgoingTransfer::Shared::make(infoOn(qor::auto_ptr<Storage>(std::move(beyond))));
    // With an open end the size comes from the data instead. The window begins at 20, past the 10
    // bytes stored, so it is 0 rather than negative.
    EXPECT_EQ(empty->size, 0);
    Sender last(empty);
    EXPECT_EQ(last.chunk().end, Continuation::Complete);
    EXPECT_TRUE(last.chunk().data.empty());
}

TEST(MsrpReceiver, WaitingCountsOnlyWhileNotPaused)
{
    using std::chrono::milliseconds;
    qor::test::manual_clock clock;
    Factory factory;
    Chunk first = chunk(0, 10, Continuation::More, 30);
    Receiver receiver(factory, first);
    clock.pass(milliseconds(500));
    // Time does not count yet, because the chunk marked as the last has not arrived and more data
    // is due in the normal course.
    EXPECT_EQ(receiver.waited(), 0);
    // The last chunk arrives with bytes 10 to 20 missing, which starts the wait. It counts 300 ms,
    // skips the paused 1000 ms, and reaches 500 after the resume.
    receiver.deliver(chunk(20, 10, Continuation::Complete, 30));
    clock.pass(milliseconds(300));
    receiver.pause();
    clock.pass(milliseconds(1000));
    EXPECT_EQ(receiver.waited(), 300);
    receiver.resume();
    clock.pass(milliseconds(200));
    EXPECT_EQ(receiver.waited(), 500);
    // A late chunk starts the wait again.
    receiver.deliver(chunk(10, 5, Continuation::More, 30));
    EXPECT_EQ(receiver.waited(), 0);
}

// What the sender's current chunk must look like at one step.
struct SendStep
{
    int64_t offset;
    int32_t length;
    Continuation end;
};

// readableEnd is where the storage's reads stop, whatever its size says. growTo is the size the
// data takes on after set-up, with 0 for no change.
struct SendCase
{
    const char* name;
    int64_t fileSize;
    int64_t readableEnd;
    int64_t growTo;
    std::vector<SendStep> steps;
    State state;
    int64_t sent;
};

TEST(MsrpSender, CutsTheStorageIntoChunks)
{
    const std::vector<SendCase> cases = {
        {"5000 bytes",
         5000,
         top,
         0,
         {{0, 2048, Continuation::More}, {2048, 2048, Continuation::More}, {4096, 904, Continuation::Complete}},
         State::Complete,
         5000},
        {"empty", 0, top, 0, {{0, 0, Continuation::Complete}}, State::Complete, 0},
        {"grows after set-up",
         3000,
         top,
         5000,
         {{0, 2048, Continuation::More}, {2048, 0, Continuation::Aborted}},
         State::Failed,
         2048},
        {"ends early",
         5000,
         2048,
         0,
         {{0, 2048, Continuation::More}, {2048, 0, Continuation::Aborted}},
         State::Failed,
         2048},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::manual_clock clock;
        qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
        MemoryStorage* store = storage.get();
        store->bytes = pattern(c.fileSize);
        store->readableEnd = c.readableEnd;
        // The size is fixed here, before the data grows below. A change after this point must end
        // in an abort, not in a longer message.
        qor::shared_ptr<OutgoingTransfer::Shared> shared =
            OutgoingTransfer::Shared::make(infoOn(qor::auto_ptr<Storage>(std::move(storage))));
        EXPECT_EQ(shared->size, c.fileSize);
        store->bytes = pattern(c.growTo > 0 ? c.growTo : c.fileSize);
        OutgoingTransfer transfer(shared);
        Sender sender(shared);
        std::string sentData;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Chunk& current = sender.chunk();
            EXPECT_EQ(current.offset, c.steps[i].offset) << i;
            EXPECT_EQ(current.data.size(), c.steps[i].length) << i;
            EXPECT_EQ(current.end, c.steps[i].end) << i;
            EXPECT_EQ(current.total, c.fileSize);
            EXPECT_EQ(std::string(current.messageId.data(), size_t(current.messageId.size())), "out1");
            sentData.append(current.data.data(), size_t(current.data.size()));
            // The current chunk is checked and copied before the sender moves on. An aborted chunk
            // is followed by neither call, since the sender has already failed by then.
            if (current.end == Continuation::More)
                sender.prepareNext();
            else if (current.end == Continuation::Complete)
                sender.complete();
        }
        EXPECT_EQ(transfer.shared().state, c.state);
        EXPECT_EQ(transfer.transferredBytes(), c.sent);
        if (c.state == State::Complete) {
            EXPECT_EQ(sentData, pattern(c.fileSize));
        }
    }
}

// The constructor prepares the first chunk, so the failed read shows at once, in the chunk and in
// the shared state, before anything is sent.
TEST(MsrpSender, AReadErrorGivesAnAbortChunkThatIsNeverSent)
{
    qor::test::manual_clock clock;
    qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
    storage->bytes = pattern(10);
    storage->failReads = true;
    qor::shared_ptr<OutgoingTransfer::Shared> shared =
        OutgoingTransfer::Shared::make(infoOn(qor::auto_ptr<Storage>(std::move(storage))));
    Sender sender(shared);
    EXPECT_EQ(sender.chunk().end, Continuation::Aborted);
    EXPECT_EQ(sender.chunk().offset, 0);
    EXPECT_TRUE(sender.chunk().data.empty());
    EXPECT_EQ(shared->state, State::Failed);
}

TEST(MsrpSender, OutcomesAndDestructionSetTheState)
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    // Gives each block below a fresh transfer of 3000 bytes, which makes two chunks: 2048 bytes,
    // then 952 marked Complete.
    auto start = [] {
        qor::auto_ptr<MemoryStorage> storage(new MemoryStorage);
        storage->bytes = pattern(3000);
        return OutgoingTransfer::Shared::make(infoOn(qor::auto_ptr<Storage>(std::move(storage))));
    };
    {
        qor::shared_ptr<OutgoingTransfer::Shared> shared = start();
        qor::auto_ptr<OutgoingTransfer> transfer(new OutgoingTransfer(shared));
        Sender sender(shared);
        NotifierCount changes(transfer->notifier());
        sender.fail();
        clock.run_ready();
        EXPECT_EQ(changes.runs, 1);
        EXPECT_EQ(shared->state, State::Failed);
    }
    {
        // The last chunk was prepared: a sender dropped then counts as done.
        qor::shared_ptr<OutgoingTransfer::Shared> shared = start();
        qor::auto_ptr<Sender> sender(new Sender(shared));
        sender->prepareNext();
        ASSERT_EQ(sender->chunk().end, Continuation::Complete);
        sender.reset();
        EXPECT_EQ(shared->state, State::Complete);
    }
    {
        qor::shared_ptr<OutgoingTransfer::Shared> shared = start();
        qor::auto_ptr<Sender> sender(new Sender(shared));
        // Dropped while its chunk is still marked More, the sender leaves data unsent, so the
        // transfer fails.
        sender.reset();
        EXPECT_EQ(shared->state, State::Failed);
    }
    {
        qor::shared_ptr<OutgoingTransfer::Shared> shared = start();
        Sender sender(shared);
        qor::auto_ptr<Transfer> transfer(new OutgoingTransfer(shared));
        EXPECT_EQ(transfer->asOutgoing(), transfer.get());
        EXPECT_EQ(transfer->asIncoming(), nullptr);
        // An outgoing transfer yields no record. It is used up by the call all the same, which
        // fails the transfer, and the sender that is still alive learns of it at its next chunk.
        EXPECT_FALSE(takeInfo(std::move(transfer)));
        EXPECT_EQ(shared->state, State::Failed);
        sender.prepareNext();
        EXPECT_EQ(sender.chunk().end, Continuation::Aborted);
    }
}

qor::filesystem2::path pathOf(const std::filesystem::path& p)
{
    qor::filesystem2::path out;
    out.parse_utf8(view(p.string()));
    return out;
}

// A file created for writing is deleted with its storage object unless keep() was called, while a
// file opened for reading is left alone.
TEST(MsrpFileStorage, CreatedFilesGoUnlessKeptAndSourcesStay)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    {
        qor::auto_ptr<FileStorage> storage = FileStorage::createForWriting(pathOf(folder / "a.bin"));
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->begin(), 0);
        EXPECT_EQ(storage->end(), top);
        // Writing 3 bytes at offset 3 of an empty file leaves a hole in front, so the size is 6.
        EXPECT_TRUE(storage->write(3, "xyz", 3));
        EXPECT_EQ(storage->size(), 6);
        struct stat info = {};
        ASSERT_EQ(::stat((folder / "a.bin").c_str(), &info), 0);
        // Only the owner may read or write a received file.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // An existing file is refused rather than overwritten.
        EXPECT_FALSE(FileStorage::createForWriting(pathOf(folder / "a.bin")));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
    {
        qor::auto_ptr<FileStorage> storage = FileStorage::createForWriting(pathOf(folder / "b.bin"));
        ASSERT_TRUE(storage);
        storage->keep();
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "b.bin"));
    folder.write("src.txt", "hello");
    {
        qor::auto_ptr<FileStorage> storage = FileStorage::openForReading(pathOf(folder / "src.txt"));
        ASSERT_TRUE(storage);
        char buffer[8] = {};
        // A read near the end returns what is left, 4 of the 8 bytes asked for, and a read at the
        // end returns 0 rather than an error.
        EXPECT_EQ(storage->read(1, buffer, 8), 4);
        EXPECT_EQ(std::string(buffer, 4), "ello");
        EXPECT_EQ(storage->read(5, buffer, 8), 0);
    }
    EXPECT_EQ(folder.read("src.txt"), "hello");
    EXPECT_FALSE(FileStorage::openForReading(pathOf(folder / "none.txt")));
}

TEST(MsrpFileStorage, WritesAndReadsPastTwoGibibytes)
{
    qor::test::temp_folder folder;
    qor::auto_ptr<FileStorage> storage = FileStorage::createForWriting(pathOf(folder / "sparse.bin"));
    ASSERT_TRUE(storage);
    // 3 GiB does not fit in a signed 32-bit offset, so a narrowed offset anywhere on the way would
    // fail here.
    const int64_t at = int64_t(3) << 30;
    EXPECT_TRUE(storage->write(at, "far", 3));
    EXPECT_EQ(storage->size(), at + 3);
    char buffer[3] = {};
    EXPECT_EQ(storage->read(at, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "far");
    // The end of this write would pass the largest offset, so it must be refused before the sum
    // overflows. A negative offset is refused too.
    EXPECT_FALSE(storage->write(top - 1, "xy", 2));
    EXPECT_FALSE(storage->write(-1, "x", 1));
}

TEST(MsrpTransfer, TakeInfoAfterABrokenDownloadResumesFromTheFirstGap)
{
    qor::test::manual_clock clock;
    qor::test::temp_folder folder;
    const std::string whole = pattern(5000);
    qor::auto_ptr<FileStorage> file = FileStorage::createForWriting(pathOf(folder / "in.bin"));
    ASSERT_TRUE(file);
    Chunk first = chunk(0, 2048, Continuation::More, 5000);
    qor::auto_ptr<Receiver> receiver(new Receiver(qor::auto_ptr<Storage>(std::move(file)), first));
    // Moves ownership over to a pointer to the base type, which is what takeInfo accepts.
    qor::auto_ptr<Transfer> transfer(receiver->transfer().release());
    receiver->deliver(chunk(4096, 904, Continuation::Complete, 5000));
    // The receiver goes first, so the transfer has already failed and its missing ranges are
    // recorded when the record is taken.
    receiver.reset();
    qor::auto_ptr<Info> info = takeInfo(std::move(transfer));
    ASSERT_TRUE(info && info->storage);
    ASSERT_EQ(ranges(info->missing), (std::vector<Range>{{2048, 4096}}));
    const int64_t resumeAt = info->missing.front().begin;
    qor::auto_ptr<Storage> storage = std::move(info->storage);
    // Everything from the first gap on is sent again, 5000 - 2048 = 2952 bytes, so the tail
    // already stored from 4096 is simply overwritten.
    storage->setRange(resumeAt, top);
    // The rest comes as a new message of 2952 bytes.
    Chunk rest;
    rest.messageId = "m2";
    // Built by hand because the new message starts at offset 0 while its bytes continue the old
    // pattern from 2048, which chunk() cannot express.
    rest.data = view(whole.substr(2048));
    rest.end = Continuation::Complete;
    rest.offset = 0;
    rest.total = 2952;
    Receiver second(std::move(storage), rest);
    EXPECT_TRUE(second.completed());
    qor::auto_ptr<IncomingTransfer> done = second.transfer();
    // Without this the file would be deleted with its storage, and there would be nothing to read
    // back below.
    done->shared().info->storage->keep();
    done.reset();
    EXPECT_EQ(folder.read("in.bin"), whole);
}

// Taking the record also takes the storage away, so the living receiver must fail and refuse what
// still arrives, even the chunk that would have filled bytes 10 to 30.
TEST(MsrpTransfer, TakingTheRecordWhileTheReceiverLivesFailsIt)
{
    qor::test::manual_clock clock;
    Factory factory;
    Chunk first = chunk(0, 10, Continuation::More, 30);
    Receiver receiver(factory, first);
    qor::auto_ptr<Info> info = takeInfo(qor::auto_ptr<Transfer>(receiver.transfer().release()));
    ASSERT_TRUE(info);
    EXPECT_EQ(ranges(info->missing), (std::vector<Range>{{10, 30}}));
    EXPECT_TRUE(receiver.failed());
    receiver.deliver(chunk(10, 20, Continuation::Complete, 30));
    EXPECT_FALSE(receiver.completed());
}
} // namespace
