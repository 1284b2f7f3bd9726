#include "Account/Registrator_Account.h"
#include "Call/Call_Sip.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "Registrator/Registrator_Agent.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessage.h"

#include <utility>

namespace Registrator
{
namespace
{
using Softphone::EventHistory::Attribute;

// The event was changed by whoever handled it last.
void storeIfChanged(Softphone::Engine& context, Softphone::EventHistory::Event& event)
{
    if (event.eventId() != 0 && !event.hasUnsavedChanges())
        return;
    if (Softphone::EventHistory::Storage* storage = context.getEventHistoryStorage())
        storage->saveEvent(event);
}
} // namespace

void Agent::handleIncomingMessage(Softphone::Messaging::IncomingTransport::Base* transport,
                                  const MessageEventPointer& event)
{
    if (!event)
        return;
    // The SIP MESSAGE transport tells what stays: reports, notices and refusals are neither stored nor shown.
    if (transport && transport->kind() == Softphone::Messaging::simpleTransportKind) {
        if (!static_cast<Softphone::Messaging::IncomingTransport::Simple*>(transport)->receiveMessage(event))
            return;
    } else {
        AgentBase::handleIncomingMessage(transport, event);
    }
    storeIfChanged(*mContext, *event);
    if (mNotifications.onIncomingMessage.empty())
        return;
    raise(mNotifications.onIncomingMessage, event);
    storeIfChanged(*mContext, *event);
}

void Agent::armIncomingFileTransfer()
{
    if (mSiphone)
        mSiphone->setIncomingBinaryMessageCallback(qor::callback<void()>(this, &Agent::handleIncomingFileTransfer));
}

void Agent::handleIncomingFileTransfer()
{
    // Every queued offer is told, also under a forwarding target: one left untold would wait unanswered. The
    // next read arms the notification again; armed now, it would fire at once for as long as the offer waits.
    raise(mNotifications.onIncomingFileTransfer, mId);
}

qor::auto_ptr<FileTransfer::Base> Agent::readIncomingFileTransfer()
{
    if (!mSiphone)
        return {};
    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer = mSiphone->takeIncomingBinaryMessage();
    armIncomingFileTransfer();
    if (!offer)
        return {};
    FileTransfer::Msrp::EventPointer event = Softphone::EventHistory::FileTransferEvent::createIncoming(mId, *offer);
    return qor::auto_ptr<FileTransfer::Base>(
        new FileTransfer::Msrp(std::move(offer), std::move(event), mContext->getEventHistoryStorage()));
}

void Agent::setImmediateDnd(bool on)
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    const qor::xml::tree* stored = settings ? settings->findAccount(mId) : nullptr;
    if (!stored || on == mAccount->immediateDnd)
        return;
    Softphone::Account::Xml element(*stored);
    Softphone::Mergeable::mergeValue(element, "immediateDnd", on ? "1" : "0", Softphone::Mergeable::Source::gui(),
                                     Softphone::Mergeable::Filter::AllAllowed());
    mContext->trackAccountUpdate(element);
    updateAccount(makeAccount(element, *mContext));
}

void Agent::setPresence(::Presence* presence)
{
    if (mSiphone)
        mSiphone->setPresence(presence);
}

qor::auto_ptr<Sip::OutgoingTextMessage> Agent::createOutgoingMessage(qor::auto_ptr<Sip::TextMessage> request)
{
    if (!mSiphone || !request)
        return {};
    return mSiphone->sendTextMessage(std::move(request), {});
}

bool Agent::getPeerCapabilities(qor::string& contact, qor::array<PeerCapability>& capabilities, bool refresh)
{
    if (!mSiphone)
        return false;
    const qor::dialable_address parsed = qor::dialable_address::parse(contact);
    if (parsed.kind() == qor::dialable_address::number) {
        const char* scheme =
            qor::array_const_ref<char>::equals_nocase(mAccount->effectiveTransport(), "tls") ? "sips" : "sip";
        contact = qor::formatted("%{}:%{}@%{}", scheme, parsed.text(), mAccount->host.host_text());
    }
    Sip::PeerCapabilities& peers = mSiphone->peerCapabilities();
    if (peers.state(contact) == Sip::PeerCapabilities::State::WithCapabilities) {
        readPeerCapabilities(peers.capabilities(contact), capabilities);
        if (!refresh)
            return true;
    }
    peers.request(contact);
    return true;
}

void Agent::takeChangedPeerCapabilities(qor::array<ChangedPeer>& out)
{
    if (!mSiphone)
        return;
    out.clear();
    Sip::PeerCapabilities& peers = mSiphone->peerCapabilities();
    for (qor::string& address : peers.takeChangedAddresses()) {
        const Sip::PeerCapabilities::State state = peers.state(address);
        if (state != Sip::PeerCapabilities::State::WithCapabilities &&
            state != Sip::PeerCapabilities::State::WithoutCapabilities)
            continue;
        ChangedPeer peer;
        readPeerCapabilities(peers.capabilities(address), peer.capabilities);
        peer.address = std::move(address);
        out.push_back(std::move(peer));
    }
}

void Agent::armPeerCapabilitiesChanged()
{
    if (!mSiphone)
        return;
    qor::message::notifier& changed = mSiphone->peerCapabilities().changedNotifier();
    changed.cancel();
    // The cache lives in the user agent's record, which calls may keep after the agent has gone.
    qor::shared_ptr<Agent*> self = mSelf;
    changed.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                          if (*self)
                                              (*self)->onPeerCapabilitiesChanged();
                                      })));
}

void Agent::onPeerCapabilitiesChanged()
{
    if (AgentWithPresence* presence = getAgentWithPresence(); presence && !presence->listener.empty())
        presence->listener(mId);
    armPeerCapabilitiesChanged();
}
} // namespace Registrator
