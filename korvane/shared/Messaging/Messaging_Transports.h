// The messaging transports of an agent and the factory that picks and makes them for its account.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;
struct Account;
} // namespace Registrator

namespace Softphone::Messaging
{
// A transport kind is a constant of the factory, compared by address; null names none.
using TransportKind = const char*;

// A peer's is-composing state, passed on unchanged.
struct InboundComposingInfo
{
    qor::string accountId;
    qor::string peer;
    bool composing = false;
};

// Dropping the handle gives the request up; its completion is then never called.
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

// What every transport has.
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
struct FetchMessageCompletionInfo
{
    bool fetched = false;
    int32_t count = 0;
};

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
class Base : public Transport
{
public:
    using MessageEventCallback =
        qor::callback<void(Base& transport, const EventHistory::EventPointer<EventHistory::MessageEvent>& event,
                           EventHistory::MessageEvent::DeliveryNotificationType type)>;

    virtual bool send(const EventHistory::EventPointer<EventHistory::MessageEvent>& event) = 0;
    // Sends a waiting message again; `retry` for one that failed before.
    virtual void resend(const EventHistory::EventPointer<EventHistory::MessageEvent>& event, bool retry) = 0;
    void resendWaiting(const EventHistory::EventPointer<EventHistory::MessageEvent>& event) { resend(event, false); }
    void resendFailed(const EventHistory::EventPointer<EventHistory::MessageEvent>& event) { resend(event, true); }

    // Raised for every sent message and delivery report.
    MessageEventCallback onMessageEvent;
};
} // namespace OutgoingTransport

namespace GroupManagementTransport
{
class Interface : public Transport
{};
} // namespace GroupManagementTransport

// Held by the context. Each kind query tells which transport the agent's account calls for now.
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
