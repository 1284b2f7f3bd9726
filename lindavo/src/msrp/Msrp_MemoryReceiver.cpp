#include "msrp/Msrp_MemoryReceiver.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Msrp::BinaryMessage
{
MemoryReceiver::MemoryReceiver(int32_t maximumSize, Core::Chunk& first)
    : mMaximumSize(std::max(maximumSize, 0)),
      mTotal(first.total),
      mMessageId(first.messageId),
      mContentType(std::move(first.contentType))
{
    // The announced size is not reserved: any peer may announce the maximum under as many ids as it likes.
    deliver(first);
}

ReceivedMessage MemoryReceiver::single(Core::Chunk& chunk)
{
    ReceivedMessage message;
    message.contentType = std::move(chunk.contentType);
    message.data = std::move(chunk.data);
    return message;
}

void MemoryReceiver::restartClock() noexcept
{
    if (!mPaused)
        mClock.start();
}

void MemoryReceiver::deliver(const Core::Chunk& chunk)
{
    // A SEND without a byte range carries the message from its start.
    const int64_t o = std::max<int64_t>(chunk.offset, 0);
    const int64_t n = chunk.data.size();
    if (n > 0) {
        if (o < mMaximumSize) {
            const int32_t k = int32_t(std::min<int64_t>(n, mMaximumSize - o));
            const int32_t at = int32_t(o);
            // Only a gap before the chunk is filled: the bytes past the end are appended, not filled and copied over.
            if (mData.size() < at)
                mData.resize(at, ' ');
            const int32_t overlap = std::min(mData.size() - at, k);
            std::memcpy(mData.data() + at, chunk.data.data(), size_t(overlap));
            mData.append(qor::array_const_ref<char>(chunk.data.data() + overlap, k - overlap));
            mReceived.add(o, o + n);
        } else {
            // Wholly past the maximum: nothing is kept, but the cut must show; one merged range bounds the set.
            mReceived.add(mMaximumSize, o > endOfData - n ? endOfData : o + n);
        }
        if (mEnded) {
            mWaiting = 0;
            restartClock();
            return;
        }
    }
    if (!mEnded && (chunk.end != Core::Continuation::More || truncated())) {
        mEnded = true;
        mAborted = chunk.end == Core::Continuation::Aborted;
        restartClock();
    }
}

bool MemoryReceiver::complete() const noexcept
{
    return mReceived.size() == 1 && mReceived.front().begin == 0 && (mEnded || mReceived.front().end > mMaximumSize);
}

bool MemoryReceiver::truncated() const noexcept
{
    return !mReceived.empty() && mReceived.back().end > mMaximumSize;
}

int64_t MemoryReceiver::waited() const noexcept
{
    return mWaiting + (mEnded && !mPaused && mClock.started() ? mClock.elapsed_ms() : 0);
}

void MemoryReceiver::pause() noexcept
{
    if (mPaused)
        return;
    if (mEnded)
        mWaiting += mClock.stop_ms();
    mPaused = true;
}

void MemoryReceiver::resume() noexcept
{
    if (!mPaused)
        return;
    mPaused = false;
    if (mEnded)
        mClock.start();
}

ReceivedMessage MemoryReceiver::finish(qor::auto_ptr<MemoryReceiver> receiver)
{
    MemoryReceiver& r = *receiver;
    ReceivedMessage message;
    message.messageId = std::move(r.mMessageId);
    message.contentType = std::move(r.mContentType);
    message.data = std::move(r.mData);
    const RangeSet& received = r.mReceived;
    const bool whole = (received.empty() && r.mTotal <= 0) ||
                       (received.size() == 1 && received.front().begin == 0 && received.front().end <= r.mMaximumSize &&
                        (r.mTotal < 0 || received.front().end == r.mTotal));
    if (!(r.mEnded && !r.mAborted && whole)) {
        message.flags |= ReceivedMessage::incomplete;
        int64_t span = 0;
        if (r.mTotal > 0)
            span = r.mTotal;
        else if (!received.empty())
            span = received.back().end;
        if (span > 0) {
            message.missing.add(0, span);
            r.mReceived.remove(message.data.size(), endOfData);
            message.missing.subtract(r.mReceived);
        }
    }
    receiver.reset();
    return message;
}
} // namespace Msrp::BinaryMessage
