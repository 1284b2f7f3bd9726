#include "Context/Softphone_Context.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"

namespace Softphone
{
const qor::string& Context::deviceIdentifier() const
{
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

void PlatformContext::deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key)
{
    deriveMachineKey(key, label);
}

void PlatformContext::createRecorderStorage()
{
    if (!mRecorderStorage)
        mRecorderStorage =
            qor::auto_ptr<Recorder::FileStorage>(new Recorder::FileStorage(Folders::shared(getApplicationId())));
}

qor::string PlatformContext::folderNames(qor::array_const_ref<char> name, const qor::array<qor::string>& arguments,
                                         uint32_t flags)
{
    if (name == "shared" || name == "downloads" || name == "recording")
        return Folders::folderName(getApplicationId(), name,
                                   arguments.empty() ? qor::array_const_ref<char>()
                                                     : qor::array_const_ref<char>(arguments[0]));
    return Context::folderNames(name, arguments, flags);
}
} // namespace Softphone
