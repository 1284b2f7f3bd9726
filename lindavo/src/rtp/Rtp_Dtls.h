// The session's self-signed DTLS-SRTP certificate: when one is made, and the EC and RSA builders; the "DTLS"
// error domain of the media networks.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_error.h"
#include "crypto/qor_ecc_group.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_public_key_cryptography_x509.h"
#include "rtp/Rtp_Settings.h"

#include <cstdint>

namespace Rtp::Dtls
{
namespace Private
{
extern const qor::table_error_domain errorDomain;
} // namespace Private

// The "DTLS" error domain; "Unknown Error Code" for any other value. Process-wide; any thread.
class Error : public qor::error_codes<Private::errorDomain>
{
public:
    enum value : int32_t
    {
        None = 0,
        MissingPrivateCertificate = 1,
        CertificateFingerprintMismatch = 2,
        BadSrtpProfile = 3,
        DtlsError = 4,
    };
};

// Version 3, a random 16-byte serial, one relative distinguished name of the non-empty texts (CN, L, O in
// identifier order) as subject and issuer, the validity, and the extensions basic constraints (no CA), key usage
// (digital signature, key encipherment) and extended key usage (client, then server authentication).
void fillCertificateTemplate(qor::public_key_cryptography::tbs_certificate& out, qor::array_const_ref<char> commonName,
                             qor::array_const_ref<char> organisation, qor::array_const_ref<char> locality,
                             int64_t notBeforeUnixSeconds, int64_t notAfterUnixSeconds);

// Each appends "CERTIFICATE" and the private key ("EC PRIVATE KEY", "RSA PRIVATE KEY") to an empty container;
// false, with nothing appended, when key generation or signing fails.
bool makeSelfSignedEcCertificate(qor::public_key_cryptography::pem::binary_data& out,
                                 qor::array_const_ref<char> commonName, qor::array_const_ref<char> organisation,
                                 qor::array_const_ref<char> locality,
                                 qor::public_key_cryptography::ecc::named_curve curve, int64_t notBeforeUnixSeconds,
                                 int64_t notAfterUnixSeconds);
bool makeSelfSignedRsaCertificate(qor::public_key_cryptography::pem::binary_data& out,
                                  qor::array_const_ref<char> commonName, qor::array_const_ref<char> organisation,
                                  qor::array_const_ref<char> locality, int32_t modulusBits,
                                  int64_t notBeforeUnixSeconds, int64_t notAfterUnixSeconds);

// Completes the SRTP record of the call's direction with a certificate when DTLS is not Disabled and it has none:
// EC on the first enabled curve with the WMS semantic on and a curve the TLS layer knows, else RSA of the minimum
// modulus size; valid from three days before `now` for seven days. When none can be made, Best Effort falls back
// to Disabled and `failed` is set; Required stays, so that the session cannot drop to plain RTP unnoticed.
Settings::Srtp ensureSelfSignedCertificate(const Settings& settings, Settings::Srtp&& srtp, bool& failed,
                                           int64_t nowUnixSeconds);
Settings::Srtp ensureSelfSignedCertificate(const Settings& settings, Settings::Srtp&& srtp, bool& failed);
} // namespace Rtp::Dtls
