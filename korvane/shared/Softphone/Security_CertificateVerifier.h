// The verification of the servers' certificates for the engine's connections.
#pragma once

namespace Security::Certificates
{
// Made by the engine context's createCertificateVerifier and owned by it; used on the main thread. The platform's
// verifier gives it its checks and its stored exceptions.
class VerifierBase
{
public:
    virtual ~VerifierBase() = default;
};
} // namespace Security::Certificates
