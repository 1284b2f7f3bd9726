#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "core/qor_hex.h"
#include "core/qor_wipe.h"
#include "tls/qor_protocol_tls_prf.h"

#include <fstream>
#include <string>

namespace Softphone
{
namespace
{
// Used where no machine id can be read, so that the identifier stays stable all the same.
constexpr char fallbackMachineIdentity[] = "24051417-2623-1300-5900-eecfbfaacacc";

// The platform's machine id, read once per process.
const std::string& machineIdentity()
{
    static const std::string identity = [] {
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            std::ifstream file(path);
            std::string line;
            if (std::getline(file, line) && !line.empty())
                return line;
        }
        return std::string(fallbackMachineIdentity);
    }();
    return identity;
}

qor::string identifierOfThisMachine(qor::array_const_ref<char> applicationId)
{
    const std::string& identity = machineIdentity();
    return DeviceIdentity::identifierOf(qor::array_const_ref<char>(identity.data(), int32_t(identity.size())),
                                        applicationId);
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

void PlatformContext::deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key)
{
    qor::array<unsigned char> secret;
    qor::append_hex_decoded(secret, SOFTPHONE_SETTINGS_KEY);
    const std::string& identity = machineIdentity();
    const qor::protocol::tls::prf::context_list noContext;
    qor::protocol::tls::prf::p_hash_state<qor::hash::sha256::computer_optimized> prf(
        secret, label,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(identity.data()),
                                            int32_t(identity.size())),
        noContext);
    prf.draw(key.data(), key.size());
    qor::hidden::wipe(secret.data(), size_t(secret.size()));
}
} // namespace Softphone
