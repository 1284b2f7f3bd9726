// The service that tells the engine of the machine's state (sleep, lock, session), and its Linux form.
#pragma once

#include "core/qor_service_provider.h"

// Registered in the context layer for each engine context; it has no operation until the device utilities grow.
// Main thread; the service provider owns it.
class SystemStateService : public qor::service_base
{
public:
    SystemStateService() noexcept = default;
};

// This platform's system state service. Main thread; the service provider owns it.
class SystemStateService_Linux final : public SystemStateService
{
public:
    SystemStateService_Linux() noexcept = default;
};
