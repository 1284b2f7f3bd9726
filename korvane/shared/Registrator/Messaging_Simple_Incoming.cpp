/*
 * Turns received SIP MESSAGE requests into message events, decides which of them stay in the
 * history, and prepares the notifications their senders asked for. makeMessageEventFromTextMessage
 * builds the event; receiveMessage hands it to processMessageEvent, which opens a CPIM envelope
 * and offers the bodies to handleIncomingBody, then stores and reports what stays. An IMDN report
 * instead updates the sent message it names, and a missed-call notice becomes a call event. A
 * refusal travels as properties of the event, so answerRejectedTextMessage has to run after the
 * processing, while the request is still pending.
 */
#include "Registrator/Messaging_Simple_Incoming.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_Cpim.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Services/Services_MimeTypes.h"
#include "core/qor_array_map.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_TextMessage.h"
#include "sipua/Sip_TextMessageManager.h"
#include "text/qor_charset.h"
#include "text/qor_dialable_address.h"
#include "text/qor_mime_multipart.h"

#include <limits>
#include <utility>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::json::value_kind;

constexpr char missedCallType[] = "application/x-zunt-missed-call";
constexpr char imdnType[] = "message/imdn+xml";
// The prefix the extension elements of a received report are read under.
constexpr char imdnReadPrefix[] = "tessaron";
constexpr int32_t notificationIdLength = 8;
constexpr int32_t unsupportedMediaType = 415;
constexpr int32_t cannotParse = 400;

// As comparing the formatted "type/subtype" with the text, without writing it: an invalid type formats empty.
bool isMediaType(const qor::mime::content_type& type, view text)
{
    // For "message/cpim" the slash must stand at index 7 and the length be 7 + 1 + 4 = 12. The
    // length is compared first, which keeps the index and both slices within the text.
    const int32_t slash = type.type.size();
    const bool same = text.size() == slash + 1 + type.subtype.size() && text[slash] == '/' &&
                      view::equals_nocase(text.slice(0, slash), type.type) &&
                      view::equals_nocase(text.slice(slash + 1), type.subtype);
    // An invalid type matches the empty text and nothing else; even "/" against two empty halves
    // ends as false in the last line.
    if (!same)
        return text.empty() && !type.is_valid();
    return type.is_valid();
}

// The type processMessageEvent assumes for an event that carries none.
qor::mime::content_type textPlain()
{
    qor::mime::content_type type;
    setContentType(type, "text", "plain");
    return type;
}

// The body as UTF-8 from the charset its content type names; empty for a charset of no table. A byte-order mark
// that opens UTF-16 or UTF-32 data tells how the bytes are read and is not part of the text.
qor::string decodedBody(const ::Sip::TextMessage& message)
{
    // A body without a charset parameter is read as UTF-8. Should the parameter occur twice, the
    // last one counts.
    view name = "UTF-8";
    for (const auto& parameter : message.ContentType.params)
        if (view::equals_nocase(parameter.key, "charset"))
            name = parameter.value;
    const qor::array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(message.Body.data()),
                                                    message.Body.size());
    qor::charset::kind source = qor::charset::kind::none;
    qor::string text;
    // An unknown charset name gives an empty text, not the raw bytes, so undecoded data does not
    // reach the history.
    if (!qor::charset::from_name_and_data(source, name, bytes) || source == qor::charset::kind::none)
        return text;
    // Characters that cannot be converted become U+FFFD. The largest int32_t is taken as a failed
    // conversion, and whatever was appended before it is thrown away.
    if (qor::charset::append_converted(text, qor::charset::kind::utf_8, bytes, source, 0xFFFD) ==
        std::numeric_limits<int32_t>::max()) {
        text.clear();
        return text;
    }
    // After the conversion a byte-order mark is U+FEFF, three bytes in UTF-8, hence the slice and
    // the erase of 3. A body that came in as UTF-8 is left as it is.
    const bool wide = source == qor::charset::kind::utf_16be || source == qor::charset::kind::utf_16le ||
                      source == qor::charset::kind::utf_32be || source == qor::charset::kind::utf_32le;
    if (wide && view(text).slice(0, 3) == view("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

// A property of another kind counts as missing: a code stored as the string "415" gives no value.
qor::optional<int64_t> integerProperty(const qor::json::dict& properties, view key)
{
    const qor::json::value* found = properties.find(key);
    if (!found || found->kind() != value_kind::integer)
        return {};
    return found->get_int64();
}

// Nothing is sent here. The two properties wait on the event until answerRejectedTextMessage reads
// them.
void reject(EventHistory::Event& event, int32_t code, view phrase)
{
    event.properties[view("rejectCode")].as_int64() = code;
    event.properties[view("rejectPhrase")] = phrase;
}

// The IMDN document up to its notification element, as the notifications of a message carry it.
qor::xml::tree imdnDocument(view messageId, const Cpim::Header* dateTime, view recipient,
                            const qor::optional<Cpim::NameAddress>& originalRecipient)
{
    // One tree serves both kinds of notification: prepareNotifications builds it once, and
    // notificationText takes a copy to add its own element to.
    qor::xml::tree document(qor::stable_string::intern("imdn"));
    document.attributes["xmlns"] = view(imdnNamespace);
    document.attributes[view(qor::string("xmlns:").append(imdnExtensionPrefix))] = view(imdnExtensionNamespace);
    document.children.add(qor::stable_string::intern("message-id"), qor::stable_string::intern(messageId));
    // This is the time from the sender's envelope, which identifies the message reported on; the
    // time of the delivery or display goes into the extension element.
    if (dateTime)
        document.children.add(qor::stable_string::intern("datetime"),
                              qor::stable_string::intern(dateTime->plainValue()));
    document.children.add(qor::stable_string::intern("recipient-uri"), qor::stable_string::intern(recipient));
    if (originalRecipient)
        document.children.add(qor::stable_string::intern("original-recipient-uri"),
                              qor::stable_string::intern(originalRecipient->uri));
    return document;
}

// The document with its notification element: "delivered" or "displayed" and the extension's time, left empty
// without one.
qor::string notificationText(Cpim::Message envelope, qor::xml::tree document, view element, view status, view time)
{
    // The result has the shape display-notification, status, displayed, with the extension's time
    // beside "displayed". The envelope and the document come by value, so a second call for the
    // same message starts from unchanged ones.
    qor::xml::tree& holder =
        document.children.add(qor::stable_string::intern(element)).children.add(qor::stable_string::intern("status"));
    holder.children.add(qor::stable_string::intern(status));
    // An empty time still writes the element. It is the placeholder that
    // completeDisplayNotificationInfo of the outgoing transport looks for and replaces once the
    // message has been shown.
    holder.children.add(qor::stable_string::intern(qor::string(imdnExtensionPrefix).append(":datetime")),
                        qor::stable_string::intern(time));
    envelope.content = document.to_string(true);
    return envelope.serialize();
}

// The sender as a party of the account, matched against its contacts.
EventHistory::StreamParty senderParty(const ::Sip::TextMessage& message, view accountId)
{
    // The generic address starts out equal to the transport address, and must be set before the
    // contacts are matched.
    EventHistory::StreamParty party = EventHistory::StreamParty::fromSipAddress(message.Contact, {});
    party.genericUri = party.currentTransportUri;
    EventHistory::StreamParty::matchContact(party, accountId);
    return party;
}
} // namespace

MessagePointer makeMessageEventFromTextMessage(const ::Sip::TextMessage& message, view accountId)
{
    // When the type does not parse, its parameters are skipped too, and the event carries whatever
    // an invalid type formats to.
    qor::mime::content_type type;
    if (type.parse(message.ContentType.type))
        for (const auto& parameter : message.ContentType.params)
            type.parameters.get_or_insert_nocase(parameter.key).value = qor::stable_string::intern(parameter.value);
    // Stays null for everything but typing notices; receiveMessage gives the event its
    // conversation later, once it is known to stay.
    EventHistory::StreamPointer stream;
    if (isMediaType(type, "application/im-iscomposing+xml")) {
        // The active account's view of the party: a notice of a conversation that does not exist is dropped.
        EventHistory::StreamParty party;
        party.currentTransportUri = message.Contact.toText("sip");
        party.genericUri = party.currentTransportUri;
        EventHistory::StreamParty::matchContact(party, {});
        stream = EventHistory::EventStream::getForParty(party, false);
        if (!stream)
            return {};
    }
    MessagePointer event(EventHistory::Event::create(EventHistory::EventType::message));
    event->addRemoteUser(EventHistory::RemoteUser(senderParty(message, accountId)));
    // The event's creation is the instant of arrival, for the sender's time and, without a stamp, its own.
    const double arrival = event->timestamp;
    // The arrival was read before the request's own stamp can replace the event's time below, so
    // both instants are kept.
    event->remoteUsers[0].timeSent = arrival;
    event->setAccount(accountId);
    event->setStream(std::move(stream));
    event->direction = EventHistory::Direction::incoming;
    if (message.Timestamp > 0)
        event->timestamp = qor::time::absolute_time::from_unix_microseconds(message.Timestamp);
    // handleImdnReport checks this address against the recipients of a sent message, and the
    // outgoing transport addresses notifications to it.
    event->sender = event->firstTransportUri();
    // In key order, so that each entry goes after the others without moving them; the decoded texts move in.
    event->attributes.set(view("body"), EventHistory::Attribute{0, decodedBody(message)});
    qor::string formatted;
    type.format(formatted);
    // The same text is stored as a property and as an attribute. It is moved into the attribute,
    // so the property has to be written first.
    event->properties[view("contentType")] = view(formatted);
    event->attributes.set(view("contentType"), EventHistory::Attribute{0, std::move(formatted)});
    event->attributes.setText("transportId", message.Headers.children.get("Call-ID").text);
    // Of several headers with one name the last stays, as each writes over the entry before it.
    // reportMissedCall reads "X-Push-ID" from here.
    qor::json::dict& headers = event->properties[view("sipHeaders")].as_dict();
    for (const auto& header : message.Headers.children)
        headers[view(header.name)] = view(header.text);
    event->markModified();
    return event;
}

bool answerRejectedTextMessage(Siphone::UserAgent<Siphone::Sip>& userAgent, const MessagePointer& event)
{
    // A null event is treated as one without a refusal. A request must also still be waiting in
    // the user agent, as there is nothing to answer otherwise.
    const qor::optional<int64_t> code =
        event ? integerProperty(event->properties, "rejectCode") : qor::optional<int64_t>();
    if (!code || !userAgent.peekIncomingTextMessage())
        return false;
    // The warning is optional: a code outside 1 to 999 sends none, and a non-empty phrase is used
    // in place of the text that belongs to the code.
    const qor::optional<int64_t> warningCode = integerProperty(event->properties, "rejectWarningCode");
    const qor::json::value* warningText = event->properties.find("rejectWarningPhrase");
    ::Sip::Warning warning;
    // The SIP layer writes a text of its own under the code 399.
    if (warningCode && *warningCode > 0 && *warningCode < 1000)
        warning = warningText && !warningText->get_string().empty() ? ::Sip::Warning(view(warningText->get_string()))
                                                                    : ::Sip::Warning::fromCode(int32_t(*warningCode));
    const qor::json::value* phrase = event->properties.find("rejectPhrase");
    // The code goes out as text, 415 as "415", and a missing phrase as an empty one.
    userAgent.textMessageManager().discardMessage(
        qor::formatted("%{}", *code), phrase ? view(phrase->get_string()) : view(), warning, qor::xml::tree());
    return true;
}

// Expects a document whose namespaces handleImdnReport has normalized: the element is looked up
// under the reading prefix, whatever prefix the peer wrote.
double readImdnDatetime(const qor::xml::tree& status)
{
    const view text = status.children.get(qor::string(imdnReadPrefix).append(":datetime")).text;
    qor::time::parts parts;
    int32_t offset = 0;
    if (text.empty() || !qor::time::parts::try_parse_rfc3339(text, parts, offset))
        return 0;
    // The parts are local to the written offset, which is in minutes. For 12:00 at +02:00 the
    // offset is 120, so 7200 seconds come off and 10:00 UTC remains.
    return parts.to_absolute_time() - double(offset) * 60.0;
}

namespace IncomingTransport
{
// Within a constructor the call runs this class's setAccount, even when the object being made is
// of a derived class.
Simple::Simple(EventHistory::Storage* storage, Registrator::AgentBase& agent) : Base(storage), mAgent(agent)
{
    setAccount(agent.getAccount());
}

// The accepted types and the notification switch are copies, so a changed account takes effect
// here when it is set again.
void Simple::setAccount(const Registrator::Account& account)
{
    Base::setAccount(account);
    mAcceptedContentTypes = account.acceptedMessageContentTypes;
    mDispositionNotificationsEnabled = account.enableDispositionNotifications;
}

qor::auto_ptr<CancelableHandle> Simple::fetch(FetchCompletion)
{
    return {};
}

void Simple::handleIncomingMessage(const MessagePointer& event)
{
    receiveMessage(event);
}

// The order matters. Processing comes first, so that a report or a refused message does not open a
// conversation; the conversation is set before saving, so that it is stored with the event; and
// the event is reported last. Without a storage the message is still reported.
bool Simple::receiveMessage(const MessagePointer& event)
{
    if (!event || !processMessageEvent(event))
        return false;
    EventHistory::Event::ensureStream(event);
    if (mStorage)
        mStorage->saveEvent(*event);
    onMessageReceived(event);
    return true;
}

// An empty result means that nobody took the body and the caller goes on looking; a value is final
// and tells whether the message stays. processMessageEvent comes through here for the plain body,
// for the content of an envelope and for the reports inside a multipart.
qor::optional<bool> Simple::handleIncomingBody(const MessagePointer& message,
                                               const qor::mime::content_type& contentType, view body)
{
    if (isMediaType(contentType, imdnType))
        return handleImdnReport(message, body);
    return Base::handleIncomingBody(message, contentType, body);
}

bool Simple::processMessageEvent(const MessagePointer& event)
{
    if (!event)
        return false;
    qor::mime::content_type type = event->getContentType().value_or(textPlain());
    // The handlers may write "body" over.
    const qor::string body = event->attributes.text("body");
    // The body is offered as received before any envelope is opened, so a handler that takes it
    // here ends the processing.
    if (const qor::optional<bool> handled = handleIncomingBody(event, type, body))
        return *handled;
    // The notice lives on as a call event, so the message itself is dropped without a refusal.
    if (isMediaType(type, missedCallType)) {
        reportMissedCall(event);
        return false;
    }
    if (isMediaType(type, "message/cpim")) {
        Cpim::Message envelope;
        // When the envelope does not parse, the type stays "message/cpim" and goes through the
        // acceptance check at the end like any other.
        if (envelope.parse(body)) {
            // From here on the type is that of the content, so an account accepts or refuses what
            // is inside the envelope, not the envelope.
            type = envelope.contentType();
            if (isMediaType(type, imdnType)) {
                if (const qor::optional<bool> handled = handleIncomingBody(event, type, envelope.content))
                    return *handled;
            } else if (isMediaType(type, "multipart/mixed") &&
                       type.parameters.find_index("boundary") < type.parameters.size()) {
                // Of a multipart only the IMDN parts are looked at. Each of them is handled, and
                // the outcome of the last one decides; without any, the multipart goes on to the
                // acceptance check.
                qor::mime::multipart parts;
                qor::optional<bool> outcome;
                if (parts.parse(envelope.content, type.parameters.get("boundary").value))
                    for (const qor::auto_ptr<qor::mime::multipart::part>& part : parts.parts) {
                        qor::mime::content_type partType;
                        for (const qor::auto_ptr<qor::mime::header>& header : part->headers)
                            if (view::equals_nocase(header->name, "Content-type"))
                                partType.parse(header->value);
                        if (isMediaType(partType, imdnType))
                            outcome = handleIncomingBody(
                                event, partType,
                                view(reinterpret_cast<const char*>(part->body.data()), part->body.size()));
                    }
                if (outcome)
                    return *outcome;
            } else {
                // Set before the handlers and prepareNotifications, which writes this id into the
                // notifications as the message they report on.
                if (const Cpim::Header* id = envelope.findHeader("imdn.Message-ID"))
                    event->attributes.setText("imdnId", id->plainValue());
                if (const qor::optional<bool> handled = handleIncomingBody(event, type, envelope.content)) {
                    // Notifications are prepared just for a message that stays. An address in the
                    // envelope that does not read drops the message, with no refusal set.
                    if (*handled && !prepareNotifications(event, envelope))
                        return false;
                    return *handled;
                }
            }
        }
    }
    // A body nobody took stays when the account accepts its type.
    qor::string mediaType;
    // The parameters are left out, so text/plain with a charset compares as "text/plain".
    type.format_type(mediaType);
    bool accepted = false;
    // Without a list every text type is accepted and nothing else. With one, an entry must equal
    // the type exactly, letter case included.
    if (mAcceptedContentTypes.empty()) {
        accepted = type.is_text();
    } else {
        for (const qor::string& entry : mAcceptedContentTypes)
            accepted = accepted || view(entry) == view(mediaType);
    }
    // A missing acceptance is told to the sender, unlike the control messages above, which are
    // dropped silently.
    if (!accepted)
        reject(*event, unsupportedMediaType, "Unsupported Media Type");
    return accepted;
}

// Finds the sent message a report names and marks it for the reporting recipient. Each way out
// returns false, as a report never stays as a message; one that is no XML is also refused with
// 400.
qor::optional<bool> Simple::handleImdnReport(const MessagePointer& message, view body)
{
    qor::xml::tree document;
    if (!document.parse(body)) {
        reject(*message, cannotParse, "Cannot parse content");
        return false;
    }
    // Peers choose their own prefixes. Mapping the IMDN namespace to none and the extension's to
    // the reading prefix lets the lookups below use fixed names.
    qor::array_map<qor::string, qor::string> prefixes;
    prefixes[qor::string(imdnNamespace)] = qor::string();
    prefixes[qor::string(imdnExtensionNamespace)] = qor::string(imdnReadPrefix);
    document.normalize_namespaces(prefixes);
    const view messageId = document.children.get("message-id").text;
    // The id has the form buildTextMessage gave it, the message's id, a dot and the token of the
    // request. In "k3f9x2ab.p7w1q8zd" the dot is at 8: the first half finds the message, the
    // second the recipient. An id without a dot belongs to no message sent from here.
    int32_t dot = 0;
    while (dot < messageId.size() && messageId[dot] != '.')
        ++dot;
    if (dot == messageId.size() || !mStorage)
        return false;
    // The search is limited to outgoing messages, so a report cannot mark one that was received.
    const MessagePointer target = findMessageByImdnId(*mStorage, mAccountId, messageId.slice(0, dot).trim(),
                                                      uint32_t(EventHistory::Direction::outgoing));
    if (!target)
        return false;
    const view token = messageId.slice(dot + 1).trim();
    const qor::string sender = qor::dialable_address::parse(message->sender).text();
    // Only the recipient of the token reports on it: the history would take any sender's word for it.
    if (target->findRemoteUserByExternalIdAndAddress(token, qor::dialable_address::parse(sender)) < 0)
        return false;
    // One report marks one state. "delivered" is tried first, and "displayed" is looked at when it
    // is not found.
    if (const qor::xml::tree* status = document.children.find_path("delivery-notification", "status");
        status && status->children.find_next("delivered", -1) >= 0)
        target->markDelivered(token, readImdnDatetime(*status), sender);
    else if (const qor::xml::tree* shown = document.children.find_path("display-notification", "status");
             shown && shown->children.find_next("displayed", -1) >= 0)
        target->markRead(token, readImdnDatetime(*shown), sender);
    mStorage->saveEvent(*target);
    return false;
}

// Does nothing for a message without a remote user, as the call would have no other party.
void Simple::reportMissedCall(const MessagePointer& message)
{
    const EventHistory::RemoteUser* user = message->firstRemoteUser();
    if (!user)
        return;
    Registrator::AgentBase::CallEventPointer call =
        EventHistory::CallEvent::create(mAgent.getAccount().id, EventHistory::StreamParty::fromRemoteUser(*user));
    call->sender = call->firstTransportUri();
    call->direction = EventHistory::Direction::incoming;
    call->setCallResult(2);
    // The call keeps the time of the notice, which may be the sender's stamp, and not the moment
    // it is handled.
    call->timestamp = message->timestamp;
    // Ties the call to the push that announced it, where the request named one.
    const qor::json::value& pushId = message->properties.get("sipHeaders").get_dict().get("X-Push-ID");
    if (!pushId.get_string().empty())
        call->attributes.setText("pushCallId", pushId.get_string());
    qor::array<Registrator::AgentBase::CallEventPointer> calls;
    calls.push_back(std::move(call));
    Registrator::AgentBase::raise(mAgent.notifications().onCallEvents, Registrator::AgentId(mAgent.getAccount().id),
                                  calls);
}

// Runs before receiveMessage saves the event, so both texts are stored with it. True also covers
// the cases in which nothing can or need be sent: no request, no id to report on, no known kind
// asked for, or no "To" or "From".
bool Simple::prepareNotifications(const MessagePointer& message, const Cpim::Message& envelope)
{
    const Cpim::Header* requested = envelope.findHeader("imdn.Disposition-Notification");
    if (!requested || !envelope.findHeader("imdn.Message-ID"))
        return true;
    bool delivery = false;
    bool display = false;
    // Kept in a variable of its own because the loop walks it through a view; a view of the
    // temporary would dangle.
    const qor::string asked = requested->plainValue();
    view rest = asked;
    // Splits at the commas. In "positive-delivery, display" the first is at 17, and the blank
    // before "display" is trimmed off. Other words, such as "negative-delivery", are passed over.
    while (!rest.empty()) {
        int32_t comma = 0;
        while (comma < rest.size() && rest[comma] != ',')
            ++comma;
        const view piece = rest.slice(0, comma).trim();
        delivery = delivery || piece == view("positive-delivery");
        display = display || piece == view("display");
        rest = comma < rest.size() ? rest.slice(comma + 1) : view();
    }
    if (!delivery && !display)
        return true;
    const Cpim::Header* from = envelope.findHeader("From");
    const Cpim::Header* to = envelope.findHeader("To");
    const Cpim::Header* originalTo = envelope.findHeader("imdn.Original-To");
    if (!to)
        return true;
    Cpim::NameAddress recipient;
    qor::optional<Cpim::NameAddress> originalRecipient;
    // The addresses are checked before "From" is found missing, so an unreadable one drops the
    // message even when no notification could go out.
    if (!Cpim::parseNameAddress(to->plainValue(), recipient))
        return false;
    if (originalTo) {
        originalRecipient.emplace();
        if (!Cpim::parseNameAddress(originalTo->plainValue(), *originalRecipient))
            return false;
    }
    if (!from)
        return true;
    Cpim::Message notification;
    // The notification goes the other way, so the two addresses change places. It gets an id of
    // its own; that of the message stands in the document.
    notification.addHeader(Cpim::Header::fromWire("To", from->value));
    notification.addHeader(Cpim::Header::fromWire("From", to->value));
    notification.addHeader(Cpim::Header("NS", "imdn <urn:ietf:params:imdn>"));
    notification.addHeader(Cpim::Header("imdn.Message-ID", makeRandomId(notificationIdLength)));
    // The recorded route is turned into the route to take, so that the notification passes through
    // the intermediaries that asked to see it.
    for (const Cpim::Header& route : envelope.headersNamed("imdn.IMDN-Record-Route"))
        notification.addHeader(Cpim::Header::fromWire("imdn.IMDN-Route", route.value));
    notification.addHeader(Cpim::Header("Content-type", imdnType));
    notification.addHeader(Cpim::Header("Content-Disposition", "notification"));
    const qor::xml::tree document = imdnDocument(message->attributes.text("imdnId"), envelope.findHeader("DateTime"),
                                                 recipient.uri, originalRecipient);
    // Stored until the message is shown, with its time still empty.
    if (display)
        message->attributes.setText("displayedDnInfo",
                                    notificationText(notification, document, "display-notification", "displayed", {}));
    // Delivery has already happened, so this text carries the present time and is sent at once. It
    // is put on the message before the outgoing transport is asked to send.
    if (delivery) {
        const qor::string now =
            qor::time::absolute_time::to_parts(qor::time::absolute_time::now()).to_iso8601w3c_string();
        message->attributes.setText(
            "pendingDeliveredDnInfo",
            notificationText(notification, document, "delivery-notification", "delivered", now));
        Registrator::AgentBase* agent = &mAgent;
        // The message may belong to another account than this transport's, and then that account's
        // agent must answer. When no such agent or transport is found nothing is sent, but the
        // prepared text stays on the message.
        if (!(view(message->accountId) == view(mAgent.getId())) && mAgent.getController())
            agent = mAgent.getController()->findAgent(message->accountId);
        if (OutgoingTransport::Base* outgoing = agent ? agent->getOutgoingMessagingTransport() : nullptr)
            outgoing->sendDeliveredNotification(message);
    }
    return true;
}
} // namespace IncomingTransport
} // namespace Softphone::Messaging
