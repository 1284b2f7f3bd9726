/*
 * Maps a download result to one translated sentence through a single switch that keeps no state.
 */
#include "Provisioning/ProvisioningErrorText.h"

#include "Utils/GuiTranslate.h"

QString provisioningErrorText(Softphone::Provisioning::DownloaderResult::Type result, const QString& identifier)
{
    namespace Result = Softphone::Provisioning::DownloaderResult;
    switch (result) {
    case Result::NetworkError:
        return GuiTranslate::translate("no_network_connection");
    case Result::Success:
        return {};
    case Result::NotFound:
        return GuiTranslate::translate("cloud_id_not_found");
    case Result::Locked:
        return GuiTranslate::translate("cloud_id_locked");
    case Result::Platform_Locked:
        // The only message with a placeholder; the identifier goes unused for the other results.
        return GuiTranslate::translate("platform_not_enabled_for_cloud_id", {identifier});
    case Result::ErrorDownloadingProvisioning:
        return GuiTranslate::translate("error_downloading_provisioning");
    case Result::ErrorDownloadingExtProvisioning:
        return GuiTranslate::translate("error_downloading_external_provisioning");
    // Also catches results added to the enumeration later: a new one shows the unknown-error text
    // until it gets its own case.
    default:
        return GuiTranslate::translate("unknown_error");
    }
}
