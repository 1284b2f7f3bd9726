// The application update service as a registered service.
#pragma once

#include "core/qor_service_provider.h"

namespace Softphone::Updater
{
// Registered in the global layer, where the updater's code reaches it by type. Main thread; the service provider owns
// it.
class ApplicationUpdater : public qor::service_base
{
public:
    ApplicationUpdater() noexcept = default;

    // What an earlier Qt runtime left in the program folder. The program runs on the system's Qt and keeps none
    // beside it, so nothing is removed.
    void removeOldQtRuntime() noexcept {}
};
} // namespace Softphone::Updater
