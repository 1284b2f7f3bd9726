/*
 * Sends text messages and settles whether each one arrived, and turns incoming message stanzas
 * into receipts, delivery errors or queued text. An outgoing message adds itself to a list in the
 * account's messaging part and leaves it on destruction; incoming stanzas are matched against that
 * list by id and sender. The matching, a timer and a broken session each end in a state change,
 * which is posted to the owner. Received text waits in a queue until the consumer takes it.
 */
#include "xmpp/Xmpp_Messaging.h"

#include "xmpp/Xmpp.h"

namespace Xmpp
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::stable_string;
using qor::xml::tree;

// The index is the enum value, so the order must follow MessageType, and both loops and bounds
// below use its length, 5.
constexpr const char* typeNames[] = {"normal", "chat", "error", "groupchat", "headline"};

void addText(tree& stanza, view name, const qor::string& text)
{
    if (!text.empty())
        stanza.children.add(stable_string::intern(name), stable_string::intern(text));
}

qor::string childText(const tree& stanza, view name)
{
    return qor::string(stanza.children.get(name).text.view());
}
} // namespace

// On no match `out` is left untouched, so the caller must supply its own fallback.
bool parseMessageType(view text, MessageType& out) noexcept
{
    for (int32_t i = 0; i < 5; ++i) {
        if (text == view(typeNames[i])) {
            out = MessageType(i);
            return true;
        }
    }
    return false;
}

view messageTypeName(MessageType type) noexcept
{
    const int32_t i = int32_t(type);
    return i >= 0 && i < 5 ? view(typeNames[i]) : view("bug");
}

// ---- OutgoingTextMessage

OutgoingTextMessage::OutgoingTextMessage(Shared& core, qor::auto_ptr<TextMessage> content)
    : stateChanged(core.dispatcher()),
      mCore(core),
      mId(core.makeRandomId()),
      mContent(std::move(content)),
      mTimer(core.dispatcher())
{
    // Paired with the release that ends the destructor.
    mCore.addRef();
    tree stanza(stable_string::intern("message"));
    stanza.attributes.set("id", stable_string::intern(mId));
    stanza.attributes.set("to", stable_string::intern(mContent->peer.full()));
    stanza.attributes.set("from", stable_string::intern(mCore.mOwnJid.full()));
    stanza.attributes.set("type", stable_string::intern(messageTypeName(mContent->type)));
    addText(stanza, "subject", mContent->subject);
    addText(stanza, "body", mContent->body);
    addText(stanza, "thread", mContent->thread);
    stanza.children.add(stable_string::intern("receipts:request"))
        .attributes.set("xmlns:receipts", stable_string::intern(Ns::receipts));
    // Outside the Registered state nothing is written, and the message fails through a posted
    // callback instead.
    if (mCore.mState == Shared::Registered) {
        mCore.sendStanza(stanza);
        mTimer.post_delayed(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &OutgoingTextMessage::deliveryTimeElapsed)),
            deliveryMilliseconds);
    } else {
        // The owner arms its notifier after creation returns: the failure reaches it afterwards.
        mTimer.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { setState(State::Failed); })));
    }
    // Lets incoming receipts and errors find this message. The list does not own the pointer, so
    // the destructor has to take it out.
    mCore.mMessaging.mOutgoing.push_back(this);
}

OutgoingTextMessage::~OutgoingTextMessage()
{
    qor::array<OutgoingTextMessage*>& outgoing = mCore.mMessaging.mOutgoing;
    for (int32_t i = outgoing.size(); i-- > 0;)
        if (outgoing[i] == this) {
            outgoing.erase(i);
            break;
        }
    // The posted callbacks hold `this`; cancelling them keeps them from running on a destroyed
    // message.
    mTimer.cancel_all();
    stateChanged.cancel();
    mContent.reset();
    // Comes last because the list used above lives inside the core, and this may drop the
    // reference that keeps it alive.
    mCore.release();
}

// Setting the current state again posts nothing, so the owner is not told twice of one outcome.
void OutgoingTextMessage::setState(State::Enum next)
{
    if (next == mState)
        return;
    mState = next;
    stateChanged.notify();
}

// A receipt after 500 ms has already set Sent, and an error Failed; the timer at 2000 ms then
// changes nothing.
void OutgoingTextMessage::deliveryTimeElapsed()
{
    if (mState == State::Sending)
        setState(State::Sent);
}

// ---- Messaging

Messaging::Messaging(Shared& core)
    : messagesReceived(core.dispatcher()), receiptsReceived(core.dispatcher()), mCore(core)
{
}

Messaging::~Messaging() = default;

namespace
{
// A receipt comes from the recipient; an error may also come from its server or ours (no sender). Anyone else
// who guessed the id does not decide the message.
bool answersFor(const Jid& sender, const Jid& recipient, bool error) noexcept
{
    // The resource is left out of the comparison, so another device of the same recipient may
    // answer.
    const bool sameBare =
        view::equals_nocase(sender.node, recipient.node) && view::equals_nocase(sender.domain, recipient.domain);
    if (!error || sameBare)
        return sameBare;
    // A JID without "@" parses as a node alone: that is a bare domain.
    const view domain = sender.domain.empty() ? view(sender.node) : view(sender.domain);
    // For a recipient at host h, an error from plain h parses as node h with an empty domain. The
    // node is then taken as the domain and matches.
    const bool domainOnly = sender.resource.empty() && (sender.domain.empty() || sender.node.empty());
    return sender.empty() || (domainOnly && view::equals_nocase(domain, recipient.domain));
}
} // namespace

// Searches from the newest. The first Sending message with this id decides: if the sender may not
// answer for it, the result is null and older entries are not tried. A message already Sent no
// longer matches.
OutgoingTextMessage* Messaging::findSending(view id, const Jid& sender, bool error) const noexcept
{
    for (int32_t i = mOutgoing.size(); i-- > 0;) {
        const OutgoingTextMessage& m = *mOutgoing[i];
        if (m.state() == OutgoingTextMessage::State::Sending && view(m.id()) == id)
            return answersFor(sender, m.content().peer, error) ? mOutgoing[i] : nullptr;
    }
    return nullptr;
}

// A stanza takes one of three ways: a receipt settles a message and is kept, an error that matches
// a message under way fails it, and anything else with a body is queued as text.
void Messaging::messageReceived(const tree& stanza)
{
    const qor::xml::attribute& id = stanza.attributes.get("id");
    // Presence is tested by index, not by value, so an id that is present but empty still counts
    // as one.
    const bool hasId = stanza.attributes.find_index("id") < stanza.attributes.size();
    if (stanza.children.find_next("receipts:received", -1) >= 0) {
        if (!hasId)
            return;
        const Jid sender = Jid::parse(stanza.attributes.get("from").value);
        if (OutgoingTextMessage* confirmed = findSending(id.value, sender, false))
            confirmed->setState(OutgoingTextMessage::State::Sent);
        // Makes room before the push: at 64 entries the oldest goes, leaving 63, and the new one
        // brings it back to 64. A receipt is kept even if it matched no message.
        if (mReceipts.size() >= receiptsKept)
            mReceipts.take();
        mReceipts.push(Receipt{sender, qor::string(id.value.view())});
        receiptsReceived.notify();
        return;
    }
    qor::auto_ptr<TextMessage> record(new TextMessage);
    if (!parseMessageType(stanza.attributes.get("type").value, record->type))
        record->type = MessageType::Normal;
    record->peer = Jid::parse(stanza.attributes.get("from").value);
    record->subject = childText(stanza, "subject");
    record->body = childText(stanza, "body");
    record->thread = childText(stanza, "thread");
    record->id = qor::string(id.value.view());
    record->receiptRequested = stanza.children.find_next("receipts:request", -1) >= 0;
    // A matched error is reported through the message's state and not queued as well. An unmatched
    // one, such as an error arriving after the timer set Sent, becomes readable text, so it always
    // has a body and passes the check below.
    if (record->type == MessageType::Error) {
        if (hasId && !mOutgoing.empty())
            if (OutgoingTextMessage* failed = findSending(id.value, record->peer, true)) {
                failed->setState(OutgoingTextMessage::State::Failed);
                return;
            }
        qor::string explained;
        if (record->body.empty())
            explained = "A message could not be delivered.";
        else
            explained.append("The following message could not be delivered:\n").append(record->body);
        record->body = std::move(explained);
    }
    // Chat states alone carry no body; they are not supported.
    if (record->body.empty())
        return;
    mReceived.push(std::move(record));
    messagesReceived.notify();
}

// Cancels first, so that a notification pending for the former listener is dropped. If three
// messages already wait, one notification is posted for them together, so the consumer should pop
// until it gets null.
void Messaging::setMessageListener(qor::auto_ptr<qor::message> notification)
{
    messagesReceived.cancel();
    messagesReceived.set(std::move(notification));
    if (!mReceived.empty())
        messagesReceived.notify();
}

qor::auto_ptr<TextMessage> Messaging::popMessage()
{
    if (mReceived.empty())
        return {};
    return mReceived.take();
}

// The queued messages stay, and a listener set later is told of them at once.
void Messaging::cancelMessageListener()
{
    messagesReceived.cancel();
}

void Messaging::cancelReceiptListener()
{
    receiptsReceived.cancel();
}

// Failing the messages here also keeps their timers from reporting Sent two seconds after sending.
// Those already Sent keep that outcome.
void Messaging::sessionFailed()
{
    // A state change may destroy no message here: the notifications are posted.
    for (OutgoingTextMessage* message : mOutgoing)
        if (message->state() == OutgoingTextMessage::State::Sending)
            message->setState(OutgoingTextMessage::State::Failed);
}
} // namespace Xmpp
