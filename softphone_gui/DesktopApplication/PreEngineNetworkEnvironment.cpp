#include "DesktopApplication/PreEngineNetworkEnvironment.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarTranslations.h"
#include "Translations/Translations_Service.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

namespace
{
PreEngineNetworkEnvironment* registered = nullptr;
} // namespace

PreEngineNetworkEnvironment::PreEngineNetworkEnvironment()
    : m_communicator(
          new qor::network::communicator2({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}))
{
    if (registered)
        return;
    m_certificateVerifier = qor::auto_ptr<Security::Certificates::CertificateVerifier_Linux>(
        new Security::Certificates::CertificateVerifier_Linux(true));
    m_certificateVerifier->loadExceptions();
    Security::Certificates::CertificateVerifier_Linux* verifier = m_certificateVerifier.get();
    m_communicator->certificate_verifier = [verifier](const qor::network::address& peer,
                                                      const Security::Certificates::Chain& chain) {
        return verifier->verify(peer, chain);
    };
    if (const qor::shared_ptr<Softphone::Translations::TranslationService> translations =
            Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>())
        translations->addBaseline(Softphone::Pellomar::productTranslationTables());
    registered = this;
}

PreEngineNetworkEnvironment::~PreEngineNetworkEnvironment()
{
    if (registered == this)
        registered = nullptr;
    m_communicator.reset();
    m_certificateVerifier.reset();
}

PreEngineNetworkEnvironment* PreEngineNetworkEnvironment::instance() noexcept
{
    return registered;
}
