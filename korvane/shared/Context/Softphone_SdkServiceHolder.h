// The platform services of the process, registered with its service provider before it starts.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"

namespace Softphone
{
// Registers the platform services of the process with its service provider before it starts. Called once, on the main
// thread, by the program's start; it holds nothing itself.
class SdkServiceHolder
{
public:
    // The translation service first, then the persistent storage service over the application's back end.
    static void registerPlatformContextFree(const qor::shared_ptr<qor::service_provider>& provider,
                                            qor::auto_ptr<PreferenceKeys::KeyStorage> persistentBackEnd);
};
} // namespace Softphone
