#include "Registrator/Messaging_Xmpp.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "core/qor_message.h"
#include "xmpp/Xmpp.h"

#include <utility>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
} // namespace

namespace IncomingTransport
{
Xmpp::Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent&) : Base(storage) {}

qor::auto_ptr<CancelableHandle> Xmpp::fetch(FetchCompletion)
{
    return {};
}

void Xmpp::handleIncomingMessage(const MessagePointer& event)
{
    if (mStorage && event)
        mStorage->saveEvent(*event);
}
} // namespace IncomingTransport

namespace OutgoingTransport
{
// One copy under way to one party of an event.
struct Xmpp::Sending
{
    MessagePointer event;
    int32_t party = 0;
    qor::auto_ptr<::Xmpp::OutgoingTextMessage> handle;
};

Xmpp::Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent& agent)
    : Base(storage), mAgent(agent), mSelf(qor::make_shared<Xmpp*>(this))
{
}

Xmpp::~Xmpp()
{
    *mSelf = nullptr;
}

bool Xmpp::sendMessage(MessagePointer event)
{
    if (!event)
        return false;
    const view body = event->attributes.text("body");
    bool sent = false;
    for (int32_t i = 0; i < event->remoteUsers.size(); ++i) {
        EventHistory::RemoteUser& party = event->remoteUsers[i];
        qor::auto_ptr<::Xmpp::OutgoingTextMessage> handle =
            mAgent.sendTextMessage(::Xmpp::Jid::parse(party.transportUri), body);
        if (!handle)
            continue;
        party.externalId = handle->id();
        party.markModified();
        event->markRemoteUserSending(i);
        qor::auto_ptr<Sending> sending(new Sending{event, i, std::move(handle)});
        Sending* raw = sending.get();
        qor::shared_ptr<Xmpp*> self = mSelf;
        raw->handle->stateChanged.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self, raw] {
                                                                if (*self)
                                                                    (*self)->stateChanged(raw);
                                                            })));
        mSending.push_back(std::move(sending));
        // Decided already (it could not be written): heard of on the next turn like any other outcome.
        if (raw->handle->state() != ::Xmpp::OutgoingTextMessage::State::Sending)
            raw->handle->stateChanged.notify();
        sent = true;
    }
    event->setMessageResult(sent ? EventHistory::MessageResult::sending : EventHistory::MessageResult::failed);
    if (mStorage)
        mStorage->saveEvent(*event);
    return sent;
}

void Xmpp::stateChanged(Sending* sending)
{
    int32_t index = 0;
    while (index < mSending.size() && mSending[index].get() != sending)
        ++index;
    if (index == mSending.size())
        return;
    const ::Xmpp::OutgoingTextMessage::State::Enum state = sending->handle->state();
    if (state == ::Xmpp::OutgoingTextMessage::State::Sending) {
        qor::shared_ptr<Xmpp*> self = mSelf;
        sending->handle->stateChanged.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self, sending] {
                                                                    if (*self)
                                                                        (*self)->stateChanged(sending);
                                                                })));
        return;
    }
    MessagePointer event = sending->event;
    if (state == ::Xmpp::OutgoingTextMessage::State::Failed) {
        event->remoteUsers[sending->party].status = EventHistory::DeliveryStatus::failed;
        event->remoteUsers[sending->party].markModified();
        event->setMessageResult(EventHistory::MessageResult::failed);
    } else {
        EventHistory::RemoteUser& party = event->remoteUsers[sending->party];
        if (party.status == EventHistory::DeliveryStatus::sending) {
            party.status = EventHistory::DeliveryStatus::sent;
            party.markModified();
        }
        if (event->getMessageResult() == EventHistory::MessageResult::sending)
            event->setMessageResult(EventHistory::MessageResult::sent);
    }
    mSending.erase(index);
    if (mStorage)
        mStorage->saveEvent(*event);
    Registrator::AgentBase::raise(mMessageFinishedCallback, this, event,
                                  event->getMessageResult() != EventHistory::MessageResult::failed);
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
