// The network of the first-run screens, before the engine exists.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_message_loop.h"

namespace qor::network
{
class communicator2;
}

namespace Security::Certificates
{
class CertificateVerifier_Linux;
}

// A communicator with TLS, and for the first one made while none is registered a certificate verifier with its stored
// exceptions: what the provisioning and theme-update screens and their downloaders use while no engine runs. The first
// one also puts the product's texts in the translation service, so that those screens are translated. It keeps the
// message loop for its life. Main thread; the screen it serves owns it, and it is gone before the engine starts.
class PreEngineNetworkEnvironment
{
public:
    PreEngineNetworkEnvironment();
    PreEngineNetworkEnvironment(const PreEngineNetworkEnvironment&) = delete;
    PreEngineNetworkEnvironment& operator=(const PreEngineNetworkEnvironment&) = delete;
    ~PreEngineNetworkEnvironment();

    // The registered environment; null when none is.
    static PreEngineNetworkEnvironment* instance() noexcept;

    qor::network::communicator2& communicator() const noexcept { return *m_communicator; }
    // Null in an environment made while another one was registered.
    Security::Certificates::CertificateVerifier_Linux* certificateVerifier() const noexcept
    {
        return m_certificateVerifier.get();
    }

private:
    qor::message_loop m_loop;
    qor::auto_ptr<Security::Certificates::CertificateVerifier_Linux> m_certificateVerifier;
    qor::auto_ptr<qor::network::communicator2> m_communicator;
};
