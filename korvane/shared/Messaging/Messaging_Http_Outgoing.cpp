#include "Messaging/Messaging_Http_Outgoing.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_Notifications.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "Services/Services_MimeTypes.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_array_map.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"

#include <algorithm>

namespace Softphone::Messaging
{
namespace
{
using EventHistory::Attribute;
using EventHistory::Event;
using EventHistory::MessageResult;
using Kind = HttpMessage::Kind;
using Type = EventHistory::MessageEvent::DeliveryNotificationType;
using view = qor::array_const_ref<char>;

constexpr int32_t randomIdLength = 8;
constexpr char messageMark[] = "msgDeleteSending";
constexpr char attachmentMark[] = "msgAttachmentDeleteSending";
constexpr char streamMark[] = "streamDeleteSending";

void setParameter(WebService::Parameters& params, view name, view value)
{
    params[name] = value;
}

qor::string eventIdText(const Event& event)
{
    return qor::formatted("%{}", event.eventId());
}

// "%{}" in the log texts for a request: its message's event id, or the words for one without.
qor::string describeRequest(const HttpMessage& message)
{
    return message.event ? eventIdText(*message.event) : qor::string("nullptr");
}

qor::string streamIdOf(const EventHistory::StreamPointer& stream)
{
    return stream ? streamId(*stream) : qor::string();
}

qor::mime::content_type contentTypeOf(view type, view subtype)
{
    qor::mime::content_type out;
    setContentType(out, type, subtype);
    return out;
}

qor::string typeText(const qor::mime::content_type& type)
{
    qor::string out;
    type.format(out);
    return out;
}

bool isDeleteRequest(const Event& event)
{
    const qor::optional<qor::mime::content_type> type = event.getContentType();
    return type && type->is_application() && view::begins_with_nocase(type->subtype, "x-zunt-delete-message");
}

qor::json::value jsonText(view text)
{
    return qor::json::value(qor::string(text));
}
} // namespace

void prepareHttpClient(qor::network::http::client_options& options)
{
    options.request_options.default_headers.set("Accept", "*/*");
    // A post's head and body leave in two writes: held for the server's delayed acknowledgement, the body would
    // wait tens of milliseconds before every reply.
    options.request_options.socket_options.no_delay = true;
}

namespace OutgoingTransport
{
Http::Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Base(storage), mKind(kind)
{
    Http::setAccount(account);
}

Http::~Http()
{
    mFlushSender.cancel_all();
    mFlushMessageId = 0;
    mPendingNotifications.clear();
    mActive.reset();
    mWaiting.clear();
    mUploadHandle.reset();
    mSendAgent.reset();
}

void Http::setAccount(const Registrator::Account& account)
{
    Base::setAccount(account);
    mAccountDocument = account.element;
    mDispositionNotificationsEnabled = account.enableDispositionNotifications;
    mLocalDeleteSupported = account.msgLocalDeleteSupported;
    mRemoteDeleteSupported = account.msgRemoteDeleteSupported;
    mMaxMessageBodySize = account.maxMessageBodySize;
    const qor::xml::tree& refresh = mAccountDocument["isComposingRefreshInterval"];
    int32_t seconds = 0;
    mComposingRefreshInterval = qor::parse_int32(seconds, refresh.text) ? seconds : 0;
}

bool Http::sendMessage(MessagePointer message)
{
    if (!message || message->getMessageResult() == MessageResult::sent || message->remoteUsers.empty())
        return false;
    if (isBusy() || mCurrentMessage) {
        mLog.log("message queued with id %{}\n", eventIdText(*message));
        queueMessage(std::move(message));
        return true;
    }
    bool allUploaded = true;
    if (!message->attachmentsFinished(allUploaded)) {
        mLog.log("message queued with id %{} attachments are not uploaded yet\n", eventIdText(*message));
        const MessagePointer waiting = message;
        queueMessage(std::move(message));
        if (!mUploadHandle)
            mUploadHandle = sendFiles(waiting);
        if (mUploadHandle)
            return true;
        // Nothing can ever upload its files: left queued, it would come round again without end.
        failRefused(waiting);
        return false;
    }
    if (!allUploaded)
        return false;

    mLog.log("sending message with id %{}\n", eventIdText(*message));
    mCurrentMessage = std::move(message);
    mCurrentMessage->setMessageResult(MessageResult::sending);
    mCurrentMessage->attributes.setText("imdnId", makeRandomId(randomIdLength));
    mCurrentMessage->markModified();
    saveChanged(*mCurrentMessage);
    if (sendToPendingRecipients())
        return true;
    failRefused(mCurrentMessage);
    // The failed message must not hold the lane: nothing would ever end it.
    mCurrentMessage = nullptr;
    mPendingRecipients.clear();
    mHandledRecipients.clear();
    return false;
}

bool Http::sendToPendingRecipients()
{
    if (!mCurrentMessage)
        return false;
    EventHistory::MessageEvent& message = *mCurrentMessage;
    if (mLog.enabled) {
        qor::string described;
        message.describe(described, {});
        mLog.log(
            qor::formatted("mPendingMessage %{}\nmPendingMessage body: %{}\nmPendingMessage remote user count %{}\n",
                           described, messageBody(message), message.remoteUsers.size()));
    }
    collectRecipients(maxRecipientCount());
    mLog.log("pending recipient count %{}\n", qor::formatted("%{}", mPendingRecipients.size()));
    if (mPendingRecipients.empty()) {
        mLog.log("no more recipients to send a message to\n");
        return false;
    }

    const EventHistory::StreamPointer stream = streamOf(message);
    const bool group = stream && isGroupStream(*stream);
    qor::string to;
    qor::string smart;
    if (!group)
        for (const PendingRecipient& recipient : mPendingRecipients) {
            if (!to.empty()) {
                to.append(" ");
                smart.append(",");
            }
            to.append(rewriteRecipientNumber(host(), message.accountId, recipient.address));
            smart.append(recipient.smart ? "1" : "0");
        }

    qor::string contentType;
    qor::string body;
    if (message.attachments.empty()) {
        const qor::optional<qor::mime::content_type> type = message.getContentType();
        contentType = type ? typeText(*type) : qor::string("text/plain");
        body = messageBody(message);
    } else {
        qor::mime::content_type type = contentTypeOf("application", fileTransferJsonSubtype);
        if (!buildFileTransferBody(message, type, body, uint32_t(std::max(mMaxMessageBodySize, 0)))) {
            markPendingRecipientsFailed();
            return false;
        }
        contentType = typeText(type);
    }

    qor::auto_ptr<HttpMessage> request = makeHttpMessage(Kind::message, to, streamIdOf(stream), contentType, body);
    request->event = mCurrentMessage;
    setParameter(request->params, "smart", smart);
    const qor::string& imdnId = message.attributes.text("imdnId");
    if (mDispositionNotificationsEnabled) {
        const qor::string token = makeRandomId(randomIdLength);
        for (const PendingRecipient& recipient : mPendingRecipients)
            message.setRemoteUserExternalId(token, qor::dialable_address::parse(recipient.address));
        setParameter(request->params, "disposition_notification",
                     qor::formatted("%{}.%{}:positive-delivery,display", imdnId, token));
    } else {
        setParameter(request->params, "disposition_notification", imdnId);
    }
    if (isAutoDeleteEnabled()) {
        setParameter(request->params, "delete_after_sent", mAccountDocument.children.get("deleteAfterSent").text);
        setParameter(request->params, "delete_after_displayed",
                     mAccountDocument.children.get("deleteAfterDisplayed").text);
    }
    return sendHttpMessage(std::move(request));
}

qor::auto_ptr<HttpMessage> Http::makeHttpMessage(Kind kind, view to, view streamId, view contentType, view body)
{
    qor::auto_ptr<HttpMessage> out(new HttpMessage);
    out->kind = kind;
    setParameter(out->params, "sms_to", to);
    setParameter(out->params, "stream_id", streamId);
    setParameter(out->params, "content_type", contentType);
    setParameter(out->params, "sms_body", body);
    for (const char* name : {"disposition_notification", "delete_after_sent", "delete_after_displayed"})
        setParameter(out->params, name, {});
    return out;
}

bool Http::sendHttpMessage(qor::auto_ptr<HttpMessage> message)
{
    if (mActive) {
        if (message->event)
            mLog.log("enqueue http message with message event id %{} because active message is not null\n",
                     eventIdText(*message->event));
        else
            mLog.log("http message with message being nullptr\n");
        mWaiting.push(std::move(message));
        return true;
    }
    const WebService::Request request = sendRequest();
    if (!request.valid || !ensureSendAgentExists(request)) {
        settleUnsent(*message);
        return false;
    }
    mLog.log("sending http message with message event id %{}\n", describeRequest(*message));
    mActive = std::move(message);
    if (mSendAgent->start(
            WebService::Agent::Completion([this](WebService::Response& response) { onSendFinished(response); }),
            &mActive->params, &mCookies, nullptr)) {
        mLastError.clear();
        return true;
    }
    // Refused: no answer will come for it, so it ends here and leaves the lane to the next.
    const qor::auto_ptr<HttpMessage> refused = std::move(mActive);
    settleUnsent(*refused);
    return false;
}

bool Http::ensureSendAgentExists(const WebService::Request& request)
{
    if (mSendAgent) {
        mSendAgent->setRequest(request, mAccountDocument);
        mSendAgent->updateUnauthorizedStatus(request);
        return true;
    }
    Engine* engine = Engine::current();
    if (!engine)
        return false;
    mSendAgent = qor::auto_ptr<WebService::SsoAwareAgent>(
        new WebService::SsoAwareAgent(engine->getAgentContext(), request, mAccountDocument));
    // One connection for every request of the transport.
    mSendAgent->mResetClientAfterRequest = false;
    mSendAgent->mOptionsHook = [this](qor::network::http::client_options& options) { prepareHttpClient(options); };
    return true;
}

void Http::prepareHttpClient(qor::network::http::client_options& options)
{
    Messaging::prepareHttpClient(options);
}

void Http::onSendFinished(WebService::Response& response)
{
    try {
        const bool succeeded = processSendResponse(response);
        if (mActive && mActive->kind == Kind::message) {
            if (succeeded)
                markPendingRecipientsSent();
            else
                markPendingRecipientsFailed();
        }
        if (mCurrentMessage)
            saveChanged(*mCurrentMessage);
    } catch (...) {
        takeNextHttpMessage();
        throw;
    }
    takeNextHttpMessage();
}

void Http::takeNextHttpMessage()
{
    mActive.reset();
    while (!mWaiting.empty()) {
        mLog.log("Http messages not empty, send or queue next http message\n");
        if (sendHttpMessage(mWaiting.take()))
            return;
    }
    if (!mCurrentMessage) {
        startQueuedMessages();
        return;
    }
    if (sendToPendingRecipients())
        return;
    const MessagePointer done = mCurrentMessage;
    Base::finishCurrentMessage();
    if (mStorage && isDeleteRequest(*done)) {
        const MessageResult result = done->getMessageResult();
        if (result == MessageResult::failed || result == MessageResult::sent)
            finishDeleteRequest(*mStorage, EventHistory::EventPointer<Event>(done), result == MessageResult::sent);
    }
    startQueuedMessages();
}

void Http::settleUnsent(HttpMessage& message)
{
    switch (message.kind) {
    case Kind::message:
        if (message.event && message.event == mCurrentMessage)
            markPendingRecipientsFailed();
        break;
    case Kind::deliveryNotification:
        onNotificationSent(message.event, Type::delivered, false);
        break;
    case Kind::displayNotification:
        onNotificationSent(message.event, Type::displayed, false);
        break;
    case Kind::notificationBatch:
        for (const PendingNotification& notification : message.notifications)
            onNotificationSent(notification.event, notification.type, false);
        break;
    case Kind::composing:
        break;
    }
}

void Http::startQueuedMessages()
{
    if (!mCurrentMessage && !mActive && !isBusy())
        sendNextQueuedMessage();
}

bool Http::cancelAll()
{
    mCancellingAll = true;
    const bool cancelled = Base::cancelAll();
    mCancellingAll = false;
    // Notifications dropped here stay pending on their messages, to go another time.
    while (!mWaiting.empty())
        settleUnsent(*mWaiting.take());
    return cancelled;
}

bool Http::isBusy() const
{
    return mSendAgent && mSendAgent->isRunning();
}

bool Http::finishCurrentMessage()
{
    if (!mCancellingAll && !isBusy())
        return false;
    if (mCurrentMessage && mActive && mActive->kind == Kind::message && mActive->event == mCurrentMessage) {
        mSendAgent.reset();
        // Aborted, it will never be answered: it must not hold the lane.
        mActive.reset();
    }
    qor::ring_queue<qor::auto_ptr<HttpMessage>> kept;
    while (!mWaiting.empty()) {
        qor::auto_ptr<HttpMessage> waiting = mWaiting.take();
        if (!(waiting->kind == Kind::message && mCurrentMessage && waiting->event == mCurrentMessage))
            kept.push(std::move(waiting));
    }
    mWaiting = std::move(kept);
    const bool finished = Base::finishCurrentMessage();
    if (!mCancellingAll)
        while (!mActive && !mWaiting.empty())
            if (sendHttpMessage(mWaiting.take()))
                break;
    return finished;
}

bool Http::sendComposing(OutboundComposingInfo& info)
{
    if (mComposingRefreshInterval == 0 || !info.stream)
        return false;
    const double now = qor::time::absolute_time::now();
    if (!info.isDue(mComposingRefreshInterval, now))
        return false;
    qor::auto_ptr<HttpMessage> request =
        makeHttpMessage(Kind::composing, info.address.text(), streamId(*info.stream), composingContentType,
                        isComposingDocument(info.active, info.contentType, mComposingRefreshInterval));
    setParameter(request->params, "smart", info.smart ? "1" : "0");
    if (!sendHttpMessage(std::move(request)))
        return false;
    info.lastSent = now;
    info.changed = false;
    return true;
}

bool Http::sendNotificationBody(MessagePointer message, DeliveryNotificationType type, const qor::string& body)
{
    mPendingNotifications.push_back(PendingNotification{std::move(message), type, body});
    if (mFlushMessageId == 0)
        mFlushMessageId = mFlushSender.post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { sendPendingNotifications(); })));
    return true;
}

void Http::sendPendingNotifications()
{
    mFlushMessageId = 0;
    qor::array_map<qor::string, qor::array<PendingNotification>> groups;
    const view accountKey = mAccountDocument.attributes.get("id").value;
    for (PendingNotification& notification : mPendingNotifications) {
        if (!notification.event)
            continue;
        const qor::string key =
            qor::formatted("%{}/%{}/%{}", qor::dialable_address::parse(notification.event->sender).text(),
                           streamIdOf(streamOf(*notification.event)), accountKey);
        groups[key].push_back(std::move(notification));
    }
    mPendingNotifications.clear();

    qor::array<qor::auto_ptr<HttpMessage>> requests;
    for (const auto& group : groups) {
        const qor::array<PendingNotification>& members = group.value;
        const Event& first = *members[0].event;
        const qor::string to = qor::dialable_address::parse(first.sender).text();
        const qor::string stream = streamIdOf(streamOf(first));
        if (members.size() == 1) {
            const PendingNotification& only = members[0];
            qor::auto_ptr<HttpMessage> request =
                makeHttpMessage(only.type == Type::displayed ? Kind::displayNotification : Kind::deliveryNotification,
                                to, stream, notificationContentType, only.body);
            request->event = only.event;
            requests.push_back(std::move(request));
            continue;
        }
        qor::auto_ptr<HttpMessage> batch;
        qor::string body;
        auto close = [&] {
            body.append("]");
            setParameter(batch->params, "sms_body", body);
            requests.push_back(std::move(batch));
        };
        for (const PendingNotification& notification : members) {
            if (batch && mMaxMessageBodySize != 0 &&
                int64_t(notification.body.size()) + body.size() + 2 > int64_t(mMaxMessageBodySize))
                close();
            if (!batch) {
                batch = makeHttpMessage(Kind::notificationBatch, to, stream, notificationContentType, {});
                body = "[";
            } else {
                body.append(",");
            }
            body.append(notification.body);
            batch->notifications.push_back(notification);
        }
        close();
    }
    for (qor::auto_ptr<HttpMessage>& request : requests)
        sendHttpMessage(std::move(request));
}

MessagePointer Http::sendDeleteMessages(qor::array<MessageDeletion>& deletions)
{
    if (deletions.empty())
        return {};
    qor::string body("[");
    qor::array<MessageDeletion> included;
    while (!deletions.empty()) {
        const int32_t last = deletions.size() - 1;
        MessageDeletion& item = deletions[last];
        if (!item.event) {
            deletions.erase(last);
            continue;
        }
        Event& event = *item.event;
        bool underWay = false;
        qor::json::dict object;
        object.set(view("scope"), jsonText(item.here ? "here" : "everywhere"));
        object.set(view("sms_id"), jsonText(event.attributes.text("transportId")));
        if (item.attachmentId == 0) {
            underWay = event.attributes.find_entry(view(messageMark)) != nullptr;
        } else if (const Event::Attachment* attachment = event.findAttachment(uint32_t(item.attachmentId))) {
            underWay = attachment->attributes.find_entry(view(attachmentMark)) != nullptr;
            // Without a content URL the service knows the attachment only by its message.
            if (!attachment->getContentUrl().empty())
                object.set(view("content_url"), jsonText(attachment->getContentUrl()));
        }
        if (underWay) {
            deletions.erase(last);
            continue;
        }
        const qor::string text = qor::json::writer(object, view()).text();
        if (!included.empty() && mMaxMessageBodySize != 0 &&
            int64_t(body.size()) + text.size() + 2 > int64_t(mMaxMessageBodySize))
            break;
        if (!included.empty())
            body.append(",");
        body.append(text);
        included.push_back(std::move(item));
        deletions.erase(last);
    }
    if (included.empty())
        return {};
    body.append("]");

    const Event& first = *included[0].event;
    MessagePointer request(Event::create(EventHistory::EventType::message));
    request->attributes.setText("body", body);
    request->setAccount(first.accountId);
    request->direction = EventHistory::Direction::outgoing;
    request->streamKey = first.streamKey;
    request->hidden = true;
    for (const EventHistory::RemoteUser& user : first.remoteUsers)
        request->addRemoteUser(user.copy());
    request->setContentType(contentTypeOf("application", deleteRequestSubtype));
    saveChanged(*request);

    const qor::string id = eventIdText(*request);
    for (MessageDeletion& item : included) {
        Event& event = *item.event;
        if (item.attachmentId != 0 && event.attachments.size() > 1) {
            if (Event::Attachment* attachment = event.findAttachment(uint32_t(item.attachmentId))) {
                attachment->setAttribute(attachmentMark, Attribute{0, id});
                if (item.here)
                    attachment->setAttribute("hidden", Attribute{0, qor::string("1")});
                event.attributes.setText(attachmentMark, id);
                event.markModified();
            }
        } else {
            event.attributes.setText(messageMark, id);
            if (item.here)
                event.hidden = true;
            event.markModified();
        }
    }
    sendMessage(request);
    return request;
}

MessagePointer Http::sendDeleteStream(StreamDeletion deletion)
{
    const EventHistory::StreamPointer& stream = deletion.stream;
    if (!stream || stream->attributes.find_entry(view(streamMark)))
        return {};
    qor::json::dict object;
    object.set(view("delete_everything"), jsonText("1"));
    object.set(view("scope"), jsonText(deletion.here ? "here" : "everywhere"));
    MessagePointer request(Event::create(EventHistory::EventType::message));
    request->attributes.setText("body", qor::formatted("[%{}]", qor::json::writer(object, view()).text()));
    request->direction = EventHistory::Direction::outgoing;
    request->streamKey = stream->streamKey();
    request->setAccount(mAccountId);
    request->hidden = true;
    for (const EventHistory::StreamParty& party : stream->parties)
        request->addRemoteUser(EventHistory::RemoteUser(party));
    request->setContentType(contentTypeOf("application", deleteRequestSubtype));
    saveChanged(*request);
    stream->attributes.setText(streamMark, eventIdText(*request));
    stream->markModified();
    sendMessage(request);
    return request;
}

qor::auto_ptr<MediaUpload::UploadHandle> Http::sendFiles(const MessagePointer& message)
{
    MediaUpload::Agent* upload =
        host().getMediaUploadAgent(message->accountId.empty() ? view(mAccountId) : view(message->accountId));
    if (!upload)
        return {};
    return upload->upload(HistoryEventPointer(message),
                          MediaUpload::Agent::Completion(
                              [this](const EventHistory::Event::AttachmentsStatusInfo& info) { onUploaded(info); }));
}

void Http::onUploaded(const EventHistory::Event::AttachmentsStatusInfo& info)
{
    if (info.event && (!info.failed.empty() || !info.cancelled.empty())) {
        info.event->setMessageResult(MessageResult::failed);
        saveChanged(*info.event);
    }
    mUploadHandle.reset();
    startQueuedMessages();
}

void Http::setError(const WebService::Response& response)
{
    mLog.logAlways("OutgoingTransport::Http::setError\n%{}", response.dump());
    mLastError = response.getMessage();
    if (mLastError.empty())
        response.getErrors().format(mLastError);
}

void Http::setError(view text)
{
    mLog.logAlways("OutgoingTransport::Http::setError: %{}", text);
    mLastError = text;
}

qor::string Http::rewriteRecipientNumber(TransportHost& host, view accountId, view address)
{
    const qor::dialable_address parsed = qor::dialable_address::parse(address);
    if (parsed.kind() != qor::dialable_address::number)
        return qor::string(address);
    qor::string number = parsed.text();
    // A plan of no rules leaves every number as it stands.
    if (Engine* engine = Engine::current(); engine && !engine->getNumberRewriter().rules().empty())
        number = engine->getNumberRewriter().rewrite(number, engine->getNumberRewritingContext()).number;
    if (const Registrator::Account* account = host.findAccount(accountId))
        number = account->rewriteNumber(number);
    return number;
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
