/*
 * Checks the defaults for DTLS and for the ZRTP authentication strings. The DTLS settings are held
 * against a freshly built tls_settings, and the version bounds and list sizes are pinned as
 * constants besides. The ZRTP list is checked by name, order and flags.
 */
#include "tls/qor_rtp_security_defaults.h"

#include "qor_test_incidents.h"
#include "tls/qor_protocol_tls.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor_test::std_text;
namespace tls = qor::protocol::tls;

TEST(RtpSecurityDefaults, DtlsKeepsTheTlsDefaultsWithoutRc4FromTls11)
{
    qor::network::tls_settings dtls;
    // Stale content on purpose: a function that appended instead of replacing would leave 29
    // suites here, not 28.
    dtls.cipher_suites.push_back({qor::string("left over"), 1, 1});
    Rtp::defaultDtlsSettings(dtls);
    const qor::network::tls_settings defaults;
    EXPECT_EQ(dtls.min_version, tls::tls_1_1);
    EXPECT_EQ(dtls.max_version, tls::tls_1_2);
    EXPECT_EQ(dtls.min_version_copy, defaults.min_version_copy);
    EXPECT_EQ(dtls.max_version_copy, defaults.max_version_copy);
    EXPECT_TRUE(qor::array_const_ref<qor::network::tls_settings::entry>(dtls.named_curves) ==
                qor::array_const_ref<qor::network::tls_settings::entry>(defaults.named_curves));
    EXPECT_EQ(dtls.min_rsa_modulus_bits, 1024);
    EXPECT_EQ(dtls.min_dh_modulus_bits, 1024);
    EXPECT_EQ(dtls.dh_prime_test_iterations, 0);

    ASSERT_EQ(defaults.cipher_suites.size(), 32);
    ASSERT_EQ(dtls.cipher_suites.size(), 28);
    // The kept suites in their order with both flags.
    int32_t next = 0;
    for (const qor::network::tls_settings::entry& e : defaults.cipher_suites) {
        tls::cipher_suite code = 0;
        ASSERT_TRUE(tls::cipher_suite_from_name(e.name, code)) << std_text(e.name);
        if (tls::get_cipher_suite_attributes(code, tls::tls_1_2).bulk_cipher == tls::bulk_cipher_algorithm::rc4_128) {
            // The dropped suites were off by default anyway, so leaving them out takes no enabled
            // suite away.
            EXPECT_EQ(e.second_flag, 0) << std_text(e.name);
            continue;
        }
        ASSERT_LT(next, dtls.cipher_suites.size());
        EXPECT_TRUE(dtls.cipher_suites[next++] == e) << std_text(e.name);
    }
    // Four of the 32 suites use RC4, so 28 matches mean that nothing else was dropped or
    // reordered.
    EXPECT_EQ(next, 28);
}

TEST(RtpSecurityDefaults, SasTypes)
{
    const Rtp::SecurityList sas = Rtp::defaultZrtpSasTypes();
    ASSERT_EQ(sas.size(), 2);
    EXPECT_EQ(std_text(sas[0].name), "Base256");
    EXPECT_EQ(std_text(sas[1].name), "Base32");
    // With flags of 0 or 1, the sum reaches 4 just when all four are set.
    EXPECT_EQ(sas[0].enabled_by_default + sas[0].second_flag + sas[1].enabled_by_default + sas[1].second_flag, 4);
}
} // namespace
