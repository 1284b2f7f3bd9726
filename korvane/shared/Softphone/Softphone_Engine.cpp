#include "Softphone/Softphone_Engine.h"

namespace Softphone
{
namespace
{
Engine* currentEngine = nullptr;
} // namespace

Engine::Engine() noexcept
{
    currentEngine = this;
}

Engine::~Engine()
{
    if (currentEngine == this)
        currentEngine = nullptr;
}

Engine* Engine::current() noexcept
{
    return currentEngine;
}
} // namespace Softphone
