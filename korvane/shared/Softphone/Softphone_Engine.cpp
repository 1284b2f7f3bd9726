#include "Softphone/Softphone_Engine.h"

#include "core/qor_current_instance.h"

namespace Softphone
{
Engine::Engine() noexcept
{
    qor::current_instance<Engine>::take(this);
}

Engine::~Engine()
{
    qor::current_instance<Engine>::leave(this);
}

Engine* Engine::current() noexcept
{
    return qor::current_instance<Engine>::get();
}
} // namespace Softphone
