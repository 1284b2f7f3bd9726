// The root's network sub-interface, with the certificates sub-interface it owns: the context's network type and
// meter, the network change the application announces, and the engine's network events as the observer's.
#include "Interface/Softphone_Implementation.h"

#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_NetworkMeter.h"

#include <utility>

namespace Softphone
{
namespace
{
using Verifier = ::Security::Certificates::VerifierBase;
} // namespace

Implementation::Network::Network(Implementation& root) : SubInterface(root, "network")
{
    certificates = qor::auto_ptr<Instance::Network::Certificates>(new Certificates(root));
    Context& engine = context();
    // Each installation replaces what was there, and reaches no one while no observer is registered.
    engine.addNetworkChangeListener(
        this, Context::NetworkChangeListener([this](int32_t type) {
            this->root().toObserver(
                QOR_LOCATION,
                [&](Observer& observer) { observer.onNetworkChangeDetected(Softphone::Network::Type(type)); }, [] {},
                "handling network change");
        }));
    engine.setNetworkPriorityCallback(
        Context::NetworkPriorityCallback([this](qor::network::interface_snapshot& interfaces) {
            this->root().toObserver(
                QOR_LOCATION, [&](Observer& observer) { observer.overrideNetworkPriorities(interfaces); }, [] {},
                "ordering network interfaces");
        }));
    engine.getSipMessageCapture().callback =
        qor::callback<void(const CapturedSipMessage&)>([this](const CapturedSipMessage& message) {
            this->root().toObserver(
                QOR_LOCATION, [&](Observer& observer) { observer.onNetworkEvent(message); }, [] {},
                "handling a captured SIP message");
        });
    if (Verifier* verifier = engine.getCertificateVerifier())
        verifier->setFailureCallback(
            Verifier::FailureCallback([this](const qor::string& host, const qor::string& fingerprint) {
                this->root().toObserver(
                    QOR_LOCATION,
                    [&](Observer& observer) { observer.onNetworkCertificateVerificationFailed(host, fingerprint); },
                    [] {}, "handling a refused certificate of %{}", host);
            }));
}

Implementation::Network::~Network()
{
    Context& engine = context();
    engine.removeNetworkChangeListener(this);
    engine.setNetworkPriorityCallback({});
    engine.getSipMessageCapture().callback = {};
    if (Verifier* verifier = engine.getCertificateVerifier())
        verifier->setFailureCallback({});
}

Softphone::Network::Type Implementation::Network::networkType()
{
    return Softphone::Network::Type(context().networkType());
}

qor::optional<NetworkConditions> Implementation::Network::networkConditions()
{
    const NetworkMeter::Base* meter = context().getNetworkMeter();
    return meter ? meter->networkConditions() : qor::optional<NetworkConditions>();
}

void Implementation::Network::networkChanged()
{
    context().dispatchNetworkParametersChanged();
}

Implementation::Network::Certificates::Certificates(Implementation& root) : SubInterface(root, "certificates") {}

void Implementation::Network::Certificates::setVerificationEnabled(bool enabled)
{
    if (Verifier* v = verifier())
        v->setVerifyEnabled(enabled);
}

bool Implementation::Network::Certificates::isVerificationEnabled()
{
    const Verifier* v = verifier();
    return v && v->isVerifyEnabled();
}

void Implementation::Network::Certificates::addException(qor::string host, const Chain& chain)
{
    addException(std::move(host), Verifier::fingerprint(chain));
}

void Implementation::Network::Certificates::addException(qor::string host, qor::array_const_ref<char> fingerprint)
{
    if (Verifier* v = verifier())
        v->addException(host, fingerprint);
}

void Implementation::Network::Certificates::removeException(qor::array_const_ref<char> host, const Chain& chain)
{
    removeException(host, Verifier::fingerprint(chain));
}

void Implementation::Network::Certificates::removeException(qor::array_const_ref<char> host,
                                                            qor::array_const_ref<char> fingerprint)
{
    if (Verifier* v = verifier())
        v->removeException(host, fingerprint);
}

void Implementation::Network::Certificates::removeExceptions(qor::array_const_ref<char> host)
{
    if (Verifier* v = verifier())
        v->removeExceptions(host);
}

bool Implementation::Network::Certificates::hasException(qor::array_const_ref<char> host, const Chain& chain)
{
    return hasException(host, Verifier::fingerprint(chain));
}

bool Implementation::Network::Certificates::hasException(qor::array_const_ref<char> host,
                                                         qor::array_const_ref<char> fingerprint)
{
    const Verifier* v = verifier();
    return v && v->hasException(host, fingerprint);
}

const Implementation::Network::Certificates::Exceptions& Implementation::Network::Certificates::exceptions()
{
    static const Exceptions none;
    const Verifier* v = verifier();
    return v ? v->exceptions() : none;
}

bool Implementation::Network::Certificates::verify(const qor::network::address& server, const Chain& chain)
{
    Verifier* v = verifier();
    return v && v->verify(server, chain);
}

bool Implementation::Network::Certificates::loadExceptions()
{
    Verifier* v = verifier();
    return v && v->loadExceptions();
}

bool Implementation::Network::Certificates::saveExceptions()
{
    Verifier* v = verifier();
    return v && v->saveExceptions();
}
} // namespace Softphone
