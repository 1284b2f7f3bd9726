// The clocks that stamp an outgoing stream's RTP timestamps: one stepped by packets, one free-running.
#pragma once

#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"

#include <cstdint>

namespace Rtp::Private
{
// The wall clock as a 64-bit NTP timestamp.
uint64_t ntpNow() noexcept;

// The clock of an outgoing stream's timestamps. Any thread: each clock takes its own lock; the encoder that stamps with
// it owns it.
class IMediaClock
{
public:
    virtual ~IMediaClock() = default;
    // The present as an NTP timestamp, and the RTP timestamp that belongs to it.
    virtual uint32_t now(uint64_t& ntpTime);
    virtual uint32_t current() = 0;
    // Timestamp units per millisecond.
    virtual int32_t ratePerMillisecond() const noexcept = 0;
};

// Advanced by one packet's units per packet; between packets it interpolates, never past one packet. Any thread; an
// audio encoder owns it.
class MediaClock final : public IMediaClock
{
public:
    // Units per packet and microseconds per packet; the first timestamp is random.
    MediaClock(uint32_t step, uint32_t period);
    // Continues the same timeline with a lock of its own.
    MediaClock(const MediaClock& other);
    MediaClock& operator=(const MediaClock&) = delete;

    uint32_t advance();
    uint32_t advanceBy(uint32_t units);
    uint32_t current() override;
    int32_t ratePerMillisecond() const noexcept override { return mRatePerMillisecond; }

private:
    int32_t mRatePerMillisecond;
    qor::thread::mutex mLock;
    uint32_t mTimestamp QOR_GUARDED_BY(mLock);
    // Stopwatch milliseconds; 64-bit so that a clock outlives 2^31 ms.
    int64_t mLastAdvance QOR_GUARDED_BY(mLock);
    // Fixed from construction.
    uint32_t mStep;
    uint32_t mPeriod;
    qor::time::stopwatch mStopwatch QOR_GUARDED_BY(mLock);
};

// Linear in the milliseconds since construction, without limit. Any thread; a video encoder owns it.
class MediaClock2 final : public IMediaClock
{
public:
    explicit MediaClock2(int32_t ratePerMillisecond);
    MediaClock2(const MediaClock2&) = delete;
    MediaClock2& operator=(const MediaClock2&) = delete;

    // Moves the stored timestamp to the present.
    uint32_t advanceToNow();
    uint32_t current() override;
    int32_t ratePerMillisecond() const noexcept override { return mRatePerMillisecond; }

private:
    int32_t mRatePerMillisecond;
    qor::thread::mutex mLock;
    uint32_t mTimestamp QOR_GUARDED_BY(mLock);
    int64_t mLastAdvance QOR_GUARDED_BY(mLock);
    qor::time::stopwatch mStopwatch QOR_GUARDED_BY(mLock);
};
} // namespace Rtp::Private
