/*
 * Builds a self-signed certificate with its private key as two PEM blocks and puts them into a
 * call's SRTP settings. ensureSelfSignedCertificate decides whether one is needed and picks the EC
 * or the RSA builder. The builder generates the key, fills the common template, adds the public
 * key and hands finish a signing lambda. finish encodes the to-be-signed part once, signs exactly
 * those bytes and appends the blocks last. File-level data is constant, so everything a call
 * changes is in its arguments.
 */
#include "rtp/Rtp_Dtls.h"

#include "core/qor_time.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_ecc_encoding.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random_fortuna.h"
#include "crypto/qor_rsa.h"
#include "tls/qor_protocol_tls.h"

#include <iterator>
#include <utility>

namespace Rtp::Dtls
{
namespace
{
namespace pkc = qor::public_key_cryptography;
namespace der = qor::asn1::der;
namespace tag = qor::asn1::tag;
using qor::array_const_ref;

constexpr uint32_t localityName[] = {2, 5, 4, 7};
constexpr uint32_t organizationName[] = {2, 5, 4, 10};
constexpr uint32_t clientAuth[] = {1, 3, 6, 1, 5, 5, 7, 3, 2};
constexpr uint32_t serverAuth[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
constexpr uint32_t ecdsaWithSha256[] = {1, 2, 840, 10045, 4, 3, 2};
constexpr uint32_t sha256WithRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 11};
constexpr unsigned char derNull[] = {0x05, 0x00};

constexpr array_const_ref<char> commonNameText = "Tessaron SRTP+DTLS";
constexpr array_const_ref<char> organisationText = "Tessaron";
constexpr array_const_ref<char> localityText = "Internet";
constexpr int64_t threeDays = 259200;
constexpr int64_t sevenDays = 604800;

// Indexed by the Error value, so the order must follow that enumeration: 3 gives "Bad Srtp
// Profile".
constexpr const char* errorTexts[] = {"None", "Missing Private Certificate", "Certificate Fingerprint Mismatch",
                                      "Bad Srtp Profile", "Dtls Error"};

void describeError(qor::string& out, int32_t code)
{
    // Both ends are checked because the code is signed: -1 and 5 both give the unknown text.
    out.append(code >= 0 && code < int32_t(std::size(errorTexts)) ? errorTexts[code] : "Unknown Error Code");
}

void addNamePart(pkc::relative_distinguished_name& rdn, array_const_ref<uint32_t> type, array_const_ref<char> text)
{
    // An empty text leaves the attribute out of the name instead of adding an empty string.
    if (text.empty())
        return;
    // The value is a whole DER element, with its tag and length, not the bare text.
    qor::array<unsigned char> value;
    der::append_element(
        value, tag::utf8_string,
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    rdn.value_for(pkc::object_identifier(type)).assign(value);
}

// Puts the SEQUENCE tag and length around members that are already encoded.
qor::array<unsigned char> sequence(array_const_ref<unsigned char> content)
{
    qor::array<unsigned char> out;
    der::append_element(out, tag::sequence, content);
    return out;
}

// Signs the encoded to-be-signed part and appends the certificate, then the key section.
template <typename Sign>
bool finish(pkc::pem::binary_data& out, pkc::tbs_certificate&& tbs, array_const_ref<uint32_t> algorithm,
            array_const_ref<unsigned char> parameters, Sign sign, array_const_ref<char> keyLabel,
            qor::array<unsigned char>&& keyDer)
{
    pkc::certificate certificate;
    // X.509 names the algorithm twice, inside the signed part and beside the signature, and both
    // must agree. It is therefore set before the encoding and copied to the outer field.
    tbs.signature.algorithm = pkc::object_identifier(algorithm);
    tbs.signature.parameters.assign(parameters);
    certificate.signature_algorithm = tbs.signature;
    qor::array<unsigned char> content;
    tbs.write(content);
    // These stored bytes are what gets signed. A change to tbs after this point would not be
    // covered by the signature.
    certificate.tbs_der.assign(sequence(content));
    certificate.tbs = std::move(tbs);
    // The empty check matters for RSA, whose lambda returns true in every case; for it, an empty
    // signature is the only failure seen here.
    if (!sign(certificate.tbs_der.view(), certificate.signature_value.bytes) ||
        certificate.signature_value.bytes.empty())
        return false;
    // The container is untouched until both blocks are complete. The certificate goes in first,
    // the key second.
    pkc::pem::block cert;
    cert.label = pkc::pem::labels::certificate;
    certificate.write(cert.data);
    pkc::pem::block key;
    key.label = keyLabel;
    key.data = std::move(keyDer);
    out.blocks.push_back(std::move(cert));
    out.blocks.push_back(std::move(key));
    return true;
}

// The curve of the first enabled entry, when the TLS layer knows its name and it has a catalogue curve.
bool firstEnabledCurve(const Settings::EntryList& curves, pkc::ecc::named_curve& out) noexcept
{
    for (const Settings::Entry& e : curves) {
        if (e.second_flag == 0)
            continue;
        // The first enabled entry decides alone. If its name is unknown the result is false, even
        // when a later enabled entry would be usable, and the caller then takes RSA.
        qor::protocol::tls::named_curve id = 0;
        if (!qor::protocol::tls::named_curve_from_name(e.name, id))
            return false;
        out = qor::protocol::tls::curve_kind_from_named_curve(id);
        // A curve value of 0 stands for no curve, so it counts as failure as well.
        return out != 0;
    }
    return false;
}
} // namespace

namespace Private
{
constinit const qor::table_error_domain errorDomain("DTLS", describeError);
} // namespace Private

void fillCertificateTemplate(pkc::tbs_certificate& out, array_const_ref<char> commonName,
                             array_const_ref<char> organisation, array_const_ref<char> locality,
                             int64_t notBeforeUnixSeconds, int64_t notAfterUnixSeconds)
{
    // X.509 encodes the version number less one, so 2 means version 3.
    out.version = 2;
    unsigned char serial[16];
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(serial, 16));
    out.serial_number.assign(array_const_ref<unsigned char>(serial, 16));
    qor::hidden::wipe(serial, sizeof serial);
    pkc::relative_distinguished_name rdn;
    addNamePart(rdn, pkc::oid::common_name, commonName);
    addNamePart(rdn, localityName, locality);
    addNamePart(rdn, organizationName, organisation);
    out.subject.rdns.clear();
    out.subject.rdns.push_back(std::move(rdn));
    // Self-signed means that issuer and subject are the same name; the copy must follow the
    // filling of the subject.
    out.issuer = out.subject;
    out.not_before = qor::time::parts::from_unix_seconds(notBeforeUnixSeconds);
    out.not_after = qor::time::parts::from_unix_seconds(notAfterUnixSeconds);
    out.extensions.basic_constraints = pkc::basic_constraints{false, -1, false};
    out.extensions.key_usage =
        pkc::key_usage{pkc::key_usage::digital_signature | pkc::key_usage::key_encipherment, false};
    pkc::extended_key_usage usage;
    usage.purposes.push_back(pkc::object_identifier(clientAuth));
    usage.purposes.push_back(pkc::object_identifier(serverAuth));
    out.extensions.extended_key_usage = std::move(usage);
}

bool makeSelfSignedEcCertificate(pkc::pem::binary_data& out, array_const_ref<char> commonName,
                                 array_const_ref<char> organisation, array_const_ref<char> locality,
                                 pkc::ecc::named_curve curve, int64_t notBeforeUnixSeconds, int64_t notAfterUnixSeconds)
{
    pkc::ecc::private_key key;
    key.curve = curve;
    const qor::auto_ptr<pkc::ecc::curve> on = pkc::ecc::curve::create(key);
    qor::array<unsigned char> point;
    // The ecc functions return 0 for success, unlike the bool functions around them.
    if (!on || pkc::ecc::generate_key_pair(on, key.scalar, point) != 0)
        return false;
    // The public point has to be in the key before the public key info and the private key section
    // are written from it.
    key.point.assign(point);
    pkc::tbs_certificate tbs;
    fillCertificateTemplate(tbs, commonName, organisation, locality, notBeforeUnixSeconds, notAfterUnixSeconds);
    tbs.subject_public_key_info = key.subject_public_key_info();
    qor::array<unsigned char> keyContent;
    key.write_ec_private_key(keyContent);
    // Hashes the to-be-signed bytes with SHA-256, as the announced algorithm demands, and wraps
    // the encoded signature value in a SEQUENCE. The lambda holds references to the local key and
    // curve, which is sound because finish calls it before returning.
    const auto sign = [&](array_const_ref<unsigned char> tbsDer, qor::secure_buffer& signature) {
        const auto digest = qor::hash::sha256::computer_optimized().update(tbsDer).finish();
        pkc::ecc::signature value;
        if (pkc::ecc::ecdsa_sign(digest.view(), key.scalar, on, value) != 0)
            return false;
        qor::array<unsigned char> content;
        pkc::ecc::write_signature(content, value);
        signature.assign(sequence(content));
        return true;
    };
    // ECDSA identifiers carry no parameters, hence the empty argument; the RSA builder passes an
    // explicit DER NULL instead.
    return finish(out, std::move(tbs), ecdsaWithSha256, {}, sign, pkc::pem::labels::ec_private_key,
                  sequence(keyContent));
}

bool makeSelfSignedRsaCertificate(pkc::pem::binary_data& out, array_const_ref<char> commonName,
                                  array_const_ref<char> organisation, array_const_ref<char> locality,
                                  int32_t modulusBits, int64_t notBeforeUnixSeconds, int64_t notAfterUnixSeconds)
{
    pkc::private_key key;
    // A size of 0 or less fails here, before any generation is tried. 65537 is the public
    // exponent.
    if (modulusBits <= 0 || !pkc::private_key::generate(key, modulusBits, 65537))
        return false;
    pkc::tbs_certificate tbs;
    fillCertificateTemplate(tbs, commonName, organisation, locality, notBeforeUnixSeconds, notAfterUnixSeconds);
    tbs.subject_public_key_info = key.to_subject_public_key_info();
    qor::array<unsigned char> keyContent;
    key.write_rsa_private_key(keyContent);
    // sign_sha256 gets the whole to-be-signed part, not a digest as the ECDSA call does. Its
    // result is judged in finish by whether the signature is empty.
    const auto sign = [&](array_const_ref<unsigned char> tbsDer, qor::secure_buffer& signature) {
        pkc::private_key::sign_sha256(signature, key, tbsDer);
        return true;
    };
    return finish(out, std::move(tbs), sha256WithRsaEncryption, derNull, sign, pkc::pem::labels::rsa_private_key,
                  sequence(keyContent));
}

Settings::Srtp ensureSelfSignedCertificate(const Settings& settings, Settings::Srtp&& srtp, bool& failed,
                                           int64_t nowUnixSeconds)
{
    failed = false;
    // A reference into srtp, so each change to it must come before the return that moves the
    // record out.
    Settings::Srtp::Dtls& dtls = srtp.dtls;
    // With DTLS off, or a certificate already configured, the record goes back unchanged and
    // failed stays false.
    if (dtls.mode == Settings::Srtp::Mode::Disabled || dtls.certificate)
        return std::move(srtp);
    qor::auto_ptr<pkc::pem::binary_data> made(new pkc::pem::binary_data);
    // The start lies in the past so that a peer whose clock is up to three days slow still finds
    // the certificate valid. For a now of 1000000 the range is 740800 to 1345600, which leaves
    // four days ahead.
    const int64_t start = nowUnixSeconds - threeDays;
    const int64_t end = start + sevenDays;
    pkc::ecc::named_curve curve = 0;
    // RSA is chosen only by this condition. It is not a second attempt: when the EC builder fails,
    // ok is false and no RSA certificate is tried.
    const bool ok =
        settings.enableWmsSemantic && firstEnabledCurve(dtls.tlsOptions.named_curves, curve)
            ? makeSelfSignedEcCertificate(*made, commonNameText, organisationText, localityText, curve, start, end)
            : makeSelfSignedRsaCertificate(*made, commonNameText, organisationText, localityText,
                                           dtls.tlsOptions.min_rsa_modulus_bits, start, end);
    if (ok) {
        // The settings take over the container with both blocks.
        dtls.certificate = Settings::Srtp::Certificate(std::move(made));
        return std::move(srtp);
    }
    failed = true;
    if (dtls.mode != Settings::Srtp::Mode::Required)
        dtls.mode = Settings::Srtp::Mode::Disabled;
    return std::move(srtp);
}

Settings::Srtp ensureSelfSignedCertificate(const Settings& settings, Settings::Srtp&& srtp, bool& failed)
{
    // Reads the clock once, so both ends of the validity derive from the same instant.
    return ensureSelfSignedCertificate(settings, std::move(srtp), failed,
                                       qor::time::parts::now_utc().to_unix_seconds());
}
} // namespace Rtp::Dtls
