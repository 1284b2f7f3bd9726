#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_DeviceIdentity.h"

#include <fstream>
#include <string>

namespace Softphone
{
namespace
{
// Used where no machine id can be read, so that the identifier stays stable all the same.
constexpr char fallbackMachineIdentity[] = "24051417-2623-1300-5900-eecfbfaacacc";

qor::string identifierOfThisMachine(qor::array_const_ref<char> applicationId)
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string line;
        if (std::getline(file, line) && !line.empty())
            return DeviceIdentity::identifierOf(qor::array_const_ref<char>(line.data(), int32_t(line.size())),
                                                applicationId);
    }
    return DeviceIdentity::identifierOf(fallbackMachineIdentity, applicationId);
}
} // namespace

const qor::string& Context::deviceIdentifier() const
{
    static const qor::string identifier = identifierOfThisMachine(mApplicationId);
    return identifier;
}

qor::string Context::deviceTag() const
{
    return DeviceIdentity{deviceIdentifier(), {}, {}}.deviceTag();
}
} // namespace Softphone
