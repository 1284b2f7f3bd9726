// Attachment uploads to nginx over https on 127.0.0.1 through the engine's HTTP client: the announcement answered
// with an upload target, the bytes stored by nginx's PUT intact, encrypted ones that openssl decrypts to the file,
// Basic authentication on challenge, and a redirect to another origin that gets no credentials.
#include "Messaging_TestTransfers.h"

#include "core/qor_hash_crc32.h"
#include "core/qor_hex.h"
#include "qor_test_base64.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace TransferTest;
using Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent;

std::string crcText(const std::string& bytes)
{
    qor::hash::crc32::computer crc;
    crc.update(bytes.data(), uint32_t(bytes.size()));
    return std::to_string(crc.finish());
}

// The announcing locations answer with a target; /put/ and /private/ store what is put, /private/ behind Basic
// authentication; the second server, another origin, challenges every request and logs its Authorization header.
struct UploadPeers : ::testing::Test
{
    std::string secondServer() const
    {
        const std::string w = work.root().string();
        return "  log_format authlog '$request_method $uri auth=[$http_authorization] $status';\n"
               "  server {\n    listen 127.0.0.1:" +
               std::to_string(secondPort) + " ssl;\n    ssl_certificate " + w +
               "/cert2.pem;\n    ssl_certificate_key " + w + "/key2.pem;\n    root " + w + "/second;\n    access_log " +
               w +
               "/second.log authlog;\n    client_max_body_size 64m;\n"
               "    location /private/ { auth_basic \"second\"; auth_basic_user_file " +
               w + "/htpasswd; dav_methods PUT; create_full_put_path on; }\n  }\n";
    }
    std::string directives() const
    {
        const std::string w = work.root().string();
        const std::string other = "https://localhost:" + std::to_string(secondPort);
        return "    access_log " + w +
               "/first.log authlog;\n    client_max_body_size 64m;\n    default_type application/json;\n"
               "    location = /api/upload { return 200 '{\"url\":\"/put/x\"}'; }\n"
               "    location = /api/relative { return 201 '{\"url\":\"bytes/r\"}'; }\n"
               "    location = /api/private { return 200 '{\"url\":\"/private/p\"}'; }\n"
               "    location = /api/away { return 200 '{\"url\":\"/moved\"}'; }\n"
               "    location = /moved { return 307 " +
               other +
               "/private/m; }\n"
               "    location = /api/absolute { return 200 '{\"url\":\"" +
               other +
               "/private/a\"}'; }\n"
               "    location /put/ { dav_methods PUT; create_full_put_path on; }\n"
               "    location /api/bytes/ { dav_methods PUT; create_full_put_path on; }\n"
               "    location /private/ { auth_basic \"first\"; auth_basic_user_file " +
               w + "/htpasswd; dav_methods PUT; create_full_put_path on; }\n";
    }

    UploadPeers()
    {
        std::filesystem::create_directories(work / "second");
        EXPECT_EQ(
            qor::test::run_program(
                {"sh", "-c", "printf 'alice:%s\\n' \"$(openssl passwd -apr1 s3cret)\" > " + work.path("htpasswd")},
                work / "passwd.out", work / "passwd.err"),
            0);
    }

    // Signs the server's certificate, gives the second server the same one, and starts nginx.
    ::testing::AssertionResult start()
    {
        if (!nginx.made())
            return ::testing::AssertionFailure() << "no certificate";
        if (::testing::AssertionResult signed_ =
                qor::test::sign_with_test_ca(nginx, work, {"localhost", "IP:127.0.0.1"});
            !signed_)
            return signed_;
        std::filesystem::copy_file(nginx.folder() / "cert.pem", work / "cert2.pem");
        std::filesystem::copy_file(nginx.folder() / "key.pem", work / "key2.pem");
        context.transferNetwork().set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        if (!nginx.peer().start())
            return ::testing::AssertionFailure() << "nginx did not start";
        return qor::test::tcp_accepts(secondPort) ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << "the second server is not up";
    }
    GenericHttpAgent& agentFor(const std::string& path)
    {
        agent.reset(new GenericHttpAgent(
            globals.account({{"genericMediaUploaderUrl", "https://localhost:" + std::to_string(nginx.port()) + path},
                             {"genericMediaUploaderAuthUsername", "alice"},
                             {"genericMediaUploaderAuthPassword", "s3cret"}})));
        return *agent;
    }
    // Uploads attachment 1 of a message holding the bytes and waits for the report; the status it ends at.
    int32_t upload(const std::string& path, const std::string& bytes, const Values& attributes = {})
    {
        folder.write("file.bin", bytes);
        event = message(1);
        Values all{{"contentPath", folder.path("file.bin")}, {"contentType", "image/png"}};
        all.insert(all.end(), attributes.begin(), attributes.end());
        attach(event, 1, "", all);
        bool done = false;
        const auto handle = agentFor(path).upload(
            event, [&](const Softphone::EventHistory::Event::AttachmentsStatusInfo&) { done = true; });
        EXPECT_TRUE(qor::message_loop::run_until([&] { return done; }, 20000));
        return statusOf(event, 1);
    }
    std::string stored(const std::string& name) const { return qor::test::read_file(nginx.served(name)); }

    qor::test::temp_folder work;
    uint16_t secondPort = qor::test::free_port();
    qor::test::nginx_peer nginx{directives(), {"127.0.0.1"}, true, secondServer()};
    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    qor::auto_ptr<GenericHttpAgent> agent;
    HistoryEventPointer event;
};

TEST_F(UploadPeers, TheAnnouncedTargetStoresTheFileIntact)
{
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    ASSERT_TRUE(start());
    const std::string bytes = qor::test::random_bytes(1048576, 21);
    EXPECT_EQ(upload("/api/upload", bytes), Attachment::uploaded);
    EXPECT_EQ(attribute(event, 1, "contentUrl"), "https://localhost:" + std::to_string(nginx.port()) + "/put/x");
    EXPECT_EQ(attribute(event, 1, "hash"), crcText(bytes));
    EXPECT_TRUE(stored("put/x") == bytes) << stored("put/x").size();

    // A relative target lands beside the uploader's path.
    EXPECT_EQ(upload("/api/relative", "relative bytes"), Attachment::uploaded);
    EXPECT_EQ(stored("api/bytes/r"), "relative bytes");
}

TEST_F(UploadPeers, AnEncryptedUploadDecryptsWithOpensslToTheFile)
{
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    ASSERT_TRUE(start());
    const std::string plain = qor::test::random_bytes(300007, 22);
    const std::string key = qor::test::random_bytes(32, 23);
    EXPECT_EQ(upload("/api/upload", plain, {{"encryptionKey", qor::test::base64(key)}}), Attachment::uploaded);
    EXPECT_EQ(attribute(event, 1, "hash"), crcText(plain));
    ASSERT_EQ(stored("put/x").size(), plain.size());
    qor::string hexKey;
    qor::append_hex(
        hexKey,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), int32_t(key.size())),
        true);
    ASSERT_EQ(qor::test::run_program({"openssl", "enc", "-d", "-aes-256-ctr", "-nosalt", "-K", text(hexKey), "-iv",
                                      std::string(32, '0'), "-in", nginx.served("put/x").string(), "-out",
                                      work.path("decrypted.bin")}),
              0);
    EXPECT_TRUE(work.read("decrypted.bin") == plain);
}

TEST_F(UploadPeers, CredentialsAnswerTheUploadersChallengesButNeverFollowARedirectAway)
{
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    ASSERT_TRUE(start());
    EXPECT_EQ(upload("/api/private", "behind a password"), Attachment::uploaded);
    EXPECT_EQ(stored("private/p"), "behind a password");

    // The answer's absolute target on the other origin is the provider's choice: it gets the credentials.
    EXPECT_EQ(upload("/api/absolute", "over there"), Attachment::uploaded);
    EXPECT_EQ(work.read("second/private/a"), "over there");

    // A redirect to the other origin loses them: its challenge ends the upload.
    EXPECT_EQ(upload("/api/away", "redirected"), Attachment::uploadFailed);
    EXPECT_EQ(attribute(event, 1, "x-uploader-response-code"), "401");
    EXPECT_EQ(attribute(event, 1, "contentUrl"), "<none>") << "a refused target is asked for again";
    EXPECT_FALSE(std::filesystem::exists(work / "second/private/m"));

    const std::vector<std::string> lines = qor::test::access_log_lines(work / "second.log", 3);
    std::vector<std::string> redirected;
    for (const std::string& line : lines)
        if (line.find("/private/m") != std::string::npos)
            redirected.push_back(line);
    ASSERT_FALSE(redirected.empty());
    for (const std::string& line : redirected)
        EXPECT_NE(line.find("auth=[-]"), std::string::npos) << line;
    bool answered = false;
    for (const std::string& line : lines)
        answered = answered || (line.find("/private/a auth=[Basic ") != std::string::npos);
    EXPECT_TRUE(answered);
}
} // namespace
