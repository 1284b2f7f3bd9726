#include "net/qor_rtp_security_defaults.h"

#include <utility>

namespace Rtp
{
namespace
{
// By SRTP crypto-suite id 1 to 8.
constexpr const char* srtp_suite_names[] = {
    "AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "AES_192_CM_HMAC_SHA1_80", "AES_192_CM_HMAC_SHA1_32",
    "AES_256_CM_HMAC_SHA1_80", "AES_256_CM_HMAC_SHA1_32", "AEAD_AES_128_GCM",        "AEAD_AES_256_GCM",
};

// By ZRTP cipher id 1 to 3.
constexpr const char* zrtp_cipher_names[] = {"AES_128_CM", "AES_192_CM", "AES_256_CM"};

void add(SecurityList& out, const char* name, bool marked)
{
    out.push_back({qor::string(name), (unsigned char)marked, (unsigned char)marked});
}
} // namespace

void defaultDtlsSettings(qor::network::tls_settings& out)
{
    qor::network::tls_settings defaults;
    out.cipher_suites.clear();
    out.named_curves = std::move(defaults.named_curves);
}

SecurityList defaultSdesSuites()
{
    SecurityList out;
    for (int id = 1; id <= 8; ++id)
        add(out, srtp_suite_names[id - 1], id <= 2);
    return out;
}

SecurityList defaultDtlsSrtpProfiles()
{
    SecurityList out;
    for (int id : {8, 7, 1, 2})
        add(out, srtp_suite_names[id - 1], true);
    return out;
}

SecurityList defaultZrtpKeyAgreements()
{
    SecurityList out;
    add(out, "DH_P3072", true);
    add(out, "ECDH_P384", true);
    add(out, "ECDH_P256", true);
    add(out, "ECDH_P521", false);
    add(out, "DH_P2048", false);
    return out;
}

SecurityList defaultZrtpAuthentications()
{
    SecurityList out;
    add(out, "HMAC_SHA1_80", true);
    add(out, "HMAC_SHA1_32", true);
    return out;
}

SecurityList defaultZrtpCiphers()
{
    SecurityList out;
    for (int id : {3, 2, 1})
        add(out, zrtp_cipher_names[id - 1], true);
    return out;
}
} // namespace Rtp
