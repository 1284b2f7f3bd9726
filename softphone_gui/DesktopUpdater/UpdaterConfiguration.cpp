// The engine's headers come before Qt's, whose "slots" they use as a name.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"

#include "DesktopUpdater/UpdaterConfiguration.h"

#include "BuildIdentity.h"
#include "Linux/DesktopIntegration.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Storage/AccountXmlStorage.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "text/qor_uri.h"

namespace Softphone::Updater::UpdaterConfiguration
{
namespace
{
// Joins the edition's prefix and the short name: "UpdaterMode" becomes "genericUpdaterMode" or
// "whitelabelUpdaterMode". An identifier in the sources takes precedence over the build's.
qor::string fullKey(qor::array_const_ref<char> name, const Sources& sources)
{
    const std::string_view id = sources.applicationId.empty() ? BuildIdentity::applicationId() : sources.applicationId;
    qor::string key(isGenericEdition(id) ? "generic" : "whitelabel");
    key.append(name);
    return key;
}

// The active account's property; empty without the SDK or an active account.
qor::string accountProperty(qor::array_const_ref<char> key)
{
    // Both pointers are tested because the instance may exist while its registration does not.
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return {};
    return AccountXmlStorage(*root->registration).readString(key);
}

// Both branches of expandUpdaterUrl pass these, so a URL names the same platform and artifact
// before and after the engine starts.
WebService::Parameters portalParameters()
{
    WebService::Parameters parameters;
    parameters.set(platformParameter, qor::stable_string::intern(installPlatformId()));
    parameters.set(artifactParameter, qor::stable_string::intern(installArtifactId()));
    return parameters;
}
} // namespace

qor::string readUpdaterProperty(qor::array_const_ref<char> name, const Sources& sources)
{
    const qor::string key = fullKey(name, sources);
    // The presence of a context alone picks the source. Once there is one, the initial screen
    // document is not consulted, even when the lookups here find nothing.
    if (Softphone::Context::current()) {
        qor::string value = accountProperty(key);
        // An empty account property counts as not set and lets the preference key answer. A name
        // without a preference key leaves the result empty, with no log line.
        if (value.empty())
            if (const PreferenceKeys::BasicKey* preference = PreferenceKeys::findKeyByName(key))
                value = PreferenceKeys::keyValue(*preference);
        return value;
    }
    const qor::xml::tree document = sources.initialScreenDocument.isEmpty()
                                        ? SystemUtils::readInitialScreenDocument()
                                        : SystemUtils::readInitialScreenDocument(sources.initialScreenDocument);
    const qor::string value(document.children.get(key).text);
    if (value.empty())
        Logging::log(qor::formatted("Property named %{} not found!", key));
    return value;
}

ApplicationUpdater::UpdaterMode mode(const Sources& sources)
{
    // Both settings are read through the same sources, so the URL and the mode belong to the same
    // edition prefix.
    return ApplicationUpdater::mode(readUpdaterProperty("UpdaterCheckUrl", sources),
                                    readUpdaterProperty("UpdaterMode", sources));
}

qor::string expandUpdaterUrl(qor::array_const_ref<char> text)
{
    const WebService::Parameters parameters = portalParameters();
    Softphone::Context* context = Softphone::Context::current();
    // Without a context there is neither an account nor an engine store, so an empty tree and a
    // local store take their places; the store is discarded on return.
    if (!context) {
        WebService::Parameters store;
        return Softphone::Context::replaceUrlParametersStatic(true, WebService::Encoding::Url, text, qor::xml::tree(),
                                                              &parameters, store);
    }
    // Stays null without settings, and the call below then gets an empty tree in its place.
    const qor::xml::tree* account = nullptr;
    if (PreferenceKeys::Settings* settings = context->getSettings())
        account = settings->findAccount(settings->getActiveAccountId());
    return context->replaceUrlParameters(text, true, WebService::Encoding::Url, account ? *account : qor::xml::tree(),
                                         &parameters);
}

qor::string resolveDownloadUrl(const qor::optional<UpdateMetadata>& availableUpdate, const Sources& sources)
{
    // Only logged, not a reason to return: a configured "UpdaterDownloadUrl" works without an
    // update's metadata.
    if (!availableUpdate)
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Cannot download update, we do not have any metadata.");
    const qor::string downloadUrl = readUpdaterProperty("UpdaterDownloadUrl", sources);
    // A configured URL wins outright; neither the artifact nor the check URL is looked at then.
    if (!downloadUrl.empty())
        return expandUpdaterUrl(downloadUrl);
    // A missing update and an update without an artifact URL both end in the empty text and share
    // the exit below.
    const qor::string artifact = availableUpdate ? QtText::toUtf8(availableUpdate->artifactUrl) : qor::string();
    if (artifact.empty()) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("Cannot download update, update check result download URL empty.");
        return {};
    }
    // Read without expansion, because the placeholders are filled once, in the joined URL at the
    // end.
    const qor::string checkUrl = readUpdaterProperty("UpdaterCheckUrl", sources);
    qor::uri base;
    qor::uri reference;
    // Both texts must parse before they can be joined. The log entry carries the two of them,
    // since either may be the cause.
    if (!base.try_parse(checkUrl) || !reference.try_parse(artifact)) {
        if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry) {
            log.message("Cannot download update, cannot resolve download url.");
            log.attribute("Version check url", checkUrl).attribute("Artifact url", artifact);
        }
        return {};
    }
    // Makes a relative artifact absolute: "b.deb" against a check URL with the path "/a/c.xml"
    // gives the path "/a/b.deb".
    reference.resolve(base.get_parts());
    qor::string resolved;
    qor::uri::append_text(resolved, reference.get_parts());
    return expandUpdaterUrl(resolved);
}
} // namespace Softphone::Updater::UpdaterConfiguration
