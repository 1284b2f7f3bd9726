#include "Context/Softphone_PermissionManager_Linux.h"

namespace Softphone
{
bool PermissionManager_Linux::isGranted(PermissionType)
{
    return false;
}

qor::auto_ptr<PermissionRequest> PermissionManager_Linux::request(PermissionType, qor::callback<void(bool)>)
{
    return {};
}
} // namespace Softphone
