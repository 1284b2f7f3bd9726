#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "qor_test_child.h"
#include "qor_test_der.h"
#include "qor_test_protected.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::array;
using qor::asn1::bytes_view;
namespace pkc = qor::public_key_cryptography;
namespace pem = qor::public_key_cryptography::pem;
using qor::test::from_hex;
using qor::test::to_hex;
using namespace qor::test::der;

std::string str(bytes_view bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

std::string str(const qor::string& text)
{
    return std::string(text.data(), size_t(text.size()));
}

std::string hex(const array<unsigned char>& out)
{
    return to_hex(str(out));
}

std::vector<std::string> bundle_certificates()
{
    const std::string text = qor::test::read_file("/etc/ssl/certs/ca-certificates.crt");
    pem::binary_data data;
    data.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    std::vector<std::string> out;
    for (const pem::block& b : data.blocks)
        if (qor::array_const_ref<char>::equals_nocase(b.label, "CERTIFICATE"))
            out.push_back(str(b.data));
    return out;
}

TEST(X509Bundle, EveryCertificateParsesAndWritesBackItsBytes)
{
    const std::vector<std::string> certificates = bundle_certificates();
    ASSERT_GT(certificates.size(), 100u);
    for (const std::string& der : certificates) {
        pkc::certificate cert;
        ASSERT_TRUE(cert.read(view(der))) << to_hex(der.substr(0, 64));
        array<unsigned char> whole;
        cert.write(whole);
        EXPECT_EQ(str(whole), der);

        bytes_view content;
        ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, view(der)));
        array<unsigned char> inner;
        cert.write_content(inner);
        EXPECT_EQ(str(inner), str(content));

        // The re-encoded TBS reads back to the same members.
        array<unsigned char> tbs;
        const int32_t start = qor::asn1::der::begin(tbs, qor::asn1::tag::sequence);
        cert.tbs.write(tbs);
        qor::asn1::der::insert_length(tbs, start);
        bytes_view tbs_content;
        ASSERT_TRUE(qor::asn1::ber::read_expected(qor::asn1::tag::sequence, tbs_content, tbs));
        pkc::tbs_certificate again;
        ASSERT_TRUE(again.read_content(tbs_content));
        EXPECT_TRUE(again.issuer == cert.tbs.issuer);
        EXPECT_TRUE(again.subject == cert.tbs.subject);
        EXPECT_EQ(again.version, cert.tbs.version);
        EXPECT_EQ(again.not_after.year, cert.tbs.not_after.year);
        EXPECT_TRUE(again.subject_public_key_info.algorithm == cert.tbs.subject_public_key_info.algorithm);
        EXPECT_EQ(again.extensions.other.size(), cert.tbs.extensions.other.size());
        EXPECT_EQ(again.extensions.basic_constraints.has_value(), cert.tbs.extensions.basic_constraints.has_value());
    }
}

TEST(X509Bundle, EveryTruncationFailsAndLeavesTheRecord)
{
    const std::vector<std::string> certificates = bundle_certificates();
    ASSERT_FALSE(certificates.empty());
    const std::string& der = certificates.front();
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(view(der)));
    const std::string kept = str(cert.tbs_der);
    for (size_t n = 0; n < der.size(); ++n) {
        EXPECT_FALSE(cert.read(view(der.substr(0, n))));
        if (n > 4) {
            EXPECT_FALSE(cert.read_content(view(der.substr(4, n - 4))));
        }
    }
    std::string flipped = der;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x40);
    pkc::certificate other;
    (void)other.read(view(flipped));
    EXPECT_EQ(str(cert.tbs_der), kept);
}

TEST(X509Reader, TbsFieldsAndTheirFailures)
{
    struct tbs_case
    {
        const char* what;
        std::string tbs;
        bool read;
    } const cases[] = {
        {"version 1 with bytes after the key",
         from_hex("020101") + sha256_rsa + simple_name + validity() + simple_name + spki + from_hex("a3023000"), true},
        {"version field with extra bytes",
         element("a0", from_hex("0201020500")) + from_hex("020101") + sha256_rsa + simple_name + validity() +
             simple_name + spki,
         false},
        {"v3 whose next element is not [3]", tbs_v3(from_hex("0500")), true},
        {"empty extensions", tbs_v3(from_hex("a3023000")), false},
        {"empty name",
         element("a0", from_hex("020102")) + from_hex("020101") + sha256_rsa + seq("") + validity() + seq("") + spki,
         true},
        {"empty RDN set",
         element("a0", from_hex("020102")) + from_hex("020101") + sha256_rsa + seq(from_hex("3100")) + validity() +
             simple_name + spki,
         false},
        {"GeneralizedTime",
         tbs_v3("").replace(tbs_v3("").find(validity()), validity().size(), validity(element("18", "20500101000000Z"))),
         true},
        {"fractional seconds",
         tbs_v3("").replace(tbs_v3("").find(validity()), validity().size(),
                            validity(element("18", "20500101000000.5Z"))),
         false},
        {"short GeneralizedTime",
         tbs_v3("").replace(tbs_v3("").find(validity()), validity().size(), validity(element("18", "205001010000Z"))),
         false},
        {"UTCTime of 11 octets",
         tbs_v3("").replace(tbs_v3("").find(validity()), validity().size(), validity(element("17", "2501010000Z"))),
         false},
        {"three times",
         tbs_v3("").replace(
             tbs_v3("").find(validity()), validity().size(),
             seq(element("17", "250101000000Z") + element("17", "250101000000Z") + element("17", "250101000000Z"))),
         false},
        {"unique identifiers", tbs_v3(element("81", from_hex("0001")) + element("82", from_hex("0702"))), true},
        {"unique identifier without data", tbs_v3(element("81", from_hex("00"))), false},
    };
    for (const tbs_case& c : cases) {
        pkc::certificate cert;
        EXPECT_EQ(cert.read(view(certificate_der(c.tbs))), c.read) << c.what;
    }

    pkc::certificate cert;
    ASSERT_TRUE(cert.read(view(certificate_der(cases[0].tbs))));
    EXPECT_EQ(cert.tbs.version, 0u);
    EXPECT_TRUE(cert.tbs.extensions.empty());
    EXPECT_EQ(cert.tbs.not_before.year, 2025);

    ASSERT_TRUE(cert.read(view(certificate_der(cases[11].tbs))));
    EXPECT_EQ(cert.tbs.subject_unique_id.unused_bits, 7u);
    EXPECT_EQ(to_hex(str(cert.tbs.issuer_unique_id.bytes)), "01");

    // Where a fingerprint authenticates the certificate, an empty Extensions list reads as none; everything else
    // in [3] reads as under the strict rule.
    struct empty_case
    {
        const char* what;
        std::string tbs;
        bool strict;
        bool by_fingerprint;
    } const empty_cases[] = {
        {"empty extensions", tbs_v3(from_hex("a3023000")), false, true},
        {"[3] without a SEQUENCE", tbs_v3(from_hex("a3020500")), false, false},
        {"an extension without an identifier", tbs_v3(from_hex("a30430023000")), false, false},
        {"one extension", with_extensions(extension("551d0f", true, from_hex("03020780"))), true, true},
    };
    for (const empty_case& c : empty_cases) {
        pkc::certificate read;
        EXPECT_EQ(read.read(view(certificate_der(c.tbs))), c.strict) << c.what;
        EXPECT_EQ(read.read(view(certificate_der(c.tbs)), pkc::empty_extensions::read_as_none), c.by_fingerprint)
            << c.what;
        if (c.by_fingerprint) {
            EXPECT_EQ(read.tbs.extensions.empty(), !c.strict) << c.what;
        }
    }

    const std::string no_signature_data = seq(seq(tbs_v3("")) + sha256_rsa + from_hex("030100"));
    EXPECT_FALSE(cert.read(view(no_signature_data)));
    const std::string trailing = seq(seq(tbs_v3("")) + sha256_rsa + from_hex("03020000") + from_hex("0500"));
    EXPECT_FALSE(cert.read(view(trailing)));
}

TEST(X509Reader, Times)
{
    struct time_case
    {
        const char* content;
        bool read;
        int16_t year;
    } const cases[] = {
        {"491231235959Z", true, 2049}, {"500101000000Z", true, 1950}, {"000101000000Z", true, 2000},
        {"991301000000Z", true, 1999}, // no range test here
        {"4912312359Z", false, 0},     {"491231235959+", false, 0},   {"4912312359a9Z", false, 0},
    };
    for (const time_case& c : cases) {
        qor::time::parts t;
        t.year = -1;
        const std::string der = element("17", c.content);
        bytes_view rest;
        EXPECT_EQ(pkc::read_utc_time(0x17, view(der), &rest, t), c.read) << c.content;
        EXPECT_EQ(t.year, c.read ? c.year : -1) << c.content;
    }
    qor::time::parts t;
    ASSERT_TRUE(pkc::read_time(view(element("17", "491231235959Z")), nullptr, t));
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.millisecond, 0);
}

TEST(X509Reader, ExtensionDecoders)
{
    // keyUsage values.
    struct usage_case
    {
        const char* value;
        bool taken;
        uint32_t bits;
    } const usages[] = {
        {"030205a0", true, 0xA0000000}, {"0303078000", true, 0x80000000},
        {"03020106", true, 0x06000000}, {"03020184", true, 0x84000000},
        {"030100", false, 0},           {"03020800", false, 0},
        {"0403020106", false, 0},
    };
    for (const usage_case& c : usages) {
        pkc::certificate cert;
        ASSERT_TRUE(cert.read(view(certificate_der(with_extensions(extension("551d0f", true, from_hex(c.value)))))));
        const auto& ext = cert.tbs.extensions;
        EXPECT_EQ(ext.key_usage.has_value(), c.taken) << c.value;
        if (c.taken) {
            EXPECT_EQ(ext.key_usage->bits, c.bits) << c.value;
            EXPECT_TRUE(ext.key_usage->critical);
        } else {
            ASSERT_EQ(ext.other.size(), 1) << c.value;
            EXPECT_TRUE(ext.other[0].critical);
        }
    }

    // authorityKeyIdentifier forms.
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(view(certificate_der(with_extensions(
        extension("551d23", false, seq(element("a1", element("86", "x")) + element("82", from_hex("0102")))))))));
    ASSERT_TRUE(cert.tbs.extensions.authority_key_identifier.has_value());
    EXPECT_TRUE(cert.tbs.extensions.authority_key_identifier->key_identifier.empty());
    EXPECT_EQ(to_hex(str(cert.tbs.extensions.authority_key_identifier->authority_cert_serial_number)), "0102");

    // Two basicConstraints: the second goes to the list, and critical counts as unsupported.
    ASSERT_TRUE(cert.read(view(certificate_der(with_extensions(
        extension("551d13", false, seq(from_hex("0101ff020180"))) + extension("551d13", true, seq("")))))));
    ASSERT_TRUE(cert.tbs.extensions.basic_constraints.has_value());
    EXPECT_TRUE(cert.tbs.extensions.basic_constraints->ca);
    EXPECT_EQ(cert.tbs.extensions.basic_constraints->path_len_constraint, 128);
    ASSERT_EQ(cert.tbs.extensions.other.size(), 1);
    EXPECT_TRUE(cert.tbs.has_unsupported_critical_extensions());

    // A second subjectAltName goes to the list; the first stays decoded.
    ASSERT_TRUE(cert.read(view(certificate_der(with_extensions(extension("551d11", false, seq(element("82", "a.b"))) +
                                                               extension("551d11", false, seq(element("82", "c"))))))));
    ASSERT_TRUE(cert.tbs.extensions.subject_alt_name.has_value());
    EXPECT_EQ(cert.tbs.extensions.subject_alt_name->names.size(), 1);
    EXPECT_EQ(cert.tbs.extensions.other.size(), 1);
    EXPECT_FALSE(cert.tbs.has_unsupported_critical_extensions());

    // directoryName in either form is kind 4; an empty SAN goes to the list.
    ASSERT_TRUE(cert.read(view(certificate_der(with_extensions(
        extension("551d12", false, seq(element("84", "x") + element("a4", simple_name))) +
        extension("551d11", false, seq("")) +
        extension("551d1e", true, seq(element("a1", seq(element("87", from_hex("0a000000ff000000")))))) +
        extension("551d24", false, seq(from_hex("800100810102"))) + extension("551d36", true, from_hex("020103")) +
        extension("551d25", false, seq(from_hex("06082b0601050507030106082b06010505070302"))))))));
    const auto& ext = cert.tbs.extensions;
    ASSERT_TRUE(ext.issuer_alt_name.has_value());
    EXPECT_EQ(ext.issuer_alt_name->names[0].kind, 4u);
    EXPECT_EQ(ext.issuer_alt_name->names[1].kind, 4u);
    EXPECT_FALSE(ext.subject_alt_name.has_value());
    ASSERT_TRUE(ext.name_constraints.has_value());
    EXPECT_TRUE(ext.name_constraints->permitted.empty());
    ASSERT_EQ(ext.name_constraints->excluded.size(), 1);
    uint32_t v4 = 0;
    uint16_t v6[8] = {};
    EXPECT_FALSE(ext.name_constraints->excluded[0].base.ipv4_address(v4));
    EXPECT_FALSE(ext.name_constraints->excluded[0].base.ipv6_address(v6));
    EXPECT_EQ(ext.name_constraints->excluded[0].minimum, 0);
    EXPECT_EQ(ext.name_constraints->excluded[0].maximum, -1);
    ASSERT_TRUE(ext.policy_constraints.has_value());
    EXPECT_EQ(ext.policy_constraints->require_explicit_policy, 0);
    EXPECT_EQ(ext.policy_constraints->inhibit_policy_mapping, 2);
    ASSERT_TRUE(ext.inhibit_any_policy.has_value());
    EXPECT_EQ(ext.inhibit_any_policy->skip_certs, 3);
    ASSERT_TRUE(ext.extended_key_usage.has_value());
    EXPECT_EQ(ext.extended_key_usage->purposes.size(), 2);
    EXPECT_EQ(ext.other.size(), 1);
    EXPECT_TRUE(cert.tbs.has_unsupported_critical_extensions());
}

TEST(X509Names, OrderingEqualityAndRepeatedTypes)
{
    pkc::relative_distinguished_name rdn;
    const std::string twice = seq(from_hex("0603550403") + element("0c", "a")) +
                              seq(from_hex("060355040a") + element("0c", "o")) +
                              seq(from_hex("0603550403") + element("0c", "b") + element("0c", "c"));
    ASSERT_TRUE(rdn.read_content(view(twice)));
    ASSERT_EQ(rdn.entries.size(), 2);
    EXPECT_EQ(rdn.entries[0].type.size(), 4); // 2.5.4.3 before 2.5.4.10
    EXPECT_EQ(to_hex(str(rdn.entries[0].value)), "0c01620c0163");
    const uint32_t prefix[] = {2, 5, 29};
    const uint32_t longer[] = {2, 5, 29, 14};
    EXPECT_LT(pkc::compare(prefix, longer), 0);

    pkc::name utf8;
    pkc::name printable;
    pkc::name upper;
    ASSERT_TRUE(utf8.read(view(simple_name)));
    ASSERT_TRUE(printable.read(view(seq(element("31", seq(from_hex("0603550403") + element("13", "a")))))));
    ASSERT_TRUE(upper.read(view(seq(element("31", seq(from_hex("0603550403") + element("0c", "A")))))));
    EXPECT_TRUE(utf8 == utf8);
    EXPECT_FALSE(utf8 == printable);
    EXPECT_FALSE(utf8 == upper);

    array<unsigned char> out;
    utf8.write(out);
    EXPECT_EQ(hex(out), "300c310a300806035504030c0161");
    out.clear();
    pkc::name().write(out);
    EXPECT_EQ(hex(out), "3000");
}

TEST(X509Writer, ExactEncodings)
{
    pkc::alternative_names san;
    pkc::general_name x;
    x.kind = 2;
    x.value.assign(view("x"));
    san.names.push_back(x);
    array<unsigned char> out;
    pkc::extensions::write_subject_alt_name(out, qor::asn1::tag::sequence, san);
    EXPECT_EQ(hex(out), "300c0603551d1104053003820178");
    out.clear();
    san.critical = true;
    pkc::extensions::write_subject_alt_name(out, qor::asn1::tag::sequence, san);
    EXPECT_EQ(hex(out), "300f0603551d110101ff04053003820178");
    out.clear();
    pkc::extensions::write_inhibit_any_policy(out, qor::asn1::tag::sequence, pkc::inhibit_any_policy{});
    EXPECT_EQ(hex(out), "300a0603551d3604030201"
                        "00");

    qor::string text;
    pkc::append_date_time(text, "%{.4d}%{.2d}%{.2d}%{.2d}%{.2d}%{.2d}Z", 2024, 3, 1, 12, 5, 9);
    EXPECT_EQ(str(text), "20240301120509Z");
    out.clear();
    qor::time::parts t{2025, 3, 7, 8, 5, 9, 250};
    pkc::write_generalized_time(out, t);
    EXPECT_EQ(str(out), from_hex("180f") + "20250307080509Z");

    struct extension_case
    {
        const char* what;
        pkc::extensions ext;
        const char* der;
    };
    std::vector<extension_case> cases;
    {
        pkc::extensions e;
        e.key_usage = pkc::key_usage{pkc::key_usage::key_cert_sign | pkc::key_usage::crl_sign, false};
        cases.push_back({"keyUsage", e,
                         "300c0603551d0f0405030307"
                         "0600"});
    }
    {
        pkc::extensions e;
        e.basic_constraints = pkc::basic_constraints{};
        cases.push_back({"basicConstraints", e,
                         "30090603551d13040230"
                         "00"});
    }
    {
        pkc::extensions e;
        pkc::name_constraints nc;
        pkc::general_subtree subtree;
        subtree.base = x;
        nc.excluded.push_back(subtree);
        e.name_constraints = nc;
        cases.push_back({"nameConstraints", e, "30100603551d1e04093007a1053003820178"});
    }
    {
        pkc::extensions e;
        pkc::raw_extension raw;
        raw.extn_id = {1, 2, 3};
        raw.extn_value.assign(view(from_hex("020105")));
        e.other.push_back(raw);
        cases.push_back({"other", e,
                         "3009060"
                         "22a030403020105"});
    }
    {
        pkc::extensions e;
        pkc::name_constraints nc;
        pkc::general_subtree subtree;
        subtree.base = x;
        subtree.minimum = 1;
        subtree.maximum = 5;
        nc.permitted.push_back(subtree);
        e.name_constraints = nc;
        e.name_constraints->critical = true;
        cases.push_back({"bounded subtree", e, "30190603551d1e0101ff040f300da00b3009820178800101810105"});
    }
    for (extension_case& c : cases) {
        out.clear();
        c.ext.write(out);
        EXPECT_EQ(hex(out), c.der) << c.what;
        pkc::extensions back;
        ASSERT_TRUE(back.read(out)) << c.what;
        array<unsigned char> again;
        back.write(again);
        EXPECT_EQ(hex(again), c.der) << c.what;
    }
    pkc::extensions bounded;
    ASSERT_TRUE(bounded.read(view(from_hex(cases.back().der))));
    ASSERT_TRUE(bounded.name_constraints.has_value());
    EXPECT_EQ(bounded.name_constraints->permitted[0].minimum, 1);
    EXPECT_EQ(bounded.name_constraints->permitted[0].maximum, 5);

    pkc::tbs_certificate tbs;
    struct serial_case
    {
        const char* serial;
        const char* der;
    } const serials[] = {{"0080", "020200"
                                  "80"},
                         {"80", "02020080"},
                         {"", "020100"}};
    for (const serial_case& c : serials) {
        tbs.serial_number.assign(view(from_hex(c.serial)));
        out.clear();
        tbs.write(out);
        EXPECT_EQ(hex(out).substr(0, 10), "a003020100");
        EXPECT_EQ(hex(out).substr(10, std::string(c.der).size()), c.der);
    }
}

TEST(X509AlgorithmIdentifier, ReadWriteAndPrint)
{
    pkc::algorithm_identifier id;
    ASSERT_TRUE(id.read(view(sha256_rsa)));
    EXPECT_EQ(to_hex(str(id.parameters)), "0500");
    array<unsigned char> out;
    id.write_content(out);
    EXPECT_EQ(str(out), sha256_rsa.substr(2));

    ASSERT_TRUE(id.read(view(seq(from_hex("06072a8648ce3d020106082a8648ce3d030107")))));
    qor::xml::tree node(qor::stable_string(qor::array_const_ref<char>("Algorithm")));
    id.print(node);
    EXPECT_EQ(str(node.to_string(true)),
              "<Algorithm Identifier=\"1.2.840.10045.2.1\"><Parameters>06082A8648CE3D030107</Parameters></Algorithm>");
    ASSERT_TRUE(id.read(view(seq(from_hex("06092a864886f70d010101")))));
    EXPECT_TRUE(id.parameters.empty());
    EXPECT_FALSE(id.read(view(seq(from_hex("0500")))));
    EXPECT_TRUE(id.parameters.empty());
}

TEST(X509DirectoryString, Decoding)
{
    struct text_case
    {
        uint32_t tag;
        const char* content;
        bool clean;
        const char* text;
    } const cases[] = {
        {0x0C, "c3a9", true, "\xC3\xA9"},
        {0x1E, "00e9", true, "\xC3\xA9"},
        {0x1E, "fffee900", true, "\xC3\xA9"},
        {0x1E, "feff00e9", true, "\xC3\xA9"},
        {0x1E, "d83dde00", true, "\xF0\x9F\x98\x80"},
        {0x1E, "d83d", false, "\xEF\xBF\xBD"},
        {0x1C, "000000e9", true, "\xC3\xA9"},
        {0x1C, "00110000", false, "\xEF\xBF\xBD"},
        {0x13, "412d3f", true, "A-?"},
        {0x13, "412a", false, "A\xEF\xBF\xBD"},
        {0x1E, "", true, ""},
    };
    for (const text_case& c : cases) {
        qor::string text;
        const std::string content = from_hex(c.content);
        EXPECT_EQ(pkc::decode_directory_string(text, c.tag, view(content)), c.clean) << c.content;
        EXPECT_EQ(str(text), c.text) << c.content;
    }
    qor::string text;
    EXPECT_FALSE(pkc::decode_directory_string(text, 0x1E, view(from_hex("00"))));
    EXPECT_FALSE(pkc::decode_directory_string(text, 0x1C, view(from_hex("000000"))));
    EXPECT_FALSE(pkc::decode_directory_string(text, 0x16, view("a")));
}

TEST(X509Validity, ContainsIsInclusiveAndChecksDates)
{
    pkc::tbs_certificate tbs;
    tbs.not_before = {2025, 1, 1, 0, 0, 0, 0};
    tbs.not_after = {2025, 12, 31, 23, 59, 59, 0};
    EXPECT_TRUE(tbs.validity_contains({2025, 12, 31, 23, 59, 59, 0}));
    EXPECT_TRUE(tbs.validity_contains({2025, 1, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(tbs.validity_contains({2026, 1, 1, 0, 0, 0, 0}));
    tbs.not_before = {2025, 2, 30, 0, 0, 0, 0};
    EXPECT_FALSE(tbs.validity_contains({2025, 6, 1, 0, 0, 0, 0}));
}

TEST(Pem, ReadsBlocksAndSkipsBadOnes)
{
    const std::string text = "intro\n-----BEGIN CERTIFICATE-----\nAAEC\n-----END certificate-----\n"
                             "-----BEGIN CERTIFICATE-----\nAAEC\n-----END PRIVATE KEY-----\n"
                             "-----BEGIN  PRIVATE KEY -----\n AQ\n I=\n-----END PRIVATE KEY-----\n"
                             "-----BEGIN X-----\n!!\n-----END X-----\n"
                             "-----BEGIN CERTIFICATE-----\nAAEC\n";
    pem::binary_data data;
    data.read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    ASSERT_EQ(data.blocks.size(), 2);
    EXPECT_EQ(str(data.blocks[0].label), "CERTIFICATE");
    EXPECT_EQ(to_hex(str(data.blocks[0].data)), "000102");
    EXPECT_EQ(str(data.blocks[1].label), "PRIVATE KEY");
    EXPECT_EQ(to_hex(str(data.blocks[1].data)), "0102");
    data.read("no blocks");
    EXPECT_EQ(data.blocks.size(), 2);
}

TEST(Pem, WritesCertificateBlocks)
{
    qor::string out;
    const std::string b54(54, 'x');
    pem::append_certificate(out, view(b54), "\n");
    const std::string written = str(out);
    const size_t first = written.find('\n');
    const size_t second = written.find('\n', first + 1);
    const size_t third = written.find('\n', second + 1);
    EXPECT_EQ(written.substr(0, first), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(second - first - 1, 70u);
    EXPECT_EQ(third - second - 1, 2u);
    EXPECT_EQ(written.substr(third + 1), "-----END CERTIFICATE-----");

    qor::string one;
    pem::append_certificate(one, view(std::string(51, 'y')), "\r\n");
    EXPECT_EQ(str(one).find("\r\n", 29) - 29, 68u);

    const array<unsigned char> list[] = {array<unsigned char>(), array<unsigned char>(view("ab")),
                                         array<unsigned char>(view("cd"))};
    qor::string joined;
    pem::append_certificates(joined, list, "\n");
    EXPECT_EQ(str(joined), "-----BEGIN CERTIFICATE-----\nYWI=\n-----END CERTIFICATE-----\n"
                           "-----BEGIN CERTIFICATE-----\nY2Q=\n-----END CERTIFICATE-----");
    qor::string none;
    pem::append_certificates(none, qor::array_const_ref<array<unsigned char>>(list, 1), "\n");
    EXPECT_TRUE(none.empty());
}

TEST(PrivateKeyInfo, ReadsAllOrNothing)
{
    const std::string algorithm = seq(from_hex("06072a8648ce3d020106082a8648ce3d030107"));
    const std::string key = element("04", from_hex("3000"));
    const std::string attribute_b = seq(from_hex("0603550403") + element("31", element("0c", "b")));
    const std::string attribute_a = seq(from_hex("0603550403") + element("31", element("0c", "a")));
    const std::string attribute_o = seq(from_hex("060355040a") + element("31", element("0c", "o")));

    pkc::private_key_info info;
    ASSERT_TRUE(info.read(view(from_hex("020100") + algorithm + key + from_hex("0500"))));
    EXPECT_TRUE(qor::test::sealed_with(info.private_key, from_hex("3000")));
    ASSERT_TRUE(
        info.read(view(from_hex("020100") + algorithm + key + element("a0", attribute_o + attribute_a + attribute_b) +
                       element("81", from_hex("0004")))));
    ASSERT_EQ(info.attributes.entries.size(), 2);
    EXPECT_EQ(str(info.attributes.entries[0].value), element("31", element("0c", "b")));
    EXPECT_TRUE(info.public_key.bytes.empty()); // version 0 never reads [1]

    ASSERT_TRUE(info.read(view(from_hex("020101") + algorithm + key + element("81", from_hex("0304")))));
    EXPECT_EQ(info.public_key.unused_bits, 3u);
    EXPECT_EQ(to_hex(str(info.public_key.bytes)), "04");
    for (const std::string& bad : {from_hex("020101") + algorithm + key + element("81", from_hex("00")),
                                   from_hex("020101") + algorithm + key + element("81", from_hex("0804")),
                                   from_hex("020100") + algorithm + key + element("a0", from_hex("3000")),
                                   from_hex("020100") + seq(from_hex("0500")) + key})
        EXPECT_FALSE(info.read(view(bad)));
    EXPECT_EQ(info.public_key.unused_bits, 3u);
    EXPECT_TRUE(qor::test::sealed_with(info.private_key, from_hex("3000")));
}
} // namespace
