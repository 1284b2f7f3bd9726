// The product's layers of the engine context over the GUI layers: the product's key set and settings providers, the
// portal hosts' DNS answers, the periodic reprovisioning and re-theming, the initial provisioning documents, the
// single sign-on record and the tones reread after provisioning.
#pragma once

#include "Context/Softphone_GuiPlatformContext.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Provisioning/Provisioning_DnsPreprocessor.h"
#include "Provisioning/Provisioning_DnsProxyUpdater.h"
#include "Provisioning/Provisioning_Result.h"
#include "Provisioning/Provisioning_Updater.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "SoftphoneContext_shared_Pellomar/SettingsProviders_shared_Pellomar.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_PellomarTranslations.h"
#include "SoftphoneContext_shared_Pellomar/Softphone_RequestCollection.h"
#include "Tones/Tone_Manager.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_location.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <utility>

namespace Softphone::Pellomar
{
// The results of a reprovisioning by channel: "provisioning", "theme", "global-external-provisioning" and
// "external-provisioning".
using ReprovisioningResults = qor::array_map<qor::string, Provisioning::Result>;

// One reprovisioning request: its caller's callback, its id and the external-provisioning requests it started.
// Main thread; shared by the context's request collection and the completions in flight.
struct ReprovisioningSharedData
{
    qor::callback<void(const ReprovisioningResults&)> done;
    int32_t id = 0;
    // External-provisioning requests started, and those that completed.
    int32_t started = 0;
    int32_t completed = 0;
    // While the requests are being started: a completion then does not finish the request yet.
    bool starting = false;
    qor::array<qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle>> requests;
};

// The product layer over a GUI layer: the product's keys and settings providers, the portal hosts' DNS answers, the
// periodic reprovisioning and re-theming with the requests to run them now, and what the product's provisioning asks
// of the most-derived context. Main thread, where the downloads complete; owned like every context layer.
template <typename Base>
class Context : public Base
{
public:
    using PrefKeys = Pellomar::PrefKeys;

    using UpdateCallback = typename Base::UpdateCallback;
    using ResultsCallback = qor::callback<void(Provisioning::Results)>;
    using ThemeCallback = qor::callback<void(Provisioning::Result)>;
    using ReprovisioningCallback = qor::callback<void(const ReprovisioningResults&)>;

    using Base::Base;
    ~Context() override;

    // A left-over reset marker deleted (no reset runs), the layers' initialisation, then the portal hosts' DNS
    // answers installed in the communicator and their list refreshed, `currentTheme` aligned with the theme code, a
    // new updater, and the pending flags from the downloads waiting in the temporary folder. What the layers answer
    // stays the answer.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override;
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
    // What "maxAccounts" holds.
    int32_t maxAccounts() override;
    // False while one of the updater's downloads runs, else the engine's answer.
    bool isIdle() override;
    // The engine's values, then "fullcode" and "usercode": the provisioning code before and after its "?".
    void addUrlParameters(qor::small_string_map<>& parameters) override;
    // Every 5000 ms while provisioned: a document that waits is applied again, else the channels that are due start;
    // then the engine's periodic work.
    void onPeriodicTimer() override;
    // The engine's slots, served by the operations below: an update's callback hears whether no channel failed, the
    // reprovisioning's that it ended.
    bool updateProvisioningNow(UpdateCallback callback) override;
    bool updateThemeNow(UpdateCallback callback) override;
    bool startReprovisioning(qor::callback<void()> done) override;

    // Whether a downloaded provisioning document may be applied now; a more-derived context asks the application.
    virtual bool mayApplyProvisioning() { return true; }

    // The updater's completions: the document applied when it may be, the theme handed on, the results told.
    void onProvisioningDownloaded(Provisioning::Result result);
    void onGlobalProvisioningDownloaded(Provisioning::Result result);
    void onThemeDownloaded(const qor::filesystem2::path& archive, Provisioning::Result result);
    // The temporary provisioning document, with the code and portal type written in, saved to the data folder and
    // applied; left waiting while mayApplyProvisioning refuses.
    void applyDownloadedProvisioning();
    void applyDownloadedGlobalProvisioning();
    // The three results logged; the callback and the observers hear them once all are final.
    void notifyProvisioningResults();
    // The three channels downloaded at once, the downloads that wait dropped; true when one started. The callback
    // (one at a time: an earlier one is dropped uncalled) hears once all three are final.
    bool updateProvisioningNow(ResultsCallback callback);
    // The global channel at once, the other two reported as NotYet; true when it started.
    bool updateGlobalProvisioningNow(ResultsCallback callback);
    // The theme at once; false when its result is final already. The callback hears the next theme completion.
    bool updateThemeNow(ThemeCallback callback);
    // The three channels at once, then the external provisioning of every enabled account; `done` hears the four
    // results once all requests that started ended, at once when none started.
    bool startReprovisioning(ReprovisioningCallback done);
    // One observer per owner of every completed provisioning; false, the callback dropped, when the owner has one.
    bool addProvisioningResultObserver(const void* owner, ResultsCallback observer);
    void removeProvisioningResultObserver(const void* owner) { mProvisioningResultObservers.remove(owner); }

    // The last result of each channel.
    const Provisioning::Results& provisioningResults() const noexcept { return mResults; }
    // Null before init.
    Provisioning::Updater* getProvisioningUpdater() noexcept { return mUpdater.get(); }

protected:
    // Null before the keys are made.
    PrefKeys* productKeys() noexcept { return dynamic_cast<PrefKeys*>(this->mPreferenceKeys.get()); }
    // The shared preprocessor made from the stored list when there is none, installed in the communicator.
    void installDnsPreprocessor();
    // With a stored list, a refresh of it replaces a running one.
    void startDnsProxyUpdater();
    void onDnsProxyUpdated(bool success, qor::string addresses);
    // The provisioning or the global channel's download: its result kept, its document applied.
    void onDocumentDownloaded(bool global, Provisioning::Result result);
    void applyDownloadedDocument(bool global);
    // A new updater from the keys, its completions bound to this context.
    void createUpdater();
    // The three periods from the keys, which a document may have changed.
    void loadUpdaterPeriods();
    // A run of the external provisioning of the account's agent; null, the completion dropped, without an agent, when
    // the account has none or while a request of it is pending.
    virtual qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle>
    requestAccountProvisioning(qor::array_const_ref<char> accountId,
                               Registrator::AgentWithExternalProvisioning::Completion completion);
    // The reprovisioning's channels ended: the external provisioning of the enabled accounts starts.
    void onReprovisioningChannelsDone(int32_t id);
    void onExternalProvisioningDone(int32_t id, Provisioning::Result result);
    // Once every request that started ended: the record leaves the collection and its caller hears the results.
    void finishReprovisioning(ReprovisioningSharedData& record);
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

    bool mPendingProvisioning = false;
    bool mPendingGlobalProvisioning = false;
    // Declared first, destroyed last: its completions reach the members below.
    qor::auto_ptr<Provisioning::Updater> mUpdater;
    ThemeCallback mThemeCallback;
    ResultsCallback mResultsCallback;
    Provisioning::Results mResults;
    qor::shared_ptr<Provisioning::DnsPreprocessor> mDnsPreprocessor;
    qor::auto_ptr<Provisioning::DnsProxyUpdater> mDnsProxyUpdater;
    qor::array_map<const void*, ResultsCallback> mProvisioningResultObservers;
    RequestCollection<ReprovisioningSharedData> mReprovisioningRequests;
    ReprovisioningResults mReprovisioningResults;
};

extern template class Context<SoftphoneGui::PlatformContext>;

// The product layer fixed over this platform's GUI layers. Main thread; owned like every context layer.
class PlatformContext : public Context<SoftphoneGui::PlatformContext>
{
public:
    using Context::Context;

    // The product layer's initialisation, then an "initProv.xml" of the temporary folder handed to the account
    // records as an initial one and deleted.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override;
    // The process-wide initial documents of the first-run screens: the account record to the account records, and
    // the global document (else the data folder's) applied.
    void applyInitialProvisioning();
};
} // namespace Softphone::Pellomar
