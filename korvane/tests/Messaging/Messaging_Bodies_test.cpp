// The service's bodies: the file-transfer writer in both forms with its size budget, read back by the incoming
// readers; localized parameters, custom notification properties, IMDN ids of notifications and random ids.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "qor_test_folder.h"

#include "Messaging/Messaging_Bodies.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestIncoming;
using Softphone::Messaging::test::text;
using view = qor::array_const_ref<char>;

MessagePointer message(const char* body)
{
    MessagePointer made(Event::create(EventType::message));
    made->attributes.setText("body", body);
    return made;
}

qor::mime::content_type typeOf(const char* text)
{
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse(text)) << text;
    return type;
}

Event::Attachment attachment(const char* url, int64_t size)
{
    Event::Attachment made;
    made.setContentUrl(url);
    made.setContentLength(size);
    return made;
}

// A thumbnail file of the size, named by the attachment's "networkThumb".
void addThumb(Event::Attachment& attachment, const qor::test::temp_folder& folder, const char* name, int32_t bytes)
{
    const std::string path = folder.path(name);
    folder.write(name, std::string(size_t(bytes), 'Z'));
    attachment.setAttribute("networkThumb", Attribute{0, qor::string(view(path.data(), int32_t(path.size())))});
}

std::string build(MessagePointer& made, const char* type, uint32_t limit, bool* written = nullptr)
{
    qor::mime::content_type contentType = typeOf(type);
    qor::string out;
    const bool ok = Softphone::Messaging::buildFileTransferBody(*made, contentType, out, limit);
    if (written)
        *written = ok;
    return text(out);
}

TEST(FileTransferBodyWriter, TheJsonFormHoldsWhatTheAttachmentsHaveInKeyOrder)
{
    MessagePointer made = message("hi");
    made->addAttachment(attachment("https://files.example/a", 123));
    EXPECT_EQ(build(made, "application/x-zunt-filetransfer+json", 0),
              R"({"attachments":[{"content-size":123,"content-url":"https://files.example/a"}],"body":"hi"})");

    MessagePointer silent = message("");
    silent->addAttachment(attachment("https://files.example/a", 123));
    EXPECT_EQ(build(silent, "application/x-zunt-filetransfer+json", 0),
              R"({"attachments":[{"content-size":123,"content-url":"https://files.example/a"}]})")
        << "no \"body\" without text";

    MessagePointer bare = message("text only");
    bool written = false;
    EXPECT_EQ(build(bare, "application/x-zunt-filetransfer+json", 0, &written), "");
    EXPECT_TRUE(written) << "nothing to write without attachments";
    EXPECT_EQ(build(made, "text/plain", 0, &written), "");
    EXPECT_TRUE(written) << "another content type writes nothing";
}

TEST(FileTransferBodyWriter, PreviewsGoInWhileTheBudgetHoldsThem)
{
    qor::test::temp_folder folder;
    MessagePointer made = message("hi");
    Event::Attachment first = attachment("https://files.example/a", 1);
    Event::Attachment second = attachment("https://files.example/b", 2);
    addThumb(first, folder, "a.jpg", 45);  // 60 Base64 characters
    addThumb(second, folder, "b.jpg", 15); // 20
    made->addAttachment(first);
    made->addAttachment(second);
    const char* json = "application/x-zunt-filetransfer+json";

    const std::string everything = build(made, json, 0);
    size_t previews = 0;
    for (size_t at = everything.find("\"preview\""); at != std::string::npos;
         at = everything.find("\"preview\"", at + 1))
        ++previews;
    EXPECT_EQ(previews, 2u) << "no limit: every preview";

    // The body without previews, then a budget of 100: the first needs 84, the second 44 of the 16 left.
    MessagePointer measured = message("hi");
    measured->addAttachment(attachment("https://files.example/a", 1));
    measured->addAttachment(attachment("https://files.example/b", 2));
    const uint32_t bare = uint32_t(build(measured, json, 0).size());
    bool written = false;
    const std::string budgeted = build(made, json, bare + 100, &written);
    ASSERT_TRUE(written);
    qor::json::value parsed;
    ASSERT_TRUE(parsed.parse(view(budgeted.data(), int32_t(budgeted.size()))));
    const qor::json::array& items = parsed.get_dict().get("attachments").get_array();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].get_dict().get("preview").get_dict().get("content").get_string().size(), 60);
    EXPECT_EQ(items[1].get_dict().find("preview"), nullptr);
}

TEST(FileTransferBodyWriter, LimitsBelowTheBodyOrTheBareTextFail)
{
    struct Case
    {
        const char* type;
        uint32_t limit;
        bool written;
        const char* error;
    };
    for (const Case& c : {
             Case{"application/x-zunt-filetransfer+json", 10, false, "too_big"},
             Case{"application/x-zunt-filetransfer", 40, false, "too_big"},
             Case{"application/x-zunt-filetransfer+json", 3, false, ""},
             Case{"application/x-zunt-filetransfer+json", 1000, true, ""},
         }) {
        MessagePointer made = message("four");
        made->addAttachment(attachment("https://files.example/a", 1));
        bool written = true;
        build(made, c.type, c.limit, &written);
        EXPECT_EQ(written, c.written) << c.type << " " << c.limit;
        EXPECT_EQ(text(made->properties.get("transportErrorCode").get_string()), c.error) << c.type << " " << c.limit;
    }
}

// What the writer puts in, each reader takes out again.
TEST(FileTransferBodyWriter, BothFormsReadBackThroughTheIncomingReaders)
{
    qor::test::temp_folder folder;
    for (const char* form : {"application/x-zunt-filetransfer+json", "application/x-zunt-filetransfer"}) {
        MessagePointer made = message("caption");
        Event::Attachment file = attachment("https://files.example/a", 4096);
        file.setContentType(typeOf("video/mp4"));
        file.setOriginalFilename("clip.mp4");
        file.setDescription("holiday");
        const unsigned char key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        file.setEncryptionKey(key);
        file.setHash("crc32:1234");
        addThumb(file, folder, "t.jpg", 3);
        made->addAttachment(file);
        qor::mime::content_type type = typeOf(form);
        qor::string body;
        ASSERT_TRUE(Softphone::Messaging::buildFileTransferBody(*made, type, body, 0)) << form;

        TestIncoming transport(nullptr);
        MessagePointer received = message("");
        const qor::optional<bool> kept = transport.handleIncomingBody(received, type, body);
        ASSERT_TRUE(kept && *kept) << form;
        EXPECT_EQ(text(received->attributes.text("body")), "caption") << form;
        ASSERT_EQ(received->attachments.size(), 1) << form;
        const Event::Attachment& got = received->attachments[0];
        EXPECT_EQ(text(got.getContentUrl()), "https://files.example/a") << form;
        ASSERT_TRUE(got.getContentLength()) << form;
        EXPECT_EQ(*got.getContentLength(), 4096) << form;
        EXPECT_EQ(text(got.getOriginalFilename()), "clip.mp4") << form;
        EXPECT_EQ(text(got.getDescription()), "holiday") << form;
        EXPECT_EQ(text(got.getHash()), "crc32:1234") << form;
        ASSERT_TRUE(got.getEncryptionKey()) << form;
        EXPECT_EQ(got.getEncryptionKey()->size(), 16) << form;
        EXPECT_EQ((*got.getEncryptionKey())[15], 0xFF) << form;
        qor::string gotType;
        got.getContentType()->format(gotType);
        EXPECT_EQ(text(gotType), "video/mp4") << form;
        EXPECT_EQ(transport.journal, std::vector<std::string>{"preview image/jpeg Wlpa"}) << form;
    }
}

TEST(LocalizedParameters, StringsAndIntegersAreCountedApart)
{
    MessagePointer made = message("");
    qor::json::array parameters;
    ASSERT_TRUE(parameters.parse(R"(["first", 5, "second", true, 1.5, -7])"));
    Softphone::Messaging::storeLocalizedParameters(*made, parameters);
    EXPECT_EQ(text(made->attributes.text("localizedStringParameter0")), "first");
    EXPECT_EQ(text(made->attributes.text("localizedStringParameter1")), "second");
    EXPECT_EQ(text(made->attributes.text("localizedNumberParameter0")), "5");
    EXPECT_EQ(text(made->attributes.text("localizedNumberParameter1")), "-7");
    EXPECT_EQ(made->attributes.size(), 5) << "the boolean and the real are skipped";
}

TEST(CustomImdnProperties, PiecesWithNameAndValueBecomeMembers)
{
    qor::json::dict notification;
    notification.set("to", qor::json::value(qor::string("sip:b@h")));
    Softphone::Messaging::addCustomImdnProperties(notification, " app = x%20y &to=over&lonely&=v&n=&k=1&k=2");
    EXPECT_EQ(text(qor::json::writer(notification, {}).text()), R"({"app":"x y","k":"2","to":"over"})");
}

TEST(DispositionMessageIds, TheTextBeforeTheFirstDotTrimmed)
{
    struct Case
    {
        const char* messageId;
        bool found;
        const char* id;
    };
    for (const Case& c :
         {Case{"abc.1", true, "abc"}, Case{" abc .x.y", true, "abc"}, Case{".x", true, ""}, Case{"abc", false, ""}}) {
        const qor::optional<qor::string> id = Softphone::Messaging::imdnIdOfMessageId(c.messageId);
        EXPECT_EQ(bool(id), c.found) << c.messageId;
        if (id) {
            EXPECT_EQ(text(*id), c.id) << c.messageId;
        }
    }
}

TEST(RandomIds, LettersAndDigitsOfTheCount)
{
    const qor::string first = Softphone::Messaging::makeRandomId(8);
    ASSERT_EQ(first.size(), 8);
    for (char c : view(first)) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
    }
    EXPECT_NE(text(first), text(Softphone::Messaging::makeRandomId(8)));
    EXPECT_TRUE(Softphone::Messaging::makeRandomId(0).empty());
}
} // namespace
