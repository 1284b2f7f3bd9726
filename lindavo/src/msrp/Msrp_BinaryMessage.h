// Binary content over MSRP: byte-range sets, transfer storages, the receiver and sender of one message and the
// handles through which owners watch a transfer.
#pragma once

#include "msrp/Msrp_Core.h"

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>
#include <optional>

namespace Msrp::BinaryMessage
{
// Up to the end of the data.
constexpr int64_t endOfData = INT64_MAX;

// A range of byte positions [begin, end). A value.
struct Range
{
    int64_t begin = 0;
    int64_t end = 0;

    friend bool operator==(const Range&, const Range&) = default;
};

// Sorted disjoint ranges [begin, end); ranges that overlap or touch are merged, empty ones never stored. A range
// is added or removed in logarithmic time, whatever the order in which they come. A value, kept by a
// transfer's record.
class RangeSet
{
public:
    void add(int64_t begin, int64_t end);
    void remove(int64_t begin, int64_t end);
    void subtract(const RangeSet& other);
    void clear() noexcept;

    int32_t size() const noexcept { return mByEnd.size(); }
    bool empty() const noexcept { return mByEnd.empty(); }
    // The lowest and the highest range; the set must not be empty.
    Range front() const noexcept;
    Range back() const noexcept;
    // The ranges in order, copied.
    qor::array<Range> ranges() const;
    // The sum of the ranges' lengths.
    int64_t length() const noexcept { return mLength; }

private:
    // The begin of each range under its end: the first range that ends at or after a position is one lookup.
    qor::rb_tree_map<int64_t, int64_t> mByEnd;
    int64_t mLength = 0;
};

// A byte store with a window: message position p lives at storage position begin + p. Runs on the engine's loop thread;
// the transfer's record owns it.
class Storage
{
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    virtual ~Storage() = default;

    virtual bool write(int64_t offset, const void* data, int32_t length) = 0;
    // The count read, 0 at the end of the data, negative on failure.
    virtual int32_t read(int64_t offset, void* buffer, int32_t length) = 0;
    virtual int64_t size() = 0;
    // The stored data survives the storage.
    virtual void keep() = 0;

    void setRange(int64_t begin, int64_t end) noexcept
    {
        mBegin = begin;
        mEnd = end;
    }
    int64_t begin() const noexcept { return mBegin; }
    int64_t end() const noexcept { return mEnd; }

private:
    int64_t mBegin = 0;
    int64_t mEnd = endOfData;
};

// A storage on one file; the file is removed with the storage unless kept. Owned like every storage.
class FileStorage final : public Storage
{
public:
    // A new file (refused when one exists), readable by others; none on any failure.
    static qor::auto_ptr<FileStorage> createForWriting(const qor::filesystem2::path& path);
    // An existing file, kept: a source is never removed.
    static qor::auto_ptr<FileStorage> openForReading(const qor::filesystem2::path& path);
    ~FileStorage() override;

    // Any position below 2^63 - 1; failures of the file calls raise the platform error.
    bool write(int64_t offset, const void* data, int32_t length) override;
    int32_t read(int64_t offset, void* buffer, int32_t length) override;
    int64_t size() override;
    void keep() override { mKeep = true; }

    const qor::filesystem2::path& path() const noexcept { return mPath; }

private:
    FileStorage(const qor::filesystem2::path& path, qor::auto_generic_handle file, bool keep);

    qor::filesystem2::path mPath;
    qor::auto_generic_handle mFile;
    bool mKeep;
};

enum class State : int32_t
{
    Running = 0,
    Failed = 1,
    Complete = 2,
};

// One transfer's record; it dies with the transfer's shared state unless taken out, and its storage with it. Loop
// thread only.
struct Info
{
    // An incoming transfer ended without completing.
    static constexpr int32_t incomplete = 1;

    qor::string messageId;
    qor::mime::content_type contentType;
    qor::mime::content_disposition contentDisposition;
    qor::auto_ptr<Storage> storage;
    int32_t flags = 0;
    // Of an ended incoming transfer: the storage positions of the expected span that never arrived.
    RangeSet missing;
};

// What both directions' shared states begin with; size is the expected size coming in, the total going out. Shared by
// the transfer's handle and its receiver or sender, on the loop thread.
struct TransferShared
{
    TransferShared(const TransferShared&) = delete;
    TransferShared& operator=(const TransferShared&) = delete;

    qor::message::notifier notifier;
    State state = State::Running;
    qor::auto_ptr<Info> info;
    int64_t size = -1;

protected:
    explicit TransferShared(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
        : notifier(std::move(dispatcher))
    {
    }
    ~TransferShared() = default;
};

class IncomingTransfer;
class OutgoingTransfer;

// The owner's handle on one transfer. Runs on the engine's loop thread; the owner holds it, such as the phone's binary
// message.
class Transfer
{
public:
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    virtual ~Transfer() = default;
    virtual IncomingTransfer* asIncoming() noexcept { return nullptr; }
    virtual OutgoingTransfer* asOutgoing() noexcept { return nullptr; }
    // Posts once on the next change: a chunk delivered or prepared, or a state change.
    virtual qor::message::notifier& notifier() noexcept = 0;
    virtual const TransferShared& shared() const noexcept = 0;
    virtual int64_t transferredBytes() const noexcept = 0;
};

// The handle on a file coming in. Owned like every transfer handle.
class IncomingTransfer final : public Transfer
{
public:
    class Shared;

    explicit IncomingTransfer(qor::shared_ptr<Shared> shared) noexcept;
    // A running transfer fails.
    ~IncomingTransfer() override;
    IncomingTransfer* asIncoming() noexcept override { return this; }
    qor::message::notifier& notifier() noexcept override;
    const TransferShared& shared() const noexcept override;
    // The received bytes.
    int64_t transferredBytes() const noexcept override;

private:
    friend qor::auto_ptr<Info> takeInfo(qor::auto_ptr<Transfer> transfer);
    qor::shared_ptr<Shared> mShared;
};

// What an incoming transfer's handle and its receiver share. Shared by both, on the loop thread.
class IncomingTransfer::Shared final : public TransferShared
{
public:
    explicit Shared(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
        : TransferShared(std::move(dispatcher))
    {
    }

    // Failed, flagged incomplete, with the expected span's gaps in the Info's missing set.
    void fail();

    // Storage positions.
    RangeSet received;
};

// The handle on a file going out. Owned like every transfer handle.
class OutgoingTransfer final : public Transfer
{
public:
    class Shared;

    explicit OutgoingTransfer(qor::shared_ptr<Shared> shared) noexcept;
    // A running transfer fails.
    ~OutgoingTransfer() override;
    OutgoingTransfer* asOutgoing() noexcept override { return this; }
    qor::message::notifier& notifier() noexcept override;
    const TransferShared& shared() const noexcept override;
    int64_t transferredBytes() const noexcept override;

private:
    qor::shared_ptr<Shared> mShared;
};

// What an outgoing transfer's handle and its sender share. Shared by both, on the loop thread.
class OutgoingTransfer::Shared final : public TransferShared
{
public:
    // The Info's storage must be set; the total is the window's length, or up to the data's size.
    static qor::shared_ptr<Shared> make(qor::auto_ptr<Info> info,
                                        qor::shared_ptr<qor::message::dispatcher> dispatcher = {});

    explicit Shared(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
        : TransferShared(std::move(dispatcher))
    {
    }

    int64_t sent = 0;
};

// Takes the record out of an incoming transfer, failing it first when it still runs; none for outgoing ones.
qor::auto_ptr<Info> takeInfo(qor::auto_ptr<Transfer> transfer);

// Supplied by the owner of a message stream: where an incoming message is stored. Called on the engine's loop thread;
// the owner keeps it for the stream's life.
class StorageFactory
{
public:
    virtual ~StorageFactory() = default;
    virtual qor::auto_ptr<Storage> createStorage(Info& info, const qor::mime::content_type& type,
                                                 const qor::mime::content_disposition* disposition,
                                                 std::optional<int64_t> expectedSize) = 0;
};

// Writes the chunks of one incoming message, in any order, into a storage. Runs on the engine's loop thread; the stream
// that takes the message owns it.
class Receiver
{
public:
    // The first chunk's content type and disposition move into the Info.
    Receiver(StorageFactory& factory, Core::Chunk& first, qor::shared_ptr<qor::message::dispatcher> dispatcher = {});
    Receiver(qor::auto_ptr<Storage> storage, Core::Chunk& first,
             qor::shared_ptr<qor::message::dispatcher> dispatcher = {});
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // A running transfer fails.
    ~Receiver();

    // A new handle on the transfer for whoever watches it.
    qor::auto_ptr<IncomingTransfer> transfer() const;
    void deliver(const Core::Chunk& chunk);
    bool failed() const noexcept { return mShared->state == State::Failed; }
    bool completed() const noexcept;
    // While the MSRP session is suspended, the time since the message ended stands still.
    void pause() noexcept;
    void resume() noexcept;
    int64_t waited() const noexcept;

private:
    explicit Receiver(qor::shared_ptr<qor::message::dispatcher> dispatcher, Core::Chunk& first);
    void restartClock() noexcept;

    qor::shared_ptr<IncomingTransfer::Shared> mShared;
    bool mEnded = false;
    bool mPaused = false;
    int64_t mWaiting = 0;
    qor::time::stopwatch mClock;
};

// Cuts a storage into chunks of at most 2048 bytes, one outcome at a time. Runs on the engine's loop thread; the stream
// that sends the message owns it.
class Sender
{
public:
    static constexpr int32_t chunkCapacity = Core::PrivateSession::chunkSize;

    // The current chunk is then the first one.
    explicit Sender(qor::shared_ptr<OutgoingTransfer::Shared> shared);
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // A running transfer completes when its last chunk was prepared, else it fails.
    ~Sender();

    // Its offset is the send position; an abort chunk at offset 0 means nothing was sent.
    const Core::Chunk& chunk() const noexcept { return mChunk; }
    // After a positive outcome of a chunk with more to come.
    void prepareNext();
    // After a positive outcome of the last chunk.
    void complete();
    void fail();

private:
    void notify();

    qor::shared_ptr<OutgoingTransfer::Shared> mShared;
    Core::Chunk mChunk;
};
} // namespace Msrp::BinaryMessage
