// The permission service of the desktop, where the engine asks the system for no permission.
#pragma once

#include "Softphone/Softphone_PermissionManager.h"

namespace Softphone
{
// Grants nothing and asks the system for nothing: a request goes to the request handler while one is set, and is
// otherwise dropped with its completion uncalled; it gives no request object. Engine's loop thread; the global service
// layer owns it.
class PermissionManager_Linux final : public PermissionManager
{
public:
    bool isGranted(PermissionType type) override;
    qor::auto_ptr<PermissionRequest> request(PermissionType type, qor::callback<void(bool)> completion) override;
};
} // namespace Softphone
