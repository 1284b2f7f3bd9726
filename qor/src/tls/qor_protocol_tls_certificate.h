// The client certificate of a TLS handshake: the chain, the parsed leaf and its private key, loaded from
// PEM data; every byte of them is wiped before it is freed.
#pragma once

#include "core/qor_array.h"
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "crypto/qor_rsa.h"

namespace qor::public_key_cryptography
{
// The second key record of a client certificate: an elliptic-curve key.
using secondary_private_key = ecc::private_key;
} // namespace qor::public_key_cryptography

namespace qor::protocol::tls
{
// Held in a shared holder made in place; destroyed from the last member to the first.
class private_certificate
{
public:
    private_certificate() = default;
    private_certificate(const private_certificate&) = delete;
    private_certificate& operator=(const private_certificate&) = delete;

    // The "CERTIFICATE" blocks in order as the chain, the first one parsed, and the first private key block
    // that reads ("PRIVATE KEY" of RSA or an elliptic curve, "RSA PRIVATE KEY", "EC PRIVATE KEY"). False
    // when a certificate does not parse or no key reads; what was read stays for `is_valid` to judge.
    bool load(const public_key_cryptography::pem::binary_data& pem);
    // A parsed leaf and a private key whose public part is the leaf's.
    bool is_valid() const;

    // DER, the client's own certificate first.
    array<array<unsigned char>> chain;
    public_key_cryptography::certificate certificate;
    public_key_cryptography::private_key key;
    public_key_cryptography::secondary_private_key secondary_key;

private:
    bool read_key(const public_key_cryptography::pem::block& block);
};
} // namespace qor::protocol::tls
