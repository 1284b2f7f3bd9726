// The incoming messaging transport of a SIP account: received SIP MESSAGE requests as message events, their CPIM
// envelopes with the delivery and display notifications they ask for, the IMDN reports on messages sent from here,
// missed-call notices, the content types the account accepts, and the refusal sent back for the others.
#pragma once

#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Transports.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

namespace Registrator
{
class AgentBase;
}
namespace Sip
{
struct TextMessage;
}
namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone

namespace Softphone::Messaging::Cpim
{
struct Message;
}

namespace Softphone::Messaging
{
// The namespace of the maker's IMDN extension elements ("zunt" in what this device writes).
inline constexpr char imdnExtensionNamespace[] = "urn:x-zunt:params:xml:ns:imdn-extension";
inline constexpr char imdnNamespace[] = "urn:ietf:params:xml:ns:imdn";

// A new incoming message event of the account made from the received request: its body decoded from the charset
// of its content type, its Call-ID, extra headers and content type kept. Null for a typing notice of a party with
// no conversation.
MessagePointer makeMessageEventFromTextMessage(const ::Sip::TextMessage& message, qor::array_const_ref<char> accountId);
// With an integer property "rejectCode" in the event, refuses the pending MESSAGE with it, "rejectPhrase" and the
// warning of "rejectWarningCode" and "rejectWarningPhrase"; false, sending nothing, without one.
bool answerRejectedTextMessage(Siphone::UserAgent<Siphone::Sip>& userAgent, const MessagePointer& event);
// The "tessaron:datetime" child of an IMDN status element as seconds since 2001; 0 when missing or unreadable.
double readImdnDatetime(const qor::xml::tree& status);

namespace IncomingTransport
{
// Takes the received MESSAGE requests of one SIP account apart. Runs on the engine's loop thread; the account's
// agent makes it and owns it.
class Simple : public Base
{
public:
    // The agent outlives the transport; the account is taken from it at once.
    Simple(EventHistory::Storage* storage, Registrator::AgentBase& agent);

    TransportKind kind() const override { return simpleTransportKind; }
    void setAccount(const Registrator::Account& account) override;
    // Nothing waits on the server: null, and the completion is dropped.
    qor::auto_ptr<CancelableHandle> fetch(FetchCompletion completion) override;
    // As receiveMessage.
    void handleIncomingMessage(const MessagePointer& event) override;
    bool areDispositionNotificationsEnabled() const override { return mDispositionNotificationsEnabled; }
    // IMDN reports here, every other type by the base.
    qor::optional<bool> handleIncomingBody(const MessagePointer& message, const qor::mime::content_type& contentType,
                                           qor::array_const_ref<char> body) override;

    // A message that stays is given its conversation, stored and reported: true. False for one that was taken as
    // a control message, dropped or refused (the refusal left in its properties).
    bool receiveMessage(const MessagePointer& event);
    // True when the message stays in the history; a refusal is left in its properties.
    virtual bool processMessageEvent(const MessagePointer& event);

private:
    qor::optional<bool> handleImdnReport(const MessagePointer& message, qor::array_const_ref<char> body);
    void reportMissedCall(const MessagePointer& message);
    // False when a notification was asked for with an address that does not read.
    bool prepareNotifications(const MessagePointer& message, const Cpim::Message& envelope);

    Registrator::AgentBase& mAgent;
    qor::array<qor::string> mAcceptedContentTypes;
    bool mDispositionNotificationsEnabled = false;
};
} // namespace IncomingTransport
} // namespace Softphone::Messaging
