#include "Bridge/Services_ToneFeed.h"

#include "Call/Call_Repository.h"
#include "Call/Call_State.h"
#include "core/qor_thread_check.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Services
{
namespace
{
template <typename Predicate>
void removeWhere(ToneFeedList& list, Predicate predicate)
{
    for (int32_t i = list.size(); i-- > 0;)
        if (predicate(*list[i]))
            list.erase(i);
}
#if QOR_THREAD_CHECKS
thread_local bool tHoldsBridgeLock = false;
#endif
} // namespace

SoleLock::SoleLock(std::mutex& mutex) : mMutex(mutex)
{
#if QOR_THREAD_CHECKS
    QOR_ASSERT(!tHoldsBridgeLock);
    tHoldsBridgeLock = true;
#endif
    mMutex.lock();
}

SoleLock::~SoleLock()
{
    mMutex.unlock();
#if QOR_THREAD_CHECKS
    tHoldsBridgeLock = false;
#endif
}

ToneFeed::ToneFeed(qor::auto_ptr<ToneGenerator::Base> generator, Call::CallEventPointer callEvent, qor::string groupTag)
    : event(std::move(callEvent)), tag(std::move(groupTag)), mGenerator(std::move(generator))
{
}

void ToneFeed::start()
{
    if (mState != New || !mGenerator)
        return;
    mStopwatch.start();
    if (fadeInTime > 0) {
        mState = FadingIn;
        mDeadline = fadeInTime;
        if (mGenerator->mFadeInStep == 0 && mGenerator->sampleRate() > 0) {
            mGenerator->mFadeInGain = 0;
            mGenerator->mFadeInStep = 1000.0f / (float(fadeInTime) * mGenerator->sampleRate());
        }
    } else {
        mState = Playing;
        mDeadline = holdTime;
    }
}

void ToneFeed::stop()
{
    if (!mGenerator || mState == New || mState == StopDuringFadeIn || mState == FadingOut || mState == Done)
        return;
    const int64_t now = mStopwatch.elapsed_ms();
    if (fadeOutTime <= 0 && (playTime == 0 || now >= fadeInTime + playTime)) {
        mState = Done;
        return;
    }
    if (mState == FadingIn)
        mState = StopDuringFadeIn;
    mDeadline = std::max<int64_t>(fadeInTime + playTime, now);
}

void ToneFeed::mix(int16_t* buffer, int32_t count)
{
    const int64_t now = mStopwatch.elapsed_ms();
    if (mState == FadingIn && now > mDeadline) {
        mState = Playing;
        mDeadline = holdTime != 0 ? mDeadline + std::max(holdTime, playTime) : 0;
    }
    if ((mState == StopDuringFadeIn || mState == Playing) && mDeadline != 0 && now >= mDeadline) {
        if (fadeOutTime > 0) {
            mState = FadingOut;
            mDeadline = now + fadeOutTime;
            if (mGenerator->mFadeOutStep == 0 && mGenerator->sampleRate() > 0) {
                mGenerator->mFadeOutGain = 1;
                mGenerator->mFadeOutStep = 1000.0f / (float(fadeOutTime) * mGenerator->sampleRate());
            }
        } else {
            mState = Done;
        }
    }
    if (mState == FadingOut && now > mDeadline)
        mState = Done;
    if (mState != New && mState != Done)
        mGenerator->mix(buffer, count);
}

void FeedSet::add(ToneFeedList& list, qor::auto_ptr<ToneFeed> feed)
{
    const SoleLock hold(mLock);
    feed->start();
    if (feed->kind != 0 && feed->kind != 6) {
        for (qor::auto_ptr<ToneFeed>& present : list) {
            if (present->kind != feed->kind)
                continue;
            const bool same =
                feed->event ? present->event.get() == feed->event.get() : !present->event && present->tag == feed->tag;
            if (same) {
                present = std::move(feed);
                return;
            }
        }
    }
    list.push_back(std::move(feed));
}

void FeedSet::mix(ToneFeedList& list, int16_t* buffer, int32_t count)
{
    const SoleLock hold(mLock);
    for (qor::auto_ptr<ToneFeed>& feed : list)
        if (feed->tag.empty() || feed->tag == mActiveGroup)
            feed->mix(buffer, count);
}

void FeedSet::refresh(ToneFeedList& list)
{
    takeActiveGroup();
    // The repository is asked outside the lock; only this thread changes the lists, so the events stay.
    std::vector<const Softphone::EventHistory::CallEvent*> ended;
    {
        const SoleLock hold(mLock);
        for (const qor::auto_ptr<ToneFeed>& feed : list)
            if (feed->event)
                ended.push_back(feed->event.get());
    }
    std::erase_if(ended, [this](const Softphone::EventHistory::CallEvent* event) {
        const Call::Base* call = mRepository.find(*event);
        return call && !Call::State::isTerminal(call->state());
    });
    const SoleLock hold(mLock);
    for (qor::auto_ptr<ToneFeed>& feed : list)
        if (feed->event && std::find(ended.begin(), ended.end(), feed->event.get()) != ended.end())
            feed->stop();
    removeWhere(list, [](const ToneFeed& feed) { return feed.isDone(); });
}

void FeedSet::stop(ToneFeedList& list, const Softphone::EventHistory::CallEvent* event, int32_t kind)
{
    const SoleLock hold(mLock);
    for (qor::auto_ptr<ToneFeed>& feed : list)
        if (feed->event.get() == event && (kind == anyKind || feed->kind == kind))
            feed->stop();
    removeWhere(list, [event, kind](const ToneFeed& feed) {
        return feed.isDone() && feed.event.get() == event && (kind == anyKind || feed.kind == kind);
    });
}

bool FeedSet::isEmpty()
{
    const SoleLock hold(mLock);
    return uplink.empty() && downlink.empty();
}

void FeedSet::takeActiveGroup()
{
    const qor::string& active = mRepository.activeGroup();
    const SoleLock hold(mLock);
    if (mActiveGroup != active)
        mActiveGroup = active;
}

int32_t FeedSet::size(const ToneFeedList& list)
{
    const SoleLock hold(mLock);
    return int32_t(list.size());
}
} // namespace Services
