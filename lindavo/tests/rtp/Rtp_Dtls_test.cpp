/*
 * Checks the self-signed certificate that DTLS for SRTP uses when its settings hold none. Most
 * tests build a settings record, pass it through ensureSelfSignedCertificate and inspect what
 * comes back: the mode, the failed flag and a shared PEM object with the certificate in block 0
 * and the private key in block 1. Key type and fields are read back with the library's own parser;
 * the last test hands the same bytes to the openssl program, which must be installed, for an
 * independent check of signature and key.
 */
#include "rtp/Rtp_Dtls.h"

#include "core/qor_base64.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_ecc_encoding.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace pkc = qor::public_key_cryptography;
using Rtp::Settings;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string bytes(qor::array_const_ref<unsigned char> value)
{
    return std::string(reinterpret_cast<const char*>(value.data()), size_t(value.size()));
}

int64_t noonOf(int16_t year, int16_t month, int16_t day)
{
    qor::time::parts t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = 12;
    return t.to_unix_seconds();
}

// Returns an empty certificate when there is none or the block count is not 2; the latter is not
// reported here. The checks are non-fatal because ASSERT macros cannot be used in a function that
// returns a value.
pkc::certificate parsed(const Settings::Srtp& srtp)
{
    pkc::certificate certificate;
    EXPECT_TRUE(srtp.dtls.certificate);
    if (srtp.dtls.certificate && srtp.dtls.certificate->blocks.size() == 2) {
        EXPECT_TRUE(certificate.read(srtp.dtls.certificate->blocks[0].data));
    }
    return certificate;
}

// The curve of an EC certificate's key, 0 for an RSA key.
pkc::ecc::named_curve keyCurve(const pkc::certificate& certificate)
{
    pkc::ecc::public_key key;
    if (!key.read_subject_public_key_info(certificate.tbs.subject_public_key_info))
        return 0;
    return key.curve;
}

Settings::Srtp withDtls(Settings::Srtp::Mode mode)
{
    Settings::Srtp srtp;
    srtp.dtls.mode = mode;
    return srtp;
}

pkc::ecc::named_curve catalogueCurve(const char* tlsName)
{
    qor::protocol::tls::named_curve id = 0;
    EXPECT_TRUE(qor::protocol::tls::named_curve_from_name(tlsName, id)) << tlsName;
    return qor::protocol::tls::curve_kind_from_named_curve(id);
}

TEST(RtpDtlsCertificate, KeyTypeFollowsTheWmsSemanticAndTheFirstEnabledCurve)
{
    Settings::Srtp defaults;
    ASSERT_GT(defaults.dtls.tlsOptions.named_curves.size(), 0);
    // A second_flag of 0 switches an entry off, so the default curve is the first entry with it
    // set, not simply entry 0. The loop relies on there being one.
    int32_t firstEnabled = 0;
    while (defaults.dtls.tlsOptions.named_curves[firstEnabled].second_flag == 0)
        ++firstEnabled;
    EXPECT_EQ(text(defaults.dtls.tlsOptions.named_curves[firstEnabled].name), "brainpoolP384r1");

    // expected doubles as the key type: 0 asks for RSA, which is also the outcome when no curve is
    // enabled or the enabled name is unknown.
    const struct
    {
        const char* what;
        bool wms;
        // Curve names enabled in order; nullptr keeps the default list, "" disables every entry.
        const char* curve;
        pkc::ecc::named_curve expected;
    } cases[] = {
        {"WMS off", false, nullptr, 0},
        {"WMS on, default curves", true, nullptr, catalogueCurve("brainpoolP384r1")},
        {"WMS on, no enabled curve", true, "", 0},
        {"WMS on, secp256r1 first", true, "secp256r1", catalogueCurve("secp256r1")},
        {"WMS on, unknown name first", true, "curve0", 0},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.enableWmsSemantic = c.wms;
        Settings::Srtp srtp = withDtls(Settings::Srtp::Mode::BestEffort);
        // The default entries are all switched off first, then the named one goes in at the front
        // as the one enabled entry. An empty name leaves nothing enabled.
        if (c.curve) {
            for (Settings::Entry& e : srtp.dtls.tlsOptions.named_curves)
                e.second_flag = 0;
            if (*c.curve)
                srtp.dtls.tlsOptions.named_curves.insert(0, Settings::Entry{qor::string(c.curve), 1, 1});
        }
        bool failed = true;
        const Settings::Srtp out = Rtp::Dtls::ensureSelfSignedCertificate(settings, std::move(srtp), failed);
        EXPECT_FALSE(failed) << c.what;
        ASSERT_TRUE(out.dtls.certificate) << c.what;
        ASSERT_EQ(out.dtls.certificate->blocks.size(), 2) << c.what;
        EXPECT_EQ(text(out.dtls.certificate->blocks[0].label), "CERTIFICATE") << c.what;
        EXPECT_EQ(text(out.dtls.certificate->blocks[1].label), c.expected ? "EC PRIVATE KEY" : "RSA PRIVATE KEY")
            << c.what;
        const pkc::certificate certificate = parsed(out);
        EXPECT_EQ(keyCurve(certificate), c.expected) << c.what;
        // ECDSA with SHA-256, and below it SHA-256 with RSA. Both lists have seven elements, so
        // the conditional keeps the array type and with it the length.
        const uint32_t ecdsa[] = {1, 2, 840, 10045, 4, 3, 2};
        const uint32_t rsa[] = {1, 2, 840, 113549, 1, 1, 11};
        EXPECT_TRUE(pkc::equals(certificate.signature_algorithm.algorithm, c.expected ? ecdsa : rsa)) << c.what;
        // RSA signatures carry an explicit DER NULL, the two bytes 05 00; ECDSA leaves the
        // parameters out.
        EXPECT_EQ(certificate.signature_algorithm.parameters.size(), c.expected ? 0 : 2) << c.what;
        EXPECT_EQ(out.dtls.mode, Settings::Srtp::Mode::BestEffort);
        // The DTLS layer loads what was made: the key (whose point an EC key leaves out) fits the certificate.
        qor::protocol::tls::private_certificate loaded;
        EXPECT_TRUE(loaded.from_pem(out.dtls.certificate)) << c.what;
    }
}

TEST(RtpDtlsCertificate, MadeOnlyWhenDtlsIsOnAndTheRecordHasNone)
{
    Settings settings;
    settings.enableWmsSemantic = true;
    bool failed = true;
    const Settings::Srtp off = Rtp::Dtls::ensureSelfSignedCertificate(settings, Settings::Srtp(), failed);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(off.dtls.certificate);

    const Settings::Srtp first =
        Rtp::Dtls::ensureSelfSignedCertificate(settings, withDtls(Settings::Srtp::Mode::Required), failed);
    ASSERT_TRUE(first.dtls.certificate);
    // The copied record shares the certificate by pointer, so the second call must hand back that
    // very object and not generate another.
    Settings::Srtp copy = first;
    const Settings::Srtp again = Rtp::Dtls::ensureSelfSignedCertificate(settings, std::move(copy), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(again.dtls.certificate.get(), first.dtls.certificate.get());
    // Just first and again hold it; the count would be 3 if the record had been copied on its way
    // through instead of moved.
    EXPECT_EQ(first.dtls.certificate.use_count(), 2);
}

TEST(RtpDtlsCertificate, FieldsAndValidityFromNoon)
{
    Settings settings;
    settings.enableWmsSemantic = true;
    bool failed = true;
    // The time is passed in, so the dates are fixed: noon on 2 March 2027 less 3 days is 27
    // February, and 4 days more is 6 March, a span of seven days.
    const Settings::Srtp out = Rtp::Dtls::ensureSelfSignedCertificate(
        settings, withDtls(Settings::Srtp::Mode::BestEffort), failed, noonOf(2027, 3, 2));
    const pkc::certificate certificate = parsed(out);
    const pkc::tbs_certificate& tbs = certificate.tbs;
    // X.509 counts versions from zero, so 2 is version 3, the one that allows extensions.
    EXPECT_EQ(tbs.version, 2u);
    // As an INTEGER a serial with its top bit set gains a leading zero.
    EXPECT_GE(tbs.serial_number.size(), 1);
    EXPECT_LE(tbs.serial_number.size(), 17);
    // The template is looked at before encoding, where the serial has its plain 16 bytes; DER may
    // shorten it by dropping leading zeros. The empty second and third names are left out, so one
    // entry remains.
    pkc::tbs_certificate filled;
    Rtp::Dtls::fillCertificateTemplate(filled, "n", "", "", 0, 1);
    EXPECT_EQ(filled.serial_number.size(), 16);
    ASSERT_EQ(filled.subject.rdns.size(), 1);
    EXPECT_EQ(filled.subject.rdns[0].entries.size(), 1);
    const struct
    {
        const qor::time::parts& t;
        int16_t month;
        int16_t day;
    } validity[] = {{tbs.not_before, 2, 27}, {tbs.not_after, 3, 6}};
    for (const auto& v : validity) {
        EXPECT_EQ(v.t.year, 2027);
        EXPECT_EQ(v.t.month, v.month);
        EXPECT_EQ(v.t.day, v.day);
        EXPECT_EQ(v.t.hour, 12);
        EXPECT_EQ(v.t.minute, 0);
        EXPECT_EQ(v.t.second, 0);
    }
    // One RDN holds all three names, in the order common name, locality, organisation.
    ASSERT_EQ(tbs.subject.rdns.size(), 1);
    const pkc::relative_distinguished_name& rdn = tbs.subject.rdns[0];
    ASSERT_EQ(rdn.entries.size(), 3);
    const uint32_t cn[] = {2, 5, 4, 3};
    const uint32_t l[] = {2, 5, 4, 7};
    const uint32_t o[] = {2, 5, 4, 10};
    EXPECT_TRUE(pkc::equals(rdn.entries[0].type, cn));
    EXPECT_TRUE(pkc::equals(rdn.entries[1].type, l));
    EXPECT_TRUE(pkc::equals(rdn.entries[2].type, o));
    // The value is still DER: tag 0x0c for a UTF8String, then the length, 0x12 for 18 characters,
    // then the text.
    EXPECT_EQ(bytes(rdn.entries[0].value.view()), std::string("\x0c\x12") + "Tessaron SRTP+DTLS");
    EXPECT_EQ(bytes(rdn.entries[2].value.view()), std::string("\x0c\x08") + "Tessaron");
    EXPECT_TRUE(tbs.issuer == tbs.subject);
    ASSERT_TRUE(tbs.extensions.basic_constraints.has_value());
    EXPECT_FALSE(tbs.extensions.basic_constraints->ca);
    EXPECT_EQ(tbs.extensions.basic_constraints->path_len_constraint, -1);
    ASSERT_TRUE(tbs.extensions.key_usage.has_value());
    EXPECT_EQ(tbs.extensions.key_usage->bits, pkc::key_usage::digital_signature | pkc::key_usage::key_encipherment);
    ASSERT_TRUE(tbs.extensions.extended_key_usage.has_value());
    ASSERT_EQ(tbs.extensions.extended_key_usage->purposes.size(), 2);
    // The client purpose ends in 2 and the server purpose in 1; both are present because a
    // DTLS-SRTP endpoint may take either role.
    const uint32_t client[] = {1, 3, 6, 1, 5, 5, 7, 3, 2};
    const uint32_t server[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
    EXPECT_TRUE(pkc::equals(tbs.extensions.extended_key_usage->purposes[0], client));
    EXPECT_TRUE(pkc::equals(tbs.extensions.extended_key_usage->purposes[1], server));

    // Two certificates differ in their serial numbers.
    const Settings::Srtp other = Rtp::Dtls::ensureSelfSignedCertificate(
        settings, withDtls(Settings::Srtp::Mode::BestEffort), failed, noonOf(2027, 3, 2));
    EXPECT_FALSE(parsed(other).tbs.serial_number == tbs.serial_number);
}

// A certificate that cannot be made: Best Effort falls back to no DTLS, Required stays so that the owner
// cannot slip into plain RTP.
TEST(RtpDtlsCertificate, FailureKeepsRequired)
{
    const struct
    {
        Settings::Srtp::Mode mode;
        Settings::Srtp::Mode after;
    } cases[] = {
        {Settings::Srtp::Mode::BestEffort, Settings::Srtp::Mode::Disabled},
        {Settings::Srtp::Mode::Required, Settings::Srtp::Mode::Required},
    };
    for (const auto& c : cases) {
        Settings::Srtp srtp = withDtls(c.mode);
        // No key can be made with a modulus of 0 bits, so this brings the failure about on demand.
        srtp.dtls.tlsOptions.min_rsa_modulus_bits = 0;
        bool failed = false;
        const Settings::Srtp out = Rtp::Dtls::ensureSelfSignedCertificate(Settings(), std::move(srtp), failed);
        EXPECT_TRUE(failed);
        EXPECT_FALSE(out.dtls.certificate);
        EXPECT_EQ(out.dtls.mode, c.after);
    }
    // Called directly, the two makers refuse curve 0 and a modulus of 8 bits, and must leave data
    // empty so that no half-made certificate is picked up.
    pkc::pem::binary_data data;
    EXPECT_FALSE(Rtp::Dtls::makeSelfSignedEcCertificate(data, "a", "b", "c", 0, 0, 1));
    EXPECT_FALSE(Rtp::Dtls::makeSelfSignedRsaCertificate(data, "a", "b", "c", 8, 0, 1));
    EXPECT_EQ(data.blocks.size(), 0);
}

// Wraps the base64 text at 64 characters a line, as PEM has it: a body of 200 characters gives
// three full lines and one of 8.
std::string pem(const std::string& label, const qor::array<unsigned char>& der)
{
    qor::string body;
    qor::base64::append_encoded(body, der, qor::base64::standard_alphabet);
    std::string out = "-----BEGIN " + label + "-----\n";
    const std::string b64(body.data(), size_t(body.size()));
    for (size_t i = 0; i < b64.size(); i += 64)
        out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

// openssl reads each kind of certificate, verifies its self-signature, and finds the certificate's key in the
// private-key section.
TEST(RtpDtlsCertificate, OpensslReadsAndVerifiesThem)
{
    const struct
    {
        const char* what;
        bool wms;
        const char* curve;
        int32_t rsaBits;
    } cases[] = {
        {"brainpoolP384r1", true, nullptr, 1024},
        {"secp256r1", true, "secp256r1", 1024},
        {"RSA 1024", false, nullptr, 1024},
        {"RSA 2048", false, nullptr, 2048},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.enableWmsSemantic = c.wms;
        Settings::Srtp srtp = withDtls(Settings::Srtp::Mode::Required);
        srtp.dtls.tlsOptions.min_rsa_modulus_bits = c.rsaBits;
        // The default curves stay enabled here, so the name wins by its position alone: index 0
        // puts it before brainpoolP384r1.
        if (c.curve)
            srtp.dtls.tlsOptions.named_curves.insert(0, Settings::Entry{qor::string(c.curve), 1, 1});
        bool failed = true;
        // No time is passed here: openssl verify compares the validity with the real clock, so the
        // default dates have to enclose the present.
        const Settings::Srtp out = Rtp::Dtls::ensureSelfSignedCertificate(settings, std::move(srtp), failed);
        ASSERT_FALSE(failed) << c.what;
        ASSERT_TRUE(out.dtls.certificate) << c.what;
        const qor::array<unsigned char>& der = out.dtls.certificate->blocks[0].data;
        const qor::array<unsigned char>& key = out.dtls.certificate->blocks[1].data;

        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        folder.write("c.der", bytes(der));
        folder.write("k.der", bytes(key));
        folder.write("c.pem", pem("CERTIFICATE", der));

        const qor::test::child_result textForm = qor::test::run_child(
            {"openssl", "x509", "-inform", "DER", "-in", folder.path("c.der"), "-noout", "-text"}, folder);
        ASSERT_EQ(textForm.exit_code, 0) << c.what << ": " << textForm.errors;
        // The plus signs show several names in one RDN, and the common name is quoted because it
        // contains a plus itself. The match depends on openssl's exact spacing and quoting.
        EXPECT_NE(textForm.output.find("CN = \"Tessaron SRTP+DTLS\" + L = Internet + O = Tessaron"), std::string::npos)
            << textForm.output;
        EXPECT_NE(textForm.output.find("TLS Web Client Authentication, TLS Web Server Authentication"),
                  std::string::npos)
            << textForm.output;
        EXPECT_NE(textForm.output.find("CA:FALSE"), std::string::npos) << textForm.output;

        // The certificate serves as its own trust anchor. openssl skips the signature of a trusted
        // self-signed certificate unless -check_ss_sig asks for it, so without that option a bad
        // signature would go unnoticed.
        const qor::test::child_result verified = qor::test::run_child(
            {"openssl", "verify", "-check_ss_sig", "-CAfile", folder.path("c.pem"), folder.path("c.pem")}, folder);
        EXPECT_EQ(verified.exit_code, 0) << c.what << ": " << verified.output << verified.errors;

        const qor::test::child_result fromCertificate = qor::test::run_child(
            {"openssl", "x509", "-inform", "DER", "-in", folder.path("c.der"), "-noout", "-pubkey"}, folder);
        // Both commands print the public key in the same PEM form, so their texts can be compared
        // directly. For an EC key openssl has to work out the point from the private value.
        const qor::test::child_result fromKey =
            qor::test::run_child({"openssl", "pkey", "-inform", "DER", "-in", folder.path("k.der"), "-pubout"}, folder);
        ASSERT_EQ(fromCertificate.exit_code, 0) << c.what << ": " << fromCertificate.errors;
        ASSERT_EQ(fromKey.exit_code, 0) << c.what << ": " << fromKey.errors;
        EXPECT_EQ(fromKey.output, fromCertificate.output) << c.what;
        // Rules out a match between two empty outputs.
        EXPECT_NE(fromKey.output.find("BEGIN PUBLIC KEY"), std::string::npos);
    }
}
} // namespace
