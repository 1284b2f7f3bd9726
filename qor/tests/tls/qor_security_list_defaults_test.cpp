/*
 * Checks how algorithm lists become the comma-separated texts stored under preference keys. The
 * first test drives the joining function with a small made-up list, so selection and exclusion can
 * be seen apart from real data. The next two pin the default texts of the real lists and the way
 * given names are taken out of the disabled ones. The last covers the reading of a TLS version
 * from its text.
 */
#include "tls/qor_security_list_defaults.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
using namespace PreferenceKeys;
using qor_test::std_text;

TEST(SecurityListDefaults, JoinSelectsAndExcludes)
{
    // The two numbers are enabled_by_default and second_flag. The four entries cover the four
    // combinations, so each selection gives a different result. "CC" contains "C" to show that
    // exclusion compares whole names: excluding "C" and "A" leaves "B,CC".
    qor::array<qor::network::tls_settings::entry> list;
    list.push_back({qor::string("A"), 1, 0});
    list.push_back({qor::string("B"), 0, 1});
    list.push_back({qor::string("C"), 1, 1});
    list.push_back({qor::string("CC"), 0, 0});
    struct row
    {
        AlgorithmSelection selection;
        std::vector<std::string> excluded;
        std::string joined;
    };
    // Results keep the list's order, not that of the exclusions. The last row shows that
    // exclusions match exactly: "c" differs in case and "C " in its trailing space, so neither
    // removes "C".
    const row rows[] = {
        {AlgorithmSelection::All, {}, "A,B,C,CC"},          {AlgorithmSelection::SecondFlag, {}, "B,C"},
        {AlgorithmSelection::EnabledByDefault, {}, "A,C"},  {AlgorithmSelection::DisabledByDefault, {}, "B,CC"},
        {AlgorithmSelection::All, {"C", "A"}, "B,CC"},      {AlgorithmSelection::DisabledByDefault, {"B", "CC"}, ""},
        {AlgorithmSelection::All, {"c", "C "}, "A,B,C,CC"},
    };
    for (const row& r : rows) {
        qor::array<qor::string> excluded;
        for (const std::string& e : r.excluded)
            excluded.push_back(qor::string(qor::array_const_ref<char>(e.data(), int32_t(e.size()))));
        EXPECT_EQ(std_text(joinAlgorithmNames(list, r.selection, excluded)), r.joined) << r.joined;
    }
}

TEST(SecurityListDefaults, DefaultsOfEveryKey)
{
    // Whole texts are compared, so the order of names counts as well as their presence. The
    // enabled and disabled texts of a list share out its entries: 24 and 8 TLS suites make 32, and
    // 7 and 7 curves make 14. The DTLS cipher suite keys hold SRTP profile names like the SDES
    // ones, not TLS suite names.
    const std::map<std::string, std::string> expected = {
        {"tlsEnabledCipherSuites", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,"
                                   "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,"
                                   "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384,TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384,"
                                   "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA,TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA,"
                                   "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256,TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256,"
                                   "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA,TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA,"
                                   "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384,TLS_DHE_RSA_WITH_AES_128_GCM_SHA256,"
                                   "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256,TLS_DHE_RSA_WITH_AES_128_CBC_SHA256,"
                                   "TLS_DHE_RSA_WITH_AES_256_CBC_SHA,TLS_DHE_RSA_WITH_AES_128_CBC_SHA,"
                                   "TLS_RSA_WITH_AES_256_GCM_SHA384,TLS_RSA_WITH_AES_128_GCM_SHA256,"
                                   "TLS_RSA_WITH_AES_256_CBC_SHA256,TLS_RSA_WITH_AES_128_CBC_SHA256,"
                                   "TLS_RSA_WITH_AES_256_CBC_SHA,TLS_RSA_WITH_AES_128_CBC_SHA"},
        {"tlsDisabledCipherSuites",
         "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA,TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA,"
         "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA,TLS_RSA_WITH_3DES_EDE_CBC_SHA,TLS_ECDHE_ECDSA_WITH_RC4_128_SHA,"
         "TLS_ECDHE_RSA_WITH_RC4_128_SHA,TLS_RSA_WITH_RC4_128_SHA,TLS_RSA_WITH_RC4_128_MD5"},
        {"tlsEnabledNamedEllipticCurves",
         "brainpoolP384r1,brainpoolP512r1,brainpoolP256r1,secp384r1,secp521r1,secp256r1,secp224r1"},
        {"tlsDisabledNamedEllipticCurves", "secp256k1,secp224k1,secp192k1,secp192r1,secp160k1,secp160r1,secp160r2"},
        {"dtlsEnabledNamedEllipticCurves",
         "brainpoolP384r1,brainpoolP512r1,brainpoolP256r1,secp384r1,secp521r1,secp256r1,secp224r1"},
        {"dtlsDisabledNamedEllipticCurves", "secp256k1,secp224k1,secp192k1,secp192r1,secp160k1,secp160r1,secp160r2"},
        {"sdesEnabledCipherSuites", "AES_CM_128_HMAC_SHA1_80,AES_CM_128_HMAC_SHA1_32"},
        {"sdesDisabledCipherSuites",
         "AES_192_CM_HMAC_SHA1_80,AES_192_CM_HMAC_SHA1_32,AES_256_CM_HMAC_SHA1_80,AES_256_CM_HMAC_SHA1_32,"
         "AEAD_AES_128_GCM,AEAD_AES_256_GCM"},
        {"dtlsEnabledCipherSuites",
         "AEAD_AES_256_GCM,AEAD_AES_128_GCM,AES_CM_128_HMAC_SHA1_80,AES_CM_128_HMAC_SHA1_32"},
        {"dtlsDisabledCipherSuites", ""},
        {"zrtpEnabledKeyAgreements", "DH_P3072,ECDH_P384,ECDH_P256"},
        {"zrtpDisabledKeyAgreements", "ECDH_P521,DH_P2048"},
        {"zrtpEnabledAuthentications", "HMAC_SHA1_80,HMAC_SHA1_32"},
        {"zrtpDisabledAuthentications", ""},
        {"zrtpEnabledCiphers", "AES_256_CM,AES_192_CM,AES_128_CM"},
        {"zrtpDisabledCiphers", ""},
    };
    // Eight lists with two keys each account for the 16 texts above. The loop starts from the
    // keys, so without this check a list missing from securityListKeys() would go unnoticed; a key
    // missing from the map makes at() throw.
    ASSERT_EQ(securityListKeys().size(), 8);
    for (const SecurityListKeys& k : securityListKeys()) {
        EXPECT_EQ(std_text(defaultEnabledNames(k.list)), expected.at(k.enabledKey)) << k.enabledKey;
        EXPECT_EQ(std_text(defaultDisabledNames(k.list, "")), expected.at(k.disabledKey)) << k.disabledKey;
    }
}

TEST(SecurityListDefaults, DisabledNamesLeaveOutTheGivenOnes)
{
    EXPECT_EQ(std_text(defaultDisabledNames(SecurityList::ZrtpKeyAgreements, "DH_P2048")), "ECDH_P521");
    EXPECT_EQ(std_text(defaultDisabledNames(SecurityList::ZrtpKeyAgreements, " DH_P2048 , ECDH_P521")), "");
    // The given names may come in another order than the list's, and one that is not in the list
    // is ignored. Two of the seven disabled curves go, and the other five keep their order.
    EXPECT_EQ(std_text(defaultDisabledNames(SecurityList::TlsNamedCurves, "secp160r1,secp256k1,nothing")),
              "secp224k1,secp192k1,secp192r1,secp160k1,secp160r2");
}

TEST(SecurityListDefaults, TlsVersionFromText)
{
    struct row
    {
        const char* text;
        uint16_t version;
    };
    // The low byte holds the protocol's major number and the high byte its minor one: "1.0" is 3.1
    // on the wire and so 0x0103. The second argument comes back for a text that is not accepted,
    // and 0x7777 equals none of the real results. "1.3" is not accepted, nor is "1.2 ", as spaces
    // are not trimmed.
    const row rows[] = {{"1.0", 0x0103},  {"1.1", 0x0203}, {"1.2", 0x0303}, {"1.3", 0x7777},
                        {"1.2 ", 0x7777}, {"", 0x7777},    {"1", 0x7777}};
    for (const row& r : rows)
        EXPECT_EQ(tlsVersionFromText(r.text, 0x7777), r.version) << r.text;
}
} // namespace
