/*
 * Sends an XMPP account's messages to one recipient after another and stores the messages that
 * arrive. A send collects the next recipient, hands the text to the agent and waits for a state
 * change. That change settles the recipient and starts the next send, until none can be started;
 * then the current message is finished and the next queued one gets its turn. The outgoing side
 * holds one XMPP message at a time, and its callbacks reach it through a shared cell that the
 * destructor empties.
 */
#include "Registrator/Messaging_Xmpp.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "Softphone/Softphone_Engine.h"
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
Xmpp::Xmpp(EventHistory::Storage* storage, Registrator::XmppAgent& agent)
    : Base(storage), mAgent(agent), mSelf(qor::make_shared<Xmpp*>(this))
{
}

// Callbacks still posted hold their own copy of the cell, so emptying it first turns them into
// no-ops.
Xmpp::~Xmpp()
{
    *mSelf = nullptr;
    mMessageInFlight.reset();
}

bool Xmpp::sendMessage(MessagePointer event)
{
    if (!event || mMessageInFlight || event->getMessageResult() == EventHistory::MessageResult::sent ||
        event->remoteUsers.empty())
        return false;
    mCurrentMessage = std::move(event);
    // Saved as sending before anything goes out; if the first send cannot start, the same event is
    // saved again as failed and the lane is freed.
    mCurrentMessage->setMessageResult(EventHistory::MessageResult::sending);
    if (mStorage)
        mStorage->saveEvent(*mCurrentMessage);
    if (sendCurrentXmppMessage())
        return true;
    mCurrentMessage->setMessageResult(EventHistory::MessageResult::failed);
    if (mStorage)
        mStorage->saveEvent(*mCurrentMessage);
    mCurrentMessage = nullptr;
    return false;
}

bool Xmpp::finishCurrentMessage()
{
    // A message cancelled while in flight leaves the lane to the next one.
    mMessageInFlight.reset();
    return Base::finishCurrentMessage();
}

qor::string Xmpp::getDomain() const
{
    return mAgent.getDomain();
}

qor::string Xmpp::getScheme() const
{
    return qor::string("xmpp");
}

bool Xmpp::sendCurrentXmppMessage()
{
    collectRecipients(1);
    if (mPendingRecipients.empty())
        return false;
    const ::Xmpp::Jid target = mAgent.getAccount().makeJid(mAgent.getContext().getNumberRewriter(),
                                                           qor::dialable_address::parse(mPendingRecipients[0].address));
    mMessageInFlight = mAgent.sendTextMessage(target, messageBody(*mCurrentMessage));
    if (!mMessageInFlight)
        return false;
    // The id comes from the accepted XMPP message, so it can be recorded only after the null
    // check.
    for (const PendingRecipient& served : mPendingRecipients)
        mCurrentMessage->setRemoteUserExternalId(mMessageInFlight->id(), qor::dialable_address::parse(served.address));
    armMessageInFlight();
    return true;
}

void Xmpp::armMessageInFlight()
{
    // The lambda captures the cell rather than this, so a late call finds null instead of a
    // destroyed transport.
    qor::shared_ptr<Xmpp*> self = mSelf;
    mMessageInFlight->stateChanged.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                                 if (*self)
                                                                     (*self)->onXmppMessageStateChanged();
                                                             })));
}

void Xmpp::onXmppMessageStateChanged()
{
    if (!mMessageInFlight)
        return;
    // 1 confirmed, 2 and 3 failed, anything else still open.
    const int32_t state = int32_t(mMessageInFlight->state());
    if (state == ::Xmpp::OutgoingTextMessage::State::Sent) {
        mMessageInFlight.reset();
        markPendingRecipientsSent();
        if (mStorage && mCurrentMessage && mCurrentMessage->hasUnsavedChanges())
            mStorage->saveEvent(*mCurrentMessage);
    } else if (state == 2 || state == ::Xmpp::OutgoingTextMessage::State::Failed) {
        mMessageInFlight.reset();
        markPendingRecipientsFailed();
    } else {
        // Still open: the next change is heard as well.
        armMessageInFlight();
        return;
    }
    // With recipients A and B, A's result sends to B here, and B's result finds nobody left and
    // finishes. A failed recipient does not stop the ones after it.
    if (!sendCurrentXmppMessage()) {
        finishCurrentMessage();
        sendNextQueuedMessage();
    }
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging
