#include "Softphone/Softphone_Implementation.h"

#include "core/qor_current_instance.h"

namespace Softphone
{
Implementation::Implementation(AppInterface* appInterface) noexcept : mAppInterface(appInterface)
{
    qor::current_instance<Implementation>::take(this);
}

Implementation::~Implementation()
{
    qor::current_instance<Implementation>::leave(this);
}

Implementation* Implementation::instance() noexcept
{
    return qor::current_instance<Implementation>::get();
}
} // namespace Softphone
