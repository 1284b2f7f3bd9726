// The TLS vocabulary that the settings and the TLS socket need: the cipher-suite table, the named curves
// and the default suite and curve lists.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "net/qor_tls_settings.h"

#include <cstdint>

namespace qor::protocol::tls
{
enum class key_exchange : uint8_t
{
    null,
    rsa,
    dhe_rsa,
    ecdhe_rsa,
    ecdhe_ecdsa,
};

enum class bulk_cipher : uint8_t
{
    null,
    rc4_128,
    des3_ede_cbc,
    aes_128_cbc,
    aes_256_cbc,
    aes_128_gcm,
    aes_256_gcm,
};

enum class mac_algorithm : uint8_t
{
    null,
    md5,
    sha1,
    sha256,
    sha384,
    // The cipher authenticates the records itself.
    aead,
};

struct cipher_suite
{
    uint16_t code;
    // The standard name.
    const char* name;
    tls::key_exchange key_exchange;
    bulk_cipher cipher;
    mac_algorithm mac;
};

// The 32 suites of the default list, in its order, then "TLS_NULL_WITH_NULL_NULL".
array_const_ref<cipher_suite> cipher_suite_table() noexcept;
// The suite with this standard name (byte for byte), or null.
const cipher_suite* find_cipher_suite(array_const_ref<char> name) noexcept;
// The standard name of the code; empty for a code that the table lacks.
array_const_ref<char> cipher_suite_name(uint16_t code) noexcept;
// An ECDHE suite needs a named curve.
bool uses_curve(key_exchange kx) noexcept;

// "secp160k1" (15) to "brainpoolP512r1" (28); "bug" for any other number.
array_const_ref<char> named_curve_name(uint16_t number) noexcept;
// False for a name that is none of them.
bool named_curve_number(array_const_ref<char> name, uint16_t& number) noexcept;

// The default lists of the TLS settings, in their order of preference: 24 of the 32 suites and 7 of the 14
// curves enabled; every 3DES and RC4 suite is listed but disabled.
void default_cipher_suites(array<network::tls_settings::entry>& out);
void default_elliptic_curves(array<network::tls_settings::entry>& out);
} // namespace qor::protocol::tls
