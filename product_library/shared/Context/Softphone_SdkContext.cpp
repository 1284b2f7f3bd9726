#include "Context/Softphone_SdkContext.h"

#include "Interface/Softphone_Implementation.h"
#include "Interface/Softphone_Observer.h"

#include <cstring>
#include <new>

namespace Softphone
{
void* SdkContext::operator new(std::size_t size)
{
    void* storage = ::operator new(size);
    std::memset(storage, 0, size);
    return storage;
}

void SdkContext::operator delete(void* storage) noexcept
{
    ::operator delete(storage);
}

bool SdkContext::mayApplyProvisioning()
{
    Implementation* root = Implementation::instance();
    Observer* observer = root ? root->observer() : nullptr;
    return !observer || observer->canApplyProvisionedChanges();
}
} // namespace Softphone
