// The agent of a SIP account: the agent base with its twelve feature parts, the account's phone user agent and
// its BroadSoft clients.
#pragma once

#include "FileTransfer/FileTransfer_Base.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithDialogInfo.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPush.h"
#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"
#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_AgentWithRlsPresence.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "broadsoft/Broadsoft_Xsi_Anywhere.h"
#include "core/qor_array_map.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"
#include "crypto/qor_random_uniform.h"
#include "sip/qor_net_sip_layer_feature_tags.h"
#include "sipua/Sip_Settings.h"

#include <cstdint>

namespace Broadsoft
{
class Dfks;
}
namespace Rtp
{
struct Settings;
}
namespace Sip
{
class NonStandardHeaders;
class OutgoingTextMessage;
struct TextMessage;
class Subscription;
class UserAgent;
} // namespace Sip
namespace qor
{
class handle;
}

namespace FileTransfer
{
class Msrp;
}

namespace Registrator
{
// What a peer's feature tags say it can do; a list keeps one entry per kind, sorted by kind. A value, held in the
// agent's list of a peer.
struct PeerCapability
{
    enum Kind : int32_t
    {
        video = 1,
        messaging = 2,
    };
    // 0 the tag is absent, 1 not supported, 2 supported.
    int32_t kind = 0;
    int32_t value = 0;

    friend bool operator==(const PeerCapability&, const PeerCapability&) = default;
};

// The agent of a SIP account: the agent base with its feature parts and the account's phone user agent. Runs on the
// engine's loop thread; the agents collection owns it.
class Agent : public AgentBase,
              public AgentWithNuvel,
              public AgentWithBalance,
              public AgentWithRlsPresence,
              public AgentWithGsmFunctions,
              public AgentWithRegistration,
              public AgentWithSmartContacts,
              public AgentWithPushTokenReporter,
              public AgentWithExternalProvisioning,
              public AgentWithPushNotificationReporter,
              public AgentWithDialogInfo,
              public AgentWithPush,
              public AgentWithRemovalReporter
{
public:
    Agent(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
          const Account& account, PresenceHolder* presenceHolder);
    // Silent from its first step: the notifications are cleared before the features unregister.
    ~Agent() override;

    // Rebuilds the user agent after an account or security change while the account is not registered.
    void refresh() override;
    // To the event's target through the user agent; while the account must register first, a call that waits
    // for the registration. Null without a user agent or a target that does not parse.
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media) override;
    // The next call the user agent queued, its event made for the account; null without one.
    qor::auto_ptr<Call::Base> readIncomingCall() override;
    // The next MSRP file offer the user agent queued, with a new incoming history event; null without one.
    qor::auto_ptr<FileTransfer::Base> readIncomingFileTransfer() override;
    // PushHandshake while the push relay carries the account's incoming calls; else the registration's state,
    // as reported (which stays Registered during a refresh) or as it really is.
    AgentState getCurrentState() const override;
    AgentState getCurrentRealState() const;
    bool isReadyForIncomingCalls() const override;
    bool isReadyForOutgoingCalls() const override;
    bool hasMsrpHost() const override;
    // Ends the account's unfinished calls first.
    void onAccountRemoved() override;
    // Writes the account's "immediateDnd" from the user's side and applies it; the current value changes nothing.
    void setImmediateDnd(bool on) override;
    // Null detaches; nothing without a user agent.
    void setPresence(::Presence* presence);
    // The MESSAGE goes through the user agent; without one it is dropped and the result is null.
    qor::auto_ptr<Sip::OutgoingTextMessage> createOutgoingMessage(qor::auto_ptr<Sip::TextMessage> request);
    // A number becomes an address at the account's host; known capabilities are copied, and a query goes out
    // for an unknown peer or when asked to refresh. False without a user agent.
    bool getPeerCapabilities(qor::string& contact, qor::array<PeerCapability>& capabilities, bool refresh);
    // A peer whose capabilities changed, as the agent hands them out. A value.
    struct ChangedPeer
    {
        qor::string address;
        qor::array<PeerCapability> capabilities;
    };
    // The peers whose capabilities changed since the last call, with what they are now.
    void takeChangedPeerCapabilities(qor::array<ChangedPeer>& out);
    // A message from the incoming transport: processed, stored and notified.
    void handleIncomingMessage(Softphone::Messaging::IncomingTransport::Base* transport,
                               const MessageEventPointer& event) override;
    // Notifies the next file offer the user agent queues, at once when one waits; nothing without a user agent.
    void armIncomingFileTransfer();
    // Kept for the REGISTER's "X-Location" header.
    void setLocation(qor::optional<Softphone::Location> location) override;
    qor::optional<Softphone::Location> getLocation() const override;
    // A username and a host (a name, or a numeric address other than the unspecified one).
    bool isAccountValid(const Account& account) const override;
    // "sips" over TLS, else "sip".
    qor::string getUriScheme() const override;

    AgentWithNuvel* getAgentWithNuvel() override;
    const AgentWithNuvel* getAgentWithNuvel() const override;
    AgentWithBalance* getAgentWithBalance() override { return this; }
    const AgentWithBalance* getAgentWithBalance() const override { return this; }
    AgentWithPresence* getAgentWithPresence() override { return this; }
    const AgentWithPresence* getAgentWithPresence() const override { return this; }
    AgentWithGsmFunctions* getAgentWithGsmFunctions() override { return this; }
    const AgentWithGsmFunctions* getAgentWithGsmFunctions() const override { return this; }
    AgentWithRegistration* getAgentWithRegistration() override { return this; }
    const AgentWithRegistration* getAgentWithRegistration() const override { return this; }
    AgentWithSmartContacts* getAgentWithSmartContacts() override { return this; }
    const AgentWithSmartContacts* getAgentWithSmartContacts() const override { return this; }
    AgentWithPushTokenReporter* getAgentWithPushTokenReporter() override { return this; }
    const AgentWithPushTokenReporter* getAgentWithPushTokenReporter() const override { return this; }
    AgentWithExternalProvisioning* getAgentWithExternalProvisioning() override { return this; }
    const AgentWithExternalProvisioning* getAgentWithExternalProvisioning() const override { return this; }
    AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() override { return this; }
    const AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() const override { return this; }
    AgentWithDialogInfo* getAgentWithDialogInfo() override { return this; }
    const AgentWithDialogInfo* getAgentWithDialogInfo() const override { return this; }
    AgentWithPush* getAgentWithPush() override { return this; }
    const AgentWithPush* getAgentWithPush() const override { return this; }
    AgentWithRemovalReporter* getAgentWithRemovalReporter() override { return this; }
    const AgentWithRemovalReporter* getAgentWithRemovalReporter() const override { return this; }

    // The registration part's hooks.
    int32_t getActualExpires() const override;
    // True while an unregistration is under way and will report later.
    bool doUnregister() override;
    void doRegister() override;
    // With the balance in the registration's answers, a new REGISTER while registered; else the balance part's.
    void refreshBalance(bool reschedule) override;
    // The presence part's hooks: the account's "presenceMethod", and the user agent let go of the presence.
    bool isPresenceEnabled() const override;
    void detachPresenceHolder() override;
    Siphone::UserAgent<Siphone::Sip>* findSiphone() override { return mSiphone.get(); }
    Broadsoft::Xsi::Features* findXsiUserClient() override { return mXsiUser.get(); }
    Siphone::UserAgent<Siphone::Sip>* siphone() override { return mSiphone.get(); }

    // The base's check, the pushed messages' purge and the dialog subscriptions' heartbeat, then a BroadSoft
    // refresh when external provisioning ran since the last one.
    void periodicCheck() override;
    // The outgoing calls that wait for the registration's outcome.
    int32_t delayedCallCount() const noexcept { return mDelayedCalls.size(); }
    // Builds or keeps the phone user agent for the current account, with its bindings and extra headers.
    void setUpUserAgent();
    // The bindings saved in the account's "sipRegistrationState"; fresh ones when it has none.
    Sip::Settings::RegistrationState loadRegistrationState() const;
    // Into the agent's account and the settings document, saved within a minute.
    void saveRegistrationState(const Sip::Settings::RegistrationState& bindings);
    // Whether the account's settings moved away from the running user agent's while it is registered; the
    // difference is logged with secrets shown as "<redacted>".
    bool mustUnregisterBeforeReregistration() const;
    // A Timing entry for the attempt whose start the registration part recorded, once: the start is cleared.
    void reportRegistrationTiming(bool success);
    // The calls that waited for the registration's outcome, newest first: made once registered, else ended.
    void settleDelayedCalls(AgentState state);
    // A registrar's redirect is followed this often per window; beyond that it counts as a failure.
    static constexpr int32_t redirectLimit = 3;
    static constexpr double redirectWindowSeconds = 600;
    // A redirect's "maddr" that is a host with an optional port and nothing else.
    static bool isPlainHostPort(qor::array_const_ref<char> text) noexcept;
    // The first difference of two settings trees as a path; the values of secret attributes as "<redacted>".
    static qor::string differencePath(const qor::xml::tree& running, const qor::xml::tree& next);

    // A new subscription under a fresh id of 8 letters; empty when the manager refuses it.
    qor::string addExternalSubscription(Softphone::Subscription::Request request,
                                        Softphone::Subscription::DataCallback data,
                                        Softphone::Subscription::StateCallback state);
    qor::array<qor::string> getExternalSubscriptionIds() const;
    bool removeExternalSubscription(qor::array_const_ref<char> id);
    void resetExternalSubscriptions(Softphone::Subscription::ResetType type);

    // What a call event dials: the rewritten target with its post-dial digits cut off, as "rewrittenTransportUri" on
    // the event, and whether the call is forced off-net or goes to a smart contact's address. A value, made for one
    // call.
    struct DialTarget
    {
        qor::string text;
        qor::string postDial;
        bool offnet = false;
        bool smart = false;
    };
    static DialTarget dialTargetOf(AgentBase& agent, Softphone::EventHistory::CallEvent& call);
    // The "offnet" or "smart" URI parameter, and the event's "smart" mark.
    static void markDialTarget(const DialTarget& target, Sip::UriParts& uri, Softphone::EventHistory::CallEvent& call);
    // Whether an extra header may go into a message: false, with a Warning entry naming it, for one whose name is no
    // token or whose value holds a line break or NUL, since it would write lines of its own.
    static bool acceptsHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    // Sets an extra header in the table, refusing one that would break the message (a Warning entry).
    static void setHeaderIn(Sip::NonStandardHeaders& headers, qor::array_const_ref<char> method,
                            qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name,
                            qor::array_const_ref<char> value);
    static void removeHeaderIn(Sip::NonStandardHeaders& headers, qor::array_const_ref<char> method,
                               qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name);
    // Cuts the post-dial digits off a target and returns them.
    static qor::string cutPostDialDigits(qor::string& target);
    // The custom headers of a call event that cannot break the INVITE.
    static qor::xml::trees safeCustomHeaders(const Softphone::EventHistory::CallEvent& call);
    // What a call records when the account requires encryption that its media cannot have: the status a peer
    // gives media it refuses.
    static constexpr const char* unencryptableCallCode = "488";
    // Logs why the agent's account refuses a call whose media would go unencrypted.
    static void logUnencryptable(const AgentBase& agent);
    // The outgoing call of the event failed before any request when the account's outgoing media cannot be
    // encrypted as it requires; null when the call may go.
    static qor::auto_ptr<Call::Base> refusedUnencrypted(const AgentBase& agent, const CallEventPointer& event);
    // The user agent's parse of a target, as it dials it: the scheme when the text names none, the host taken as
    // the user, the user agent's domain when it names none.
    static qor::auto_ptr<Sip::UriParts> parseDialTarget(Siphone::UserAgent<Siphone::Sip>& userAgent,
                                                        qor::array_const_ref<char> scheme,
                                                        qor::array_const_ref<char> text);
    // The target rewritten and parsed as the user agent would call it; null without a user agent.
    qor::auto_ptr<Sip::UriParts> targetToUri(const qor::dialable_address& target);
    // An MSRP transfer of the event's file to its party, started at once; returned whether it started or not.
    qor::auto_ptr<FileTransfer::Msrp> createOutgoingFileTransfer(FileTransfer::Base::EventPointer event);
    // An empty response class makes a request header; "*" stands for every method. A name that is not a token
    // or a value with CR, LF or NUL is refused.
    void setNonStandardHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                              qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    void removeNonStandardHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                 qor::array_const_ref<char> name);
    const Sip::NonStandardHeaders& nonStandardHeaders() const noexcept { return *mNonStandardHeaders; }
    // Video and messaging from a peer's feature tags.
    static void readPeerCapabilities(const qor::network::sip::feature_set& tags, qor::array<PeerCapability>& list);
    // The SIP core beside the user agent's registration; null without a user agent.
    Sip::UserAgent* getUserAgentComponent() const;

    // The BroadSoft clients, null while the account asks for none.
    Broadsoft::Dfks* dfks() const noexcept { return mDfks.get(); }
    Broadsoft::Xsi::Features* xsiUser() const noexcept { return mXsiUser.get(); }
    // The time of the last complete BroadSoft refresh; at first the account's "broadsoft.lastRefresh".
    int32_t lastBroadsoftRefresh() const noexcept { return mLastBroadsoftRefresh; }
    // While any XSI request of the agent is outstanding.
    bool isBroadsoftRefreshPending() const;
    // A new, idle DFKS client in place of the old one; it subscribes once the account is registered.
    void startBroadsoftDfks();
    // Subscribes an idle DFKS client over the agent's user agent.
    void subscribeBroadsoftDfks();
    static constexpr int32_t broadsoftFirstRetryMilliseconds = 5000;
    static constexpr int32_t broadsoftLastRetryMilliseconds = 600000;
    // The delays of the next XSI retries, in milliseconds; -1 while they wait for an account change.
    int32_t broadsoftServicesRetryDelay() const noexcept { return mXsiRetryDelay; }
    int32_t broadsoftBlfRetryDelay() const noexcept { return mBlfRetryDelay; }
    // Whether the last account change or settings change asks for a new user agent.
    bool accountChangedSinceRefresh() const noexcept { return mAccountChanged; }
    bool securitySettingsChangedSinceRefresh() const noexcept { return mSecuritySettingsChanged; }

    // The voicemail summary: the subscription for the account's own address, made when the account is registered
    // and "vmcheck" is on, and the reader of every summary body that reaches the user agent.
    void updateMessageSummarySubscription();
    void stopMessageSummarySubscription();
    // Reads summaries arriving at the current user agent into the voicemail record.
    void registerMessageSummaryHandler();
    void onMessageSummary(qor::auto_ptr<qor::xml::tree> contentType, qor::string body);
    const Sip::Subscription* messageSummarySubscription() const noexcept { return mMessageSummarySubscription.get(); }

private:
    class SubscriptionBridge;

    // An outgoing call that waits for the registration's outcome.
    struct DelayedCall
    {
        CallEventPointer event;
        qor::auto_ptr<Sip::UriParts> target;
        Call::DesiredMedia media;
    };

    void settingsChanged();
    void accountChanged(const Account* previous, const Account& next, bool unchanged);
    void networkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    AgentState computeState(bool real) const;
    // The user agent's parse of a target, as it dials it: its scheme when it names none, the host taken as the
    // user, the account's domain when it names none.
    qor::auto_ptr<Sip::UriParts> parseTarget(qor::array_const_ref<char> text) const;
    // The steps of the set-up that follow the user agent's making or keeping.
    void makeUserAgent(qor::auto_ptr<Sip::Settings> sip, qor::auto_ptr<Rtp::Settings> rtp);
    void setPushTokenHeaders();
    void setCodecs();
    void setAccountHeaders();
    void setReachabilityHeader(Softphone::Network::Type type);
    void updateLocationHeader(const qor::optional<Softphone::Location>& location);
    // Refuses a header that would break the message (a Warning entry), else sets it.
    void setHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                   qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    void removeHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                      qor::array_const_ref<char> name);
    // One observer at a time: the normal one, or the one that waits for an unregistration to end.
    void watchRegistrationState(bool unregistering);
    void onSipRegistrationStateChanged();
    void onUnregisteringStateChanged();
    // The repairs of a failed registration; true when one applied a changed account.
    bool fallBackToRandomPort(bool shouldRegister);
    bool followRedirect();
    // The account's host, with ':' and its port when it has one.
    qor::string hostWithPort() const;
    void handleIncomingFileTransfer();
    void armPeerCapabilitiesChanged();
    void onPeerCapabilitiesChanged();
    // A "PortaBilling" header of a response to one of our requests.
    void onPortaBillingHeader(qor::auto_ptr<qor::xml::tree> header);
    // The account's do-not-disturb and the forwardings that changed since the previous account (all without one).
    void handDfksAccountValues(const Account* previous, const Account& next);

    // The BroadSoft part: the clients' life with the account, what the server reports merged into the account,
    // what the user changes sent back.
    void broadsoftAccountChanged(const Account* previous, const Account& next);
    void startBroadsoftXsi(const Account& account);
    void startBroadsoftServicesFetch();
    void onBroadsoftUserServices();
    void onBroadsoftBlfState();
    void onBroadsoftOnOffServices();
    void onBroadsoftServiceSettings(qor::auto_ptr<Broadsoft::Xsi::Anywhere::ServiceSettings> settings);
    void onBroadsoftLocationSettings(int32_t index, qor::auto_ptr<Broadsoft::Xsi::Anywhere::LocationSettings> settings);
    void onBroadsoftLocationChanged(int32_t index, const char* done, const char* failed, bool success);
    void onBroadsoftDfksState();
    void installBroadsoftDfksHandler();
    void pushBroadsoftBlfList(const Account& account);
    void pushBroadsoftServices(const Account& account);
    void updateBroadsoftAnywhere(const Account* previous, const Account& next);
    void updateBroadsoftLastRefresh();
    void fetchBroadsoftServiceSettings();
    // Applies a changed copy of the account element; `store` also puts it into the settings document.
    void applyBroadsoftValues(qor::xml::tree& element, bool store);
    // A failed fetch: again after the delay, which then doubles up to ten minutes; never after a refusal of the
    // credentials, until the account changes.
    void retryBroadsoftServices(qor::array_const_ref<char> status);
    void armBroadsoftRetry(uint32_t& timer, int32_t& nextDelay, qor::array_const_ref<char> status,
                           qor::callback<void()> retry);
    void retryBroadsoftBlf(qor::array_const_ref<char> status);
    void cancelBroadsoftRetries();
    void postBlfListChanged();
    void blfListChanged();

    qor::random::uniform::generator_ref mRandom;
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> mSiphone;
    qor::auto_ptr<Broadsoft::Dfks> mDfks;
    qor::auto_ptr<Broadsoft::Xsi::Features> mXsiUser;
    qor::handle2 mServiceSettingsFetch;
    qor::handle2 mServiceSettingsUpdate;
    qor::handle2 mLocationFetches[5];
    qor::handle2 mLocationChanges[5];
    int32_t mLastBroadsoftRefresh = 0;
    // The server's busy-lamp list is in the account: only then may the account's list go back to the server.
    bool mBroadsoftBlfMerged = false;
    int32_t mXsiRetryDelay = broadsoftFirstRetryMilliseconds;
    int32_t mBlfRetryDelay = broadsoftFirstRetryMilliseconds;
    uint32_t mXsiRetryTimer = 0;
    uint32_t mBlfRetryTimer = 0;
    bool mNuvelDisabled = false;
    qor::optional<Softphone::Location> mLocation;
    bool mSecuritySettingsChanged = false;
    bool mAccountChanged = false;
    bool mReregisterAfterUnregister = false;
    qor::auto_ptr<qor::handle> mPortaBillingHandler;
    qor::auto_ptr<qor::handle> mMessageSummaryHandler;
    qor::auto_ptr<Sip::Subscription> mMessageSummarySubscription;
    qor::array_map<qor::string, Softphone::Subscription::Manager::Handle> mExternalSubscriptions;
    qor::array<DelayedCall> mDelayedCalls;
    // When the redirects of the current window were followed, oldest first.
    qor::array<double> mRedirectTimes;
    qor::shared_ptr<Sip::NonStandardHeaders> mNonStandardHeaders;
    // Null once the agent is going: what others post for it finds it gone.
    qor::shared_ptr<Agent*> mSelf;
};
} // namespace Registrator
