// The received packets of one audio stream, ordered and held at an adaptive playout delay.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Rtp
{
namespace Private
{
// Receives the playout fate of each sequence number; the implementation takes the stream state's lock. Called on the
// device's render thread as frames play; its implementer outlives the jitter buffer.
class IPlayoutMarks
{
public:
    enum class Kind : int32_t
    {
        Lost = 0,
        Played = 1,
        Late = 2,
    };

    virtual ~IPlayoutMarks() = default;
    virtual void markPlayout(uint32_t sequenceNumber, Kind kind) = 0;
};
} // namespace Private

// The received packets of one audio stream, ordered and held at an adaptive playout delay. Used under its decoder's
// lock, by the network threads that put packets in and the render thread that takes them out; the stream's audio
// decoder holds it.
class AdaptiveJitterBuffer
{
public:
    // One received packet; delays, spans and durations are in timestamp units of the clock rate. A value, held by the
    // buffer.
    struct Packet
    {
        qor::array<unsigned char> payload;
        uint64_t arrivalTime = 0;
        uint32_t rtpTimestamp = 0;
        uint32_t duration = 0;
        uint32_t sequenceNumber = 0;
    };

    enum Status : int32_t
    {
        Normal = 0,
        PacketMissing = 1,
        Refilling = 2,
        AboveTarget = 3,
        BelowTarget = 4,
    };

    // Past this many queued packets the queue is thinned whatever its span, so that equal timestamps or
    // far-ahead sequence numbers cannot grow it without bound.
    static constexpr int32_t maximumPacketCount = 1024;
    // After this many consecutive misses the buffer stops waiting for the gap.
    static constexpr uint32_t lossGiveUp = 100;

    // The marks are borrowed and may be null; the name tags the log entries.
    AdaptiveJitterBuffer(Private::IPlayoutMarks* marks, uint32_t clockRate, uint32_t bandwidth, uint32_t minimumDelay,
                         uint32_t maximumDelay, qor::array_const_ref<char> name = {});
    AdaptiveJitterBuffer(const AdaptiveJitterBuffer&) = delete;
    AdaptiveJitterBuffer& operator=(const AdaptiveJitterBuffer&) = delete;

    void put(qor::array_const_ref<unsigned char> payload, uint64_t arrivalTime, uint32_t rtpTimestamp,
             uint32_t duration, uint32_t sequenceNumber);
    // The packet to play, valid until the next getNext or reset; null when there is none.
    const Packet* getNext(int32_t& status);
    // The next packet in sequence, left queued; null when it is not there.
    const Packet* peekNext(int32_t& status) const;
    void reset();
    // The measured delay variation in milliseconds sets the target delay.
    void setNetworkDelay(int32_t milliseconds);

    uint32_t optimum() const noexcept { return mOptimum; }
    uint32_t span() const noexcept;
    int32_t packetCount() const noexcept { return mQueue.size(); }
    bool refilling() const noexcept { return mRefilling; }

private:
    void thin();
    void release(Packet*& packet);
    void mark(uint32_t sequenceNumber, Private::IPlayoutMarks::Kind kind);
    int32_t targetStatus(uint32_t span) const noexcept;
    void countMiss() noexcept;

    Private::IPlayoutMarks* mMarks;
    uint32_t mClockRate;
    // The most milliseconds whose timestamp units fit 32 bits.
    uint32_t mLongestDelay;
    uint32_t mBandwidth;
    uint32_t mMinimumDelay;
    uint32_t mMaximumDelay;
    uint32_t mOptimum;
    uint64_t mLastArrival = 0;
    // Every record made, reused through the free list; the current packet, the queue and the free list point
    // into them, so that moving a packet is a pointer copy.
    qor::array<qor::auto_ptr<Packet>> mRecords;
    Packet* mCurrent = nullptr;
    bool mRefilling = true;
    qor::array<Packet*> mQueue;
    qor::array<Packet*> mFree;
    uint32_t mLostStart = 0;
    uint32_t mLostCount = 0;
    qor::string mName;
};
} // namespace Rtp
