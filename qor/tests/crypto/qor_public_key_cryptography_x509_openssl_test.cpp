#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::array;
using qor::asn1::bytes_view;
namespace pkc = qor::public_key_cryptography;
namespace pem = qor::public_key_cryptography::pem;

std::string str(bytes_view bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

std::string str(const qor::string& text)
{
    return std::string(text.data(), size_t(text.size()));
}

const char* const config = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Test é Root
O = Example Org
[v3]
subjectAltName = DNS:sip.example.com, DNS:*.example.net, IP:192.0.2.7, IP:2001:db8::1, email:a@example.com, URI:sip:a@example.com
nameConstraints = critical, permitted;DNS:.example.com, excluded;IP:192.168.0.0/255.255.0.0
extendedKeyUsage = serverAuth, clientAuth
policyConstraints = requireExplicitPolicy:1, inhibitPolicyMapping:2
inhibitAnyPolicy = 3
basicConstraints = critical, CA:TRUE, pathlen:4
keyUsage = critical, digitalSignature, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
)";

// One self-signed certificate made by openssl, as PEM text in the folder.
bool make_certificate(const qor::test::temp_folder& folder)
{
    folder.write("req.cnf", config);
    const qor::test::child_result made = qor::test::run_child({"openssl",
                                                               "req",
                                                               "-x509",
                                                               "-newkey",
                                                               "ec",
                                                               "-pkeyopt",
                                                               "ec_paramgen_curve:prime256v1",
                                                               "-nodes",
                                                               "-keyout",
                                                               folder.path("key.pem"),
                                                               "-out",
                                                               folder.path("cert.pem"),
                                                               "-days",
                                                               "30",
                                                               "-config",
                                                               folder.path("req.cnf"),
                                                               "-extensions",
                                                               "v3",
                                                               "-utf8",
                                                               "-set_serial",
                                                               "0x00ff0102"},
                                                              folder);
    EXPECT_EQ(made.exit_code, 0) << made.errors;
    return made.exit_code == 0;
}

pem::binary_data read_pem(const std::string& text)
{
    pem::binary_data data;
    data.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return data;
}

TEST(X509OpenSsl, GeneratedCertificateDecodesToItsMembers)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(make_certificate(folder));
    const pem::binary_data data = read_pem(folder.read("cert.pem"));
    ASSERT_EQ(data.blocks.size(), 1);
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(data.blocks[0].data));

    EXPECT_EQ(cert.tbs.version, 2u);
    EXPECT_EQ(qor::test::to_hex(str(cert.tbs.serial_number)), "00ff0102");
    EXPECT_TRUE(cert.tbs.issuer == cert.tbs.subject);
    ASSERT_EQ(cert.tbs.subject.rdns.size(), 2);
    const qor::secure_buffer* cn = cert.tbs.subject.rdns[0].get(pkc::oid::common_name);
    ASSERT_NE(cn, nullptr);
    uint32_t value_tag = 0;
    bytes_view value;
    ASSERT_TRUE(qor::asn1::ber::read_element(value_tag, value, *cn));
    qor::string text;
    EXPECT_TRUE(pkc::decode_directory_string(text, value_tag, value));
    EXPECT_EQ(str(text), "Test \xC3\xA9 Root");
    EXPECT_TRUE(pkc::equals(cert.tbs.subject_public_key_info.algorithm.algorithm, pkc::oid::ec_public_key));
    EXPECT_EQ(cert.tbs.subject_public_key_info.subject_public_key.bytes.size(), 65);

    const pkc::extensions& ext = cert.tbs.extensions;
    ASSERT_TRUE(ext.subject_alt_name.has_value());
    const array<pkc::general_name>& names = ext.subject_alt_name->names;
    ASSERT_EQ(names.size(), 6);
    qor::string dns;
    EXPECT_TRUE(names[0].dns_name(dns));
    EXPECT_EQ(str(dns), "sip.example.com");
    EXPECT_TRUE(names[1].dns_name(dns));
    EXPECT_EQ(str(dns), "*.example.net");
    uint32_t v4 = 0;
    EXPECT_TRUE(names[2].ipv4_address(v4));
    EXPECT_EQ(v4, 0xC0000207u);
    uint16_t v6[8] = {};
    EXPECT_FALSE(names[2].ipv6_address(v6));
    EXPECT_TRUE(names[3].ipv6_address(v6));
    EXPECT_EQ(v6[0], 0x2001);
    EXPECT_EQ(v6[1], 0x0db8);
    EXPECT_EQ(v6[7], 1);
    EXPECT_EQ(names[4].kind, 1u);
    EXPECT_EQ(str(names[4].value), "a@example.com");
    EXPECT_EQ(names[5].kind, 6u);
    EXPECT_FALSE(names[4].dns_name(dns));

    ASSERT_TRUE(ext.name_constraints.has_value());
    EXPECT_TRUE(ext.name_constraints->critical);
    ASSERT_EQ(ext.name_constraints->permitted.size(), 1);
    EXPECT_EQ(ext.name_constraints->permitted[0].base.kind, 2u);
    EXPECT_EQ(str(ext.name_constraints->permitted[0].base.value), ".example.com");
    ASSERT_EQ(ext.name_constraints->excluded.size(), 1);
    EXPECT_EQ(qor::test::to_hex(str(ext.name_constraints->excluded[0].base.value)), "c0a80000ffff0000");

    ASSERT_TRUE(ext.extended_key_usage.has_value());
    ASSERT_EQ(ext.extended_key_usage->purposes.size(), 2);
    const uint32_t server_auth[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
    EXPECT_TRUE(pkc::equals(ext.extended_key_usage->purposes[0], server_auth));
    ASSERT_TRUE(ext.policy_constraints.has_value());
    EXPECT_EQ(ext.policy_constraints->require_explicit_policy, 1);
    EXPECT_EQ(ext.policy_constraints->inhibit_policy_mapping, 2);
    ASSERT_TRUE(ext.inhibit_any_policy.has_value());
    EXPECT_EQ(ext.inhibit_any_policy->skip_certs, 3);
    ASSERT_TRUE(ext.basic_constraints.has_value());
    EXPECT_TRUE(ext.basic_constraints->ca);
    EXPECT_EQ(ext.basic_constraints->path_len_constraint, 4);
    ASSERT_TRUE(ext.key_usage.has_value());
    EXPECT_TRUE(ext.key_usage->has_all(pkc::key_usage::digital_signature | pkc::key_usage::key_cert_sign |
                                       pkc::key_usage::crl_sign));
    EXPECT_FALSE(ext.key_usage->has_all(pkc::key_usage::key_encipherment));
    ASSERT_TRUE(ext.subject_key_identifier.has_value());
    ASSERT_TRUE(ext.authority_key_identifier.has_value());
    EXPECT_TRUE(ext.authority_key_identifier->key_identifier == ext.subject_key_identifier->key_identifier);
    EXPECT_TRUE(ext.other.empty());
    EXPECT_TRUE(cert.tbs.has_unsupported_critical_extensions());
}

TEST(X509OpenSsl, WrittenEncodingsAreReadByOpenSslAndCertTool)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(make_certificate(folder));
    const pem::binary_data data = read_pem(folder.read("cert.pem"));
    ASSERT_EQ(data.blocks.size(), 1);
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(data.blocks[0].data));

    // The re-encoded TBS and the whole certificate parse as DER.
    array<unsigned char> tbs;
    const int32_t start = qor::asn1::der::begin(tbs, qor::asn1::tag::sequence);
    cert.tbs.write(tbs);
    qor::asn1::der::insert_length(tbs, start);
    folder.write("tbs.der", str(tbs));
    array<unsigned char> whole;
    cert.write(whole);
    folder.write("cert.der", str(whole));
    for (const char* file : {"tbs.der", "cert.der"}) {
        const qor::test::child_result parsed =
            qor::test::run_child({"openssl", "asn1parse", "-inform", "DER", "-in", folder.path(file)}, folder);
        EXPECT_EQ(parsed.exit_code, 0) << file << ": " << parsed.errors;
        EXPECT_NE(parsed.output.find("X509v3 Subject Alternative Name"), std::string::npos) << file;
    }

    // Our PEM goes to openssl and certtool, and their DER comes out unchanged.
    qor::string text;
    pem::append_certificate(text, whole, "\n");
    text.append("\n");
    folder.write("ours.pem", str(text));
    const qor::test::child_result by_openssl = qor::test::run_child(
        {"openssl", "x509", "-in", folder.path("ours.pem"), "-outform", "DER", "-out", folder.path("openssl.der")},
        folder);
    ASSERT_EQ(by_openssl.exit_code, 0) << by_openssl.errors;
    EXPECT_EQ(folder.read("openssl.der"), str(whole));
    const qor::test::child_result by_certtool =
        qor::test::run_child({"certtool", "-i", "--infile", folder.path("ours.pem")}, folder);
    ASSERT_EQ(by_certtool.exit_code, 0) << by_certtool.errors;
    EXPECT_NE(by_certtool.output.find("sip.example.com"), std::string::npos);

    // certtool's PEM reads back to the same certificate.
    const qor::test::child_result certtool_pem = qor::test::run_child(
        {"certtool", "-i", "--infile", folder.path("cert.der"), "--inder", "--outfile", folder.path("certtool.pem")},
        folder);
    ASSERT_EQ(certtool_pem.exit_code, 0) << certtool_pem.errors;
    const pem::binary_data from_certtool = read_pem(folder.read("certtool.pem"));
    ASSERT_EQ(from_certtool.blocks.size(), 1);
    EXPECT_EQ(str(from_certtool.blocks[0].data), str(whole));
}
} // namespace
