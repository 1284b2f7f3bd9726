// The call-recordings uploader against a python endpoint on 127.0.0.1 that keeps every body it is sent: each
// recording arrives once, byte for byte, also when the endpoint was down for a while.
#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "Recorder/CallRecordingsUploader_Agent.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
using Agent = Softphone::CallRecordingsUploader::Agent;
namespace History = Softphone::EventHistory;

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The clock comes before the loop that reads it.
struct ManualClock
{
    qor::test::manual_clock clock;
};

struct CallRecordingsUploaderPeers : ManualClock, ::testing::Test
{
    CallRecordingsUploaderPeers() { std::filesystem::create_directories(received()); }

    // The endpoint on the port, answering the statuses in turn.
    std::unique_ptr<qor::test::peer> sink(std::vector<std::string> statuses = {})
    {
        std::vector<std::string> command = {
            "python3", std::string(qor::test::repository_root()) + "/korvane/tests/data/webservices/recordings_sink.py",
            std::to_string(port), received().string()};
        command.insert(command.end(), statuses.begin(), statuses.end());
        return std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = command, .package = "python3", .ports = 0, .ready = [this](const qor::test::peer&) {
                return qor::test::tcp_accepts(port);
            }});
    }
    // Three recorded calls of a few kilobytes each, made a minute apart.
    void recordThree()
    {
        for (int i = 0; i < 3; ++i) {
            const std::string id = "call-" + std::to_string(i);
            std::string bytes = "RIFF";
            for (int b = 0; b < 3000 * (i + 1); ++b)
                bytes.push_back(char((b * 7 + i) & 0xFF));
            files[id] = bytes;
            const std::string file = (folder.root() / (id + ".wav")).string();
            std::ofstream(file, std::ios::binary) << bytes;
            History::StreamParty bob;
            bob.currentTransportUri = qor::string("sip:bob@example.com");
            bob.genericUri = bob.currentTransportUri;
            History::EventPointer<History::Event> event(
                History::Event::create(History::EventType::call, History::RemoteUser(bob)));
            event->direction = History::Direction::outgoing;
            event->timestamp = qor::time::absolute_time::now() - 300 + 60 * i;
            event->attributes.setText("recording", qor::array_const_ref<char>(file.c_str()));
            event->attributes.setText("callId", qor::array_const_ref<char>(id.c_str()));
            event = History::Event::ensureStream(event);
            ASSERT_TRUE(storage->saveEvent(*event));
        }
    }
    std::unique_ptr<Agent> agent()
    {
        Agent::Services services;
        services.network = &communicator;
        services.history = storage.get();
        services.requestSettings.max_redirects = 5;
        return std::make_unique<Agent>(qor::string(("http://127.0.0.1:" + std::to_string(port) + "/upload").c_str()),
                                       std::move(services));
    }
    // The periodic turns over the span, each followed by the loop until its upload is over.
    void tick(Agent& uploader, int seconds)
    {
        for (int passed = 0; passed < seconds; passed += 5) {
            clock.advance(std::chrono::seconds(5));
            uploader.checkForRecordings();
            EXPECT_TRUE(qor::test::pump_until([&] { return !uploader.isUploading(); }));
            clock.run_ready();
            EXPECT_TRUE(qor::test::pump_until([&] { return !uploader.isUploading(); }));
        }
    }
    // The call ids of what arrived, each with whether its body is the file's.
    std::multimap<std::string, bool> arrived()
    {
        std::multimap<std::string, bool> out;
        for (int n = 1; std::filesystem::exists(received() / (std::to_string(n) + ".json")); ++n) {
            const std::string headers = contents(received() / (std::to_string(n) + ".json"));
            const std::string body = contents(received() / (std::to_string(n) + ".body"));
            for (const auto& [id, bytes] : files)
                if (headers.find("\"x-callid\": \"" + id + "\"") != std::string::npos)
                    out.emplace(id, body == bytes);
        }
        return out;
    }
    std::filesystem::path received() const { return folder.root() / "received"; }

    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::temp_folder folder;
    std::unique_ptr<History::SqlStorage> storage{
        new History::SqlStorage(History::test::pathOf(folder.root() / "history.db"), false, true, {})};
    const uint16_t port = qor::test::free_port();
    std::map<std::string, std::string> files;
};

const std::multimap<std::string, bool> eachOnceAsItIs = {{"call-0", true}, {"call-1", true}, {"call-2", true}};

TEST_F(CallRecordingsUploaderPeers, ThreeRecordingsArriveOnceEachAsTheFilesHoldThem)
{
    const auto endpoint = sink();
    QOR_START_PEER(*endpoint);
    recordThree();
    const auto uploader = agent();
    tick(*uploader, 30);
    EXPECT_EQ(arrived(), eachOnceAsItIs);
}

TEST_F(CallRecordingsUploaderPeers, RecordingsMadeWhileTheEndpointIsDownArriveOnceItIsUp)
{
    recordThree();
    const auto uploader = agent();
    // Down for the first try and for the one 30 s later.
    tick(*uploader, 5);
    tick(*uploader, 30);
    EXPECT_TRUE(arrived().empty());
    const auto endpoint = sink();
    QOR_START_PEER(*endpoint);
    tick(*uploader, 90);
    EXPECT_EQ(arrived(), eachOnceAsItIs);
}

TEST_F(CallRecordingsUploaderPeers, AServerErrorIsSentAgainAndOnlyTheAcceptedCopyCounts)
{
    const auto endpoint = sink({"503", "200"});
    QOR_START_PEER(*endpoint);
    recordThree();
    const auto uploader = agent();
    tick(*uploader, 60);
    std::multimap<std::string, bool> expected = eachOnceAsItIs;
    expected.emplace("call-0", true);
    EXPECT_EQ(arrived(), expected) << "the refused copy and the accepted one";
}
} // namespace
