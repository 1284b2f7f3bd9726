/*
 * Checks how X.509 names, key usages and whole certificates turn into XML. The first tests build
 * small objects by hand and compare single nodes; the later ones read certificates from assembled
 * DER, the system bundle or the openssl tool and compare printed elements. A certificate passes
 * through read, to_xml and to_pretty_string, and the bundle test parses that text again and also
 * hands it to xmllint. The last two tests depend on files and programs of the host system.
 */
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "qor_test_child.h"
#include "qor_test_der.h"
#include "qor_test_tool.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace pkc = qor::public_key_cryptography;
namespace pem = qor::public_key_cryptography::pem;

std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// The hex holds only the content bytes of the name, without tag and length; kind carries the
// choice number that the tag would give.
pkc::general_name make_name(uint32_t kind, const std::string& hex)
{
    pkc::general_name name;
    name.kind = kind;
    const std::string bytes = qor::test::from_hex(hex);
    name.value.assign(
        qor::asn1::bytes_view(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size())));
    return name;
}

TEST(X509Xml, GeneralNameTexts)
{
    struct row
    {
        uint32_t kind;
        std::string hex;
        std::string type;
        std::string text;
    };
    // The text depends on kind and length. For kind 7, 4 bytes print as dotted decimal, 16 bytes
    // as eight hex groups without "::" shortening, and 8 bytes as plain hex. In the kind 8 row 2a
    // is 42 = 1 * 40 + 2, 86 48 is 6 * 128 + 72 = 840, and 86 f7 0d is 6 * 16384 + 119 * 128 + 13
    // = 113549. In the kind 1 row ff is not ASCII, so the whole value falls back to hex.
    const row rows[] = {
        {2, "7369702e6578616d706c652e636f6d", "DNS Name", "sip.example.com"},
        {7, "c0000201", "IP Address", "192.0.2.1"},
        {7, "0102030405060708", "IP Address", "0102030405060708"},
        {7, "20010db8000000000000000000000001", "IP Address", "2001:DB8:0:0:0:0:0:1"},
        {8, "2a864886f70d", "Registered Id", "1.2.840.113549"},
        {1, "61ff", "RFC822 Name", "61FF"},
        {6, "7369703a61", "URI", "sip:a"},
        {0, "0102", "Other Name", "0102"},
        {4, "30", "Directory Name", "30"},
        {9, "ab", "Unknown (9)", "AB"},
    };
    for (const row& r : rows) {
        qor::xml::tree node;
        make_name(r.kind, r.hex).to_xml(node);
        EXPECT_EQ(str(node.attributes[qor::array_const_ref<char>("Type")].value), r.type) << r.hex;
        EXPECT_EQ(str(node.text), r.text) << r.hex;
    }
    EXPECT_EQ(str(pkc::general_name::kind_name(3)), "X.400 Address");
    EXPECT_EQ(str(pkc::general_name::kind_name(5)), "EDI Party Name");
}

TEST(X509Xml, IdentifierNameTables)
{
    const uint32_t unknown_purpose[] = {1, 3, 6, 1, 5, 5, 7, 3, 5};
    const uint32_t ocsp[] = {1, 3, 6, 1, 5, 5, 7, 3, 9};
    const uint32_t dc[] = {0, 9, 2342, 19200300, 100, 1, 25};
    const uint32_t email[] = {1, 2, 840, 113549, 1, 9, 1};
    const uint32_t street[] = {2, 5, 4, 9};
    EXPECT_EQ(str(pkc::extended_key_usage_name(unknown_purpose)), "Unknown");
    EXPECT_EQ(str(pkc::extended_key_usage_name(ocsp)), "OcspSigning");
    EXPECT_EQ(str(pkc::attribute_type_name(dc)), "DomainComponent");
    EXPECT_EQ(str(pkc::attribute_type_name(email)), "EmailAddress");
    // The two tables have different fallbacks: an unlisted attribute type gives "Attribute", an
    // unlisted key purpose "Unknown".
    EXPECT_EQ(str(pkc::attribute_type_name(street)), "Attribute");
    EXPECT_EQ(str(pkc::attribute_type_name(pkc::oid::common_name)), "CommonName");
}

TEST(X509Xml, KeyUsageAndNameValues)
{
    pkc::key_usage usage;
    // One bit with two names: setting it alone must print both NonRepudiation and
    // ContentCommitment.
    usage.bits = pkc::key_usage::non_repudiation;
    qor::xml::tree node(qor::stable_string(qor::array_const_ref<char>("KeyUsage")));
    EXPECT_EQ(str(usage.to_xml(node).to_pretty_string(2, 0, true)),
              "<KeyUsage Identifier=\"2.5.29.15\" IsCritical=\"No\">\n  <NonRepudiation/>\n  <ContentCommitment/>\n"
              "</KeyUsage>\n");

    pkc::name name;
    // A single relative distinguished name is reused; its entries are cleared in every round so
    // that the first child below is the current one.
    name.rdns.push_back({});
    // The same text "abc" in three string types: tag 16 is IA5String, 0c UTF8String and 14
    // TeletexString, each followed by length 03.
    for (const char* hex : {"1603616263", "0c03616263", "1403616263"}) {
        const std::string bytes = qor::test::from_hex(hex);
        pkc::attribute_type_and_value entry;
        entry.type = qor::array<uint32_t>(pkc::oid::common_name);
        // Here the value is the whole element, unlike in make_name: the 5 bytes are the tag, the
        // length and three characters.
        entry.value.assign(qor::asn1::bytes_view(reinterpret_cast<const unsigned char*>(bytes.data()), 5));
        name.rdns[0].entries.clear();
        name.rdns[0].entries.push_back(std::move(entry));
        qor::xml::tree out;
        name.to_xml(out);
        ASSERT_EQ(out.children.size(), 1);
        const qor::xml::tree& value = out.children[0].children[0];
        EXPECT_EQ(str(value.name), "CommonName");
        // Only directory strings are decoded; IA5String and TeletexString show the whole element.
        EXPECT_EQ(str(value.text), std::string(hex) == "0c03616263" ? std::string("abc") : std::string(hex));
    }
}

std::string pretty(const pkc::certificate& cert)
{
    qor::xml::tree node(qor::stable_string(qor::array_const_ref<char>("Certificate")));
    const qor::string text = cert.to_xml(node).to_pretty_string(2, 0, true);
    return std::string(text.data(), size_t(text.size()));
}

// A certificate's XML form; its TBS element, and its Extensions element as indented text.
struct printed_tbs
{
    qor::xml::tree certificate;
    // The reference points into the certificate member, so it must not outlive this object.
    const qor::xml::tree& tbs() const { return certificate.children.get("TbsCertificate"); }
    std::string extensions() const { return str(tbs().children.get("Extensions").to_pretty_string(2, 0, true)); }
};

// Returns void and fills out instead, because ASSERT_TRUE leaves the function with a plain return.
// Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an empty tree after a
// failed read.
void print(printed_tbs& out, const std::string& tbs_content)
{
    namespace der = qor::test::der;
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(der::view(der::certificate_der(tbs_content))));
    cert.to_xml(out.certificate);
}

TEST(X509Xml, CertificateWithoutExtensions)
{
    printed_tbs printed;
    ASSERT_NO_FATAL_FAILURE(print(printed, qor::test::der::tbs_v3("")));
    EXPECT_EQ(printed.extensions(), "<Extensions/>\n");
    for (const char* name : {"IssuerUniqueIdentifier", "SubjectUniqueIdentifier"}) {
        const qor::xml::tree& id = printed.tbs().children.get(name);
        EXPECT_EQ(str(id.name), name);
        EXPECT_EQ(str(id.attributes.get("PaddingBitCount").value), "0") << name;
        EXPECT_EQ(id.attributes.size(), 1) << name;
        EXPECT_TRUE(id.text.empty()) << name;
        EXPECT_TRUE(id.children.empty()) << name;
    }
}

// Unknown extensions follow the known ones, one element each, in their own order.
TEST(X509Xml, UnknownExtensionsEachGetAnElement)
{
    namespace der = qor::test::der;
    using qor::test::from_hex;
    printed_tbs printed;
    // The known extension stands between two unknown ones in the input, so the expected text shows
    // both KeyUsage moving to the front and the rest keeping their order. In 03020780 the BIT
    // STRING has 7 unused bits and the byte 80, so just its first bit, DigitalSignature, is set.
    ASSERT_NO_FATAL_FAILURE(
        print(printed, der::with_extensions(der::extension("2a0304", false, from_hex("0500")) +
                                            der::extension("551d0f", true, from_hex("03020780")) +
                                            der::extension("2a030405", true, from_hex("30030101ff")))));
    EXPECT_EQ(printed.extensions(),
              "<Extensions>\n"
              "  <KeyUsage Identifier=\"2.5.29.15\" IsCritical=\"Yes\">\n    <DigitalSignature/>\n  </KeyUsage>\n"
              "  <Extension Identifier=\"1.2.3.4\" IsCritical=\"No\">0500</Extension>\n"
              "  <Extension Identifier=\"1.2.3.4.5\" IsCritical=\"Yes\">30030101FF</Extension>\n"
              "</Extensions>\n");
}

TEST(X509Xml, SystemBundlePrintsAndParsesBack)
{
    const std::string bundle = qor::test::read_file("/etc/ssl/certs/ca-certificates.crt");
    ASSERT_FALSE(bundle.empty());
    pem::binary_data data;
    data.read(qor::array_const_ref<char>(bundle.data(), int32_t(bundle.size())));
    // Guards the loop below: with few or no blocks it would pass without having tested much.
    ASSERT_GT(data.blocks.size(), 50);
    qor::test::temp_folder folder;
    // An XML document has one root element, so the certificates are wrapped in a common one before
    // xmllint reads them all in one go.
    std::string all = "<Bundle>\n";
    for (const auto& block : data.blocks) {
        pkc::certificate cert;
        ASSERT_TRUE(cert.read(block.data));
        const std::string text = pretty(cert);
        qor::xml::tree back;
        ASSERT_TRUE(back.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())))) << text;
        EXPECT_EQ(str(back.name), "Certificate");
        // Installed certificates differ between systems, so only the width of the date is checked,
        // not its value.
        EXPECT_EQ(
            str(back.children.get("TbsCertificate").children.get("Validity").attributes.get("NotAfter").value).size(),
            24u);
        all += text;
    }
    all += "</Bundle>\n";
    folder.write("bundle.xml", all);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // argument.
    QOR_RUN_TOOL(lint, (std::vector<std::string>{"xmllint", "--noout", folder.path("bundle.xml")}), folder);
    EXPECT_EQ(lint.exit_code, 0) << lint.errors;
}

TEST(X509Xml, OpenSslCertificatePrintsItsExtensions)
{
    qor::test::temp_folder folder;
    // With prompt = no, openssl takes the subject from the file and asks nothing. The second key
    // purpose is the one that extended_key_usage_name reports as "Unknown".
    folder.write("req.cnf", R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Test
O = Example Org
[v3]
subjectAltName = DNS:sip.example.com, IP:192.0.2.7, IP:2001:db8::1
nameConstraints = critical, permitted;DNS:.example.com, excluded;IP:192.168.0.0/255.255.0.0
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
extendedKeyUsage = serverAuth, 1.3.6.1.5.5.7.3.5
)");
    // -nodes leaves the key unencrypted, so no passphrase is asked for, and the fixed serial
    // number lets the text below name it. -extensions v3 is what brings that section into the
    // certificate.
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
                                                               "-set_serial",
                                                               "0x0102"},
                                                              folder);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    const std::string text_pem = folder.read("cert.pem");
    pem::binary_data data;
    data.read(qor::array_const_ref<char>(text_pem.data(), int32_t(text_pem.size())));
    ASSERT_EQ(data.blocks.size(), 1);
    pkc::certificate cert;
    ASSERT_TRUE(cert.read(data.blocks[0].data));
    const std::string text = pretty(cert);
    for (const char* expected : {
             "<TbsCertificate Version=\"2\" SerialNumber=\"0102\">",
             "<Name Type=\"DNS Name\">sip.example.com</Name>",
             "<Name Type=\"IP Address\">192.0.2.7</Name>",
             "<Name Type=\"IP Address\">2001:DB8:0:0:0:0:0:1</Name>",
             "<Subtree Minimum=\"0\" Maximum=\"4294967295\">",
             "<Base Type=\"DNS Name\">.example.com</Base>",
             "<Base Type=\"IP Address\">C0A80000FFFF0000</Base>",
             "<BasicConstraints\n        Ca=\"Yes\"\n        PathSizeConstraint=\"0\"\n        "
             "Identifier=\"2.5.29.19\"\n"
             "        IsCritical=\"Yes\"/>",
             "<NameConstraints Identifier=\"2.5.29.30\" IsCritical=\"Yes\">",
             "<KeyUsage Identifier=\"2.5.29.15\" IsCritical=\"Yes\">\n        <KeyCertSign/>",
             "<ServerAuthentication Identifier=\"1.3.6.1.5.5.7.3.1\"/>",
             "<Unknown Identifier=\"1.3.6.1.5.5.7.3.5\"/>",
             "<CommonName Identifier=\"2.5.4.3\">Test</CommonName>",
             "<IssuerUniqueIdentifier PaddingBitCount=\"0\"/>",
             "<Algorithm Identifier=\"1.2.840.10045.2.1\">",
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}
} // namespace
