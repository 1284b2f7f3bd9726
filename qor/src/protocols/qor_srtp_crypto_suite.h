// SRTP protection choices by name (RFC 4568, RFC 6188, RFC 7714): ciphers, authentication tags and the SDES
// crypto suites that combine them, with their key and tag lengths and the parameters that key a context.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace qor::srtp
{
// 0 is none throughout: no name and lengths of 0.
enum class cipher : int32_t
{
    none = 0,
    aes_128_cm = 1,
    aes_192_cm = 2,
    aes_256_cm = 3,
    aes_128_gcm = 4,
    aes_256_gcm = 5,
};

enum class authentication : int32_t
{
    none = 0,
    hmac_sha1_32 = 1,
    hmac_sha1_80 = 2,
    gcm_128 = 3,
};

enum class crypto_suite : int32_t
{
    none = 0,
    aes_cm_128_hmac_sha1_80 = 1,
    aes_cm_128_hmac_sha1_32 = 2,
    aes_192_cm_hmac_sha1_80 = 3,
    aes_192_cm_hmac_sha1_32 = 4,
    aes_256_cm_hmac_sha1_80 = 5,
    aes_256_cm_hmac_sha1_32 = 6,
    aead_aes_128_gcm = 7,
    aead_aes_256_gcm = 8,
};

// What keys an SRTP context for a suite; lengths in octets. The fields left at 0 are the SRTP layer's.
struct policy
{
    srtp::cipher cipher;
    srtp::authentication authentication;
    int32_t master_key_length;
    int32_t master_salt_length;
    int32_t mki_length;
    // Packets one master key may protect.
    int64_t srtp_lifetime;
    int64_t srtcp_lifetime;
    int64_t key_derivation_rate;
    int32_t session_authentication_key_length;
    int32_t session_salt_length;
    int32_t keystream_prefix_length;
};

// Each reads the name ignoring ASCII case, whole; false, leaving the output alone, for no match.
bool cipher_from_name(cipher& out, array_const_ref<char> name) noexcept;
bool authentication_from_name(authentication& out, array_const_ref<char> name) noexcept;
bool crypto_suite_from_name(crypto_suite& out, array_const_ref<char> name) noexcept;

// "AES_128_CM" and the others as the standards write them; empty for a value outside the table.
array_const_ref<char> cipher_name(cipher value) noexcept;
array_const_ref<char> authentication_name(authentication value) noexcept;
array_const_ref<char> crypto_suite_name(crypto_suite value) noexcept;

int32_t cipher_key_length(cipher value) noexcept;
int32_t authentication_tag_length(authentication value) noexcept;

// Clears the record, then fills it for a suite of the table: lifetimes 2^48 and 2^31 packets.
void make_policy(crypto_suite suite, policy& out) noexcept;
} // namespace qor::srtp
