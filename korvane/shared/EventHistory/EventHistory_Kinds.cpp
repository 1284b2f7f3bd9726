#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_time.h"
#include "sipua/Sip_Settings.h"
#include "text/qor_dialable_address.h"
#include "xmpp/Xmpp_Iq.h"

#include <utility>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;
} // namespace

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
    StreamParty::matchContact(party, accountId);
    EventPointer<CallEvent> event(new CallEvent);
    event->addRemoteUser(RemoteUser(party));
    event->setAccount(accountId);
    // One instant for both, so that the call's start and its first send agree.
    const double now = qor::time::absolute_time::now();
    event->timestamp = now;
    event->remoteUsers[0].timeSent = now;
    event->markModified();
    event->remoteUsers[0].markModified();
    Event::ensureStream(event);
    return event;
}
} // namespace Softphone::EventHistory
