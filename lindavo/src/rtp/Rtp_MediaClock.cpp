/*
 * Produces the RTP timestamps of outgoing streams, starting from a random value. A clock stores
 * the timestamp of its last advance together with the stopwatch reading taken then, and a reading
 * in between adds the units for the time elapsed since. The packet clock moves when its caller
 * advances it, the free-running one by elapsed time. Additions wrap at 32 bits, as RTP timestamps
 * do.
 */
#include "rtp/Rtp_MediaClock.h"

#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"
#include "crypto/qor_random_uniform.h"

#include <algorithm>

namespace Rtp::Private
{
namespace
{
uint32_t randomStart()
{
    const qor::random::uniform::generator_ref generator;
    return generator.next();
}
} // namespace

uint64_t ntpNow() noexcept
{
    return qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now());
}

uint32_t IMediaClock::now(uint64_t& ntpTime)
{
    ntpTime = ntpNow();
    return current();
}

// A step of 160 units over 20000 microseconds gives 160 * 1000 / 20000 = 8 units per millisecond;
// a fraction is dropped.
MediaClock::MediaClock(uint32_t step, uint32_t period)
    : mRatePerMillisecond(period == 0 ? 0 : int32_t(uint64_t(step) * 1000 / period)),
      mTimestamp(randomStart()),
      mLastAdvance(0),
      mStep(step),
      mPeriod(period)
{
    mStopwatch.start();
    mLastAdvance = mStopwatch.elapsed_ms();
}

MediaClock::MediaClock(const MediaClock& other) : IMediaClock()
{
    // Only the other clock needs locking: nobody else can reach this one while it is being
    // constructed.
    const qor::thread::mutex::lock hold(const_cast<MediaClock&>(other).mLock);
    mRatePerMillisecond = other.mRatePerMillisecond;
    mTimestamp = other.mTimestamp;
    mLastAdvance = other.mLastAdvance;
    mStep = other.mStep;
    mPeriod = other.mPeriod;
    mStopwatch = other.mStopwatch;
}

uint32_t MediaClock::advance()
{
    return advanceBy(mStep);
}

uint32_t MediaClock::advanceBy(uint32_t units)
{
    const qor::thread::mutex::lock hold(mLock);
    mLastAdvance = mStopwatch.elapsed_ms();
    mTimestamp += units;
    return mTimestamp;
}

uint32_t MediaClock::current()
{
    const qor::thread::mutex::lock hold(mLock);
    // A zero period turns interpolation off, and would otherwise be a divisor below.
    if (mPeriod == 0)
        return mTimestamp;
    // With 160 units per 20000 microseconds, 10 ms after an advance adds 80 units; from 20 ms on
    // the cap holds it at 160.
    const uint64_t elapsed = uint64_t(std::max<int64_t>(0, mStopwatch.elapsed_ms() - mLastAdvance)) * 1000;
    const uint64_t microseconds = std::min<uint64_t>(elapsed, mPeriod);
    return mTimestamp + uint32_t(microseconds * mStep / mPeriod);
}

MediaClock2::MediaClock2(int32_t ratePerMillisecond)
    : mRatePerMillisecond(ratePerMillisecond), mTimestamp(randomStart()), mLastAdvance(0)
{
    mStopwatch.start();
    mLastAdvance = mStopwatch.elapsed_ms();
}

uint32_t MediaClock2::advanceToNow()
{
    const qor::thread::mutex::lock hold(mLock);
    const int64_t now = mStopwatch.elapsed_ms();
    mTimestamp += uint32_t(uint64_t(now - mLastAdvance) * uint64_t(int64_t(mRatePerMillisecond)));
    mLastAdvance = now;
    return mTimestamp;
}

uint32_t MediaClock2::current()
{
    const qor::thread::mutex::lock hold(mLock);
    return mTimestamp +
           uint32_t(uint64_t(mStopwatch.elapsed_ms() - mLastAdvance) * uint64_t(int64_t(mRatePerMillisecond)));
}
} // namespace Rtp::Private
