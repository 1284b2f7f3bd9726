// What accounts publish about this installation: the device identifier and the application's names.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone
{
// What accounts publish about this installation: the device identifier and the application's names. A value, which the
// engine context makes for each account.
struct DeviceIdentity
{
    // 40 upper-case hexadecimal digits; empty when unknown.
    qor::string deviceIdentifier;
    // The application's name shown to users, the XMPP resource.
    qor::string applicationDisplayName;
    qor::string userAgent;

    // The first eight characters of the device identifier.
    qor::string deviceTag() const;
    // The upper-case SHA-1 of the machine identity, "." and the application id.
    static qor::string identifierOf(qor::array_const_ref<char> machineIdentity,
                                    qor::array_const_ref<char> applicationId);
};
} // namespace Softphone
