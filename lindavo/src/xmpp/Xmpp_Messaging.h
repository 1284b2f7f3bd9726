// XMPP text messages: an outgoing message with its delivery outcome, and the account's queue of received ones.
#pragma once

#include "xmpp/Xmpp_Iq.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
class Shared;

// "normal", "chat", "error", "groupchat", "headline"; compared exactly.
enum class MessageType : int32_t
{
    Normal = 0,
    Chat = 1,
    Error = 2,
    Groupchat = 3,
    Headline = 4,
};
bool parseMessageType(qor::array_const_ref<char> text, MessageType& out) noexcept;
// "bug" for a value outside the table.
qor::array_const_ref<char> messageTypeName(MessageType type) noexcept;

// One message: outgoing, `peer` is the recipient; incoming, the sender. A value.
struct TextMessage
{
    MessageType type = MessageType::Normal;
    Jid peer;
    qor::string subject;
    qor::string body;
    qor::string thread;
    // Incoming only: the stanza's id.
    qor::string id;
    bool receiptRequested = false;
};

// A receipt the account received. A value, kept among the newest.
struct Receipt
{
    Jid sender;
    qor::string id;
};

// A message sent with a receipt asked for: Sent at the receipt or two seconds without an error, Failed at a matching
// error or when it could not be written. Runs on the engine's loop thread; its sender owns it, and the account's
// messaging outlives it.
class OutgoingTextMessage
{
public:
    // The states of an outgoing message. Constants.
    struct State
    {
        enum Enum : int32_t
        {
            Sending = 0,
            Sent = 1,
            Failed = 3,
        };
    };
    static constexpr int32_t deliveryMilliseconds = 2000;

    // Holds a reference to the core while it lives.
    OutgoingTextMessage(Shared& core, qor::auto_ptr<TextMessage> content);
    OutgoingTextMessage(const OutgoingTextMessage&) = delete;
    OutgoingTextMessage& operator=(const OutgoingTextMessage&) = delete;
    ~OutgoingTextMessage();

    // Posts `stateChanged` when the state changes.
    void setState(State::Enum next);
    State::Enum state() const noexcept { return mState; }
    const qor::string& id() const noexcept { return mId; }
    const TextMessage& content() const noexcept { return *mContent; }

    qor::message::notifier stateChanged;

private:
    void deliveryTimeElapsed();

    Shared& mCore;
    qor::string mId;
    qor::auto_ptr<TextMessage> mContent;
    State::Enum mState = State::Sending;
    qor::message::sender mTimer;
};

// The messaging part of one account: matches receipts and errors to the messages under way and queues the received ones
// for the consumer, one notification per message. Runs on the engine's loop thread; a member of its account.
class Messaging
{
public:
    // The newest receipts kept; nothing reads them yet.
    static constexpr int32_t receiptsKept = 64;

    explicit Messaging(Shared& core);
    Messaging(const Messaging&) = delete;
    Messaging& operator=(const Messaging&) = delete;
    ~Messaging();

    void messageReceived(const qor::xml::tree& stanza);
    // Replaces the armed notification; posts it at once when messages wait.
    void setMessageListener(qor::auto_ptr<qor::message> notification);
    // The oldest queued message; null when none waits.
    qor::auto_ptr<TextMessage> popMessage();
    void cancelMessageListener();
    void cancelReceiptListener();
    // The session broke: what is still Sending may never have left, so it fails now.
    void sessionFailed();

    int32_t queuedMessages() const noexcept { return mReceived.size(); }
    const qor::ring_queue<Receipt>& receipts() const noexcept { return mReceipts; }

    qor::message::notifier messagesReceived;
    qor::message::notifier receiptsReceived;

private:
    friend class OutgoingTextMessage;

    // The latest message under way with the id whose recipient the sender may answer for, or null.
    OutgoingTextMessage* findSending(qor::array_const_ref<char> id, const Jid& sender, bool error) const noexcept;

    Shared& mCore;
    qor::array<OutgoingTextMessage*> mOutgoing;
    qor::ring_queue<qor::auto_ptr<TextMessage>> mReceived;
    qor::ring_queue<Receipt> mReceipts;
};
} // namespace Xmpp
