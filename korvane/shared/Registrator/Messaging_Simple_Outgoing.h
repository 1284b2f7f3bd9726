// The outgoing messaging transport of a SIP account: each message sent as SIP MESSAGE requests, one recipient per
// request, plain or in a CPIM envelope that asks for delivery and display notifications, with its typing notices
// and its notifications in the same single lane.
#pragma once

#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Registrator
{
class Agent;
}
namespace Sip
{
struct TextMessage;
struct UriParts;
class OutgoingTextMessage;
} // namespace Sip

namespace Softphone::Messaging
{
// The kind of the SIP MESSAGE transports, the one the choice of an account's transports names.
inline constexpr const char* simpleTransportKind = TransportKinds::simple;
class TransportSelection;

// Lets the selection make the SIP MESSAGE transports, outgoing for the SIP agents and incoming for every agent.
void addSimpleTransports(TransportSelection& selection);

// The prefix of the maker's IMDN extension elements; display notifications carry "<zunt:datetime/>" until they go.
inline constexpr char imdnExtensionPrefix[] = "zunt";

namespace OutgoingTransport
{
// Sends the messages of one SIP account through its agent's user agent, at most one request in flight and the
// others waiting in arrival order. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Simple : public Base
{
public:
    enum class RequestKind : int32_t
    {
        notification = 0,
        message = 1,
        composing = 2,
    };

    // A request waiting for the lane; moved, never copied. `completion` runs on its state changes (notifications
    // only).
    struct RequestItem
    {
        qor::auto_ptr<::Sip::TextMessage> textMessage;
        RequestKind kind = RequestKind::message;
        qor::auto_ptr<qor::message> completion;
    };

    // The agent outlives the transport.
    Simple(EventHistory::Storage* storage, Registrator::Agent& agent);
    ~Simple() override;

    TransportKind kind() const override { return simpleTransportKind; }

    bool sendMessage(MessagePointer message) override;
    // The base's answer without the character count.
    SendInfo getSendInfo(const MessagePointer& message) override;
    qor::string getDomain() const override;
    qor::string getScheme() const override;
    bool isBusy() const override;
    qor::string getLastError() const override { return {}; }
    bool finishCurrentMessage() override;

    // Requests waiting behind the one in flight.
    int32_t queuedRequestCount() const noexcept { return mRequestQueue.size(); }
    bool hasRequestInFlight() const noexcept { return bool(mPendingRequest); }

protected:
    bool sendComposing(OutboundComposingInfo& info) override;
    // Fills the last "<zunt:datetime/>" of the IMDN body with the time, now when none is given.
    qor::string completeDisplayNotificationInfo(qor::array_const_ref<char> body,
                                                qor::optional<double> time) const override;
    bool sendNotificationBody(MessagePointer message, DeliveryNotificationType type, const qor::string& body) override;

    // The request for the recipient being served; null when none can be made.
    virtual qor::auto_ptr<::Sip::TextMessage> buildTextMessage(const MessagePointer& message);
    // A hook on every target before its request is built.
    virtual void prepareTarget(::Sip::UriParts& target);
    // Null when the agent has no user agent.
    virtual qor::auto_ptr<::Sip::OutgoingTextMessage> startTextMessage(qor::auto_ptr<::Sip::TextMessage> request);
    // True when a request is in flight now: this one, or the one it waits behind.
    virtual bool sendOrQueueRequest(RequestItem item);
    virtual bool onRequestFinished();
    virtual void onMessageRequestStateChanged();

    bool sendCurrentMessage();
    qor::auto_ptr<MediaUpload::UploadHandle> sendFiles(const MessagePointer& message);

private:
    // The target of an address, with the empty "smart" parameter when asked; null without one.
    qor::auto_ptr<::Sip::UriParts> targetFor(const qor::dialable_address& address, bool smart);
    // Registers the reaction to the next state change of the request in flight.
    void armMessageRequest();
    void armComposingRequest();
    qor::auto_ptr<qor::message> notificationCompletion(MessagePointer message, DeliveryNotificationType type);
    void onNotificationStateChanged(const MessagePointer& message, DeliveryNotificationType type);
    void onUploaded(const EventHistory::Event::AttachmentsStatusInfo& info);

    Registrator::Agent& mAgent;
    qor::auto_ptr<::Sip::OutgoingTextMessage> mPendingRequest;
    qor::auto_ptr<MediaUpload::UploadHandle> mUpload;
    qor::ring_queue<RequestItem> mRequestQueue;
};
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
