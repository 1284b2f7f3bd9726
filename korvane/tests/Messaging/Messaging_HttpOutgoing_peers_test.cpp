// The HTTP outgoing transport against nginx on 127.0.0.1: answers of its own, a refusal, a redirect and a stalled
// upstream; its access log shows each request's parameters and that no two requests overlap.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Http_Outgoing.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::HttpMessage;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::OutgoingTransport::Http;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Type = Softphone::EventHistory::MessageEvent::DeliveryNotificationType;

// A percent-encoded text decoded.
std::string decoded(const std::string& raw)
{
    // A "%" without two hex digits after it is copied as it stands, and so is a "+", so the
    // comparison shows exactly what the transport wrote.
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both digits are checked before stoi sees them. "%40" gives "@", while "%4" at the end of
        // the text fails the length test and stays.
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1]) &&
            std::isxdigit((unsigned char)raw[i + 2])) {
            out.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// One access-log line "<uri> <status> <end> <duration> <body>", with the form fields "to" and "body" decoded.
struct Logged
{
    std::string uri;
    std::string status;
    // In seconds, like the duration. The log holds no start time; the test gets it as end minus
    // duration.
    double end = 0;
    double duration = 0;
    std::map<std::string, std::string> form;
};

std::vector<Logged> readLog(const std::vector<std::string>& lines)
{
    std::vector<Logged> out;
    for (const std::string& line : lines) {
        // Fields are split at white space, which works because the form is percent-encoded and the
        // body therefore counts as a single field.
        std::istringstream in(line);
        Logged entry;
        std::string body;
        in >> entry.uri >> entry.status >> entry.end >> entry.duration >> body;
        std::istringstream fields(body);
        // Splits at "&" before decoding, so an encoded "&" inside a value does not cut it in two.
        // A piece without "=" is left out.
        for (std::string field; std::getline(fields, field, '&');) {
            const size_t equals = field.find('=');
            if (equals != std::string::npos)
                entry.form[field.substr(0, equals)] = decoded(field.substr(equals + 1));
        }
        out.push_back(entry);
    }
    return out;
}

// Sends to the URL the test sets; replies count by their status, notifications settle by it.
class PeerHttp final : public Http
{
public:
    PeerHttp(Softphone::EventHistory::Storage* storage, const Registrator::Account& account, TestHost& host)
        : Http("httppeer", storage, account)
    {
        setHost(&host);
    }
    using Http::sendNotificationBody;

    // Three recipients therefore take two requests: two in the first and one in the second.
    uint32_t maxRecipientCount() const override { return 2; }

    // Read each time a request is made, not when a message is handed over. A message that waits in
    // the queue goes to the URL set at the time of its own start.
    std::string url;
    int32_t timeoutSeconds = 0;

protected:
    Softphone::WebService::Request sendRequest() override
    {
        Softphone::WebService::Request request;
        request.url = url.c_str();
        // Percent-encoded, the form holds no space that would split the log's fields.
        request.postData = "to=%sms_to%&body=%sms_body%&type=%content_type%";
        request.timeout = timeoutSeconds;
        // Called once all the fields above are set.
        request.complete();
        return request;
    }
    bool processSendResponse(Softphone::WebService::Response& response) override
    {
        // Only called with a request to answer, so there is an active message to refer to.
        const HttpMessage& active = *pendingMessage();
        // A batch has one reply for all its notifications, so each of them gets the same outcome.
        for (const Softphone::Messaging::PendingNotification& notification : active.notifications)
            onNotificationSent(notification.event, notification.type, response.isSuccess());
        if (!response.isSuccess())
            setError(response);
        // The result decides how the message ends: false makes it failed, as the /busy request
        // below shows with its 503.
        return response.isSuccess();
    }
};

struct HttpOutgoingPeers : ::testing::Test
{
    HttpOutgoingPeers()
    {
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
        transport = std::make_unique<PeerHttp>(&storage, *account, host);
    }
    MessagePointer message(std::vector<const char*> recipients, const char* body)
    {
        // Filled in completely and saved before it is returned, so the storage knows the event
        // before the transport starts to work on it.
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::outgoing;
        made->accountId = "a1";
        made->streamKey = "single:peer";
        for (const char* address : recipients)
            made->addRemoteUser(userAt(address));
        made->attributes.setText("body", body);
        storage.saveEvent(*made);
        return made;
    }
    // Runs the engine until the message ends; the clock moves on when asked, for the client's time-out.
    bool settled(const MessagePointer& m, bool moveClock = false)
    {
        // Waits for the lane to be free as well as for the result. Tests change the URL and the
        // time-out right after this, which must not touch a request still to be made.
        return qor::test::pump_until([&] {
            // The engine's clock moves by hand, 100 ms for each round, so a time-out of 2 seconds
            // is reached after 20 rounds without waiting that long.
            if (moveClock)
                engine.advance(std::chrono::milliseconds(100));
            engine.run();
            return m->getMessageResult() != MessageResult::sending && !transport->isBusy();
        });
    }

    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    // Holds the access log nginx writes. It belongs to the fixture and so outlasts the nginx of
    // the test body.
    qor::test::temp_folder work;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<PeerHttp> transport;
};

TEST_F(HttpOutgoingPeers, NginxAnswersRefusesRedirectsAndStallsOneRequestAtATime)
{
    ASSERT_TRUE(work.valid());
    // The upstream that takes connections and never answers.
    qor::test::tcp_listener stalled;
    const std::string log = work.path("access.log");
    // The locations that are logged pass the request on, because nginx has the body for
    // $request_body only where it had to read it, as for a proxy; a plain "return" would log "-".
    // The inner locations switch the log off, so each request of the client leaves exactly one
    // line.
    qor::test::nginx_peer nginx("    access_log " + log +
                                    " bodies;\n"
                                    "    location = /send { proxy_pass http://127.0.0.1:$server_port/answer; }\n"
                                    "    location = /answer { access_log off; default_type application/json; return "
                                    "200 '{\"sms_id\":\"x\"}'; }\n"
                                    "    location = /busy { proxy_pass http://127.0.0.1:$server_port/unavailable; }\n"
                                    "    location = /unavailable { access_log off; return 503; }\n"
                                    "    location = /moved { proxy_pass http://127.0.0.1:$server_port/redirect; }\n"
                                    "    location = /redirect { access_log off; return 302 /answer; }\n"
                                    "    location = /stall { proxy_pass http://127.0.0.1:" +
                                    std::to_string(stalled.port) + "; }\n",
                                {"127.0.0.1"}, false,
                                "  log_format bodies '$uri $status $msec $request_time $request_body';\n");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    PeerHttp& http = *transport;

    // Three recipients in two requests, a second message behind them.
    http.url = root + "/send";
    MessagePointer three = message({"sip:a@example.com", "sip:b@example.com", "sip:c@example.com"}, "one two");
    MessagePointer next = message({"sip:d@example.com"}, "next");
    ASSERT_TRUE(http.sendMessage(three));
    // Handed over while the first message still has a request to go. It must wait for both of
    // them, which the order of the log lines proves at the end.
    ASSERT_TRUE(http.sendMessage(next));
    // Waiting for the second message is enough: it starts only after the first one has ended.
    ASSERT_TRUE(settled(next));
    EXPECT_EQ(three->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(next->getMessageResult(), MessageResult::sent);

    // A 503: the message fails with the reply's error.
    http.url = root + "/busy";
    MessagePointer refused = message({"sip:e@example.com"}, "refused");
    ASSERT_TRUE(http.sendMessage(refused));
    ASSERT_TRUE(settled(refused));
    EXPECT_EQ(refused->getMessageResult(), MessageResult::failed);
    // The failure is noted for the recipient too, not only for the message as a whole.
    EXPECT_EQ(refused->remoteUsers[0].status, DeliveryStatus::failed);

    // A 302 is followed to its answer.
    http.url = root + "/moved";
    MessagePointer moved = message({"sip:f@example.com"}, "moved");
    ASSERT_TRUE(http.sendMessage(moved));
    ASSERT_TRUE(settled(moved));
    EXPECT_EQ(moved->getMessageResult(), MessageResult::sent);

    // A stalled upstream: the request times out, fails, and the next message goes.
    http.url = root + "/stall";
    // Applies to the next request only because it is set back to 0 below, before anything else is
    // sent.
    http.timeoutSeconds = 2;
    MessagePointer stuck = message({"sip:g@example.com"}, "stuck");
    ASSERT_TRUE(http.sendMessage(stuck));
    // The clock has to move here: the upstream never answers, so the time-out is the only thing
    // that can end this request. nginx then logs 499, its status for a client that closed the
    // connection first.
    ASSERT_TRUE(settled(stuck, true));
    EXPECT_EQ(stuck->getMessageResult(), MessageResult::failed);
    http.url = root + "/send";
    http.timeoutSeconds = 0;

    // Three display notifications of one sender in one turn: one batch.
    std::vector<MessagePointer> shown;
    // The engine does not run inside this loop, so all three notifications fall into the same
    // turn. Having the same sender puts them into one request, whose body is the array of the
    // three.
    for (const char* body : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
        MessagePointer in(Event::create(EventType::message));
        in->direction = Direction::incoming;
        in->accountId = "a1";
        in->sender = "sip:h@example.com";
        in->addRemoteUser(userAt("sip:h@example.com"));
        storage.saveEvent(*in);
        shown.push_back(in);
        http.sendNotificationBody(in, Type::displayed, qor::string(body));
    }
    // A message handed over in the same turn goes first: the notifications wait for the next one.
    MessagePointer last = message({"sip:i@example.com"}, "last");
    ASSERT_TRUE(http.sendMessage(last));
    // This waits for the message and not for the batch behind it, so the log is polled separately
    // below.
    ASSERT_TRUE(settled(last));
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        // Eight lines: two for the first message, one each for the next four and for "last", and
        // one for the batch. nginx writes a line when the request is over, which may be after the
        // client has its reply, so the test has to wait for the file.
        return qor::test::access_log_lines(log, 0).size() >= 8;
    }));

    // The timing check at the end takes end minus duration as the start of a request. It allows
    // 0.002 s because nginx logs both values in whole milliseconds, so each may be slightly off.
    std::vector<Logged> logged = readLog(qor::test::access_log_lines(log, 8));
    std::vector<std::string> seen;
    // Not const, because operator[] on the form adds an empty field where one is missing. A lost
    // parameter then shows as a gap in the compared text instead of an exception.
    for (Logged& entry : logged)
        seen.push_back(entry.uri + " " + entry.status + " " + entry.form["to"] + " " + entry.form["body"]);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "/send 200 sip:a@example.com sip:b@example.com one two",
                        "/send 200 sip:c@example.com one two",
                        "/send 200 sip:d@example.com next",
                        "/busy 503 sip:e@example.com refused",
                        "/moved 302 sip:f@example.com moved",
                        "/stall 499 sip:g@example.com stuck",
                        "/send 200 sip:i@example.com last",
                        "/send 200 sip:h@example.com [{\"n\":1},{\"n\":2},{\"n\":3}]",
                    }));
    // Each request began once the one before had its answer.
    for (size_t i = 1; i < logged.size(); ++i)
        EXPECT_GE(logged[i].end - logged[i].duration, logged[i - 1].end - 0.002) << seen[i];
}
} // namespace
