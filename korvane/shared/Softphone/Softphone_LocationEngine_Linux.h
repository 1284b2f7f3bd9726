// The Linux location engine: fixes from the GeoClue2 service over D-Bus.
#pragma once

#include "Softphone/Softphone_LocationEngineWithTimer.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone
{
// Starts a GeoClue2 client while anybody subscribes and feeds its fixes to the shared half. The D-Bus side runs on
// a GLib thread of its own and never blocks the loop: its answers and fixes are posted to the loop thread, where
// everything else runs. Owned by the engine context.
class LocationEngine_Linux final : public LocationEngineWithTimer
{
public:
    struct Settings
    {
        // A D-Bus address; empty for the system bus.
        qor::string busAddress;
        // The client's "DesktopId": the application id.
        qor::string desktopId;
        // GeoClue's accuracy level; 8 is "exact".
        uint32_t accuracyLevel = 8;
        // A service call unanswered this long counts as access denied: the daemon holds "GetClient" while no
        // agent serves the user.
        int32_t answerMilliseconds = 5000;
    };

    explicit LocationEngine_Linux(Settings settings);
    ~LocationEngine_Linux() override;

    // Running: the new subscriber gets the current fix at once; stopped or denied: the client is started.
    bool subscribeForLocationChanges(const void* owner, Subscription subscription) override;
    // The last subscriber leaving stops the client.
    void unsubscribeFromLocationChanges(const void* owner) override;
    bool isSupported() const override { return true; }

private:
    class Source;

    void onDenied(uint64_t generation);
    void onLocation(uint64_t generation, Location location);

    // The D-Bus side's way back: a weak reference to it finds the engine gone.
    qor::shared_ptr<LocationEngine_Linux*> mSelf;
    qor::auto_ptr<Source> mSource;
    // Each start and stop begins a new generation; answers of an older one are dropped.
    uint64_t mGeneration = 0;
};
} // namespace Softphone
