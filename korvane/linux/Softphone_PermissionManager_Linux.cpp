#include "Softphone/Softphone_PermissionManager_Linux.h"

namespace Softphone
{
// The desktop session gives a program its devices, its location and its notifications without asking.
bool PermissionManager_Linux::isGranted(PermissionType)
{
    return true;
}

qor::auto_ptr<PermissionRequest> PermissionManager_Linux::request(PermissionType, qor::callback<void(bool)> completion)
{
    if (completion)
        completion(true);
    return {};
}
} // namespace Softphone
