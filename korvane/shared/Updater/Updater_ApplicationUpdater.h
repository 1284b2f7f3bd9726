// The application update service as a registered service.
#pragma once

#include "core/qor_service_provider.h"

namespace Softphone::Updater
{
// Registered in the global layer, where the updater's code reaches it by type; it has no operation until the
// updater grows. Main thread; the service provider owns it.
class ApplicationUpdater : public qor::service_base
{
public:
    ApplicationUpdater() noexcept = default;
};
} // namespace Softphone::Updater
