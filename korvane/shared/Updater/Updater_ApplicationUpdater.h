// The application update service as a registered service.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_service_provider.h"

#include <cstdint>

namespace Softphone::Updater
{
// Registered in the global layer, where the updater's code reaches it by type. Main thread; the service provider owns
// it.
class ApplicationUpdater : public qor::service_base
{
public:
    enum class UpdaterMode : int32_t
    {
        // No check URL, or updates switched off.
        Disabled = 0,
        Enabled = 1,
        // Tells about a new version without downloading it.
        NotifyNewVersionOnly = 2,
    };

    ApplicationUpdater() noexcept = default;

    // The mode the settings "UpdaterCheckUrl" and "UpdaterMode" give: Disabled without a check URL, else
    // "enabled" or "notifyNewVersionOnly" (exactly so written), any other text Disabled, the settings' default.
    static UpdaterMode mode(qor::array_const_ref<char> checkUrl, qor::array_const_ref<char> modeText) noexcept;

    // What an earlier Qt runtime left in the program folder. The program runs on the system's Qt and keeps none
    // beside it, so nothing is removed.
    void removeOldQtRuntime() noexcept {}
};
} // namespace Softphone::Updater
