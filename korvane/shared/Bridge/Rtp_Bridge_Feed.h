// The tones mixed into the two audio directions: one feed per tone, the feed lists and the lock they share.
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

namespace Services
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

// One tone played for one call (or for none): a fade-in, a time it plays, a fade-out. Made on the main thread and
// owned by its feed list, which starts, stops and mixes it under the feed set's lock (the mix on an audio thread).
class ToneFeed
{
public:
    enum State : int32_t
    {
        New = 0,
        FadingIn = 1,
        StopDuringFadeIn = 2,
        Playing = 3,
        FadingOut = 4,
        Done = 5,
    };

    ToneFeed(qor::auto_ptr<ToneGenerator::Base> generator, Call::CallEventPointer event, qor::string tag);

    void start();
    // It fades out, but not before its play time has passed.
    void stop();
    // Advances the state by the stopwatch, then adds the tone into the buffer unless new or done.
    void mix(int16_t* buffer, int32_t count);
    bool isDone() const noexcept { return mState == Done; }
    State state() const noexcept { return mState; }
    const ToneGenerator::Base* generator() const noexcept { return mGenerator.get(); }

    Call::CallEventPointer event;
    qor::string tag;
    int32_t kind = 0;
    int32_t playTime = 0;
    int32_t holdTime = 0;
    int32_t fadeInTime = 10;
    int32_t fadeOutTime = 10;

private:
    State mState = New;
    int64_t mDeadline = 0;
    qor::time::stopwatch mStopwatch;
    qor::auto_ptr<ToneGenerator::Base> mGenerator;
};

// The feeds of one direction. Part of the feed set; changed on the main thread and mixed on an audio thread, both
// under the set's lock.
using ToneFeedList = qor::array<qor::auto_ptr<ToneFeed>>;

// The uplink feeds (mixed into the captured audio, heard by the remote party) and the downlink feeds (mixed into
// what the local user hears) with the lock they share. Owned by the media bridge controller; the mixes run on the
// audio threads, everything else on the main thread. Only feeds whose tag is empty or the active group's play.
class FeedSet
{
public:
    // Kind 0 in a stop matches every kind.
    static constexpr int32_t anyKind = 0;

    explicit FeedSet(Call::Repository& repository) noexcept : mRepository(repository) {}
    FeedSet(const FeedSet&) = delete;
    FeedSet& operator=(const FeedSet&) = delete;

    // Starts the feed; a feed of kind 0 or 6 joins the list, another replaces the first of its kind for the same
    // call (for a call-less feed, with the same tag).
    void add(ToneFeedList& list, qor::auto_ptr<ToneFeed> feed);
    void mix(ToneFeedList& list, int16_t* buffer, int32_t count);
    // Feeds of calls that are gone or final are asked to stop; done feeds leave. Also takes the repository's
    // active group anew.
    void refresh(ToneFeedList& list);
    // Asks the call's feeds of the kind to stop; a null event matches the call-less feeds.
    void stop(ToneFeedList& list, const Softphone::EventHistory::CallEvent* event, int32_t kind);
    bool isEmpty();
    // The active group the mixes compare with, as the repository has it; main thread.
    void takeActiveGroup();
    int32_t size(const ToneFeedList& list);

    ToneFeedList uplink;
    ToneFeedList downlink;

private:
    Call::Repository& mRepository;
    std::mutex mLock;
    // A copy, so that the audio threads never reach into the repository.
    qor::string mActiveGroup;
};
} // namespace Services
