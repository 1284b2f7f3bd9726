/*
 * Puts received packets in sequence order and hands them out one at a time, holding back enough
 * audio to cover uneven arrival. put inserts into the sorted queue and thins it when it grows too
 * long; getNext takes from the front, counts a miss at a gap and refills after the queue runs dry.
 * Both compare against mCurrent, which carries the number last played or given up, to tell late
 * packets from missing ones. Packet records circulate by pointer between the queue, mCurrent and
 * the free list.
 */
#include "rtp/Rtp_AdaptiveJitterBuffer.h"

#include "core/qor_incident.h"

#include <algorithm>

namespace Rtp
{
// Until a network delay is reported, the target lies a quarter of the way up the permitted range:
// limits of 160 and 1600 give 160 + 360 = 520.
AdaptiveJitterBuffer::AdaptiveJitterBuffer(Private::IPlayoutMarks* marks, uint32_t clockRate, uint32_t bandwidth,
                                           uint32_t minimumDelay, uint32_t maximumDelay,
                                           qor::array_const_ref<char> name)
    : mMarks(marks),
      mClockRate(clockRate),
      mLongestDelay(clockRate > 0 ? 0xFFFFFFFFu / clockRate : 0xFFFFFFFFu),
      mBandwidth(bandwidth),
      mMinimumDelay(minimumDelay),
      mMaximumDelay(maximumDelay),
      mOptimum(minimumDelay + (maximumDelay - minimumDelay) / 4),
      mName(name)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::AdaptiveJitterBuffer::AdaptiveJitterBuffer")
            .attribute_formatted("Clock Rate", "%{} Hz", mClockRate)
            .attribute_formatted("Bandwidth", "%{}", mBandwidth)
            .attribute_formatted("Min Delay", "%{} TU", mMinimumDelay)
            .attribute_formatted("Max Delay", "%{} TU", mMaximumDelay);
}

uint32_t AdaptiveJitterBuffer::span() const noexcept
{
    if (mQueue.empty())
        return 0;
    const Packet& last = *mQueue.back();
    // Unsigned arithmetic keeps this right when timestamps wrap: first 0xFFFFFF60, last 0 with
    // duration 160, gives 320.
    return last.rtpTimestamp + last.duration - mQueue[0]->rtpTimestamp;
}

void AdaptiveJitterBuffer::setNetworkDelay(int32_t milliseconds)
{
    // The cap keeps the product on the next line within 32 bits; a negative delay counts as 0.
    const uint32_t ms = std::min(uint32_t(std::max(milliseconds, 0)), mLongestDelay);
    const uint32_t variation = ms * mClockRate / 1000;
    // The margin is a quarter of the variation but at least 20 ms. At 8000 Hz, 40 ms gives 320 +
    // 160 = 480 units.
    const uint32_t margin = std::max(variation / 4, mClockRate / 50);
    const uint32_t target = variation > 0xFFFFFFFFu - margin ? 0xFFFFFFFFu : variation + margin;
    mOptimum = std::max(mMinimumDelay, std::min(target, mMaximumDelay));
}

void AdaptiveJitterBuffer::put(qor::array_const_ref<unsigned char> payload, uint64_t arrivalTime, uint32_t rtpTimestamp,
                               uint32_t duration, uint32_t sequenceNumber)
{
    if (sequenceNumber % 100 == 0) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::AdaptiveJitterBuffer::put")
                .message("\nJitter buffer parameters")
                .attribute("Span", span())
                .attribute("Optimum", mOptimum)
                .attribute("Packet Count", mQueue.size())
                .attribute_formatted("Lost Sequence", "%{d},%{d}", mLostStart, mLostCount);
    }
    if (mCurrent && sequenceNumber <= mCurrent->sequenceNumber) {
        // With 11 and 12 given up, mLostStart is 11 and mLostCount 2, so 12 is still accepted. For
        // 9 the unsigned difference wraps to a huge value, and the packet is late.
        if ((mLostStart == 0 && mLostCount == 0) || mLostCount < sequenceNumber - mLostStart) {
            mark(sequenceNumber, Private::IPlayoutMarks::Kind::Late);
            return;
        }
        // One of the packets given up as missing: it becomes the next in sequence.
        mCurrent->sequenceNumber = sequenceNumber - 1;
    }
    if (span() > mMaximumDelay + (mMaximumDelay - mMinimumDelay) / 8 || mQueue.size() >= maximumPacketCount)
        thin();

    // The queue is in ascending order: a binary search keeps insertion cheap on the network thread.
    const auto* found =
        std::lower_bound(mQueue.begin(), mQueue.end(), sequenceNumber,
                         [](const Packet* packet, uint32_t number) { return packet->sequenceNumber < number; });
    const int32_t index = int32_t(found - mQueue.begin());
    // A duplicate is dropped; the copy already queued stays.
    if (index < mQueue.size() && mQueue[index]->sequenceNumber == sequenceNumber)
        return;

    Packet* record;
    if (!mFree.empty()) {
        record = mFree[mFree.size() - 1];
        mFree.pop_back();
    } else {
        mRecords.push_back(qor::auto_ptr<Packet>(new Packet));
        record = mRecords[mRecords.size() - 1].get();
    }
    // One block copy into the reused record's storage.
    record->payload.assign(payload);
    record->arrivalTime = arrivalTime;
    record->rtpTimestamp = rtpTimestamp;
    record->duration = duration;
    record->sequenceNumber = sequenceNumber;
    mQueue.insert(index, record);
    mLastArrival = arrivalTime;
}

// Drops every third packet and renumbers the rest so that no gap appears and the highest number
// stays. From 10 to 15, packets 10 and 13 go, 11 and 12 become 12 and 13, and 14 and 15 keep
// theirs; a current packet 9 becomes 11, so 12 follows it.
void AdaptiveJitterBuffer::thin()
{
    const int32_t n = mQueue.size();
    const uint32_t removed = uint32_t(n + 2) / 3;
    int32_t kept = 0;
    uint32_t removedSoFar = 0;
    // The oldest packet and every third after it go to the free list; each pair between moves down.
    for (int32_t i = 0; i < n; i += 3) {
        mFree.move_range(mFree.size(), mQueue, i, 1);
        ++removedSoFar;
        const int32_t run = std::min(2, n - i - 1);
        for (int32_t k = 1; k <= run; ++k)
            mQueue[i + k]->sequenceNumber += removed - removedSoFar;
        mQueue.move_range(kept, mQueue, i + 1, run);
        kept += run;
    }
    mQueue.pop_back(n - kept);
    if (mCurrent)
        mCurrent->sequenceNumber += removed;
}

void AdaptiveJitterBuffer::release(Packet*& packet)
{
    if (packet)
        mFree.push_back(packet);
    packet = nullptr;
}

void AdaptiveJitterBuffer::mark(uint32_t sequenceNumber, Private::IPlayoutMarks::Kind kind)
{
    if (mMarks)
        mMarks->markPlayout(sequenceNumber, kind);
}

// The normal band is a third either side of the target: for 520, from 347 to 693.
int32_t AdaptiveJitterBuffer::targetStatus(uint32_t current) const noexcept
{
    if (current > mOptimum + mOptimum / 3)
        return AboveTarget;
    if (current < mOptimum - mOptimum / 3)
        return BelowTarget;
    return Normal;
}

void AdaptiveJitterBuffer::countMiss() noexcept
{
    // Needs mCurrent, and must run before the caller advances or releases it, or the run would
    // start at the wrong number.
    if (mLostCount == 0)
        mLostStart = mCurrent->sequenceNumber + 1;
    ++mLostCount;
}

const AdaptiveJitterBuffer::Packet* AdaptiveJitterBuffer::getNext(int32_t& status)
{
    status = Normal;
    const uint32_t current = span();
    if (mRefilling) {
        // Playback resumes at three quarters of the target, but not below the minimum: 390 for a
        // target of 520.
        if (current < std::max(mOptimum - mOptimum / 4, mMinimumDelay)) {
            status = Refilling;
            release(mCurrent);
            ++mLostCount;
            return nullptr;
        }
        mRefilling = false;
    }
    if (current == 0) {
        status = BelowTarget;
        mRefilling = true;
        if (mCurrent) {
            countMiss();
            // Without a current packet, put turns nothing away as late and playback resumes at
            // whatever number is first in the queue.
            release(mCurrent);
        }
        return nullptr;
    }
    if (mCurrent && mQueue[0]->sequenceNumber != mCurrent->sequenceNumber + 1) {
        status = PacketMissing;
        countMiss();
        // The missing packet counts as played.
        ++mCurrent->sequenceNumber;
        mark(mCurrent->sequenceNumber, Private::IPlayoutMarks::Kind::Lost);
        if (mLostCount >= lossGiveUp) {
            // Dropping the current packet ends the wait: the next call skips the sequence check
            // and jumps over the rest of the gap.
            release(mCurrent);
            mLostStart = 0;
            mLostCount = 0;
        }
        return nullptr;
    }
    mLostStart = 0;
    mLostCount = 0;
    release(mCurrent);
    mCurrent = mQueue[0];
    mQueue.erase(0);
    mark(mCurrent->sequenceNumber, Private::IPlayoutMarks::Kind::Played);
    // The span was measured before the packet left the queue, so it includes the packet being
    // returned.
    status = targetStatus(current);
    return mCurrent;
}

const AdaptiveJitterBuffer::Packet* AdaptiveJitterBuffer::peekNext(int32_t& status) const
{
    status = Normal;
    if (mRefilling) {
        status = Refilling;
        return nullptr;
    }
    const uint32_t current = span();
    if (mQueue.empty() || current == 0) {
        status = BelowTarget;
        return nullptr;
    }
    // A gap, or no packet played yet, gives null with status Normal; unlike getNext, no miss is
    // counted.
    if (!mCurrent || mQueue[0]->sequenceNumber != mCurrent->sequenceNumber + 1)
        return nullptr;
    status = targetStatus(current);
    return mQueue[0];
}

void AdaptiveJitterBuffer::reset()
{
    // The loss count may stay as it is, since put reads it only with a current packet, and getNext
    // clears it when it sets one.
    mRefilling = true;
    release(mCurrent);
    for (int32_t i = mQueue.size() - 1; i >= 0; --i)
        release(mQueue[i]);
    mQueue.clear();
}
} // namespace Rtp
