// The HTTP group-management transport against nginx on 127.0.0.1: the group endpoints answer scripted JSON, and
// the upload endpoint keeps each request body in a file, so that the avatar bytes that arrived can be compared with
// the file sent.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestHttpGroups.h"
#include "Registrator_TestEngine.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::StreamParty;
using Softphone::Messaging::test::ScriptedGroups;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// Each operation's POST reads its body (kept in a file for the upload) and answers the static reply of its name.
std::string endpoint(const std::string& name, bool keepBody)
{
    return "    location = /" + name + " {\n" + (keepBody ? "      client_body_in_file_only on;\n" : "") +
           "      proxy_pass http://127.0.0.1:$server_port/replies/" + name +
           ".json;\n"
           "      proxy_method GET;\n      proxy_pass_request_body off;\n"
           "      proxy_set_header Content-Length \"\";\n      proxy_set_header Content-Type \"\";\n    }\n";
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HttpGroupPeers, NginxAnswersTheGroupEndpointsAndKeepsTheAvatar)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log + " calls;\n" + endpoint("upload", true) +
                                    endpoint("create", false) + endpoint("add", false) +
                                    "    location /replies/ { default_type application/json; }\n",
                                {"127.0.0.1"}, false, "  log_format calls '$request_method $uri $status';\n");
    nginx.serve("replies/upload.json", R"({"avatar_url":"https://cdn.example.com/g.png"})");
    nginx.serve("replies/create.json", R"({"stream_id":"grp9"})");
    nginx.serve("replies/add.json", "{}");
    QOR_START_PEER(nginx.peer());

    Registrator::test::Engine engine;
    TestHost host;
    host.agents.push_back("a1");
    const Registrator::Account account = engine.account("a1");
    host.account = &account;
    ScriptedGroups groups(engine.context.history, account, host);
    groups.root = "http://127.0.0.1:" + std::to_string(nginx.port());

    // A picture with every byte value, so that nothing in between may touch it.
    std::string picture;
    for (int i = 0; i < 4096; ++i)
        picture.push_back(char(i * 7 % 256));
    work.write("group.png", picture);
    Groups::GroupChatMetadata metadata;
    StreamParty member;
    member.currentTransportUri = "sip:bob@example.com";
    metadata.members.push_back(member);
    metadata.properties.name = "Peers";
    ASSERT_TRUE(metadata.properties.avatar.contentType.parse("image/png"));
    metadata.properties.avatar.path.parse_utf8(work.path("group.png").c_str());
    std::vector<std::string> done;
    ASSERT_NE(groups.createGroupChat(metadata,
                                     [&](Groups::Interface&, bool succeeded, const qor::string& id) {
                                         done.push_back("create " + std::to_string(succeeded) + " " + text(id));
                                     }),
              0u);
    // Queued behind the two-step creation, the next operation waits for it.
    Softphone::EventHistory::StreamPointer stream(new Softphone::EventHistory::EventStream("gen:peers"));
    stream->attributes.setText("id", "grp9");
    stream->markStored();
    ASSERT_NE(groups.addMembers(
                  stream, {member},
                  [&](Groups::Interface&, bool succeeded) { done.push_back("add " + std::to_string(succeeded)); }),
              0u);
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return done.size() == 2;
    }));
    EXPECT_EQ(done, (std::vector<std::string>{"create 1 grp9", "add 1"}));
    EXPECT_EQ(groups.journal, (std::vector<std::string>{"upload 200", "create 200", "add 200"}));
    const std::vector<std::string> posts =
        qor::test::access_log_lines(log, 3, [](const std::string& line) { return line.rfind("POST ", 0) == 0; });
    EXPECT_EQ(posts, (std::vector<std::string>{"POST /upload 200", "POST /create 200", "POST /add 200"}));

    // The one kept body is the upload's multipart form, the picture in it byte for byte.
    std::vector<std::string> bodies;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx.folder().root() / "body"))
        if (entry.is_regular_file())
            bodies.push_back(readAll(entry.path()));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("filename=group.png"), std::string::npos);
    EXPECT_NE(bodies[0].find("Content-Type: image/png\r\n\r\n" + picture + "\r\n--"), std::string::npos);
    stream->markRemoved(true);
}
} // namespace
