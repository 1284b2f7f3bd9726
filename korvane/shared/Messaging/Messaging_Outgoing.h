// The outgoing transport base of an account: its queue, the message being sent recipient by recipient, the
// statuses and results it sets, the typing states it announces, and its delivery and display notifications.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Softphone::Messaging
{
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;

// What the composer may offer for a message. A value, made for the asker.
struct SendInfo
{
    // UTF-16 code units of the body, in decimal; empty where a transport does not count.
    qor::string characterCount;
    bool sendDisabled = false;
    // An agent serves the message's account.
    bool accountAvailable = false;
};

// One party being told the user's typing state: a party of a one-to-one stream, or (address kind 0) the whole
// group stream. A value, kept in its transport's targets.
struct OutboundComposingInfo : ComposingInfo
{
    // The stream key, "/" and the address text, or for the whole stream its "id" attribute.
    qor::string getKey() const;
    // The state goes now: it changed, or it was never sent, or the last send is the interval (seconds) old and
    // the user typed since.
    bool isDue(int32_t intervalSeconds, double now) const noexcept
    {
        return changed || lastSent == 0 || (lastSent < now - intervalSeconds && lastSent <= lastActivity);
    }

    EventHistory::StreamParty party;
    qor::dialable_address address;
    bool smart = false;
    // Seconds since 2001; 0 before the first send.
    double lastSent = 0;
    // The state changed since the last send.
    bool changed = false;
    double lastActivity = 0;
};

// The user's typing state in a conversation, as the agents collection hands it on. A value, made by the asker.
struct ComposingRequest
{
    // The account whose outgoing transport tells the parties.
    qor::string accountId;
    EventHistory::StreamPointer stream;
    EventHistory::StreamParty party;
    qor::optional<qor::mime::content_type> contentType;
    bool active = false;
};

// A message, or one attachment of it (id 0: the whole message), to delete on the user's own devices only (`here`)
// or for every party. A value, made by the asker.
struct MessageDeletion
{
    MessagePointer event;
    int32_t attachmentId = 0;
    bool here = false;
};

// A whole conversation to delete, as a message deletion is. A value, made by the asker.
struct StreamDeletion
{
    EventHistory::StreamPointer stream;
    bool here = false;
};

// The message's "body", or an empty text.
const qor::string& messageBody(const EventHistory::Event& event) noexcept;
// The live stream of the event's key; null for an empty key.
EventHistory::StreamPointer streamOf(const EventHistory::Event& event);
// The messaging service's id of a group stream (its attribute "id"); empty when absent.
const qor::string& streamId(const EventHistory::EventStream& stream) noexcept;
// A group conversation: its "owningAccountId" is not empty.
bool isGroupStream(const EventHistory::EventStream& stream) noexcept;

namespace OutgoingTransport
{
// The transport by which an account sends messages: one message at a time, recipient by recipient in batches, the
// rest waiting in its queue. Runs on the engine's loop thread; the account's agent owns it.
class Base : public Transport
{
public:
    using DeliveryNotificationType = EventHistory::MessageEvent::DeliveryNotificationType;
    // The transport, the message, and whether it was sent to everyone.
    using MessageFinishedCallback = qor::callback<void(Base*, MessagePointer, bool succeeded)>;
    using NotificationFailedCallback = qor::callback<void(Base&, MessagePointer, const DeliveryNotificationType& type)>;

    // One recipient taken for the batch under way. A value, kept by its transport.
    struct PendingRecipient
    {
        // `qor::dialable_address` kinds: 1 a phone number, 2 a URI.
        int32_t kind = 0;
        qor::string address;
        // The address is the user's "smartUri".
        bool smart = false;
    };

    // Messages are saved through the storage, when there is one.
    explicit Base(EventHistory::Storage* storage = nullptr) noexcept;
    ~Base() override;

    virtual bool sendMessage(MessagePointer message) = 0;
    virtual SendInfo getSendInfo(const MessagePointer& message);
    // A pending message that waits or is being sent ends failed; false for any other.
    virtual bool cancelMessage(const EventHistory::Event& event);
    // Ends the current message and every queued one, each failed unless all its recipients were reached, also where
    // the transport could not finish it; messages handed over meanwhile wait and then start. False when idle.
    virtual bool cancelAll();
    virtual qor::string getDomain() const;
    virtual qor::string getScheme() const;
    // Tell the sender of a received message that it was delivered, or displayed; each goes once, and again only
    // after it failed. True when a body went to the wire.
    virtual bool sendDisplayedNotification(MessagePointer message);
    virtual bool sendDeliveredNotification(MessagePointer message);
    // Delete requests on their way to the service: the message that carries one, null when nothing was sent. The
    // list loses the deletions that were sent.
    virtual MessagePointer deleteMessages(qor::array<MessageDeletion>& deletions);
    virtual MessagePointer deleteMessage(MessageDeletion deletion);
    virtual MessagePointer deleteStream(StreamDeletion deletion);
    // A message is being sent.
    virtual bool isBusy() const;
    virtual qor::string getLastError() const = 0;
    virtual uint32_t maxRecipientCount() const;
    virtual bool isMultipartyEnabled() const;
    virtual bool isLocalDeleteSupported() const;
    virtual bool isRemoteDeleteSupported() const;
    // The message history is being synchronised with the service; deletions wait until it ends. False here: a
    // transport that synchronises says so.
    virtual bool isSyncInProgress() const;
    // Settles, stores and reports the current message; false when idle.
    virtual bool finishCurrentMessage();
    // Takes the next batch of at most that many recipients of the current message.
    virtual void collectRecipients(uint32_t maximum);
    // Sends every target's state as far as the transport says it is due; true when one went.
    virtual bool refreshComposingStates();
    virtual void onEventRemoved(const EventHistory::Event& event);

    bool isWorkInProgress() const override { return isBusy(); }

    // The message leaves pending and saved at the end of the queue; while messages wait, one removed from the
    // history is cancelled.
    void queueMessage(MessagePointer message);
    // Starts the oldest queued message that its send takes; each one refused on the way ends failed, reported as
    // finished, and the queue goes on. False when none was started.
    bool sendNextQueuedMessage();
    // Merges the user's typing state into the targets of its stream, then refreshes them.
    bool updateComposingTargets(const ComposingRequest& request);
    // The concrete transport's word that a notification went, or failed.
    void onNotificationSent(MessagePointer message, DeliveryNotificationType type, bool succeeded);

    const qor::array<MessagePointer>& queuedMessages() const noexcept { return mQueue; }
    const MessagePointer& currentMessage() const noexcept { return mCurrentMessage; }
    const qor::array<PendingRecipient>& pendingRecipients() const noexcept { return mPendingRecipients; }
    const qor::array_map<qor::string, OutboundComposingInfo>& composingTargets() const noexcept
    {
        return mComposingTargets;
    }

    // Set by the agents collection when it hands a message over; empty until then.
    MessageFinishedCallback mMessageFinishedCallback;
    // Set by the agent right after it made the transport.
    NotificationFailedCallback mNotificationFailedCallback;

    // The balance is refreshed this long after the last finished message.
    static constexpr int32_t balanceRefreshDelayMilliseconds = 5000;

protected:
    virtual bool sendComposing(OutboundComposingInfo& info);
    // The JSON body with the display time, now when none is given, moved by the body's own clock difference.
    virtual qor::string completeDisplayNotificationInfo(qor::array_const_ref<char> body,
                                                        qor::optional<double> time) const;
    virtual bool sendDispositionNotification(MessagePointer message, DeliveryNotificationType type);
    // Puts a notification body on the wire; a transport without notifications sends nothing.
    virtual bool sendNotificationBody(MessagePointer message, DeliveryNotificationType type, const qor::string& body);
    virtual MessagePointer sendDeleteMessages(qor::array<MessageDeletion>& deletions);
    virtual MessagePointer sendDeleteStream(StreamDeletion deletion);

    // The batch went to every pending recipient, or to none of them.
    void markPendingRecipientsSent();
    void markPendingRecipientsFailed();
    void requestBalanceRefresh(qor::array_const_ref<char> accountId);
    // Sets `sendDisabled` when the active account may not communicate now; never clears it.
    void checkCommunicationAllowed(SendInfo& info);
    // Stores an event that changed, which is what the history's listeners hear of it.
    void saveChanged(EventHistory::Event& event);
    // A message that this transport cannot send leaves the queue and ends failed and saved; the queue reports it,
    // a caller of sendMessage hears of it by the answer.
    void failRefused(const MessagePointer& message);

    EventHistory::Storage* mStorage;
    MessagePointer mCurrentMessage;
    qor::array<PendingRecipient> mPendingRecipients;
    // Recipients of the current message that failed in an earlier batch; never taken again for it.
    qor::array<qor::dialable_address> mHandledRecipients;
    qor::array<MessagePointer> mQueue;
    qor::array_map<qor::string, OutboundComposingInfo> mComposingTargets;

private:
    void subscribeRemovals();
    void unsubscribeRemovals();
    bool wasHandled(const qor::dialable_address& address) const noexcept;
    void reportFinished(const MessagePointer& message, bool succeeded);

    qor::message::notifier mBalanceRefreshNotifier;
    bool mEventRemovedSubscribed = false;
};
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
