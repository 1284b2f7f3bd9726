// The engine's location source: listeners subscribed per owner, and the last known location.
#pragma once

#include "Softphone/Softphone_Network.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"

#include <cstdint>

namespace Softphone
{
// The engine's location source: listeners subscribed per owner, and the last known location. Runs on the engine's loop
// thread; the engine context owns it.
class LocationEngine
{
public:
    using Listener = qor::callback<void(const qor::optional<Location>&)>;
    // What one owner subscribes with. A value, kept by the location engine for its owner.
    struct Subscription
    {
        // How often the listener wants a fresh fix.
        int64_t intervalSeconds = 0;
        Listener listener;
    };

    LocationEngine() = default;
    LocationEngine(const LocationEngine&) = delete;
    LocationEngine& operator=(const LocationEngine&) = delete;
    virtual ~LocationEngine();

    // Replaces the owner's subscription; notifications come as posted messages on the loop.
    virtual void subscribeForLocationChanges(const void* owner, Subscription subscription) = 0;
    virtual void unsubscribeFromLocationChanges(const void* owner) = 0;
    // Empty while no fix is known.
    virtual qor::optional<Location> getLastLocation() const = 0;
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
    void subscribeForLocationChanges(const void*, Subscription) override {}
    void unsubscribeFromLocationChanges(const void*) override {}
    qor::optional<Location> getLastLocation() const override { return {}; }
};
} // namespace Softphone
