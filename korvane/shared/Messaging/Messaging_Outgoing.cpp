#include "Messaging/Messaging_Outgoing.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_GroupUpdates.h"
#include "Messaging/Messaging_Notifications.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <algorithm>

namespace Softphone::Messaging
{
namespace
{
using EventHistory::DeliveryStatus;
using Type = EventHistory::MessageEvent::DeliveryNotificationType;
using view = qor::array_const_ref<char>;

view sendingFlag(Type type) noexcept
{
    return type == Type::displayed ? view("displayedDnSending") : view("deliveredDnSending");
}

view pendingBody(Type type) noexcept
{
    return type == Type::displayed ? view("pendingDisplayedDnInfo") : view("pendingDeliveredDnInfo");
}

qor::string targetKey(view streamKey, view last)
{
    return qor::string(streamKey).append("/").append(last);
}
} // namespace

qor::string OutboundComposingInfo::getKey() const
{
    if (!stream)
        return {};
    return targetKey(stream->streamKey(),
                     address.kind() != qor::dialable_address::empty ? view(address.text()) : view(streamId(*stream)));
}

const qor::string& messageBody(const EventHistory::Event& event) noexcept
{
    return event.attributes.text("body");
}

EventHistory::StreamPointer streamOf(const EventHistory::Event& event)
{
    return event.streamKey.empty() ? EventHistory::StreamPointer() : EventHistory::EventStream::get(event.streamKey);
}

const qor::string& streamId(const EventHistory::EventStream& stream) noexcept
{
    return stream.attributes.text("id");
}

bool isGroupStream(const EventHistory::EventStream& stream) noexcept
{
    return !stream.attributes.text("owningAccountId").empty();
}

namespace OutgoingTransport
{
Base::Base(EventHistory::Storage* storage) noexcept : Transport("Outgoing"), mStorage(storage) {}

Base::~Base()
{
    qor::message_loop::cancel_all_for(this);
    mBalanceRefreshNotifier.cancel();
    unsubscribeRemovals();
}

SendInfo Base::getSendInfo(const MessagePointer& message)
{
    SendInfo info;
    if (!message)
        return info;
    const qor::string& body = messageBody(*message);
    info.characterCount = qor::to_string(qor::wstring::from_utf8(body).size());
    info.sendDisabled = view(body).trim().empty() && message->attachments.empty();
    info.accountAvailable = host().hasAgent(message->accountId);
    checkCommunicationAllowed(info);
    return info;
}

bool Base::cancelMessage(const EventHistory::Event& event)
{
    if (event.getMessageResult() != EventHistory::MessageResult::sending)
        return false;
    // Live events are one object per id, and an event never saved has no id to tell it apart.
    auto same = [&](const MessagePointer& queued) { return queued.get() == &event; };
    if (auto* at = std::find_if(mQueue.begin(), mQueue.end(), same); at != mQueue.end()) {
        const MessagePointer message = *at;
        message->setMessageResult(EventHistory::MessageResult::failed);
        reportFinished(message, false);
        for (int32_t i = mQueue.size() - 1; i >= 0; --i)
            if (same(mQueue[i]))
                mQueue.erase(i);
        return true;
    }
    if (!mCurrentMessage || mCurrentMessage.get() != &event)
        return false;
    if (!finishCurrentMessage())
        return false;
    sendNextQueuedMessage();
    return true;
}

bool Base::cancelAll()
{
    if (!mCurrentMessage)
        return false;
    // Only what waits now: a message handed over while the others end (a listener's answer to their failure) would
    // otherwise keep the loop going for ever.
    qor::array<MessagePointer> waiting = std::move(mQueue);
    mQueue.clear();
    for (int32_t next = 0; mCurrentMessage; ++next) {
        const MessagePointer current = mCurrentMessage;
        // A transport that could not finish it must not drop it unsettled.
        if (!finishCurrentMessage() || mCurrentMessage == current) {
            mHandledRecipients.clear();
            mPendingRecipients.clear();
            failRefused(current);
            reportFinished(current, false);
        }
        mCurrentMessage = next < waiting.size() ? waiting[next] : MessagePointer();
    }
    sendNextQueuedMessage();
    return true;
}

qor::string Base::getDomain() const
{
    return {};
}

qor::string Base::getScheme() const
{
    return {};
}

bool Base::sendDisplayedNotification(MessagePointer message)
{
    return sendDispositionNotification(std::move(message), Type::displayed);
}

bool Base::sendDeliveredNotification(MessagePointer message)
{
    return sendDispositionNotification(std::move(message), Type::delivered);
}

MessagePointer Base::deleteMessages(qor::array<MessageDeletion>& deletions)
{
    return sendDeleteMessages(deletions);
}

MessagePointer Base::deleteMessage(MessageDeletion deletion)
{
    qor::array<MessageDeletion> one;
    one.push_back(std::move(deletion));
    return sendDeleteMessages(one);
}

MessagePointer Base::deleteStream(StreamDeletion deletion)
{
    return sendDeleteStream(std::move(deletion));
}

bool Base::isBusy() const
{
    return bool(mCurrentMessage);
}

uint32_t Base::maxRecipientCount() const
{
    return 1;
}

bool Base::isMultipartyEnabled() const
{
    return false;
}

bool Base::isLocalDeleteSupported() const
{
    return false;
}

bool Base::isRemoteDeleteSupported() const
{
    return false;
}

bool Base::isSyncInProgress() const
{
    return false;
}

bool Base::finishCurrentMessage()
{
    if (!mCurrentMessage)
        return false;
    mHandledRecipients.clear();
    const MessagePointer message = mCurrentMessage;
    message->updateMessageResult();
    const bool sent = message->getMessageResult() == EventHistory::MessageResult::sent;
    if (sent) {
        applyAutoDeleteDefaults(*message, mAccountId, true, true);
        message->scheduleDeleteAfterSent(0);
    }
    saveChanged(*message);
    if (host().groupManagementTransport(mAccountId))
        if (const EventHistory::StreamPointer stream = streamOf(*message);
            GroupManagementTransport::rehomeGroupStream(stream, mAccountId, host()))
            stream->store();
    reportFinished(message, sent);
    mCurrentMessage = nullptr;
    // Each finished message pushes the refresh back: one follows the last of a burst.
    mBalanceRefreshNotifier.cancel();
    mBalanceRefreshNotifier.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, account = mAccountId] { requestBalanceRefresh(account); })));
    mBalanceRefreshNotifier.notify_after(balanceRefreshDelayMilliseconds);
    return true;
}

void Base::reportFinished(const MessagePointer& message, bool succeeded)
{
    if (!mMessageFinishedCallback.empty()) {
        // A copy: the callback may set another.
        const MessageFinishedCallback report(mMessageFinishedCallback);
        report(this, message, succeeded);
    }
}

bool Base::wasHandled(const qor::dialable_address& address) const noexcept
{
    return std::any_of(mHandledRecipients.begin(), mHandledRecipients.end(), [&](const qor::dialable_address& done) {
        return done.kind() == address.kind() && done.text() == address.text();
    });
}

void Base::collectRecipients(uint32_t maximum)
{
    mPendingRecipients.clear();
    if (!mCurrentMessage)
        return;
    EventHistory::MessageEvent& message = *mCurrentMessage;
    for (int32_t i = 0; i < message.remoteUsers.size() && maximum > 0; ++i) {
        EventHistory::RemoteUser& user = message.remoteUsers[i];
        const EventHistory::AttributeMap::entry* smart = user.attributes.find_entry(view("smartUri"));
        const EventHistory::AttributeMap::entry* rewritten =
            user.attributes.find_entry(view("dialActionRewrittenTransportUri"));
        const qor::dialable_address address = qor::dialable_address::parse(smart       ? view(smart->value.value)
                                                                           : rewritten ? view(rewritten->value.value)
                                                                                       : view(user.transportUri));
        if (wasHandled(address) || EventHistory::isReached(user.status))
            continue;
        mComposingTargets.remove(targetKey(message.streamKey, address.text()));
        message.markRemoteUserSending(i);
        mPendingRecipients.push_back(PendingRecipient{address.kind(), address.text(), smart != nullptr});
        --maximum;
    }
    if (mPendingRecipients.empty())
        return;
    // A live stream is only read here: the release of a counted pointer would write it once more for every
    // message, as the queued message's save marks it.
    EventHistory::StreamPointer loaded;
    const EventHistory::EventStream* stream =
        message.streamKey.empty() ? nullptr : EventHistory::EventStream::findLive(message.streamKey);
    if (!stream && !message.streamKey.empty()) {
        loaded = streamOf(message);
        stream = loaded.get();
    }
    if (stream && (isGroupStream(*stream) || (isMultipartyEnabled() && !streamId(*stream).empty())))
        mComposingTargets.remove(targetKey(stream->streamKey(), streamId(*stream)));
}

bool Base::refreshComposingStates()
{
    bool sent = false;
    for (int32_t i = 0; i < mComposingTargets.size(); ++i)
        sent = sendComposing(mComposingTargets.at(i).value) || sent;
    return sent;
}

void Base::onEventRemoved(const EventHistory::Event& event)
{
    if (event.eventType() == EventHistory::EventType::message)
        cancelMessage(event);
}

bool Base::sendComposing(OutboundComposingInfo&)
{
    return false;
}

void Base::markPendingRecipientsSent()
{
    if (!mCurrentMessage)
        return;
    for (const PendingRecipient& recipient : mPendingRecipients)
        mCurrentMessage->markSent(recipient.address);
}

void Base::markPendingRecipientsFailed()
{
    for (const PendingRecipient& recipient : mPendingRecipients) {
        mHandledRecipients.push_back(qor::dialable_address::parse(recipient.address));
        if (mCurrentMessage)
            mCurrentMessage->markSendingRemoteUsersFailed(recipient.address);
    }
}

void Base::requestBalanceRefresh(view accountId)
{
    host().refreshBalance(accountId);
}

void Base::onNotificationSent(MessagePointer message, Type type, bool succeeded)
{
    if (!message || message->storageState() == EventHistory::StorageState::removed)
        return;
    message->properties[sendingFlag(type)].as_bool() = false;
    if (succeeded) {
        if (message->attributes.remove(pendingBody(type)))
            message->markModified();
    } else if (!mNotificationFailedCallback.empty()) {
        const NotificationFailedCallback report(mNotificationFailedCallback);
        report(*this, std::move(message), type);
    }
}

bool Base::sendDispositionNotification(MessagePointer message, Type type)
{
    if (!message)
        return false;
    EventHistory::AttributeMap& attributes = message->attributes;
    if (type == Type::displayed)
        if (const auto* kept = attributes.find_entry(view("displayedDnInfo"))) {
            const qor::string body = completeDisplayNotificationInfo(kept->value.value, {});
            attributes.set(pendingBody(type), EventHistory::Attribute{0, body});
            attributes.remove(view("displayedDnInfo"));
            message->markModified();
        }
    qor::json::value& sending = message->properties[sendingFlag(type)];
    // A notification under way is not sent twice.
    if (sending.kind() == qor::json::value_kind::boolean && sending.get_bool())
        return false;
    sending.as_bool() = true;
    const auto* body = attributes.find_entry(pendingBody(type));
    if (!body || body->value.value.empty())
        return false;
    const qor::string text = body->value.value;
    return sendNotificationBody(std::move(message), type, text);
}

qor::string Base::completeDisplayNotificationInfo(view body, qor::optional<double> time) const
{
    qor::json::value parsed;
    qor::json::dict document;
    if (parsed.parse(body) && parsed.kind() == qor::json::value_kind::dict)
        document = std::move(parsed.as_dict());
    qor::json::value& notification = document[view("display-notification")];
    if (notification.kind() != qor::json::value_kind::dict)
        notification.as_dict() = qor::json::dict();
    qor::json::dict& fields = notification.as_dict();
    double at = time.has_value() ? *time : qor::time::absolute_time::now();
    if (const qor::json::value* difference = fields.find(view("clock_diff"));
        difference && difference->kind() == qor::json::value_kind::real &&
        isWritableNotificationTime(at + difference->get_real()))
        at += difference->get_real();
    if (!isWritableNotificationTime(at))
        at = qor::time::absolute_time::now();
    fields.set(view("datetime"), qor::json::value(qor::time::absolute_time::to_parts(at).to_iso8601w3c_string()));
    if (fields.find(view("clock_diff"))) {
        qor::json::dict rest;
        for (const qor::json::dict::entry& entry : fields)
            if (!(view(entry.key) == view("clock_diff")))
                rest[entry.key] = entry.value;
        fields = std::move(rest);
    }
    return qor::json::writer(document, view()).text();
}

void Base::saveChanged(EventHistory::Event& event)
{
    if (mStorage && event.hasUnsavedChanges())
        mStorage->saveEvent(event);
}

void Base::failRefused(const MessagePointer& message)
{
    for (int32_t i = mQueue.size() - 1; i >= 0; --i)
        if (mQueue[i].get() == message.get())
            mQueue.erase(i);
    message->setMessageResult(EventHistory::MessageResult::failed);
    saveChanged(*message);
}

bool Base::sendNotificationBody(MessagePointer, Type, const qor::string&)
{
    return false;
}

MessagePointer Base::sendDeleteMessages(qor::array<MessageDeletion>&)
{
    return {};
}

MessagePointer Base::sendDeleteStream(StreamDeletion)
{
    return {};
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
