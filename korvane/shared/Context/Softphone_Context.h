// The engine context: made from the engine's parts, it owns the settings document and the key catalogue over it,
// commits changes to the document, and hands the agents what they use of the engine.
#pragma once

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "CountryCode/CountryCode_Detector.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushToken/PushToken_TokenSet.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "Translations/Translations_Exceptions.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_interfaces.h"
#include "sip/qor_net_sip_layer_transport.h"

#include <utility>

namespace Softphone
{
// The engine context: made from its parts, it creates the settings and the catalogue and the engine's other parts in
// order, and hands its agents what they use of the engine. Runs on the engine's loop thread; the program makes one and
// owns it, and at most one lives at a time.
class Context : public Engine
{
public:
    // What the context is made from, handed in once. The context owns the repositories, the history and the messaging
    // factory from then on; the phone environment and the communicator it borrows, and they outlive it.
    struct Parts
    {
        qor::auto_ptr<Call::Repository> callRepository;
        qor::auto_ptr<FileTransfer::Repository> fileTransferRepository;
        qor::auto_ptr<EventHistory::Storage> eventHistoryStorage;
        qor::auto_ptr<Messaging::TransportFactory> messagingFactory;
        // Null: an engine without phones, whose agents make no phone user agents.
        Siphone::Shared* phoneEnvironment = nullptr;
        // The network access of the engine's requests, the agent context.
        qor::network::communicator2* communicator = nullptr;
        // The SIP transport the phone user agents share; empty: each makes its standard one from its settings.
        qor::shared_ptr<qor::network::sip::layer::abstract_transport> sipTransport;
    };

    // Every part but the phone environment and the SIP transport must be given: a missing one throws, naming it.
    Context(qor::stable_string applicationId, Parts parts);
    ~Context() override;

    // Makes the settings document in the user data folder unless one exists, then imports a legacy file.
    virtual bool createSettings();
    // Builds the catalogue over the settings document once; a key that cannot be built ends it with an error.
    virtual void createPreferenceKeys();
    // Creates the settings and the catalogue, loads the settings, upgrades every account they hold and makes sure
    // that an enabled account is active.
    virtual bool init();

    // Posts, once until it has run, the commit: the settings-changed handler, the save, then every key's
    // changed flag cleared. Runs on the process loop.
    void scheduleSettingsCommit();
    // What a commit runs before it saves.
    void setSettingsChangedHandler(qor::callback<void()> handler) { mSettingsChanged = std::move(handler); }
    // Provisioned values by key name: written, and read-only keys get them as their value too.
    void applyPreferenceValues(const qor::small_string_map<>& values);

    // Gives the provider's translation service the built-in string tables as its baseline; the application
    // may have added it already, and then the first one stays.
    void addTranslationBaseline(const qor::service_provider& services) const;

    // After the active translations changed; nothing to do in the engine's own context.
    virtual void onTranslationsChanged() {}
    // A failed overlay's exception: thrown again here, where no screen reports it.
    virtual void onTranslationError(const Translations::GenericTranslationException& error);

    // The living context, or null; the translation service's callbacks reach it through this.
    static Context* current() noexcept;

    const qor::stable_string& getApplicationId() const noexcept override { return mApplicationId; }
    // The identifier of this machine and application, made once per process from the platform's machine id.
    const qor::string& deviceIdentifier() const;
    // Its first eight characters.
    qor::string deviceTag() const;
    // The application's name shown to users, and the product name and version of its build, given at start.
    void setApplicationNames(qor::string displayName, qor::string productName, qor::string version);
    // The application's User-Agent text, "name/version", the same for every account; empty without a name.
    qor::string makeUserAgent(const qor::xml::tree& account) const override;
    // What the account publishes about this installation.
    DeviceIdentity deviceIdentity(const Account::Xml& account) const override;
    // The device's situation as number rewriting sees it; nothing is known of it yet.
    const NumberRewriting::Context& getNumberRewritingContext() const noexcept override
    {
        return mNumberRewritingContext;
    }
    // The main dial plan of dialled numbers: "rewriting.xml" in the data folder over the installation's
    // "rewritingDefaults.xml"; made unloaded on first use.
    NumberRewriting::PersistentRewriter& getNumberRewriter() override;
    PreferenceKeys::Settings* getSettings() noexcept override { return mSettings.get(); }
    // Null before createPreferenceKeys.
    PreferenceKeys::Keys* getPreferenceKeys() noexcept override { return mPreferenceKeys.get(); }

    // Made on first use.
    Account::Factory& getAccountFactory() override;
    bool canPlaceCellularCalls() const noexcept { return true; }
    // The upgrade sequence over an account element; needs the catalogue.
    void applyCodecOrder(Account::Xml& account) override;
    // A new account (no id, or one the settings lack) gets its first values before it is added.
    bool storeAccount(Account::Xml& account);
    // Stores a changed account element that an agent's feature made; the agents follow it.
    bool trackAccountUpdate(Account::Xml& account) override;
    // Whether a provisioning result may be applied now; the application may hold results back.
    bool canApplyProvisioning() override { return true; }
    // The placeholders of a URL template filled with the account's and the caller's values.
    qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure, WebService::Encoding encoding,
                                     const Account::Xml& account,
                                     const WebService::Parameters* parameters) const override;
    // Loaded from the preference "doNotDisturb" on first use; needs the catalogue.
    DoNotDisturb::Schedule& globalDndSchedule() override;

    // The network access of the engine's requests: the communicator of the parts.
    qor::network::communicator2& getAgentContext() override { return *mCommunicator; }
    // Null until the country-code detection gives one; set it before init, which hands it to quick dial.
    CountryCode::Detector* getCountryCodeDetector() noexcept override { return mCountryCodeDetector.get(); }
    void setCountryCodeDetector(qor::auto_ptr<CountryCode::Detector> detector);
    // "qdimages" in the user data folder, made on first use.
    QuickDial::PortraitStorage& getPortraitStorage();
    // Made once over the settings and the agent context, then migrated at once; init runs it.
    void createQuickDialStorage();
    QuickDial::Storage* getQuickDialStorage() noexcept { return mQuickDialStorage.get(); }
    // Every 5000 ms from init on: the next portrait download.
    virtual void onPeriodicTimer();
    // The engine's parts that the registration agents reach.
    Call::Repository* getCallRepository() noexcept override { return mCallRepository.get(); }
    FileTransfer::Repository* getFileTransferRepository() noexcept override { return mFileTransferRepository.get(); }
    EventHistory::Storage* getEventHistoryStorage() noexcept override { return mEventHistoryStorage.get(); }
    Messaging::TransportFactory* getMessagingFactory() noexcept override { return mMessagingFactory.get(); }
    // What the phone user agents of the SIP accounts are made over.
    Siphone::Shared* getPhoneEnvironment() noexcept override { return mPhoneEnvironment; }
    const qor::shared_ptr<qor::network::sip::layer::abstract_transport>& getSipTransport() const noexcept override
    {
        return mSipTransport;
    }
    // Made on first use.
    Subscription::Manager& getSubscriptionManager() override;
    // Null while messaging activation is not configured.
    Messaging::ActivationAgent* getMessagingActivationAgent() noexcept override
    {
        return mMessagingActivationAgent.get();
    }
    // The platform's permission service; this platform asks for no permission and has none.
    PermissionManager* getPermissionManager() override { return nullptr; }
    // The device's push tokens as the application last handed them; none until then.
    PushToken::TokenSet getPushTokens() const override { return mPushTokens; }

    // The platform's location source: the empty engine unless one was set.
    LocationEngine& getLocationEngine() override;
    void setLocationEngine(qor::auto_ptr<LocationEngine> engine);
    // The single sign-on agent; null while none was set.
    Sso::AgentBase* getSsoAgent() noexcept override { return mSsoAgent.get(); }
    void setSsoAgent(qor::auto_ptr<Sso::AgentBase> agent);

    // The application flags as the application reports them. The engine starts inactive, as if in the background,
    // until its first foreground entry.
    bool isTerminating() const noexcept override { return mTerminating; }
    bool isInBackground() const noexcept override { return mInBackground; }
    bool isActive() const noexcept override { return mActive; }
    void setTerminating(bool terminating) noexcept { mTerminating = terminating; }
    void setInBackground(bool inBackground) noexcept { mInBackground = inBackground; }
    void setActive(bool active) noexcept { mActive = active; }

    // The machine's network interfaces now, from the platform's detector, which lists them again only after
    // the system reported a change.
    qor::network::interface_snapshot getNetworkInterfaces() override;
    // The network as the platform sees it: WiFi while reachable, else None, as the desktop platforms answer.
    Network::Type getNetworkType() override;
    // 2 while an interface other than loopback is up with a usable address, else 0; alike for every account.
    int32_t getNetworkReachability(const Registrator::Account* account) override;
    // The platform names no SSID: empty.
    qor::string getCurrentWifiSsid() override;
    // Only loopback exists inside a network namespace: tests there let it count as network.
    void setLoopbackCountsAsNetwork(bool counts) noexcept { mLoopbackCountsAsNetwork = counts; }

protected:
    void takeNetworkLook() noexcept override;
    void dropNetworkLook() noexcept override;

    qor::auto_ptr<PreferenceKeys::Settings> mSettings;
    // Declared after the settings, so that the keys go before their container.
    qor::auto_ptr<PreferenceKeys::Keys> mPreferenceKeys;

private:
    qor::auto_ptr<Call::Repository> mCallRepository;
    qor::auto_ptr<FileTransfer::Repository> mFileTransferRepository;
    qor::auto_ptr<EventHistory::Storage> mEventHistoryStorage;
    qor::auto_ptr<Messaging::TransportFactory> mMessagingFactory;
    Siphone::Shared* mPhoneEnvironment;
    qor::network::communicator2* mCommunicator;
    qor::shared_ptr<qor::network::sip::layer::abstract_transport> mSipTransport;

protected:
    qor::auto_ptr<Messaging::ActivationAgent> mMessagingActivationAgent;
    PushToken::TokenSet mPushTokens;
    bool mActive = false;
    bool mInBackground = true;
    bool mTerminating = false;

private:
    void commitSettings();
    // The upgrade sequence over every account of the settings, written back where it changed something.
    void upgradeLoadedAccounts();

    qor::stable_string mApplicationId;
    NumberRewriting::EmptyContext mNumberRewritingContext;
    qor::string mDisplayName;
    qor::string mProductName;
    qor::string mVersion;
    qor::callback<void()> mSettingsChanged;
    qor::auto_ptr<Account::Factory> mAccountFactory;
    qor::auto_ptr<DoNotDisturb::Schedule> mGlobalDndSchedule;
    qor::auto_ptr<NumberRewriting::PersistentRewriter> mNumberRewriter;
    bool mCommitPosted = false;
    // Declared before the quick-dial storage, which uses them until it goes.
    qor::auto_ptr<CountryCode::Detector> mCountryCodeDetector;
    qor::auto_ptr<Sso::AgentBase> mSsoAgent;
    qor::auto_ptr<QuickDial::PortraitStorage> mPortraitStorage;
    qor::auto_ptr<QuickDial::Storage> mQuickDialStorage;
    qor::message::sender mPeriodicTimer;
    bool mLoopbackCountsAsNetwork = false;
    qor::shared_ptr<qor::network::interface_detector_base> mInterfaceDetector;
    int32_t mNetworkLooks = 0;
    bool mNetworkLookTaken = false;
    qor::network::interface_snapshot mLookedInterfaces;
    qor::auto_ptr<LocationEngine> mLocationEngine;
    qor::auto_ptr<Subscription::Manager> mSubscriptionManager;
};

// The platform's context: its settings document uses the platform's key. Runs on the engine's loop thread; the program
// owns it.
class PlatformContext : public Context
{
public:
    using Context::Context;

    bool createSettings() override;
    // The engine's start, timed in the incident "Initialization"; then the main dial plan is loaded and the
    // accounts' old dialling settings become rules.
    bool init() override;
};
} // namespace Softphone
