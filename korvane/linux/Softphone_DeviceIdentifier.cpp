/*
 * Derives the device identifier and tag from the platform's unique id and the application id, and
 * forwards storage key requests to the machine keys.
 */
#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"

namespace Softphone
{
const qor::string& Context::deviceIdentifier() const
{
    // Initialised once, on the first call; later calls return the same string.
    static const qor::string identifier = DeviceIdentity::identifierOf(Platform::uniqueId(), mApplicationId);
    return identifier;
}

qor::string Context::deviceTag() const
{
    return DeviceIdentity{deviceIdentifier(), {}, {}}.deviceTag();
}

void PlatformContext::deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key)
{
    deriveMachineKey(key, label);
}
} // namespace Softphone
