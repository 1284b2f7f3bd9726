#include "net/qor_tls_settings.h"

namespace qor::network
{
namespace
{
struct named
{
    const char* name;
    bool enabled;
};

// 3DES and RC4 stay listed so that providers can still name them, but are off by default.
constexpr named default_suites[] = {
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", true}, {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", true}, {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", true}, {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", true},    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", true}, {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", true},    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", true},
    {"TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", false},  {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", false},
    {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", true},     {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", true},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", true},     {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", true},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA", true},        {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", true},
    {"TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", false},      {"TLS_RSA_WITH_AES_256_GCM_SHA384", true},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", true},         {"TLS_RSA_WITH_AES_256_CBC_SHA256", true},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", true},         {"TLS_RSA_WITH_AES_256_CBC_SHA", true},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", true},            {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", false},       {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", false},
    {"TLS_RSA_WITH_RC4_128_SHA", false},               {"TLS_RSA_WITH_RC4_128_MD5", false},
};

constexpr named default_curves[] = {
    {"brainpoolP384r1", true}, {"brainpoolP512r1", true}, {"brainpoolP256r1", true}, {"secp384r1", true},
    {"secp521r1", true},       {"secp256k1", false},      {"secp256r1", true},       {"secp224k1", false},
    {"secp224r1", true},       {"secp192k1", false},      {"secp192r1", false},      {"secp160k1", false},
    {"secp160r1", false},      {"secp160r2", false},
};

template <size_t N>
void fill(array<tls_settings::entry>& out, const named (&items)[N])
{
    out.reserve(int32_t(N));
    for (const named& item : items)
        out.push_back({string(item.name), (unsigned char)item.enabled, (unsigned char)item.enabled});
}
} // namespace

tls_settings::tls_settings()
{
    fill(cipher_suites, default_suites);
    fill(named_curves, default_curves);
}
} // namespace qor::network
