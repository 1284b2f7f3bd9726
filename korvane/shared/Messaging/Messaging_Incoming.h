// The incoming transport base of an account: the content-type dispatch of every received body into kept messages or
// applied control messages, the typing states of remote senders, and the history lookups of received messages.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Storage;
}

namespace Softphone::Messaging
{
// The newest message of the account (and of the directions of the mask, 0 for any) whose "imdnId", or
// "transportId", is the id; null when the history has none.
MessagePointer findMessageByImdnId(EventHistory::Storage& storage, qor::array_const_ref<char> accountId,
                                   qor::array_const_ref<char> imdnId, uint32_t directionMask);
MessagePointer findMessageByTransportId(EventHistory::Storage& storage, qor::array_const_ref<char> accountId,
                                        qor::array_const_ref<char> transportId, uint32_t directionMask);
// Deletes the account's events of the stream up to the time (a millisecond after it included), then the stream
// when no visible event is left in it.
void deleteStreamEventsUpTo(EventHistory::Storage& storage, const EventHistory::StreamPointer& stream, double time,
                            qor::array_const_ref<char> accountId);

namespace IncomingTransport
{
// How a fetch of waiting messages ended. A value, handed to the completion.
struct FetchMessageCompletionInfo
{
    bool fetched = false;
    int32_t count = 0;
};

// The transport by which an account receives messages: what every concrete transport shares of the handling of a
// received message. Runs on the engine's loop thread; the account's agent owns it.
class Base : public Transport
{
public:
    using FetchCompletion = qor::callback<void(const FetchMessageCompletionInfo&)>;
    using MessageReceivedCallback = qor::callback<void(Base&, MessagePointer)>;
    using ComposingCallback = qor::callback<void(Base&, const InboundComposingInfo&)>;

    // Delivered or displayed, for `makeDispositionNotification`.
    enum NotificationKind : int32_t
    {
        deliveredNotification = 0,
        displayedNotification = 1,
    };

    // A sender's typing state ends this long after its last indication that names no refresh.
    static constexpr int32_t defaultComposingRefreshSeconds = 120;

    // The lookups of received messages go through the storage, when there is one.
    explicit Base(EventHistory::Storage* storage = nullptr) noexcept;
    ~Base() override;

    virtual qor::auto_ptr<CancelableHandle> fetch(FetchCompletion completion) = 0;
    // Processes and stores a received message; a refusal is noted in the event for the protocol to send.
    virtual void handleIncomingMessage(const MessagePointer& event) = 0;
    virtual bool isBusy() const;
    virtual bool areDispositionNotificationsEnabled() const;
    virtual bool isFetchingSupported() const;
    virtual bool isFetchPending() const;
    // A message of the account with that service id is in the history.
    virtual bool hasMessageWithTransportId(qor::array_const_ref<char> accountId, qor::array_const_ref<char> id,
                                           uint32_t directionMask);
    // A localized payload: its translation key and parameters become the message's; false when it names none, or
    // when its "only-token" is neither of this device's push tokens.
    virtual bool handlePushPayload(const MessagePointer& message, const qor::json::value& payload);
    // Takes the body by its content type: true when the message is to be kept and shown, false for a control
    // message that is not kept, none for a body the base does not know (the caller decides).
    virtual qor::optional<bool> handleIncomingBody(const MessagePointer& message,
                                                   const qor::mime::content_type& contentType,
                                                   qor::array_const_ref<char> body);

    bool isWorkInProgress() const override { return isBusy(); }

    // A received message ends its sender's typing state, then goes to the message-received callback.
    void onMessageReceived(const MessagePointer& message);
    // Records a sender's typing indication, to end by itself after the refresh seconds; 0 or an idle one ends
    // it now. Nothing without a composing callback.
    void onComposingIndication(InboundComposingInfo info, int32_t refreshSeconds);
    // Ends the typing state of the key, reported inactive.
    void clearComposing(qor::array_const_ref<char> key);
    // The senders typing now, in key order.
    qor::array<InboundComposingInfo> getActiveComposing() const;
    // The compact JSON of a delivered (at the time, else now, moved by the clock difference) or displayed
    // notification of the message.
    qor::string makeDispositionNotification(NotificationKind kind, qor::array_const_ref<char> messageId,
                                            qor::optional<double> time, qor::optional<double> clockDifference,
                                            const MessagePointer& message) const;
    // The readers of the two file-transfer forms: the body and attachments go into the message; false when the
    // body is not of the form.
    bool readFileTransferJson(const MessagePointer& message, qor::array_const_ref<char> body);
    bool readFileTransferHeaders(const MessagePointer& message, qor::array_const_ref<char> boundary,
                                 qor::array_const_ref<char> body);
    // Applies one delete request that the message carried, as far as its sender may delete; true when something
    // was deleted.
    bool handleDeleteRequest(const qor::json::dict& request, const MessagePointer& carrier);
    // Marks the acknowledging party of the acknowledged outgoing message delivered or read; true when that changed.
    bool handleDispositionNotification(const qor::json::dict& notification, qor::array_const_ref<char> accountId,
                                       const qor::dialable_address& defaultSender, double clockDifference);

    // Set by the agent right after it made the transport.
    MessageReceivedCallback mMessageReceivedCallback;
    ComposingCallback mComposingCallback;

protected:
    // Applies one group-stream update to the stream of the account; false while no group stream is kept.
    virtual bool applyStreamInfo(GroupManagementTransport::Interface& transport, const qor::json::value& info,
                                 qor::array_const_ref<char> accountId, qor::array_const_ref<char> defaultStreamId,
                                 const MessagePointer& message);
    // Keeps the preview picture of a received attachment, given in Base64, as a file of the previews folder.
    virtual void storeAttachmentPreview(EventHistory::Event::Attachment& attachment,
                                        const qor::optional<qor::mime::content_type>& contentType,
                                        qor::array_const_ref<char> base64);

    EventHistory::Storage* mStorage;

private:
    // One typing sender and its pending expiry message (0: none).
    struct ComposingEntry
    {
        InboundComposingInfo info;
        uint32_t timerId = 0;
    };

    qor::optional<bool> handleDispositionBody(const MessagePointer& message, qor::array_const_ref<char> body);
    qor::optional<bool> handleStreamUpdate(const MessagePointer& message, const qor::mime::content_type& contentType,
                                           qor::array_const_ref<char> body);
    bool handleLocalized(const MessagePointer& message, qor::array_const_ref<char> body);
    void handleComposingBody(const MessagePointer& message, qor::array_const_ref<char> body);
    qor::optional<bool> handleDeleteBody(const MessagePointer& message, qor::array_const_ref<char> body);
    uint32_t postExpiry(const qor::string& key, int32_t refreshSeconds);
    void cancelExpiry(ComposingEntry& entry) noexcept;
    ComposingEntry* found(qor::array_const_ref<char> key) noexcept;
    // The party may delete in the stream: one of its parties with the rights bit 1.
    static bool mayDelete(const EventHistory::StreamPointer& stream, const qor::dialable_address& party);

    qor::array_map<qor::string, ComposingEntry> mComposingSenders;
    // Posts the expiry messages; its end cancels those still waiting.
    qor::message::sender mTimers;
};
} // namespace IncomingTransport
} // namespace Softphone::Messaging
