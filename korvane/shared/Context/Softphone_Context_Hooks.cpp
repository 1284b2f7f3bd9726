// The engine context's glue between its parts: the SSO agent and its token, the push tokens, the contact-source
// title overlay and the communicator's client certificates.
#include "Context/Softphone_Context.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_Agents.h"
#include "SSO/Sso_AgentBase.h"
#include "Translations/Translations_Service.h"
#include "WebService/Sso_TessaronAgent.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone
{
namespace
{
constexpr uint32_t incomingCallUsage = 0;
constexpr uint32_t otherUsage = 1;
constexpr uint32_t allUsages = 0xFFFF;
} // namespace

void Context::createSsoAgent()
{
    const Sso::Settings settings = getSsoSettings();
    if (settings.ssoHost.empty()) {
        Logging::log("NOT creating SSO agent\n");
        return;
    }
    Logging::log(qor::formatted("creating SSO agent with host %{}\n", settings.ssoHost));
    setSsoAgent(qor::auto_ptr<Sso::AgentBase>(new Sso::TessaronAgent(getAgentContext(), settings)));
}

void Context::updateSsoAgent()
{
    if (!mSsoAgent) {
        Logging::log("Context::updateSsoAgent - create\n");
        createSsoAgent();
        return;
    }
    Logging::log("Context::updateSsoAgent - update settings\n");
    mSsoAgent->updateSettings(getSsoSettings());
}

void Context::onSsoTokenChanged()
{
    if (!mSsoAgent || !mSettings)
        return;
    mSettings->setValue("lastKnownSsoToken", mSsoAgent->getToken());
    mSettings->setValue("ssoTokenExpiry", qor::formatted("%{}", mSsoAgent->getTokenExpiry()));
}

void Context::setPushToken(qor::array_const_ref<char> token, uint32_t usage)
{
    // Only the two slots exist: any other usage would store a token nobody asked for.
    if (usage != incomingCallUsage && usage != otherUsage && usage != allUsages)
        return;
    if (usage != otherUsage) {
        mPushTokens.incomingCall.token = qor::string(token);
        mPushTokens.incomingCall.appId = getPushAppId(false);
    }
    if (usage != incomingCallUsage) {
        mPushTokens.other.token = qor::string(token);
        mPushTokens.other.appId = getPushAppId(true);
    }
    if (mAgents)
        mAgents->pushTokensChanged(getPushTokens());
}

void Context::loadTranslationOverlays()
{
    const qor::shared_ptr<Translations::TranslationService> translations =
        SdkServiceHolder::get<Translations::TranslationService>();
    if (!translations)
        return;
    qor::json::dict table;
    for (const auto& entry : contactSourceTitleStrings()) {
        qor::json::dict texts;
        texts.set("_default", qor::json::value(qor::array_const_ref<char>(entry.value)));
        table.set(entry.key, qor::json::value(std::move(texts)));
    }
    translations->addOverlay(Translations::OverlayKind::PrefKey, qor::array_const_ref<qor::json::dict>(&table, 1));
}

qor::shared_ptr<const qor::public_key_cryptography::pem::binary_data>
Context::clientCertificateForAddress(const qor::network::address& address)
{
    if (!mSettings)
        return {};
    // The name the connection was made to, else its numeric host: a port never takes part.
    const qor::string host = address.host_text();
    for (int32_t i = 0; i < mSettings->getAccountCount(); ++i) {
        const qor::xml::tree& account = *mSettings->getAccount(i);
        if (!mSettings->isAccountEnabled(i) || account.attributes.get("type").value == "gsm")
            continue;
        if (!qor::array_const_ref<char>::equals_nocase(account.children.get("host").text, host))
            continue;
        const qor::array_const_ref<char> pem = account.children.get("clientCertificate").text;
        if (pem.empty())
            continue;
        auto data = qor::make_shared<qor::public_key_cryptography::pem::binary_data>();
        data->read(pem);
        return data;
    }
    return {};
}
} // namespace Softphone
