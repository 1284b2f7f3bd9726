// The product's preference keys over the GUI layers' key set: provisioning and theme codes, the reprovisioning
// periods, the portal's channel and addresses, and a few product switches.
#pragma once

#include "Context/Softphone_GuiContext.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Provisioning_Code.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Pellomar
{
// The GUI layers' whole key set with the product's keys after it. Engine loop thread; owned by the engine context,
// over the settings that outlive it.
class PrefKeys : public SoftphoneGui::PlatformPrefKeys
{
public:
    explicit PrefKeys(PreferenceKeys::Container& container);

    // Seconds between the checks of each channel.
    PreferenceKeys::ROKey<int32_t> cloudReprovisioningPeriod;
    PreferenceKeys::ROKey<int32_t> cloudGlobalReprovisioningPeriod;
    PreferenceKeys::ROKey<int32_t> cloudReThemingPeriod;
    PreferenceKeys::ROKey<Provisioning::Code> provCode;
    PreferenceKeys::Key<Provisioning::Code> themeCode;
    // "production", "beta" or "alpha".
    PreferenceKeys::ROKey<qor::string> vqWebPortalType;
    PreferenceKeys::ROKey<qor::string> callKitDisplayName;
    // The DNS proxy list, entries separated by ",".
    PreferenceKeys::Key<qor::string> cloudPortalAddresses;
    PreferenceKeys::Key<qor::string> videoBackgroundReplacementImageName;
    PreferenceKeys::Key<float> videoBackgroundBlurRadius;
    PreferenceKeys::Key<int32_t> videoBackgroundEffect;
    PreferenceKeys::Key<bool> resetOnAccountsLost;
    PreferenceKeys::ROKey<qor::string> privacyPolicyUrl;
};
} // namespace Softphone::Pellomar
