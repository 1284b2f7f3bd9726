// The outgoing transport of accounts whose messages go to a web service over HTTP: one request in flight, the others
// waiting in a ring; messages sent to groups of recipients after their attachments went up; typing indications,
// batched notifications and delete requests; every reply handed to the concrete transport.
#pragma once

#include "Messaging/Messaging_HttpMessage.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_http_cookies.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Messaging
{
// Every request of the HTTP messaging transports accepts any answer type.
void prepareHttpClient(qor::network::http::client_options& options);

namespace OutgoingTransport
{
// The HTTP side of an account's outgoing messaging; the concrete transport says where a request goes and what its
// reply means. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Http : public Base
{
public:
    Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);
    ~Http() override;

    TransportKind kind() const override { return mKind; }
    void setAccount(const Registrator::Account& account) override;

    bool sendMessage(MessagePointer message) override;
    // The current and the queued messages end, the current one's request aborted; the other waiting requests go
    // (their notifications kept for another time), one in flight for no message is left to finish.
    bool cancelAll() override;
    // A request is in flight.
    bool isBusy() const override;
    qor::string getLastError() const override { return mLastError; }
    uint32_t maxRecipientCount() const override = 0;
    bool isLocalDeleteSupported() const override { return mLocalDeleteSupported; }
    bool isRemoteDeleteSupported() const override { return mRemoteDeleteSupported; }
    // Only while a request is in flight: aborts it when it serves the current message, drops that message's
    // waiting requests, and ends the message. False, the message kept, when no request runs.
    bool finishCurrentMessage() override;

    // A phone number through the engine's rules, then the account's own; any other address unchanged.
    static qor::string rewriteRecipientNumber(TransportHost& host, qor::array_const_ref<char> accountId,
                                              qor::array_const_ref<char> address);

    // The request in flight; null when none.
    const HttpMessage* activeMessage() const noexcept { return mActive.get(); }
    int32_t waitingCount() const noexcept { return mWaiting.size(); }
    const qor::array<PendingNotification>& pendingNotifications() const noexcept { return mPendingNotifications; }

    // The content types of the typing document and of the service's bodies.
    static constexpr char composingContentType[] = "application/im-iscomposing+xml";
    static constexpr char notificationContentType[] = "application/x-zunt-disposition-notification";
    static constexpr char deleteContentType[] = "application/x-zunt-delete-message+json";

protected:
    bool sendComposing(OutboundComposingInfo& info) override;
    // Collected, and sent together on the next turn of the loop.
    bool sendNotificationBody(MessagePointer message, DeliveryNotificationType type, const qor::string& body) override;
    MessagePointer sendDeleteMessages(qor::array<MessageDeletion>& deletions) override;
    MessagePointer sendDeleteStream(StreamDeletion deletion) override;

    // The description of a send; not configured (no URL) drops the request.
    virtual WebService::Request sendRequest() = 0;
    virtual void prepareHttpClient(qor::network::http::client_options& options);
    // Reads the reply of the request in flight: true when it succeeded. The concrete transport settles
    // notifications and calls `setError` itself.
    virtual bool processSendResponse(WebService::Response& response) = 0;
    virtual void sendPendingNotifications();
    // The upload of the message's attachments; null when its account has no media upload.
    virtual qor::auto_ptr<MediaUpload::UploadHandle> sendFiles(const MessagePointer& message);

    // The last error becomes the reply's error text, or the text; written to the log either way.
    void setError(const WebService::Response& response);
    void setError(qor::array_const_ref<char> text);

    // The request in flight, for the reply's reading; null when none.
    HttpMessage* pendingMessage() noexcept { return mActive.get(); }
    const qor::xml::tree& accountDocument() const noexcept { return mAccountDocument; }
    int32_t composingRefreshInterval() const noexcept { return mComposingRefreshInterval; }
    int32_t maxMessageBodySize() const noexcept { return mMaxMessageBodySize; }
    // For a service that fixes what the account would otherwise say; set again after every `setAccount`.
    void setServiceCapabilities(bool dispositionNotifications, int32_t composingRefreshInterval, bool localDelete,
                                bool remoteDelete) noexcept
    {
        mDispositionNotificationsEnabled = dispositionNotifications;
        mComposingRefreshInterval = composingRefreshInterval;
        mLocalDeleteSupported = localDelete;
        mRemoteDeleteSupported = remoteDelete;
    }

private:
    bool sendToPendingRecipients();
    // True when the request went or waits; false when it was dropped, settled as failed.
    bool sendHttpMessage(qor::auto_ptr<HttpMessage> message);
    // False without an engine to send through.
    bool ensureSendAgentExists(const WebService::Request& request);
    void onSendFinished(WebService::Response& response);
    void takeNextHttpMessage();
    // A request that will never be answered: its recipients failed, its notifications kept for another time.
    void settleUnsent(HttpMessage& message);
    // Starts queued messages until one goes or waits; each that cannot go is reported finished.
    void startQueuedMessages();
    void onUploaded(const EventHistory::Event::AttachmentsStatusInfo& info);
    // An HTTP message of the kind with the parameters every request carries, those of a notification empty.
    static qor::auto_ptr<HttpMessage> makeHttpMessage(HttpMessage::Kind kind, qor::array_const_ref<char> to,
                                                      qor::array_const_ref<char> streamId,
                                                      qor::array_const_ref<char> contentType,
                                                      qor::array_const_ref<char> body);

    TransportKind mKind;
    qor::network::http::cookie_jar mCookies;
    qor::string mLastError;
    qor::xml::tree mAccountDocument;
    int32_t mComposingRefreshInterval = 0;
    qor::auto_ptr<WebService::SsoAwareAgent> mSendAgent;
    qor::auto_ptr<MediaUpload::UploadHandle> mUploadHandle;
    qor::ring_queue<qor::auto_ptr<HttpMessage>> mWaiting;
    qor::auto_ptr<HttpMessage> mActive;
    bool mDispositionNotificationsEnabled = false;
    int32_t mMaxMessageBodySize = 0;
    qor::array<PendingNotification> mPendingNotifications;
    qor::message::sender mFlushSender;
    uint32_t mFlushMessageId = 0;
    bool mLocalDeleteSupported = false;
    bool mRemoteDeleteSupported = false;
    // While every message is being cancelled, the current one ends even without a request in flight.
    bool mCancellingAll = false;
};
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
