/*
 * Follows tls_settings from its defaults to its two uses: the XML element it writes and the client
 * settings the TLS socket builds from it. Names in the lists are turned into protocol codes
 * through the tables in qor::protocol::tls, so those tables are tested too, partly against the
 * installed openssl program. Several settings exist twice, as a plain field and a _copy. The tests
 * give the two different values to show that the plain one takes effect while equality looks at
 * both.
 */
#include "qor_test_child.h"
#include "text/qor_xml_tree.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_tls_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::network::tls_settings;
using qor::network::tls_version;
namespace tls = qor::protocol::tls;

// Takes the length from the view, so the characters need no terminating null.
std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

std::string attribute(const qor::xml::tree& element, const char* name)
{
    return text(element.attributes.get(name).value);
}

int children_named(const qor::xml::tree& element, const char* name)
{
    int count = 0;
    // The search begins after the given index, so -1 includes the first child, and passing the
    // last hit moves on to the next. A negative result ends it.
    for (int32_t at = element.children.find_next(name, -1); at >= 0; at = element.children.find_next(name, at))
        ++count;
    return count;
}

// Leaves enabled_by_default at its value, so the tests using this also show that second_flag alone
// decides whether an entry is in force.
void disable_all(qor::array<tls_settings::entry>& entries)
{
    for (tls_settings::entry& e : entries)
        e.second_flag = 0;
}

TEST(TlsSettingsXml, TheDefaultsAndAChildThatIsThereAlready)
{
    qor::xml::tree element(qor::stable_string::intern("TlsOptions"));
    // The attribute and the child are there beforehand to show that writing replaces them. A
    // writer that simply added its child would leave two CipherSuites elements, which the counts
    // below would reveal.
    element.attributes["MinVersion"] = "9.9";
    element.children.add(qor::stable_string::intern("CipherSuites"), qor::stable_string::intern("\nold"));
    tls_settings().write_xml(element);
    EXPECT_EQ(attribute(element, "MinVersion"), "1.0");
    EXPECT_EQ(attribute(element, "MaxVersion"), "1.2");
    EXPECT_EQ(attribute(element, "MinRsaModulusSizeInBits"), "1024");
    EXPECT_EQ(attribute(element, "MinDhModulusSizeInBits"), "1024");
    EXPECT_EQ(element.attributes.size(), 4);
    EXPECT_EQ(children_named(element, "CipherSuites"), 1);
    EXPECT_EQ(children_named(element, "EllipticCurves"), 1);

    const std::string suites = text(element.children.get("CipherSuites").text);
    const std::string curves = text(element.children.get("EllipticCurves").text);
    // A line break stands before each name, the first included, so the number of breaks is the
    // number of names: 24 of 32 suites and 7 of 14 curves are enabled.
    EXPECT_EQ(std::count(suites.begin(), suites.end(), '\n'), 24);
    EXPECT_EQ(std::count(curves.begin(), curves.end(), '\n'), 7);
    EXPECT_EQ(suites.rfind("\nTLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384\nTLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384\n", 0),
              0u);
    // The suite name has 28 characters; the 29th is the line break before it, which proves that
    // this is the whole last name and that no break follows.
    EXPECT_EQ(suites.substr(suites.size() - 29), "\nTLS_RSA_WITH_AES_128_CBC_SHA");
    EXPECT_EQ(suites.find("3DES"), std::string::npos);
    EXPECT_EQ(suites.find("RC4"), std::string::npos);
    EXPECT_EQ(curves,
              "\nbrainpoolP384r1\nbrainpoolP512r1\nbrainpoolP256r1\nsecp384r1\nsecp521r1\nsecp256r1\nsecp224r1");

    // No suite enabled: the element is still there, with empty text; the values in force are written.
    tls_settings none;
    disable_all(none.cipher_suites);
    // The copies get other values than the fields in force. Had the copy been written, MaxVersion
    // would read "1.0" and the RSA size "512".
    none.max_version = tls_version{3, 4};
    none.max_version_copy = tls_version{3, 1};
    none.min_rsa_modulus_bits = 2048;
    none.min_rsa_modulus_bits_copy = 512;
    none.dh_prime_test_iterations = 30;
    qor::xml::tree empty(qor::stable_string::intern("TlsOptions"));
    none.write_xml(empty);
    EXPECT_EQ(children_named(empty, "CipherSuites"), 1);
    EXPECT_TRUE(empty.children.get("CipherSuites").text.empty());
    EXPECT_EQ(attribute(empty, "MaxVersion"), "1.3");
    EXPECT_EQ(attribute(empty, "MinRsaModulusSizeInBits"), "2048");
    // Searching the whole text works because no version, size or curve name written here contains
    // "30".
    EXPECT_EQ(text(empty.to_string(true)).find("30"), std::string::npos) << "the prime-test count is not written";
}

TEST(TlsSettings, EqualityTakesTheCopiesAndSwapExchangesEverything)
{
    EXPECT_TRUE(tls_settings() == tls_settings());
    // Each change touches a single value in otherwise default settings, so a field forgotten by
    // the comparison fails under its own index. The lower-case suite name shows that names are
    // compared with regard to case.
    const std::vector<std::function<void(tls_settings&)>> changes = {
        [](tls_settings& s) { s.named_curves[3].second_flag = 0; },
        [](tls_settings& s) { s.named_curves[3].enabled_by_default = 0; },
        [](tls_settings& s) { s.cipher_suites[0].name = "tls_ecdhe_ecdsa_with_aes_256_gcm_sha384"; },
        [](tls_settings& s) { s.cipher_suites.pop_back(); },
        [](tls_settings& s) {
            s.min_version_copy = tls_version{3, 2};
        },
        [](tls_settings& s) {
            s.max_version = tls_version{3, 2};
        },
        [](tls_settings& s) { s.min_rsa_modulus_bits_copy = 2048; },
        [](tls_settings& s) { s.min_dh_modulus_bits = 2048; },
        [](tls_settings& s) { s.dh_prime_test_iterations_copy = 1; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        tls_settings changed;
        changes[i](changed);
        EXPECT_FALSE(changed == tls_settings()) << i;
        tls_settings other;
        other.swap(changed);
        // Both sides are checked because a one-way copy would satisfy just the second expectation.
        // A field that swap left out would stay behind in `changed` and fail here.
        EXPECT_TRUE(changed == tls_settings()) << i;
        EXPECT_FALSE(other == tls_settings()) << i;
    }
}

TEST(TlsSettings, VersionNamesAndTexts)
{
    struct row
    {
        tls_version version;
        const char* name;
        const char* version_text;
    };
    // The text is computed as major minus 2, a dot, and minor minus 1, without a range check: {3,
    // 3} gives "1.2" and {1, 21} gives "-1.20". The name comes from the known versions instead, so
    // {3, 4} has the text "1.3" but the name "!!!".
    for (const row& r : {row{{3, 1}, "TLS 1.0", "1.0"}, row{{3, 2}, "TLS 1.1", "1.1"}, row{{3, 3}, "TLS 1.2", "1.2"},
                         row{{3, 4}, "!!!", "1.3"}, row{{3, 0}, "!!!", "1.-1"}, row{{2, 0}, "!!!", "0.-1"},
                         row{{1, 21}, "!!!", "-1.20"}}) {
        EXPECT_EQ(text(qor::network::tls_version_name(r.version)), r.name);
        EXPECT_EQ(text(tls_settings::version_text(r.version)), r.version_text);
    }
}

TEST(TlsTables, TheDefaultListsNameEverySuiteButTheNullOneAndEveryCurve)
{
    const tls_settings defaults;
    ASSERT_EQ(defaults.cipher_suites.size(), 32);
    ASSERT_EQ(defaults.named_curves.size(), 14);
    std::set<uint16_t> suites;
    for (const tls_settings::entry& e : defaults.cipher_suites) {
        tls::cipher_suite code = 0;
        ASSERT_TRUE(tls::cipher_suite_from_name(e.name, code)) << text(e.name);
        // Going from name to code and back catches two rows that share a code, as the way back
        // could return just one of their names.
        EXPECT_EQ(text(tls::cipher_suite_name(code)), text(e.name));
        EXPECT_EQ(e.enabled_by_default, e.second_flag);
        suites.insert(code);
    }
    // A set drops duplicates, so 32 codes from 32 entries means that no suite is listed twice.
    EXPECT_EQ(suites.size(), 32u);
    EXPECT_EQ(suites.count(0x0000), 0u);
    std::set<uint16_t> curves;
    for (const tls_settings::entry& e : defaults.named_curves) {
        tls::named_curve curve = 0;
        ASSERT_TRUE(tls::named_curve_from_name(e.name, curve)) << text(e.name);
        EXPECT_EQ(text(tls::named_curve_name(curve)), text(e.name));
        curves.insert(curve);
    }
    EXPECT_EQ(curves.size(), 14u);
}

// openssl names each suite it knows with its code and attributes: "0xC0,0x2C - TLS_... - ... Kx=ECDH Au=ECDSA
// Enc=AESGCM(256) Mac=AEAD". Ours must agree wherever it lists one of them.
TEST(TlsTables, CodesAndAttributesAgreeWithOpenssl)
{
    qor::test::temp_folder folder;
    // The cipher string asks for the suites outside ALL too, and security level 0 keeps openssl
    // from filtering out weak ones. With the usual selection fewer rows of our table would be
    // compared.
    const qor::test::child_result listed =
        qor::test::run_child({"openssl", "ciphers", "-V", "-stdname", "ALL:COMPLEMENTOFALL:@SECLEVEL=0"}, folder);
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    std::map<std::string, std::vector<std::string>> openssl;
    std::istringstream lines(listed.output);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream words(l);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // A suite line has at least ten words and starts with a two-byte code such as "0xC0,0x2C",
        // which is nine characters long. Other lines are passed over.
        if (w.size() < 10 || w[0].size() != 9 || w[0].rfind("0x", 0) != 0)
            continue;
        // The code as four hexadecimal digits, then the attributes without their keys.
        std::vector<std::string> fields = {w[0].substr(2, 2) + w[0].substr(7, 2)};
        // The outer loop goes over the keys, so the fields end up in this order whatever the order
        // in the line: code, key exchange, authentication, cipher, MAC. The comparisons below
        // index them by position.
        for (const char* key : {"Kx=", "Au=", "Enc=", "Mac="})
            for (const std::string& word : w)
                if (word.rfind(key, 0) == 0)
                    fields.push_back(word.substr(std::string(key).size()));
        // The third word is the standard name, the same spelling that our table uses.
        openssl[w[2]] = fields;
    }
    using kx = tls::key_exchange_algorithm;
    using bc = tls::bulk_cipher_algorithm;
    using ma = tls::mac_algorithm;
    // Our key exchange value covers both what openssl calls Kx and Au, hence the pairs. The
    // lookups below use at(), so a table row with a value not listed in these maps throws and
    // fails the test.
    const std::map<kx, std::string> exchanges = {
        {kx::rsa, "RSA/RSA"}, {kx::dhe_rsa, "DH/RSA"}, {kx::ecdhe_rsa, "ECDH/RSA"}, {kx::ecdhe_ecdsa, "ECDH/ECDSA"}};
    const std::map<bc, std::string> ciphers = {{bc::rc4_128, "RC4(128)"},        {bc::tdes_ede_cbc, "3DES(168)"},
                                               {bc::aes_128_cbc, "AES(128)"},    {bc::aes_256_cbc, "AES(256)"},
                                               {bc::aes_128_gcm, "AESGCM(128)"}, {bc::aes_256_gcm, "AESGCM(256)"}};
    // The GCM suites carry no MAC of their own; openssl calls that AEAD.
    const std::map<ma, std::string> macs = {
        {ma::hmac_md5, "MD5"}, {ma::hmac_sha1, "SHA1"}, {ma::hmac_sha256, "SHA256"}, {ma::hmac_sha384, "SHA384"}};
    int compared = 0;
    for (const tls::cipher_suite_row& s : tls::cipher_suites) {
        const auto found = openssl.find(s.name);
        if (found == openssl.end())
            continue;
        ++compared;
        // Four digits and the terminating null. The padding matters for codes such as 0x002F,
        // which must read "002F" to equal openssl's text.
        char code[5];
        std::snprintf(code, sizeof code, "%04X", s.code);
        EXPECT_EQ(found->second[0], code) << s.name;
        EXPECT_EQ(found->second[1] + "/" + found->second[2], exchanges.at(s.attributes.key_exchange)) << s.name;
        EXPECT_EQ(found->second[3], ciphers.at(s.attributes.bulk_cipher)) << s.name;
        const bool aead = s.attributes.bulk_cipher == bc::aes_128_gcm || s.attributes.bulk_cipher == bc::aes_256_gcm;
        EXPECT_EQ(found->second[4], aead ? "AEAD" : macs.at(s.attributes.mac)) << s.name;
        if (aead) {
            EXPECT_EQ(s.attributes.mac, ma::null) << s.name;
        }
    }
    // A build lists every suite that is on by default, but RC4, 3DES and finite-field Diffie-Hellman may be
    // compiled out: the elliptic-curve and RSA ones remain.
    EXPECT_GE(compared, 18);
}

TEST(TlsClientSettings, TheEnabledCodesInListOrderAndNoCurveWithoutAnEcdheSuite)
{
    using qor::network::tlsimpl2::tls_socket;
    const tls::client_settings defaults = tls_socket::make_client_settings(tls_settings());
    const std::vector<uint16_t> codes(defaults.cipher_suites.begin(), defaults.cipher_suites.end());
    // The codes of the 24 enabled suites in the order of the settings list, which is the client's
    // order of preference. The curve numbers below follow their list in the same way, from
    // brainpoolP384r1 as 27 to secp224r1 as 21.
    EXPECT_EQ(codes, (std::vector<uint16_t>{0xC02C, 0xC030, 0xC02B, 0xC02F, 0xC024, 0xC028, 0xC00A, 0xC014,
                                            0xC023, 0xC027, 0xC009, 0xC013, 0x009F, 0x009E, 0x006B, 0x0067,
                                            0x0039, 0x0033, 0x009D, 0x009C, 0x003D, 0x003C, 0x0035, 0x002F}));
    const std::vector<uint16_t> curves(defaults.named_curves.begin(), defaults.named_curves.end());
    EXPECT_EQ(curves, (std::vector<uint16_t>{27, 28, 26, 24, 25, 23, 21}));
    EXPECT_EQ(defaults.min_version, (tls_version{3, 1}));
    EXPECT_EQ(defaults.max_version, (tls_version{3, 3}));

    // Every curve disabled: no ECDHE suite is offered.
    tls_settings no_curves;
    disable_all(no_curves.named_curves);
    const tls::client_settings without = tls_socket::make_client_settings(no_curves);
    // 24 enabled suites less the 12 with ECDHE, which cannot be negotiated without a curve.
    EXPECT_EQ(without.cipher_suites.size(), 12);
    for (uint16_t code : without.cipher_suites)
        EXPECT_FALSE(tls::uses_curve(tls::get_cipher_suite_attributes(code, tls::tls_1_0).key_exchange)) << code;
    EXPECT_TRUE(without.named_curves.empty());

    // Only RSA and DHE suites, an unknown suite and an unknown curve: no curve is given, names are skipped, and
    // the values in force count.
    tls_settings plain;
    for (tls_settings::entry& e : plain.cipher_suites)
        if (text(e.name).find("ECDHE") != std::string::npos)
            e.second_flag = 0;
    // Both unknown names are enabled, so it is the failed lookup that keeps them out and not a
    // flag. The curve goes to the front of the list, before the known ones.
    plain.cipher_suites.push_back({qor::string("TLS_AES_128_GCM_SHA256"), 1, 1});
    plain.named_curves.insert(0, {qor::string("x25519"), 1, 1});
    plain.min_version = tls_version{3, 3};
    plain.min_version_copy = tls_version{3, 1};
    plain.min_rsa_modulus_bits = 2048;
    plain.min_dh_modulus_bits = 3072;
    plain.dh_prime_test_iterations = 20;
    plain.dh_prime_test_iterations_copy = 5;
    const tls::client_settings converted = tls_socket::make_client_settings(plain);
    // Again 24 less 12, with the added suite not counted. The known curves are still enabled in
    // the settings, yet none is passed on, as no remaining suite would use one.
    EXPECT_EQ(converted.cipher_suites.size(), 12);
    EXPECT_TRUE(converted.named_curves.empty());
    EXPECT_EQ(converted.min_version, (tls_version{3, 3}));
    EXPECT_EQ(converted.min_rsa_modulus_bits, 2048);
    EXPECT_EQ(converted.min_dh_modulus_bits, 3072);
    // The copy holds 5, so 20 can only come from the field in force.
    EXPECT_EQ(converted.dh_prime_test_iterations, 20);

    tls_settings only_unknown_curve;
    disable_all(only_unknown_curve.named_curves);
    only_unknown_curve.named_curves.push_back({qor::string("x25519"), 1, 1});
    // One curve is enabled here, but its name has no code. The ECDHE suites are dropped all the
    // same, so the choice depends on the curves that could be converted and not on the flags in
    // the list.
    EXPECT_EQ(tls_socket::make_client_settings(only_unknown_curve).cipher_suites.size(), 12);
}
} // namespace
