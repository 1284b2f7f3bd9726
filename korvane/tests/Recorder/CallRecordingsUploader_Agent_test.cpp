// The call-recordings uploader over the real history database and a scripted endpoint on 127.0.0.1, on the manual
// clock: what a scan queues, the request an upload makes, which answers mark a recording and when a failure is
// tried again.
#include "Call_TestCalls.h"
#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "Recorder/CallRecordingsUploader_Agent.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Agent = Softphone::CallRecordingsUploader::Agent;
using Call::CallEventPointer;
using qor_test::script_server;
namespace History = Softphone::EventHistory;

script_server::reply status(const std::string& line)
{
    return script_server::status(line);
}

// A port of 127.0.0.1 that a server held a moment ago, where nothing listens now.
int closedPort()
{
    const script_server gone({status("200 OK")});
    return gone.port();
}

// The clock comes before the loop that reads it.
struct ManualClock
{
    qor::test::manual_clock clock;
};

struct Uploader : ManualClock, ::testing::Test
{
    // A call event with a recording file of `bytes` (none when empty), stored `ageSeconds` ago.
    CallEventPointer record(const std::string& callId, const std::string& bytes, double ageSeconds = 60,
                            History::Direction direction = History::Direction::outgoing)
    {
        History::StreamParty bob;
        bob.currentTransportUri = qor::string("sip:bob@example.com");
        bob.genericUri = bob.currentTransportUri;
        CallEventPointer event(History::Event::create(History::EventType::call, History::RemoteUser(bob)));
        event->direction = direction;
        event->timestamp = qor::time::absolute_time::now() - ageSeconds;
        const std::string file = (folder.root() / (callId + ".wav")).string();
        if (!bytes.empty())
            std::ofstream(file, std::ios::binary) << bytes;
        event->attributes.setText("recording", qor::array_const_ref<char>(file.c_str()));
        event->attributes.setText("callId", qor::array_const_ref<char>(callId.c_str()));
        event = CallEventPointer(History::Event::ensureStream(event));
        EXPECT_TRUE(storage->saveEvent(*event));
        return event;
    }
    std::unique_ptr<Agent> agentFor(const script_server& server)
    {
        return agentAt("http://127.0.0.1:" + std::to_string(server.port()) + "/recordings");
    }
    std::unique_ptr<Agent> agentAt(const std::string& url)
    {
        Agent::Services services;
        services.network = &communicator;
        services.history = storage.get();
        services.requestSettings.max_redirects = 5;
        services.requestSettings.request_options.default_headers.set("User-Agent", "Tessaron-Test/1.0");
        services.inProgress = [this](const History::CallEvent& event) { return calls.find(event) != nullptr; };
        return std::make_unique<Agent>(qor::string(qor::array_const_ref<char>(url.c_str())), std::move(services));
    }
    // The call ids stored with "recordingUploaded".
    std::set<std::string> uploaded()
    {
        History::EventFilter filter;
        filter.withAttributes.push_back({qor::string("recordingUploaded"), {qor::string("1")}});
        History::EventQueryResult found;
        EXPECT_TRUE(storage->queryEvents(found, filter, {}));
        std::set<std::string> out;
        for (const auto& entry : found.entries)
            out.insert(Call::test::text(entry.event->attributes.text("callId")));
        return out;
    }
    // Runs the loop until the agent has no upload in flight.
    void settle(Agent& agent)
    {
        EXPECT_TRUE(qor::test::pump_until([&] { return !agent.isUploading(); }));
        clock.run_ready();
    }
    void advance(int seconds) { clock.advance(std::chrono::seconds(seconds)); }

    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::temp_folder folder;
    std::unique_ptr<History::SqlStorage> storage{
        new History::SqlStorage(History::test::pathOf(folder.root() / "history.db"), false, true, {})};
    Call::test::TestRepository calls;
};

TEST_F(Uploader, TheRequestCarriesTheFileWithItsCallAndDirection)
{
    script_server server({status("200 OK")});
    const std::string bytes = "RIFF" + std::string(1000, 'x');
    record("c1", bytes, 60, History::Direction::incoming);
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    settle(*agent);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const script_server::request& request = requests[0];
    EXPECT_EQ(request.line, "POST /recordings HTTP/1.1");
    EXPECT_EQ(request.header("User-Agent"), "Tessaron-Test/1.0");
    EXPECT_EQ(request.header("Content-Type"), "audio/wav");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(request.header("X-CallId"), "c1");
    EXPECT_EQ(request.header("X-Direction"), "Incoming");
    EXPECT_EQ(request.body, bytes);
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Expect", "Accept-Encoding", "User-Agent", "Content-Type",
                                            "Content-Length", "X-CallId", "X-Direction"}));
    EXPECT_EQ(uploaded(), std::set<std::string>{"c1"});
}

TEST_F(Uploader, TheDirectionNamesEachValue)
{
    script_server server({status("200 OK")});
    record("u", "u-bytes", 90, History::Direction::unspecified);
    record("o", "o-bytes", 80, History::Direction::outgoing);
    record("x", "x-bytes", 70, History::Direction(7));
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_TRUE(qor::test::pump_until([&] { return agent->queuedCount() == 0; }));
    std::vector<std::string> seen;
    for (const auto& request : server.requests())
        seen.push_back(request.header("X-CallId") + " " + request.header("X-Direction"));
    EXPECT_EQ(seen, (std::vector<std::string>{"u Unspecified", "o Outgoing", "x <invalid>"})) << "oldest first";
}

TEST_F(Uploader, ATwoHundredMarksTheRecordingOnceAndASecondScanDoesNotSendItAgain)
{
    script_server server({status("200 OK")});
    record("c1", "first");
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_EQ(agent->queuedCount(), 1);
    // The history changes meanwhile: the scan's bound skips the queued event.
    record("c2", "second", 30);
    agent->checkForRecordings();
    EXPECT_EQ(agent->queuedCount(), 2);
    EXPECT_TRUE(qor::test::pump_until([&] { return agent->queuedCount() == 0; }));
    settle(*agent);
    for (int turn = 0; turn < 3; ++turn) {
        advance(5);
        agent->checkForRecordings();
        settle(*agent);
    }
    std::vector<std::string> ids;
    for (const auto& request : server.requests())
        ids.push_back(request.header("X-CallId"));
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(uploaded(), (std::set<std::string>{"c1", "c2"}));
}

TEST_F(Uploader, NoFailureMarksTheRecording)
{
    const struct
    {
        const char* name;
        const char* status;
    } cases[] = {
        {"a 500 answer", "500 Server Error"},
        {"a 404 answer", "404 Not Found"},
        {"a redirect without a target", "301 Moved Permanently"},
        {"nothing listens", nullptr},
        {"no address", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(storage->deleteAllEvents());
        std::unique_ptr<script_server> server(c.status ? new script_server({status(c.status)}) : nullptr);
        const std::string name = c.name;
        const auto agent = server                      ? agentFor(*server)
                           : name == "nothing listens" ? agentAt("http://127.0.0.1:" + std::to_string(closedPort()))
                                                       : agentAt("no address");
        record("c1", "bytes");
        agent->checkForRecordings();
        EXPECT_TRUE(agent->isUploading());
        settle(*agent);
        EXPECT_EQ(agent->queuedCount(), 0) << "the event leaves the queue";
        EXPECT_TRUE(uploaded().empty());
    }
}

TEST_F(Uploader, AFailureIsTriedAgainAfterThirtySecondsThenSixty)
{
    script_server server({status("500 Server Error"), status("500 Server Error"), status("200 OK")});
    record("c1", "bytes");
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    settle(*agent);
    ASSERT_EQ(server.requests().size(), 1u);

    // The periodic turns scan again and queue the event again; the upload waits out the back-off.
    const auto tickFor = [&](int seconds) {
        for (int passed = 0; passed < seconds; passed += 5) {
            advance(5);
            agent->checkForRecordings();
            settle(*agent);
        }
    };
    tickFor(25);
    EXPECT_EQ(server.requests().size(), 1u) << "within the first wait";
    EXPECT_EQ(agent->queuedCount(), 1);
    tickFor(5);
    EXPECT_EQ(server.requests().size(), 2u);
    tickFor(55);
    EXPECT_EQ(server.requests().size(), 2u) << "within the doubled wait";
    tickFor(5);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(uploaded(), std::set<std::string>{"c1"});
}

TEST_F(Uploader, MoreThanFourQueuedStopTheScanAndAnUnchangedHistoryIsNotAsked)
{
    script_server server(
        {script_server::reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", .await_release = true}});
    for (int i = 0; i < 5; ++i)
        record("c" + std::to_string(i), "bytes", 100 - i);
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_EQ(agent->queuedCount(), 5);

    const int64_t statements = storage->statementsRun();
    agent->checkForRecordings();
    EXPECT_EQ(storage->statementsRun(), statements) << "the change counter is unchanged";

    record("c5", "bytes", 10);
    const int64_t afterStore = storage->statementsRun();
    agent->checkForRecordings();
    EXPECT_EQ(storage->statementsRun(), afterStore) << "five wait";
    EXPECT_EQ(agent->queuedCount(), 5);
    server.release(10);
}

TEST_F(Uploader, AScanFromAnEmptyQueueLooksTenDaysBack)
{
    script_server server(
        {script_server::reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", .await_release = true}});
    record("old", "bytes", Agent::scanSpanSeconds + 100);
    record("recent", "bytes", Agent::scanSpanSeconds - 100);
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_EQ(agent->queuedCount(), 1);
    EXPECT_TRUE(qor::test::pump_until([&] { return !server.requests().empty() || server.connections() > 0; }));
    server.release(10);
    settle(*agent);
    EXPECT_EQ(uploaded(), std::set<std::string>{"recent"});
}

TEST_F(Uploader, ACallInProgressWaitsUntilItLeavesTheRepository)
{
    script_server server({status("200 OK")});
    const CallEventPointer event = record("live", "bytes");
    Call::test::TestCall call(event);
    calls.byEvent.emplace_back(event.get(), &call);
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_EQ(agent->queuedCount(), 0);

    // The call ends: it leaves the repository and its event is written once more.
    calls.byEvent.clear();
    event->attributes.setText("callResult", "1");
    event->markModified();
    ASSERT_TRUE(storage->saveEvent(*event));
    agent->checkForRecordings();
    settle(*agent);
    EXPECT_EQ(uploaded(), std::set<std::string>{"live"});
}

TEST_F(Uploader, AMissingFileDropsItsEventUnmarkedAndTheNextOneFollows)
{
    script_server server({status("200 OK")});
    record("gone", "", 90);
    record("here", "bytes", 80);
    const auto agent = agentFor(server);
    agent->checkForRecordings();
    EXPECT_FALSE(agent->isUploading());
    EXPECT_EQ(agent->queuedCount(), 1);
    clock.run_ready();
    // The upload may have gone through within the same run of ready messages.
    EXPECT_TRUE(agent->isUploading() || !server.requests().empty()) << "the posted message starts the next upload";
    settle(*agent);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-CallId"), "here");
    EXPECT_EQ(uploaded(), std::set<std::string>{"here"});
}

} // namespace
