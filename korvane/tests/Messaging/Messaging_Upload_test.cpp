// The upload exchange on clients that answer on command: the announcement of the file and its body, where the
// answer's "url" leads, the bytes with their checksum and cipher, and what each failure keeps for the next attempt.
#include "Messaging_TestTransfers.h"

#include "core/qor_hash_crc32.h"
#include "qor_test_base64.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace TransferTest;
using Softphone::Messaging::MediaUpload::UploadHandle;

constexpr const char* uploader = "https://up.example/api/upload";

std::string crcText(const std::string& bytes)
{
    qor::hash::crc32::computer crc;
    crc.update(bytes.data(), uint32_t(bytes.size()));
    return std::to_string(crc.finish());
}

// The failure code; an empty one is no attribute at all.
std::string codeOf(const HistoryEventPointer& event, uint32_t id)
{
    const std::string code = attribute(event, id, "x-uploader-response-code");
    return code == "<none>" ? "" : code;
}

std::string header(const FakeClient& client, const char* name)
{
    const qor::string* value = client.sentFields.value_of(qor::array_const_ref<char>(name));
    return value ? text(*value) : "<none>";
}

struct UploadFixture : ::testing::Test
{
    // A message whose attachment 1 is the file, written with these bytes, of the content type.
    HistoryEventPointer messageWithFile(const std::string& bytes, const std::string& contentType = "image/png",
                                        const Values& attributes = {})
    {
        folder.write("file.bin", bytes);
        const HistoryEventPointer event = message(1);
        Values all{{"contentPath", folder.path("file.bin")}, {"contentType", contentType}};
        all.insert(all.end(), attributes.begin(), attributes.end());
        attach(event, 1, "", all);
        return event;
    }
    Softphone::Messaging::MediaUpload::Agent::Completion recorder()
    {
        return [this](const Softphone::EventHistory::Event::AttachmentsStatusInfo& info) {
            reports.push_back(std::to_string(info.failed.size()) + " failed");
        };
    }
    FakeClient* only()
    {
        EXPECT_EQ(server.live.size(), 1u);
        return server.live.empty() ? nullptr : server.live.front();
    }

    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    FakeServer server;
    FakeUploadAgent agent{globals.account({{"genericMediaUploaderUrl", uploader},
                                           {"genericMediaUploaderAuthUsername", "alice"},
                                           {"genericMediaUploaderAuthPassword", "s3cret"}}),
                          server};
    std::vector<std::string> reports;
};

TEST_F(UploadFixture, TheFileIsAnnouncedThenPutWhereTheAnswerSays)
{
    const std::string bytes = qor::test::random_bytes(1048576, 3);
    const HistoryEventPointer event = messageWithFile(bytes);
    std::vector<int64_t> sent;
    agent.onProgress = [&](const Softphone::EventHistory::Event::AttachmentProgressInfo& info) {
        sent.push_back(info.transferred);
        EXPECT_EQ(info.total, 1048576);
    };
    const qor::auto_ptr<UploadHandle> handle = agent.upload(event, recorder());
    ASSERT_TRUE(handle);
    FakeClient* client = only();
    ASSERT_TRUE(client);
    EXPECT_EQ(statusOf(event, 1), Attachment::uploading);
    EXPECT_EQ(client->method, "POST");
    EXPECT_EQ(client->url, uploader);
    EXPECT_EQ(header(*client, "Content-Type"), "application/json");
    EXPECT_EQ(client->sentBody, R"({"contentLength":1048576,"contentType":"image/png"})");
    EXPECT_EQ(text(client->options_.user_name), "alice");
    EXPECT_EQ(text(client->options_.password), "s3cret");
    EXPECT_FALSE(client->options_.expect_continue);
    EXPECT_EQ(client->options_.max_redirects, 5);
    EXPECT_TRUE(client->options_.request_options.default_headers.value_of("X-Client"));
    EXPECT_EQ(codeOf(event, 1), "");

    client->answer("201", R"({"url":"/media/abc"})");
    EXPECT_EQ(attribute(event, 1, "contentUrl"), "https://up.example/media/abc");
    EXPECT_EQ(statusOf(event, 1), Attachment::uploading);
    ASSERT_EQ(server.live.size(), 1u) << "the same client carries the bytes";
    EXPECT_EQ(client->method, "PUT");
    EXPECT_EQ(client->url, "https://up.example/media/abc");
    EXPECT_EQ(header(*client, "Content-Type"), "image/png");
    EXPECT_EQ(header(*client, "Content-Length"), "1048576");
    EXPECT_TRUE(client->sentBody == bytes);
    EXPECT_EQ(text(client->options_.user_name), "alice");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 1048576);
    EXPECT_TRUE(reports.empty());

    client->answer("200", "");
    EXPECT_EQ(statusOf(event, 1), Attachment::uploaded);
    EXPECT_EQ(attribute(event, 1, "hash"), crcText(bytes));
    EXPECT_EQ(reports, (std::vector<std::string>{"0 failed"}));
    EXPECT_FALSE(agent.hasActiveTransfers());
    EXPECT_EQ(server.started.size(), 2u);
    settle();
}

TEST_F(UploadFixture, TheAnswersUrlResolvesAgainstTheUploader)
{
    const struct
    {
        const char* url;
        const char* expected;
    } cases[] = {
        {"/media/abc", "https://up.example/media/abc"},
        {"abc", "https://up.example/api/abc"},
        {"http://store.example:8080/put/x?sig=1", "http://store.example:8080/put/x?sig=1"},
        {"//cdn.example/y", "https://cdn.example/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HistoryEventPointer event = messageWithFile("twelve bytes");
        const qor::auto_ptr<UploadHandle> handle = agent.upload(event, {});
        ASSERT_TRUE(server.client(uploader));
        server.client(uploader)->answer("200", std::string(R"({"url":")") + c.url + "\"}");
        EXPECT_EQ(attribute(event, 1, "contentUrl"), c.expected);
        ASSERT_TRUE(server.client(c.expected));
        server.client(c.expected)->answer("204", "");
        EXPECT_EQ(statusOf(event, 1), Attachment::uploaded);
    }
    settle();
}

TEST_F(UploadFixture, AnAnnouncementWithoutAUsableAnswerFails)
{
    const struct
    {
        const char* name;
        const char* status;
        const char* body;
        const char* code;
    } cases[] = {
        {"empty url", "200", R"({"url":""})", ""},    {"no url", "201", R"({"href":"/x"})", ""},
        {"numeric url", "200", R"({"url":7})", ""},   {"not JSON", "200", "<url>/x</url>", ""},
        {"refused", "403", R"({"url":"/x"})", "403"}, {"server error", "500", "", "500"},
        {"redirect not followed", "302", "", "302"},  {"no answer", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryEventPointer event = messageWithFile("bytes");
        const qor::auto_ptr<UploadHandle> handle = agent.upload(event, recorder());
        ASSERT_TRUE(server.client(uploader));
        if (c.status)
            server.client(uploader)->answer(c.status, c.body);
        else
            server.client(uploader)->fail();
        EXPECT_EQ(statusOf(event, 1), Attachment::uploadFailed);
        EXPECT_EQ(codeOf(event, 1), c.code);
        EXPECT_EQ(attribute(event, 1, "contentUrl"), "<none>");
        EXPECT_EQ(reports.back(), "1 failed");
        EXPECT_FALSE(agent.hasActiveTransfers());
    }
    settle();
}

TEST_F(UploadFixture, ARefusedTargetIsForgottenAndABusyOneKept)
{
    // Both attachments are the same file.
    const HistoryEventPointer event = messageWithFile("the bytes");
    attach(event, 2, "", {{"contentPath", folder.path("file.bin")}, {"contentType", "text/plain"}});
    event->findAttachment(1)->setContentUrl("https://store.example/a");
    event->findAttachment(2)->setContentUrl("https://store.example/b");
    qor::auto_ptr<UploadHandle> handle = agent.upload(event, recorder());
    ASSERT_TRUE(server.client("https://store.example/a") && server.client("https://store.example/b"))
        << "both read the same file at once";
    EXPECT_EQ(server.client("https://store.example/a")->method, "PUT");
    server.client("https://store.example/a")->answer("403", "");
    server.client("https://store.example/b")->answer("503", "");
    EXPECT_EQ(statusOf(event, 1), Attachment::uploadFailed);
    EXPECT_EQ(attribute(event, 1, "x-uploader-response-code"), "403");
    EXPECT_EQ(attribute(event, 1, "contentUrl"), "<none>");
    EXPECT_EQ(statusOf(event, 2), Attachment::uploadFailed);
    EXPECT_EQ(attribute(event, 2, "x-uploader-response-code"), "503");
    EXPECT_EQ(attribute(event, 2, "contentUrl"), "https://store.example/b");
    EXPECT_EQ(reports, (std::vector<std::string>{"2 failed"}));
    handle.reset();

    // The second attempt: the first announces again, the second goes straight to its target.
    server.started.clear();
    handle = agent.upload(event, recorder());
    EXPECT_EQ(server.started, (std::vector<std::string>{uploader, "https://store.example/b"}));
    EXPECT_EQ(codeOf(event, 2), "") << "cleared at the start";
    server.client("https://store.example/b")->answer("201", "");
    EXPECT_EQ(statusOf(event, 2), Attachment::uploaded);
    EXPECT_EQ(attribute(event, 2, "hash"), crcText("the bytes"));
    server.client(uploader)->fail();
    EXPECT_EQ(statusOf(event, 1), Attachment::uploadFailed);
    EXPECT_EQ(reports.back(), "1 failed");
    settle();
}

TEST_F(UploadFixture, AKeyedFileGoesEncryptedAtItsOwnLengthAndIsHashedPlain)
{
    const std::string bytes = qor::test::random_bytes(100003, 5);
    const HistoryEventPointer event =
        messageWithFile(bytes, "application/pdf", {{"encryptionKey", qor::test::base64(std::string(32, 'k'))}});
    event->findAttachment(1)->setContentUrl("https://store.example/secret");
    const qor::auto_ptr<UploadHandle> handle = agent.upload(event, recorder());
    FakeClient* client = server.client("https://store.example/secret");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->sentBody.size(), bytes.size());
    EXPECT_FALSE(client->sentBody == bytes);
    EXPECT_EQ(header(*client, "Content-Length"), std::to_string(bytes.size()));
    client->answer("200", "");
    EXPECT_EQ(statusOf(event, 1), Attachment::uploaded);
    EXPECT_EQ(attribute(event, 1, "hash"), crcText(bytes));
    settle();
}

TEST_F(UploadFixture, AnAttachmentThatCannotGoUpFailsWithoutARequest)
{
    const struct
    {
        const char* name;
        Values attributes;
        const char* url;
    } cases[] = {
        {"no file", {{"contentType", "image/png"}}, ""},
        {"no type", {{"contentPath", "<file>"}}, ""},
        {"a missing file", {{"contentPath", "<missing>"}, {"contentType", "image/png"}}, ""},
        {"a missing file to put", {{"contentPath", "<missing>"}, {"contentType", "image/png"}}, "https://s.example/x"},
        {"a key no cipher takes",
         {{"contentPath", "<file>"}, {"contentType", "image/png"}, {"encryptionKey", qor::test::base64("short")}},
         "https://s.example/x"},
    };
    folder.write("present.bin", "present");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Values attributes = c.attributes;
        for (auto& [key, value] : attributes) {
            if (value == "<file>")
                value = folder.path("present.bin");
            else if (value == "<missing>")
                value = folder.path("missing.bin");
        }
        const HistoryEventPointer event = message(1);
        attach(event, 1, c.url, attributes);
        EXPECT_FALSE(agent.upload(event, recorder()));
        EXPECT_EQ(statusOf(event, 1), Attachment::uploadFailed);
        EXPECT_EQ(reports.back(), "1 failed");
    }
    EXPECT_TRUE(server.started.empty());
    settle();
}
} // namespace
