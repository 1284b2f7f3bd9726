/*
 * Sends the messages, IMDN notifications and typing notices of one SIP account as MESSAGE
 * requests, with mPendingRequest holding the one in progress. sendMessage makes a message current,
 * and sendCurrentMessage builds and starts the request for its next recipient; whatever finds the
 * lane taken waits in a queue, except typing notices, which are given up. The state callbacks lead
 * to onRequestFinished, which frees the lane and starts a waiting request, then the next
 * recipient, then the next queued message. A message with files first goes through sendFiles and
 * comes back by way of onUploaded.
 */
#include "Registrator/Messaging_Simple_Outgoing.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_Cpim.h"
#include "Messaging/Messaging_Selection.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "Registrator/Registrator_Agent.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessage.h"
#include "text/qor_charset.h"
#include "text/qor_xml_tree.h"

#include <algorithm>

namespace Softphone::Messaging::OutgoingTransport
{
namespace
{
using State = ::Sip::OutgoingTextMessage::State;
using Type = EventHistory::MessageEvent::DeliveryNotificationType;
using view = qor::array_const_ref<char>;

// A datagram leaves room for the headers; the envelope of notifications takes more of it.
constexpr uint32_t udpLimitWithNotifications = 800;
constexpr uint32_t udpLimit = 1000;
constexpr int32_t imdnIdLength = 8;

qor::string w3cTime(double time)
{
    return qor::time::absolute_time::to_parts(time).to_iso8601w3c_string();
}

// Over UDP the limit is 1000, or 800 when the CPIM envelope is added; over other transports it is
// the account's own. A negative setting becomes 0, as the cast would otherwise turn it into a huge
// number.
uint32_t bodyLimit(const Registrator::Account& account)
{
    if (account.effectiveTransport() == "udp")
        return account.enableDispositionNotifications ? udpLimitWithNotifications : udpLimit;
    return uint32_t(std::max(account.maxMessageBodySize, 0));
}

// "sip:user@host", with ":port" when there is one.
qor::string sipAddress(view user, view host, view port)
{
    qor::string out = qor::formatted("sip:%{}@%{}", user, host);
    if (!port.empty())
        out.append(":").append(port);
    return out;
}

qor::string accountAddress(const Registrator::Account& account)
{
    // Port 0 means that none is set and is left out of the address.
    const uint16_t port = account.host.port;
    return sipAddress(account.username, account.host.host_text(), port != 0 ? qor::formatted("%{}", port) : "");
}

// The converted text is thrown away; what counts is the result, 0 when no character had to be
// replaced.
bool fitsGsm(view body)
{
    qor::string scratch;
    return qor::charset::append_converted(scratch, qor::charset::kind::gsm0338, body, qor::charset::kind::utf_8,
                                          0xFFFD) == 0;
}

// The request ended in the SIP layer's own refusal of the exchange.
bool endedInProtocolViolation(::Sip::OutgoingTextMessage& request)
{
    // An error code has a meaning just within its domain, so both are compared. Without errors the
    // answer is false.
    qor::array<qor::error> errors;
    request.error(errors);
    return std::any_of(errors.begin(), errors.end(), [](const qor::error& failure) {
        return view(failure.domain) == qor::network::sip::error::get_domain().name() &&
               failure.code == qor::network::sip::error::protocol_violation;
    });
}

// An application's header that would break the request is left out, with a Warning entry.
void addHeader(::Sip::TextMessage& request, view name, view value)
{
    if (!Registrator::Agent::acceptsHeader(name, value))
        return;
    qor::xml::tree header(qor::stable_string::intern(name));
    header.text = qor::stable_string::intern(value);
    request.Headers.children.add(std::move(header));
}
} // namespace

// Does not read the account itself; addSimpleTransports sets it right after making the transport.
Simple::Simple(EventHistory::Storage* storage, Registrator::Agent& agent) : Base(storage), mAgent(agent) {}

// The callbacks of the upload and of the requests hold this object. They are let go of here, while
// all members still exist, the waiting requests first.
Simple::~Simple()
{
    while (!mRequestQueue.empty())
        mRequestQueue.take();
    mUpload.reset();
    mPendingRequest.reset();
}

bool Simple::sendMessage(MessagePointer message)
{
    // A message already sent is refused, so that a repeated call does not send it twice.
    if (!message || message->getMessageResult() == EventHistory::MessageResult::sent || message->remoteUsers.empty())
        return false;
    // Any request in progress blocks the lane, also a notification or a typing notice. True means
    // accepted, not sent.
    if (mPendingRequest) {
        queueMessage(std::move(message));
        return true;
    }
    bool allUploaded = true;
    if (!message->attachmentsFinished(allUploaded)) {
        // The queue takes the pointer over, so a second one is kept for the upload and the failure
        // below.
        const MessagePointer waiting = message;
        queueMessage(std::move(message));
        // One upload runs at a time. A message that finds another one running waits in the queue,
        // and onUploaded brings it round again.
        if (!mUpload)
            mUpload = sendFiles(waiting);
        if (mUpload)
            return true;
        // Nothing can ever upload its files: left queued, it would come round again without end.
        failRefused(waiting);
        return false;
    }
    // The uploads have ended but not all of them succeeded, so there is no complete set of files
    // to send.
    if (!allUploaded)
        return false;
    const Registrator::Account& account = mAgent.getAccount();
    mCurrentMessage = std::move(message);
    mCurrentMessage->setMessageResult(EventHistory::MessageResult::sending);
    // One id for the whole message; buildTextMessage adds a token for each request, so that a
    // report can be traced to its recipient.
    if (account.enableDispositionNotifications)
        mCurrentMessage->attributes.setText("imdnId", makeRandomId(imdnIdLength));
    // Saved before the request goes out, because an incoming report looks the message up in the
    // storage by this id.
    saveChanged(*mCurrentMessage);
    if (sendCurrentMessage())
        return true;
    failRefused(mCurrentMessage);
    // The failed message must not hold the lane: nothing would ever end it.
    mCurrentMessage = nullptr;
    mPendingRecipients.clear();
    mHandledRecipients.clear();
    return false;
}

// Takes the base's answer but leaves its character count empty.
SendInfo Simple::getSendInfo(const MessagePointer& message)
{
    SendInfo info = Base::getSendInfo(message);
    info.characterCount.clear();
    return info;
}

qor::string Simple::getDomain() const
{
    return mAgent.getDomain();
}

qor::string Simple::getScheme() const
{
    return mAgent.getUriScheme();
}

// Wider than the check in sendMessage: a current message counts even while no request of its own
// is in progress.
bool Simple::isBusy() const
{
    return mCurrentMessage || mPendingRequest;
}

// The request is dropped before the base ends the message, so the lane is free for whatever comes
// next.
bool Simple::finishCurrentMessage()
{
    mPendingRequest.reset();
    return Base::finishCurrentMessage();
}

bool Simple::sendCurrentMessage()
{
    // Asks for one recipient, so a message to three people takes three requests, each started when
    // onRequestFinished comes back here. No recipient left gives false, which onRequestFinished
    // takes as the end of the message and sendMessage as a failure.
    collectRecipients(1);
    if (mPendingRecipients.empty())
        return false;
    qor::auto_ptr<::Sip::TextMessage> request = buildTextMessage(mCurrentMessage);
    if (!request)
        return false;
    mPendingRequest = startTextMessage(std::move(request));
    if (!mPendingRequest)
        return false;
    armMessageRequest();
    return true;
}

// Null when the agent finds no target for the address. The "smart" parameter is added without a
// value.
qor::auto_ptr<::Sip::UriParts> Simple::targetFor(const qor::dialable_address& address, bool smart)
{
    qor::auto_ptr<::Sip::UriParts> target = mAgent.targetToUri(address);
    if (target && smart)
        target->params.push_back(::Sip::UriParam{qor::string("smart"), {}});
    return target;
}

// Builds the request for the recipients just collected, addressed to the first of them. Null when
// there is none, when the address has no target or when the files cannot be described within the
// limit.
qor::auto_ptr<::Sip::TextMessage> Simple::buildTextMessage(const MessagePointer& message)
{
    if (!message || mPendingRecipients.empty())
        return {};
    const PendingRecipient& first = mPendingRecipients[0];
    qor::auto_ptr<::Sip::UriParts> target = targetFor(qor::dialable_address::parse(first.address), first.smart);
    if (!target)
        return {};
    // Comes before the copy into Contact, so that a change to the target shows in the request and
    // in the "To" of the envelope alike.
    prepareTarget(*target);
    qor::auto_ptr<::Sip::TextMessage> request = ::Sip::TextMessage::make();
    request->Contact = *target;

    const Registrator::Account& account = mAgent.getAccount();
    const uint32_t limit = bodyLimit(account);
    qor::optional<qor::mime::content_type> contentType = message->getContentType();
    if (!contentType) {
        contentType.emplace();
        contentType->type = "text";
        contentType->subtype = "plain";
    }
    qor::string body;
    // With files the body is their description and the type is replaced to match, whatever type
    // the message had. The limit applies to this description.
    if (!message->attachments.empty()) {
        contentType.emplace();
        contentType->type = "application";
        contentType->subtype = fileTransferJsonSubtype;
        if (!buildFileTransferBody(*message, *contentType, body, limit))
            return {};
    } else {
        body = messageBody(*message);
    }

    qor::string charset;
    // A charset is given to text alone. GSM is named when the account asks for it and the whole
    // body fits that alphabet: one character outside it makes the request "utf-8".
    if (contentType->is_text())
        charset = account.useGsm0338 && fitsGsm(body) ? "gsm0338" : "utf-8";
    contentType->format_type(request->ContentType.type);
    if (!charset.empty())
        request->ContentType.params.set(qor::string("charset"), charset);
    for (const auto& parameter : contentType->parameters)
        request->ContentType.params.set(qor::string(parameter.key), qor::string(parameter.value));

    if (account.enableDispositionNotifications) {
        // The token is new for each request and is remembered on the recipient. handleImdnReport
        // accepts a report when its token and its sender belong to the same recipient.
        const qor::string token = makeRandomId(imdnIdLength);
        for (const PendingRecipient& recipient : mPendingRecipients)
            message->setRemoteUserExternalId(token, qor::dialable_address::parse(recipient.address));
        Cpim::Message envelope;
        envelope.addHeader(
            Cpim::UriHeader("To", Cpim::NameAddress{target->userDisplayName,
                                                    sipAddress(target->userName, target->domain, target->domainPort)}));
        envelope.addHeader(
            Cpim::UriHeader("From", Cpim::NameAddress{account.userDisplayName, accountAddress(account)}));
        envelope.addHeader(Cpim::Header("NS", "imdn <urn:ietf:params:imdn>"));
        // The message's id, a dot and the token; a report returns the whole, and it is split at
        // the first dot.
        envelope.addHeader(
            Cpim::Header("imdn.Message-ID", qor::string(message->attributes.text("imdnId")).append(".").append(token)));
        envelope.addHeader(Cpim::Header("DateTime", w3cTime(message->timestamp)));
        envelope.addHeader(Cpim::Header("imdn.Disposition-Notification", "positive-delivery, display"));
        qor::string typeText;
        envelope.addHeader(Cpim::Header("Content-type", contentType->format(typeText)));
        // The length must be taken before the next lines move the body into the envelope.
        envelope.addHeader(Cpim::Header("Content-length", qor::formatted("%{}", body.size())));
        envelope.content = std::move(body);
        request->Body = envelope.serialize();
        // The outer type replaces that of the content, which the envelope now names. The
        // parameters described the content as well, so they are cleared.
        request->ContentType.type = "Message/CPIM";
        request->ContentType.params.clear();
    } else {
        request->Body = std::move(body);
    }

    // The entry is created when it is missing, and a value of another kind is replaced by an empty
    // dictionary, so the loop below can rely on having one.
    qor::json::value& headers = message->properties[view("sipHeaders")];
    if (headers.kind() != qor::json::value_kind::dict)
        headers.as_dict() = qor::json::dict();
    // A value that is not a string gives a header with an empty text.
    for (const qor::json::dict::entry& entry : headers.as_dict())
        addHeader(*request, entry.key,
                  entry.value.kind() == qor::json::value_kind::string ? view(entry.value.get_string()) : view());
    return request;
}

// Changes nothing here. It is called for each kind of request after the target is found and before
// it is copied into Contact.
void Simple::prepareTarget(::Sip::UriParts&) {}

qor::auto_ptr<::Sip::OutgoingTextMessage> Simple::startTextMessage(qor::auto_ptr<::Sip::TextMessage> request)
{
    return mAgent.createOutgoingMessage(std::move(request));
}

// Takes the item over in any case. False means that it could not be started and is gone; true that
// it was started or waits its turn.
bool Simple::sendOrQueueRequest(RequestItem item)
{
    if (mPendingRequest) {
        mRequestQueue.push(std::move(item));
        return true;
    }
    mPendingRequest = startTextMessage(std::move(item.textMessage));
    if (!mPendingRequest)
        return false;
    // A completion of the item's own, as notifications bring it, goes before the handler for its
    // kind.
    if (item.completion)
        mPendingRequest->notifyStateChanged(std::move(item.completion));
    else if (item.kind == RequestKind::message)
        armMessageRequest();
    else if (item.kind == RequestKind::composing)
        armComposingRequest();
    return true;
}

// The callback looks at the pending request again, because it may have been dropped before the
// notice arrives.
void Simple::armMessageRequest()
{
    mPendingRequest->notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                  if (mPendingRequest)
                                                                      onMessageRequestStateChanged();
                                                              })));
}

void Simple::armComposingRequest()
{
    mPendingRequest->notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                  if (!mPendingRequest)
                                                                      return;
                                                                  // A registration is good for one notice, so it is
                                                                  // renewed while the request is still under way. How
                                                                  // a typing notice ended makes no difference; the
                                                                  // lane is just freed.
                                                                  if (mPendingRequest->state() == State::Trying)
                                                                      armComposingRequest();
                                                                  else
                                                                      onRequestFinished();
                                                              })));
}

// Picks the next work once a request is over: first the waiting requests, then the next recipient
// of the current message, then the next queued message. Returns early when a waiting request was
// started, as the lane is taken again.
bool Simple::onRequestFinished()
{
    // Must come first: with a request still pending, sendOrQueueRequest would put each item it is
    // given back into the queue.
    mPendingRequest.reset();
    // A waiting request that cannot start must not hold back those behind it, nor the current message.
    while (!mRequestQueue.empty())
        if (sendOrQueueRequest(mRequestQueue.take()))
            return true;
    if (!mCurrentMessage) {
        // Also the way a message queued behind a notification or a typing notice gets its turn.
        sendNextQueuedMessage();
    } else if (!sendCurrentMessage()) {
        // False from sendCurrentMessage means that no recipient is left or the next request cannot
        // start; either way the message is ended so that those behind it can go.
        finishCurrentMessage();
        sendNextQueuedMessage();
    }
    return refreshComposingStates();
}

void Simple::onMessageRequestStateChanged()
{
    const State state = mPendingRequest->state();
    if (state != State::Trying) {
        // Every end other than Delivered counts as failed for these recipients.
        if (state == State::Delivered)
            markPendingRecipientsSent();
        else
            markPendingRecipientsFailed();
        // The marks are made and saved before onRequestFinished, because sendCurrentMessage
        // collects new pending recipients there.
        if (mCurrentMessage && mCurrentMessage->hasUnsavedChanges())
            saveChanged(*mCurrentMessage);
    }
    onRequestFinished();
}

// Fills in the time that notificationText of the incoming side left empty, and returns a body
// without the placeholder unchanged.
qor::string Simple::completeDisplayNotificationInfo(view body, qor::optional<double> time) const
{
    const qor::string placeholder = qor::formatted("<%{}:datetime/>", imdnExtensionPrefix);
    // Searches backwards, so the last placeholder is the one replaced. With the prefix "zunt" it
    // has 16 characters; a body of 10 starts at -6, the loop is skipped and nothing is replaced.
    int32_t at = body.size() - placeholder.size();
    while (at >= 0 && !(body.slice(at, placeholder.size()) == view(placeholder)))
        --at;
    if (at < 0)
        return qor::string(body);
    // A given time is used even when it is 0; the present is taken when none was given.
    const double when = time.has_value() ? *time : qor::time::absolute_time::now();
    qor::string out(body.slice(0, at));
    out.append(
        qor::formatted("<%{}:datetime>%{}</%{}:datetime>", imdnExtensionPrefix, w3cTime(when), imdnExtensionPrefix));
    out.append(body.slice(at + placeholder.size()));
    return out;
}

// The body is a finished envelope and goes out as it is, to the sender of the message it reports
// on. True may mean queued; how it ended is told to onNotificationSent.
bool Simple::sendNotificationBody(MessagePointer message, DeliveryNotificationType type, const qor::string& body)
{
    if (!message)
        return false;
    qor::auto_ptr<::Sip::UriParts> target = mAgent.targetToUri(qor::dialable_address::parse(message->sender));
    if (!target)
        return false;
    prepareTarget(*target);
    RequestItem item;
    item.textMessage = ::Sip::TextMessage::make();
    item.textMessage->Contact = *target;
    item.textMessage->ContentType.type = "Message/CPIM;imdn";
    item.textMessage->Body = body;
    item.kind = RequestKind::notification;
    item.completion = notificationCompletion(std::move(message), type);
    return sendOrQueueRequest(std::move(item));
}

// The callback holds the message, which therefore lives until the notification has ended, even if
// it waits in the queue first.
qor::auto_ptr<qor::message> Simple::notificationCompletion(MessagePointer message, DeliveryNotificationType type)
{
    return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, message = std::move(message), type] {
                                     onNotificationStateChanged(message, type);
                                 }));
}

void Simple::onNotificationStateChanged(const MessagePointer& message, DeliveryNotificationType type)
{
    if (!mPendingRequest)
        return;
    const State state = mPendingRequest->state();
    if (state == State::Trying) {
        // The notice is used up, so a new one is registered with the same message and type.
        mPendingRequest->notifyStateChanged(notificationCompletion(message, type));
        return;
    }
    // The peer took it, or refused it for good: sending it again would fare no better.
    const bool sent = state == State::Delivered || state == State::Unauthorized ||
                      (state == State::Error && endedInProtocolViolation(*mPendingRequest));
    // Told before onRequestFinished, which drops the request and may start the next one. Failures
    // other than those above are passed on as not sent.
    onNotificationSent(message, type, sent);
    onRequestFinished();
}

bool Simple::sendComposing(OutboundComposingInfo& info)
{
    const int32_t interval = mAgent.getAccount().isComposingRefreshInterval;
    // An interval of 0 turns typing notices off. With the lane taken the notice is not queued; as
    // the info is left unchanged, it is still due at a later attempt.
    if (interval == 0 || mPendingRequest)
        return false;
    const double now = qor::time::absolute_time::now();
    if (!info.isDue(interval, now))
        return false;
    qor::auto_ptr<::Sip::UriParts> target = targetFor(info.address, info.smart);
    if (!target)
        return false;
    prepareTarget(*target);

    RequestItem item;
    item.textMessage = ::Sip::TextMessage::make();
    item.textMessage->Contact = *target;
    item.textMessage->ContentType.type = "application/im-iscomposing+xml";
    item.textMessage->Body = isComposingDocument(info.active, info.contentType, interval);
    item.kind = RequestKind::composing;
    if (!sendOrQueueRequest(std::move(item)))
        return false;
    // Noted after the request has started, so that a failed start does not count as a notice sent.
    info.lastSent = now;
    info.changed = false;
    return true;
}

// Null without an upload agent, which sendMessage takes as a reason to fail the message.
qor::auto_ptr<MediaUpload::UploadHandle> Simple::sendFiles(const MessagePointer& message)
{
    MediaUpload::Agent* upload = mAgent.getMediaUploadAgent();
    if (!upload)
        return {};
    return upload->upload(HistoryEventPointer(message),
                          MediaUpload::Agent::Completion(
                              [this](const EventHistory::Event::AttachmentsStatusInfo& info) { onUploaded(info); }));
}

void Simple::onUploaded(const EventHistory::Event::AttachmentsStatusInfo& info)
{
    // One failed or cancelled file fails the whole message, and this is saved at once.
    if (info.event && (!info.failed.empty() || !info.cancelled.empty())) {
        info.event->setMessageResult(EventHistory::MessageResult::failed);
        saveChanged(*info.event);
    }
    // Must be reset before the queue moves on: sendMessage starts the upload of the next message
    // just when there is none.
    mUpload.reset();
    // The queue passes over a message refused now (its upload failed) to those behind it.
    if (!isBusy())
        sendNextQueuedMessage();
}
} // namespace Softphone::Messaging::OutgoingTransport

namespace Softphone::Messaging
{
void addSimpleTransports(TransportSelection& selection)
{
    selection.setOutgoingMaker(
        TransportKinds::simple,
        [](EventHistory::Storage* storage, Registrator::AgentBase& agent) -> qor::auto_ptr<OutgoingTransport::Base> {
            // The outgoing transport needs the SIP agent's own functions, such as
            // createOutgoingMessage. For an agent of another kind no transport is made.
            auto* sip = dynamic_cast<Registrator::Agent*>(&agent);
            if (!sip)
                return {};
            qor::auto_ptr<OutgoingTransport::Base> made(new OutgoingTransport::Simple(storage, *sip));
            // Needed here because the constructor leaves the account alone, while the incoming
            // transport reads it in its own.
            made->setAccount(agent.getAccount());
            return made;
        });
    // Any agent will do on this side, so there is no cast and a transport is always made.
    selection.setIncomingMaker(
        TransportKinds::simple,
        [](EventHistory::Storage* storage, Registrator::AgentBase& agent) -> qor::auto_ptr<IncomingTransport::Base> {
            return qor::auto_ptr<IncomingTransport::Base>(new IncomingTransport::Simple(storage, agent));
        });
}
} // namespace Softphone::Messaging
