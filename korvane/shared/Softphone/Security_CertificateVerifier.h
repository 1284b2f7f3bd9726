// The verification of the servers' certificates for the engine's connections.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Security::Certificates
{
// Made by the engine context's createCertificateVerifier and owned by it; used on the main thread. The platform's
// verifier gives it its checks and its stored exceptions.
class VerifierBase
{
public:
    // The one made last is the engine's until it goes.
    VerifierBase() noexcept;
    VerifierBase(const VerifierBase&) = delete;
    VerifierBase& operator=(const VerifierBase&) = delete;
    virtual ~VerifierBase();

    // The engine's verifier, for the parts below the context; null when there is none.
    static VerifierBase* current() noexcept;

    // Whether the user accepted a server certificate for the host name (exact text).
    bool hasException(qor::array_const_ref<char> host) const noexcept;
    // Records that the user accepted the host's certificate.
    void addException(qor::array_const_ref<char> host);

private:
    qor::array<qor::string> mExceptionHosts;
};
} // namespace Security::Certificates
