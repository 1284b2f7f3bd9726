/*
 * Fills a client's certificate chain and private key from PEM blocks and checks that the two
 * belong together. load parses the certificates and offers the blocks to read_key until one yields
 * a key; is_valid then compares the key's public half with the leaf's. An RSA key lands in key and
 * an elliptic-curve one in secondary_key.
 */
#include "tls/qor_protocol_tls_certificate.h"

#include "crypto/qor_asn1.h"

namespace qor::protocol::tls
{
namespace
{
namespace pkc = public_key_cryptography;

bool labelled(const pkc::pem::block& block, array_const_ref<char> label) noexcept
{
    return array_const_ref<char>::equals_nocase(block.label, label);
}

// A big-endian number without its leading zero bytes.
array_const_ref<unsigned char> magnitude(array_const_ref<unsigned char> number) noexcept
{
    // The bytes 00 C1 5A give C1 5A, and zeros alone give an empty range. DER puts 00 before a
    // positive number whose top bit is set, so equal numbers can differ in length.
    int32_t start = 0;
    while (start < number.size() && number[start] == 0)
        ++start;
    return number.slice(start);
}
} // namespace

bool private_certificate::load(const pkc::pem::binary_data& pem)
{
    for (const pkc::pem::block& block : pem.blocks)
        if (labelled(block, pkc::pem::labels::certificate))
            chain.push_back(block.data);
    bool read = !chain.empty() && certificate.read(chain[0]);
    // The issuers are parsed only to prove that they read; the chain keeps their DER. A bad issuer
    // makes load return false, yet is_valid, which looks at the leaf alone, may still pass.
    for (int32_t i = 1; read && i < chain.size(); ++i) {
        pkc::certificate issuer;
        read = issuer.read(chain[i]);
    }
    bool keyed = false;
    for (const pkc::pem::block& block : pem.blocks)
        if (!keyed)
            keyed = read_key(block);
    return read && keyed;
}

bool private_certificate::read_key(const pkc::pem::block& block)
{
    asn1::bytes_view content;
    if (labelled(block, pkc::pem::labels::private_key)) {
        pkc::private_key_info info;
        // RSA is tried first; the curve reader gets the same parsed info when that fails.
        return asn1::ber::read_expected(asn1::tag::sequence, content, block.data) && info.read(content) &&
               (key.from_private_key_info(info) || secondary_key.read_private_key_info(info));
    }
    if (labelled(block, pkc::pem::labels::rsa_private_key))
        return asn1::ber::read_expected(asn1::tag::sequence, content, block.data) && key.read_rsa_private_key(content);
    if (labelled(block, pkc::pem::labels::ec_private_key)) {
        uint32_t identifier = 0;
        return asn1::ber::read_element(identifier, content, block.data) &&
               secondary_key.read_ec_private_key(identifier, content);
    }
    return false;
}

bool private_certificate::is_valid() const
{
    if (chain.empty() || certificate.tbs_der.empty())
        return false;
    const pkc::subject_public_key_info& spki = certificate.tbs.subject_public_key_info;
    // A modulus selects the RSA comparison, and the curve key is then not looked at.
    if (!key.modulus.empty()) {
        pkc::public_key leaf;
        return !key.private_exponent.empty() && leaf.from_subject_public_key_info(spki) &&
               magnitude(leaf.modulus) == magnitude(key.modulus) &&
               magnitude(leaf.public_exponent) == magnitude(key.public_exponent);
    }
    if (!secondary_key.scalar.bytes.empty()) {
        pkc::ecc::public_key leaf;
        return !secondary_key.point.empty() && leaf.read_subject_public_key_info(spki) &&
               leaf.curve == secondary_key.curve && leaf.point == secondary_key.point;
    }
    return false;
}
} // namespace qor::protocol::tls
