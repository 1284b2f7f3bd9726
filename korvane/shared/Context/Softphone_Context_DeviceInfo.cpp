/*
 * Describes the running application to others: as attributes of an incident log entry, as the user
 * agent text and as the installation's names. The values come from the context, the platform and
 * the preference keys, and whatever depends on settings is left out or replaced by a default while
 * there are none.
 */
#include "Context/Softphone_Context.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Platform.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"

namespace Softphone
{
// Works without a context too: the names are then empty and the entry ends after the platform
// attributes.
void fillApplicationInfo(qor::incident::hidden::log& entry)
{
    Context* context = Context::current();
    const ApplicationNames names = context ? context->getApplicationNames() : ApplicationNames{};
    entry.attribute("Version", "RELEASE")
        .attribute("Application", names.product)
        .attribute("Application Version", names.version)
        .attribute("Build", names.build)
        .attribute("Commit", names.revision)
        .attribute("Built on", Platform::buildDate())
        .attribute("Device", Platform::deviceType())
        .attribute("Platform", Platform::platformName())
        .attribute("Platform version", Platform::platformVersion())
        .attribute("UID", Platform::uniqueId())
        .attribute("CPU version", Platform::cpuArchitecture())
        .attribute("Locale", Platform::localeName());
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    // The attributes from here on read preferences, so both the settings and the preference keys
    // must exist.
    if (!settings || !context->getPreferenceKeys())
        return;
    entry.attribute("Identifier", PreferenceKeys::keyValue(*settings, "instSalt"))
        .attribute_formatted("DnD", "%{}", PreferenceKeys::isKeyOn(*settings, "dnd") ? 1 : 0)
        .attribute("Global icm", PreferenceKeys::keyValue(*settings, "icm"));
    // Accounts are listed once the agents exist, under names built from the index: the first gives
    // "Account #0 selector" and "Account #0 icm".
    if (context->getAgents()) {
        qor::string name;
        for (int32_t index = 0; index < settings->getAccountCount(); ++index) {
            const qor::xml::tree& account = *settings->getAccount(index);
            for (const char* value : {"selector", "icm"}) {
                name.clear();
                qor::format_append(name, "Account #%{} %{}", index, value);
                entry.attribute(name, account.children.get(value).text);
            }
        }
    }
    const PushToken::TokenSet tokens = context->getPushTokens();
    entry.attribute("Push token incoming", tokens.incomingCall.token).attribute("Push token other", tokens.other.token);
}

// Product P, version V and build B give "P/V (build B; " followed by the platform's name and
// version and the processor architecture.
qor::string Context::makeDefaultUserAgent() const
{
    return qor::formatted("%{}/%{} (build %{}; %{} %{}; %{})", mProductName, mVersion, mBuildNumber,
                          Platform::platformName(), Platform::platformVersion(), Platform::cpuArchitecture());
}

// Version and build are filled in regardless; the identifier stays empty until settings and
// preference keys exist.
InstallationNames Context::getInstallationNames() const
{
    InstallationNames names{{}, mVersion, mBuildNumber};
    if (mSettings && mPreferenceKeys)
        names.identifier = PreferenceKeys::keyValue(*mSettings, "instSalt");
    return names;
}

// The pattern is the user's override if set, else the default of that key, else the built-in text,
// which is returned without any parameter replacement.
qor::string Context::makeUserAgent(const qor::xml::tree& account) const
{
    qor::array_const_ref<char> pattern;
    // Held in a local because pattern merely refers to its characters, which must last until the
    // replacement below.
    const qor::stable_string value =
        mSettings ? PreferenceKeys::keyValue(*mSettings, "userAgentOverride") : qor::stable_string();
    const PreferenceKeys::BasicKey* key =
        mSettings ? PreferenceKeys::findKeyByName(*mSettings, "userAgentOverride") : nullptr;
    if (!value.empty())
        pattern = value;
    else if (key && !key->getDefault().empty())
        pattern = key->getDefault();
    else
        return makeDefaultUserAgent();
    // No extra parameters are supplied, so store starts empty. The result is plain text rather
    // than a URL, hence no encoding.
    WebService::Parameters store;
    return replaceUrlParametersStatic(false, WebService::Encoding::None, pattern, account, nullptr, store);
}
} // namespace Softphone
