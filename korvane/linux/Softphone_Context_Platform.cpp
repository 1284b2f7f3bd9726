/*
 * Serves the device identity, installation id and platform reset of a Context by passing its
 * application id to the platform helpers.
 */
#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"

namespace Softphone
{
const qor::string& Context::deviceIdentifier() const
{
    // Computed on the first call and kept for the process, so the returned reference stays valid.
    static const qor::string identifier = DeviceIdentity::identifierOf(Platform::uniqueId(), mApplicationId);
    return identifier;
}

qor::string Context::deviceTag() const
{
    return DeviceIdentity{deviceIdentifier(), {}, {}}.deviceTag();
}

qor::string Context::getInstallationId() const
{
    return Platform::installationId(mApplicationId);
}

void Context::doPlatformReset()
{
    Folders::doPlatformReset(mApplicationId);
}
} // namespace Softphone
