#include "Provisioning/Provisioning_PortalType.h"

#include <initializer_list>

namespace Softphone::Provisioning
{
PortalType parsePortalType(qor::array_const_ref<char> text) noexcept
{
    for (PortalType type : {Portal::production, Portal::beta, Portal::alpha})
        if (text == portalTypeName(type))
            return type;
    return Portal::unknown;
}

qor::array_const_ref<char> portalTypeName(PortalType type) noexcept
{
    switch (type) {
    case Portal::production:
        return "production";
    case Portal::beta:
        return "beta";
    case Portal::alpha:
        return "alpha";
    default:
        return "unknown";
    }
}
} // namespace Softphone::Provisioning
