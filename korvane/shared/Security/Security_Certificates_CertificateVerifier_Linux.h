// The desktop's certificate verifier: chains checked against the system's trust bundle, exceptions under the
// machine's key.
#pragma once

#include "Security/Security_Certificates_VerifierBase.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "crypto/qor_certificate_store.h"

namespace Security::Certificates
{
// The bundle of the system's trusted roots.
inline constexpr char systemTrustBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Validates a chain with the library's X.509 path validation against the roots of a PEM bundle, read at the first
// verification, with the server-name check; every refusal is a Debug incident that says why. Keeps its exceptions in
// the data folder under the machine-bound key of the exception store. Made by the platform context, owned by the
// engine context; main thread.
class CertificateVerifier_Linux final : public VerifierBase
{
public:
    explicit CertificateVerifier_Linux(bool verifyEnabled, qor::string trustBundle = qor::string(systemTrustBundle));
    ~CertificateVerifier_Linux() override;

    qor::fixed_bytes<16> storageKey() const override;
    const qor::string& trustBundle() const noexcept { return mTrustBundle; }

protected:
    bool platformVerify(const qor::network::address& server, qor::array_const_ref<char> serverName, const Chain& chain,
                        qor::array_const_ref<char> fingerprint) override;

private:
    // False when the bundle cannot be read or holds no certificate; tried again at the next verification.
    bool loadTrustBundle();

    qor::string mTrustBundle;
    qor::auto_ptr<qor::public_key_cryptography::certificate_store> mStore;
};
} // namespace Security::Certificates
