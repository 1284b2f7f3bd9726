// The messaging transports of an XMPP account: outgoing messages sent through its agent recipient by recipient and
// followed until they are sent or fail, incoming ones stored as they come.
#pragma once

#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"

namespace Registrator
{
class XmppAgent;
}
namespace Xmpp
{
class OutgoingTextMessage;
}
namespace Softphone::EventHistory
{
class Storage;
}

namespace Softphone::Messaging
{
// The kind of both transports.
inline constexpr char xmppTransportKind[] = "xmpp";

namespace IncomingTransport
{
// The incoming messaging transport of an XMPP account. Runs on the engine's loop thread; the account's XMPP agent makes
// it on first use and owns it.
class Xmpp final : public Base
{
public:
    // The agent's client queues what arrives; the agent hands each message over.
    Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent& agent);

    TransportKind kind() const override { return xmppTransportKind; }
    bool isWorkInProgress() const override { return false; }
    // The server keeps nothing to fetch: null, and the completion is dropped.
    qor::auto_ptr<CancelableHandle> fetch(FetchCompletion completion) override;
    void handleIncomingMessage(const EventHistory::EventPointer<EventHistory::MessageEvent>& event) override;
};
} // namespace IncomingTransport

namespace OutgoingTransport
{
// The outgoing messaging transport of an XMPP account: a message sent through the agent to one recipient after the
// other, each followed until the client confirms or fails it. Runs on the engine's loop thread; the account's XMPP
// agent makes it on first use and owns it.
class Xmpp final : public Base
{
public:
    Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent& agent);
    ~Xmpp() override;

    TransportKind kind() const override { return xmppTransportKind; }
    // False, the message left as it was, while another is in flight or when it went to everyone already.
    bool sendMessage(MessagePointer event) override;
    // Stops following the XMPP message under way, then settles and reports the current message as the base does.
    bool finishCurrentMessage() override;
    // The host of the account's "host" setting.
    qor::string getDomain() const override;
    qor::string getScheme() const override;
    qor::string getLastError() const override { return {}; }

    // The XMPP message under way; null when none is.
    ::Xmpp::OutgoingTextMessage* messageInFlight() const noexcept { return mMessageInFlight.get(); }

private:
    // Sends the current message to its next recipient; false when none is left or none could be sent to.
    bool sendCurrentXmppMessage();
    void onXmppMessageStateChanged();
    void armMessageInFlight();

    Registrator::XmppAgent& mAgent;
    qor::auto_ptr<::Xmpp::OutgoingTextMessage> mMessageInFlight;
    // What the client posts for a message may come after the transport went.
    qor::shared_ptr<Xmpp*> mSelf;
};
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
