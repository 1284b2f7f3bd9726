// A repeating timer of whole seconds that can be paused, counting each new schedule from its last firing.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_message.h"

#include <cstdint>

namespace Softphone
{
// Fires its callback every interval on the loop's timers and remembers when it last fired (the construction counts
// as a firing), so that a resume or a new interval waits only for what is left of the interval, or fires at once
// when a whole one has passed. An interval of 0 or less never fires. On the loop's thread; its owner owns it, and
// destroying it cancels what is armed.
class PauseableTimer
{
public:
    // Running: the first firing one interval from now.
    PauseableTimer(qor::callback<void()> callback, int32_t intervalSeconds);
    PauseableTimer(const PauseableTimer&) = delete;
    PauseableTimer& operator=(const PauseableTimer&) = delete;
    ~PauseableTimer();

    // False when it was paused already.
    bool pause();
    // False when it was not paused.
    bool resume();
    // Rescheduled from the last firing unless paused.
    void setInterval(int32_t seconds);

    int32_t interval() const noexcept { return mInterval; }
    bool isPaused() const noexcept { return mPaused; }
    // The performance counter at the last firing.
    int64_t lastFired() const noexcept { return mLastFired; }

private:
    void schedule();
    void onTimer();

    qor::callback<void()> mCallback;
    int32_t mInterval;
    bool mPaused = false;
    int64_t mLastFired;
    int64_t mDue = 0;
    qor::message::sender mSender;
};
} // namespace Softphone
