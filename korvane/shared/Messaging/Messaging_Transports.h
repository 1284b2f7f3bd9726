// The messaging transports of an agent and the factory that picks and makes them for its account.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;
struct Account;
} // namespace Registrator

namespace Softphone::EventHistory
{
class Storage;
}

namespace Softphone::Messaging
{
// A transport kind is a constant of the factory, compared by address; null names none.
using TransportKind = const char*;

// A peer's is-composing state, passed on unchanged. A value, handed to the listeners.
struct InboundComposingInfo
{
    qor::string accountId;
    qor::string peer;
    bool composing = false;
};

// A request of a transport under way. Dropping the handle gives the request up; its completion is then never called.
// Runs on the engine's loop thread; its caller owns it.
class CancelableHandle
{
public:
    virtual ~CancelableHandle();

    // Asks a handle that shares a request with others to end the request itself when it is dropped.
    void markForCancel() noexcept { mCancel = true; }
    bool isMarkedForCancel() const noexcept { return mCancel; }

private:
    bool mCancel = false;
};

// What every transport has. Runs on the engine's loop thread; the account's agent owns its transports, made by the
// factory.
class Transport
{
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport();

    virtual TransportKind kind() const = 0;
    virtual void updateAccount(const Registrator::Account& account) = 0;
    virtual bool isWorkInProgress() const = 0;
};

namespace IncomingTransport
{
// How a fetch of waiting messages ended. A value, handed to the completion.
struct FetchMessageCompletionInfo
{
    bool fetched = false;
    int32_t count = 0;
};

// The transport by which an account receives messages. Runs on the engine's loop thread; the account's agent owns it.
class Base : public Transport
{
public:
    using FetchCompletion = qor::callback<void(const FetchMessageCompletionInfo&)>;

    virtual qor::auto_ptr<CancelableHandle> fetch(FetchCompletion completion) = 0;
    // Processes and stores a received message; a refusal is noted in the event for the protocol to send.
    virtual void handleIncomingMessage(const EventHistory::EventPointer<EventHistory::MessageEvent>& event) = 0;

    qor::callback<void(const InboundComposingInfo&)> onComposingInfo;
};
} // namespace IncomingTransport

namespace OutgoingTransport
{
// The transport by which an account sends messages, with its queue. Runs on the engine's loop thread; the account's
// agent owns it.
class Base : public Transport
{
public:
    using MessageEventCallback =
        qor::callback<void(Base& transport, const EventHistory::EventPointer<EventHistory::MessageEvent>& event,
                           EventHistory::MessageEvent::DeliveryNotificationType type)>;

    using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;

    // Messages are saved through the storage, when there is one.
    explicit Base(EventHistory::Storage* storage = nullptr) noexcept : mStorage(storage) {}
    ~Base() override;

    virtual bool send(const MessagePointer& event) = 0;

    // Puts the message last in the queue, pending and saved; while messages wait, one removed from the history
    // leaves the queue as failed. False for no message or one already queued.
    bool queueMessage(const MessagePointer& event);
    // Sends the oldest queued message; false when none waits or the send fails.
    bool sendNextQueuedMessage();
    const qor::array<MessagePointer>& queuedMessages() const noexcept { return mQueue; }

    // Tell the sender of a received message that it was delivered, or displayed; each goes once, and again only
    // after it failed. True when a body went to the wire.
    virtual bool sendDeliveredNotification(const MessagePointer& event);
    virtual bool sendDisplayedNotification(const MessagePointer& event);
    // The concrete transport's word that a notification went, or failed.
    void onNotificationSent(const MessagePointer& event, EventHistory::MessageEvent::DeliveryNotificationType type,
                            bool succeeded);

    // Raised for every sent message and delivery report.
    MessageEventCallback onMessageEvent;
    // Raised for a notification that failed; its body stays for the next try.
    MessageEventCallback onNotificationFailed;

protected:
    // The JSON body with the display time, now when none is given, moved by the body's own clock difference.
    virtual qor::string completeDisplayNotificationInfo(qor::array_const_ref<char> body,
                                                        qor::optional<double> time) const;
    // Puts a notification body on the wire; a transport without notifications sends nothing.
    virtual bool sendNotificationBody(const MessagePointer& event,
                                      EventHistory::MessageEvent::DeliveryNotificationType type,
                                      const qor::string& body);

    EventHistory::Storage* mStorage;

private:
    void eventRemoved(const EventHistory::EventPointer<EventHistory::Event>& event);
    void unsubscribeRemovals();
    bool sendDispositionNotification(const MessagePointer& event,
                                     EventHistory::MessageEvent::DeliveryNotificationType type);

    qor::array<MessagePointer> mQueue;
    bool mRemovalsSubscribed = false;
};
} // namespace OutgoingTransport

namespace GroupManagementTransport
{
// The transport that manages an account's group conversations. Runs on the engine's loop thread; the account's agent
// owns it.
class Interface : public Transport
{};
} // namespace GroupManagementTransport

// Picks and makes the transports an account calls for. Each kind query tells which transport the agent's account calls
// for now. Runs on the engine's loop thread; the engine context owns it, from its parts.
class TransportFactory
{
public:
    virtual ~TransportFactory();

    virtual TransportKind outgoingKind(const Registrator::AgentBase& agent) const = 0;
    virtual TransportKind incomingKind(const Registrator::AgentBase& agent) const = 0;
    virtual TransportKind groupManagementKind(const Registrator::AgentBase& agent) const = 0;
    // Null when the account calls for none.
    virtual qor::auto_ptr<IncomingTransport::Base> createIncoming(Registrator::AgentBase& agent) = 0;
    virtual qor::auto_ptr<OutgoingTransport::Base> createOutgoing(Registrator::AgentBase& agent) = 0;
    virtual qor::auto_ptr<GroupManagementTransport::Interface> createGroupManagement(Registrator::AgentBase& agent) = 0;
};
} // namespace Softphone::Messaging
