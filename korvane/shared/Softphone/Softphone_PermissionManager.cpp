#include "Softphone/Softphone_PermissionManager.h"

namespace Softphone
{
qor::array_const_ref<char> permissionTypeName(PermissionType type) noexcept
{
    switch (type) {
    case PermissionType::unknown:
        return "Unknown";
    case PermissionType::microphone:
        return "Microphone";
    case PermissionType::camera:
        return "Camera";
    case PermissionType::location:
        return "Location";
    case PermissionType::screenSharing:
        return "Screen Sharing";
    case PermissionType::defaultCallApp:
        return "Default Call App";
    case PermissionType::notifications:
        return "Notifications";
    case PermissionType::contacts:
        return "Contacts";
    case PermissionType::bluetooth:
        return "Bluetooth";
    }
    return "<invalid>";
}
} // namespace Softphone
