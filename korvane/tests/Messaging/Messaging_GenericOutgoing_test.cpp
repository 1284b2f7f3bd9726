// The generic outgoing transport against a scripted service: what each reply to a message settles, the recipient
// limits from the account, and the outcome of notification batches by their status.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Generic_Outgoing.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using qor_test::script_server;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::OutgoingTransport::Base;
using Softphone::Messaging::OutgoingTransport::Generic;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Type = MessageEvent::DeliveryNotificationType;

// Moves events between streams as the database does.
class MovingStorage final : public TestStorage
{
public:
    bool moveEventToStream(Softphone::EventHistory::EventPointer<Event> event, qor::array_const_ref<char> key) override
    {
        if (!event || event->streamKey == key)
            return false;
        event->streamKey = qor::string(key);
        events[event->eventId()].streamKey = event->streamKey;
        return true;
    }
};

// The notification batches are the transport's to send.
class TestGeneric final : public Generic
{
public:
    using Generic::Generic;
    using Generic::sendNotificationBody;
};

// Every reply is `body` with `status`; an empty status closes the connection without an answer.
struct Service
{
    Service()
        : server([this](const script_server::request&) {
              std::lock_guard<std::mutex> lock(mutex);
              script_server::reply reply;
              if (status.empty())
                  return reply;
              reply.bytes = "HTTP/1.1 " + status +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
              reply.keep_open = true;
              return reply;
          })
    {
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/send"; }
    void answer(const std::string& line, const std::string& next)
    {
        std::lock_guard<std::mutex> lock(mutex);
        status = line;
        body = next;
    }

    std::mutex mutex;
    std::string status = "200 OK";
    std::string body;
    script_server server;
};

struct GenericOutgoing : ::testing::Test
{
    GenericOutgoing() { host.agents.push_back("a1"); }

    TestGeneric& make(Registrator::test::Values values = {})
    {
        values.emplace_back("genericSmsSendUrl", service.url());
        values.emplace_back("genericSmsSendPostData", "to=%sms_to%&body=%sms_body%");
        account = std::make_unique<Registrator::Account>(engine.account("a1", values));
        host.account = account.get();
        transport = std::make_unique<TestGeneric>(&storage, *account);
        transport->setHost(&host);
        transport->mMessageFinishedCallback = [this](Base*, MessagePointer message, bool succeeded) {
            finished.push_back(std::to_string(message->eventId()) + " " + std::to_string(succeeded));
        };
        transport->mNotificationFailedCallback = [this](Base&, MessagePointer, const Type& type) {
            failedNotifications.push_back(int(type));
        };
        return *transport;
    }
    bool waitFor(const std::function<bool()>& done)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return done();
        });
    }
    StreamPointer stream(const char* key, const char* id, bool group = false)
    {
        StreamPointer made(new EventStream(key));
        if (*id)
            made->attributes.setText("id", id);
        if (group)
            made->attributes.setText("owningAccountId", "a1");
        storage.saveStream(*made);
        streams.push_back(made);
        return made;
    }
    MessagePointer message(const char* streamKey, std::vector<const char*> recipients)
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::outgoing;
        made->accountId = "a1";
        made->streamKey = streamKey;
        for (const char* address : recipients)
            made->addRemoteUser(userAt(address));
        made->attributes.setText("body", "hi");
        storage.saveEvent(*made);
        return made;
    }
    // Sends the message against the reply and waits for its end.
    void send(const MessagePointer& sent, const std::string& status, const std::string& body)
    {
        service.answer(status, body);
        const size_t before = finished.size();
        ASSERT_TRUE(transport->sendMessage(sent));
        ASSERT_TRUE(waitFor([&] { return finished.size() > before; }));
    }

    Registrator::test::Engine engine;
    MovingStorage storage;
    TestHost host;
    Service service;
    std::vector<StreamPointer> streams;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<TestGeneric> transport;
    std::vector<std::string> finished;
    std::vector<int> failedNotifications;
};

std::string attribute(const Event& event, const char* key)
{
    const auto* found = event.attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

TEST_F(GenericOutgoing, EachReplySettlesTheMessage)
{
    engine.settings().setValue("messageAutoDeleteEnabled", "on");
    make({{"deleteAfterSent", "30"}});
    stream("single:bob", "s1");
    const struct Row
    {
        const char* name;
        const char* status;
        const char* body;
        MessageResult result;
        const char* lastError;
        const char* transportId;
        // Whether the message is due for deletion after the reply.
        bool deletes;
    } rows[] = {
        {"error 0", "200 OK", R"({"error":"0","sms_id":"m1"})", MessageResult::sent, "", "m1", true},
        {"empty body", "200 OK", "", MessageResult::sent, "", "<none>", true},
        {"service error with description", "200 OK", R"({"error":"7","description":"No credit"})",
         MessageResult::failed, "No credit", "<none>", false},
        {"service error alone", "200 OK", R"({"error":"7"})", MessageResult::failed, "Service error: 7", "<none>",
         false},
        {"server failure", "500 Internal Server Error", R"({"message":"down"})", MessageResult::failed, "down",
         "<none>", false},
        // The reply's 0 keeps the message, over the account's 30.
        {"kept by the reply", "200 OK", R"({"sms_id":"m2","delete_after_sent":"0"})", MessageResult::sent, "", "m2",
         false},
        {"a delay from the reply", "200 OK", R"({"sms_id":"m4","delete_after_sent":"45"})", MessageResult::sent, "",
         "m4", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MessagePointer sent = message("single:bob", {"sip:bob@example.com"});
        send(sent, row.status, row.body);
        EXPECT_EQ(sent->getMessageResult(), row.result);
        EXPECT_EQ(text(transport->getLastError()), row.lastError);
        EXPECT_EQ(attribute(*sent, "transportId"), row.transportId);
        EXPECT_EQ(attribute(*sent, "timeToDelete") != "<none>", row.deletes);
        EXPECT_EQ(attribute(*sent, "deleteAfterSentInSeconds"), "<none>") << "the delay became the deletion time";
    }
    EXPECT_EQ(host.refreshes.size(), 4u) << "each accepted message asks for the balance";

    // Without self-deletion nothing is scheduled, whatever the reply says.
    engine.settings().setValue("messageAutoDeleteEnabled", "off");
    const MessagePointer kept = message("single:bob", {"sip:bob@example.com"});
    send(kept, "200 OK", R"({"sms_id":"m3","delete_after_sent":"45","thread_id":"t9"})");
    EXPECT_EQ(attribute(*kept, "timeToDelete"), "<none>");
    EXPECT_EQ(attribute(*kept, "deleteAfterSentInSeconds"), "<none>");
    EXPECT_EQ(text(kept->properties.get("notificationThreadId").get_string()), "t9");
}

TEST_F(GenericOutgoing, AMessageTheServiceKnowsAlreadyContinuesAsTheStoredOne)
{
    make();
    stream("single:bob", "s1");
    const MessagePointer stored = message("single:bob", {"sip:bob@example.com"});
    stored->attributes.setText("transportId", "dup");
    stored->setMessageResult(MessageResult::failed);
    storage.saveEvent(*stored);
    const MessagePointer fresh = message("single:bob", {"sip:bob@example.com"});
    const uint32_t freshId = fresh->eventId();
    send(fresh, "200 OK", R"({"sms_id":"dup"})");
    EXPECT_EQ(storage.events.count(freshId), 0u) << "the new event is deleted";
    EXPECT_EQ(stored->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(finished.back(), std::to_string(stored->eventId()) + " 1");
}

TEST_F(GenericOutgoing, TheServicesStreamIdRenamesOrMovesTheMessage)
{
    make();
    Softphone::Messaging::test::TestGroups groups;
    host.groups = &groups;
    const StreamPointer own = stream("gen:own", "g1", true);
    const StreamPointer other = stream("gen:other", "g2", true);

    // The same id changes nothing.
    const MessagePointer same = message("gen:own", {"sip:ann@example.com"});
    send(same, "200 OK", R"({"sms_id":"a","stream_id":"g1"})");
    EXPECT_EQ(text(same->streamKey), "gen:own");
    EXPECT_EQ(attribute(*same, "transportId"), "a");
    EXPECT_FALSE(own->attributes.find_entry(qor::array_const_ref<char>("needsFetchStreamInfo")));

    // An id of another stream moves the message there.
    const MessagePointer moved = message("gen:own", {"sip:ann@example.com"});
    send(moved, "200 OK", R"({"sms_id":"b","stream_id":"g2"})");
    EXPECT_EQ(text(moved->streamKey), "gen:other");
    EXPECT_EQ(text(Softphone::Messaging::streamId(*other)), "g2");
    EXPECT_EQ(text(other->attributes.text("needsFetchStreamInfo")), "1");

    // An id no stream has renames the message's own stream.
    const MessagePointer renamed = message("gen:own", {"sip:ann@example.com"});
    send(renamed, "200 OK", R"({"sms_id":"c","stream_id":"g9"})");
    EXPECT_EQ(text(renamed->streamKey), "gen:own");
    EXPECT_EQ(text(Softphone::Messaging::streamId(*own)), "g9");
}

TEST_F(GenericOutgoing, RecipientLimitsFromTheAccount)
{
    stream("single:bob", "");
    stream("gen:g", "g1", true);
    const struct Row
    {
        const char* count;
        const char* multiparty;
        const char* streamKey;
        int32_t limit;
    } rows[] = {
        {"12", "", "single:bob", 12},
        {"-3", "", "single:bob", 1},
        {"0", "", "gen:g", 64},
        {"1", "", "gen:g", 1},
        {"12x", "", "single:bob", 1},
        {"", "", "single:bob", 1},
        {"", "", "gen:g", 64},
        {"", "1", "single:bob", 64},
        {"", "true", "single:bob", 1},
        {"", "0", "single:bob", 1},
        {"", "", "", 1},
        {"+7", "", "gen:g", 7},
        {"99999999999", "", "gen:g", 64},
        {" 5", "", "single:bob", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.count) + "/" + row.multiparty + "/" + row.streamKey);
        TestGeneric& generic =
            make({{"genericSmsMaxRecipientCount", row.count}, {"genericSmsMultipartyEnabled", row.multiparty}});
        EXPECT_EQ(generic.isMultipartyEnabled(), std::string(row.multiparty) == "1");
        MessagePointer current = message(row.streamKey, {"sip:a@example.com"});
        // The limit reads the current message's stream.
        generic.sendMessage(current);
        EXPECT_EQ(int32_t(generic.maxRecipientCount()), row.limit);
        generic.cancelAll();
    }
}

TEST_F(GenericOutgoing, NotificationBatchesAreDoneUnlessTheServerFailed)
{
    make();
    stream("single:bob", "s1");
    const struct Row
    {
        const char* status;
        bool failed;
    } rows[] = {{"200 OK", false}, {"404 Not Found", false}, {"503 Service Unavailable", true}, {"", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        failedNotifications.clear();
        service.answer(row.status, "{}");
        const size_t before = service.server.requests().size();
        std::vector<MessagePointer> received;
        for (int i = 0; i < 2; ++i) {
            MessagePointer made(Event::create(EventType::message));
            made->direction = Direction::incoming;
            made->accountId = "a1";
            made->streamKey = "single:bob";
            made->sender = "sip:bob@example.com";
            made->addRemoteUser(userAt("sip:bob@example.com"));
            storage.saveEvent(*made);
            received.push_back(made);
            transport->sendNotificationBody(made, i == 0 ? Type::delivered : Type::displayed, "{\"n\":1}");
        }
        ASSERT_TRUE(waitFor([&] { return service.server.requests().size() > before && !transport->isBusy(); }));
        for (int i = 0; i < 20; ++i)
            engine.run();
        EXPECT_EQ(failedNotifications.size(), row.failed ? 2u : 0u);
    }
}
} // namespace
