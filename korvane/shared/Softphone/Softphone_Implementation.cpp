#include "Softphone/Softphone_Implementation.h"

namespace Softphone
{
namespace
{
Implementation* running = nullptr;
} // namespace

Implementation::Implementation(AppInterface* appInterface) noexcept : mAppInterface(appInterface)
{
    running = this;
}

Implementation::~Implementation()
{
    if (running == this)
        running = nullptr;
}

Implementation* Implementation::instance() noexcept
{
    return running;
}
} // namespace Softphone
