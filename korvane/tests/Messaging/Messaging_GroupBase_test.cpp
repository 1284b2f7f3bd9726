// The group-management base against a scripted avatar server: which streams the history query puts in the queue,
// the new avatar paths, each end of a download, and the scheduled runs.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGroups.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_GroupBase.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using qor_test::script_server;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The base with nothing of its own but a count of its avatar runs and stream-information fetches.
class CountingGroups final : public Softphone::Messaging::test::RefusingGroups<Groups::Base>
{
public:
    explicit CountingGroups(Softphone::EventHistory::Storage& storage) : RefusingGroups(kindToken, &storage) {}

    bool fetchNewAvatars() override
    {
        ++avatarRuns;
        lastRun = Base::fetchNewAvatars();
        return lastRun;
    }
    uint32_t fetchStreamInfo(Completion) override
    {
        ++streamInfoFetches;
        return 0;
    }

    int avatarRuns = 0;
    int streamInfoFetches = 0;
    bool lastRun = false;
    static constexpr char kindToken[] = "groups";
};

std::string attributeOf(const EventStream& stream, const char* key)
{
    const auto* found = stream.attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

// Avatars by path: "/ok/<name>" answers 200 with the name as the body, "/huge" with 5 MiB, "/gone" 404, "/busy" 503.
struct AvatarServer
{
    AvatarServer()
        : server([](const script_server::request& request) {
              const std::string path = request.line.substr(4, request.line.find(' ', 4) - 4);
              if (path.rfind("/ok/", 0) == 0) {
                  const std::string body = path.substr(4);
                  return script_server::reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body};
              }
              if (path == "/huge") {
                  script_server::reply huge{"HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\nConnection: close\r\n\r\n"};
                  huge.repeated = std::string(65536, 'p');
                  huge.repeated_bytes = 5242880;
                  return huge;
              }
              return script_server::status(path == "/gone" ? "404 Not Found" : "503 Service Unavailable");
          })
    {
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    script_server server;
};

struct GroupBase : ::testing::Test
{
    // A stored group stream announcing an avatar; a stream already live gets the announcement and is written.
    StreamPointer announce(const std::string& key, const std::string& path, const char* contentType = nullptr)
    {
        const qor::array_const_ref<char> name(key.data(), int32_t(key.size()));
        const auto mark = [&](Softphone::EventHistory::AttributeMap& attributes) {
            attributes.setText("avatarUrlToDownload", avatars.url(path).c_str());
            attributes.setText("avatarChecksumToDownload", ("sum-" + key).c_str());
            if (contentType)
                attributes.setText("avatarContentType", contentType);
        };
        if (EventStream* live = EventStream::findLive(name)) {
            mark(live->attributes);
            storage.saveStream(*live);
            return StreamPointer(live);
        }
        TestStorage::StreamRow row;
        mark(row.attributes);
        storage.putStream(name, row);
        Softphone::EventHistory::StreamQueryResult found;
        Softphone::EventHistory::StreamFilter filter;
        filter.streamKeys.push_back(qor::string(name));
        EXPECT_TRUE(storage.queryStreams(found, filter, {}));
        held.push_back(found.entries[0].stream);
        return held.back();
    }
    // Runs the engine until the downloads have settled: no run pending, nothing downloading.
    bool settled(int runs)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return groups.avatarRuns >= runs;
        });
    }
    double retryOf(const EventStream& stream) const
    {
        const qor::json::value* retry = stream.properties.find("avatarDownloadRetry");
        return retry ? retry->to_double() : -1;
    }
    std::string fileOf(const EventStream& stream) const
    {
        const auto* found = stream.attributes.find_entry(qor::array_const_ref<char>("avatarPath"));
        if (!found)
            return "<none>";
        const qor::filesystem2::path path = Softphone::EventHistory::Event::Attachment::pathFromValue(found->value);
        return qor::test::read_file(text(path.to_native()));
    }

    Registrator::test::Engine engine;
    TestStorage storage;
    AvatarServer avatars;
    std::vector<StreamPointer> held;
    CountingGroups groups{storage};
};

TEST_F(GroupBase, EachEndOfADownloadAndItsPath)
{
    const struct
    {
        const char* key;
        const char* path;
        const char* contentType;
        // The file name's extension, or "" for none; the download's end.
        const char* extension;
        bool arrives;
        bool retried;
    } cases[] = {
        {"gen:jpeg", "/ok/j", "image/jpeg", ".jpg", true, false},
        {"gen:png", "/ok/p", "image/png", ".png", true, false},
        {"gen:placeholder", "/ok/x", "image/x%data%", "", true, false},
        {"gen:untyped", "/ok/u", nullptr, "", true, false},
        {"gen:gone", "/gone", "image/png", "", false, false},
        {"gen:busy", "/busy", "image/png", "", false, true},
        // Larger than a picture: not saved, and tried again later.
        {"gen:huge", "/huge", "image/png", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const StreamPointer stream = announce(c.key, c.path, c.contentType);
        const int runs = groups.avatarRuns;
        const double before = qor::time::absolute_time::now();
        ASSERT_TRUE(groups.fetchNewAvatars());
        // The download's end schedules the next run, which finds nothing more to do.
        ASSERT_TRUE(settled(runs + 2));
        EXPECT_FALSE(groups.lastRun);
        const auto* path = stream->attributes.find_entry(qor::array_const_ref<char>("avatarPath"));
        if (!c.arrives) {
            EXPECT_EQ(path, nullptr) << "a new path is stored only with its file";
            EXPECT_EQ(attributeOf(*stream, "avatarUrl"), "<none>");
            EXPECT_EQ(attributeOf(*stream, "avatarUrlToDownload") != "<none>", c.retried);
            EXPECT_EQ(attributeOf(*stream, "avatarChecksumToDownload") != "<none>", c.retried);
            if (c.retried) {
                EXPECT_NEAR(retryOf(*stream), before + 600, 5);
            }
            continue;
        }
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->value.type, 0xC00);
        const std::string value = text(path->value.value);
        ASSERT_EQ(value.rfind("%data%/", 0), 0u) << value;
        EXPECT_EQ(value.size(), std::string("%data%/").size() + 10 + std::string(c.extension).size()) << value;
        EXPECT_EQ(value.substr(value.size() - std::string(c.extension).size()), c.extension);
        EXPECT_EQ(fileOf(*stream), std::string(c.path).substr(4));
        EXPECT_EQ(attributeOf(*stream, "avatarUrl"), avatars.url(c.path));
        EXPECT_EQ(attributeOf(*stream, "avatarChecksum"), std::string("sum-") + c.key);
        EXPECT_EQ(attributeOf(*stream, "avatarUrlToDownload"), "<none>");
        EXPECT_EQ(attributeOf(*stream, "avatarChecksumToDownload"), "<none>");
        EXPECT_EQ(retryOf(*stream), -1);
    }

    // The given-up avatar is not fetched again until a new one is announced; the busy one waits for its time.
    const size_t asked = avatars.server.requests().size();
    EXPECT_FALSE(groups.fetchNewAvatars());
    EXPECT_EQ(avatars.server.requests().size(), asked);
    announce("gen:gone", "/ok/again");
    ASSERT_TRUE(groups.fetchNewAvatars());
    ASSERT_TRUE(settled(groups.avatarRuns + 1));
    EXPECT_EQ(avatars.server.requests().size(), asked + 1);
}

TEST_F(GroupBase, AKnownPathIsReplacedAndAFailureKeepsTheOldFile)
{
    const StreamPointer stream = announce("gen:g", "/ok/first");
    ASSERT_TRUE(groups.fetchNewAvatars());
    ASSERT_TRUE(settled(2));
    const std::string path = attributeOf(*stream, "avatarPath");
    ASSERT_EQ(fileOf(*stream), "first");

    announce("gen:g", "/ok/second");
    ASSERT_TRUE(groups.fetchNewAvatars());
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(attributeOf(*stream, "avatarPath"), path) << "the stream's file is written over";
    EXPECT_EQ(fileOf(*stream), "second");

    announce("gen:g", "/busy");
    ASSERT_TRUE(groups.fetchNewAvatars());
    ASSERT_TRUE(settled(6));
    EXPECT_EQ(fileOf(*stream), "second") << "a failed download keeps the old file";
}

TEST_F(GroupBase, WhatTheQueueTakesAndTheScheduledRuns)
{
    // Not due for ten minutes: skipped, and the run is false when it is the only one.
    const StreamPointer waiting = announce("gen:waiting", "/ok/w");
    qor::json::value later;
    later.as_real() = qor::time::absolute_time::now() + 600;
    waiting->properties.set("avatarDownloadRetry", std::move(later));
    EXPECT_FALSE(groups.fetchNewAvatars());
    EXPECT_EQ(groups.queuedAvatarCount(), 0);
    ASSERT_EQ(storage.streamFilters.back().withAttributes.size(), 1u);
    EXPECT_EQ(text(storage.streamFilters.back().withAttributes[0].key), "avatarUrlToDownload");

    // A retry time that is no real counts as 0; a stream without one gets 0.
    const StreamPointer odd = announce("gen:odd", "/ok/o");
    odd->properties.set("avatarDownloadRetry", qor::json::value(qor::string("soon")));
    const StreamPointer fresh = announce("gen:fresh", "/ok/f");
    ASSERT_TRUE(groups.fetchNewAvatars());
    EXPECT_EQ(groups.queuedAvatarCount(), 1) << "one downloads, one waits in the queue";
    EXPECT_EQ(retryOf(*odd), 0);
    EXPECT_EQ(retryOf(*fresh), 0);
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(fileOf(*odd), "o");
    EXPECT_EQ(fileOf(*fresh), "f");
    EXPECT_EQ(fileOf(*waiting), "<none>");

    // Three requests in one turn give one run; the stream-information fetch alike.
    const int runs = groups.avatarRuns;
    for (int i = 0; i < 3; ++i) {
        groups.scheduleFetchNewAvatars();
        groups.scheduleFetchStreamInfo();
    }
    ASSERT_TRUE(settled(runs + 1));
    engine.run();
    qor::message_loop::dispatch_one(5);
    EXPECT_EQ(groups.avatarRuns, runs + 1);
    EXPECT_EQ(groups.streamInfoFetches, 1);

    // A failed query ends the run.
    storage.failing = true;
    EXPECT_FALSE(groups.fetchNewAvatars());
}

TEST_F(GroupBase, AStreamWaitingForItsRetryIsHeldWithItsTime)
{
    announce("gen:busy", "/busy");
    held.clear();
    ASSERT_TRUE(groups.fetchNewAvatars());
    ASSERT_TRUE(settled(2));
    const size_t asked = avatars.server.requests().size();
    EXPECT_FALSE(groups.fetchNewAvatars()) << "no second try before the retry time";
    EXPECT_EQ(avatars.server.requests().size(), asked);
}

TEST_F(GroupBase, TheEndCancelsTheScheduledRunsAndTheDownload)
{
    announce("gen:g", "/ok/late");
    auto other = std::make_unique<CountingGroups>(storage);
    ASSERT_TRUE(other->fetchNewAvatars());
    other->scheduleFetchNewAvatars();
    other->scheduleFetchStreamInfo();
    other.reset();
    engine.run();
    for (int i = 0; i < 20; ++i)
        qor::message_loop::dispatch_one(5);
    EXPECT_EQ(held[0]->attributes.text("avatarPath").size(), 0) << "the download ended without its completion";
}
} // namespace
