// The location engines' shared half: subscribers sorted by owner, the current fix and its throttled delivery.
#pragma once

#include "Softphone/Softphone_LocationEngine.h"
#include "core/qor_message.h"

#include <vector>

namespace Softphone
{
// Keeps the subscribers and the current fix and delivers it at most once per subscriber interval on a one-second
// tick; a platform engine derives from it, starts and stops its source and feeds it fixes. Runs on the engine's
// loop thread; the engine context owns it.
class LocationEngineWithTimer : public LocationEngine
{
public:
    // Stopped, no fix.
    LocationEngineWithTimer() = default;
    // Stops the tick and drops the listeners uncalled.
    ~LocationEngineWithTimer() override;

    bool subscribeForLocationChanges(const void* owner, Subscription subscription) override;
    void unsubscribeFromLocationChanges(const void* owner) override;
    LocationState state() const override { return mState; }
    qor::optional<Location> location() const override { return mCurrent; }

protected:
    struct Subscriber
    {
        const void* owner = nullptr;
        int64_t interval = 0;
        Listener callback;
        // Absolute time of the last delivery; 0 before the first.
        double lastNotified = 0;
        // A fix came since the last delivery.
        bool pending = false;
    };

    virtual void startTimer();
    virtual void stopTimer();
    // Delivers to each pending subscriber whose interval has passed.
    virtual void onTimer();
    // Delivers the current fix (or its absence) to every subscriber now.
    virtual void notifyAll();

    // Null when the owner has no subscription.
    Subscriber* find(const void* owner);
    bool hasSubscribers() const noexcept { return !mSubscribers.empty(); }
    // Delivers the current fix to the one subscriber now.
    void notify(Subscriber& subscriber);
    // The first fix after starting is delivered to all and starts the tick; later ones wait for it.
    void applyLocation(const Location& location);

    LocationState mState = LocationState::stopped;
    qor::optional<Location> mCurrent;

private:
    std::vector<Subscriber>::iterator lowerBound(const void* owner);
    // Calls the listeners of the owners in turn, each found again first: a listener may unsubscribe anybody.
    void deliver(const std::vector<const void*>& owners);

    std::vector<Subscriber> mSubscribers;
    uint32_t mTimer = 0;
};
} // namespace Softphone
