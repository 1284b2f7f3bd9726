#include "Account/Account_Upgrades.h"
#include "Account/Registrator_Account.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "ConfigurationManagement/ConfigurationManagement_Default.h"
#include "Contacts/Contacts_BroadsoftSource.h"
#include "Contacts/Contacts_CardDavSource.h"
#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_GoogleSource.h"
#include "Contacts/Contacts_MockupSource.h"
#include "Contacts/Contacts_Office365Source.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Contacts/Contacts_Source.h"
#include "Contacts/Contacts_SourceAppInterfaces.h"
#include "Contacts/Contacts_Storage.h"
#include "Contacts/Contacts_WebServiceSource.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_PushProcessorHost.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context/Softphone_SettingsProviders.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Product/Product_Tracker.h"
#include "Provisioning/Provisioning_ActionButtonsStorage.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Provisioning/Provisioning_Management.h"
#include "Provisioning/SipinfoManagement.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Direct.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Nuvel.h"
#include "PushNotificationProcessor/Softphone_BadgeAggregator.h"
#include "PushNotificationProcessor/Softphone_BadgeManager.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Recorder/Recorder_StorageFactory.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "Registrator/Registrator_Agents.h"
#include "SSO/Sso_AgentBase.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_Badges.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Tracking.h"
#include "Tones/ToneGenerator_Base.h"
#include "Tones/Tone_Manager.h"
#include "Tones/Tones_Factory.h"
#include "WebService/WebService_ChimeClient.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <utility>

namespace Softphone
{
namespace
{
template <typename Part>
void makeWhenAbsent(qor::auto_ptr<Part>& member)
{
    if (!member)
        member = qor::auto_ptr<Part>(new Part);
}

// What the free-number checks ask when the active agent keeps no smart contacts: nothing is found.
class NoSmartContacts : public Contacts::SmartContactsInterface
{
public:
    const qor::json::dict* findSmartContact(const qor::dialable_address&) const override { return nullptr; }
    qor::dialable_address numberForAddress(const qor::dialable_address&) const override { return {}; }
    bool isPermitted() const override { return false; }
    const Contacts::MatchedContacts& matchedContacts() const override { return mNone; }
    void refreshSmartContacts() override {}

private:
    Contacts::MatchedContacts mNone;
};
} // namespace

bool Context::addNetworkChangeListener(void* owner, NetworkChangeListener listener)
{
    if (mNetworkChangeListeners.contains(owner))
        return false;
    mNetworkChangeListeners.set(owner, std::move(listener));
    return true;
}

void Context::createSettingsProviders()
{
    if (mPreferenceKeys && !mSettingsProviders)
        mSettingsProviders = qor::auto_ptr<SettingsProviders>(new SettingsProviders(*mPreferenceKeys));
}

void Context::createAgents()
{
    mAgents = qor::auto_ptr<Registrator::Agents>(new Registrator::Agents(*this));
}

void Context::createTrackingSettings()
{
    mTrackingSettings = qor::xml::tree();
    if (!mTrackingSettings.load_file(Folders::bundle(mApplicationId) / u"tracking.xml"))
        mTrackingSettings = qor::xml::tree();
}

void Context::createTrackers()
{
    makeWhenAbsent(mTrackers);
    createTrackingSettings();
    mTrackingEngine = qor::auto_ptr<Tracking::Engine>(new Tracking::Engine);
    if (mSettings)
        followActiveAgent();
}

void Context::createTonesFactory()
{
    if (!mTonesFactory)
        mTonesFactory = qor::auto_ptr<Tones::Factory>(new Tones::Factory(mSettings.get(), mApplicationId));
}

void Context::createTones()
{
    if (mToneManager)
        return;
    mToneManager = qor::auto_ptr<Tone::Manager>(new Tone::Manager(mSettings.get(), mApplicationId));
    mToneManager->load();
}

void Context::createSipinfoManagement()
{
    if (!mSipinfoManagement)
        mSipinfoManagement = qor::auto_ptr<SipinfoManagement::Interface>(new SipinfoManagement::Default);
}

void Context::applyAccountChanges()
{
    if (mAgents)
        mAgents->updateAll();
    scheduleSettingsCommit();
}

void Context::createProvlinkManagement()
{
    makeWhenAbsent(mProvlinkManagement);
}

void Context::createConfigurationManagement()
{
    // The backup reaches the context's parts as they are at each use: the history and the recorder's storage are
    // made after it.
    class Host final : public ConfigurationManagement::Host
    {
    public:
        explicit Host(Context& context) noexcept : mContext(context) {}

        PreferenceKeys::Settings* settings() override { return mContext.mSettings.get(); }
        NumberRewriting::PersistentRewriter& rewriter(Rules rules) override
        {
            if (rules == Rules::countryCodes)
                return mContext.getCountryCodeRewriter();
            return rules == Rules::incomingCalls ? mContext.getIncomingCallRewriter() : mContext.getNumberRewriter();
        }
        QuickDial::Storage* quickDial() override { return mContext.getQuickDialStorage(); }
        EventHistory::Storage* history() override { return mContext.getEventHistoryStorage(); }
        bool takeHistoryImage(qor::array<unsigned char>& out) override
        {
            out.clear();
            auto* sql = dynamic_cast<EventHistory::SqlStorage*>(history());
            return !sql || sql->takeImage(out);
        }
        bool replaceHistoryImage(qor::array_const_ref<unsigned char> image) override
        {
            auto* sql = dynamic_cast<EventHistory::SqlStorage*>(history());
            return !sql || sql->replaceWithImage(image);
        }
        qor::filesystem2::path portraitFolder() override { return mContext.getPortraitStorage().folder(); }
        qor::filesystem2::path recordingsFolder() override
        {
            const Recorder::FileStorage* recorder = mContext.getRecorderStorage();
            return recorder ? recorder->folder() : Folders::shared(mContext.mApplicationId);
        }
        qor::filesystem2::path storageRoot() override { return Folders::storageRoot(mContext.mApplicationId); }
        qor::string expandPath(qor::array_const_ref<char> value) override
        {
            return mContext.expandPathPlaceholders(value, uint32_t(EventHistory::Attribute::placeholders));
        }

    private:
        Context& mContext;
    };
    if (!mConfigurationManagement)
        mConfigurationManagement = qor::auto_ptr<ConfigurationManagement::Default>(
            new ConfigurationManagement::Default(qor::auto_ptr<ConfigurationManagement::Host>(new Host(*this))));
}

void Context::createMeterRecords()
{
    makeWhenAbsent(mMeterRecords);
}

namespace
{
// The processor's host goes with it, after it.
struct PushHostPart
{
    explicit PushHostPart(Context& context) : host(context) {}

    PushProcessorHost host;
};

template <typename Kind>
class HostedPushProcessor final : private PushHostPart, public Kind
{
public:
    explicit HostedPushProcessor(Context& context) : PushHostPart(context), Kind(context, host) {}
};
} // namespace

void Context::createPushNotificationProcessors()
{
    if (mPushProcessor)
        return;
    if (mPreferenceKeys && mPreferenceKeys->nuvelDisabled.get())
        mPushProcessor = qor::shared_ptr<PushNotificationProcessor::Processor>(
            new HostedPushProcessor<PushNotificationProcessor::Direct>(*this));
    else
        mPushProcessor = qor::shared_ptr<PushNotificationProcessor::Processor>(
            new HostedPushProcessor<PushNotificationProcessor::Nuvel>(*this));
}

bool Context::startReprovisioning(qor::callback<void()>)
{
    return false;
}

bool Context::applyGlobalProvisioning(const qor::xml::tree& document)
{
    // An empty document (none was ever downloaded) changes nothing.
    if (document.name.empty() && document.children.empty())
        return true;
    return applyExternalModifications(document);
}

void Context::addUrlParameters(qor::small_string_map<>& parameters)
{
    addPushAppIdParameters(parameters);
}

bool Context::isIdle()
{
    checkThread("Softphone::Context::isIdle");
    for (int32_t group = 0; group < mCallRepository->groupCount(); ++group)
        if (mCallRepository->callCount(group) > 0)
            return false;
    return true;
}

void Context::createCertificateVerifier()
{
    // The communicator checks its own trusted roots before it asks the verifier: this one holds no store.
    if (!mCertificateVerifier)
        mCertificateVerifier = qor::auto_ptr<Security::Certificates::VerifierBase>(
            new Security::Certificates::DummyVerifier(!mPreferenceKeys || mPreferenceKeys->verifyCerts.get(), {}));
}

Recorder::Factory* Context::getRecorderFactory()
{
    checkThread("Softphone::Context::getRecorderFactory");
    return mRecorderFactory.get();
}

void Context::createEventProcessor()
{
    mEventProcessor = qor::auto_ptr<EventHistory::EventProcessor>(new EventHistory::EventProcessor);
}

bool Context::savesCallsAnsweredElsewhere(qor::array_const_ref<char> accountId)
{
    const Registrator::Account* account = mAgents ? mAgents->findAccount(accountId) : nullptr;
    return account && account->saveAndNotifyCallsAnsweredElseWhere;
}

qor::auto_ptr<FileTransfer::Base> Context::takeIncomingFileTransfer(qor::array_const_ref<char> accountId)
{
    return mAgents ? mAgents->readIncomingFileTransfer(accountId) : qor::auto_ptr<FileTransfer::Base>();
}

int32_t Context::admitIncomingEvent(EventHistory::Event& event, qor::string& reason)
{
    Admission admission = admitIncomingCall(&event);
    reason = std::move(admission.reason);
    return static_cast<int32_t>(admission.decision);
}

void Context::createActionButtonsStorage()
{
    if (!mSettings) {
        mActionButtonsStorage = qor::auto_ptr<ActionButtons::Storage>(new ActionButtons::Storage);
        return;
    }
    mActionButtonsStorage = qor::auto_ptr<ActionButtons::ProvisionedStorage>(
        new ActionButtons::ProvisionedStorage(*mSettings, getAgentContext(), getPortraitStorage()));
}

void Context::createDialActionStorage()
{
    auto storage = qor::auto_ptr<DialAction::ProvisionedStorage>(
        new DialAction::ProvisionedStorage(Folders::data(mApplicationId)));
    storage->load();
    mDialActionStorage = std::move(storage);
}

void Context::loadTranslationsBaseline()
{
    addTranslationBaseline(*SdkServiceHolder::instance().globalLayer());
}

qor::auto_ptr<Contacts::Source::Base> Context::createContactSource(qor::array_const_ref<char> name)
{
    if (name == qor::array_const_ref<char>("ws"))
        return qor::auto_ptr<Contacts::Source::Base>(new Contacts::Source::WebService(*this, [this] {
            return mSettingsProviders ? mSettingsProviders->webServiceSettings()
                                      : Contacts::Source::WebServiceSettings();
        }));
    if (name == qor::array_const_ref<char>("broadsoft"))
        return qor::auto_ptr<Contacts::Source::Base>(new Contacts::Source::Broadsoft(*this, [this] {
            return mSettingsProviders ? mSettingsProviders->broadsoftSettings() : Contacts::Source::BroadsoftSettings();
        }));
    if (name == qor::array_const_ref<char>("google") && mOAuthAccountManagers)
        if (OAuth::GoogleAccountManager* google = mOAuthAccountManagers->google())
            return qor::auto_ptr<Contacts::Source::Base>(new Contacts::Source::Google(*google));
    if (name == qor::array_const_ref<char>("office365") && mOAuthAccountManagers)
        if (OAuth::Office365AccountManager* office365 = mOAuthAccountManagers->office365())
            return qor::auto_ptr<Contacts::Source::Base>(new Contacts::Source::Office365(*office365));
    if (name == qor::array_const_ref<char>("dav"))
        return qor::auto_ptr<Contacts::Source::Base>(new Contacts::Source::CardDav(getAgentContext(), [this] {
            return mSettingsProviders ? mSettingsProviders->cardDavSettings() : Contacts::Source::CardDavSettings();
        }));
    if (name == qor::array_const_ref<char>("mockup"))
        if (qor::optional<qor::json::array> contacts =
                Contacts::Source::Mockup::readContacts(Folders::bundle(mApplicationId) / u"mockupContacts.json"))
            return qor::auto_ptr<Contacts::Source::Base>(
                new Contacts::Source::Mockup(getAgentContext(), std::move(*contacts)));
    return {};
}

void Context::makeBridgeControllerParts(Rtp::Bridge::SubControllerHost&, Rtp::Bridge::ControllerComponents&) {}

void Context::createContactSync()
{
    if (mContactSync || !mContactsStorage || !mSsoAgent)
        return;
    Contacts::ContactSyncSettings settings = contactSyncSettings();
    if (settings.baseUrl.empty())
        return;
    mContactSync.reset(
        new Contacts::TessaronContactSync(*mContactsStorage, *mSsoAgent, getAgentContext(), std::move(settings)));
    // The smart contacts of the active account follow what the service now holds.
    mContactSync->addCompletionListener(this, [this] { getFreeNumberChecker().refreshSmartContacts(); });
}

bool Context::dropContactSync()
{
    if (!mContactSync)
        return false;
    mContactSync->removeCompletionListener(this);
    mContactSync.reset();
    return true;
}

void Context::createCallHandlerAppInterface()
{
    if (!mCallHandlerAppInterface)
        mCallHandlerAppInterface = qor::auto_ptr<CallHandlerAppInterface>(new EmptyCallHandlerAppInterface);
}

void Context::createOffice365AppInterface()
{
    if (!mOffice365AppInterface)
        mOffice365AppInterface =
            qor::auto_ptr<Contacts::Source::Office365AppInterface>(new Contacts::Source::Office365AppInterface_Empty);
}

void Context::createGoogleAppInterface()
{
    if (!mGoogleAppInterface)
        mGoogleAppInterface =
            qor::auto_ptr<Contacts::Source::GoogleAppInterface>(new Contacts::Source::GoogleAppInterface_Empty);
}

void Context::createBadgeManager()
{
    if (!mBadgeManager)
        mBadgeManager =
            qor::auto_ptr<BadgeManager>(new StoredBadgeManager(Folders::data(mApplicationId) / u"badges.bson"));
    mBadgeManager->load();
}

void Context::createBadgeAggregator()
{
    if (!mBadgeAggregator && mBadgeManager)
        mBadgeAggregator = qor::auto_ptr<BadgeAggregator>(new EngineBadgeAggregator(
            *mBadgeManager, mPushProcessor, mCallRepository.get(), mEventHistoryStorage.get()));
}

bool Context::loadBuddyAssets()
{
    return mBuddyAssets.load(Folders::data(mApplicationId) / u"buddyassets.xml");
}

void Context::createInvitationRequest(const qor::xml::tree& document)
{
    mInvitationRequest = WebService::Request::fromSettings(document.children.get("invitationCreated"), "");
}

qor::auto_ptr<EventHistory::LegacyImporter> Context::createLegacyHistoryImporter()
{
    return {};
}

Registrator::AgentBase* Context::findAgent(qor::array_const_ref<char> accountId)
{
    return mAgents ? mAgents->findAgent(accountId) : nullptr;
}

qor::auto_ptr<ToneGenerator::Base> Context::createToneGenerator(const qor::filesystem2::path&, int32_t, bool)
{
    return {};
}

qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> Context::createAudioCodecs(qor::array_const_ref<char>)
{
    return {};
}

void Context::commitAccounts()
{
    if (mAgents)
        mAgents->updateAll();
    if (mSettings)
        mSettings->save();
    scheduleSettingsCommit();
}

void Context::showAlert(qor::array_const_ref<char>, qor::array_const_ref<char>) {}

void Context::reservedTakesText(qor::array_const_ref<char>) {}

const qor::array<AgentFactories::Entry>& Context::getAgentFeatureFactories()
{
    return AgentFactories::entries();
}

void Context::simulatedMicrophoneStopped()
{
    // A listener may remove itself: each one is looked up again by its owner before it is called.
    qor::array<void*> owners;
    for (const auto& entry : mSimulatedMicrophoneListeners)
        owners.push_back(entry.key);
    for (void* owner : owners)
        if (auto* entry = mSimulatedMicrophoneListeners.find_entry(owner); entry && entry->value)
            entry->value();
}

bool Context::addSimulatedMicrophoneListener(void* owner, qor::callback<void()> listener)
{
    checkThread("Softphone::Context::addSimulatedMicrophoneListener");
    if (mSimulatedMicrophoneListeners.contains(owner))
        return false;
    mSimulatedMicrophoneListeners.set(owner, std::move(listener));
    return true;
}

void Context::removeSimulatedMicrophoneListener(void* owner)
{
    checkThread("Softphone::Context::removeSimulatedMicrophoneListener");
    mSimulatedMicrophoneListeners.remove(owner);
}

bool Context::updateProvisioningNow(UpdateCallback)
{
    return false;
}

bool Context::reservedTakesCallback1(UpdateCallback)
{
    return false;
}

bool Context::reservedTakesCallback2(UpdateCallback)
{
    return false;
}

bool Context::updateThemeNow(UpdateCallback)
{
    return false;
}

Contacts::SmartContactsInterface& Context::getFreeNumberChecker()
{
    static NoSmartContacts none;
    if (Contacts::SmartContactsInterface* contacts = mAgents ? mAgents->activeSmartContacts() : nullptr)
        return *contacts;
    return none;
}

void Context::createOAuthAccountManagers()
{
    createGoogleAppInterface();
    createOffice365AppInterface();
    makeWhenAbsent(mOAuthAccountManagers);
    mOAuthAccountManagers->setGoogle(
        *this, [this] { return mSettingsProviders ? mSettingsProviders->googleSettings() : OAuth::AccountSettings(); },
        mGoogleAppInterface.get());
    mOAuthAccountManagers->setOffice365(
        *this,
        [this] { return mSettingsProviders ? mSettingsProviders->office365Settings() : OAuth::AccountSettings(); },
        mOffice365AppInterface.get());
    // A refresh for the active account follows its registration's network rules; without one, any network serves.
    mOAuthAccountManagers->setNetworkCheck([this] {
        const qor::stable_string active = mSettings ? mSettings->getActiveAccountId() : qor::stable_string();
        if (const Registrator::Account* account = mAgents ? mAgents->findAccount(active) : nullptr)
            return mAgents->isCommunicationAllowed(*account);
        return getNetworkType() != Network::Type::None;
    });
    OAuth::AccountManagers* managers = mOAuthAccountManagers.get();
    mOAuthAccountManagers->setNetworkListening([this, managers](bool listen) {
        if (!listen) {
            removeNetworkChangeListener(managers);
            return;
        }
        addNetworkChangeListener(managers, [managers](int32_t type) { managers->networkStateChanged(type); });
    });
}

int32_t Context::networkType()
{
    return getNetworkReachability(nullptr);
}

qor::string Context::makeAppScopedName(qor::array_const_ref<char> name)
{
    return qor::formatted("%{}.%{}", mApplicationId, name);
}

qor::string Context::getAppId()
{
    return qor::string(mApplicationId);
}

qor::string Context::folderNames(qor::array_const_ref<char> name, const qor::array<qor::string>&, uint32_t)
{
    if (name == "data")
        return Folders::data(mApplicationId).to_native();
    if (name == "previews")
        return (Folders::data(mApplicationId) / u"previews").to_native();
    return {};
}

void Context::acceptEula()
{
    if (mSettings) {
        mSettings->setValue("eulaAgreed", "on");
        mSettings->save();
    }
    if (mAgents)
        mAgents->updateAll();
    createLocationEngine();
}

WebService::Request Context::getGlobalExtProvRequest()
{
    WebService::Request out;
    if (!mPreferenceKeys)
        return out;
    const PreferenceKeys::ExternalProvisioningKeys& keys = mPreferenceKeys->externalProvisioning;
    out.url = keys.globalExtProvUrl.get();
    out.postData = keys.globalExtProvPostData.get();
    out.contentType = keys.globalExtProvContentType.get();
    out.customHeaders = keys.globalExtProvCustomHeaders.get();
    out.authUsername = keys.globalExtProvAuthUsername.get();
    out.authPassword = keys.globalExtProvAuthPassword.get();
    out.method = WebService::methodFromText(keys.globalExtProvMethod.getString());
    out.timeout = keys.globalExtProvTimeout.get();
    out.complete();
    return out;
}

int32_t Context::countLiveCalls() const
{
    int32_t live = 0;
    for (int32_t group = 0; group < mCallRepository->groupCount(); ++group)
        for (int32_t index = 0; index < mCallRepository->callCount(group); ++index)
            if (const Call::Base* call = mCallRepository->callAt(group, index);
                call && Call::Repository::hasLiveCall(*call))
                ++live;
    return live;
}

bool Context::hasNoLiveCalls()
{
    return countLiveCalls() == 0;
}

bool Context::applyAddonToAccounts(qor::array_const_ref<char> name)
{
    const bool amrWb = name == "addon.amrwb";
    if (!amrWb && name != "addon.zrtp")
        return false;
    if (mSettings)
        for (int32_t i = 0; i < mSettings->getAccountCount(); ++i) {
            qor::xml::tree& stored = *mSettings->getAccount(i);
            Account::Xml account(stored);
            if (amrWb)
                Account::enableAmrWb(account);
            else
                Account::initZrtp(account);
            if (!(account == stored))
                mSettings->addOrReplaceAccount(account);
        }
    if (mAgents)
        mAgents->updateAll();
    return true;
}

void Context::applyAddonsToAccount(Account::Xml& account)
{
    if (!mSettings)
        return;
    if (mSettings->isAddonEnabled("addon.amrwb"))
        Account::enableAmrWb(account);
    if (mSettings->isAddonEnabled("addon.zrtp"))
        Account::initZrtp(account);
}

void Context::removeAccount(qor::array_const_ref<char> id)
{
    if (!mSettings || !mSettings->removeAccount(id))
        return;
    if (mAgents)
        mAgents->updateAll();
    mSettings->save();
    followActiveAgent();
}

void Context::followActiveAgent()
{
    Registrator::AgentBase* agent = nullptr;
    if (mAgents && mSettings->hasActiveAccount())
        agent = mAgents->findAgent(mSettings->getActiveAccountId());
    if (mTrackers)
        mTrackers->followAgent(agent);
    if (mTrackingEngine && mSettings)
        mTrackingEngine->updateConfig(mSettings->getActiveAccount(), mTrackingSettings,
                                      PreferenceKeys::keyValue(*mSettings, "collectDiagnosticData").view());
    if (mChime)
        mChime->followAgent(agent);
}

qor::auto_ptr<Context::PendingRateCheck> Context::checkRate(qor::array_const_ref<char> accountId,
                                                            qor::array_const_ref<char> destination,
                                                            Rate::Checker::Callback callback)
{
    // Whatever the callback holds goes with it when it is not handed on.
    const Registrator::AgentBase* agent = mAgents ? mAgents->findAgent(accountId) : nullptr;
    if (!agent || destination.size() <= agent->getAccount().rateCheckMinNumberLength)
        return {};
    qor::auto_ptr<Rate::Checker> checker = Rate::checkerFactories().create(agent->getAccount());
    if (!checker)
        return {};
    qor::auto_ptr<PendingRateCheck> pending(new PendingRateCheck(std::move(checker)));
    if (!pending->checker().checkRate(destination, callback))
        return {};
    return pending;
}

qor::auto_ptr<Context::PendingInviteRequest> Context::inviteFriends(qor::array_const_ref<char> text,
                                                                    const qor::array<qor::string>& recipients,
                                                                    InvitationRequest::Completion callback)
{
    if (text.empty() || !callback || !mSsoAgent || mSsoAgent->getToken().empty())
        return {};
    const Contacts::ContactSyncSettings settings = contactSyncSettings();
    qor::auto_ptr<PendingInviteRequest> pending(new PendingInviteRequest(
        qor::auto_ptr<InvitationRequest>(new InvitationRequest(*mCommunicator, settings.baseUrl))));
    if (!pending->request().send(mSsoAgent->getToken(), recipients, text, std::move(callback)))
        return {};
    return pending;
}

void Context::trackPreferenceChange(qor::array_const_ref<char> name, qor::array_const_ref<char> value,
                                    bool accountLevel)
{
    qor::incident::hidden::log log =
        qor::incident::log_debug(QOR_LOCATION, {}, Tracking::Incident::code(Tracking::Incident::Event));
    if (log.entry)
        log.attribute("event", "prefkeyChange")
            .attribute("prefkey", name)
            .attribute("prefkey_value", value)
            .attribute("prefkey_level", accountLevel ? "account" : "global");
}
} // namespace Softphone
