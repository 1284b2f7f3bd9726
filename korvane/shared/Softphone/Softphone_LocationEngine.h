// The engine's location source: listeners subscribed per owner, and the last known location.
#pragma once

#include "Softphone/Softphone_Network.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"

#include <cstdint>

namespace Softphone
{
// Where a location engine stands with its source.
enum class LocationState : int32_t
{
    // Waiting for the first fix after starting the source.
    starting = 0,
    // A fix is known and delivered.
    running = 1,
    // The source is not started.
    stopped = 2,
    // The source refused access.
    denied = 3,
};

// The engine's location source: listeners subscribed per owner, and the last known location. Runs on the engine's loop
// thread; the engine context owns it.
class LocationEngine
{
public:
    using Listener = qor::callback<void(const qor::optional<Location>&)>;
    // What one owner subscribes with. A value, kept by the location engine for its owner.
    struct Subscription
    {
        // The shortest time in seconds between two notifications.
        int64_t interval = 0;
        Listener callback;
    };

    LocationEngine() = default;
    LocationEngine(const LocationEngine&) = delete;
    LocationEngine& operator=(const LocationEngine&) = delete;
    virtual ~LocationEngine();

    // False when the owner is subscribed already (its subscription stays) or the engine takes none; listeners are
    // called on the loop thread.
    virtual bool subscribeForLocationChanges(const void* owner, Subscription subscription) = 0;
    virtual void unsubscribeFromLocationChanges(const void* owner) = 0;
    // Whether the platform has a location source at all.
    virtual bool isSupported() const = 0;
    virtual LocationState state() const = 0;
    // Empty while no fix is known.
    virtual qor::optional<Location> location() const = 0;
};

// Present, with a latitude within [-90, 90] and a longitude within [-180, 180], bounds included.
inline bool isValidLocation(const qor::optional<Location>& location) noexcept
{
    return location.has_value() && location->latitude >= -90 && location->latitude <= 90 &&
           location->longitude >= -180 && location->longitude <= 180;
}

// The engine where the platform offers no location source: it knows no fix and accepts no subscription. Owned by the
// engine context.
class EmptyLocationEngine final : public LocationEngine
{
public:
    bool subscribeForLocationChanges(const void*, Subscription) override { return false; }
    void unsubscribeFromLocationChanges(const void*) override {}
    bool isSupported() const override { return false; }
    LocationState state() const override { return LocationState::stopped; }
    qor::optional<Location> location() const override { return {}; }
};
} // namespace Softphone
