// The engine's owner of all registrator agents: one agent per enabled account and the push agents, created,
// updated, replaced and removed as the account list and the settings change; the registration policy that the
// agents ask of it; the relay of their state changes and events to the listeners; the dead agents that still
// unregister; the background registration windows and the entries of the push processors; the calls, messages
// and phone-network functions it hands to the agents; and the lookups by account id and by push selector.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "PushToken/PushToken_TokenSet.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPush.h"
#include "Registrator/Registrator_DialogInfo.h"
#include "Registrator/Registrator_PresenceHolder.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Softphone/Softphone_LoopThread.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_owned_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"

#include <cstdint>
#include <utility>

namespace Softphone
{
class Engine;
namespace Account
{
class Xml;
enum class Type : int32_t;
} // namespace Account
} // namespace Softphone

namespace FileTransfer
{
class Msrp;
}

namespace Registrator
{
class Agent;
class AgentForPush;

// The owner of every registration agent: one per enabled account and the push agents, made, updated and removed as the
// account list and the settings change. Runs on the engine's loop thread; one per engine, owned by what builds the
// engine.
class Agents : public AgentController, public PresenceHolder
{
public:
    using EventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>;
    using MessageEventPointer = AgentBase::MessageEventPointer;
    using CallEventPointer = AgentBase::CallEventPointer;
    using AttachmentProgressInfo = Softphone::EventHistory::Event::AttachmentProgressInfo;
    using AttachmentInfo = Softphone::EventHistory::Event::AttachmentInfo;
    using FetchCompletion = Softphone::Messaging::IncomingTransport::Base::FetchCompletion;

    // The listeners that the SDK interface installs; each is empty until set. Part of the collection.
    struct Listeners
    {
        qor::callback<void(const qor::string& accountId)> registrationState;
        // The incoming call, message and typing listeners are each of the owner that set it last.
        qor::owned_callback<void(CallEventPointer)> incomingCall;
        qor::callback<void(FileTransfer::Base::EventPointer)> incomingFileTransfer;
        qor::owned_callback<void(MessageEventPointer)> incomingMessage;
        qor::callback<void(const qor::string& selector)> pushedCalls;
        qor::callback<void(const qor::string& selector)> clockOffset;
        qor::callback<void(const qor::string& accountId, const qor::array<CallEventPointer>&)> callEvents;
        qor::callback<void(const qor::string& accountId)> balance;
        qor::callback<void(const qor::string& accountId)> voicemail;
        qor::callback<void(const qor::string& accountId, const qor::error&)> registrationError;
        qor::callback<void(const qor::string& selector)> missedCalls;
        qor::callback<void(const qor::string& selector)> pushedMessages;
        // The transport, the message, and whether it went out.
        qor::callback<void(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool sent)> messageSent;
        qor::callback<void(const qor::string& accountId)> doNotDisturb;
        qor::callback<void(const qor::string& accountId, bool ok, const qor::string& text)> webCallbackDone;
        qor::callback<bool(CallEventPointer event, const qor::string& number)> gsmDial;
        qor::callback<void(const AttachmentInfo&)> downloadFinished;
        qor::owned_callback<void(const Softphone::Messaging::InboundComposingInfo&)> composing;
        qor::callback<void(const qor::string& accountId)> dialogInfo;
        qor::id_callback_map<void(const AttachmentProgressInfo&)> downloadProgress;
        qor::id_callback_map<void(const AttachmentProgressInfo&)> uploadProgress;
        qor::id_callback_map<void(const qor::string& accountId)> blfListChanged;
        qor::id_callback_map<bool(CallEventPointer event, bool ok, const qor::string& text)> callThroughDone;
    };

    // One background registration request; its handle silences it, a handle marked for cancelling gives it up. Loop
    // thread only; shared like every request record.
    class BackgroundRegistrationSharedData
        : public Softphone::PushNotificationProcessor::SharedData<Agents, qor::callback<void(bool registered)>>
    {
    public:
        BackgroundRegistrationSharedData(Agents* requester, qor::callback<void(bool)> done, qor::string account)
            : SharedData(requester, std::move(done)), accountId(std::move(account))
        {
        }
        void cancel() override;

        const qor::string accountId;
    };

    // The background registration window of one account: until its deadline the account registers even in the
    // background; the requests that wait on it hear whether it registered. A value, kept by the collection.
    struct BackgroundRegistrationTimeInfo
    {
        using Records = Softphone::PushNotificationProcessor::RequestCollection<BackgroundRegistrationSharedData>;

        Records records;
        qor::message::notifier refreshMessage;
        qor::message::notifier checkCompleteMessage;
        // Double seconds since 2001.
        double deadline = 0;
        // The first Registered state of the window; 0 before it.
        double registeredAt = 0;
        // Sequence number and own deadline, sorted by sequence number; an own deadline of 0 follows `deadline`.
        qor::array<std::pair<int32_t, double>> requests;
        int32_t secondsWhenRegistered = 0;
        int32_t secondsToWait = 0;

        // Sets the registration time once and shortens the deadline to that time plus the registered span.
        void markRegistered(double now);
        bool isWithinWindow(double now) const noexcept { return deadline > now; }
        bool isExpired(double now) const noexcept { return registeredAt != 0 && now > deadline; }
        void addRequest(int32_t sequence, double now);
        // Completes and drops every request whose own deadline has come.
        void expireRequests(double now);
        // Tells every request still waiting whether the account registered.
        void completeRemaining();
        void removeRequest(int32_t sequence);
        void scheduleNextRefreshDelay(Agents& agents, const qor::string& accountId);
        // Armed only while more than one request waits, for the earliest own deadline.
        void scheduleNextCheckCompleteDelay(Agents& agents, const qor::string& accountId);
    };

    // One fetch of every agent's waiting messages: the agents' request handles by agent index, and the sum. Loop thread
    // only; shared like every request record.
    class FetchSharedData
        : public Softphone::PushNotificationProcessor::MultiHandleCollection<int32_t, Agents, FetchCompletion>
    {
    public:
        using MultiHandleCollection::MultiHandleCollection;
        void report() override;
        void complete() override;

        bool fetched = false;
        int32_t count = 0;
        uint32_t timeoutTimer = 0;
    };

    // An open fetch completes with what arrived by then.
    static constexpr int32_t fetchTimeoutMilliseconds = 60000;
    static constexpr int32_t sweepPeriodMilliseconds = 5000;
    // After a messaging activation, the waiting messages are fetched this much later.
    static constexpr int32_t activationFetchDelayMilliseconds = 5000;

    // Posts the first sweep.
    explicit Agents(Softphone::Engine& context);
    Agents(const Agents&) = delete;
    Agents& operator=(const Agents&) = delete;
    ~Agents() override;

    // The registration policy.
    bool canRegister(const Account& account) override;
    bool isCommunicationAllowed(const Account& account) override;
    virtual bool hasNetworkConstraint(const Account& account);
    virtual bool isWifiSsidAllowed(const Account& account);
    bool shouldRegister(const Account& account);
    qor::network::interface_kind getEffectiveNetworkConstraint(const Account& account);
    bool checkWifiSsidLists(qor::array_const_ref<char> allowed, qor::array_const_ref<char> disallowed);

    // Agent management. Null for an account that gets no agent: invalid, of an unknown type, or "gv".
    qor::auto_ptr<AgentBase> newAgentForXml(const Softphone::Account::Xml& element);
    void updateAgent(const qor::string& accountId);
    void updateAll() override;
    void removeAccount(const qor::string& agentId);
    void settingsChanged();
    void networkParametersChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    void pushTokensChanged(const Softphone::PushToken::TokenSet& tokens);
    // A push agent under its id, owned from now on; it leaves through the sweep.
    void addPushAgent(qor::auto_ptr<AgentForPush> agent);

    // Lookups and forwarding; without an agent (or feature) each answers its empty value.
    AgentBase* findAgent(qor::array_const_ref<char> id) const override;
    const Account* findAccount(qor::array_const_ref<char> id) const override;
    // The first "regular" or "xmpp" agent whose selector equals the text, ASCII case ignored; null for "".
    AgentBase* findAgentBySelector(qor::array_const_ref<char> selector) const;
    qor::string findAccountIdBySelector(qor::array_const_ref<char> selector) const;
    bool isMessagingAvailable(qor::array_const_ref<char> id) const;
    Softphone::Messaging::IncomingTransport::Base* getIncomingTransport(qor::array_const_ref<char> id) const;
    Softphone::Messaging::OutgoingTransport::Base* getOutgoingTransport(qor::array_const_ref<char> id) const;
    Softphone::Messaging::GroupManagementTransport::Interface*
    getGroupManagementTransport(qor::array_const_ref<char> id) const;
    Softphone::Messaging::MediaUpload::Agent* getMediaUploadAgent(qor::array_const_ref<char> id) const override;
    Softphone::Messaging::MediaDownload::Agent* getMediaDownloadAgent(qor::array_const_ref<char> id) const;
    bool isReadyForIncomingCalls(qor::array_const_ref<char> id) const;
    bool isReadyForOutgoingCalls(qor::array_const_ref<char> id) const;
    bool hasMsrpHost(qor::array_const_ref<char> id) const;
    bool isDoNotDisturb(qor::array_const_ref<char> id) const;
    AgentState getRegistrationState(qor::array_const_ref<char> id) const;
    // The agent's record while "vmcheck" is on, else an empty one.
    const Voicemail::Record& getVoicemail(qor::array_const_ref<char> id) const;
    void refreshBalance(qor::array_const_ref<char> id) override;
    Softphone::Messaging::GroupManagementTransport::Interface*
    groupManagementTransport(qor::array_const_ref<char> accountId) override
    {
        return getGroupManagementTransport(accountId);
    }
    Softphone::Messaging::OutgoingTransport::Base* outgoingTransport(qor::array_const_ref<char> accountId) override
    {
        return getOutgoingTransport(accountId);
    }
    // The transports' questions about the settings' active account.
    bool mayActiveAccountCommunicate() override;
    Softphone::Contacts::SmartContactsInterface* activeSmartContacts() override;
    void refreshAllBalances();
    // Refreshes the balance after the account's "balanceCheckDelayInSeconds".
    void scheduleBalanceRefresh(qor::array_const_ref<char> id);
    qor::string getPagingAudioDevice(qor::array_const_ref<char> id) const;
    // The busy-lamp state of an entity watched by the SIP agent; Unknown for any other agent.
    BlfQueryResult getDialogInfo(qor::array_const_ref<char> id, qor::array_const_ref<char> entity) const;
    // The SIP agent's external subscriptions and extra headers; the headers also reach the account's push agent.
    // Other kinds of agent answer empty.
    qor::string addExternalSubscription(qor::array_const_ref<char> id, Softphone::Subscription::Request request,
                                        Softphone::Subscription::DataCallback data,
                                        Softphone::Subscription::StateCallback state);
    qor::array<qor::string> getExternalSubscriptions(qor::array_const_ref<char> id) const;
    void removeExternalSubscription(qor::array_const_ref<char> id, qor::array_const_ref<char> subscriptionId);
    void setNonStandardHeader(qor::array_const_ref<char> id, qor::array_const_ref<char> method,
                              qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name,
                              qor::array_const_ref<char> value);
    void removeNonStandardHeader(qor::array_const_ref<char> id, qor::array_const_ref<char> method,
                                 qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name);
    // A run of the external provisioning of the account with the selector; null, with the completion dropped,
    // when the account has none or a request of it is pending.
    qor::auto_ptr<AgentWithExternalProvisioning::RequestHandle>
    requestExternalProvisioning(qor::array_const_ref<char> selector,
                                AgentWithExternalProvisioning::Completion completion);
    // Every agent's BLF uris with their account ids, sorted, each pair once.
    qor::array<std::pair<qor::string, qor::string>> getBlfEntries() const;
    // Whether some enabled account of the settings has an agent with messaging.
    bool anyMessagingConfigured() const;
    // The user's typing state goes to the outgoing transport of the request's account; false without one, else
    // whether an indication was sent.
    bool updateStream(const Softphone::Messaging::ComposingRequest& request);
    // The typing indications that every enabled account's incoming transport holds now, accounts in the settings'
    // order.
    qor::array<Softphone::Messaging::InboundComposingInfo> collectComposingInfos() const;
    // The account's tri-state for the network kind (1 cellular, else Wi-Fi), else the global preference.
    bool shouldAutoSendVideo(qor::array_const_ref<char> id, Softphone::Network::Type network) const;
    bool shouldAutoReceiveVideo(qor::array_const_ref<char> id, Softphone::Network::Type network) const;

    // Asks every agent for its waiting messages; the completion runs once, after the last agent answered or
    // after a minute with what came by then. Null when no agent starts a fetch: the completion then hears
    // {false, 0} on a later turn. Dropping the handle empties the completion; the agents' fetches go on.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetchNewMessages(FetchCompletion completion);

    // The registration-state relay, the dead agents and the readiness to quit.
    void agentRegStateChanged(const AgentId& id);
    void deadAgentRegStateChanged(const AgentId& id);
    void sweepDeadAgents();
    int32_t busyAgentCount();
    void callEnded(const Call::Base& call);
    void delayedCallFinished(const AgentId& accountId) override;

    // Keeps the account registered for a while, even in the background: the window's length counts from the
    // registration, or from now while the account has not registered. The completion hears whether it did.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> registerInBackground(const qor::string& accountId,
                                                                               int32_t secondsWhenRegistered,
                                                                               int32_t secondsToWait,
                                                                               qor::callback<void(bool)> completion);
    // A request given up by its handle leaves its window.
    void backgroundRequestReleased(const qor::string& accountId, int32_t sequence);
    BackgroundRegistrationTimeInfo* findBackgroundWindow(qor::array_const_ref<char> accountId) const;

    // The entries of the push processors, by selector unless said; without an agent each answers its empty value
    // and drops the completion uncalled.
    qor::string handleDirectPushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& payload,
                                       const qor::string& media, const qor::string& displayName,
                                       const qor::string& pushId);
    qor::string handlePushedCall(qor::array_const_ref<char> selector, const qor::string& payload,
                                 const qor::string& media, const qor::string& displayName, const qor::string& pushId);
    // The account's push agent under the key, made on first use.
    AgentForPush* getOrCreatePushAgent(qor::array_const_ref<char> selector, const Account& account, const AgentId& key,
                                       AgentWithPush* pushFeature);
    // The account's push agent, made on first use, collects the messages waiting at the relay.
    qor::auto_ptr<AgentWithPush::CollectMessagesHandle>
    collectPushedMessages(qor::array_const_ref<char> selector, AgentWithPush::CollectMessagesCompletion completion);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetchPushedMessages(qor::array_const_ref<char> selector,
                                                                              FetchCompletion completion);
    // The oldest call that the relay announced for the account, as a history event; null when none waits.
    CallEventPointer takePushedCall(qor::array_const_ref<char> selector);
    // The oldest missed call that the relay reported for the account, as a history event; null when none is left.
    CallEventPointer takeMissedCall(qor::array_const_ref<char> selector);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    reportRegistrationStateForPush(qor::array_const_ref<char> selector, AgentWithNuvel::ReportCompletion completion);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    reportPushTestOk(qor::array_const_ref<char> selector, const qor::string& pushId,
                     Softphone::Nuvel::Agent::PushTestReportCompletion completion);
    // By account id.
    bool pushTest(qor::array_const_ref<char> accountId, int32_t number, AgentWithNuvel::PushTestCallback completion);
    // Stores the summary in the agent; the voicemail listener hears of a change.
    qor::string setVoicemail(qor::array_const_ref<char> selector, const Voicemail::Record& record);
    void cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId);
    void cancelPushedCallAsMissed(const qor::string& pushId);

    // The relays of the agents' notifications.
    void incomingCall(const AgentId& id);
    void incomingFileTransfer(const AgentId& id);
    qor::auto_ptr<FileTransfer::Base> readIncomingFileTransfer(qor::array_const_ref<char> agentId);
    // The account's SIP agent offers the event's file; null for any other kind of account.
    qor::auto_ptr<FileTransfer::Msrp> createOutgoingFileTransfer(FileTransfer::Base::EventPointer event);
    void incomingMessage(MessageEventPointer event);
    void pushedMessagesArrived(const qor::string& selector);
    void callEvents(const AgentId& id, const qor::array<CallEventPointer>& events);
    void voicemailChanged(const AgentId& id);
    void registrationError(const AgentId& id, const qor::error& error);
    void doNotDisturbChanged(const AgentId& id);
    void uploadProgress(const AttachmentProgressInfo& info);
    void downloadProgress(const AttachmentProgressInfo& info);
    void dialogInfoChanged(const qor::string& accountId);
    void blfListChanged(const qor::string& accountId);

    // The calls: out through the account's agent, or its push agent while the account may not register and
    // calls through the relay; in from the agent's waiting call. Each leaves an incident.
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media);
    qor::auto_ptr<Call::Base> readIncomingCall(qor::array_const_ref<char> agentId);
    // The phone-network functions of the account's agent; false without agent or feature.
    bool hasWebCallback(qor::array_const_ref<char> accountId);
    bool canCallThrough(qor::array_const_ref<char> accountId, bool dataNetworkUp);
    bool startWebCallback(qor::array_const_ref<char> accountId, CallEventPointer event);
    // Cancels the web callback started last, once; its late completion is dropped.
    void cancelWebCallback();
    bool startCallThrough(qor::array_const_ref<char> accountId, CallEventPointer event);
    void cancelCallThrough();
    bool callViaGsm(qor::array_const_ref<char> accountId, CallEventPointer event);
    void webCallbackDone(const AgentId& id, bool ok, const qor::string& text);
    // Every call-through listener is asked; true only when there are some and all agree.
    bool callThroughDone(CallEventPointer event, bool ok, const qor::string& text);
    bool gsmDial(CallEventPointer event, const qor::string& number);
    // Sends through the account's outgoing transport; a refusal is recorded in the event's "messageResult":
    // 3 without transport, 5 without account, 6 refused by the transport unless it recorded 4.
    bool sendMessage(MessageEventPointer event);
    void messageSendFinished(Softphone::Messaging::OutgoingTransport::Base* transport, MessageEventPointer event,
                             bool sent);
    // The account's outgoing transport takes the message into its queue; false without transport.
    bool queueOutgoingMessage(MessageEventPointer event);
    // The account's outgoing transport tells the sender of a received message; nothing without transport.
    void sendDeliveredReport(MessageEventPointer event);
    void sendDisplayedReport(MessageEventPointer event);
    // Marks the conversations seen up to the messages read elsewhere since the last run.
    void markStreamsSeen();

    // The attachments of a message through the media agents of its account: whether one needs downloading, its
    // download, the message's uploads; without agent, false or null with the completion dropped.
    bool downloadAttachment(MessageEventPointer event, uint32_t attachmentId, bool applySizeLimit);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    downloadAttachmentWithProgress(MessageEventPointer event, uint32_t attachmentId,
                                   Softphone::Messaging::MediaDownload::Agent::Completion completion);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    uploadAttachment(MessageEventPointer event, Softphone::Messaging::MediaUpload::Agent::Completion completion);

    // The listener setters: the stored callback is replaced, the argument left empty.
    // The incoming call, message and typing listeners belong to their owner: an empty one removes only the same
    // owner's.
    void setIncomingCallListener(const void* owner, qor::callback<void(CallEventPointer)> listener);
    void setIncomingFileTransferListener(qor::callback<void(FileTransfer::Base::EventPointer)> listener);
    void setMessageSentListener(
        qor::callback<void(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool)> listener);
    void setWebCallbackDoneListener(qor::callback<void(const qor::string&, bool, const qor::string&)> listener);
    void setGsmDialListener(qor::callback<bool(CallEventPointer, const qor::string&)> listener);
    void addCallThroughDoneListener(unsigned int key,
                                    qor::callback<bool(CallEventPointer, bool, const qor::string&)> listener);
    void removeCallThroughDoneListener(unsigned int key);
    void setRegistrationStateListener(qor::callback<void(const qor::string&)> listener);
    void setIncomingMessageListener(const void* owner, qor::callback<void(MessageEventPointer)> listener);
    void setPushedCallsListener(qor::callback<void(const qor::string&)> listener);
    void setClockOffsetListener(qor::callback<void(const qor::string&)> listener);
    void setCallEventsListener(qor::callback<void(const qor::string&, const qor::array<CallEventPointer>&)> listener);
    void setBalanceListener(qor::callback<void(const qor::string&)> listener);
    void setVoicemailListener(qor::callback<void(const qor::string&)> listener);
    void setRegistrationErrorListener(qor::callback<void(const qor::string&, const qor::error&)> listener);
    void setMissedCallsListener(qor::callback<void(const qor::string&)> listener);
    // Hears the selector once the relay's pending messages of the account were handled.
    void setPushedMessagesListener(qor::callback<void(const qor::string&)> listener);
    void setDoNotDisturbListener(qor::callback<void(const qor::string&)> listener);
    void setDownloadFinishedListener(qor::callback<void(const AttachmentInfo&)> listener);
    void setComposingListener(const void* owner,
                              qor::callback<void(const Softphone::Messaging::InboundComposingInfo&)> listener);
    void setDialogInfoListener(qor::callback<void(const qor::string&)> listener);
    void addDownloadProgressListener(unsigned int key, qor::callback<void(const AttachmentProgressInfo&)> listener);
    void removeDownloadProgressListener(unsigned int key);
    void addUploadProgressListener(unsigned int key, qor::callback<void(const AttachmentProgressInfo&)> listener);
    void removeUploadProgressListener(unsigned int key);
    void addBlfListChangedListener(unsigned int key, qor::callback<void(const qor::string&)> listener);
    void removeBlfListChangedListener(unsigned int key);

    // For the tests and the engine's diagnostics.
    const qor::array_map<qor::string, qor::auto_ptr<AgentBase>>& agents() const noexcept { return mAgents; }
    const qor::array<qor::auto_ptr<AgentBase>>& deadAgents() const noexcept { return mDeadAgents; }
    bool locationPermissionAsked() const noexcept { return mLocationPermissionAsked; }
    uint32_t sweepTimer() const noexcept { return mSweepTimer; }

protected:
    // The agent class of the account type over the account: the SIP, XMPP or GSM agent; null for a type
    // that has none here. The tests put scripted agents in their place.
    virtual qor::auto_ptr<AgentBase> constructAgent(Softphone::Account::Type type, const Account& account);
    // The push-relay tunnel agent over the account, sharing the regular agent's pushed calls and messages; null
    // while no tunnel agent class is built in. The tests put scripted agents in its place.
    virtual qor::auto_ptr<AgentForPush> constructPushAgent(qor::array_const_ref<char> selector, const AgentId& key,
                                                           const Account& account, AgentWithPush* pushFeature);

private:
    // Ends the process in the checked builds when `call` runs off the thread that made the collection.
    void checkThread(const char* call) const noexcept { mThread.check(call); }
    void wire(AgentBase& agent);
    void postSweep();
    void fetchRequestComplete(int32_t sequence, int32_t index,
                              const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info);
    void fetchTimedOut(int32_t sequence);
    // Lets every open fetch go without a word; handles that outlive the collection change nothing.
    void releaseFetches();
    // From the first sent message on, the media agents of an event's account follow the history's changes.
    void subscribeToHistory();
    void unsubscribeFromHistory();
    // The live events that the history's last announcement names, each to the media agents of its account.
    void historyChanged(Softphone::EventHistory::Storage& storage);
    void historyEventChanged(const EventPointer& event);
    void historyEventRemoved(const EventPointer& event);
    void backgroundRefresh(const qor::string& accountId);
    void backgroundCheckComplete(const qor::string& accountId);
    // A regular agent's state opens, keeps or ends its account's background window.
    void backgroundStateChanged(AgentBase& agent);
    void reportTokensAfterActivation();
    AgentForPush* findPushAgent(const Account& account) const;
    // The push agent over a fresh copy of the agent's account element; for a call, without SDES unless over TLS.
    // Null when the element is gone.
    AgentForPush* pushAgentOf(AgentBase& agent, bool forCall);
    AgentBase* findWithKind(qor::array_const_ref<char> id, const char* kind) const;
    Agent* findSipAgent(qor::array_const_ref<char> id) const;
    bool autoVideo(qor::array_const_ref<char> id, Softphone::Network::Type network, bool send) const;

    // A conversation to mark seen: up to the time, when pending.
    struct StreamToMarkSeen
    {
        Softphone::EventHistory::StreamPointer stream;
        double time = 0;
        bool pending = false;
    };

    Listeners mListeners;
    qor::string mPendingWebCallbackAccount;
    qor::string mPendingCallThroughAccount;
    // Sorted by the stream's address.
    qor::array<StreamToMarkSeen> mStreamsToMarkSeen;
    uint32_t mMarkSeenMessage = 0;
    bool mHistorySubscribed = false;
    uint32_t mSweepTimer = 0;
    bool mLocationPermissionAsked = false;
    qor::array_map<qor::string, qor::auto_ptr<AgentBase>> mAgents;
    qor::array<qor::auto_ptr<AgentBase>> mDeadAgents;
    Softphone::Engine* mContext;
    qor::array_map<qor::string, qor::auto_ptr<BackgroundRegistrationTimeInfo>> mBackgroundRegistrations;
    qor::array_map<int32_t, qor::shared_ptr<FetchSharedData>> mFetches;
    Softphone::LoopThread mThread;
};
} // namespace Registrator
