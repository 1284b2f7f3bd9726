/*
 * Builds the engine context from the parts it is given, takes it down again, and holds the simpler
 * create and access operations. The constructor hooks the context into process-wide services by
 * callbacks and pointers that refer to it, and the destructor unhooks each of these before the
 * members go. Between the two, the settings document comes first: the preference keys, quick dial
 * and stored accounts are built over it, and several operations do nothing until it exists. Some
 * parts are made on first use by their getters, while others are replaced by a setter that first
 * moves or removes the hooks of the old part.
 */
#include "Context/Softphone_Context.h"
#include "Context/Call_DefaultCallHandler.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Platform.h"

#include "Account/Account_Factory_Linux.h"
#include "Account/Account_Upgrades.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Handler.h"
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "ConfigurationManagement/ConfigurationManagement_Default.h"
#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_SourceAppInterfaces.h"
#include "Contacts/Contacts_Storage.h"
#include "Context/Softphone_DeviceInfoCollector.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context/Softphone_SettingsProviders.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "EventHistory/EventHistory_Storage.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_Transports.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/Softphone_Preferences.h"
#include "Product/Product_Tracker.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Provisioning/Provisioning_Management.h"
#include "Provisioning/SipinfoManagement.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Processor.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Recorder/Recorder_StorageFactory.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator/Registrator_PreRegAction.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "SSO/Sso_AgentBase.h"
#include "STUN/STUN_ServerPinger.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_Badges.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_LocationEngine_Linux.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "Softphone/Softphone_Tracking.h"
#include "Storage/Storage_FileStorage.h"
#include "Tones/Tone_Manager.h"
#include "Tones/Tones_Factory.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"
#include "WebService/WebService_ChimeClient.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "net/qor_sentry_client.h"
#include "siphone/Siphone_Shared.h"

#include <utility>

namespace Softphone
{
// Members are initialised in the order the class declares them, not the order written here.
// mCallEnvironment is declared before mCallRepository, so it is already built when the fallback
// repository receives it. Keep that order if the members are moved.
Context::Context(qor::stable_string applicationId, Parts parts)
    : mApplicationId(std::move(applicationId)),
      mCommunicator(parts.communicator),
      mPhoneEnvironment(parts.phoneEnvironment),
      mSipTransport(std::move(parts.sipTransport)),
      mCallRepository(parts.callRepository ? std::move(parts.callRepository)
                                           : qor::auto_ptr<Call::Repository>(new Call::Repository(mCallEnvironment))),
      mFileTransferRepository(std::move(parts.fileTransferRepository)),
      mMessagingFactory(std::move(parts.messagingFactory)),
      mEventHistoryStorage(std::move(parts.eventHistoryStorage))
{
    // The parts were moved into the members, so the checks have to test the members. They stand
    // before the first registration because a constructor that throws never gets its destructor
    // run: only the members are destroyed, and a hook set earlier would stay behind.
    qor::throw_general_exception_if(!mFileTransferRepository, "the engine context needs a file-transfer repository",
                                    QOR_LOCATION);
    qor::throw_general_exception_if(!mEventHistoryStorage, "the engine context needs an event-history storage",
                                    QOR_LOCATION);
    qor::throw_general_exception_if(!mMessagingFactory, "the engine context needs a messaging factory", QOR_LOCATION);
    qor::throw_general_exception_if(!mCommunicator, "the engine context needs a communicator", QOR_LOCATION);
    SdkServiceHolder::registerContextServices();
    // The in-memory log's text starts with the report of this context while it lives.
    Logging::setDeviceReport(this, [] { return DeviceInfoCollector::collect(); });
    // The manager lives in the registry's global layer and outlasts this context, so the bare
    // repository pointer given here has to be taken back in the destructor.
    redirectionManager().attach(mCallRepository.get());
    Platform::setApplicationId(mApplicationId.view());
    // The master key's loading reports to the user through the living context.
    setAlert(
        [this](qor::array_const_ref<char> title, qor::array_const_ref<char> message) { showAlert(title, message); });
    // The lambda holds a plain pointer to this context. The destructor therefore clears it, and
    // replaceEventHistoryStorage moves it on to the new storage.
    mEventHistoryStorage->incomingRewriting = [this](qor::array_const_ref<char> accountId,
                                                     EventHistory::RemoteUser& remote) {
        return rewriteIncomingCall(accountId, remote);
    };
}

// Works from the outside in: first the callbacks that can enter the context from elsewhere, then
// the hooks on borrowed or longer-lived objects, then the parts deleted by hand, and last the
// members in reverse order of declaration. The redirection manager is detached only if it still
// points at this context's repository, so an attachment made since by another owner is left alone.
Context::~Context()
{
    // First, so that no thread's log handler takes the settings for ready while they go, and no call the
    // repository deletes reaches a part deleted before it.
    Logging::setSettingsReady(false);
    Logging::setDeviceReport(this, {});
    mCallEnvironment.detach();
    // The alert callback captures this context and calls its showAlert, so it goes before the
    // parts do.
    setAlert({});
    mEventHistoryStorage->incomingRewriting = {};
    // The storage holds a bare pointer to the settings; from here on it has none to read while the
    // parts are taken down.
    mEventHistoryStorage->setSettings(nullptr);
    // The agent is still alive as a member here. Its listener calls onSsoTokenChanged on this
    // context, which must not happen during the teardown.
    if (mSsoAgent)
        mSsoAgent->removeTokenListener(this);
    if (mContactSync)
        mContactSync->removeCompletionListener(this);
    mPreferencesFactory = {};
    if (Call::Redirection::Manager& redirection = redirectionManager();
        redirection.repository() == mCallRepository.get())
        redirection.attach(nullptr);
    // The communicator, the phone environment and the call repository's observers outlive the context's parts.
    mCommunicator->certificate_verifier = {};
    mCommunicator->client_certificate_provider = {};
    Rtp::Bridge::UdpIo::setUsedForMedia(false);
    if (mPhoneEnvironment)
        mPhoneEnvironment->setInterfaceRating({});
    mCallRepository->removeStateObserver(this);
    SdkServiceHolder::unregisterContextServices();
    // Out of their members before they go, so that nothing reaches them while they are deleted; the bridge
    // controller before the tones, settings and calls it holds.
    delete mBridgeController.release();
    delete mContactMatcher.release();
    delete mBadgeAggregator.release();
    mPushProcessor = {};
    mAllowedExternalKeys.clear();
    // A timer tick or a message still queued for this context would otherwise run on a deleted
    // object, so both are cancelled while the message loop member still exists.
    mPeriodicTimer.cancel_all();
    qor::message_loop::cancel_all_for(this);
    mLookedInterfaces.clear();
    mSimulatedMicrophoneListeners.clear();
    for (qor::string& text : mLocaleTexts)
        text.clear();
    mProvisioningListeners.clear();
}

void Context::createStunPinger()
{
    if (mCommunicator)
        mStunPinger = qor::auto_ptr<STUN::ServerPinger>(new STUN::ServerPinger(*mCommunicator));
}

Subscription::Manager& Context::getSubscriptionManager()
{
    if (!mSubscriptionManager)
        mSubscriptionManager = qor::auto_ptr<Subscription::Manager>(new Subscription::Manager);
    return *mSubscriptionManager;
}

// The local shared pointer ends with the call. The returned reference stays good because the
// global layer keeps its own hold on the manager.
Call::Redirection::Manager& Context::redirectionManager()
{
    const qor::shared_ptr<qor::service_provider>& global = SdkServiceHolder::instance().globalLayer();
    qor::shared_ptr<Call::Redirection::Manager> manager = global->get<Call::Redirection::Manager>();
    if (!manager)
        manager = global->set<Call::Redirection::Manager>();
    return *manager;
}

Context* Context::current() noexcept
{
    // The cast gives null both when there is no engine and when the engine is of another kind. The
    // thread is checked only when a context was found, so asking without one is allowed from other
    // threads.
    Context* context = dynamic_cast<Context*>(Engine::current());
    if (context)
        context->checkThread("Softphone::Context::current");
    return context;
}

void Context::addTranslationBaseline(const qor::service_provider& services) const
{
    if (const qor::shared_ptr<Translations::TranslationService> translations =
            services.get<Translations::TranslationService>())
        translations->addBaseline(Translations::builtInBaseline());
}

void Context::raiseTranslationError(const Translations::GenericTranslationException& error)
{
    Translations::raise(error, QOR_LOCATION);
}

// A document already in mSettings is kept, so a derived context can put its own there before
// calling this. The commit hook, the history's pointer and the legacy import are still done at
// each call, and the result is that of the import.
bool Context::createSettings()
{
    if (!mSettings)
        mSettings = qor::auto_ptr<PreferenceKeys::Settings>(
            new PreferenceKeys::Settings(Folders::data(mApplicationId), mApplicationId));
    mSettings->setSettingsCommit([this] { scheduleSettingsCommit(); });
    // The history names events' accounts and reads its preferences from them.
    mEventHistoryStorage->setSettings(mSettings.get());
    return mSettings->importLegacySettings();
}

// The storage given must not be null. The rewriting callback is moved out of the old storage, so
// this has to happen before the assignment deletes that one. If the settings do not exist yet, the
// new storage gets a null pointer here and createSettings supplies the real one later.
void Context::replaceEventHistoryStorage(qor::auto_ptr<EventHistory::Storage> storage)
{
    // What the context gave the storage before goes over to the new one.
    storage->setSettings(mSettings.get());
    storage->incomingRewriting = std::move(mEventHistoryStorage->incomingRewriting);
    mEventHistoryStorage->setSettings(nullptr);
    mEventHistoryStorage = std::move(storage);
}

void Context::setPhoneEnvironment(Siphone::Shared& phones)
{
    // Phones given with the constructor's parts count as well, so a context made with them refuses
    // this call.
    qor::throw_general_exception_if(mInitStarted || mPhoneEnvironment,
                                    "the phones join the engine context once, before its initialisation", QOR_LOCATION);
    mPhoneEnvironment = &phones;
}

void Context::createPreferenceKeys()
{
    if (!mPreferenceKeys && mSettings)
        mPreferenceKeys = qor::auto_ptr<PreferenceKeys::Keys>(new PreferenceKeys::Keys(*mSettings));
}

void Context::applyPreferenceValues(const qor::small_string_map<>& values)
{
    if (!mSettings)
        return;
    for (const auto& entry : values) {
        PreferenceKeys::BasicKey* key = mSettings->findKey(entry.key);
        // Names the settings do not know are passed over, and the remaining entries are still
        // applied.
        if (!key)
            continue;
        key->setString(entry.value);
        // For a read-only key the given value becomes the default too, so falling back to the
        // default yields the same text.
        if (key->isReadOnly())
            key->setDefault(entry.value);
    }
    // The order decides what an earlier match found.
    if (mContactMatcher && values.find_index("contactMatchOrder") < values.size())
        mContactMatcher->clearCache();
}

void Context::createAccountFactory()
{
    // Replaces a factory that already exists, which ends the life of references handed out earlier
    // by getAccountFactory.
    mAccountFactory = qor::auto_ptr<Account::Factory>(new Account::Factory_Linux(mApplicationId));
}

Account::Factory& Context::getAccountFactory()
{
    if (!mAccountFactory)
        createAccountFactory();
    return *mAccountFactory;
}

bool Context::storeAccount(Account::Xml& account)
{
    if (!mSettings)
        return false;
    const qor::array_const_ref<char> id = account.attributes.get("id").value;
    // An account is new when its id is empty or its index is negative. One found at index 0 is
    // already stored, so an edit to it goes straight to addOrReplaceAccount and the initial codec
    // and ZRTP steps are not run on it again.
    if (id.empty() || mSettings->indexOfAccount(id) < 0) {
        Account::initPreferredCodec(account);
        Account::initZrtp(account);
    }
    return mSettings->addOrReplaceAccount(account);
}

// The old schedule is deleted by the assignment, so a reference kept from globalDndSchedule does
// not survive this call.
void Context::createDndSchedule()
{
    mGlobalDndSchedule = qor::auto_ptr<DoNotDisturb::Schedule>(new DoNotDisturb::Schedule);
    mGlobalDndSchedule->load(mPreferenceKeys->doNotDisturb.get());
}

DoNotDisturb::Schedule& Context::globalDndSchedule()
{
    if (!mGlobalDndSchedule)
        createDndSchedule();
    return *mGlobalDndSchedule;
}

void Context::applyLogSettings()
{
    if (!mPreferenceKeys)
        return;
    Logging::setEnabled(mPreferenceKeys->sipTrafficLogging.get());
    Logging::setMaxLogSize(mPreferenceKeys->maxApplicationLogSize.get());
    mSipMessageCapture.setEnabled(mPreferenceKeys->sipMessageCapture.get());
}

void Context::setApplicationNames(qor::string displayName, qor::string productName, qor::string version)
{
    mDisplayName = std::move(displayName);
    mProductName = std::move(productName);
    mVersion = std::move(version);
}

DeviceIdentity Context::deviceIdentity(const Account::Xml& account) const
{
    // Put together anew at each call, so names passed to setApplicationNames later appear in the
    // next identity asked for.
    return {deviceIdentifier(), mDisplayName, makeUserAgent(account)};
}

// Belongs to Engine, and the list is a function-local static: it is filled once, on the first
// call, and shared by the whole process. The reference is not const, so an action added by a
// caller stays for every later one. The lambda can name waitForLocation without a capture because
// that is static too, and it must be declared first.
Engine::PreRegActionFactories& Engine::getPreRegActionFactories()
{
    static const PreRegActionFactories::Registration waitForLocation{
        0, &Registrator::PreRegAction::WaitForLocation::isNeeded, &Registrator::PreRegAction::WaitForLocation::create};
    static PreRegActionFactories factories = [] {
        PreRegActionFactories list;
        list.add(waitForLocation);
        return list;
    }();
    return factories;
}

void Context::createLocationEngine()
{
    if (!mLocationEngine)
        mLocationEngine = qor::auto_ptr<LocationEngine>(new EmptyLocationEngine);
}

LocationEngine& Context::getLocationEngine()
{
    // This call is virtual, so a derived context picks the engine on first use. Its override has
    // to leave mLocationEngine set, because the next line dereferences it.
    createLocationEngine();
    return *mLocationEngine;
}

void Context::setLocationEngine(qor::auto_ptr<LocationEngine> engine)
{
    // Setting an empty pointer is a way back to the start: the next getLocationEngine runs the
    // create operation again.
    mLocationEngine = std::move(engine);
}

void Context::setSsoAgent(qor::auto_ptr<Sso::AgentBase> agent)
{
    // The old agent is deleted by the assignment further down, so its listener is taken off while
    // it still exists.
    if (mSsoAgent)
        mSsoAgent->removeTokenListener(this);
    // The contact sync holds the agent: it goes before it and is made again over the new one.
    const bool syncing = dropContactSync();
    mSsoAgent = std::move(agent);
    // The token the agent obtains is kept in the settings, so that the next start has it.
    if (mSsoAgent)
        mSsoAgent->setTokenListener(this, [this] { onSsoTokenChanged(); });
    // Only a sync that was there before is made again; a change of agent alone does not start one.
    if (syncing)
        createContactSync();
}

void Context::setCountryCodeDetector(qor::auto_ptr<CountryCode::Detector> detector)
{
    // createQuickDialStorage passes on the bare pointer of the detector, and the assignment
    // deletes the old one. A replacement therefore belongs before that step.
    mCountryCodeDetector = std::move(detector);
}

QuickDial::PortraitStorage& Context::getPortraitStorage()
{
    if (!mPortraitStorage)
        mPortraitStorage =
            qor::auto_ptr<QuickDial::PortraitStorage>(new QuickDial::PortraitStorage(Folders::data(mApplicationId)));
    return *mPortraitStorage;
}

void Context::createQuickDialStorage()
{
    // Returning early for an existing storage also means that migrate runs once for each storage
    // made, not at each call.
    if (mQuickDialStorage || !mSettings)
        return;
    mQuickDialStorage = qor::auto_ptr<QuickDial::Storage>(
        new QuickDial::Storage(*mSettings, getAgentContext(), getPortraitStorage(), mCountryCodeDetector.get()));
    mQuickDialStorage->migrate();
}
} // namespace Softphone
