// The HTTP group-management transport against a scripted server: one operation at a time in the order made, the
// cancellation of queued and running ones, the two-step creation with its avatar upload, the member lists each
// request carries, and the stream-information fetch of the marked streams.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestHttpGroups.h"
#include "Registrator_TestEngine.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using qor_test::script_server;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::test::ScriptedGroups;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// "/upload" answers an avatar URL, "/create" a stream id, the rest an empty object.
std::string replyFor(const script_server::request& request)
{
    const std::string path = request.line.substr(5, request.line.find(' ', 5) - 5);
    const std::string body = path == "/upload"   ? R"({"avatar_url":"https://cdn.example.com/a.png"})"
                             : path == "/create" ? R"({"stream_id":"made1"})"
                                                 : "{}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The value of a multipart form's field, its name quoted or not, or "<none>".
std::string field(const std::string& body, const std::string& name)
{
    size_t at = std::string::npos;
    for (const std::string& mark : {"name=\"" + name + "\"", "name=" + name + "\r", "name=" + name + ";"})
        at = std::min(at, body.find(mark));
    if (at == std::string::npos)
        return "<none>";
    at = body.find("\r\n\r\n", at);
    const size_t end = body.find("\r\n--", at + 4);
    return body.substr(at + 4, end - at - 4);
}

StreamParty memberAt(const char* uri, uint32_t rights = 0)
{
    StreamParty party;
    party.genericUri = uri;
    party.currentTransportUri = uri;
    party.setRights(rights);
    return party;
}

struct HttpGroup : ::testing::Test
{
    HttpGroup()
        : server([](const script_server::request& request) {
              script_server::reply reply;
              reply.bytes = replyFor(request);
              reply.keep_open = true;
              return reply;
          })
    {
        host.agents.push_back("a1");
        // The account turns "+1" into "001", so that a rewritten number shows.
        account = std::make_unique<Registrator::Account>(
            engine.account("a1", {},
                           {"<rewriting><rule><conditions><condition type=\"startsWith\" param=\"+1\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"001\"/></actions></rule></rewriting>"}));
        host.account = account.get();
        groups = std::make_unique<ScriptedGroups>(engine.context.history, *account, host);
        groups->root = "http://127.0.0.1:" + std::to_string(server.port());
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return condition();
        });
    }
    // Runs the engine and the loop for a while, for what must not happen.
    void runFor(std::chrono::milliseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            engine.run();
            qor::message_loop::dispatch_one(5);
        }
    }
    // The paths the server saw, in order.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const script_server::request& request : server.requests())
            out.push_back(request.line.substr(5, request.line.find(' ', 5) - 5));
        return out;
    }
    Groups::Interface::Completion noting(const std::string& name)
    {
        return [this, name](Groups::Interface&, bool succeeded) {
            done.push_back(name + " " + std::to_string(succeeded));
        };
    }
    StreamPointer group(const char* key, const char* id)
    {
        StreamPointer made(new EventStream(key));
        made->attributes.setText("id", id);
        made->attributes.setText("owningAccountId", "a1");
        made->parties.push_back(memberAt("+1 (555) 010-0", 1));
        made->parties.push_back(memberAt("sip:bob@example.com"));
        made->markStored();
        streams.push_back(made);
        return made;
    }

    Registrator::test::Engine engine;
    script_server server;
    TestHost host;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<ScriptedGroups> groups;
    std::vector<StreamPointer> streams;
    std::vector<std::string> done;
    qor::test::temp_folder work;
};

TEST_F(HttpGroup, OperationsRunOneAtATimeInTheOrderMade)
{
    const StreamPointer stream = group("gen:g1", "g1");
    Groups::GroupChatProperties properties;
    properties.name = "Crew";
    properties.propsToUpdate = {qor::string("name"), qor::string("description")};
    properties.propsEditableByAdminsOnly = true;
    const uint32_t first = groups->updateGroupChat(stream, properties, noting("update"));
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(groups->isBusy());
    const uint32_t second = groups->addMembers(stream, {memberAt("sip:eve@example.com")}, noting("add"));
    const uint32_t third = groups->removeMembers(stream, {1}, noting("remove"));
    const uint32_t fourth = groups->updateMembers(stream, {memberAt("sip:bob@example.com", 1)}, noting("members"));
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_LT(third, fourth);
    EXPECT_EQ(groups->queuedCount(), 3);
    ASSERT_TRUE(waitFor([&] { return done.size() == 4; }));
    EXPECT_EQ(done, (std::vector<std::string>{"update 1", "add 1", "remove 1", "members 1"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/update", "/add", "/remove", "/members"}));
    const std::vector<script_server::request> requests = server.requests();
    EXPECT_EQ(field(requests[0].body, "stream_id"), "g1");
    EXPECT_EQ(field(requests[0].body, "props_to_update"), "name,description");
    EXPECT_EQ(field(requests[0].body, "props"), "1");
    EXPECT_EQ(field(requests[0].body, "name"), "Crew");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(field(requests[2].body, "members"), R"(["sip:bob@example.com"])");
    EXPECT_FALSE(groups->isBusy());
}

TEST_F(HttpGroup, CancellingAQueuedOrTheRunningOperation)
{
    const StreamPointer stream = group("gen:g1", "g1");
    const uint32_t running = groups->addMembers(stream, {memberAt("sip:a@example.com")}, noting("first"));
    const uint32_t next = groups->addMembers(stream, {memberAt("sip:b@example.com")}, noting("second"));
    const uint32_t dropped = groups->addMembers(stream, {memberAt("sip:c@example.com")}, noting("third"));
    EXPECT_TRUE(groups->cancelRequest(dropped));
    EXPECT_FALSE(groups->cancelRequest(dropped)) << "gone already";
    EXPECT_FALSE(groups->cancelRequest(running + 100));
    EXPECT_TRUE(groups->cancelRequest(running)) << "abandoned, and the next starts";
    EXPECT_TRUE(groups->isBusy());
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(done, (std::vector<std::string>{"second 1"}));
    EXPECT_NE(next, 0u);
}

TEST_F(HttpGroup, ACreationUploadsItsAvatarFirstWhenTheServiceTakesItApart)
{
    ASSERT_TRUE(work.valid());
    work.write("face.png", "PNGBYTES");
    Groups::GroupChatMetadata metadata;
    metadata.members.push_back(memberAt("+1 (555) 010-0"));
    metadata.members.push_back(memberAt("sip:bob@example.com"));
    metadata.properties.name = "New";
    metadata.properties.avatar.checksum = "sum1";
    ASSERT_TRUE(metadata.properties.avatar.contentType.parse("image/png"));
    metadata.properties.avatar.path.parse_utf8(work.path("face.png").c_str());
    std::vector<std::string> created;
    const auto creation = [&](Groups::Interface&, bool succeeded, const qor::string& id) {
        created.push_back(std::to_string(succeeded) + " " + text(id));
    };
    ASSERT_NE(groups->createGroupChat(metadata, creation), 0u);
    ASSERT_TRUE(waitFor([&] { return created.size() == 1; }));
    EXPECT_EQ(created[0], "1 made1");
    ASSERT_EQ(paths(), (std::vector<std::string>{"/upload", "/create"}));
    std::vector<script_server::request> requests = server.requests();
    EXPECT_EQ(field(requests[0].body, "stream_id"), "");
    EXPECT_EQ(field(requests[0].body, "avatar_url"), "");
    EXPECT_NE(requests[0].body.find("filename=face.png"), std::string::npos);
    EXPECT_EQ(field(requests[0].body, "avatar"), "PNGBYTES");
    EXPECT_EQ(field(requests[1].body, "avatar_url"), "https://cdn.example.com/a.png");
    EXPECT_EQ(field(requests[1].body, "avatar"), "");
    EXPECT_EQ(field(requests[1].body, "avatar_checksum"), "sum1");
    // Numbers go to a creation through the rewriting.
    EXPECT_EQ(field(requests[1].body, "members"), R"(["0015550100","sip:bob@example.com"])");
    EXPECT_EQ(field(requests[1].body, "props"), "");

    // Without an upload description the file is a part of the group request itself.
    groups->withUpload = false;
    ASSERT_NE(groups->createGroupChat(metadata, creation), 0u);
    ASSERT_TRUE(waitFor([&] { return created.size() == 2; }));
    requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(paths()[2], "/create");
    EXPECT_EQ(field(requests[2].body, "avatar"), "PNGBYTES");
    EXPECT_EQ(field(requests[2].body, "avatar_url"), "");
}

TEST_F(HttpGroup, MemberListsOfEachRequest)
{
    const StreamPointer stream = group("gen:g1", "g1");
    groups->addMembers(stream, {memberAt("+1 (555) 010-0")}, noting("add"));
    groups->removeMembers(stream, {0, 7}, noting("remove"));
    groups->updateMembers(stream, {memberAt("+1 (555) 010-0", 3)}, noting("members"));
    ASSERT_TRUE(waitFor([&] { return done.size() == 3; }));
    const std::vector<script_server::request> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(field(requests[0].body, "members"), R"(["0015550100"])");
    EXPECT_EQ(field(requests[1].body, "members"), R"(["+15550100"])") << "an index outside the list names nobody";
    EXPECT_EQ(field(requests[2].body, "members"), R"([{"rights":3,"uri":"+15550100"}])");
}

TEST_F(HttpGroup, TheFetchAsksForTheMarkedStreamsOnly)
{
    // Nothing marked: no request, 0, and the completion is not called.
    EXPECT_EQ(groups->fetchStreamInfo(noting("fetch")), 0u);
    runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(done.empty());

    for (const char* id : {"g2", "g1"}) {
        TestStorage::StreamRow row;
        row.attributes.setText("id", id);
        row.attributes.setText("needsFetchStreamInfo", "1");
        engine.context.history->putStream(qor::array_const_ref<char>(("gen:" + std::string(id)).c_str()), row);
    }
    TestStorage::StreamRow unmarked;
    unmarked.attributes.setText("id", "g3");
    engine.context.history->putStream("gen:g3", unmarked);
    ASSERT_NE(groups->fetchStreamInfo(noting("fetch")), 0u);
    ASSERT_TRUE(waitFor([&] { return done.size() == 1; }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(field(server.requests()[0].body, "stream_ids"), "g1 g2");

    // Queued behind another operation, a fetch with nothing to ask for fails through its completion.
    engine.context.history->streams.clear();
    const StreamPointer stream = group("gen:g4", "g4");
    groups->addMembers(stream, {memberAt("sip:x@example.com")}, noting("add"));
    EXPECT_NE(groups->fetchStreamInfo(noting("fetch")), 0u);
    ASSERT_TRUE(waitFor([&] { return done.size() == 3; }));
    EXPECT_EQ(done, (std::vector<std::string>{"fetch 1", "add 1", "fetch 0"}));
}
} // namespace
