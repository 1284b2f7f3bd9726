/*
 * Throttles location fixes for many subscribers. The first fix after starting goes to everybody at
 * once and starts a repeating one-second tick; later fixes only replace the current one and mark
 * subscribers pending, and the tick delivers it once their interval has passed. Subscribers stay
 * sorted by owner, so that a binary search finds them.
 */
#include "Softphone/Softphone_LocationEngineWithTimer.h"

#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <algorithm>
#include <functional>

namespace Softphone
{
namespace
{
constexpr int32_t tickMilliseconds = 1000;
}

LocationEngineWithTimer::~LocationEngineWithTimer()
{
    // The posted tick calls back into this object, so it must be cancelled before the members go.
    stopTimer();
    mCurrent.reset();
}

std::vector<LocationEngineWithTimer::Subscriber>::iterator LocationEngineWithTimer::lowerBound(const void* owner)
{
    // std::less orders pointers to unrelated objects consistently, which the built-in < does not
    // promise.
    return std::lower_bound(mSubscribers.begin(), mSubscribers.end(), owner,
                            [](const Subscriber& entry, const void* key) { return std::less<>()(entry.owner, key); });
}

LocationEngineWithTimer::Subscriber* LocationEngineWithTimer::find(const void* owner)
{
    const auto at = lowerBound(owner);
    return at != mSubscribers.end() && at->owner == owner ? &*at : nullptr;
}

bool LocationEngineWithTimer::subscribeForLocationChanges(const void* owner, Subscription subscription)
{
    const auto at = lowerBound(owner);
    if (at != mSubscribers.end() && at->owner == owner)
        return false;
    mSubscribers.insert(at, Subscriber{owner, subscription.interval, std::move(subscription.callback), 0, false});
    if (mState == LocationState::running)
        startTimer();
    return true;
}

void LocationEngineWithTimer::unsubscribeFromLocationChanges(const void* owner)
{
    const auto at = lowerBound(owner);
    if (at == mSubscribers.end() || at->owner != owner)
        return;
    mSubscribers.erase(at);
    if (mSubscribers.empty())
        stopTimer();
}

void LocationEngineWithTimer::startTimer()
{
    if (mTimer != 0)
        return;
    mTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &LocationEngineWithTimer::onTimer)),
        tickMilliseconds, qor::message::dispatcher::repeating, this, nullptr);
}

void LocationEngineWithTimer::stopTimer()
{
    if (mTimer == 0)
        return;
    qor::message_loop::cancel(mTimer);
    mTimer = 0;
}

void LocationEngineWithTimer::notify(Subscriber& subscriber)
{
    subscriber.lastNotified = qor::time::absolute_time::now();
    subscriber.pending = false;
    // The copy keeps the callable alive when the listener unsubscribes its own owner, which erases
    // the entry; for the same reason the entry is updated before the call and not touched after
    // it.
    const Listener callback = subscriber.callback;
    callback(mCurrent);
}

void LocationEngineWithTimer::deliver(const std::vector<const void*>& owners)
{
    for (const void* owner : owners)
        if (Subscriber* subscriber = find(owner))
            notify(*subscriber);
}

void LocationEngineWithTimer::onTimer()
{
    const double now = qor::time::absolute_time::now();
    // With interval 5 and a delivery at 100, a fix at 102 waits through the ticks at 103 and 104
    // and goes out at 105. Owners are collected first because a listener may change the vector
    // being walked.
    std::vector<const void*> due;
    for (const Subscriber& subscriber : mSubscribers)
        if (subscriber.pending && now - subscriber.lastNotified >= double(subscriber.interval))
            due.push_back(subscriber.owner);
    deliver(due);
}

void LocationEngineWithTimer::notifyAll()
{
    std::vector<const void*> owners;
    for (const Subscriber& subscriber : mSubscribers)
        owners.push_back(subscriber.owner);
    deliver(owners);
}

void LocationEngineWithTimer::applyLocation(const Location& location)
{
    mCurrent = location;
    if (mState == LocationState::starting) {
        // Set before the listeners run, so that one subscribing or reading the state from its
        // callback finds the engine running.
        mState = LocationState::running;
        notifyAll();
        startTimer();
        return;
    }
    for (Subscriber& subscriber : mSubscribers)
        subscriber.pending = true;
}
} // namespace Softphone
