/*
 * Answers questions about SRTP ciphers, authentication tags and crypto suites from three constant
 * tables. Ciphers and authentications are found by position, the enum value less 1, while suites
 * are found by searching their rows. Each suite row refers to the other two tables by such values,
 * and make_policy turns a row into the parameters for a context. Nothing here changes after
 * compilation, so the functions can be called in any order.
 */
#include "protocols/qor_srtp_crypto_suite.h"

namespace qor::srtp
{
namespace
{
using text = array_const_ref<char>;

// The length is in octets: the key length for a cipher, the tag length for an authentication.
struct named_length
{
    text name;
    int32_t length;
};

// By value from 1.
constexpr named_length ciphers[] = {
    {"AES_128_CM", 16}, {"AES_192_CM", 24}, {"AES_256_CM", 32}, {"AES_128_GCM", 16}, {"AES_256_GCM", 32},
};

// Rows must stay in the order of the enum, as for the ciphers. The tag lengths are the bits of the
// name in octets: 80 / 8 = 10.
constexpr named_length authentications[] = {
    {"HMAC_SHA1_32", 4},
    {"HMAC_SHA1_80", 10},
    {"GCM_128", 16},
};

// The cipher and authentication are enum values kept as plain integers; make_policy casts them
// back.
struct suite_row
{
    crypto_suite suite;
    const char* name;
    int32_t cipher;
    int32_t authentication;
    int32_t master_key_length;
    int32_t master_salt_length;
    int32_t session_authentication_key_length;
    int32_t session_salt_length;
};

// The first row reads as cipher 1, AES_128_CM, with authentication 2, HMAC_SHA1_80. The GCM rows
// have a session authentication key length of 0 because GCM authenticates with the cipher key
// itself.
constexpr suite_row suites[] = {
    {crypto_suite::aes_cm_128_hmac_sha1_80, "AES_CM_128_HMAC_SHA1_80", 1, 2, 16, 14, 20, 14},
    {crypto_suite::aes_cm_128_hmac_sha1_32, "AES_CM_128_HMAC_SHA1_32", 1, 1, 16, 14, 20, 14},
    {crypto_suite::aes_192_cm_hmac_sha1_80, "AES_192_CM_HMAC_SHA1_80", 2, 2, 24, 14, 20, 14},
    {crypto_suite::aes_192_cm_hmac_sha1_32, "AES_192_CM_HMAC_SHA1_32", 2, 1, 24, 14, 20, 14},
    {crypto_suite::aes_256_cm_hmac_sha1_80, "AES_256_CM_HMAC_SHA1_80", 3, 2, 32, 14, 20, 14},
    {crypto_suite::aes_256_cm_hmac_sha1_32, "AES_256_CM_HMAC_SHA1_32", 3, 1, 32, 14, 20, 14},
    {crypto_suite::aead_aes_128_gcm, "AEAD_AES_128_GCM", 4, 3, 16, 12, 0, 12},
    {crypto_suite::aead_aes_256_gcm, "AEAD_AES_256_GCM", 5, 3, 32, 12, 0, 12},
};

// The range test comes before the subtraction, so 0 (none) and values past the end give null
// instead of an index outside the table. For the five ciphers, 1 to 5 are valid.
template <size_t N>
const named_length* entry(const named_length (&table)[N], int32_t value) noexcept
{
    return value >= 1 && value <= int32_t(N) ? &table[value - 1] : nullptr;
}

// The reverse of entry: a match at index i becomes the value i + 1, so "AES_256_CM" at index 2
// gives 3. This is why reordering a table would change results.
template <typename E, size_t N>
bool from_name(const named_length (&table)[N], E& out, text name) noexcept
{
    for (int32_t i = 0; i < int32_t(N); ++i) {
        if (text::equals_nocase(name, table[i].name)) {
            out = E(i + 1);
            return true;
        }
    }
    return false;
}

// Null for none, which has no row, and for values outside the enum.
const suite_row* find_suite(crypto_suite suite) noexcept
{
    for (const suite_row& row : suites)
        if (row.suite == suite)
            return &row;
    return nullptr;
}
} // namespace

bool cipher_from_name(cipher& out, text name) noexcept
{
    return from_name(ciphers, out, name);
}

bool authentication_from_name(authentication& out, text name) noexcept
{
    return from_name(authentications, out, name);
}

bool crypto_suite_from_name(crypto_suite& out, text name) noexcept
{
    for (const suite_row& row : suites) {
        if (text::equals_nocase(name, row.name)) {
            out = row.suite;
            return true;
        }
    }
    return false;
}

// The text refers to a string literal, so it stays valid for the life of the program.
text cipher_name(cipher value) noexcept
{
    const named_length* found = entry(ciphers, int32_t(value));
    return found ? found->name : text();
}

text authentication_name(authentication value) noexcept
{
    const named_length* found = entry(authentications, int32_t(value));
    return found ? found->name : text();
}

text crypto_suite_name(crypto_suite value) noexcept
{
    const suite_row* row = find_suite(value);
    return row ? text(row->name) : text();
}

int32_t cipher_key_length(cipher value) noexcept
{
    const named_length* found = entry(ciphers, int32_t(value));
    return found ? found->length : 0;
}

int32_t authentication_tag_length(authentication value) noexcept
{
    const named_length* found = entry(authentications, int32_t(value));
    return found ? found->length : 0;
}

void make_policy(crypto_suite suite, policy& out) noexcept
{
    // Clearing comes before the lookup, so an unknown suite leaves a zeroed record and not the
    // values of an earlier call.
    out = policy{};
    const suite_row* row = find_suite(suite);
    if (!row)
        return;
    out.cipher = cipher(row->cipher);
    out.authentication = authentication(row->authentication);
    out.master_key_length = row->master_key_length;
    out.master_salt_length = row->master_salt_length;
    // The cast widens the 1 before the shift; a 32-bit int could not hold 2^48 or 2^31.
    out.srtp_lifetime = int64_t(1) << 48;
    out.srtcp_lifetime = int64_t(1) << 31;
    out.session_authentication_key_length = row->session_authentication_key_length;
    out.session_salt_length = row->session_salt_length;
}
} // namespace qor::srtp
