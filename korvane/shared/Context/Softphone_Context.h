// The engine context: made from the engine's parts, it owns the settings document and the key catalogue over it,
// commits changes to the document, and hands the agents what they use of the engine.
#pragma once

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Call/Call_State.h"
#include "Contacts/Contacts_TessaronContactSync.h"
#include "Context/Softphone_BuddyAssets.h"
#include "Context/Softphone_CallEnvironment.h"
#include "Context/Softphone_SipMessageCapture.h"
#include "CountryCode/CountryCode_Detector.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys/Softphone_Preferences.h"
#include "PushToken/PushToken_TokenSet.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "QuickDial/QuickDial_Storage.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_AgentFactories.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "Translations/Translations_Exceptions.h"
#include "Translations/Translations_Request.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_InvitationRequest.h"
#include "WebService/WebService_RateChecker.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_noncopyable.h"
#include "core/qor_owned_callback.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_thread_check.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_pem.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_interfaces.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_Codec.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_json.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>
#include <utility>

class CallHandler;
class CallHandlerAppInterface;
namespace Call
{
class Base;
struct NetworkView;
namespace Redirection
{
class Manager;
}
} // namespace Call
namespace Registrator
{
class AgentBase;
class Agents;
} // namespace Registrator
namespace Rtp::HintAddresses
{
struct SignallingChannel;
}
namespace Rtp::Bridge
{
class ControllerBase;
struct ControllerComponents;
class SubControllerHost;
} // namespace Rtp::Bridge
namespace Tone
{
class Manager;
}
namespace ToneGenerator
{
class Base;
}
namespace Tones
{
class Factory;
}
namespace SipinfoManagement
{
class Interface;
}
namespace ProvlinkManagement
{
class Default;
}
namespace ConfigurationManagement
{
class Default;
}
namespace Security::Certificates
{
class VerifierBase;
}
namespace Recorder
{
class Factory;
class FileStorage;
class StorageFactory;
} // namespace Recorder
namespace qor::network
{
class sentry_client;
}

namespace Softphone
{
class BadgeAggregator;
class BadgeManager;
class CallRecordingsUploader;
class ChimeClient;
class SettingsProviders;
namespace Contacts
{
class ContactIndex;
class SmartContactsInterface;
class Storage;
namespace Source
{
class Base;
class GoogleAppInterface;
class Office365AppInterface;
} // namespace Source
} // namespace Contacts
namespace DialAction
{
class Storage;
}
} // namespace Softphone
namespace STUN
{
class ServerPinger;
}
namespace Softphone
{
namespace ActionButtons
{
class Storage;
}
namespace EventHistory
{
class CallEvent;
class Event;
struct RemoteUser;
class ContactMatcher;
class EventProcessor;
class LegacyImporter;
} // namespace EventHistory
namespace NetworkMeter
{
class Base;
}
namespace OAuth
{
class AccountManagers;
}
namespace PushNotificationProcessor
{
class Processor;
}
namespace Tracking
{
class Engine;
class TrackerList;
} // namespace Tracking

// What the build and the application call themselves, given at start.
struct ApplicationNames
{
    qor::string display;
    qor::string product;
    qor::string version;
    qor::string revision;
    int32_t build = 0;
};

// The one engine object of the process: it owns the engine's parts, made by its create operations, and is
// reached through `current()`. Made by the SDK interface (or a test) on the main thread and used there only; its
// owner deletes it, whatever its reference count says.
class Context : public Engine
{
public:
    // One meter record: two texts whose meaning the engine services give.
    struct MeterRecord
    {
        qor::string first;
        qor::string second;
    };
    // A rate query under way; dropping it drops the query.
    class PendingRateCheck
    {
    public:
        explicit PendingRateCheck(qor::auto_ptr<Rate::Checker> checker) : mChecker(std::move(checker)) {}
        Rate::Checker& checker() noexcept { return *mChecker; }

    private:
        qor::auto_ptr<Rate::Checker> mChecker;
    };
    // An invitation request under way; dropping it drops the request.
    class PendingInviteRequest
    {
    public:
        explicit PendingInviteRequest(qor::auto_ptr<InvitationRequest> request) : mRequest(std::move(request)) {}
        InvitationRequest& request() noexcept { return *mRequest; }

    private:
        qor::auto_ptr<InvitationRequest> mRequest;
    };
    using NetworkChangeListener = qor::callback<void(int32_t networkType)>;
    // Told whether the update it started succeeded.
    using UpdateCallback = qor::callback<void(bool)>;
    enum class IncomingCallAdmission : int32_t
    {
        ring,
        busy,
        notAllowed,
    };
    // The decision on an incoming call, with the reason given to the caller (empty when it may ring).
    struct Admission
    {
        IncomingCallAdmission decision = IncomingCallAdmission::ring;
        qor::string reason;
    };
    using PreferencesFactory = qor::callback<qor::auto_ptr<Preferences>()>;
    using NetworkPriorityCallback = qor::callback<void(qor::network::interface_snapshot&)>;
    // The phone environment's interface rating: the interfaces, the account and the call's signalling channel.
    using InterfaceHint = qor::callback<void(qor::network::interface_snapshot&, qor::array_const_ref<char>,
                                             const Rtp::HintAddresses::SignallingChannel&)>;

    // What the context is made from. It owns the repositories, the history and the messaging factory from then
    // on; the phone environment and the communicator it borrows, and they outlive it.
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

    // Every part but the phone environment, the SIP transport and the call repository must be given: a missing one
    // throws, naming it. Without a call repository the context makes its own, whose rules read the engine through
    // the context's call environment.
    // The platform's context services then go into the registry's context layer; when anything throws, what was
    // done is undone and no context is current.
    Context(qor::stable_string applicationId, Parts parts);
    // Unhooks the context from the SSO agent and the contact sync, empties the registry's context layer, then
    // deletes the parts, each before what it uses.
    ~Context() override;

    // The operation table. Its order is fixed: derived contexts override operations in place and add none
    // between them. The operations that initialisation, the application's states, provisioning and the other
    // services of the engine give their bodies answer here what an engine without them answers.

    // Runs the steps of `initSteps` once, in their order, with the provisioning document: every part is made and
    // the housekeeping timer armed. True when the settings loaded (read or started new). A step that throws ends
    // it, the exception noted "initializing korvane context"; what was made stays. A second call throws.
    virtual bool init(const qor::xml::tree& document = qor::xml::tree());
    // The SDK root's hold on the context, defined with the root (Interface/Softphone_Instance.h).
    class Instance;
    // The count tells who holds the context; it never deletes it.
    virtual void addRef() noexcept { ++mRefCount; }
    virtual void release() noexcept { --mRefCount; }
    virtual int32_t refCount() const noexcept { return mRefCount; }
    // Makes the settings document in the user data folder unless one exists, then imports a legacy file.
    virtual bool createSettings();
    // Builds the catalogue over the settings document once; a key that cannot be built ends it with an error.
    virtual void createPreferenceKeys();
    // A create operation makes its part when it is absent; the agents, the event processor, the action-button and
    // dial-action storages, the account factory and the do-not-disturb schedule are made anew, in place of what the
    // member held before.
    virtual void createSettingsProviders();
    virtual void onProvisioningDefaultsApplied() {}
    // The communicator comes with the context's parts.
    virtual void createCommunicator() {}
    // The installation's "tracking.xml"; an empty tree when it does not read.
    virtual void createTrackingSettings();
    // The list the product's trackers join, following the active account's agent, and a new tracking engine
    // configured for it.
    virtual void createTrackers();
    // The platform's context supplies the matcher; none here.
    virtual void createContactMatcher() {}
    // A new collection in place of the one before.
    virtual void createAgents();
    virtual void createTonesFactory();
    // Then the tones load.
    virtual void createTones();
    // The default detector over the country-code-matching rules and "iddFormattingMap", once; a product may put its
    // own in place with setCountryCodeDetector.
    virtual void createCountryCodeDetector();
    virtual void createSipinfoManagement();
    virtual void createProvlinkManagement();
    virtual void createConfigurationManagement();
    // The pinger over the communicator, once there is one; it stays until the context goes.
    virtual void createStunPinger();
    virtual void createMeterRecords();
    virtual void createPushNotificationProcessors();
    // The meter over the communicator; init runs it while "networkMeterEnabled" is on.
    virtual void createNetworkMeter();
    virtual void createCertificateVerifier();
    // A new schedule, loaded from the preference "doNotDisturb"; needs the catalogue.
    virtual void createDndSchedule();
    // The incident client of "sentryDsn", taking only the engine's own incidents, once; init runs it while the DSN
    // is set.
    virtual void createIncidentReporter();
    virtual void createCallHandlerAppInterface();
    // The platform's context supplies the call handler; none here.
    virtual void createCallHandler() {}
    // Each named conversion of stored settings that the "migration" record under "specific" does not list yet,
    // in a fixed order, each marked done once it ran.
    virtual void runMigrations();
    // The index over the contact store, in the data folder's "contactIndex", while a store exists; none without one.
    virtual void createContactIndex();
    // The history comes with the context's parts; the platform's context may choose another.
    virtual void createEventHistoryStorage() {}
    // At every start: the older call and message databases imported (each deleted once nothing of it waits), the
    // files of orphan attachments deleted where they lie inside the storage, old recording references rewritten
    // once, then the orphan rows dropped.
    virtual void migrateSmsHistory();
    virtual void createEventProcessor();
    // Made once over the settings and the agent context, then migrated at once; init runs it.
    virtual void createQuickDialStorage();
    virtual void createActionButtonsStorage();
    virtual void createAccountFactory();
    // The empty location engine.
    virtual void createLocationEngine();
    virtual void createDialActionStorage();
    // The uploader of "callRecordingsUploaderUrl"; init runs it while that is set.
    virtual void createRecordingsUploader();
    // The platform's context supplies the recorder's storage; none here.
    virtual void createRecorderStorage() {}
    // The description of the "invitationCreated" web request of the provisioning document.
    virtual void createInvitationRequest(const qor::xml::tree& document);
    virtual void createOffice365AppInterface();
    virtual void createGoogleAppInterface();
    // With "msgActivationEndpointUrl" set, a new activation agent for the active account replaces the one there
    // is and starts; an empty endpoint keeps it.
    virtual void createActivationAgent();
    // The chime client of "conferencingManagementHost", following the active account's agent; init runs it while
    // conferencing is on and of type "chime" (case ignored) and the host is set.
    virtual void createChime();
    // Gives the registry's translation service the built-in string tables as its baseline.
    virtual void loadTranslationsBaseline();
    // The contact-source titles as the "PrefKey" overlay, in place of the one before.
    virtual void loadTranslationOverlays();
    // The maker's token agent from the SSO settings when they name a token service; the engine keeps its token.
    virtual void createSsoAgent();
    // Makes the agent when there is none, else hands it the SSO settings anew.
    virtual void updateSsoAgent();
    // The contact source of a source name; none here.
    virtual qor::auto_ptr<Contacts::Source::Base> createContactSource(qor::array_const_ref<char> name);
    // The sub-controllers of the media bridge controller, made for it; the platform's context fills them, none here.
    virtual void makeBridgeControllerParts(Rtp::Bridge::SubControllerHost& controller,
                                           Rtp::Bridge::ControllerComponents& components);
    // The store over the sources that "contactSourceType" names (pieces trimmed, ids the source factory makes
    // nothing of skipped), in place of the one before; it reads the application-active flag.
    virtual void createContactsStorage();
    // Made when the contact service's settings name a base URL, over the store and the SSO agent, which must exist.
    virtual void createContactSync();
    // Then it loads.
    virtual void createBadgeManager();
    virtual void createBadgeAggregator();
    // The contact service's settings; the platform's context supplies them, six empty texts here.
    virtual Contacts::ContactSyncSettings contactSyncSettings() { return {}; }
    // The SSO settings: the stored token and its expiry, "ssoHost", and "{}" as the provisioning parameters; the
    // product's context adds the user's cloud credentials.
    virtual Sso::Settings getSsoSettings();
    virtual bool reservedAnswersTrue1() { return true; }
    // Every 5000 ms from init on: the download cache's index saved, the uploader's turn, a batch of orphan attachment
    // files deleted while a clean-up is pending, messages past their "timeToDelete" deleted, the quick-dial
    // downloads, and the subscription manager's turn.
    virtual void onPeriodicTimer();
    // After the agents heard of a network change: with "noDNSCache" on, the DNS answers kept so far go.
    virtual void onNetworkParametersChanged(int32_t networkType);
    // What a commit applies before it saves, for the keys that changed: TLS, roots, DNS, the agents and the
    // bridge, contact sources, SSO, the SIP capture, the interface constraint, do-not-disturb, trackers, traffic
    // classes, location, the title overlay and the log; then the settings-changed handler.
    virtual void applyChangedSettings();
    // True when no call of any group is in a state that is not final.
    virtual bool hasNoLiveCalls();
    // The importer of the older call history; the platform's context supplies it, none here.
    virtual qor::auto_ptr<EventHistory::LegacyImporter> createLegacyHistoryImporter();
    // The whole document applied to the running engine: keys, add-ons, rewriters, lists, account templates, then every
    // stored account re-validated and the settings committed. False when refused (nothing changes) or when a stored
    // account failed validation.
    virtual bool applyProvisioning(const qor::xml::tree& document);
    // The external source's "modifications" / "prefKeys", which change only the keys the provisioning document
    // allows it; false, with nothing changed, while canApplySettingsDocument refuses.
    virtual bool applyExternalModifications(const qor::xml::tree& document);
    // "pushappid", "pushappid_incoming_call", "pushappid_other" and "shopappid", replacing earlier values.
    virtual void addPushAppIdParameters(qor::small_string_map<>& parameters);
    // The descriptors of the audio codecs a list of payload numbers names; the platform's context supplies them, none
    // here.
    virtual qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> createAudioCodecs(qor::array_const_ref<char> numbers);
    virtual Rtp::Codec::List createVideoCodecs() { return {}; }
    // The agent of the account; null when there is none.
    virtual Registrator::AgentBase* findAgent(qor::array_const_ref<char> accountId);
    // Through the agents' copy of the account.
    bool savesCallsAnsweredElsewhere(qor::array_const_ref<char> accountId) override;
    qor::auto_ptr<FileTransfer::Base> takeIncomingFileTransfer(qor::array_const_ref<char> accountId) override;
    // The decision of admitIncomingCall as its number.
    int32_t admitIncomingEvent(EventHistory::Event& event, qor::string& reason) override;
    // The caller of an incoming call through the account's "incomingCallRewriter" rules, else the context's
    // incoming-call rules once loaded: only the user part of the address changes. No rules: an empty result.
    // The event-history storage's incoming rewriting calls it.
    virtual NumberRewriting::Rewriter::Result rewriteIncomingCall(qor::array_const_ref<char> accountId,
                                                                  EventHistory::RemoteUser& remote);
    // Whether an incoming call event may ring: incoming calls off for its account, call waiting off while a call
    // lives, then the limit of concurrent calls. Any other event may. Before the answer an event the history holds
    // an older copy of is written.
    virtual Admission admitIncomingCall(EventHistory::Event* event);
    // The platform's context supplies the player of a sound file at the rate, once or looping; none here.
    virtual qor::auto_ptr<ToneGenerator::Base> createToneGenerator(const qor::filesystem2::path& soundFile,
                                                                   int32_t sampleRate, bool loop);
    // The upgrade sequence over an account element; needs the catalogue.
    void applyCodecOrder(Account::Xml& account) override;
    // "addon.amrwb" puts AMR-WB into every account's codec orders, "addon.zrtp" enables ZRTP on every account;
    // then the agents are updated. False, with nothing changed, for any other name.
    virtual bool applyAddonToAccounts(qor::array_const_ref<char> name);
    // The enabled AMR-WB and ZRTP add-ons applied to one account.
    virtual void applyAddonsToAccount(Account::Xml& account);
    // Stores a changed account element that an agent's feature made; the agents follow it.
    bool trackAccountUpdate(Account::Xml& account) override;
    // Nothing for an unknown id; otherwise the account goes, the agents follow, the settings are saved and the
    // trackers and the chime follow the agent of the account active now.
    virtual void removeAccount(qor::array_const_ref<char> id);
    // No limit.
    virtual int32_t maxAccounts() { return INT32_MAX; }
    virtual void reservedEmpty1() {}
    // The network type as rewriting conditions read it: nothing names it here.
    virtual qor::string networkTypeText() { return {}; }
    virtual void reservedEmpty2() {}
    // After the active translations changed; nothing to do in the engine's own context.
    virtual void notifyTranslationsChanged() {}
    // A failed overlay's exception: thrown again here, where no screen reports it.
    virtual void raiseTranslationError(const Translations::GenericTranslationException& error);
    // The device's push tokens as the application last handed them; none until then.
    PushToken::TokenSet getPushTokens() const override { return mPushTokens; }
    // The bytes of the Base64 preference "localNuvelCommProtectionKey"; empty unless all of it decodes.
    virtual qor::string getLocalCommProtectionKey();
    // Whether a settings document may be applied now: this platform applies it.
    virtual bool canApplySettingsDocument() { return true; }
    // The agents update, the settings are saved and a commit is scheduled.
    virtual void commitAccounts();
    virtual bool reservedAnswersTrue2() { return true; }
    virtual bool reservedAnswersTrue3() { return true; }
    virtual bool reservedAnswersTrue4() { return true; }
    // The engine reports to the user through it; no screen shows it here.
    virtual void showAlert(qor::array_const_ref<char> title, qor::array_const_ref<char> message);
    virtual void reservedEmpty3() {}
    virtual void reservedTakesText(qor::array_const_ref<char> text);
    // The process's registration feature-agent factories.
    virtual const qor::array<AgentFactories::Entry>& getAgentFeatureFactories();
    // A rate query for a destination longer than the account's "rateCheckMinNumberLength"; null when there is no
    // such account, the destination is too short, the account has no rate service or the query did not start.
    // The callback is taken only by a query that started.
    virtual qor::auto_ptr<PendingRateCheck> checkRate(qor::array_const_ref<char> accountId,
                                                      qor::array_const_ref<char> destination,
                                                      Rate::Checker::Callback callback);
    // The invitation of the recipients with a text, sent with the SSO agent's token to the contact service; null
    // without a text, a callback, an agent with a token or a request that started.
    virtual qor::auto_ptr<PendingInviteRequest> inviteFriends(qor::array_const_ref<char> text,
                                                              const qor::array<qor::string>& recipients,
                                                              InvitationRequest::Completion callback);
    // False for a call event whose dial action goes through another path ("callThrough", "gsmCall", "options",
    // "customOptions", "autoCall"), true otherwise.
    virtual bool isDirectCallEvent(const EventHistory::CallEvent& event);
    // With the flag bit 0x800, the path's "%name%" and "%name(arguments)%" placeholders become what folderNames
    // gives; without it the path stays as it is.
    virtual qor::string expandPathPlaceholders(qor::array_const_ref<char> path, uint32_t flags);
    // Every listener of the simulated microphone is told, in owner order.
    virtual void simulatedMicrophoneStopped();
    // These start nothing here: each lets the callback go and answers false.
    virtual bool updateProvisioningNow(UpdateCallback callback);
    virtual bool reservedTakesCallback1(UpdateCallback callback);
    virtual bool reservedTakesCallback2(UpdateCallback callback);
    virtual bool updateThemeNow(UpdateCallback callback);
    virtual void reservedEmpty4() {}
    // The smart contacts of the active account's agent, or an interface that finds nothing.
    virtual Contacts::SmartContactsInterface& getFreeNumberChecker();
    // The Google and Office 365 interfaces, then the managers over them.
    virtual void createOAuthAccountManagers();
    // Clears the application-active flag: the contact store then only records its sources' change reports.
    virtual void applicationWillResignActive();
    // Sets the flag, the bridge and the push processor hear of it, the attachment clean-up resumes, a network
    // dispatch follows 50 ms later, the agents update and fetch waiting messages, and the contact sources resume.
    virtual void applicationDidBecomeActive();
    // Tracks the foreground's duration ("bgStart" when already in the background), then the agents update, the
    // badges are saved and the contact sources pause.
    virtual void applicationDidEnterBackground();
    // The foreground stopwatch starts; the monthly call statistics roll over when the month changed.
    virtual void applicationWillEnterForeground();
    // The quit deadline is now plus the grace period, at every call. The first call also tracks "appQuit", hangs
    // up every call, suspends the contact sources, lets the agents unregister, saves the history and the badges and
    // schedules a settings commit.
    virtual void beginTermination(uint32_t graceSeconds);
    // The agents register again; the deadline stays. Nothing without a termination begun.
    virtual void cancelTermination();
    // False until termination began; then true past the deadline, or once no agent is busy unregistering and no
    // call is live.
    virtual bool canQuit();
    // 2 while the platform has a usable network, else 0.
    virtual int32_t networkType();
    // The members of "provisioned/strings.json" in the data folder; empty when it is missing or not a JSON object.
    virtual qor::json::dict loadProvisionedStrings();
    // "<application id>.<name>".
    virtual qor::string makeAppScopedName(qor::array_const_ref<char> name);
    virtual qor::string getAppId();
    // "pushAppIdPrefix" followed by the application identifier; the purpose (clear for incoming calls) is the same
    // here, and a derived context may tell them apart.
    virtual qor::string getPushAppId(bool generalPurpose);
    // The path of a named data folder, its arguments expanded already: "data" the data folder, "previews" the folder
    // of that name inside it; empty for any other name.
    virtual qor::string folderNames(qor::array_const_ref<char> name, const qor::array<qor::string>& arguments,
                                    uint32_t flags);
    // "eulaAgreed" becomes "on", the settings are saved, the agents update, then the location engine is made.
    virtual void acceptEula();

    // Network change detection: a fresh look at the interfaces and the network type, compared with the ones kept
    // from the last change; only a difference reaches the agents, onNetworkParametersChanged and the listeners.
    // A failing networkType leaves everything as it was.
    void dispatchNetworkParametersChanged();
    // The one commit of the changes made in this pass of the loop: posted once until it has run.
    void settingsChanged() { scheduleSettingsCommit(); }
    // The owner's listener of the simulated microphone's end; false, the listener dropped, when the owner has one.
    bool addSimulatedMicrophoneListener(void* owner, qor::callback<void()> listener);
    void removeSimulatedMicrophoneListener(void* owner);
    // The communicator's DNS servers from "customDnsServers" ("system", "root", addresses with an optional port),
    // set only when the list differs from the current one.
    void applyCustomDnsServers();
    // The communicator's trusted roots: the "CERTIFICATE" and "TRUSTED CERTIFICATE" blocks of "trustedRootCerts".
    void applyTrustedRootCertificates();
    // The communicator's interface constraint from "networkConstraint"; a text naming no restricting type lifts it.
    void applyNetworkConstraint();
    // "lastKnownSsoToken" and "ssoTokenExpiry" from the agent.
    void onSsoTokenChanged();
    // Usage 0 incoming calls, 1 the rest, 0xFFFF both; the agents then get the tokens. Any other usage is ignored.
    void setPushToken(qor::array_const_ref<char> token, uint32_t usage);
    // The client certificate of the first enabled non-"gsm" account whose "host" is the address's host (case
    // ignored) and that has one; null without.
    qor::shared_ptr<const qor::public_key_cryptography::pem::binary_data>
    clientCertificateForAddress(const qor::network::address& address);
    // An "accountCreated" tracking entry for an account stored now for the first time.
    void trackAccountCreation(const Account::Xml& account, bool storedBefore);
    // "do.reset" in the data folder, which the next start reads.
    void requestReset();
    // With the marker a plain file: the platform reset and the ZRTP cache cleared; true when it ran.
    bool resetIfRequested();
    // The ZRTP cache the calls' media keys against starts anew with a new identifier: the one lent to the phone
    // environment, else the process's cache of the data folder.
    void resetZrtpCache();
    // The six contact-source titles by translation key, from their preference keys.
    qor::small_string_map<> contactSourceTitleStrings() const;
    // The installation's JSON file of that name; empty when it is missing or not JSON.
    static qor::json::value loadBundledJson(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name);
    // The global external provisioning request from the "globalExtProv" keys, completed as every request is; empty
    // before the catalogue.
    virtual WebService::Request getGlobalExtProvRequest();

    // One listener per owner: false, and the listener dropped, when the owner has one already.
    bool addNetworkChangeListener(void* owner, NetworkChangeListener listener);
    void removeNetworkChangeListener(void* owner) { mNetworkChangeListeners.remove(owner); }
    int32_t networkChangeListenerCount() const noexcept { return mNetworkChangeListeners.size(); }
    // What the SDK installs: the hook that initialisation runs once, and the factory of its settings interface.
    void setInitHook(qor::callback<void(Context&)> hook) { mInitHook = std::move(hook); }
    // Adds to the interfaces a call's media may use before the engine filters and orders them.
    void setNetworkHintCallback(InterfaceHint hint) { mNetworkHintCallback = std::move(hint); }
    // May reorder every snapshot of the machine's interfaces before the engine uses it; installing replaces.
    void setNetworkPriorityCallback(NetworkPriorityCallback callback)
    {
        mNetworkPriorityCallback = std::move(callback);
    }
    // What a call's network decision reads: the machine's interfaces, the route lookup, the hint above for the
    // account and channel, and the routing probe of the build settings.
    void fillCallNetworkView(qor::array_const_ref<char> accountId, const Rtp::HintAddresses::SignallingChannel& channel,
                             Call::NetworkView& out);
    void setPreferencesFactory(PreferencesFactory factory) { mPreferencesFactory = std::move(factory); }
    // What the factory made during init, handed over once; null without a factory or once taken.
    qor::auto_ptr<Preferences> takePreferences() noexcept { return std::move(mPreferences); }
    SipMessageCapture& getSipMessageCapture() noexcept
    {
        checkThread("Softphone::Context::getSipMessageCapture");
        return mSipMessageCapture;
    }

    // The provider's "buddyassets.xml" of the data folder; false when it does not load.
    bool loadBuddyAssets();
    // A Debug "Tracking" entry "prefkeyChange" with the key's name, value and level ("account" or "global").
    void trackPreferenceChange(qor::array_const_ref<char> name, qor::array_const_ref<char> value, bool accountLevel);

    // The engine's push processor; null until its create operation ran.
    const qor::shared_ptr<PushNotificationProcessor::Processor>& getPushNotificationProcessor() const noexcept
    {
        return mPushProcessor;
    }
    // Starts the product's reprovisioning checks; `done` runs once after their results came. The engine's own context
    // has none: false, `done` dropped.
    virtual bool startReprovisioning(qor::callback<void()> done);
    // A global provisioning document: its "modifications" / "prefKeys" change the keys an external source may; false,
    // with nothing changed, while canApplySettingsDocument refuses.
    virtual bool applyGlobalProvisioning(const qor::xml::tree& document);
    // The context's own placeholder values for every URL it expands: here the push application ids.
    virtual void addUrlParameters(qor::small_string_map<>& parameters);
    // True while the call repository holds no call.
    virtual bool isIdle();

    // Null until their create operations ran.
    Registrator::Agents* getAgents() noexcept
    {
        checkThread("Softphone::Context::getAgents");
        return mAgents.get();
    }
    SettingsProviders* getSettingsProviders() noexcept
    {
        checkThread("Softphone::Context::getSettingsProviders");
        return mSettingsProviders.get();
    }
    Tone::Manager* getToneManager() noexcept
    {
        checkThread("Softphone::Context::getToneManager");
        return mToneManager.get();
    }
    Tones::Factory* getTonesFactory() noexcept
    {
        checkThread("Softphone::Context::getTonesFactory");
        return mTonesFactory.get();
    }
    BadgeManager* getBadgeManager() noexcept
    {
        checkThread("Softphone::Context::getBadgeManager");
        return mBadgeManager.get();
    }
    BadgeAggregator* getBadgeAggregator() noexcept
    {
        checkThread("Softphone::Context::getBadgeAggregator");
        return mBadgeAggregator.get();
    }
    CallHandler* getCallHandler() noexcept
    {
        checkThread("Softphone::Context::getCallHandler");
        return mCallHandler.get();
    }
    CallHandlerAppInterface* getCallHandlerAppInterface() noexcept
    {
        checkThread("Softphone::Context::getCallHandlerAppInterface");
        return mCallHandlerAppInterface.get();
    }
    Contacts::ContactIndex* getContactIndex() noexcept override
    {
        checkThread("Softphone::Context::getContactIndex");
        return mContactIndex.get();
    }
    Contacts::Storage* getContactsStorage() noexcept
    {
        checkThread("Softphone::Context::getContactsStorage");
        return mContactsStorage.get();
    }
    EventHistory::ContactMatcher* getContactMatcher() noexcept override
    {
        checkThread("Softphone::Context::getContactMatcher");
        return mContactMatcher.get();
    }
    Rtp::Bridge::ControllerBase* getBridgeController() noexcept
    {
        checkThread("Softphone::Context::getBridgeController");
        return mBridgeController.get();
    }
    Security::Certificates::VerifierBase* getCertificateVerifier() noexcept
    {
        checkThread("Softphone::Context::getCertificateVerifier");
        return mCertificateVerifier.get();
    }
    const qor::array<MeterRecord>* getMeterRecords() const noexcept
    {
        checkThread("Softphone::Context::getMeterRecords");
        return mMeterRecords.get();
    }
    const BuddyAssets& getBuddyAssets() const noexcept
    {
        checkThread("Softphone::Context::getBuddyAssets");
        return mBuddyAssets;
    }
    const WebService::Request& getInvitationRequest() const noexcept
    {
        checkThread("Softphone::Context::getInvitationRequest");
        return mInvitationRequest;
    }

    // Start-up, the application's states and the housekeeping.
    // One step of init: its name (the operation it runs), whether it applies now (null: always) and what it does.
    struct InitStep
    {
        const char* name;
        bool (*applies)(Context& context);
        void (*run)(Context& context, const qor::xml::tree& document);
    };
    // The steps of init in their fixed order: later parts take earlier ones.
    static qor::array_const_ref<InitStep> initSteps() noexcept;
    // What the build calls itself and where it measures; the build options give the defaults.
    struct BuildSettings
    {
        // In the log's banner while "showTessaron" is off.
        qor::string vendorLabel;
        // The network meter's STUN server when "networkMeterStun" names none.
        qor::string meterStunHost;
        // A public IPv4 address: the interface that would route to it carries a call's signalling when the
        // channel names no address of its own.
        qor::string routingProbe;
    };
    static BuildSettings defaultBuildSettings();
    void setBuildSettings(BuildSettings settings) { mBuildSettings = std::move(settings); }
    // The quit deadline, microseconds of Unix time; the largest value until termination began.
    int64_t getQuitDeadline() const noexcept { return mQuitDeadline; }
    bool isAttachmentCleanupPending() const noexcept { return mAttachmentCleanupPending; }

    // A migration is done when its record has a child of its name; marking it gives that child the text "1".
    static bool isMigrationDone(const qor::xml::tree& record, qor::array_const_ref<char> name) noexcept;
    static void markMigrationDone(qor::xml::tree& record, qor::array_const_ref<char> name);
    // The provisioning document's "allowedExternalKeys" split at "," and trimmed, empty names kept: a document
    // without it leaves one empty name.
    void updateAllowedExternalKeys(const qor::xml::tree& document);
    const qor::array<qor::string>& getAllowedExternalKeys() const noexcept { return mAllowedExternalKeys; }
    // The document's "prefKeys" defaults, then its "addons" defaults.
    void applyProvisioningDefaults(const qor::xml::tree& document);
    // The "modifications" element's "prefKeys", then its "addons".
    void applyProvisioningModifications(const qor::xml::tree& modifications, bool externalOnly);
    // Each "prop" sets the default of the key it names; unknown keys are passed over.
    void applyPrefKeyDefaults(const qor::xml::tree& section);
    // Each "prop" switches its add-on by "default" and copies its child elements into the add-on's extra element.
    void applyAddonDefaults(const qor::xml::tree& section);
    // Each child names a key and gives its value, under "ref", "condition", "negate" and "action" ("overwrite",
    // "add" or "remove" of a comma-list item); only keys whose being allowed to the external source equals the
    // flag change. A key the catalogue marks read-only takes the value as its default too.
    void applyPrefKeyModifications(const qor::xml::tree& section, bool externalOnly);
    // Each "addon." child switches its add-on by "enabled" under "ref", "condition" and "negate", with "expires"
    // (0 when it is not a whole 32-bit number), and copies its child elements into the extra element.
    void applyAddonModifications(const qor::xml::tree& section);

    // The communicator's traffic classes from the keys: 11 "sipTosByte", 5 to 7 "rtcpTosByte", 8 and 10 "rtpTosByte",
    // 9 "videoRtpTosByte"; a text that is not a whole number gives 0.
    void applyTrafficClasses();
    // The communicator's TLS settings from the keys: the smallest moduli, the suites and curves (disabled ones off,
    // the enabled ones on and first in their order) and the version range ("1.0" to "1.2"; any other text gives
    // 1.0 for the minimum and 1.2 for the maximum). Starts from the settings it handed over last.
    void applyTlsSettings();

    // Posts, once until it has run, the commit: `applyChangedSettings`, the save, then every key's changed flag
    // cleared. Runs on the process loop.
    void scheduleSettingsCommit();
    // At start: the log facility and the SIP capture follow "sipTrafficLogging", "maxApplicationLogSize" and
    // "sipMessageCapture".
    void applyLogSettings();
    // What a commit runs before it saves: the owner's that set it last; an empty one removes only the same owner's.
    void setSettingsChangedHandler(const void* owner, qor::callback<void()> handler)
    {
        mSettingsChanged.set(owner, std::move(handler));
    }
    // Provisioned values by key name: written, and read-only keys get them as their value too.
    void applyPreferenceValues(const qor::small_string_map<>& values);
    // The contact store follows "contactSourceType": sources made for new ids, gone ids removed; then it hears of
    // the settings change in any case.
    void updateContactSources();
    // Each "contactNumberRewriter" child of the provisioning document gives the rules of the source its "source"
    // attribute names; a source whose rules changed is refreshed.
    void applyContactNumberRewriters(const qor::xml::tree& document);

    // Gives the provider's translation service the built-in string tables as its baseline; the application
    // may have added it already, and then the first one stays.
    void addTranslationBaseline(const qor::service_provider& services) const;

    // The process's redirect flows, made once in the registry's global layer; the living context attaches its call
    // repository to it.
    static Call::Redirection::Manager& redirectionManager();

    // The living context, or null; the translation service's callbacks reach it through this. A plain pointer of
    // the main thread, checked there.
    static Context* current() noexcept;

    const qor::stable_string& getApplicationId() const noexcept override
    {
        checkThread("Softphone::Context::getApplicationId");
        return mApplicationId;
    }
    // The identifier of this machine and application, made once per process from the platform's machine id.
    const qor::string& deviceIdentifier() const;
    // Its first eight characters.
    qor::string deviceTag() const;
    // The installation's identifier from "installationID.json" in the data folder, made on first use; empty when the
    // file cannot be made or read, and then tried again by the next call.
    qor::string getInstallationId() const;
    // Empties the storage tree but for the theme folders, the installation identifier and the application's
    // persistent store; before the stores open.
    void doPlatformReset();
    // The application's name shown to users, and the product name and version of its build, given at start.
    void setApplicationNames(qor::string displayName, qor::string productName, qor::string version);
    // The build number templates read as "build"; 0 until set.
    void setBuildNumber(int32_t number) noexcept { mBuildNumber = number; }
    // The source revision of the build, which reports carry; empty until set.
    void setBuildRevision(qor::string revision) { mBuildRevision = std::move(revision); }
    ApplicationNames getApplicationNames() const
    {
        return {mDisplayName, mProductName, mVersion, mBuildRevision, mBuildNumber};
    }
    // "userAgentOverride", else its default, expanded as a URL template with the account's values (secrets masked);
    // without either the built-in text.
    qor::string makeUserAgent(const qor::xml::tree& account) const override;
    InstallationNames getInstallationNames() const override;
    // "product/version (build N; platform platform-version; cpu)".
    qor::string makeDefaultUserAgent() const;
    // What the account publishes about this installation.
    DeviceIdentity deviceIdentity(const Account::Xml& account) const override;
    // The device's situation as number rewriting sees it; nothing is known of it yet.
    const NumberRewriting::Context& getNumberRewritingContext() const noexcept override
    {
        checkThread("Softphone::Context::getNumberRewritingContext");
        return mNumberRewritingContext;
    }
    // The main dial plan of dialled numbers: "rewriting.xml" in the data folder over the installation's
    // "rewritingDefaults.xml"; made unloaded on first use.
    NumberRewriting::PersistentRewriter& getNumberRewriter() override;
    // The callers' rules: "incomingCallRewriting.xml" in the data folder over the installation's
    // "incomingCallRewritingDefaults.xml"; made unloaded on first use.
    NumberRewriting::PersistentRewriter& getIncomingCallRewriter();
    // Whether a rule of the loaded main dial plan, else of an enabled account's "rewriting", overrides the location
    // policy with one other than "none".
    bool rewritersNeedLocation();
    PreferenceKeys::Settings* getSettings() noexcept override
    {
        checkThread("Softphone::Context::getSettings");
        return mSettings.get();
    }
    // Null before createPreferenceKeys.
    PreferenceKeys::Keys* getPreferenceKeys() noexcept override
    {
        checkThread("Softphone::Context::getPreferenceKeys");
        return mPreferenceKeys.get();
    }

    // Made on first use.
    Account::Factory& getAccountFactory() override;
    bool canPlaceCellularCalls() const noexcept { return true; }
    // A new account (no id, or one the settings lack) gets its first values before it is added.
    bool storeAccount(Account::Xml& account);
    bool addOrUpdateAccount(Account::Xml& account) override { return storeAccount(account); }
    void applyAccountChanges() override;
    // No application shows them here; a product's context does.
    void showMessage(qor::array_const_ref<char>, qor::array_const_ref<char>) override {}
    void showImportedAccount(qor::array_const_ref<char>) override {}
    // Made by createSipinfoManagement; null before.
    SipinfoManagement::Interface* getSipinfoManagement() noexcept { return mSipinfoManagement.get(); }
    // Whether a provisioning result may be applied now; the application may hold results back.
    bool canApplyProvisioning() override { return true; }
    // A URL template expanded with a copy of the parameters that the push application ids join, the computed
    // values and a new empty store.
    qor::string replaceUrlParameters(qor::array_const_ref<char> text, bool secure, WebService::Encoding encoding,
                                     const qor::xml::tree& account, const WebService::Parameters* parameters) override;
    // The expansion with the living context's computed values and the caller's store, which keeps what "store"
    // writes; without a living context nothing is computed.
    static qor::string replaceUrlParametersStatic(bool reveal, WebService::Encoding encoding,
                                                  qor::array_const_ref<char> text, const qor::xml::tree& account,
                                                  const WebService::Parameters* parameters,
                                                  WebService::Parameters& store);
    // Appends the computed template value of the name ("uniqueid", "installid", "appid", "version", "locale",
    // "utcTime" ...) and answers true; false for a name that is not computed.
    bool urlParameterValue(qor::string& out, qor::array_const_ref<char> name);
    // Loaded from the preference "doNotDisturb" on first use; needs the catalogue.
    DoNotDisturb::Schedule& globalDndSchedule() override;

    // The network access of the engine's requests: the communicator of the parts.
    qor::network::communicator2& getAgentContext() override
    {
        checkThread("Softphone::Context::getAgentContext");
        return *mCommunicator;
    }
    // Null until the country-code detection gives one; set it before init, which hands it to quick dial.
    CountryCode::Detector* getCountryCodeDetector() noexcept override
    {
        checkThread("Softphone::Context::getCountryCodeDetector");
        return mCountryCodeDetector.get();
    }
    void setCountryCodeDetector(qor::auto_ptr<CountryCode::Detector> detector);
    // "qdimages" in the user data folder, made on first use.
    QuickDial::PortraitStorage& getPortraitStorage();
    // The call recordings' folder; null until the platform's context made it.
    Recorder::FileStorage* getRecorderStorage() const noexcept { return mRecorderStorage.get(); }
    // What records the calls into that folder, made with it at start-up; null without one.
    Recorder::Factory* getRecorderFactory();
    DialAction::Storage* getDialActionStorage() const noexcept { return mDialActionStorage.get(); }
    // Null while the preference "networkMeterEnabled" is off.
    NetworkMeter::Base* getNetworkMeter() const noexcept { return mNetworkMeter.get(); }
    QuickDial::Storage* getQuickDialStorage() noexcept
    {
        checkThread("Softphone::Context::getQuickDialStorage");
        return mQuickDialStorage.get();
    }
    // The engine's parts that the registration agents reach.
    Call::Repository* getCallRepository() noexcept override
    {
        checkThread("Softphone::Context::getCallRepository");
        return mCallRepository.get();
    }
    FileTransfer::Repository* getFileTransferRepository() noexcept override
    {
        checkThread("Softphone::Context::getFileTransferRepository");
        return mFileTransferRepository.get();
    }
    // What the call objects hand their results to; null before createEventProcessor.
    EventHistory::EventProcessor* getEventProcessor() noexcept
    {
        checkThread("Softphone::Context::getEventProcessor");
        return mEventProcessor.get();
    }
    EventHistory::Storage* getEventHistoryStorage() noexcept override
    {
        checkThread("Softphone::Context::getEventHistoryStorage");
        return mEventHistoryStorage.get();
    }
    Messaging::TransportFactory* getMessagingFactory() noexcept override
    {
        checkThread("Softphone::Context::getMessagingFactory");
        return mMessagingFactory.get();
    }
    // What the phone user agents of the SIP accounts are made over.
    Siphone::Shared* getPhoneEnvironment() noexcept override
    {
        checkThread("Softphone::Context::getPhoneEnvironment");
        return mPhoneEnvironment;
    }
    const qor::shared_ptr<qor::network::sip::layer::abstract_transport>& getSipTransport() const noexcept override
    {
        checkThread("Softphone::Context::getSipTransport");
        return mSipTransport;
    }
    // Made on first use.
    Subscription::Manager& getSubscriptionManager() override;
    // Null while messaging activation is not configured.
    Messaging::ActivationAgent* getMessagingActivationAgent() noexcept override
    {
        checkThread("Softphone::Context::getMessagingActivationAgent");
        return mMessagingActivationAgent.get();
    }
    // The platform's permission service of the registry's global layer; null without one.
    PermissionManager* getPermissionManager() override;

    // The platform's location source: the empty engine unless one was set.
    LocationEngine& getLocationEngine() override;
    void setLocationEngine(qor::auto_ptr<LocationEngine> engine);
    // The single sign-on agent; null while none was set.
    Sso::AgentBase* getSsoAgent() noexcept override
    {
        checkThread("Softphone::Context::getSsoAgent");
        return mSsoAgent.get();
    }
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

    // The members stand in the reverse of the order in which they go: a part is declared after what it uses,
    // so that it is deleted first. The destructor's body drops, before that, what has to go earlier.
private:
    // The accessors' thread, the one that made the context: checked in the checked builds.
    void checkThread([[maybe_unused]] const char* accessor) const noexcept
    {
        QOR_THREAD_CHECK(mThread.here(), accessor, "the engine context's thread");
    }

    qor::thread::affinity mThread;
    qor::stable_string mApplicationId;
    NumberRewriting::EmptyContext mNumberRewritingContext;
    qor::array_map<void*, NetworkChangeListener> mNetworkChangeListeners;
    qor::callback<void(Context&)> mInitHook;
    // Released after every part, which may post to the loop until it goes.
    qor::message_loop mMessageLoop;
    SipMessageCapture mSipMessageCapture;
    qor::network::communicator2* mCommunicator;
    Siphone::Shared* mPhoneEnvironment;
    qor::shared_ptr<qor::network::sip::layer::abstract_transport> mSipTransport;

protected:
    qor::auto_ptr<PreferenceKeys::Settings> mSettings;
    // Declared after the settings, so that the keys go before their container.
    qor::auto_ptr<PreferenceKeys::Keys> mPreferenceKeys;

    // The parts that create operations make: a derived context that makes one differently sets it here.
    qor::auto_ptr<SettingsProviders> mSettingsProviders;

private:
    qor::auto_ptr<NumberRewriting::PersistentRewriter> mNumberRewriter;
    qor::auto_ptr<NumberRewriting::PersistentRewriter> mIncomingCallRewriter;
    // What the repository the context makes for itself reads of the engine; declared before it, so it outlives it.
    CallEnvironment mCallEnvironment;
    qor::auto_ptr<Call::Repository> mCallRepository;
    qor::auto_ptr<FileTransfer::Repository> mFileTransferRepository;
    qor::auto_ptr<Messaging::TransportFactory> mMessagingFactory;

protected:
    qor::auto_ptr<Rtp::Bridge::ControllerBase> mBridgeController;

private:
    qor::auto_ptr<EventHistory::Storage> mEventHistoryStorage;

protected:
    // The storage takes the place of the one before, which goes, with the settings and the incoming-call rules the
    // context gave that one.
    void replaceEventHistoryStorage(qor::auto_ptr<EventHistory::Storage> storage);
    // The phones made over the constructed context, for a context made without them; before `init` only, and once.
    // They outlive the context.
    void setPhoneEnvironment(Siphone::Shared& phones);

protected:
    qor::auto_ptr<EventHistory::EventProcessor> mEventProcessor;
    qor::auto_ptr<Recorder::FileStorage> mRecorderStorage;
    // Over `mRecorderStorage`, made right after it.
    qor::auto_ptr<Recorder::StorageFactory> mRecorderFactory;
    qor::auto_ptr<LocationEngine> mLocationEngine;
    qor::auto_ptr<Tones::Factory> mTonesFactory;
    qor::auto_ptr<Tone::Manager> mToneManager;
    // The detector's rules ("ccmatching.xml" over "ccmatchingDefaults.xml"); declared first, it outlives the detector.
    qor::auto_ptr<NumberRewriting::PersistentRewriter> mCountryCodeRewriter;
    qor::auto_ptr<CountryCode::Detector> mCountryCodeDetector;
    qor::auto_ptr<SipinfoManagement::Interface> mSipinfoManagement;
    qor::auto_ptr<ProvlinkManagement::Default> mProvlinkManagement;
    qor::auto_ptr<ConfigurationManagement::Default> mConfigurationManagement;
    qor::auto_ptr<qor::array<MeterRecord>> mMeterRecords;
    BuddyAssets mBuddyAssets;
    qor::auto_ptr<NetworkMeter::Base> mNetworkMeter;
    qor::auto_ptr<QuickDial::PortraitStorage> mPortraitStorage;
    qor::auto_ptr<Security::Certificates::VerifierBase> mCertificateVerifier;
    qor::auto_ptr<DoNotDisturb::Schedule> mGlobalDndSchedule;
    qor::auto_ptr<Tracking::TrackerList> mTrackers;
    // Made anew by createTrackers; told of every change of the active account.
    qor::auto_ptr<Tracking::Engine> mTrackingEngine;
    qor::auto_ptr<OAuth::AccountManagers> mOAuthAccountManagers;
    qor::auto_ptr<Contacts::Storage> mContactsStorage;
    qor::auto_ptr<Contacts::ContactIndex> mContactIndex;
    qor::auto_ptr<Sso::AgentBase> mSsoAgent;
    qor::auto_ptr<Contacts::TessaronContactSync> mContactSync;
    qor::auto_ptr<Subscription::Manager> mSubscriptionManager;

private:
    // The names an account's identity carries, which its agent reads as it unregisters, in the context's end too:
    // above the agents, so that they outlive them.
    qor::string mDisplayName;
    qor::string mProductName;
    qor::string mVersion;
    qor::string mBuildRevision;
    int32_t mBuildNumber = 0;

protected:
    // Above the agents, which ask for the network as they go.
    qor::shared_ptr<qor::network::interface_detector_base> mInterfaceDetector;
    int32_t mNetworkLooks = 0;
    bool mNetworkLookTaken = false;
    qor::network::interface_snapshot mLookedInterfaces;
    qor::auto_ptr<Registrator::Agents> mAgents;
    qor::auto_ptr<CallHandler> mCallHandler;
    InterfaceHint mNetworkHintCallback;
    NetworkPriorityCallback mNetworkPriorityCallback;
    qor::auto_ptr<Account::Factory> mAccountFactory;
    qor::auto_ptr<QuickDial::Storage> mQuickDialStorage;
    qor::auto_ptr<ActionButtons::Storage> mActionButtonsStorage;
    qor::auto_ptr<DialAction::Storage> mDialActionStorage;
    WebService::Request mInvitationRequest;
    qor::auto_ptr<Messaging::ActivationAgent> mMessagingActivationAgent;
    qor::auto_ptr<ChimeClient> mChime;
    // The engine's own are the empty ones; a product's context puts the application's in their place.
    qor::auto_ptr<Contacts::Source::Office365AppInterface> mOffice365AppInterface;
    qor::auto_ptr<Contacts::Source::GoogleAppInterface> mGoogleAppInterface;
    qor::auto_ptr<BadgeManager> mBadgeManager;
    qor::xml::tree mTrackingSettings;
    qor::auto_ptr<qor::network::sentry_client> mIncidentReporter;
    qor::auto_ptr<CallHandlerAppInterface> mCallHandlerAppInterface;
    qor::auto_ptr<CallRecordingsUploader> mRecordingsUploader;
    // What the destructor drops by hand before the parts go.
    qor::auto_ptr<EventHistory::ContactMatcher> mContactMatcher;
    qor::auto_ptr<BadgeAggregator> mBadgeAggregator;
    qor::shared_ptr<PushNotificationProcessor::Processor> mPushProcessor;

public:
    // Applying a provisioning document beyond its keys and add-ons.
    // The list sections, tagged "extProv" for the external source and "provisioning" otherwise, then the masked
    // log line, the contact number rewriters and the provisioned translations.
    void applyProvisionedLists(const qor::xml::tree& document, bool external);
    // Provisioned default rules apply only while the rewriter has no rule file, even an empty one.
    void applyRewriterDefaults(NumberRewriting::PersistentRewriter& rewriter, const qor::xml::tree& rules);
    // Replaces the rules when the element has a name and its "condition" (with "negate") holds for the present
    // rules written as compact XML.
    void applyRewriterModifications(NumberRewriting::PersistentRewriter& rewriter, const qor::xml::tree& rules);
    // The country-code matching rules: "ccmatching.xml" in the data folder over "ccmatchingDefaults.xml"; made
    // unloaded on first use.
    NumberRewriting::PersistentRewriter& getCountryCodeRewriter();
    // "condition" tested against the reference, inverted by a "negate" that is neither empty nor "0"; true without.
    static bool provisionedConditionHolds(const qor::xml::tree& element, qor::array_const_ref<char> reference);
    // Null until createStunPinger made it.
    STUN::ServerPinger* getStunPinger() noexcept { return mStunPinger.get(); }
    // Null until createTrackers made it.
    const Tracking::Engine* trackingEngine() const noexcept { return mTrackingEngine.get(); }

protected:
    qor::auto_ptr<STUN::ServerPinger> mStunPinger;

private:
    int32_t mRefCount = 0;
    PreferencesFactory mPreferencesFactory;
    // Declared after the keys it reads, so that it goes first.
    qor::auto_ptr<Preferences> mPreferences;
    qor::array_map<void*, qor::callback<void()>> mProvisioningListeners;
    qor::time::stopwatch mForegroundStopwatch;

protected:
    PushToken::TokenSet mPushTokens;
    bool mActive = false;
    bool mInBackground = true;
    bool mTerminating = false;

private:
    void commitSettings();
    // Drops the contact sync before the store or SSO agent it holds goes; whether there was one.
    bool dropContactSync();
    // The calls of every group that are not in a final state, walked as the agents walk them.
    int32_t countLiveCalls() const;
    // The upgrade sequence over every account of the settings but those imported, written back where it changed
    // something.
    void sanitizeAccounts();
    // The agent of the account active now, or null, handed to the parts that follow it.
    void followActiveAgent();
    bool isAllowedExternalKey(qor::array_const_ref<char> name) const noexcept;
    // Each account's auto-answer switches from the global permission and its own "autoAnswerEnabled", merged as
    // defaults so that values set by stronger sources stay.
    void migrateAutoAnswer();
    // In batches, until the storage lists none or could remove none of a batch.
    void removeOrphanAttachmentFiles(EventHistory::Storage& storage);
    void migrateRecordingReferences(EventHistory::Storage& storage);

    int64_t mQuitDeadline = INT64_MAX;
    qor::string mLocaleTexts[2];
    bool mAttachmentCleanupPending = true;
    qor::array_map<void*, qor::callback<void()>> mSimulatedMicrophoneListeners;
    qor::array<qor::string> mAllowedExternalKeys;
    // What applyTlsSettings handed the communicator last: the communicator keeps no copy to read back.
    qor::network::tls_settings mTlsSettings;
    qor::owned_callback<void()> mSettingsChanged;
    bool mCommitPosted = false;
    bool mLoopbackCountsAsNetwork = false;
    // What the last dispatch that found a change saw; empty and 0 at start.
    qor::network::interface_snapshot mKeptInterfaces;
    int32_t mKeptNetworkType = 0;
    qor::message::sender mPeriodicTimer;
    // Start-up, the application's states and the housekeeping.
    BuildSettings mBuildSettings = defaultBuildSettings();
    bool mInitStarted = false;
    void writeBanner();
    void trackAppStart();
    // Gives each account's busy-lamp list of the older form its sources once per settings document.
    void migrateBlfSources();
    // The phone environment's interface rating: the SDK's hint first, then the media's filter and order.
    void installHintAddressCallback();
    // The platform's view of the interfaces and routes, made on first use.
    qor::network::interface_detector_base& interfaceDetector();
    // A call's state changed: its event is written when the database holds an older form of it.
    void onCallStateChanged(const EventHistory::EventPointer<EventHistory::CallEvent>& event, Call::State::Type state);
    // At most 50 orphan attachments: each file deleted where it lies inside the storage, then its row.
    struct OrphanBatch
    {
        int32_t found = 0;
        int32_t removed = 0;
    };
    OrphanBatch removeOrphanAttachmentBatch(EventHistory::Storage& storage);
    void deleteExpiredMessages();
};

// The platform's context: the parts that depend on the desktop (settings under the machine's key, the system's
// certificate check, GeoClue2 location, codecs, recordings, folders) and its own incident filter. Runs on the engine's
// loop thread; the program owns it.
class PlatformContext : public Context
{
public:
    // Discards what it receives: its filter only decides which general and engine entries are made for the log,
    // Debug ones while "sipTrafficLogging" is on. Main thread; owned by the platform context.
    class IncidentConsumer final : public qor::incident::consumer
    {
    public:
        IncidentConsumer() : consumer(createFilter(false)) {}
        void consume(const qor::shared_ptr<const qor::incident::entry>&) override {}
        // General and engine entries from Debug up when detailed, else from Info up.
        static qor::incident::filter createFilter(bool detailed);
        void updateFilter(bool detailed) { set_filter(createFilter(detailed)); }
    };

    using Context::Context;

    bool createSettings() override;
    // GeoClue2 on the system bus when a location policy asks for location ("locationPolicy" or "regLocationPolicy"
    // other than "none", or a rewriting rule that needs it), unless an engine is set; then the engine context's.
    void createLocationEngine() override;
    // The call importer over the event-history storage; this platform keeps no older recordings folder.
    qor::auto_ptr<EventHistory::LegacyImporter> createLegacyHistoryImporter() override;
    // The platform's call handler over the application interface (made first when missing), unless one exists.
    void createCallHandler() override;
    // The engine's matcher over the context's contact parts, unless one was made.
    void createContactMatcher() override;
    // A new system verifier in place of the one before, verifying as "verifyCerts" says now.
    void createCertificateVerifier() override;
    // The numbers split at "," and trimmed, pieces that are not whole numbers skipped, each known number one
    // descriptor in the text's order (0 PCMU, 3 GSM, 8 PCMA, 9 G.722, 18 G.729A, 102 iLBC, 103 Opus, 107 AMR-WB).
    qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> createAudioCodecs(qor::array_const_ref<char> numbers) override;
    // Fills all of `key` with the key of a stored file for the label: the same in every run on this machine and
    // build, derived at run time from the build's secret, the label and the machine's id, and never stored.
    static void deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key);
    // The engine context's walk; then the log file follows "sipTrafficLogging" and "maxApplicationLogSize" when
    // either changed, and the incident filter "sipTrafficLogging".
    void applyChangedSettings() override;
    // The recordings' storage over the shared data folder, once.
    void createRecorderStorage() override;
    // By "historyStorageType", compared exactly: "sql" the database "eventHistory.db" in the data folder, with
    // SQLite's temporary files in the temporary folder; "confidentialsql" the encrypted "eventHistory.sdb" there under
    // the machine-bound key of the label "EventHistory", the plain database deleted; anything else the empty storage.
    // It replaces the storage of the parts.
    void createEventHistoryStorage() override;
    // "shared", "downloads" and "recording" ("external": the shared folder; a name: that ".wav" file there); any
    // other name the engine context's.
    qor::string folderNames(qor::array_const_ref<char> name, const qor::array<qor::string>& arguments,
                            uint32_t flags) override;
    // The running SDK implementation's application shows its restart prompt with the translation of
    // "new_translations_available"; nothing without one.
    void notifyTranslationsChanged() override;
    // The sound-file player of the file at the rate, once or looping; one without audio when the file cannot be read.
    qor::auto_ptr<ToneGenerator::Base> createToneGenerator(const qor::filesystem2::path& soundFile, int32_t sampleRate,
                                                           bool loop) override;
    // This platform's ringing, playback and recording sub-controllers for the controller.
    void makeBridgeControllerParts(Rtp::Bridge::SubControllerHost& controller,
                                   Rtp::Bridge::ControllerComponents& components) override;
    // The engine's start, timed in the incident "Initialization", with the location engine installed before any agent
    // subscribes, the recordings' storage, the log file and the incident filter; then a new media bridge controller
    // with this context's sub-controllers, the main dial plan is loaded, the accounts' old dialling settings become
    // rules, and the engine enters the foreground.
    bool init(const qor::xml::tree& document = qor::xml::tree()) override;

    const IncidentConsumer& incidentConsumer() const noexcept { return mIncidentConsumer; }

private:
    // The log file follows "sipTrafficLogging" and "maxApplicationLogSize".
    void applyLogFile();

    IncidentConsumer mIncidentConsumer;
};

// A URL template expanded by the living context, secrets revealed and values inserted as they are; without a
// context only the account's properties and the parameters are filled.
qor::string replaceUrlParametersPlain(qor::array_const_ref<char> text, const qor::xml::tree& account,
                                      const WebService::Parameters* parameters);
// The build, the device and, once a living context has its keys, the installation, do-not-disturb, the incoming-calls
// modes of the settings and of each account (with the agents) and the push tokens, as attributes of a report.
void fillApplicationInfo(qor::incident::hidden::log& entry);
// The device and application as the living context's template values give them, in one object of strings.
qor::json::dict makeDeviceDescription();
// The living context's settingsChanged; throws without one.
void scheduleSettingsCommit();
// The text form of a switch key: "on" or "off".
qor::string onOffText(bool on);
// The key's text in the user's locale, filled with the arguments; with a count, its plural form for the count.
// Empty when the key has no text or there is no translation service.
qor::string translate(qor::array_const_ref<char> key, qor::array<Translations::ArgumentValue> arguments = {},
                      qor::optional<int32_t> count = {});
} // namespace Softphone
