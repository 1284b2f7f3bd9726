// The sounds mixed into the two audio directions: one feed per sound, the feed lists and the lock they share.
#pragma once

#include "Call/Call_Base.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"

#include <cstdint>
#include <mutex>

namespace Call
{
class Repository;
}

namespace Rtp::Bridge
{
// Holds a std::mutex for a scope. The media bridge's two locks (its controller lock and the feed set's) are taken
// only through it, and in the checked builds it ends the process when the thread already holds one of them.
class SoleLock
{
public:
    explicit SoleLock(std::mutex& mutex);
    ~SoleLock();
    SoleLock(const SoleLock&) = delete;
    SoleLock& operator=(const SoleLock&) = delete;

private:
    std::mutex& mMutex;
};

// One sound played for one call (or for none): a fade-in, a time it plays, a fade-out, its times read from its own
// stopwatch. Made on the main thread and owned by its feed list, which starts, stops and renders it under the feed
// set's lock (the render on an audio thread).
class Feed
{
public:
    enum State : int32_t
    {
        Idle = 0,
        FadingIn = 1,
        StopDuringFadeIn = 2,
        Playing = 3,
        FadingOut = 4,
        Finished = 5,
    };

    Feed(qor::auto_ptr<ToneGenerator::Base> source, Call::CallEventPointer call, qor::string selector);

    // False without a source or once started.
    bool start();
    // It fades out, but not before its fade-in and minimum time have passed; false without a source, before the
    // start, or once stopping, fading out or finished.
    bool stop();
    // Advances the state by the stopwatch, then adds the source into the buffer unless idle or finished.
    void render(int16_t* buffer, int32_t count);
    // The source generates at the rate from now on; one already at it is left as it is.
    void setSampleRate(float rate);
    bool isFinished() const noexcept { return mState == Finished; }
    State state() const noexcept { return mState; }
    const ToneGenerator::Base* source() const noexcept { return mSource.get(); }

    Call::CallEventPointer call;
    // Empty: it plays whatever the selector is.
    qor::string selector;
    // The controller's kind of feed; kinds 0 and 6 may be in a list several times, the others once per call or
    // selector.
    int32_t type = 0;
    // The shortest time it plays after its fade-in, stopped or not.
    int32_t minimumMs = 0;
    // How long it plays after its fade-in; 0 until stopped.
    int32_t durationMs = 0;
    int32_t fadeInMs = 10;
    int32_t fadeOutMs = 10;

private:
    State mState = Idle;
    // Milliseconds from the start to the next change; 0 while playing until stopped.
    int64_t mDeadline = 0;
    qor::time::stopwatch mClock;
    qor::auto_ptr<ToneGenerator::Base> mSource;
};

class FeedSet;

// The feeds of one direction, in the order they are mixed. Part of the feed set; changed on the main thread and
// mixed on an audio thread, each operation under the set's lock. The main thread, the only one that changes the
// list, reads it without the lock.
class FeedList
{
public:
    using Entries = qor::array<qor::auto_ptr<Feed>>;

    explicit FeedList(FeedSet& holder) noexcept : mHolder(holder) {}
    FeedList(const FeedList&) = delete;
    FeedList& operator=(const FeedList&) = delete;

    // Starts the feed; a feed of type 0 or 6 joins the end of the list, another takes the place of the first of its
    // type with the same call or the same selector.
    void add(qor::auto_ptr<Feed> feed);
    // Asks the call's feeds of the type (0 every type) to stop and removes those that finished; a null call
    // matches the call-less feeds.
    void stopCallFeeds(const Softphone::EventHistory::CallEvent* call, int32_t type);
    // Feeds of calls that are gone or final are asked to stop; finished feeds leave.
    void reap();
    // Renders the feeds whose selector is empty or the current one, in order; the others do not advance.
    void mix(int16_t* buffer, int32_t count);
    // Removes `count` entries from `first` on, deleting their feeds.
    void erase(int32_t first, int32_t count);
    // Every feed's source generates at the rate from now on: the device's, once it opened at a rate other than the
    // one the feeds were made for.
    void setSampleRate(float rate);

    int32_t size() const noexcept { return mEntries.size(); }
    bool empty() const noexcept { return mEntries.empty(); }
    const qor::auto_ptr<Feed>& operator[](int32_t index) const noexcept { return mEntries[index]; }
    const qor::auto_ptr<Feed>* begin() const noexcept { return mEntries.begin(); }
    const qor::auto_ptr<Feed>* end() const noexcept { return mEntries.end(); }

private:
    // Removes the finished feeds that the predicate accepts; under the lock.
    template <typename Predicate>
    void removeFinished(Predicate predicate);

    FeedSet& mHolder;
    Entries mEntries;
};

// The uplink feeds (mixed into the captured audio, heard by the remote party) and the downlink feeds (mixed into
// what the local user hears) with the lock they share and the current selector. Owned by the media bridge
// controller; the mixes run on the audio threads, everything else on the main thread.
class FeedSet
{
public:
    // Type 0 in a stop matches every type.
    static constexpr int32_t anyType = 0;

    explicit FeedSet(Call::Repository& repository) noexcept : mRepository(repository) {}
    FeedSet(const FeedSet&) = delete;
    FeedSet& operator=(const FeedSet&) = delete;

    bool isEmpty();
    // The selector the mixes compare with, the repository's active group; main thread.
    void takeSelector();
    // The selector taken anew, then both lists reaped.
    void reapAll();

    FeedList uplink{*this};
    FeedList downlink{*this};

private:
    friend class FeedList;

    Call::Repository& mRepository;
    std::mutex mLock;
    // A copy, so that the audio threads never reach into the repository.
    qor::string mSelector;
};
} // namespace Rtp::Bridge
