// The product's settings providers: CardDAV contacts with the active account's credentials.
#pragma once

#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

namespace Softphone::Pellomar
{
// The engine's providers, with CardDAV taken from the active account. Main thread; made by the product context's
// createSettingsProviders over its key set and settings, and owned by the context, which outlives neither.
class SettingsProviders_shared_Pellomar : public Softphone::SettingsProviders
{
public:
    SettingsProviders_shared_Pellomar(PreferenceKeys::KeysBase& keys, PreferenceKeys::Settings& settings) noexcept
        : SettingsProviders(keys), mKeys(keys), mSettings(settings)
    {
    }

    // The active account's "cardDavUsername" (else "username"), "cardDavPassword" (else "password") and
    // "cardDavPrincipalUrl" with its placeholders filled for it, and "cardDavRefresh" as a whole number (0 when it
    // is not one); without an active account empty texts and 180 seconds.
    Contacts::Source::CardDavSettings cardDavSettings() override;

private:
    PreferenceKeys::KeysBase& mKeys;
    PreferenceKeys::Settings& mSettings;
};
} // namespace Softphone::Pellomar
