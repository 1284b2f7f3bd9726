// The product's layers of the engine context over the GUI layers: the product's key set and settings providers.
#pragma once

#include "Context/Softphone_GuiPlatformContext.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "SoftphoneContext_shared_Pellomar/SettingsProviders_shared_Pellomar.h"
#include "core/qor_location.h"

namespace Softphone::Pellomar
{
// The product layer over a GUI layer: the product's keys and settings providers, and what the product's
// provisioning asks of the most-derived context. Main thread; owned like every context layer.
template <typename Base>
class Context : public Base
{
public:
    using PrefKeys = Pellomar::PrefKeys;

    using Base::Base;

    // The product's key set when no layer made one, then the layers' steps.
    void createPreferenceKeys() override
    {
        this->template makeKeys<PrefKeys>();
        Base::createPreferenceKeys();
    }
    // The product's providers over the key set and the settings, when there are none yet.
    void createSettingsProviders() override
    {
        if (!this->mSettingsProviders && this->mPreferenceKeys && this->mSettings)
            this->mSettingsProviders = Gui::Allocation::make<SettingsProviders_shared_Pellomar>(
                "settingsProviders", QOR_LOCATION, *this->mPreferenceKeys, *this->mSettings);
    }

    // Whether a downloaded provisioning document may be applied now; a more-derived context asks the application.
    virtual bool mayApplyProvisioning() { return true; }
};

// The product layer fixed over this platform's GUI layers. Main thread; owned like every context layer.
class PlatformContext : public Context<SoftphoneGui::PlatformContext>
{
public:
    using Context::Context;
};
} // namespace Softphone::Pellomar
