#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"

namespace Softphone::Pellomar
{
PrefKeys::PrefKeys(PreferenceKeys::Container& container)
    : PlatformPrefKeys(container),
      cloudReprovisioningPeriod(container, "cloudReprovisioningPeriod", 3600),
      cloudGlobalReprovisioningPeriod(container, "cloudGlobalReprovisioningPeriod", 3600),
      cloudReThemingPeriod(container, "cloudReThemingPeriod", 3600),
      provCode(container, "provCode", {}),
      themeCode(container, "themeCode", {}),
      vqWebPortalType(container, "vqWebPortalType", qor::string("production")),
      callKitDisplayName(container, "callKitDisplayName", qor::string("Softphone")),
      cloudPortalAddresses(container, "cloudPortalAddresses", qor::string()),
      videoBackgroundReplacementImageName(container, "videoBackgroundReplacementImageName", qor::string()),
      videoBackgroundBlurRadius(container, "videoBackgroundBlurRadius", 1.0f),
      videoBackgroundEffect(container, "videoBackgroundEffect", 0),
      resetOnAccountsLost(container, "resetOnAccountsLost", false),
      privacyPolicyUrl(container, "privacyPolicyUrl", qor::string())
{
}
} // namespace Softphone::Pellomar
