// The account's SIP MESSAGE endpoint: it queues received messages until the owner takes or discards them, and
// makes the objects that send text messages.
#pragma once

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TextMessage.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The account's MESSAGE endpoint: it queues received messages until the owner takes or discards them, and sends ours.
// Runs on the engine's loop thread; the call user agent owns it.
class TextMessageManager
{
public:
    class UmtsSms;

    // Receives MESSAGE requests when the account allows them, with SMS over IP for the IMS variant.
    explicit TextMessageManager(Shared& agent);
    TextMessageManager(const TextMessageManager&) = delete;
    TextMessageManager& operator=(const TextMessageManager&) = delete;
    // Queued requests are dropped unanswered.
    ~TextMessageManager();

    Shared& agent() const noexcept { return *mShared; }
    // The SMS-over-IP part, or null.
    UmtsSms* umtsSms() const noexcept { return mUmtsSms.get(); }

    // Posted once when a message waits, at once when one waits already; the owner installs a new one each time.
    void setMessageNotification(qor::auto_ptr<qor::message> message);
    void cancelMessageNotification();
    int32_t queuedMessageCount() const noexcept { return mIncoming.size(); }
    // The oldest message without taking it; null when none is queued.
    const TextMessage* peekMessage() const noexcept
    {
        return mIncoming.empty() ? nullptr : mIncoming.front().message.get();
    }
    // The oldest message, its request answered 200 "OK"; only while one is queued.
    qor::auto_ptr<TextMessage> takeMessage();
    // Drops the oldest message, answering its request with the status, the given headers (replacing those of
    // their names) and the warning when it has a code or a text; only while one is queued.
    void discardMessage(qor::array_const_ref<char> code, qor::array_const_ref<char> phrase, const Warning& warning,
                        const qor::xml::tree& headers);

    // Sends the message to its `Contact`, from `from` or, when that is empty, from the account.
    qor::auto_ptr<OutgoingTextMessage> createOutgoingTextMessage(qor::auto_ptr<TextMessage> message,
                                                                 qor::auto_ptr<UriParts> from);

private:
    struct Entry
    {
        // 0 for a text without request.
        int32_t requestId = 0;
        qor::auto_ptr<qor::xml::tree> request;
        qor::auto_ptr<TextMessage> message;
    };

    void messageRequestHandler(int32_t requestId, qor::auto_ptr<qor::xml::tree> request);
    void smsDelivered();
    void armSmsNotification();

    Shared::Reference mShared;
    qor::ring_queue<Entry> mIncoming;
    qor::message::notifier mNotifier;
    qor::auto_ptr<qor::handle> mHandlerHandle;
    qor::shared_ptr<UmtsSms> mUmtsSms;
};

// The relay's send and forward times as one correction of the arrival time (microseconds since 1970): only
// finite, non-negative times in order count, and only a correction that leaves the time after 1970.
int64_t relayCorrectedTime(int64_t arrival, qor::array_const_ref<char> sent, qor::array_const_ref<char> forwarded);
} // namespace Sip
