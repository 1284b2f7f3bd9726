#include "Softphone/Softphone_PauseableTimer.h"

#include "core/qor_location.h"
#include "core/qor_time_platform.h"

#include <climits>
#include <utility>

namespace Softphone
{
PauseableTimer::PauseableTimer(qor::callback<void()> callback, int32_t intervalSeconds)
    : mCallback(std::move(callback)), mInterval(intervalSeconds), mLastFired(qor::time::performance_counter())
{
    schedule();
}

PauseableTimer::~PauseableTimer()
{
    mSender.cancel_all();
}

bool PauseableTimer::pause()
{
    if (mPaused)
        return false;
    mPaused = true;
    mSender.cancel_all();
    return true;
}

bool PauseableTimer::resume()
{
    if (!mPaused)
        return false;
    mPaused = false;
    schedule();
    return true;
}

void PauseableTimer::setInterval(int32_t seconds)
{
    mInterval = seconds;
    if (!mPaused)
        schedule();
}

void PauseableTimer::schedule()
{
    mSender.cancel_all();
    if (mPaused || mInterval <= 0)
        return;
    mDue = mLastFired + int64_t(mInterval) * qor::time::performance_frequency();
    const int64_t remaining = mDue - qor::time::performance_counter();
    // Rounded up, so that the timer never runs before its due time; a span past the loop's range is waited out in
    // several steps.
    const int64_t milliseconds =
        remaining <= 0 ? 0 : qor::time::counter_to_milliseconds(remaining + qor::time::milliseconds_to_counter(1) - 1);
    mSender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &PauseableTimer::onTimer)),
                         milliseconds > INT32_MAX ? INT32_MAX : int32_t(milliseconds));
}

void PauseableTimer::onTimer()
{
    const int64_t now = qor::time::performance_counter();
    if (now < mDue) {
        schedule();
        return;
    }
    mLastFired = now;
    schedule();
    // Last: the callback may destroy the timer.
    if (mCallback)
        mCallback();
}
} // namespace Softphone
