// Fuzzes the DER readers of certificates, keys, names and signatures and the PEM reader: each must never
// raise and must leave its output as it was when it fails. Curves built from explicit parameters are
// then used for every operation, which must neither hang nor raise whatever the parameters.
#include "qor_fuzz_support.h"

#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "crypto/qor_rsa.h"

#include <cstdint>
#include <cstdlib>

namespace
{
namespace pkc = qor::public_key_cryptography;
namespace ecc = qor::public_key_cryptography::ecc;
using qor::array;
using qor::asn1::bytes_view;

bool array_const_ref_equal(const array<unsigned char>& a, const array<unsigned char>& b)
{
    return bytes_view(a) == bytes_view(b);
}

array<unsigned char> written(const pkc::certificate& cert)
{
    array<unsigned char> out;
    cert.write(out);
    cert.tbs.write(out);
    return out;
}

// A filled record to read over, so that a failed read has something to keep.
const pkc::certificate& sample_certificate()
{
    static const pkc::certificate sample = [] {
        pkc::certificate cert;
        cert.tbs.version = 2;
        const unsigned char serial[] = {0x01, 0x02};
        cert.tbs.serial_number.assign(serial);
        cert.tbs.signature.algorithm = pkc::object_identifier(pkc::oid::ec_public_key);
        cert.tbs.not_before = {2025, 1, 1, 0, 0, 0, 0};
        cert.tbs.not_after = {2026, 1, 1, 0, 0, 0, 0};
        cert.tbs.subject_public_key_info.algorithm.algorithm = pkc::object_identifier(pkc::oid::ec_public_key);
        cert.tbs.subject_public_key_info.subject_public_key.bytes.assign(serial);
        cert.tbs.extensions.basic_constraints = pkc::basic_constraints{true, 3, true};
        array<unsigned char> tbs;
        const int32_t start = qor::asn1::der::begin(tbs, qor::asn1::tag::sequence);
        cert.tbs.write(tbs);
        qor::asn1::der::insert_length(tbs, start);
        cert.tbs_der.assign(tbs);
        cert.signature_algorithm = cert.tbs.signature;
        cert.signature_value.bytes.assign(serial);
        return cert;
    }();
    return sample;
}

void fuzz_certificate(bytes_view input)
{
    pkc::certificate cert = sample_certificate();
    const array<unsigned char> before = written(cert);
    if (!cert.read(input)) {
        QOR_FUZZ_CHECK(array_const_ref_equal(written(cert), before));
        if (!cert.read_content(input))
            QOR_FUZZ_CHECK(array_const_ref_equal(written(cert), before));
        return;
    }
    // What was read writes back the bytes of its TBS, and its re-encoded TBS reads again.
    array<unsigned char> whole;
    cert.write(whole);
    pkc::certificate again;
    QOR_FUZZ_CHECK(again.read(whole));
    QOR_FUZZ_CHECK(again.tbs_der == cert.tbs_der);
    array<unsigned char> tbs;
    const int32_t start = qor::asn1::der::begin(tbs, qor::asn1::tag::sequence);
    cert.tbs.write(tbs);
    qor::asn1::der::insert_length(tbs, start);
    bytes_view content;
    QOR_FUZZ_CHECK(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, tbs));
    pkc::tbs_certificate tbs_again;
    QOR_FUZZ_CHECK(tbs_again.read_content(content));
    QOR_FUZZ_CHECK(tbs_again.issuer == cert.tbs.issuer && tbs_again.subject == cert.tbs.subject);
    (void)cert.tbs.has_unsupported_critical_extensions();
    (void)cert.tbs.validity_contains({2025, 6, 1, 0, 0, 0, 0});
}

// Closed and still holding the given bytes.
bool holds(const qor::protected_bytes& secret, bytes_view expected)
{
    if (secret.protector.access_count() != 0)
        return false;
    const qor::memory_protector::unprotect_scope open(secret);
    return secret.bytes.view() == expected;
}

// Every operation on a curve built from what was read, with the point and scalar that came with it.
void use_curve(const ecc::domain_parameters& parameters, bytes_view point, const qor::secure_buffer* scalar)
{
    if (!parameters.is_valid())
        return;
    const qor::auto_ptr<ecc::curve> curve = ecc::curve::create(parameters);
    if (!curve)
        return;
    qor::secure_buffer private_key;
    array<unsigned char> public_key;
    QOR_FUZZ_CHECK(ecc::generate_key_pair(curve, private_key, public_key) == 0);
    const unsigned char digest[32] = {1, 2, 3};
    ecc::signature signature;
    if (ecc::ecdsa_sign(digest, scalar != nullptr ? *scalar : private_key, curve, signature) == 0)
        (void)ecc::ecdsa_verify(signature, digest, point.empty() ? bytes_view(public_key) : point, curve);
    qor::secure_buffer secret;
    (void)ecc::ecdh_shared_secret(private_key, point.empty() ? bytes_view(public_key) : point, curve, secret);
}

// SubjectPublicKeyInfo: a failed read keeps the record; a read one writes back to what was read and
// gives its key to the RSA and EC readers and the EC key to its curve.
void fuzz_subject_public_key_info(bytes_view input)
{
    pkc::subject_public_key_info spki;
    spki.algorithm.algorithm = pkc::object_identifier(pkc::oid::ec_public_key);
    const unsigned char kept[] = {4, 4};
    spki.subject_public_key.bytes.assign(kept);
    bytes_view rest;
    if (!spki.read(input, &rest)) {
        QOR_FUZZ_CHECK(pkc::equals(spki.algorithm.algorithm, pkc::oid::ec_public_key) &&
                       spki.subject_public_key.bytes.view() == bytes_view(kept));
        return;
    }
    array<unsigned char> written;
    spki.write(written);
    pkc::subject_public_key_info again;
    QOR_FUZZ_CHECK(again.read(written) && again.algorithm == spki.algorithm &&
                   again.subject_public_key.bytes == spki.subject_public_key.bytes);
    pkc::public_key rsa;
    (void)rsa.from_subject_public_key_info(spki);
    ecc::public_key key;
    if (key.read_subject_public_key_info(spki))
        use_curve(key, key.point, nullptr);
}

// Names: a failed read keeps the name; a read one writes to DER that reads back to an equal name.
void fuzz_name(bytes_view input)
{
    pkc::name name;
    name.rdns.push_back(pkc::relative_distinguished_name());
    if (!name.read(input)) {
        QOR_FUZZ_CHECK(name.rdns.size() == 1 && name.rdns[0].entries.empty());
        return;
    }
    array<unsigned char> written;
    name.write(written);
    pkc::name again;
    QOR_FUZZ_CHECK(again.read(written) && again == name && name == again);
    for (const pkc::relative_distinguished_name& rdn : name.rdns)
        for (const pkc::attribute_type_and_value& entry : rdn.entries)
            QOR_FUZZ_CHECK(rdn.get(entry.type) == &entry.value);
}

void fuzz_keys(bytes_view input)
{
    pkc::private_key_info info;
    info.algorithm.algorithm = pkc::object_identifier(pkc::oid::rsa_encryption);
    const unsigned char kept[] = {7, 7};
    info.private_key.assign(kept);
    const bool read_info = info.read(input);
    if (!read_info)
        QOR_FUZZ_CHECK(holds(info.private_key, bytes_view(kept)) && info.attributes.entries.empty());

    uint32_t identifier = 0;
    bytes_view content;
    if (!qor::asn1::ber::read_element(identifier, content, input))
        return;
    ecc::private_key key;
    key.curve = 13;
    key.scalar.assign(kept);
    if (!key.read_ec_private_key(identifier, content))
        QOR_FUZZ_CHECK(key.curve == 13 && holds(key.scalar, bytes_view(kept)) && key.point.empty());
    ecc::private_key from_info;
    from_info.scalar.assign(kept);
    if (!from_info.read_private_key_info(info)) {
        QOR_FUZZ_CHECK(from_info.curve == 0 && holds(from_info.scalar, bytes_view(kept)));
    } else if (read_info) {
        // PKCS #8: the key it holds, on its own curve.
        const qor::memory_protector::unprotect_scope open(from_info.scalar);
        use_curve(from_info, from_info.point, &from_info.scalar.bytes);
    }
    if (read_info) {
        pkc::private_key rsa;
        (void)rsa.from_private_key_info(info);
    }

    ecc::domain_parameters parameters;
    parameters.curve = 14;
    if (!ecc::read_ec_parameters(parameters, identifier, content))
        QOR_FUZZ_CHECK(parameters.curve == 14 && parameters.p.empty());
    else
        use_curve(parameters, bytes_view(), nullptr);

    ecc::signature signature;
    signature.r.push_back(9);
    if (!ecc::read_signature_der(signature, input)) {
        QOR_FUZZ_CHECK(signature.r.size() == 1 && signature.r[0] == 9 && signature.s.empty());
    } else {
        array<unsigned char> out;
        const int32_t start = qor::asn1::der::begin(out, qor::asn1::tag::sequence);
        ecc::write_signature(out, signature);
        qor::asn1::der::insert_length(out, start);
        QOR_FUZZ_CHECK(bytes_view(out) == input);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    const bytes_view input(data, int32_t(size));
    fuzz_certificate(input);
    fuzz_keys(input);
    fuzz_subject_public_key_info(input);
    fuzz_name(input);
    pkc::pem::binary_data blocks;
    blocks.read(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size)));
    for (const pkc::pem::block& b : blocks.blocks)
        fuzz_certificate(b.data);
    return 0;
}
