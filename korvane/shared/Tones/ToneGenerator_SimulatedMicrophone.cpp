/*
 * Paces a generator by a stopwatch on a thread of its own and hands the samples to a sink. The
 * state goes from idle to running, through a requested stop if there is one, and back to idle only
 * when the thread has left its loop. A restart right after a stop can therefore be refused.
 */
#include "Tones/ToneGenerator_SimulatedMicrophone.h"

#include "core/qor_message_loop.h"
#include "core/qor_thread.h"
#include "core/qor_time_platform.h"

#include <chrono>
#include <thread>
#include <utility>

namespace ToneGenerator
{
namespace
{
constexpr auto passInterval = std::chrono::milliseconds(20);
} // namespace

SimulatedMicrophone::SimulatedMicrophone(float sampleRate, qor::shared_ptr<Base> generator)
    : mSampleRate(sampleRate), mOwner(qor::message_loop::dispatcher()), mGenerator(std::move(generator))
{
}

void SimulatedMicrophone::setSink(Sink sink)
{
    const qor::thread::mutex::lock hold(mLock);
    mSink = std::move(sink);
}

bool SimulatedMicrophone::start(const qor::shared_ptr<SimulatedMicrophone>& self, int64_t limitMicroseconds)
{
    const qor::thread::mutex::lock hold(mLock);
    if (mState != idle || self.get() != this)
        return false;
    mLimit = limitMicroseconds < 0 ? -1 : limitMicroseconds;
    // The lambda holds only a bare pointer; mSelf, set below under the same lock, is what keeps
    // the object alive.
    qor::thread::thread_handle thread = qor::thread::try_begin([this] { threadProc(); });
    if (!thread)
        return false;
    // The thread waits for this lock before it reads anything, so it finds itself held and running.
    mSelf = self;
    mState = running;
    thread.close();
    return true;
}

bool SimulatedMicrophone::stop()
{
    const qor::thread::mutex::lock hold(mLock);
    if (mState != running)
        return false;
    mState = stopRequested;
    return true;
}

bool SimulatedMicrophone::isRunning()
{
    const qor::thread::mutex::lock hold(mLock);
    return mState == running;
}

void SimulatedMicrophone::threadProc()
{
    nameFeedingThread();
    int64_t deadline = -1;
    {
        const qor::thread::mutex::lock hold(mLock);
        if (mLimit >= 0)
            deadline = qor::time::unix_microseconds_now() + mLimit;
    }
    qor::time::stopwatch clock;
    clock.start();
    int64_t delivered = 0;
    const int64_t perMillisecond = int64_t(mSampleRate / 1000);
    qor::array<int16_t> buffer;
    bool byLimit = false;
    for (;;) {
        std::this_thread::sleep_for(passInterval);
        // At 8000 Hz, 20 ms make 160 samples due. Counting from the clock's start, not per pass,
        // keeps late wake-ups from adding up.
        const int64_t due = clock.elapsed_ms() * perMillisecond;
        // At 8000 Hz a pause of 1.5 s makes 12000 due, over the 8000 allowed. Clock and count
        // restart together because one is measured against the other.
        if (due == delivered || double(due - delivered) > double(mSampleRate)) {
            clock.start();
            delivered = 0;
            continue;
        }
        const int32_t wanted = int32_t(due - delivered);
        if (buffer.size() < wanted)
            buffer.resize(wanted);
        const qor::thread::mutex::lock hold(mLock);
        if (mState != running || !mGenerator || !mSink)
            break;
        const int32_t produced = mGenerator->generate(buffer.data(), wanted);
        // When nothing is produced the count stays, so the same samples are due again at the next
        // pass.
        if (produced > 0) {
            mSink(buffer.data(), produced, produced);
            delivered = due;
        }
        // Checked after the feeding, so a limit of 0 still lets one block through.
        if (deadline >= 0 && qor::time::unix_microseconds_now() > deadline) {
            byLimit = true;
            break;
        }
    }
    qor::shared_ptr<SimulatedMicrophone> self;
    {
        const qor::thread::mutex::lock hold(mLock);
        mState = idle;
        // Moved out so that a last reference is dropped after the lock, itself a member of the
        // object, has been released.
        self = std::move(mSelf);
    }
    if (byLimit && mOwner)
        mOwner->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] { self->notifyStopped(); })));
}

void SimulatedMicrophone::notifyStopped()
{
    if (mStopped)
        mStopped();
}
} // namespace ToneGenerator
