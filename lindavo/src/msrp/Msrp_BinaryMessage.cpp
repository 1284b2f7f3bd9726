#include "msrp/Msrp_BinaryMessage.h"

#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <utility>

namespace Msrp::BinaryMessage
{
namespace
{
// a + b, or endOfData when that would pass it; both are 0 or more.
int64_t addClamped(int64_t a, int64_t b) noexcept
{
    return a > endOfData - b ? endOfData : a + b;
}

// a + b does not pass endOfData; b is 0 or more.
bool fits(int64_t a, int64_t b) noexcept
{
    return a <= endOfData - b;
}
} // namespace

void RangeSet::add(int64_t begin, int64_t end)
{
    if (begin >= end)
        return;
    // The ranges that overlap or touch [begin, end) are those from the first that ends at or after begin on,
    // while they begin at or before end; each merged range leaves the tree, so a long merge is paid for by the
    // adds that made its ranges.
    for (auto at = mByEnd.lower_bound(begin); at != mByEnd.end() && at->value <= end; at = mByEnd.lower_bound(begin)) {
        begin = std::min(begin, at->value);
        end = std::max(end, at->key);
        mLength -= at->key - at->value;
        mByEnd.erase_at(at);
    }
    mByEnd.insert(end, begin);
    mLength += end - begin;
}

void RangeSet::remove(int64_t begin, int64_t end)
{
    if (begin >= end)
        return;
    for (auto at = mByEnd.lower_bound(begin + 1); at != mByEnd.end() && at->value < end;
         at = mByEnd.lower_bound(begin + 1)) {
        const Range cut{at->value, at->key};
        mLength -= cut.end - cut.begin;
        mByEnd.erase_at(at);
        // What lies outside [begin, end) stays; the right part ends the search, the left part lies before it.
        if (cut.begin < begin) {
            mByEnd.insert(begin, cut.begin);
            mLength += begin - cut.begin;
        }
        if (cut.end > end) {
            mByEnd.insert(cut.end, end);
            mLength += cut.end - end;
            return;
        }
    }
}

void RangeSet::subtract(const RangeSet& other)
{
    // One sweep over both sorted sets into a new tree.
    RangeSet rest;
    auto k = other.mByEnd.begin();
    for (const auto& entry : mByEnd) {
        Range r{entry.value, entry.key};
        while (k != other.mByEnd.end() && k->key <= r.begin)
            ++k;
        for (auto m = k; m != other.mByEnd.end() && m->value < r.end; ++m) {
            if (m->value > r.begin)
                rest.add(r.begin, m->value);
            r.begin = std::max(r.begin, m->key);
            if (r.begin >= r.end)
                break;
        }
        if (r.begin < r.end)
            rest.add(r.begin, r.end);
    }
    *this = std::move(rest);
}

void RangeSet::clear() noexcept
{
    mByEnd.clear();
    mLength = 0;
}

Range RangeSet::front() const noexcept
{
    const auto first = mByEnd.begin();
    return Range{first->value, first->key};
}

Range RangeSet::back() const noexcept
{
    // The rightmost node of the tree.
    const qor::hidden::rb_node* n = mByEnd.root();
    while (n->right)
        n = n->right;
    const auto* last = static_cast<const qor::rb_tree_map<int64_t, int64_t>::node*>(n);
    return Range{last->value, last->key};
}

qor::array<Range> RangeSet::ranges() const
{
    qor::array<Range> out;
    out.reserve(size());
    for (const auto& entry : mByEnd)
        out.push_back(Range{entry.value, entry.key});
    return out;
}

qor::auto_ptr<FileStorage> FileStorage::createForWriting(const qor::filesystem2::path& path)
{
    namespace file = qor::filesystem2::file;
    file::open_result::value result = file::open_result::success;
    qor::auto_generic_handle handle =
        file::open(path.to_native(),
                   file::mode::create_new | file::mode::read | file::mode::write | file::mode::share_read, &result);
    if (!handle)
        return {};
    return qor::auto_ptr<FileStorage>(new FileStorage(path, std::move(handle), false));
}

qor::auto_ptr<FileStorage> FileStorage::openForReading(const qor::filesystem2::path& path)
{
    namespace file = qor::filesystem2::file;
    file::open_result::value result = file::open_result::success;
    qor::auto_generic_handle handle =
        file::open(path.to_native(), file::mode::open_existing | file::mode::read | file::mode::share_read, &result);
    if (!handle)
        return {};
    return qor::auto_ptr<FileStorage>(new FileStorage(path, std::move(handle), true));
}

FileStorage::FileStorage(const qor::filesystem2::path& path, qor::auto_generic_handle file, bool keep)
    : mPath(path), mFile(std::move(file)), mKeep(keep)
{
}

FileStorage::~FileStorage()
{
    qor::filesystem2::file::close(mFile);
    if (!mKeep) {
        qor::filesystem2::remove_file_result::value ignored = qor::filesystem2::remove_file_result::success;
        qor::filesystem2::remove_file(mPath.to_native(), &ignored);
    }
}

bool FileStorage::write(int64_t offset, const void* data, int32_t length)
{
    if (offset < 0 || length < 0 || !fits(offset, length))
        return false;
    qor::filesystem2::file::set_position(mFile.get(), offset);
    qor::filesystem2::file::write(mFile.get(), data, length);
    return true;
}

int32_t FileStorage::read(int64_t offset, void* buffer, int32_t length)
{
    if (offset < 0 || length < 0)
        return -1;
    qor::filesystem2::file::set_position(mFile.get(), offset);
    return qor::filesystem2::file::read(mFile.get(), buffer, length);
}

int64_t FileStorage::size()
{
    return qor::filesystem2::file::get_size(mFile.get());
}

void IncomingTransfer::Shared::fail()
{
    state = State::Failed;
    // The record may have been taken out already.
    if (!info) {
        notifier.notify();
        return;
    }
    info->flags |= Info::incomplete;
    const int64_t b = info->storage ? info->storage->begin() : 0;
    int64_t spanEnd = b;
    if (size >= 0)
        spanEnd = addClamped(b, size);
    else if (!received.empty())
        spanEnd = received.back().end;
    if (b < spanEnd) {
        RangeSet gaps;
        gaps.add(b, spanEnd);
        gaps.subtract(received);
        for (const Range& r : gaps.ranges())
            info->missing.add(r.begin, r.end);
    }
    notifier.notify();
}

IncomingTransfer::IncomingTransfer(qor::shared_ptr<Shared> shared) noexcept : mShared(std::move(shared)) {}

IncomingTransfer::~IncomingTransfer()
{
    mShared->notifier.cancel();
    if (mShared->state == State::Running)
        mShared->fail();
}

qor::message::notifier& IncomingTransfer::notifier() noexcept
{
    return mShared->notifier;
}

const TransferShared& IncomingTransfer::shared() const noexcept
{
    return *mShared;
}

int64_t IncomingTransfer::transferredBytes() const noexcept
{
    return mShared->received.length();
}

OutgoingTransfer::OutgoingTransfer(qor::shared_ptr<Shared> shared) noexcept : mShared(std::move(shared)) {}

OutgoingTransfer::~OutgoingTransfer()
{
    mShared->notifier.cancel();
    if (mShared->state == State::Running) {
        mShared->state = State::Failed;
        mShared->notifier.notify();
    }
}

qor::message::notifier& OutgoingTransfer::notifier() noexcept
{
    return mShared->notifier;
}

const TransferShared& OutgoingTransfer::shared() const noexcept
{
    return *mShared;
}

int64_t OutgoingTransfer::transferredBytes() const noexcept
{
    return mShared->sent;
}

qor::shared_ptr<OutgoingTransfer::Shared>
OutgoingTransfer::Shared::make(qor::auto_ptr<Info> info, qor::shared_ptr<qor::message::dispatcher> dispatcher)
{
    qor::shared_ptr<Shared> shared = qor::make_shared<Shared>(std::move(dispatcher));
    Storage& storage = *info->storage;
    // A window that begins past the data's end has nothing to send.
    shared->size =
        std::max<int64_t>((storage.end() != endOfData ? storage.end() : storage.size()) - storage.begin(), 0);
    shared->info = std::move(info);
    return shared;
}

qor::auto_ptr<Info> takeInfo(qor::auto_ptr<Transfer> transfer)
{
    IncomingTransfer* incoming = transfer ? transfer->asIncoming() : nullptr;
    if (!incoming)
        return {};
    const qor::shared_ptr<IncomingTransfer::Shared> shared = incoming->mShared;
    transfer.reset();
    return std::move(shared->info);
}

Receiver::Receiver(qor::shared_ptr<qor::message::dispatcher> dispatcher, Core::Chunk& first)
    : mShared(qor::make_shared<IncomingTransfer::Shared>(std::move(dispatcher)))
{
    mShared->size = first.total;
    qor::auto_ptr<Info> info(new Info);
    info->messageId = first.messageId;
    info->contentType = std::move(first.contentType);
    info->contentDisposition = std::move(first.contentDisposition);
    mShared->info = std::move(info);
}

Receiver::Receiver(StorageFactory& factory, Core::Chunk& first, qor::shared_ptr<qor::message::dispatcher> dispatcher)
    : Receiver(std::move(dispatcher), first)
{
    Info& info = *mShared->info;
    const qor::mime::content_disposition* disposition =
        info.contentDisposition.type.empty() ? nullptr : &info.contentDisposition;
    const std::optional<int64_t> expected = mShared->size >= 0 ? std::optional<int64_t>(mShared->size) : std::nullopt;
    info.storage = factory.createStorage(info, info.contentType, disposition, expected);
    if (info.storage) {
        deliver(first);
        return;
    }
    mEnded = true;
    mShared->fail();
    restartClock();
}

Receiver::Receiver(qor::auto_ptr<Storage> storage, Core::Chunk& first,
                   qor::shared_ptr<qor::message::dispatcher> dispatcher)
    : Receiver(std::move(dispatcher), first)
{
    mShared->info->storage = std::move(storage);
    deliver(first);
}

Receiver::~Receiver()
{
    if (mShared->state == State::Running)
        mShared->fail();
}

qor::auto_ptr<IncomingTransfer> Receiver::transfer() const
{
    return qor::auto_ptr<IncomingTransfer>(new IncomingTransfer(mShared));
}

void Receiver::restartClock() noexcept
{
    if (!mPaused)
        mClock.start();
}

void Receiver::deliver(const Core::Chunk& chunk)
{
    IncomingTransfer::Shared& shared = *mShared;
    if (shared.state != State::Running)
        return;
    Storage& storage = *shared.info->storage;
    const int64_t b = storage.begin();
    const int64_t o = chunk.offset;
    const int64_t n = chunk.data.size();
    bool aborted = chunk.end == Core::Continuation::Aborted;
    if (n > 0) {
        // Offsets near the top must fail the chunk, never wrap.
        if (o < 0 || !fits(b, o) || !fits(b + o, n) || o + n > storage.end() - b ||
            !storage.write(b + o, chunk.data.data(), int32_t(n))) {
            aborted = true;
        } else {
            shared.received.add(b + o, b + o + n);
            if (mEnded) {
                mWaiting = 0;
                restartClock();
            }
        }
    }
    if (aborted) {
        // A chunk that cannot be stored leaves a gap for good: the transfer fails whether or not the end was seen.
        mEnded = true;
        shared.fail();
        restartClock();
    } else if (!mEnded && chunk.end == Core::Continuation::Complete) {
        mEnded = true;
        restartClock();
    }
    if (shared.state == State::Running && completed()) {
        shared.state = State::Complete;
        shared.info->missing.clear();
        shared.notifier.notify();
    }
    shared.notifier.notify();
}

bool Receiver::completed() const noexcept
{
    const RangeSet& received = mShared->received;
    if (!mEnded || received.size() != 1 || !mShared->info || !mShared->info->storage)
        return false;
    const int64_t b = mShared->info->storage->begin();
    return received.front().begin == b && (mShared->size < 0 || received.front().end == addClamped(b, mShared->size));
}

void Receiver::pause() noexcept
{
    if (mPaused)
        return;
    if (mEnded)
        mWaiting += mClock.stop_ms();
    mPaused = true;
}

void Receiver::resume() noexcept
{
    if (!mPaused)
        return;
    mPaused = false;
    if (mEnded)
        mClock.start();
}

int64_t Receiver::waited() const noexcept
{
    return mWaiting + (mEnded && !mPaused && mClock.started() ? mClock.elapsed_ms() : 0);
}

Sender::Sender(qor::shared_ptr<OutgoingTransfer::Shared> shared) : mShared(std::move(shared))
{
    const Info& info = *mShared->info;
    mChunk.messageId = info.messageId;
    mChunk.contentType = info.contentType;
    mChunk.contentDisposition = info.contentDisposition;
    mChunk.data.reserve(chunkCapacity);
    mChunk.end = Core::Continuation::More;
    mChunk.offset = 0;
    mChunk.total = mShared->size;
    prepareNext();
}

Sender::~Sender()
{
    if (mShared->state != State::Running)
        return;
    mShared->state = mChunk.end == Core::Continuation::Complete ? State::Complete : State::Failed;
    notify();
}

void Sender::notify()
{
    mShared->notifier.notify();
}

void Sender::prepareNext()
{
    OutgoingTransfer::Shared& shared = *mShared;
    if (shared.state == State::Running) {
        Storage& storage = *shared.info->storage;
        const int64_t b = storage.begin();
        mChunk.offset += mChunk.data.size();
        shared.sent = mChunk.offset;
        const int64_t offset = mChunk.offset;
        const int64_t total = mChunk.total;
        mChunk.data.resize(chunkCapacity);
        int32_t count = 0;
        if (offset >= 0 && fits(b, offset) && fits(b + offset, chunkCapacity)) {
            const int64_t left = storage.end() - b - offset;
            count = storage.read(b + offset, mChunk.data.data(), int32_t(std::clamp<int64_t>(left, 0, chunkCapacity)));
        }
        if (count < 0) {
            shared.state = State::Failed;
        } else if (total >= 0 && (offset + count > total || (count == 0 && offset < total))) {
            // More than announced, or a storage that ends before the total: sending on would never finish.
            shared.state = State::Failed;
        } else {
            mChunk.data.resize(count);
            if ((total >= 0 && offset + count == total) || (total < 0 && count == 0))
                mChunk.end = Core::Continuation::Complete;
        }
    }
    if (shared.state == State::Failed) {
        mChunk.end = Core::Continuation::Aborted;
        mChunk.data.clear();
    }
    notify();
}

void Sender::complete()
{
    if (mShared->state != State::Running)
        return;
    mChunk.offset += mChunk.data.size();
    mShared->sent = mChunk.offset;
    mShared->state = State::Complete;
    notify();
}

void Sender::fail()
{
    if (mShared->state != State::Running)
        return;
    mShared->state = State::Failed;
    notify();
}
} // namespace Msrp::BinaryMessage
