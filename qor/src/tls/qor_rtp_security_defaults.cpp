/*
 * Builds each default list afresh on every call, so a caller owns its result and may change it.
 * The list functions append entries in their final order through one helper, with names from the
 * SRTP name functions or from literals. The DTLS settings instead start from the default TLS
 * settings, are narrowed, and are then swapped into the caller's object.
 */
#include "tls/qor_rtp_security_defaults.h"

#include "protocols/qor_srtp_crypto_suite.h"
#include "tls/qor_protocol_tls.h"

#include <utility>

namespace Rtp
{
namespace
{
using qor::srtp::authentication;
using qor::srtp::cipher;
using qor::srtp::crypto_suite;

// One value fills both flags, so in a list built here the copy and the flag in force agree.
void add(SecurityList& out, qor::array_const_ref<char> name, bool marked)
{
    out.push_back({qor::string(name), (unsigned char)marked, (unsigned char)marked});
}
} // namespace

void defaultDtlsSettings(qor::network::tls_settings& out)
{
    namespace tls = qor::protocol::tls;
    qor::network::tls_settings defaults;
    // Only the versions in force are set; min_version_copy keeps its default 3 1.
    defaults.min_version = tls::tls_1_1;
    defaults.max_version = tls::tls_1_2;
    SecurityList kept;
    for (qor::network::tls_settings::entry& e : defaults.cipher_suites) {
        tls::cipher_suite code = 0;
        // The name must resolve first, because the attributes are looked up by its code; a suite
        // whose name does not resolve is dropped like an RC4 one.
        if (tls::cipher_suite_from_name(e.name, code) &&
            tls::get_cipher_suite_attributes(code, tls::tls_1_2).bulk_cipher != tls::bulk_cipher_algorithm::rc4_128)
            kept.push_back(std::move(e));
    }
    defaults.cipher_suites = std::move(kept);
    out.swap(defaults);
}

SecurityList defaultSdesSuites()
{
    SecurityList out;
    for (int id = 1; id <= 8; ++id)
        add(out, qor::srtp::crypto_suite_name(crypto_suite(id)), id <= 2);
    return out;
}

SecurityList defaultDtlsSrtpProfiles()
{
    SecurityList out;
    for (int id : {8, 7, 1, 2})
        add(out, qor::srtp::crypto_suite_name(crypto_suite(id)), true);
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
    add(out, qor::srtp::authentication_name(authentication::hmac_sha1_80), true);
    add(out, qor::srtp::authentication_name(authentication::hmac_sha1_32), true);
    return out;
}

SecurityList defaultZrtpSasTypes()
{
    SecurityList out;
    add(out, "Base256", true);
    add(out, "Base32", true);
    return out;
}

SecurityList defaultZrtpCiphers()
{
    SecurityList out;
    for (int id : {3, 2, 1})
        add(out, qor::srtp::cipher_name(cipher(id)), true);
    return out;
}
} // namespace Rtp
