/*
 * Derives a device identifier as the SHA-1, in hexadecimal, of the machine identity, a dot and the
 * application id, and shortens the stored identifier to a tag of at most 8 characters.
 */
#include "Softphone/Softphone_DeviceIdentity.h"

#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"

namespace Softphone
{
namespace
{
qor::array_const_ref<unsigned char> bytes(qor::array_const_ref<char> text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
} // namespace

qor::string DeviceIdentity::deviceTag() const
{
    return qor::string(qor::array_const_ref<char>(deviceIdentifier.data(), std::min(deviceIdentifier.size(), 8)));
}

qor::string DeviceIdentity::identifierOf(qor::array_const_ref<char> machineIdentity,
                                         qor::array_const_ref<char> applicationId)
{
    qor::hash::sha1::computer_optimized sha1;
    sha1.update(bytes(machineIdentity));
    // The dot keeps "ab" with "c" apart from "a" with "bc".
    sha1.update(bytes("."));
    sha1.update(bytes(applicationId));
    return qor::to_hex_string(sha1.finish(), false);
}
} // namespace Softphone
