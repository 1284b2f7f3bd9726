// The generic transports against nginx on 127.0.0.1: a message posted to the send endpoint takes the service's id
// from its scripted reply, and a fetch of a 10 000-message reply fills the history in blocks while a second fetch
// waits for it; the access log shows the fetch parameters of the account's request.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGeneric.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Generic_Incoming.h"
#include "Messaging/Messaging_Generic_Outgoing.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::CancelableHandle;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
namespace Incoming = Softphone::Messaging::IncomingTransport;
namespace Outgoing = Softphone::Messaging::OutgoingTransport;

constexpr int replyCount = 10000;

// The reply: every message received from one of a few senders, a minute apart, newest last.
std::string bigReply()
{
    std::string out = R"({"date":"2024-03-02T00:00:00Z","received_smss":[)";
    for (int i = 0; i < replyCount; ++i) {
        if (i)
            out += ",";
        const int minute = i % 60;
        const int hour = (i / 60) % 24;
        const int day = 1 + i / 1440;
        char date[32];
        std::snprintf(date, sizeof date, "2024-03-%02dT%02d:%02d:00Z", day, hour, minute);
        out += R"({"sms_id":"m)" + std::to_string(i) + R"(","sender":"sip:u)" + std::to_string(i % 7) +
               R"(@example.com","sending_date":")" + date + R"(","content_type":"text/plain","sms_text":"hi )" +
               std::to_string(i) + "\"}";
    }
    return out + "]}";
}

struct GenericPeers : ::testing::Test
{
    GenericPeers() { host.agents.push_back("a1"); }

    bool waitFor(const std::function<bool()>& condition)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return condition();
        });
    }

    Registrator::test::Engine engine;
    Softphone::Messaging::test::DistinctStorage storage;
    TestHost host;
    qor::test::temp_folder work;
    std::unique_ptr<Registrator::Account> account;
};

TEST_F(GenericPeers, NginxServesTheSendAndFetchEndpoints)
{
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx(
        "    access_log " + log +
            " calls;\n"
            "    location = /send { default_type application/json;\n"
            "      return 200 '{\"error\":\"0\",\"sms_id\":\"srv-1\",\"thread_id\":\"t1\"}'; }\n"
            "    location = /fetch { default_type application/json;\n"
            "      try_files /replies/big.json =404; }\n"
            "    location /replies/ { default_type application/json; }\n",
        {"127.0.0.1"}, false, "  log_format calls '$request_method $request_uri $status';\n");
    nginx.serve("replies/big.json", bigReply());
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    account = std::make_unique<Registrator::Account>(
        engine.account("a1", {{"genericSmsSendUrl", root + "/send"},
                              {"genericSmsSendPostData", "to=%sms_to%&body=%sms_body%"},
                              {"genericSmsFetchUrl", root + "/fetch?last=%last_known_sms_id%"},
                              {"genericSmsFetchMethod", "GET"}}));
    host.account = account.get();

    // A message out: the service's id and thread come back on it.
    Outgoing::Generic sender(&storage, *account);
    sender.setHost(&host);
    std::vector<bool> sent;
    sender.mMessageFinishedCallback = [&](Outgoing::Base*, MessagePointer, bool succeeded) {
        sent.push_back(succeeded);
    };
    StreamPointer stream(new EventStream("single:sip:bob@example.com"));
    MessagePointer message(Event::create(EventType::message));
    message->direction = Direction::outgoing;
    message->accountId = "a1";
    message->streamKey = stream->streamKey();
    message->addRemoteUser(userAt("sip:bob@example.com"));
    message->attributes.setText("body", "hello");
    storage.saveEvent(*message);
    ASSERT_TRUE(sender.sendMessage(message));
    ASSERT_TRUE(waitFor([&] { return !sent.empty(); }));
    EXPECT_EQ(sent, std::vector<bool>{true});
    EXPECT_EQ(message->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(text(message->attributes.text("transportId")), "srv-1");
    EXPECT_EQ(text(message->properties.get("notificationThreadId").get_string()), "t1");

    // The fetch: every message of the reply once, in the order of its time.
    const size_t before = storage.events.size();
    Incoming::Generic fetcher(&storage, *account);
    fetcher.setHost(&host);
    std::vector<FetchMessageCompletionInfo> fetched;
    // A fetch asked for while the reply is being read waits for the run's end, then finds nothing new.
    qor::auto_ptr<CancelableHandle> again;
    fetcher.mMessageReceivedCallback = [&](Incoming::Base&, MessagePointer) {
        if (!again)
            again = fetcher.fetch([&](const FetchMessageCompletionInfo& info) { fetched.push_back(info); });
    };
    qor::auto_ptr<CancelableHandle> handle =
        fetcher.fetch([&](const FetchMessageCompletionInfo& info) { fetched.push_back(info); });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitFor([&] { return fetched.size() == 2; }));
    ASSERT_TRUE(again);
    EXPECT_TRUE(fetched[0].fetched && fetched[1].fetched);
    EXPECT_EQ(fetched[0].count, replyCount);
    EXPECT_EQ(fetched[1].count, 0);
    EXPECT_EQ(storage.events.size() - before, size_t(replyCount));
    std::set<std::string> ids;
    for (const auto& [id, row] : storage.events)
        if (row.direction == Direction::incoming)
            ids.insert(text(row.attributes.text("transportId")));
    EXPECT_EQ(ids.size(), size_t(replyCount));
    EXPECT_EQ(text((*fetcher.bookmark())[qor::array_const_ref<char>("last_known_sms_id")].text), "m9999");

    const std::vector<std::string> lines = qor::test::access_log_lines(log, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"POST /send 200", "GET /fetch?last= 200", "GET /fetch?last=m9999 200"}))
        << "the first fetch knows no message, the second the newest of the reply";
}
} // namespace
