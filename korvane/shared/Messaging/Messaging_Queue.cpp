// The outgoing base's hand-over: the queue and the next message, the typing fan-out, the communication check.
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Outgoing.h"
#include "core/qor_time.h"

namespace Softphone::Messaging::OutgoingTransport
{
namespace
{
using view = qor::array_const_ref<char>;

// The address a party is told at: its smart contact's, when smart contacts are on and know its number.
qor::dialable_address targetAddress(const EventHistory::StreamParty& party, Contacts::SmartContactsInterface* smart,
                                    bool& isSmart)
{
    const qor::dialable_address address = qor::dialable_address::parse(party.currentTransportUri);
    isSmart = false;
    if (!smart || !smart->isPermitted() || address.kind() != qor::dialable_address::number)
        return address;
    const qor::json::dict* contact = smart->findSmartContact(address);
    const qor::json::value* uri = contact ? contact->find(view("uri")) : nullptr;
    if (!uri || uri->kind() != qor::json::value_kind::string)
        return address;
    isSmart = true;
    return qor::dialable_address::parse(uri->get_string());
}
} // namespace

void Base::queueMessage(MessagePointer message)
{
    if (!message)
        return;
    message->setMessageResult(EventHistory::MessageResult::sending);
    if (mStorage)
        mStorage->saveEvent(*message);
    mQueue.push_back(std::move(message));
    subscribeRemovals();
}

bool Base::sendNextQueuedMessage()
{
    // One message refused now, after the transport took it, must not hold every later one: it ends failed and is
    // told as any other's end, and the next one is tried.
    while (!mQueue.empty()) {
        const MessagePointer next = mQueue[0];
        mQueue.erase(0);
        if (sendMessage(next))
            return true;
        // A transport that refused it for good has failed and saved it already.
        if (next->getMessageResult() != EventHistory::MessageResult::failed)
            failRefused(next);
        reportFinished(next, false);
    }
    unsubscribeRemovals();
    return false;
}

bool Base::updateComposingTargets(const ComposingRequest& request)
{
    if (!request.stream)
        return false;
    const EventHistory::EventStream& stream = *request.stream;
    const double now = qor::time::absolute_time::now();
    auto merge = [&](qor::dialable_address address, bool smart) {
        OutboundComposingInfo info;
        info.stream = request.stream;
        info.party = request.party;
        info.address = std::move(address);
        info.smart = smart;
        info.active = request.active;
        info.contentType = request.contentType;
        info.changed = true;
        info.lastActivity = now;
        const qor::string key = info.getKey();
        if (auto* known = mComposingTargets.find_entry(key)) {
            OutboundComposingInfo& target = known->value;
            if (target.active != info.active)
                target.changed = true;
            target.active = info.active;
            target.lastActivity = now;
        } else if (info.active) {
            mComposingTargets.set(key, std::move(info));
        }
    };
    if (isGroupStream(stream) || (isMultipartyEnabled() && !streamId(stream).empty())) {
        merge(qor::dialable_address(), false);
    } else {
        Contacts::SmartContactsInterface* smart = host().activeSmartContacts();
        for (const EventHistory::StreamParty& party : stream.parties) {
            bool isSmart = false;
            qor::dialable_address address = targetAddress(party, smart, isSmart);
            merge(std::move(address), isSmart);
        }
    }
    return refreshComposingStates();
}

void Base::checkCommunicationAllowed(SendInfo& info)
{
    if (!host().mayActiveAccountCommunicate())
        info.sendDisabled = true;
}

void Base::subscribeRemovals()
{
    if (!mStorage || mEventRemovedSubscribed)
        return;
    mStorage->mEventRemovedListeners.set(this,
                                         qor::callback<void(const EventHistory::EventPointer<EventHistory::Event>&)>(
                                             [this](const EventHistory::EventPointer<EventHistory::Event>& event) {
                                                 if (event)
                                                     onEventRemoved(*event);
                                             }));
    mEventRemovedSubscribed = true;
}

void Base::unsubscribeRemovals()
{
    if (mEventRemovedSubscribed && mStorage)
        mStorage->mEventRemovedListeners.erase(this);
    mEventRemovedSubscribed = false;
}
} // namespace Softphone::Messaging::OutgoingTransport
