/*
 * Builds the send requests of an account from its properties and turns the service's answers into
 * changes of stored messages and streams. An answer passes through processSendResponse, which
 * settles notifications itself and hands a message's answer to processMessageResponse. There an
 * error ends the send, a service id that another outgoing message already has replaces the pending
 * message, and otherwise ids, delays and stream are taken over from the reply. The pending request
 * and mCurrentMessage are shared with the base class, so a replaced message has to be changed in
 * both.
 */
#include "Messaging/Messaging_Generic_Outgoing.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_GenericKeys.h"
#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Notifications.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"

namespace Softphone::Messaging::OutgoingTransport
{
namespace
{
using Kind = HttpMessage::Kind;
using Type = EventHistory::MessageEvent::DeliveryNotificationType;
using view = qor::array_const_ref<char>;

// Only a default: a configured count replaces it in either direction, so "200" allows 200
// recipients.
constexpr uint32_t groupRecipientLimit = 64;

// The result is a view into the tree's text, not a copy, so it may be used only while the tree
// lives.
view childText(const qor::xml::tree& tree, view name)
{
    return tree.children.get(name).text;
}

// The reply's value when it has one, else the account's default.
view delayText(const qor::xml::tree& reply, view replyName, const qor::xml::tree& account, view accountName)
{
    const view given = childText(reply, replyName);
    return given.empty() ? childText(account, accountName) : given;
}

// A delay that is a whole number goes onto the message as given; 0 keeps the message, and stays on it so that the
// account's default does not take its place when the message finishes.
void setDelay(EventHistory::Event& message, view attribute, view delay)
{
    int32_t seconds = 0;
    // The parse only tests the text. With a reply of "30" and an account default of "60" the
    // message gets "30"; a reply of "soon" sets nothing, as the default was already passed over in
    // delayText.
    if (qor::parse_int32(seconds, delay))
        message.attributes.setText(attribute, delay);
}

// Done: the service answered, and not with a server failure.
bool notificationDone(const WebService::Response& response)
{
    // A 404 counts as done because asking again would bring the same refusal, while a 503 or an
    // answer without a status code does not.
    const view status = response.getStatusCode();
    return response.isSuccess() || (!status.empty() && status[0] != '5');
}
} // namespace

Generic::Generic(EventHistory::Storage* storage, const Registrator::Account& account)
    : Generic(kindToken, storage, account)
{
}

Generic::Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Http(kind, storage, account)
{
}

uint32_t Generic::maxRecipientCount() const
{
    // The limit is worked out first and used only when no valid count is configured: "25" gives 25
    // even for a one-to-one message, while "0", "-3" or "many" leave the limit as it is.
    uint32_t limit = groupRecipientLimit;
    if (!isMultipartyEnabled()) {
        // A message without a stream is a one-to-one message.
        const EventHistory::StreamPointer stream = mCurrentMessage ? streamOf(*mCurrentMessage) : nullptr;
        limit = stream && isGroupStream(*stream) ? groupRecipientLimit : 1;
    }
    // Validation refuses a count below 1, which would take nobody or, read as unsigned, everybody; one stored before
    // gives the default.
    int32_t configured = 0;
    if (qor::parse_int32(configured, childText(accountDocument(), GenericKeys::maxRecipientCount)) && configured >= 1)
        return uint32_t(configured);
    return limit;
}

bool Generic::isMultipartyEnabled() const
{
    return childText(accountDocument(), GenericKeys::multipartyEnabled) == view("1");
}

WebService::Request Generic::sendRequest()
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::send);
}

// False is returned only for a failed message. A notification returns true whatever the answer
// was, since its outcome goes to onNotificationSent instead, and a typing indication is dropped
// without looking at the answer.
bool Generic::processSendResponse(WebService::Response& response)
{
    HttpMessage* pending = pendingMessage();
    if (!pending)
        return true;
    switch (pending->kind) {
    case Kind::message:
        return processMessageResponse(response, *pending);
    case Kind::deliveryNotification:
        onNotificationSent(pending->event, Type::delivered, notificationDone(response));
        return true;
    case Kind::displayNotification:
        onNotificationSent(pending->event, Type::displayed, notificationDone(response));
        return true;
    case Kind::notificationBatch: {
        const bool done = notificationDone(response);
        // A copy: a failure's callback may change what the request holds.
        const qor::array<PendingNotification> notifications = pending->notifications;
        for (const PendingNotification& notification : notifications)
            onNotificationSent(notification.event, notification.type, done);
        return true;
    }
    // A typing indication leaves nothing in the history to settle.
    case Kind::composing:
        break;
    }
    return true;
}

bool Generic::processMessageResponse(WebService::Response& response, HttpMessage& pending)
{
    if (!response.isSuccess()) {
        setError(response);
        return false;
    }
    const qor::xml::tree& reply = response.toXml();
    if (mLog.enabled)
        mLog.log("send message response %{}\n", reply.to_pretty_string(2, 0, true));

    // A missing error element and the value "0" both mean success. Any other text fails the send
    // even though the HTTP request itself succeeded, and the description, when there is one,
    // becomes the error shown.
    const view error = childText(reply, "error");
    if (!error.empty() && error != view("0")) {
        const view description = childText(reply, "description");
        if (!description.empty())
            setError(description);
        else
            setError(qor::formatted("Service error: %{}", error));
        return false;
    }

    // A copy of the pointer, so that it still names the message that was sent after pending.event
    // is changed below.
    const MessagePointer message = pending.event;
    const view smsId = childText(reply, "sms_id");
    if (!smsId.empty() && mStorage && message) {
        const MessagePointer existing =
            findMessageByTransportId(*mStorage, accountId(), smsId, uint32_t(EventHistory::Direction::outgoing));
        // Finding the pending message itself under this id is no duplicate, and it must not be
        // deleted.
        if (existing && existing.get() != message.get()) {
            mLog.logAlways("Message %{} already exists\n", smsId);
            qor::array_set<uint32_t> doomed;
            doomed.insert(message->eventId());
            mStorage->deleteEvents(doomed);
            // From here the stored message stands in for the deleted one, in the base class and in
            // the request alike. The recipients are collected after this switch so that those of
            // the stored message are marked as sent. The return skips the delays, the stream
            // change and the balance refresh below.
            mCurrentMessage = existing;
            pending.event = existing;
            collectRecipients(maxRecipientCount());
            markPendingRecipientsSent();
            mCurrentMessage->setMessageResult(EventHistory::MessageResult::sent);
            return true;
        }
    }
    if (!message)
        return true;
    // Stored as "transportId", the id by which findMessageByTransportId can recognise the message
    // when a later reply names it again.
    if (!smsId.empty())
        message->attributes.setText("transportId", smsId);

    // The delays must be on the message before scheduleDeleteAfterSent is reached at the end.
    if (isAutoDeleteEnabled()) {
        const qor::xml::tree& account = accountDocument();
        setDelay(*message, "deleteAfterSentInSeconds",
                 delayText(reply, "delete_after_sent", account, GenericKeys::deleteAfterSent));
        setDelay(*message, "deleteAfterDisplayedInSeconds",
                 delayText(reply, "delete_after_displayed", account, GenericKeys::deleteAfterDisplayed));
    }
    const view threadId = childText(reply, "thread_id");
    if (!threadId.empty())
        message->properties["notificationThreadId"] = qor::json::value(qor::string(threadId));
    const view serviceStreamId = childText(reply, "stream_id");
    if (!serviceStreamId.empty())
        adoptStreamId(message, serviceStreamId);
    message->markModified();

    host().refreshBalance(accountId());
    // A delay of 0 is left for the finished message, whose scheduling consumes it without deleting anything.
    if (!(message->attributes.text("deleteAfterSentInSeconds") == view("0")))
        message->scheduleDeleteAfterSent(0);
    return true;
}

void Generic::adoptStreamId(const MessagePointer& message, view serviceStreamId)
{
    // This starts as the message's own stream and may be exchanged for a stored one below; the
    // later steps work on whichever it is then.
    EventHistory::StreamPointer stream = streamOf(*message);
    // The transport expects every outgoing message in a stream; one without has nothing to rename.
    if (!stream || streamId(*stream) == serviceStreamId)
        return;
    mLog.logAlways("%{}", qor::formatted("stream_id from the server %{} does not match the generated stream_id %{}",
                                         serviceStreamId, streamId(*stream)));
    if (mStorage) {
        EventHistory::StreamFilter filter;
        filter.withAttributes.push_back(
            EventHistory::AttributeCondition{qor::string("id"), {qor::string(serviceStreamId)}});
        EventHistory::StreamQueryResult found;
        // With no match, or with two or more, the choice would be open, so the message's own
        // stream is kept and renamed.
        if (mStorage->queryStreams(found, filter, {}) && found.entries.size() == 1 && found.entries[0].stream)
            stream = found.entries[0].stream;
    }
    // Equal keys mean that no other stream was found, so changing the id is enough. Otherwise the
    // message moves, and the stream it leaves keeps its old id.
    if (stream->streamKey() == view(message->streamKey)) {
        stream->attributes.setText("id", serviceStreamId);
        stream->markModified();
    } else if (mStorage) {
        mStorage->moveEventToStream(EventHistory::EventPointer<EventHistory::Event>(message), stream->streamKey());
    }
    // The mark is set for whatever group transport the account has, but only one derived from Base
    // can be asked to fetch at once. It is set before the fetch is scheduled, and the fetch runs
    // on a later turn, after the store below.
    if (GroupManagementTransport::Interface* groups = host().groupManagementTransport(accountId())) {
        stream->attributes.setText("needsFetchStreamInfo", "1");
        stream->markModified();
        if (auto* base = dynamic_cast<GroupManagementTransport::Base*>(groups))
            base->scheduleFetchStreamInfo();
    }
    stream->store();
}
} // namespace Softphone::Messaging::OutgoingTransport
