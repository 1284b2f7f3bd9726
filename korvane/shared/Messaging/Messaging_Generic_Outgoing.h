// The outgoing transport of a provider's generic HTTP messaging service: the send request and the recipient limits
// come from the account's properties, and the service's replies settle messages and notifications.
#pragma once

#include "Messaging/Messaging_Http_Outgoing.h"

namespace Softphone::Messaging::OutgoingTransport
{
// Sends an account's messages, typing indications and notifications through the service its "genericSmsSend"
// properties describe; every call reads the account anew. Runs on the engine's loop thread; the account's agent
// makes it and owns it.
class Generic : public Http
{
public:
    static constexpr char kindToken[] = "generic";

    Generic(EventHistory::Storage* storage, const Registrator::Account& account);

    // "genericSmsMaxRecipientCount" when it is a whole signed 32-bit decimal of at least 1, else 64 for multiparty
    // sending or a group stream and 1 otherwise.
    uint32_t maxRecipientCount() const override;
    // "genericSmsMultipartyEnabled" is exactly "1".
    bool isMultipartyEnabled() const override;

protected:
    // For the transports that build on this one with a kind of their own.
    Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);

    WebService::Request sendRequest() override;
    bool processSendResponse(WebService::Response& response) override;

private:
    bool processMessageResponse(WebService::Response& response, HttpMessage& pending);
    // A sent message's stream takes the service's id: the stream of that id when there is exactly one, else its
    // own renamed.
    void adoptStreamId(const MessagePointer& message, qor::array_const_ref<char> serviceStreamId);
};
} // namespace Softphone::Messaging::OutgoingTransport
