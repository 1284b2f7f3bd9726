// Fuzzes the endpoint certificate's PEM loader: a usable result holds a chain and exactly one key, anything
// else leaves the certificate empty, and a usable certificate signs; what an RSA key signs verifies with the
// leaf's key (an EC key's scalar is not checked against its point, so its signatures need not).
#include "qor_fuzz_support.h"

#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_pem.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
namespace pkc = qor::public_key_cryptography;

// Signing costs grow with the key; larger keys are only loaded.
constexpr int32_t largest_signed_modulus = 512;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    pkc::pem::binary_data pem;
    pem.read(qor_fuzz::as_text(data, size));
    tls::private_certificate loaded;
    const bool usable = loaded.load_pem(pem.blocks);
    QOR_FUZZ_CHECK(usable == loaded.is_usable());
    if (!usable) {
        QOR_FUZZ_CHECK(loaded.chain.empty() && !loaded.has_rsa_key() && !loaded.has_ecc_key());
        QOR_FUZZ_CHECK(loaded.signature_algorithms().empty());
        return 0;
    }
    QOR_FUZZ_CHECK(!loaded.chain.empty() && loaded.has_rsa_key() != loaded.has_ecc_key());
    QOR_FUZZ_CHECK(loaded.signature_algorithms().size() == 5);
    const qor::array_const_ref<unsigned char> modulus(loaded.key.modulus);
    if (modulus.size() - qor::math::unbounded_unsigned_integer::leading_zero_bytes(modulus) > largest_signed_modulus)
        return 0;
    tls::peer_public_key peer;
    QOR_FUZZ_CHECK(peer.from_certificate(loaded.certificate));
    const unsigned char message[] = "client random, server random, parameters";
    const qor::array_const_ref<unsigned char> signed_bytes(message, int32_t(sizeof message));
    for (const tls::protocol_version version : {tls::tls_1_1, tls::tls_1_2}) {
        tls::signature out;
        loaded.sign(out, version, qor::array_const_ref<tls::signature_and_hash>(tls::default_signature_algorithms),
                    signed_bytes);
        // RSA private parts that do not fit the public ones sign nothing.
        QOR_FUZZ_CHECK(!loaded.has_rsa_key() || out.bytes.empty() || peer.verify(out, signed_bytes));
    }
    return 0;
}
