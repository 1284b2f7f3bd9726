/*
 * Mixes timed sounds into audio buffers. A feed is a small state machine: the main thread starts
 * it and asks it to stop, while the passing of time is noticed only in its render, so a feed that
 * is never mixed does not move on by itself. The lists and the selector share one lock that is not
 * recursive, so a method that takes it must not call another that does. Finished feeds stay listed
 * until a stop or a reap removes them.
 */
#include "Bridge/Rtp_Bridge_Feed.h"

#include "Call/Call_Repository.h"
#include "Call/Call_State.h"
#include "core/qor_thread_check.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Rtp::Bridge
{
namespace
{
#if QOR_THREAD_CHECKS
thread_local bool tHoldsBridgeLock = false;
#endif

bool matches(const Feed& feed, const Softphone::EventHistory::CallEvent* call, int32_t type) noexcept
{
    return feed.call.get() == call && (type == FeedSet::anyType || feed.type == type);
}
} // namespace

SoleLock::SoleLock(std::mutex& mutex) : mMutex(mutex)
{
#if QOR_THREAD_CHECKS
    // The flag belongs to the thread and not to a mutex, so nesting two different mutexes trips it
    // as well. It is tested before locking, because a thread locking its own mutex again might
    // hang and never report.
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

Feed::Feed(qor::auto_ptr<ToneGenerator::Base> source, Call::CallEventPointer callEvent, qor::string feedSelector)
    : call(std::move(callEvent)), selector(std::move(feedSelector)), mSource(std::move(source))
{
}

bool Feed::start()
{
    if (mState != Idle || !mSource)
        return false;
    mClock.start();
    if (fadeInMs > 0) {
        mState = FadingIn;
        mDeadline = fadeInMs;
        if (mSource->mFadeInStep == 0 && mSource->sampleRate() > 0) {
            mSource->mFadeInGain = 0;
            // The gain added per sample: 10 ms at 48000 Hz gives 1/480, so full gain is reached
            // after 480 samples. A step the source already carries is kept.
            mSource->mFadeInStep = 1000.0f / (float(fadeInMs) * mSource->sampleRate());
        }
    } else {
        mState = Playing;
        mDeadline = durationMs;
    }
    return true;
}

bool Feed::stop()
{
    if (!mSource || mState == Idle || mState == StopDuringFadeIn || mState == FadingOut || mState == Finished)
        return false;
    const int64_t now = mClock.elapsed_ms();
    // Ends at once only when there is no fade-out to play and no minimum time left to wait for.
    if (fadeOutMs <= 0 && (minimumMs == 0 || now >= fadeInMs + minimumMs)) {
        mState = Finished;
        return true;
    }
    // The separate state keeps the render from treating the end of the fade-in as the start of
    // normal play, which would overwrite the deadline set below.
    if (mState == FadingIn)
        mState = StopDuringFadeIn;
    // With a fade-in of 10 and a minimum of 200, a stop at 50 ms takes effect at 210, and one at
    // 300 takes effect with the next render.
    mDeadline = std::max<int64_t>(fadeInMs + minimumMs, now);
    return true;
}

void Feed::setSampleRate(float rate)
{
    if (mSource && mSource->sampleRate() != rate)
        mSource->setSampleRate(rate);
}

void Feed::render(int16_t* buffer, int32_t count)
{
    const int64_t now = mClock.elapsed_ms();
    if (mState == FadingIn && now > mDeadline) {
        mState = Playing;
        // Counted from the planned end of the fade-in, not from this late block: 10 with a
        // duration of 100 and a minimum of 200 gives 210. A zero duration leaves 0, which plays on
        // until a stop sets a deadline.
        mDeadline = durationMs != 0 ? mDeadline + std::max(durationMs, minimumMs) : 0;
    }
    if ((mState == StopDuringFadeIn || mState == Playing) && mDeadline != 0 && now >= mDeadline) {
        if (fadeOutMs > 0) {
            mState = FadingOut;
            mDeadline = now + fadeOutMs;
            if (mSource->mFadeOutStep == 0 && mSource->sampleRate() > 0) {
                mSource->mFadeOutGain = 1;
                mSource->mFadeOutStep = 1000.0f / (float(fadeOutMs) * mSource->sampleRate());
            }
        } else {
            mState = Finished;
        }
    }
    // A fade-out begun just above has its deadline in the future, so this block is still mixed
    // with the falling gain.
    if (mState == FadingOut && now >= mDeadline)
        mState = Finished;
    if (mSource && mState != Idle && mState != Finished)
        mSource->mix(buffer, count);
}

template <typename Predicate>
void FeedList::removeFinished(Predicate predicate)
{
    // Walks backwards, so that an erase does not shift the entries still to be visited.
    for (int32_t i = mEntries.size(); i-- > 0;)
        if (mEntries[i]->isFinished() && predicate(*mEntries[i]))
            mEntries.erase(i);
}

void FeedList::setSampleRate(float rate)
{
    const SoleLock hold(mHolder.mLock);
    for (const qor::auto_ptr<Feed>& feed : mEntries)
        feed->setSampleRate(rate);
}

void FeedList::add(qor::auto_ptr<Feed> feed)
{
    const SoleLock hold(mHolder.mLock);
    feed->start();
    if (feed->type != 0 && feed->type != 6) {
        for (qor::auto_ptr<Feed>& present : mEntries) {
            if (present->type != feed->type)
                continue;
            // A feed with a call replaces that call's feed whatever the selectors say; one without
            // a call replaces only another without a call.
            const bool same = feed->call ? present->call.get() == feed->call.get()
                                         : !present->call && present->selector == feed->selector;
            if (same) {
                present = std::move(feed);
                return;
            }
        }
    }
    mEntries.push_back(std::move(feed));
}

void FeedList::stopCallFeeds(const Softphone::EventHistory::CallEvent* call, int32_t type)
{
    const SoleLock hold(mHolder.mLock);
    for (qor::auto_ptr<Feed>& feed : mEntries)
        if (matches(*feed, call, type))
            feed->stop();
    // Feeds that still have a minimum time or a fade-out to play remain here and are removed by a
    // later reap, after a mix has finished them.
    removeFinished([call, type](const Feed& feed) { return matches(feed, call, type); });
}

void FeedList::reap()
{
    // The repository is asked outside the lock; only this thread changes the list, so the calls stay.
    std::vector<const Softphone::EventHistory::CallEvent*> ended;
    {
        const SoleLock hold(mHolder.mLock);
        for (const qor::auto_ptr<Feed>& feed : mEntries)
            if (feed->call)
                ended.push_back(feed->call.get());
    }
    // Takes out the calls that are still alive, leaving those the repository no longer finds or
    // holds in a terminal state. A call with several feeds is listed several times, which does no
    // harm.
    std::erase_if(ended, [this](const Softphone::EventHistory::CallEvent* event) {
        const Call::Base* found = mHolder.mRepository.find(*event);
        return found && !Call::State::isTerminal(found->state());
    });
    const SoleLock hold(mHolder.mLock);
    for (qor::auto_ptr<Feed>& feed : mEntries)
        if (feed->call && std::find(ended.begin(), ended.end(), feed->call.get()) != ended.end())
            feed->stop();
    removeFinished([](const Feed&) { return true; });
}

void FeedList::mix(int16_t* buffer, int32_t count)
{
    const SoleLock hold(mHolder.mLock);
    // A skipped feed keeps its state, but its stopwatch runs on, so its first render after the
    // selector returns may change the state at once.
    for (qor::auto_ptr<Feed>& feed : mEntries)
        if (feed->selector.empty() || feed->selector == mHolder.mSelector)
            feed->render(buffer, count);
}

void FeedList::erase(int32_t first, int32_t count)
{
    const SoleLock hold(mHolder.mLock);
    mEntries.erase(first, count);
}

bool FeedSet::isEmpty()
{
    const SoleLock hold(mLock);
    return uplink.empty() && downlink.empty();
}

void FeedSet::takeSelector()
{
    // The repository is read before the lock is taken; only the copy that the mixes compare with
    // is written under it.
    const qor::string& active = mRepository.activeGroup();
    const SoleLock hold(mLock);
    if (mSelector != active)
        mSelector = active;
}

void FeedSet::reapAll()
{
    // Each of the three steps takes and releases the lock itself, so it must not be held around
    // them.
    takeSelector();
    uplink.reap();
    downlink.reap();
}
} // namespace Rtp::Bridge
