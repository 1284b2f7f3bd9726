// The messaging transports of an XMPP account: outgoing messages sent through its agent and followed until they
// are sent or fail, incoming ones stored as they come.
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
// The outgoing messaging transport of an XMPP account: each message sent through the agent and followed until it is
// sent or fails. Runs on the engine's loop thread; the account's XMPP agent makes it on first use and owns it.
class Xmpp final : public Base
{
public:
    Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent& agent);
    ~Xmpp() override;

    TransportKind kind() const override { return xmppTransportKind; }
    bool isBusy() const override { return !mSending.empty(); }
    qor::string getLastError() const override { return {}; }
    // One message to each remote party, its id kept on the party; false when none could go.
    bool sendMessage(MessagePointer event) override;

private:
    struct Sending;
    void stateChanged(Sending* sending);

    Registrator::XmppAgent& mAgent;
    qor::array<qor::auto_ptr<Sending>> mSending;
    // What the client posts for a message may come after the transport went.
    qor::shared_ptr<Xmpp*> mSelf;
};
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
