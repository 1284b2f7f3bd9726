// The product's layers of the engine context over the GUI layers: the product's key set and settings providers, the
// theme that follows the theme code, the single sign-on record and the tones reread after provisioning.
#pragma once

#include "Context/Softphone_GuiPlatformContext.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "SoftphoneContext_shared_Pellomar/SettingsProviders_shared_Pellomar.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarTranslations.h"
#include "Tones/Tone_Manager.h"
#include "core/qor_location.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <utility>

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

    // The layers' initialisation, then `currentTheme` aligned with the theme code. What the layers answer stays the
    // answer.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override
    {
        const bool loaded = Base::init(document);
        alignCurrentTheme();
        return loaded;
    }
    // The layers' migrations, then a theme code without a prefix takes the whole provisioning code.
    void runMigrations() override
    {
        Base::runMigrations();
        if (PrefKeys* keys = productKeys(); keys && keys->themeCode.get().prefix.empty())
            keys->themeCode.setString(keys->provCode.get().text);
    }
    // The engine's record with the provisioning code's base as the cloud id, and the active account's credentials:
    // its BroadSoft user, password and address when all three are set, else its cloud user and password with its
    // host when both are set, else none.
    Sso::Settings getSsoSettings() override
    {
        Sso::Settings settings = Base::getSsoSettings();
        if (PrefKeys* keys = productKeys())
            settings.cloudId = keys->provCode.get().code;
        const qor::xml::tree* account = this->mSettings ? this->mSettings->getActiveAccount() : nullptr;
        if (!account)
            return settings;
        const auto value = [account](const char* name) { return qor::string(account->children.get(name).text); };
        if (qor::string url = value("broadsoft.url"), user = value("broadsoft.username"),
            password = value("broadsoft.password");
            !url.empty() && !user.empty() && !password.empty()) {
            settings.username = std::move(user);
            settings.password = std::move(password);
            settings.host = std::move(url);
        } else if (qor::string cloudUser = value("cloud_username"), cloudPassword = value("cloud_password");
                   !cloudUser.empty() && !cloudPassword.empty()) {
            settings.username = std::move(cloudUser);
            settings.password = std::move(cloudPassword);
            settings.host = value("host");
        }
        return settings;
    }
    // The engine's application; once it succeeded the tone set reads its definitions again, which the document may
    // have changed.
    bool applyProvisioning(const qor::xml::tree& document) override
    {
        const bool applied = Base::applyProvisioning(document);
        if (applied)
            if (Tone::Manager* tones = this->getToneManager())
                tones->reload();
        return applied;
    }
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

    // The GUI layers' tables and the product's, in this order.
    void loadTranslationsBaseline() override { Gui::addTranslationBaseline(productTranslationTables()); }
    void raiseTranslationError(const Translations::GenericTranslationException& error) override
    {
        onTranslationError(error);
    }
    // Shown as a notification while the provisioning code is a testing one ("*" in its code), else dropped; never
    // thrown again.
    void onTranslationError(const Translations::GenericTranslationException& error)
    {
        PrefKeys* keys = productKeys();
        if (!keys || !keys->provCode.get().hasAsterisk)
            return;
        const TranslationErrorNotice notice =
            translationErrorNotice(error, SdkServiceHolder::get<Translations::TranslationService>().get());
        this->showNotification(notice.title, notice.text);
    }

    // Whether a downloaded provisioning document may be applied now; a more-derived context asks the application.
    virtual bool mayApplyProvisioning() { return true; }

protected:
    // Null before the keys are made.
    PrefKeys* productKeys() noexcept { return dynamic_cast<PrefKeys*>(this->mPreferenceKeys.get()); }
    // A theme code whose prefix differs from `currentTheme` writes it there and tells the theme hook.
    void alignCurrentTheme()
    {
        PrefKeys* keys = productKeys();
        if (!keys)
            return;
        const qor::string prefix = keys->themeCode.get().prefix;
        if (keys->currentTheme.getString().view() == qor::array_const_ref<char>(prefix))
            return;
        keys->currentTheme.setString(prefix);
        this->onThemeUpdated(prefix);
    }
};

// The product layer fixed over this platform's GUI layers. Main thread; owned like every context layer.
class PlatformContext : public Context<SoftphoneGui::PlatformContext>
{
public:
    using Context::Context;
};
} // namespace Softphone::Pellomar
