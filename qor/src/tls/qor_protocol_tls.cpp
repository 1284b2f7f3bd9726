#include "tls/qor_protocol_tls.h"

#include <iterator>

namespace qor::protocol::tls
{
namespace
{
using kx = key_exchange;
using bc = bulk_cipher;
using ma = mac_algorithm;

constexpr cipher_suite suites[] = {
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", kx::ecdhe_ecdsa, bc::aes_256_gcm, ma::aead},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", kx::ecdhe_rsa, bc::aes_256_gcm, ma::aead},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kx::ecdhe_ecdsa, bc::aes_128_gcm, ma::aead},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kx::ecdhe_rsa, bc::aes_128_gcm, ma::aead},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", kx::ecdhe_ecdsa, bc::aes_256_cbc, ma::sha384},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", kx::ecdhe_rsa, bc::aes_256_cbc, ma::sha384},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", kx::ecdhe_ecdsa, bc::aes_256_cbc, ma::sha1},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", kx::ecdhe_rsa, bc::aes_256_cbc, ma::sha1},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", kx::ecdhe_ecdsa, bc::aes_128_cbc, ma::sha256},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", kx::ecdhe_rsa, bc::aes_128_cbc, ma::sha256},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", kx::ecdhe_ecdsa, bc::aes_128_cbc, ma::sha1},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", kx::ecdhe_rsa, bc::aes_128_cbc, ma::sha1},
    {0xC008, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", kx::ecdhe_ecdsa, bc::des3_ede_cbc, ma::sha1},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", kx::ecdhe_rsa, bc::des3_ede_cbc, ma::sha1},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", kx::dhe_rsa, bc::aes_256_gcm, ma::aead},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", kx::dhe_rsa, bc::aes_128_gcm, ma::aead},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", kx::dhe_rsa, bc::aes_256_cbc, ma::sha256},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", kx::dhe_rsa, bc::aes_128_cbc, ma::sha256},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", kx::dhe_rsa, bc::aes_256_cbc, ma::sha1},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", kx::dhe_rsa, bc::aes_128_cbc, ma::sha1},
    {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", kx::dhe_rsa, bc::des3_ede_cbc, ma::sha1},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", kx::rsa, bc::aes_256_gcm, ma::aead},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", kx::rsa, bc::aes_128_gcm, ma::aead},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", kx::rsa, bc::aes_256_cbc, ma::sha256},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", kx::rsa, bc::aes_128_cbc, ma::sha256},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", kx::rsa, bc::aes_256_cbc, ma::sha1},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", kx::rsa, bc::aes_128_cbc, ma::sha1},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", kx::rsa, bc::des3_ede_cbc, ma::sha1},
    {0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", kx::ecdhe_ecdsa, bc::rc4_128, ma::sha1},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", kx::ecdhe_rsa, bc::rc4_128, ma::sha1},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", kx::rsa, bc::rc4_128, ma::sha1},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", kx::rsa, bc::rc4_128, ma::md5},
    {0x0000, "TLS_NULL_WITH_NULL_NULL", kx::null, bc::null, ma::null},
};

// The default list is the table without its last entry, the null suite.
constexpr int32_t listed_suites = int32_t(std::size(suites)) - 1;

// RFC 4492 and RFC 7027 numbers from 15 on.
constexpr array_const_ref<char> curve_names[] = {
    "secp160k1", "secp160r1", "secp160r2", "secp192k1", "secp192r1",       "secp224k1",       "secp224r1",
    "secp256k1", "secp256r1", "secp384r1", "secp521r1", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
};
constexpr uint16_t first_curve = 15;

struct default_curve
{
    uint16_t number;
    bool enabled;
};
constexpr default_curve default_curves[] = {
    {27, true},  {28, true}, {26, true},  {24, true},  {25, true},  {22, false}, {23, true},
    {20, false}, {21, true}, {18, false}, {19, false}, {15, false}, {16, false}, {17, false},
};

void add(array<network::tls_settings::entry>& out, array_const_ref<char> name, bool enabled)
{
    out.push_back(network::tls_settings::entry{string(name), (unsigned char)enabled, (unsigned char)enabled});
}
} // namespace

array_const_ref<cipher_suite> cipher_suite_table() noexcept
{
    return array_const_ref<cipher_suite>(suites);
}

const cipher_suite* find_cipher_suite(array_const_ref<char> name) noexcept
{
    for (const cipher_suite& s : suites)
        if (array_const_ref<char>(s.name) == name)
            return &s;
    return nullptr;
}

array_const_ref<char> cipher_suite_name(uint16_t code) noexcept
{
    for (const cipher_suite& s : suites)
        if (s.code == code)
            return s.name;
    return array_const_ref<char>();
}

bool uses_curve(key_exchange exchange) noexcept
{
    return exchange == key_exchange::ecdhe_rsa || exchange == key_exchange::ecdhe_ecdsa;
}

array_const_ref<char> named_curve_name(uint16_t number) noexcept
{
    const int32_t at = int32_t(number) - first_curve;
    return at >= 0 && at < int32_t(std::size(curve_names)) ? curve_names[at] : array_const_ref<char>("bug");
}

bool named_curve_number(array_const_ref<char> name, uint16_t& number) noexcept
{
    for (int32_t i = 0; i < int32_t(std::size(curve_names)); ++i) {
        if (curve_names[i] == name) {
            number = uint16_t(first_curve + i);
            return true;
        }
    }
    return false;
}

void default_cipher_suites(array<network::tls_settings::entry>& out)
{
    out.reserve_more(listed_suites);
    for (int32_t i = 0; i < listed_suites; ++i)
        add(out, suites[i].name,
            suites[i].cipher != bulk_cipher::des3_ede_cbc && suites[i].cipher != bulk_cipher::rc4_128);
}

void default_elliptic_curves(array<network::tls_settings::entry>& out)
{
    out.reserve_more(int32_t(std::size(default_curves)));
    for (const default_curve& c : default_curves)
        add(out, named_curve_name(c.number), c.enabled);
}
} // namespace qor::protocol::tls
