// Where the updater finds its manifest and installers and whether it runs: the provisioned settings read before and
// after the engine starts, the URL templates expanded with this platform's parameters, the installer's URL.
#pragma once

#include "DesktopUpdater/UpdaterTypes.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

#include <QString>

#include <string_view>

// Free functions of the main thread; they keep no state.
namespace Softphone::Updater::UpdaterConfiguration
{
// The platform and install kind the provider's portal is told in every expanded URL: "desktop_linux" and
// "desktopdeb", this build's one install kind.
inline constexpr char platformParameter[] = "portalplatformid";
inline constexpr char artifactParameter[] = "portalartifactid";

// What the lookups stand on besides the engine: the build's application identifier and its embedded initial screen
// document unless a test gives others.
struct Sources
{
    // Empty: the build's.
    std::string_view applicationId;
    // Empty: the embedded document.
    QString initialScreenDocument;
};

// The setting of the short name ("UpdaterCheckUrl", "UpdaterDownloadUrl", "UpdaterMode") under the prefix "generic"
// in the maker's generic builds and "whitelabel" in every other. With an engine: the active account's property of
// that name, else the preference key's value (its default when nothing is provisioned). Before the engine: the text
// of the initial screen document's first element of that name; none or an empty one is logged and reads empty.
qor::string readUpdaterProperty(qor::array_const_ref<char> name, const Sources& sources = {});
// Disabled without a check URL, else from "UpdaterMode" in any ASCII case: "enabled" or "notifyNewVersionOnly",
// any other text Disabled.
ApplicationUpdater::UpdaterMode mode(const Sources& sources = {});
// The template's "%name%" placeholders filled, their values URL-encoded, from the engine's own values and the
// active account's properties (none without an engine or an active account) and the two portal parameters.
qor::string expandUpdaterUrl(qor::array_const_ref<char> text);
// The expanded installer URL of the available update: "UpdaterDownloadUrl" when set, else the update's artifact
// resolved against the check URL as read. Empty, with a log line, without an artifact or when one of the two texts
// is no URI reference; the missing update is logged too.
qor::string resolveDownloadUrl(const qor::optional<UpdateMetadata>& availableUpdate, const Sources& sources = {});
} // namespace Softphone::Updater::UpdaterConfiguration
