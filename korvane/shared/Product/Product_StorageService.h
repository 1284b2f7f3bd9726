// The application's own settings storage as a registered service; the application shell brings the real one.
#pragma once

#include "core/qor_service_provider.h"

namespace Softphone
{
// The engine registers this stand-in in the global layer; the application shell registers its settings-backed
// storage under the same type in its place. Main thread; the service provider owns it.
class StorageService : public qor::service_base
{
public:
    StorageService() noexcept = default;
};
} // namespace Softphone
