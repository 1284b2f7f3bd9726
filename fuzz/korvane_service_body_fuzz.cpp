// Fuzzes every reader of the messaging service's bodies: the first byte picks the reader, the rest is its text. The
// file-transfer readers fill a fresh message or report failure without touching it; delete requests and
// notifications against a seeded history change nothing they may not; localized payloads store only their keys and
// parameters; IMDN ids and custom notification properties are read without failing.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "qor_fuzz_support.h"

#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_Incoming.h"

#include <cstdint>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;
using View = qor::array_const_ref<char>;

MessagePointer incoming(const char* sender, const char* account)
{
    MessagePointer made(Event::create(EventType::message));
    made->direction = Direction::incoming;
    made->accountId = account;
    made->streamKey = "single:b";
    made->sender = sender;
    made->addRemoteUser(Softphone::EventHistory::test::userAt(sender));
    return made;
}

// A history of one received message of service id "t1" and one sent message of IMDN id "m1".
struct Seeded
{
    Seeded()
    {
        target = incoming("sip:a@h", "a1");
        target->attributes.setText("transportId", "t1");
        history.saveEvent(*target);
        sent = incoming("sip:b@h", "a1");
        sent->direction = Direction::outgoing;
        sent->sender = "";
        sent->attributes.setText("imdnId", "m1");
        sent->markSent("sip:b@h");
        history.saveEvent(*sent);
    }

    Softphone::EventHistory::test::TestStorage history;
    Softphone::Messaging::test::TestHost host;
    Softphone::Messaging::test::TestIncoming transport{&history, &host};
    MessagePointer target;
    MessagePointer sent;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const View text = qor_fuzz::as_text(data + 1, size - 1);
    Seeded seeded;
    MessagePointer message = incoming("sip:b@h", "a1");
    switch (data[0] % 7) {
    case 0:
        if (!seeded.transport.readFileTransferJson(message, text))
            QOR_FUZZ_CHECK(message->attachments.empty() && message->attributes.empty());
        break;
    case 1:
        if (!seeded.transport.readFileTransferHeaders(message, View(), text))
            QOR_FUZZ_CHECK(message->attachments.empty() && message->attributes.empty());
        break;
    case 2: {
        qor::json::dict request;
        if (request.parse(text)) {
            const bool applied = seeded.transport.handleDeleteRequest(request, message);
            // B is no party with rights and did not write "t1": only its own messages could go.
            QOR_FUZZ_CHECK(!seeded.target->hidden);
            (void)applied;
        }
        break;
    }
    case 3: {
        qor::json::dict notification;
        if (notification.parse(text)) {
            seeded.transport.handleDispositionNotification(notification, "a1", qor::dialable_address::parse("sip:b@h"),
                                                           0);
            QOR_FUZZ_CHECK(int(seeded.sent->remoteUsers[0].status) >= 2);
        }
        break;
    }
    case 4: {
        qor::json::value payload;
        if (payload.parse(text)) {
            const bool localized = seeded.transport.handlePushPayload(message, payload);
            QOR_FUZZ_CHECK(!localized || message->attributes.text("body").empty());
            for (const auto& entry : message->attributes) {
                const View key = entry.key;
                QOR_FUZZ_CHECK(key == View("body") || key.slice(0, 9) == View("localized"));
            }
        }
        break;
    }
    case 5:
        if (const qor::optional<qor::string> id = Softphone::Messaging::imdnIdOfMessageId(text))
            QOR_FUZZ_CHECK(id->size() < text.size());
        break;
    default: {
        qor::json::dict notification;
        Softphone::Messaging::addCustomImdnProperties(notification, text);
        for (const auto& entry : notification)
            QOR_FUZZ_CHECK(!View(entry.key).empty() && !entry.value.get_string().empty());
        break;
    }
    }
    return 0;
}
