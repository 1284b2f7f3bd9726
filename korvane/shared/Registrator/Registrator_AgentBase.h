// The agent of one account: its account copy, its notifications to the agents collection, the listener maps
// its feature parts follow, its messaging transports and media agents, and do-not-disturb.
#pragma once

#include "Call/Call_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "Softphone/Softphone_LoopThread.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_dialable_address.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}
namespace FileTransfer
{
class Base;
}
namespace Softphone::Messaging::MediaUpload
{
class Agent;
}
namespace Softphone::Messaging::MediaDownload
{
class Agent;
}

namespace Registrator
{
struct Account;
class AgentWithNuvel;
class AgentWithBalance;
class AgentWithPresence;
class AgentWithGsmFunctions;
class AgentWithRegistration;
class AgentWithSmartContacts;
class AgentWithPushTokenReporter;
class AgentWithExternalProvisioning;
class AgentWithPushNotificationReporter;
class AgentWithDialogInfo;
class AgentWithPush;
class AgentWithRemovalReporter;

// The account's "id" text; compared and ordered byte-wise.
using AgentId = qor::string;

enum class AgentState : int32_t
{
    None = 0,
    Discovering = 1,
    NotRegistered = 2,
    PushHandshake = 3,
    Registering = 4,
    Registered = 5,
    Unregistering = 6,
    Unauthorized = 7,
    Error = 8,
};

// "!!Invalid!!" for a value outside the enumeration.
qor::array_const_ref<char> stateName(AgentState state) noexcept;

class AgentBase;

// What the agents, and the messaging transports they own, ask of the collection that owns them. Asked on the engine's
// loop thread; the agents collection implements it.
class AgentController : public Softphone::Messaging::TransportHost
{
public:
    AgentController() = default;
    AgentController(const AgentController&) = delete;
    AgentController& operator=(const AgentController&) = delete;
    ~AgentController() override;
    // The agent under the id; null when there is none.
    virtual AgentBase* findAgent(qor::array_const_ref<char> id) const;
    bool hasAgent(qor::array_const_ref<char> id) const override { return findAgent(id) != nullptr; }
    virtual bool canRegister(const Account& account) = 0;
    virtual bool isCommunicationAllowed(const Account& account) = 0;
    // Brings every agent in step with the stored accounts, after a feature stored a changed one.
    virtual void updateAll() {}
    // A call of the account that waited for its registration has gone.
    virtual void delayedCallFinished(const AgentId& accountId);
    // The notice a waiting call posts when it goes: it reaches `delayedCallFinished` only while this collection
    // lives, since the calls of the repository may outlive the agents.
    qor::callback<void()> delayedCallFinishedNotice(const AgentId& accountId);

private:
    qor::shared_ptr<AgentController*> mLiveness = qor::make_shared<AgentController*>(this);
};
} // namespace Registrator

namespace Voicemail
{
// The voicemail summary of one account. A value, kept by its agent.
struct Record
{
    int32_t newMessages = 0;
    int32_t oldMessages = 0;
    bool messagesWaiting = false;
    // Once a summary has been stored.
    bool isSet = false;
    qor::string account;
};
} // namespace Voicemail

namespace Registrator
{
// The agent of one account: its account copy, its notifications to the collection, the listener maps and the parts
// every agent has. Runs on the engine's loop thread; the agents collection owns its agents, a dead one until it has
// settled.
class AgentBase
{
public:
    using MessageEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>;
    using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;
    using Event = Softphone::EventHistory::Event;

    // The notifications towards the collection, which sets them; an empty one is skipped. Part of the agent, called on
    // the engine's loop thread.
    struct Notifications
    {
        qor::callback<void(const AgentId&)> onRegistrationStateChanged;
        qor::callback<void(const AgentId&)> onIncomingCall;
        qor::callback<void(MessageEventPointer)> onIncomingMessage;
        qor::callback<void(const AgentId&)> onIncomingFileTransfer;
        qor::callback<void(const AgentId&)> onVoicemailChanged;
        qor::callback<void(const AgentId&, const qor::error&)> onRegistrationError;
        qor::callback<void(const AgentId&)> onDoNotDisturbChanged;
        qor::callback<void(const Event::AttachmentProgressInfo&)> onUploadProgress;
        qor::callback<void(const Event::AttachmentProgressInfo&)> onDownloadProgress;
        qor::callback<void(const AgentId&, const qor::array<CallEventPointer>&)> onCallEvents;
        qor::callback<void(const Event::AttachmentInfo&)> onDownloadFinished;
        qor::callback<void(const Softphone::Messaging::InboundComposingInfo&)> onComposingInfo;
        qor::callback<void(const AgentId&)> onBlfListChanged;
    };

    using AccountChangedListener = qor::callback<void(const Account* previous, const Account& next, bool unchanged)>;
    using SettingsChangedListener = qor::callback<void()>;
    using NetworkChangedListener =
        qor::callback<void(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces)>;

    // The kinds, compared by their text.
    static constexpr const char* kindRegular = "regular";
    static constexpr const char* kindXmpp = "xmpp";
    static constexpr const char* kindForPush = "forPush";
    static constexpr const char* kindGsm = "GSM";

    // Pending notifications are sent again this long after one failed.
    static constexpr int32_t pendingNotificationsDelayMilliseconds = 10000;

    AgentBase(const char* kind, qor::array_const_ref<char> id, Softphone::Engine& context, AgentController* controller,
              const Account& account);
    AgentBase(const AgentBase&) = delete;
    AgentBase& operator=(const AgentBase&) = delete;
    virtual ~AgentBase();

    // Applies the current account to the features, the transports and the media agents.
    virtual void refresh();
    // Null when the account kind cannot call; the event reference is released either way.
    virtual qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media) = 0;
    virtual qor::auto_ptr<Call::Base> readIncomingCall() = 0;
    virtual qor::auto_ptr<FileTransfer::Base> readIncomingFileTransfer();
    // Computed on every call, never stored.
    virtual AgentState getCurrentState() const = 0;
    virtual bool isReadyForIncomingCalls() const = 0;
    virtual bool isReadyForOutgoingCalls() const = 0;
    virtual bool isMessagingConfigured() const;
    // Made on first use; null while the account calls for none.
    virtual Softphone::Messaging::IncomingTransport::Base* getIncomingMessagingTransport();
    // A received message, handed to the transport; the SIP agent also stores and notifies it.
    virtual void handleIncomingMessage(Softphone::Messaging::IncomingTransport::Base* transport,
                                       const MessageEventPointer& event);
    virtual Softphone::Messaging::OutgoingTransport::Base* getOutgoingMessagingTransport();
    virtual Softphone::Messaging::GroupManagementTransport::Interface* getGroupManagementTransport();
    virtual bool hasPendingMessagingWork() const;
    virtual Softphone::Messaging::MediaUpload::Agent* getMediaUploadAgent();
    virtual Softphone::Messaging::MediaDownload::Agent* getMediaDownloadAgent();
    virtual bool hasMsrpHost() const;
    // Turns the account off: no incoming calls, no registration needed to call out, no smart contacts.
    virtual void onAccountRemoved();
    // A number through the engine's rewriting rules and then the account's; a URI unchanged.
    virtual qor::string rewriteDialTarget(const qor::dialable_address& target);
    virtual bool isDoNotDisturb();
    virtual void setImmediateDnd(bool on);
    // Run every 5000 ms by the collection.
    virtual void periodicCheck();
    // Null without an incoming transport; the completion is then dropped uncalled.
    virtual qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    fetchMessages(Softphone::Messaging::IncomingTransport::Base::FetchCompletion completion);
    virtual void setLocation(qor::optional<Softphone::Location> location);
    virtual qor::optional<Softphone::Location> getLocation() const;
    virtual bool isAccountValid(const Account& account) const;
    virtual Voicemail::Record* getVoicemailRecord();
    // The host of the account's "host" address: its name, else its IPv6 text, else its IPv4 text.
    virtual qor::string getDomain() const;
    virtual qor::string getUriScheme() const;

    // The feature parts; null where the agent class lacks one.
    virtual AgentWithNuvel* getAgentWithNuvel();
    virtual const AgentWithNuvel* getAgentWithNuvel() const;
    virtual AgentWithBalance* getAgentWithBalance();
    virtual const AgentWithBalance* getAgentWithBalance() const;
    virtual AgentWithPresence* getAgentWithPresence();
    virtual const AgentWithPresence* getAgentWithPresence() const;
    virtual AgentWithGsmFunctions* getAgentWithGsmFunctions();
    virtual const AgentWithGsmFunctions* getAgentWithGsmFunctions() const;
    virtual AgentWithRegistration* getAgentWithRegistration();
    virtual const AgentWithRegistration* getAgentWithRegistration() const;
    virtual AgentWithSmartContacts* getAgentWithSmartContacts();
    virtual const AgentWithSmartContacts* getAgentWithSmartContacts() const;
    virtual AgentWithPushTokenReporter* getAgentWithPushTokenReporter();
    virtual const AgentWithPushTokenReporter* getAgentWithPushTokenReporter() const;
    virtual AgentWithExternalProvisioning* getAgentWithExternalProvisioning();
    virtual const AgentWithExternalProvisioning* getAgentWithExternalProvisioning() const;
    virtual AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter();
    virtual const AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() const;
    virtual AgentWithDialogInfo* getAgentWithDialogInfo();
    virtual const AgentWithDialogInfo* getAgentWithDialogInfo() const;
    virtual AgentWithPush* getAgentWithPush();
    virtual const AgentWithPush* getAgentWithPush() const;
    virtual AgentWithRemovalReporter* getAgentWithRemovalReporter();
    virtual const AgentWithRemovalReporter* getAgentWithRemovalReporter() const;

    // Runs the account listeners with the old account still in place, takes the account and refreshes; an
    // account the agent finds invalid changes nothing and gives false.
    bool updateAccount(const Account& account);
    // The same, taking over an account the caller no longer needs instead of copying it.
    bool updateAccount(Account&& account);
    const AgentId& getId() const noexcept { return mId; }
    const char* getKind() const noexcept { return mKind; }
    const Account& getAccount() const noexcept { return *mAccount; }
    Softphone::Engine& getContext() const noexcept { return *mContext; }
    AgentController* getController() const noexcept { return mController; }

    // The settings listeners, then a refresh.
    void notifySettingsChanged();
    // The network listeners, then the pending notifications, then a refresh.
    void notifyNetworkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    // Sends the delivered, then the displayed notifications the history still holds as pending, while
    // communication is allowed; once neither kind has any, later calls ask nothing until one fails.
    void resendPendingNotifications();
    // Whether a TLS, DTLS, SDES or ZRTP preference changed in the settings change being notified.
    bool securitySettingsChanged() const;

    // The collection assigns these; clearing them all silences the agent.
    Notifications& notifications() noexcept { return mNotifications; }
    // Raises a notification unless it is empty; runs a copy, so that the callback may replace itself.
    template <typename Signature, typename... A>
    static void raise(const qor::callback<Signature>& notification, A&&... arguments)
    {
        if (notification.empty())
            return;
        qor::callback<Signature> copy(notification);
        copy(std::forward<A>(arguments)...);
    }

    // The listener maps, keyed by the registering part's own address: set and remove with the same pointer.
    void setAccountChangedListener(const void* owner, AccountChangedListener listener);
    void removeAccountChangedListener(const void* owner);
    void setSettingsChangedListener(const void* owner, SettingsChangedListener listener);
    void removeSettingsChangedListener(const void* owner);
    void setNetworkChangedListener(const void* owner, NetworkChangedListener listener);
    void removeNetworkChangedListener(const void* owner);

protected:
    // The owner of what the agent posts to the loop; the concrete class cancels it in its destructor.
    const void* postOwner() const noexcept { return static_cast<const AgentBase*>(this); }
    void cancelPosted() noexcept;
    // Ends the process in the checked builds when `call` runs off the thread that made the agent.
    void checkThread(const char* call) const noexcept { mThread.check(call); }

    Voicemail::Record mVoicemail;
    Softphone::Engine* mContext;
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> mIncomingTransport;
    qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base> mOutgoingTransport;
    qor::auto_ptr<Softphone::Messaging::GroupManagementTransport::Interface> mGroupManagementTransport;
    qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent> mMediaUploadAgent;
    qor::auto_ptr<Softphone::Messaging::MediaDownload::Agent> mMediaDownloadAgent;
    Notifications mNotifications;
    qor::owner_callback_map<void(const Account*, const Account&, bool)> mAccountChangedListeners;
    qor::owner_callback_map<void()> mSettingsChangedListeners;
    qor::owner_callback_map<void(Softphone::Network::Type, const qor::network::interface_snapshot&)>
        mNetworkChangedListeners;
    // Never null after construction.
    qor::auto_ptr<Account> mAccount;
    const char* mKind;
    AgentId mId;
    bool mFailed = false;
    AgentController* mController;
    bool mDoNotDisturb = false;
    bool mPendingNotifications = true;
    bool mNotificationRetryPosted = false;

private:
    void refreshTransports();
    // What the messaging factory reads of this agent.
    Softphone::Messaging::TransportChoice transportChoice() const;
    // Sets the pending flag and posts one resend after the delay.
    void schedulePendingNotifications();
    void refreshMediaAgents();

    Softphone::LoopThread mThread;
};
} // namespace Registrator
