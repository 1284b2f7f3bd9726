#include "Messaging/Messaging_SipMessage.h"

#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_TextMessage.h"
#include "sipua/Sip_TextMessageManager.h"

#include <limits>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;
using EventHistory::Attribute;

const Attribute* findAttribute(const EventHistory::AttributeMap& attributes, const char* key)
{
    const EventHistory::AttributeMap::entry* found = attributes.find_entry(view(key));
    return found ? &found->value : nullptr;
}

bool readInteger(const Attribute* attribute, int64_t& value)
{
    if (!attribute)
        return false;
    view rest;
    return qor::parse_signed_decimal(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                     attribute->value, &rest) &&
           rest.empty();
}
} // namespace

EventHistory::EventPointer<EventHistory::MessageEvent> incomingSipMessageEvent(const ::Sip::TextMessage& message,
                                                                               view accountId)
{
    if (message.Contact.userName.empty() && message.Contact.domain.empty())
        return {};
    if (!view::begins_with_nocase(message.ContentType.type, "text/") &&
        !(message.ContentType.type.empty() && !message.Body.empty()))
        return {};
    ::Sip::UriParts sender;
    sender.scheme = message.Contact.scheme;
    sender.userName = message.Contact.userName;
    sender.domain = message.Contact.domain;
    sender.domainPort = message.Contact.domainPort;
    EventHistory::EventPointer<EventHistory::MessageEvent> event(
        EventHistory::Event::create(EventHistory::EventType::message));
    event->accountId = qor::string(accountId);
    event->direction = EventHistory::Direction::incoming;
    event->timestamp = message.Timestamp > 0 ? qor::time::absolute_time::from_unix_microseconds(message.Timestamp)
                                             : qor::time::absolute_time::now();
    event->sender = sender.toText("sip");
    EventHistory::RemoteUser party;
    party.transportUri = event->sender;
    party.genericUri = event->sender;
    event->addRemoteUser(std::move(party));
    event->attributes.setText("body", message.Body);
    return event;
}

bool rejectIfRequested(Siphone::UserAgent<Siphone::Sip>& userAgent, const EventHistory::MessageEvent& event)
{
    int64_t code = 0;
    if (!readInteger(findAttribute(event.attributes, "rejectCode"), code) || !userAgent.peekIncomingTextMessage())
        return false;
    const Attribute* phrase = findAttribute(event.attributes, "rejectPhrase");
    ::Sip::Warning warning;
    int64_t warningCode = 0;
    if (readInteger(findAttribute(event.attributes, "rejectWarningCode"), warningCode) && warningCode > 0) {
        const Attribute* warningPhrase = findAttribute(event.attributes, "rejectWarningPhrase");
        warning = warningPhrase && !warningPhrase->value.empty() ? ::Sip::Warning(warningPhrase->value)
                                                                 : ::Sip::Warning::fromCode(int32_t(warningCode));
    }
    userAgent.textMessageManager().discardMessage(qor::to_string(code), phrase ? view(phrase->value) : view(), warning,
                                                  qor::xml::tree());
    return true;
}
} // namespace Softphone::Messaging
