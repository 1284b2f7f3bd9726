#include "Nuvel/Nuvel_Packet.h"

#include "Logging/Logging_Facility.h"
#include "Nuvel_RelaySigningKey.h"
#include "core/qor_base64.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "crypto/qor_rsa.h"

#include <atomic>

namespace Softphone::Nuvel
{
namespace
{
namespace pkc = qor::public_key_cryptography;

// The first RSA key of the PEM text, PKCS #8 or PKCS #1.
bool loadKey(qor::array_const_ref<char> pem, pkc::private_key& key)
{
    pkc::pem::binary_data blocks;
    blocks.read(pem);
    for (const pkc::pem::block& block : blocks.blocks) {
        qor::asn1::bytes_view content;
        if (!qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, block.data))
            continue;
        if (qor::array_const_ref<char>::equals_nocase(block.label, pkc::pem::labels::private_key)) {
            pkc::private_key_info info;
            if (info.read(content) && key.from_private_key_info(info))
                return true;
        } else if (qor::array_const_ref<char>::equals_nocase(block.label, pkc::pem::labels::rsa_private_key) &&
                   key.read_rsa_private_key(content)) {
            return true;
        }
    }
    return false;
}
} // namespace

qor::string signPushToken(qor::array_const_ref<char> providerCode, qor::array_const_ref<char> deviceToken,
                          qor::array_const_ref<char> keyPem)
{
    // Loaded for each signature: the secret parts stay in protected memory and go with the record.
    pkc::private_key key;
    if (!loadKey(keyPem, key))
        return {};
    qor::string signed_;
    signed_.append(providerCode).append(":").append(deviceToken);
    qor::secure_buffer signature;
    pkc::private_key::sign_sha1(
        signature, key,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size()));
    qor::string out;
    if (signature.size() > 0)
        qor::base64::append_encoded(out, qor::array_const_ref<unsigned char>(signature.data(), signature.size()),
                                    qor::base64::standard_alphabet);
    return out;
}

qor::string signPushToken(qor::array_const_ref<char> providerCode, qor::array_const_ref<char> deviceToken)
{
    static std::atomic<bool> warned{false};
    if (relaySigningKeyIsTestKey && !warned.exchange(true))
        Logging::log("Nuvel: the relay-signing key is the test key; the relay will not verify pushes\n");
    return signPushToken(providerCode, deviceToken, relaySigningKeyPem);
}
} // namespace Softphone::Nuvel
