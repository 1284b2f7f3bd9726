/*
 * Pins down the SRTP tables for suites, ciphers and authentications. Names are read into enum
 * values and written back, policies are filled from suites, and the resulting lengths are compared
 * with those that libsrtp's policy setters give. Much of this runs by casting plain integers to
 * the enums, so their numbering is part of what is tested. Where a read must fail, the output is
 * seeded first and expected to keep its value. The tests share no state and need no order.
 */
#include "protocols/qor_srtp_crypto_suite.h"

#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cctype>
#include <cstring>
#include <string>

namespace
{
namespace srtp = qor::srtp;
using text = qor::array_const_ref<char>;
using qor_test::std_text;

TEST(SrtpNames, NamesReadIgnoringCaseButWholeAndWriteAsTheStandardsDo)
{
    // A suite of 0 marks a name that must be refused; any other number is the enum value the name
    // must read as.
    struct row
    {
        const char* name;
        int32_t suite;
    };
    // The first eight rows must stay in suite order, because the loop looks up the expected
    // spelling of suite n at rows[n - 1]. The lower-case row reads as 8, for example, and the name
    // written back is compared with rows[7]. Further spellings and names to refuse belong after
    // those eight.
    const row rows[] = {
        {"AES_CM_128_HMAC_SHA1_80", 1}, {"AES_CM_128_HMAC_SHA1_32", 2},
        {"AES_192_CM_HMAC_SHA1_80", 3}, {"AES_192_CM_HMAC_SHA1_32", 4},
        {"AES_256_CM_HMAC_SHA1_80", 5}, {"AES_256_CM_HMAC_SHA1_32", 6},
        {"AEAD_AES_128_GCM", 7},        {"AEAD_AES_256_GCM", 8},
        {"aead_aes_256_gcm", 8},        {"Aes_Cm_128_Hmac_Sha1_80", 1},
        {"AES_CM_192_HMAC_SHA1_80", 0}, {"AES_CM_128_HMAC_SHA1_80 ", 0},
        {"AES_CM_128_HMAC_SHA1", 0},    {"", 0},
    };
    for (const row& r : rows) {
        // 99 matches no row, so a refused name that still wrote to its output would fail the check
        // below that expects 99 back.
        srtp::crypto_suite suite = srtp::crypto_suite(99);
        EXPECT_EQ(srtp::crypto_suite_from_name(suite, r.name), r.suite != 0) << r.name;
        EXPECT_EQ(int32_t(suite), r.suite != 0 ? r.suite : 99) << r.name;
        // The name written back is the table's, whatever case was read.
        if (r.suite != 0) {
            EXPECT_TRUE(text::equals_nocase(srtp::crypto_suite_name(suite), r.name)) << r.name;
            EXPECT_EQ(std_text(srtp::crypto_suite_name(suite)), std_text(rows[r.suite - 1].name)) << r.name;
        }
    }
    EXPECT_EQ(std_text(srtp::crypto_suite_name(srtp::crypto_suite::none)), "");
    // 9 is one past the last named suite, which catches an upper bound that is off by one.
    EXPECT_EQ(std_text(srtp::crypto_suite_name(srtp::crypto_suite(9))), "");

    const char* ciphers[] = {"AES_128_CM", "AES_192_CM", "AES_256_CM", "AES_128_GCM", "AES_256_GCM"};
    // Lengths in bytes, parallel to the names above. Both arrays are indexed by the enum value
    // minus one, so value 4 pairs AES_128_GCM with 16.
    const int32_t key_lengths[] = {16, 24, 32, 16, 32};
    for (int32_t value = 1; value <= 5; ++value) {
        const srtp::cipher c = srtp::cipher(value);
        EXPECT_EQ(std_text(srtp::cipher_name(c)), ciphers[value - 1]);
        EXPECT_EQ(srtp::cipher_key_length(c), key_lengths[value - 1]);
        srtp::cipher read = srtp::cipher::none;
        std::string lower = ciphers[value - 1];
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF.
        for (char& ch : lower)
            ch = char(std::tolower((unsigned char)ch));
        EXPECT_TRUE(srtp::cipher_from_name(read, text(lower.data(), int32_t(lower.size()))));
        EXPECT_EQ(read, c);
    }
    const char* tags[] = {"HMAC_SHA1_32", "HMAC_SHA1_80", "GCM_128"};
    // Tag lengths are in bytes while the names give bits: 32 / 8 = 4, 80 / 8 = 10 and 128 / 8 =
    // 16.
    const int32_t tag_lengths[] = {4, 10, 16};
    for (int32_t value = 1; value <= 3; ++value) {
        const srtp::authentication a = srtp::authentication(value);
        EXPECT_EQ(std_text(srtp::authentication_name(a)), tags[value - 1]);
        EXPECT_EQ(srtp::authentication_tag_length(a), tag_lengths[value - 1]);
        srtp::authentication read = srtp::authentication::none;
        EXPECT_TRUE(srtp::authentication_from_name(read, tags[value - 1]));
        EXPECT_EQ(read, a);
    }
    // These values lie just outside 1 to 5 on both sides, and each must give an empty name and a
    // zero length.
    for (int32_t outside : {0, -1, 6}) {
        EXPECT_EQ(std_text(srtp::cipher_name(srtp::cipher(outside))), "");
        EXPECT_EQ(srtp::cipher_key_length(srtp::cipher(outside)), 0);
    }
    EXPECT_EQ(std_text(srtp::authentication_name(srtp::authentication(4))), "");
    EXPECT_EQ(srtp::authentication_tag_length(srtp::authentication::none), 0);
    srtp::cipher untouched = srtp::cipher::aes_256_gcm;
    // A trailing space and a bare prefix are both refused, since the whole text has to match. The
    // seeded value must survive both calls.
    EXPECT_FALSE(srtp::cipher_from_name(untouched, "AES_128_CM "));
    EXPECT_FALSE(srtp::cipher_from_name(untouched, "AES_128"));
    EXPECT_EQ(untouched, srtp::cipher::aes_256_gcm);
    srtp::authentication kept = srtp::authentication::gcm_128;
    EXPECT_FALSE(srtp::authentication_from_name(kept, "HMAC_SHA1"));
    EXPECT_EQ(kept, srtp::authentication::gcm_128);
}

TEST(SrtpNames, PoliciesCarryTheSuitesLengthsAndLifetimes)
{
    srtp::policy p;
    // Filling the struct with nonzero bytes first exposes a field that make_policy leaves unset.
    // Without it, the fields expected to be 0 could pass by luck.
    std::memset(&p, 0x5A, sizeof p);
    srtp::make_policy(srtp::crypto_suite::aes_cm_128_hmac_sha1_32, p);
    EXPECT_EQ(p.cipher, srtp::cipher::aes_128_cm);
    EXPECT_EQ(p.authentication, srtp::authentication::hmac_sha1_32);
    EXPECT_EQ(p.master_key_length, 16);
    EXPECT_EQ(p.master_salt_length, 14);
    EXPECT_EQ(p.mki_length, 0);
    // Lifetimes count packets: RFC 3711 allows at most 2^48 SRTP and 2^31 SRTCP packets under one
    // master key. The shift is made on int64_t because 1 << 48 does not fit a 32-bit int.
    EXPECT_EQ(p.srtp_lifetime, int64_t(1) << 48);
    EXPECT_EQ(p.srtcp_lifetime, int64_t(1) << 31);
    EXPECT_EQ(p.key_derivation_rate, 0);
    EXPECT_EQ(p.session_authentication_key_length, 20);
    EXPECT_EQ(p.session_salt_length, 14);
    EXPECT_EQ(p.keystream_prefix_length, 0);
    // The short tag leaves the authentication key alone: the key above is still 20 bytes while the
    // tag is 4.
    EXPECT_EQ(srtp::authentication_tag_length(p.authentication), 4);

    // Values outside the suites must clear the policy rather than leave it as it was, so the fill
    // is repeated on each pass.
    for (int32_t outside : {0, 9, -3}) {
        std::memset(&p, 0x5A, sizeof p);
        srtp::make_policy(srtp::crypto_suite(outside), p);
        EXPECT_EQ(int32_t(p.cipher), 0);
        EXPECT_EQ(int32_t(p.authentication), 0);
        EXPECT_EQ(p.master_key_length + p.master_salt_length + p.mki_length, 0);
        EXPECT_EQ(p.srtp_lifetime, 0);
        EXPECT_EQ(p.srtcp_lifetime, 0);
        EXPECT_EQ(p.key_derivation_rate, 0);
        EXPECT_EQ(p.session_authentication_key_length + p.session_salt_length + p.keystream_prefix_length, 0);
    }
}

// The key, salt and tag lengths of every suite as libsrtp's policy setters give them.
TEST(SrtpNames, SuiteLengthsAgreeWithLibsrtp)
{
    struct row
    {
        srtp::crypto_suite suite;
        void (*setter)(srtp_crypto_policy_t*);
    };
    // The first suite is paired with libsrtp's default setter, because the library offers its
    // AES-128 name with the 80-bit tag only as a macro, which has no address to store here. The
    // 192 and 256 setters put CM before the key size, unlike the suite names.
    const row rows[] = {
        {srtp::crypto_suite::aes_cm_128_hmac_sha1_80, srtp_crypto_policy_set_rtp_default},
        {srtp::crypto_suite::aes_cm_128_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32},
        {srtp::crypto_suite::aes_192_cm_hmac_sha1_80, srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80},
        {srtp::crypto_suite::aes_192_cm_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_192_hmac_sha1_32},
        {srtp::crypto_suite::aes_256_cm_hmac_sha1_80, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80},
        {srtp::crypto_suite::aes_256_cm_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32},
        {srtp::crypto_suite::aead_aes_128_gcm, srtp_crypto_policy_set_aes_gcm_128_16_auth},
        {srtp::crypto_suite::aead_aes_256_gcm, srtp_crypto_policy_set_aes_gcm_256_16_auth},
    };
    for (const row& r : rows) {
        srtp_crypto_policy_t reference{};
        r.setter(&reference);
        srtp::policy p;
        srtp::make_policy(r.suite, p);
        const std::string name = std_text(srtp::crypto_suite_name(r.suite));
        // libsrtp keys the cipher with the master key and salt together.
        EXPECT_EQ(p.master_key_length + p.master_salt_length, reference.cipher_key_len) << name;
        // libsrtp gives only the sum, 16 + 14 = 30 for the AES-128 counter suites. Tying the key
        // part to the cipher's own key length also fixes how that sum is split.
        EXPECT_EQ(srtp::cipher_key_length(p.cipher), p.master_key_length) << name;
        // For the GCM suites libsrtp sets this length to 0, as the cipher authenticates by itself.
        EXPECT_EQ(p.session_authentication_key_length, reference.auth_key_len) << name;
        EXPECT_EQ(srtp::authentication_tag_length(p.authentication), reference.auth_tag_len) << name;
    }
}
} // namespace
