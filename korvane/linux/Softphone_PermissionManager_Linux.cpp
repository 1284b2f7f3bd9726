#include "Context/Softphone_PermissionManager_Linux.h"

namespace Softphone
{
bool PermissionManager_Linux::isGranted(PermissionType)
{
    return false;
}

qor::auto_ptr<PermissionRequest> PermissionManager_Linux::request(PermissionType type,
                                                                  qor::callback<void(bool)> completion)
{
    // A copy, so that a handler replaced while it runs lives to its end.
    if (const RequestHandler handler = requestHandler())
        handler(type, std::move(completion));
    return {};
}
} // namespace Softphone
