// The public-key side of the handshakes: the RSA, DHE and ECDHE exchanges of both roles, the endpoint's
// certificate and key with the signatures made with them, the peer's key and the checks of its signatures.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "crypto/qor_dh.h"
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "crypto/qor_rsa.h"
#include "tls/qor_protocol_tls.h"

#include <cstdint>
#include <memory>

namespace qor::public_key_cryptography
{
// The second key record of an endpoint certificate: an elliptic-curve key.
using secondary_private_key = ecc::private_key;
} // namespace qor::public_key_cryptography

namespace qor::protocol::tls::handshake
{
class message_log;
} // namespace qor::protocol::tls::handshake

namespace qor::protocol::tls
{
// The pairs this endpoint offers and accepts in TLS 1.2, ECDSA then RSA, each from SHA-512 down to SHA-1.
inline constexpr signature_and_hash default_signature_algorithms[10] = {
    {hash_algorithm::sha512, signature_algorithm::ecdsa}, {hash_algorithm::sha384, signature_algorithm::ecdsa},
    {hash_algorithm::sha256, signature_algorithm::ecdsa}, {hash_algorithm::sha224, signature_algorithm::ecdsa},
    {hash_algorithm::sha1, signature_algorithm::ecdsa},   {hash_algorithm::sha512, signature_algorithm::rsa},
    {hash_algorithm::sha384, signature_algorithm::rsa},   {hash_algorithm::sha256, signature_algorithm::rsa},
    {hash_algorithm::sha224, signature_algorithm::rsa},   {hash_algorithm::sha1, signature_algorithm::rsa},
};
// ecdsa_sign, rsa_sign: what a certificate request asks for.
inline constexpr unsigned char default_certificate_types[2] = {64, 1};

// What a signature covers, fed whole to each hash computer the algorithm needs: the handshake message log's
// feed, or a byte range.
using signed_data = callback<void(hash::computer&)>;

// The endpoint's certificate chain and private key, shared read-only by the handshakes that present it.
// Held in a shared holder made in place; destroyed from the last member to the first, every byte wiped.
class private_certificate
{
public:
    private_certificate() = default;
    private_certificate(const private_certificate&) = delete;
    private_certificate& operator=(const private_certificate&) = delete;

    void swap(private_certificate& other) noexcept;

    // A parsed leaf and a private key whose public part is the leaf's.
    bool is_usable() const noexcept;
    bool has_rsa_key() const noexcept { return m_has_rsa_key; }
    bool has_ecc_key() const noexcept { return m_has_ecc_key; }

    // Rebuilds the certificate from the blocks: every "CERTIFICATE" block in order as the chain and the first
    // private key block that reads ("PRIVATE KEY" of RSA or an elliptic curve, "RSA PRIVATE KEY", "EC PRIVATE
    // KEY"). Unless the result is usable (an RSA modulus of at least 47 bytes, or an EC key) the certificate
    // ends empty. Gives is_usable.
    bool load_pem(array_const_ref<public_key_cryptography::pem::block> blocks);
    // The same from shared PEM data; without any the certificate ends empty.
    bool from_pem(const shared_ptr<const public_key_cryptography::pem::binary_data>& pem);

    // The RSA half of the default pairs for an RSA key, the ECDSA half for an EC key, else nothing.
    array_const_ref<signature_and_hash> signature_algorithms() const noexcept;

    // Signs the data for the version: below TLS 1.2 MD5 and SHA-1 with RSA, or SHA-1 with ECDSA; from TLS 1.2
    // on with the pair that both lists prefer. Empty signature bytes when no key or no common pair fits.
    void sign(signature& out, protocol_version version, array_const_ref<signature_and_hash> peer_algorithms,
              const signed_data& data) const;
    void sign(signature& out, protocol_version version, array_const_ref<signature_and_hash> peer_algorithms,
              array_const_ref<unsigned char> data) const;
    // Over every logged handshake message: CertificateVerify.
    void sign(signature& out, protocol_version version, array_const_ref<signature_and_hash> peer_algorithms,
              const handshake::message_log& log) const;
    // The client's form: the request's version and its signature algorithms.
    void sign(signature& out, const certificate_request& request, const signed_data& data) const;
    void sign(signature& out, const certificate_request& request, const handshake::message_log& log) const;
    // The TLS 1.0 and 1.1 RSA block over the MD5 and SHA-1 digests.
    void sign_digest(signature& out, array_const_ref<unsigned char> md5, array_const_ref<unsigned char> sha1) const;
    // PKCS #1 v1.5 or ECDSA (DER) by the pair's signature byte; nothing for any other.
    void sign_digest(signature& out, array_const_ref<unsigned char> digest, signature_and_hash pair) const;

    // DER, the endpoint's own certificate first.
    array<array<unsigned char>> chain;
    public_key_cryptography::certificate certificate;
    // Mutable: a signature or decryption updates the key's blinding, which is safe from several threads.
    mutable public_key_cryptography::private_key key;
    public_key_cryptography::secondary_private_key secondary_key;

private:
    bool read_key(const public_key_cryptography::pem::block& block);
    bool key_fits_leaf() const;

    bool m_leaf_parsed = false;
    bool m_has_rsa_key = false;
    bool m_has_ecc_key = false;
};

// The public key of the peer's certificate, RSA or elliptic-curve; at most one is set.
struct peer_public_key
{
    std::unique_ptr<public_key_cryptography::public_key> rsa;
    std::unique_ptr<public_key_cryptography::ecc::public_key> ecc;

    // The certificate's RSA key, or else its EC key; false, with the record unchanged, when it has neither.
    bool from_certificate(const public_key_cryptography::certificate& certificate);
    // True when the signature is valid for the data; false for anything malformed, an unknown pair or no key.
    bool verify(const signature& received, const signed_data& data) const;
    bool verify(const signature& received, array_const_ref<unsigned char> data) const;
    bool verify(const signature& received, const handshake::message_log& log) const;
};

// The bit length of a big-endian unsigned integer such as an RSA modulus or a DH prime; 0 for zero.
int32_t modulus_bits(array_const_ref<unsigned char> modulus) noexcept;

// The index in the own list of the common value that sits earliest in both lists together (ties to the own
// order), or the own list's length when they share none.
int32_t pick_common_preference(array_const_ref<uint16_t> own, array_const_ref<uint16_t> peer) noexcept;
int32_t pick_common_preference(array_const_ref<signature_and_hash> own,
                               array_const_ref<signature_and_hash> peer) noexcept;

// The key exchanges. Each fills the master secret of the parameters, whose randoms are set, and returns
// no_alert, or a fatal handshake_failure where a client must refuse the server's values. The server sides
// never fail: an invalid value from the client gives a random pre-master secret, so Finished fails.

// The encrypted pre-master secret replaces the output; refused for a modulus below 59 bytes.
alert client_rsa_key_exchange(security_parameters& parameters, transport_kind kind, protocol_version client_version,
                              const public_key_cryptography::public_key& server_key,
                              array<unsigned char>& encrypted_pre_master_secret);
// The padding and the version are checked without branching on them.
alert server_rsa_key_exchange(security_parameters& parameters, transport_kind kind, protocol_version client_version,
                              array_const_ref<unsigned char> encrypted_pre_master_secret,
                              const private_certificate& server_certificate);
// Yc replaces the output. Refused: p of 3 or less, g outside 2 to p - 2, Ys outside 2 to p - 2, an unknown p
// that fails the given Miller-Rabin iterations, or no good exponent in 16 draws.
alert client_dhe_key_exchange(security_parameters& parameters, const server_dh_params& server_params,
                              int32_t prime_test_iterations, array<unsigned char>& client_public_value);
// A Yc outside 2 to p - 2 is replaced by a random one.
alert server_dhe_key_exchange(security_parameters& parameters, array_const_ref<unsigned char> client_public_value,
                              public_key_cryptography::dh::ephemeral_key& server_key);
// The client's uncompressed point replaces the output.
alert client_ecdhe_key_exchange(security_parameters& parameters,
                                const public_key_cryptography::ecc::public_key& server_key,
                                array<unsigned char>& client_point);
alert server_ecdhe_key_exchange(security_parameters& parameters, array_const_ref<unsigned char> client_point,
                                const public_key_cryptography::ecc::private_key& server_key);
} // namespace qor::protocol::tls

namespace qor::protocol::tls::hidden
{
// The server's judgement of a decrypted RSA block (at least 59 bytes): its last 48 bytes into the output when
// `decrypted` holds and the padding and the version are right, else the 48 fallback bytes. Decided with masks,
// never with a branch or an address that depends on the block.
void select_rsa_pre_master_secret(array_ref<unsigned char> out, array_const_ref<unsigned char> block, bool decrypted,
                                  array_const_ref<unsigned char> fallback, protocol_version client_version,
                                  transport_kind kind) noexcept;
} // namespace qor::protocol::tls::hidden
