#include "Context/Softphone_GuiPlatformContext.h"

namespace Softphone
{
void Gui::PlatformContext::createPreferenceKeys()
{
    makeKeys<PrefKeys>();
    Context::createPreferenceKeys();
}

void SoftphoneGui::PlatformContext::createPreferenceKeys()
{
    makeKeys<PrefKeys>();
    Context::createPreferenceKeys();
}
} // namespace Softphone
