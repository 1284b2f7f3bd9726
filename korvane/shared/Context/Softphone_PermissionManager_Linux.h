// The permission service of the Linux desktop, where the system asks nothing of the user.
#pragma once

#include "Softphone/Softphone_PermissionManager.h"

namespace Softphone
{
// Every permission is granted and every request completes at once with true. Engine's loop thread; the global
// service layer owns it.
class PermissionManager_Linux final : public PermissionManager
{
public:
    bool isGranted(PermissionType type) override;
    qor::auto_ptr<PermissionRequest> request(PermissionType type, qor::callback<void(bool)> completion) override;
};
} // namespace Softphone
