// A generator fed into a sink at the pace of real time from a thread of its own, in place of the microphone.
#pragma once

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"

#include <cstdint>

namespace ToneGenerator
{
// Every 20 ms its thread hands the sink exactly the samples real time asks for since it started; more than a
// second behind (a suspended process, or a rate below 1000 Hz) it starts counting again from the present instead
// of catching up. With a time limit it ends by itself and then runs the stopped handler on the loop of the thread
// that made it; a `stop` ends it without that. The sink runs on the feeding thread under the object's lock and must
// not call `start` or `stop`. Made and held through a shared pointer by the media bridge controller on the main
// thread; its thread keeps it alive while it runs.
class SimulatedMicrophone final
{
public:
    // Samples, their count, and the count to consume (the same).
    using Sink = qor::callback<void(const int16_t*, int32_t, int32_t)>;

    SimulatedMicrophone(float sampleRate, qor::shared_ptr<Base> generator);
    SimulatedMicrophone(const SimulatedMicrophone&) = delete;
    SimulatedMicrophone& operator=(const SimulatedMicrophone&) = delete;

    void setSink(Sink sink);
    // Runs on the owner's loop when a time limit ended the feeding.
    void setStoppedHandler(qor::callback<void()> handler) { mStopped = std::move(handler); }

    // Only while idle: starts the thread, which holds `self` (the caller's pointer to this object) while it runs.
    // A negative limit feeds until `stop`; otherwise the feeding ends once that many microseconds have passed.
    // False when not idle or the thread cannot start.
    bool start(const qor::shared_ptr<SimulatedMicrophone>& self, int64_t limitMicroseconds = -1);
    // A running feeding ends at the thread's next pass; false in any other state.
    bool stop();
    bool isRunning();

private:
    enum State : int32_t
    {
        running = 1,
        stopRequested = 2,
        idle = 3,
    };

    void threadProc();
    // On the owner's loop: the stopped handler.
    void notifyStopped();
    // The feeding thread's name and priority.
    static void nameFeedingThread() noexcept;

    float mSampleRate;
    qor::shared_ptr<qor::message::dispatcher::multi_thread_context> mOwner;
    qor::callback<void()> mStopped;
    qor::thread::mutex mLock;
    int64_t mLimit QOR_GUARDED_BY(mLock) = -1;
    int32_t mState QOR_GUARDED_BY(mLock) = idle;
    qor::shared_ptr<SimulatedMicrophone> mSelf QOR_GUARDED_BY(mLock);
    qor::shared_ptr<Base> mGenerator QOR_GUARDED_BY(mLock);
    Sink mSink QOR_GUARDED_BY(mLock);
};
} // namespace ToneGenerator
