#include "EventHistory/EventHistory_Kinds.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_time.h"
#include "siphone/Siphone_BinaryMessage.h"
#include "sipua/Sip_Settings.h"
#include "text/qor_dialable_address.h"
#include "xmpp/Xmpp_Iq.h"

#include <iterator>
#include <type_traits>
#include <utility>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// One factory for the three kinds. Only the incoming-call rules' verdict is taken: the party keeps its address, as
// the rules would rewrite the recipient of an outgoing message too.
template <typename Kind>
EventPointer<Kind> createFor(EventType type, view accountId, StreamParty& party)
{
    Storage* storage = Storage::engine();
    NumberRewriting::Rewriter::Result verdict;
    if (storage && storage->incomingRewriting) {
        RemoteUser scratch(party);
        verdict = storage->incomingRewriting(accountId, scratch);
    }
    StreamParty::matchContact(party, accountId);
    EventPointer<Kind> event(Event::create(type, RemoteUser(party)));
    event->setAccount(accountId);
    // One instant for both, so that the event's time and its first send agree.
    const double now = qor::time::absolute_time::now();
    event->timestamp = now;
    event->remoteUsers[0].timeSent = now;
    event->markModified();
    event->remoteUsers[0].markModified();
    if (!verdict.alert.empty())
        event->properties["customAlert"] = qor::json::value(view(verdict.alert));
    if constexpr (std::is_same_v<Kind, CallEvent>) {
        const PreferenceKeys::Settings* settings = storage ? storage->getSettings() : nullptr;
        if (verdict.recordCall && !(settings && PreferenceKeys::isKeyOn(*settings, "norec")))
            event->attributes.setText("autoCallRecording", "1");
        CallEvent::addCustomHeaders(*event, verdict.headers);
        event->setIncomingCallAction(verdict.incomingAction, verdict.incomingActionParam);
    }
    return event;
}
} // namespace

const char* toString(EventType type) noexcept
{
    static const char* const names[] = {"Unknown", "Call", "Message", "FileTransfer", "Location", "ParticipantAction"};
    const auto index = uint32_t(type);
    return index < std::size(names) ? names[index] : "<invalid>";
}

const char* toString(Direction direction) noexcept
{
    static const char* const names[] = {"Unspecified", "Incoming", "Outgoing"};
    const auto index = uint32_t(direction);
    return index < std::size(names) ? names[index] : "<invalid>";
}

StreamParty StreamParty::fromSipAddress(const ::Sip::UriParts& address, view externalId)
{
    StreamParty party;
    party.currentTransportUri = address.toText("sip");
    party.externalId = qor::string(externalId);
    party.displayName = address.userDisplayName;
    if (party.displayName.empty() || view::equals_nocase(party.displayName, "anonymous"))
        party.displayName = qor::dialable_address::parse(address.userName).text();
    return party;
}

StreamParty StreamParty::fromXmppAddress(view accountId, const ::Xmpp::Jid& jid, view externalId)
{
    const qor::string bare = jid.toString({});
    StreamParty party;
    party.currentTransportUri = qor::string("xmpp:").append(bare);
    party.externalId = qor::string(externalId);
    const Storage* storage = Storage::engine();
    PreferenceKeys::Settings* settings = storage ? storage->getSettings() : nullptr;
    const qor::xml::tree* account = settings && !accountId.empty() ? settings->findAccount(accountId) : nullptr;
    const view host = account ? view(account->children.get("host").text) : view();
    party.displayName = view::equals_nocase(host, jid.domain) ? jid.node : bare;
    return party;
}

EventPointer<CallEvent> CallEvent::create(view accountId, StreamParty party)
{
    EventPointer<CallEvent> event = createFor<CallEvent>(EventType::call, accountId, party);
    Event::ensureStream(event);
    return event;
}

EventPointer<MessageEvent> MessageEvent::create(view accountId, StreamParty party)
{
    return createFor<MessageEvent>(EventType::message, accountId, party);
}

EventPointer<FileTransferEvent> FileTransferEvent::create(view accountId, StreamParty party)
{
    return createFor<FileTransferEvent>(EventType::fileTransfer, accountId, party);
}

EventPointer<FileTransferEvent> FileTransferEvent::createIncoming(view accountId,
                                                                  const Siphone::IncomingBinaryMessageOffer& offer)
{
    EventPointer<FileTransferEvent> event = create(accountId, StreamParty::fromSipAddress(offer.caller, {}));
    event->direction = Direction::incoming;
    event->sender = event->firstTransportUri();
    event->markModified();
    return event;
}
} // namespace Softphone::EventHistory
