/*
 * Makes call events from incoming SIP and XMPP calls and keeps them in step while the remote
 * identity of a call changes. A creator turns the call's remote address into a stream party;
 * updateRemoteParty later matches a new party against the contacts, then either moves the event to
 * another address or only renames its remote user. A path that changes the user stores the event
 * and, when calls keep their own streams, goes on to the stream key or the stream's party. The
 * remaining functions keep custom headers in the event's properties and add a call-result
 * condition to a filter.
 */
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_format.h"
#include "sip/qor_net_sip_layer_message.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"
#include "text/qor_dialable_address.h"

#include <algorithm>
#include <utility>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// How a forwarded call reached the user: the display name of the header's first address, else its URI's user
// part; false when the value does not read as an address.
bool diversionOf(view value, qor::string& out)
{
    // A scratch tree takes the parser's result. The value is parsed under the name "Contact"
    // whichever header it came from, so the lookup below must use that same name.
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    if (!qor::network::sip::layer::message::parser::parse_name_addr_header(qor::network::sip::layer::message::parser(),
                                                                           headers, "Contact", value))
        return false;
    const qor::xml::tree& first = headers.children.get("Contact");
    if (const int32_t name = first.attributes.find_index("display-name"); name < first.attributes.size()) {
        out = qor::string(view(first.attributes.at(name).value));
        return true;
    }
    out = qor::string(qor::dialable_address::parse(first.attributes.get("uri").value).user_part());
    return true;
}

// Calls keep their own streams only when the storage keeps no legacy stream of calls (the default does).
bool separateStreams() noexcept
{
    const Storage* storage = Storage::engine();
    return storage && !storage->useLegacyStream();
}
} // namespace

EventPointer<CallEvent> CallEvent::createIncomingSip(view accountId, const Siphone::Call<Siphone::Sip>& call)
{
    EventPointer<CallEvent> event = create(accountId, StreamParty::fromSipAddress(call.remoteParty(), {}));
    qor::string diversion;
    // The label is consulted only when the call has no Diversion header at all. A Diversion header
    // that does not parse leaves the attribute unset, without falling back to the label.
    if (const qor::xml::tree* header = call.findSipHeader("Diversion")) {
        if (diversionOf(header->text, diversion))
            event->attributes.setText("Diversion", diversion);
    } else if (const qor::xml::tree* label = call.findSipHeader("X-CalledLabel")) {
        event->attributes.setText("Diversion", label->text);
    }
    event->direction = Direction::incoming;
    event->sender = event->firstTransportUri();
    return event;
}

EventPointer<CallEvent> CallEvent::createIncomingXmpp(view accountId, const Siphone::Call<Siphone::Xmpp>& call)
{
    EventPointer<CallEvent> event = create(accountId, StreamParty::fromXmppAddress(accountId, call.remoteParty(), {}));
    event->direction = Direction::incoming;
    event->sender = event->firstTransportUri();
    return event;
}

void CallEvent::updateRemoteParty(const EventPointer<CallEvent>& event, StreamParty party, view identityName)
{
    if (!event)
        return;
    // The party was taken by value, so the match can rewrite it without touching the caller's
    // object.
    StreamParty::matchContact(party, event->accountId);
    RemoteUser user(party);
    const RemoteUser* first = event->firstRemoteUser();
    // The replacement user inherits the status, times and attributes, so that a new address does
    // not lose what is known about delivery and reading.
    if (first) {
        user.status = first->status;
        user.timeSent = first->timeSent;
        user.timeDelivered = first->timeDelivered;
        user.timeRead = first->timeRead;
        for (const auto& attribute : first->attributes)
            user.attributes.set(attribute.key, attribute.value);
    }

    qor::string previous;
    if (event->direction == Direction::outgoing) {
        // What the call dialled after rewriting; a call that never says so never counts as moved.
        qor::json::value& rewritten = event->properties["rewrittenTransportUri"];
        if (rewritten.kind() == qor::json::value_kind::string)
            previous = qor::string(rewritten.get_string());
        else
            rewritten = qor::json::value(qor::string());
    } else if (first) {
        previous = qor::dialable_address::parse(first->transportUri).text();
    }
    const qor::string current = qor::dialable_address::parse(user.transportUri).text();

    // Both sides are normalised texts, so two spellings with the same normal form are no move. An
    // empty text on either side is no move either, and control falls through to the renaming part
    // below.
    if (!previous.empty() && !user.transportUri.empty() && !(view(current) == view(previous))) {
        // Read before the list is cleared, because the pointer may refer to an entry of that list;
        // it must not be used after the clear.
        const double delivered = first ? first->timeDelivered : 0;
        event->remoteUsers.clear();
        event->markModified();
        if (event->direction == Direction::incoming)
            event->sender = user.transportUri;
        // The event's stream key is renamed to the key of the new address's stream, unless the two
        // are equal already. The identity name is set before the match here, so it takes part in
        // the match, which may replace it.
        if (separateStreams()) {
            StreamParty moved;
            moved.currentTransportUri = current;
            moved.displayName = qor::string(identityName);
            StreamParty::matchContact(moved, event->accountId);
            const StreamPointer stream = EventStream::getForParty(moved, true);
            if (stream && !(view(stream->streamKey()) == view(event->streamKey)))
                Storage::engine()->renameStreamKey(event->streamKey, stream->streamKey());
        }
        event->addRemoteUser(std::move(user));
        // Written after the user has been added, so the earlier delivery time is what gets stored.
        event->remoteUsers[0].timeDelivered = delivered;
        event->store();
        return;
    }

    // From here on the address counts as unchanged and only the name may be replaced. An event
    // without a user, or with an empty address, has nothing to rename.
    if (!first || qor::dialable_address::parse(first->transportUri).kind() == qor::dialable_address::empty)
        return;
    // A name backed by a contact or quick-dial record outranks the identity name. With "Desk"
    // stored and "Reception" arriving, the name changes if both ids are empty and stays "Desk" if
    // either is set.
    const bool linked = !first->contactId.empty() || !first->quickDialRecordId.empty();
    if ((!first->displayName.empty() && linked) || identityName.empty() || view(first->displayName) == identityName)
        return;
    RemoteUser& named = event->remoteUsers[0];
    named.displayName = qor::string(identityName);
    // The user has a storage state of its own; EmptyStorage::saveEvent, for one, checks it when
    // deciding whether to announce a change.
    named.markModified();
    event->store();
    if (!separateStreams() || event->streamKey.empty())
        return;
    StreamParty renamed;
    renamed.currentTransportUri = qor::dialable_address::parse(named.transportUri).text();
    StreamParty::matchContact(renamed, event->accountId);
    // Set after the match, so the identity name wins over the name the match gave.
    renamed.displayName = qor::string(identityName);
    if (const StreamPointer stream = EventStream::get(event->streamKey))
        stream->updateParty(std::move(renamed));
}

void CallEvent::addCustomHeaders(CallEvent& event, const qor::small_string_map<>& headers)
{
    if (headers.empty())
        return;
    // Looked up only after the check for no headers, so such a call does not create the property.
    // Headers from earlier calls stay, and one with the same name takes the new value.
    qor::json::value& entries = event.properties["customHeaders"];
    if (entries.kind() != qor::json::value_kind::dict)
        entries.set_kind(qor::json::value_kind::dict);
    for (const auto& header : headers)
        entries.as_dict()[header.key] = qor::json::value(view(header.value));
}

qor::xml::trees CallEvent::customHeaders(EventPointer<CallEvent> event)
{
    qor::xml::trees out;
    if (!event)
        return out;
    const qor::json::value* headers = event->properties.find("customHeaders");
    if (headers)
        for (const auto& entry : headers->get_dict())
            if (entry.value.kind() == qor::json::value_kind::string)
                out.add(qor::stable_string(qor::array_const_ref<char>(entry.key)),
                        qor::stable_string(entry.value.get_string()));
    return out;
}

EventFilter& EventFilter::addCallResults(uint32_t mask)
{
    // Each set bit from 1 to 2048 becomes one text, and higher bits are ignored: a mask of 4096
    // leaves the filter as it was. Text order differs from numeric order: a mask of 18 holds the
    // bits 2 and 16, and the text for 16 sorts first.
    qor::array<qor::string> values;
    for (uint32_t bit = 1; bit <= 2048; bit <<= 1)
        if (mask & bit)
            values.push_back(qor::formatted("%{}", bit));
    if (values.empty())
        return *this;
    // The texts sorted as the conditions' values are compared, each once (every bit is one already).
    std::sort(values.begin(), values.end(),
              [](const qor::string& a, const qor::string& b) { return qor::array_const_ref<char>::compare(a, b) < 0; });
    // The conditions are kept in key order, so the scan stops at the first greater key and the
    // insertion goes there. A "callResult" condition that is already present stays as it is, and
    // the new values are dropped.
    int32_t at = 0;
    while (at < withAttributes.size()) {
        const int order = qor::array_const_ref<char>::compare(withAttributes[at].key, "callResult");
        if (order == 0)
            return *this;
        if (order > 0)
            break;
        ++at;
    }
    withAttributes.insert(at, AttributeCondition{qor::string("callResult"), std::move(values)});
    return *this;
}
} // namespace Softphone::EventHistory
