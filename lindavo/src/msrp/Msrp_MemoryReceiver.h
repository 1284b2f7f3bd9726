// Text and other small MSRP messages put together in memory, with their gaps and truncation recorded.
#pragma once

#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_Core.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Msrp::BinaryMessage
{
// A message put together in memory, with its gaps and truncation recorded. A value, handed to the stream's owner.
struct ReceivedMessage
{
    // Not every byte arrived, or some were cut at the maximum size.
    static constexpr int32_t incomplete = 1;

    qor::string messageId;
    qor::mime::content_type contentType;
    // Gaps hold spaces.
    qor::string data;
    int32_t flags = 0;
    // Message positions that never arrived.
    RangeSet missing;
};

// Collects the chunks of one message, in any order, up to a maximum size. Runs on the engine's loop thread; the stream
// that takes the message owns it.
class MemoryReceiver
{
public:
    // The first chunk's content type moves into the receiver.
    MemoryReceiver(int32_t maximumSize, Core::Chunk& first);

    // A chunk without a message id is a message by itself: its content type and data move out of it.
    static ReceivedMessage single(Core::Chunk& chunk);
    // Hands the message up and destroys the receiver.
    static ReceivedMessage finish(qor::auto_ptr<MemoryReceiver> receiver);

    void deliver(const Core::Chunk& chunk);
    // What the assembly takes in memory: it grows with the chunks, never by what the first one announces.
    int64_t heldBytes() const noexcept { return mData.capacity(); }
    bool aborted() const noexcept { return mAborted; }
    bool complete() const noexcept;
    bool truncated() const noexcept;
    // The owner's count of chunks at this assembly's last one: among several, the lowest is the idlest.
    uint64_t lastChunk = 0;
    // Milliseconds since the message ended, not counting pauses.
    int64_t waited() const noexcept;
    // While the MSRP session is suspended.
    void pause() noexcept;
    void resume() noexcept;

private:
    void restartClock() noexcept;

    int32_t mMaximumSize;
    int64_t mTotal;
    qor::string mMessageId;
    qor::mime::content_type mContentType;
    qor::string mData;
    RangeSet mReceived;
    bool mEnded = false;
    bool mAborted = false;
    bool mPaused = false;
    int64_t mWaiting = 0;
    qor::time::stopwatch mClock;
};
} // namespace Msrp::BinaryMessage
