// What follows a message after it went or came: the account's self-deletion delays, the records that wait for a
// delete request, and the preview pictures of received attachments.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Notifications.h"
#include "files/qor_filesystem2_common.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventFilter;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::DeletingStorage;
using Softphone::Messaging::test::TestIncoming;
using Softphone::Messaging::test::TestTransport;
using Softphone::Messaging::test::text;
using view = qor::array_const_ref<char>;

MessagePointer message(Direction direction, const char* streamKey = "single:b")
{
    MessagePointer made(Event::create(EventType::message));
    made->direction = direction;
    made->accountId = "a1";
    made->streamKey = streamKey;
    made->addRemoteUser(userAt("sip:b@example.com"));
    if (direction == Direction::incoming)
        made->sender = "sip:b@example.com";
    return made;
}

std::string attribute(const Event& event, const char* key)
{
    const auto* found = event.attributes.find_entry(view(key));
    return found ? text(found->value.value) : "<none>";
}

qor::mime::content_type typeOf(const char* value)
{
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse(value)) << value;
    return type;
}

// The engine with the switch and the account's two settings as given; empty ones are left out.
struct AutoDelete : ::testing::Test
{
    Registrator::Account configure(const char* enabled, const char* afterSent, const char* afterDisplayed)
    {
        if (*enabled)
            engine.settings().setValue("messageAutoDeleteEnabled", enabled);
        Registrator::test::Values values;
        if (*afterSent)
            values.emplace_back("deleteAfterSent", afterSent);
        if (*afterDisplayed)
            values.emplace_back("deleteAfterDisplayed", afterDisplayed);
        return engine.account("a1", values);
    }

    Registrator::test::Engine engine;
};

TEST_F(AutoDelete, OnlyAWholeNonZeroSettingBecomesTheDelayWhileTheSwitchIsOn)
{
    struct Case
    {
        const char* enabled;
        const char* afterSent;
        const char* afterDisplayed;
        bool sent;
        bool displayed;
        const char* expectSent;
        const char* expectDisplayed;
    };
    for (const Case& c : {
             Case{"on", "30", "60", true, true, "30", "60"},
             Case{"ON", "30", "60", true, false, "30", "<none>"},
             Case{"1", "30", "60", false, true, "<none>", "60"},
             Case{"true", "30", "60", true, true, "<none>", "<none>"},
             Case{"", "30", "60", true, true, "<none>", "<none>"},
             Case{"on", "0", "-5", true, true, "<none>", "-5"},
             Case{"on", "soon", "30x", true, true, "<none>", "<none>"},
             Case{"on", "", "", true, true, "<none>", "<none>"},
             Case{"on", "99999999999", "7", true, true, "<none>", "7"},
         }) {
        SCOPED_TRACE(std::string(c.enabled) + " " + c.afterSent + " " + c.afterDisplayed);
        configure(c.enabled, c.afterSent, c.afterDisplayed);
        MessagePointer sent = message(Direction::outgoing);
        const bool changed = Softphone::Messaging::applyAutoDeleteDefaults(*sent, "a1", c.sent, c.displayed);
        EXPECT_EQ(attribute(*sent, "deleteAfterSentInSeconds"), c.expectSent);
        EXPECT_EQ(attribute(*sent, "deleteAfterDisplayedInSeconds"), c.expectDisplayed);
        EXPECT_EQ(changed, std::string(c.expectSent) != "<none>" || std::string(c.expectDisplayed) != "<none>");
        engine.settings().setValue("messageAutoDeleteEnabled", "");
    }
}

TEST_F(AutoDelete, ADelayTheMessageCarriesStaysAndAnUnknownAccountChangesNothing)
{
    configure("on", "30", "60");
    MessagePointer carried = message(Direction::outgoing);
    carried->attributes.setText("deleteAfterSentInSeconds", "5");
    EXPECT_TRUE(Softphone::Messaging::applyAutoDeleteDefaults(*carried, "a1", true, true));
    EXPECT_EQ(attribute(*carried, "deleteAfterSentInSeconds"), "5");
    EXPECT_EQ(attribute(*carried, "deleteAfterDisplayedInSeconds"), "60");

    MessagePointer other = message(Direction::outgoing);
    EXPECT_FALSE(Softphone::Messaging::applyAutoDeleteDefaults(*other, "a2", true, true));
    EXPECT_EQ(attribute(*other, "deleteAfterSentInSeconds"), "<none>");
}

// The transports apply the defaults where a message ends: sent by the outgoing one (and its countdown starts at
// once), received and kept by the incoming one, which copies only the displayed delay.
TEST_F(AutoDelete, TheTransportsApplyTheDefaultsAsAMessageEnds)
{
    const Registrator::Account account = configure("on", "30", "60");
    TestStorage history;
    TestTransport outgoing(&history);
    outgoing.setAccount(account);
    MessagePointer sent = message(Direction::outgoing);
    ASSERT_TRUE(outgoing.sendMessage(sent));
    outgoing.answer(true);
    EXPECT_EQ(sent->getMessageResult(), MessageResult::sent);
    EXPECT_EQ(attribute(*sent, "deleteAfterSentInSeconds"), "<none>") << "consumed by the countdown";
    EXPECT_NE(attribute(*sent, "timeToDelete"), "<none>");
    EXPECT_EQ(attribute(*sent, "deleteAfterDisplayedInSeconds"), "60");

    TestIncoming incoming(&history);
    incoming.setAccount(account);
    MessagePointer received = message(Direction::incoming);
    EXPECT_EQ(incoming.handleIncomingBody(received, typeOf("text/plain"), "hi"), qor::optional<bool>(true));
    EXPECT_EQ(attribute(*received, "deleteAfterSentInSeconds"), "<none>");
    EXPECT_EQ(attribute(*received, "deleteAfterDisplayedInSeconds"), "60");

    MessagePointer control = message(Direction::incoming);
    EXPECT_EQ(incoming.handleIncomingBody(control, typeOf("application/im-iscomposing+xml"), "<isComposing/>"),
              qor::optional<bool>(false));
    EXPECT_EQ(attribute(*control, "deleteAfterDisplayedInSeconds"), "<none>") << "a control message is not kept";
}

Event::Attachment attachmentMarked(view mark, const char* url)
{
    Event::Attachment made = Event::Attachment::create(typeOf("image/png"));
    made.setContentUrl(url);
    if (!mark.empty()) {
        made.setAttribute("msgAttachmentDeleteSending", Attribute{0, qor::string(mark)});
        made.setAttribute("hidden", Attribute{0, qor::string("1")});
    }
    return made;
}

// A delete request (saved first, so it has an id) and what waits for it: the stream, a hidden message, a message
// with one attachment of this request, one of another and one unmarked, and a message whose only marked attachment
// is this request's.
struct DeleteRequest : ::testing::Test
{
    DeleteRequest()
    {
        request = message(Direction::outgoing);
        request->setContentType(typeOf("application/x-zunt-delete-message+json"));
        history.saveEvent(*request);
        id = qor::formatted("%{}", request->eventId());

        stream = StreamPointer(new EventStream("single:b"));
        stream->attributes.setText("streamDeleteSending", id);

        deleted = message(Direction::incoming);
        deleted->attributes.setText("msgDeleteSending", id);
        deleted->attributes.setText("transportId", "t1");
        deleted->attributes.setText("body", "gone");
        deleted->hidden = true;

        mixed = message(Direction::incoming);
        mixed->attributes.setText("msgAttachmentDeleteSending", id);
        mixed->addAttachment(attachmentMarked(id, "u1"));
        mixed->addAttachment(attachmentMarked("999", "u2"));
        mixed->addAttachment(attachmentMarked("", "u3"));

        single = message(Direction::incoming);
        single->attributes.setText("msgAttachmentDeleteSending", id);
        single->addAttachment(attachmentMarked(id, "u4"));
        single->addAttachment(attachmentMarked("", "u5"));

        unrelated = message(Direction::incoming);
        unrelated->attributes.setText("msgDeleteSending", "999");
        unrelated->hidden = true;
        for (const MessagePointer& each : {deleted, mixed, single, unrelated})
            history.saveEvent(*each);
    }
    ~DeleteRequest() override { stream->markRemoved(true); }

    static std::string urls(const Event& event)
    {
        std::string out;
        for (const Event::Attachment& attachment : event.attachments)
            out += text(attachment.getContentUrl()) + (attachment.attributes.find_entry(view("hidden")) ? "h " : " ");
        return out;
    }

    DeletingStorage history;
    MessagePointer request, deleted, mixed, single, unrelated;
    StreamPointer stream;
    qor::string id;
};

TEST_F(DeleteRequest, SuccessDeletesWhatWaitedForThisRequestOnly)
{
    Softphone::Messaging::finishDeleteRequest(history, request, true);
    ASSERT_EQ(history.deletions.size(), 1u) << "the conversation up to the request";
    EXPECT_EQ(text(*history.deletions[0].streamKey), "single:b");
    EXPECT_DOUBLE_EQ(*history.deletions[0].timestampBefore, request->timestamp + 0.001);

    EXPECT_TRUE(deleted->hidden);
    EXPECT_EQ(attribute(*deleted, "body"), "<none>");
    EXPECT_EQ(attribute(*deleted, "transportId"), "t1");

    EXPECT_EQ(urls(*mixed), "u2h u3 ");
    EXPECT_EQ(attribute(*mixed, "msgAttachmentDeleteSending"), text(id)) << "another request still waits";
    EXPECT_EQ(urls(*single), "u5 ");
    EXPECT_EQ(attribute(*single, "msgAttachmentDeleteSending"), "<none>");

    EXPECT_TRUE(unrelated->hidden);
    EXPECT_EQ(attribute(*unrelated, "msgDeleteSending"), "999");
}

TEST_F(DeleteRequest, FailureRestoresEveryRecordThatWaited)
{
    Softphone::Messaging::finishDeleteRequest(history, request, false);
    EXPECT_TRUE(history.deletions.empty());
    EXPECT_EQ(text(stream->attributes.text("streamDeleteSending")), "");

    EXPECT_FALSE(deleted->hidden);
    EXPECT_EQ(attribute(*deleted, "msgDeleteSending"), "<none>");
    EXPECT_EQ(attribute(*deleted, "body"), "gone");

    EXPECT_EQ(urls(*mixed), "u1 u2h u3 ");
    EXPECT_EQ(attribute(*mixed, "msgAttachmentDeleteSending"), text(id));
    EXPECT_EQ(urls(*single), "u4 u5 ");
    EXPECT_EQ(attribute(*single, "msgAttachmentDeleteSending"), "<none>");

    EXPECT_TRUE(unrelated->hidden);
    EXPECT_FALSE(history.events[deleted->eventId()].hidden) << "written as it was released";
}

// The recipients' display notification of a sent delete request settles it: failed when one of them failed.
TEST_F(DeleteRequest, ANotificationOfTheSentRequestSettlesIt)
{
    for (const bool oneFailed : {true, false}) {
        SCOPED_TRACE(oneFailed);
        request->attributes.setText("imdnId", "d1");
        request->addRemoteUser(userAt("sip:c@example.com"));
        request->markRemoteUserSending(0);
        request->markSent("sip:b@example.com");
        if (oneFailed) {
            request->markRemoteUserSending(1);
            request->markSendingRemoteUsersFailed("sip:c@example.com");
        } else {
            request->markSent("sip:c@example.com");
        }
        request->setMessageResult(MessageResult::sent);
        history.saveEvent(*request);

        TestIncoming incoming(&history);
        incoming.setAccount(Registrator::test::Globals().account());
        qor::json::dict notification;
        ASSERT_TRUE(notification.parse(R"({"message_id":"d1.x","display-notification":{"status":"displayed"}})"));
        incoming.handleDispositionNotification(notification, "a1", qor::dialable_address::parse("sip:b@example.com"),
                                               0);
        EXPECT_EQ(deleted->hidden, !oneFailed ? true : false);
        EXPECT_EQ(history.deletions.size(), oneFailed ? 0u : 1u);
        if (!oneFailed)
            break;
        request->remoteUsers.erase(1);
        deleted->hidden = true;
        deleted->attributes.setText("msgDeleteSending", id);
        stream->attributes.setText("streamDeleteSending", id);
    }
}

struct Previews : ::testing::Test
{
    // The previews folder of the engine's data folder.
    qor::filesystem2::path folder() const
    {
        return Softphone::Folders::data(engine.context.getApplicationId()) / u"previews";
    }

    Registrator::test::Engine engine;
};

TEST_F(Previews, TheNameTakesASafeExtensionAndTheFileTheDecodedBytes)
{
    struct Case
    {
        const char* type;
        const char* extension;
    };
    std::set<std::string> names;
    for (const Case& c : {Case{"image/jpeg", "jpg"}, Case{"image/x-foo", "x-foo"}, Case{"image/x%data%", ""},
                          Case{"image/a..b", "a..b"}, Case{"", ""}}) {
        SCOPED_TRACE(c.type);
        Event::Attachment attachment = Event::Attachment::create(typeOf("image/png"));
        qor::optional<qor::mime::content_type> type;
        if (*c.type) {
            type.emplace();
            const std::string whole(c.type);
            type->type = qor::string(view(whole.data(), int32_t(whole.find('/'))));
            type->subtype =
                qor::string(view(whole.data() + whole.find('/') + 1, int32_t(whole.size() - whole.find('/') - 1)));
        }
        Softphone::Messaging::storeAttachmentPreview(attachment, type, "aGVsbG8=");
        const Attribute& value = attachment.attributes.get("networkThumb");
        EXPECT_EQ(value.type, Attribute::attachmentFile | Attribute::placeholders);
        const std::string stored = text(value.value);
        ASSERT_EQ(stored.rfind("%previews%/att_", 0), 0u) << stored;
        const std::string name = stored.substr(11);
        EXPECT_EQ(name.size(), 4u + 10u + 1u + std::string(c.extension).size()) << name;
        EXPECT_EQ(name.substr(15), c.extension);
        EXPECT_EQ(name[14], '.');
        names.insert(name);

        qor::string bytes;
        ASSERT_TRUE(qor::file::read_all(
            (folder() / qor::wstring::from_utf8(view(name.data(), int32_t(name.size())))).to_native(), bytes));
        EXPECT_EQ(text(bytes), "hello");
    }
    EXPECT_EQ(names.size(), 5u) << "each preview its own file";
}

TEST(PreviewsWithoutEngine, TheAttributeIsSetAllTheSame)
{
    Event::Attachment attachment = Event::Attachment::create(typeOf("image/png"));
    Softphone::Messaging::storeAttachmentPreview(attachment, typeOf("image/jpeg"), "aGVsbG8=");
    EXPECT_EQ(text(attachment.attributes.text("networkThumb")).rfind("%previews%/att_", 0), 0u);
}

// The incoming base as it stands, its preview hook not replaced.
struct Plain final : Softphone::Messaging::IncomingTransport::Base
{
    using Base::Base;
    Softphone::Messaging::TransportKind kind() const override { return "plain"; }
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetch(FetchCompletion) override { return {}; }
    void handleIncomingMessage(const MessagePointer&) override {}
};

// A received file-transfer body with two previews leaves two files behind through the incoming base.
TEST_F(Previews, TwoPreviewsOfOneBodyBecomeTwoFiles)
{
    TestStorage history;
    Plain incoming(&history);
    Softphone::Messaging::IncomingTransport::Base* base = &incoming;
    MessagePointer received = message(Direction::incoming);
    const char* body = R"({"body":"two","attachments":[)"
                       R"({"content-type":"image/png","content-url":"https://h/1","preview":{"content":"YQ=="}},)"
                       R"({"content-type":"image/png","content-url":"https://h/2",)"
                       R"("preview":{"content-type":"image/gif","content":"Yg=="}}]})";
    EXPECT_EQ(base->handleIncomingBody(received, typeOf("application/x-zunt-filetransfer+json"), body),
              qor::optional<bool>(true));
    ASSERT_EQ(received->attachments.size(), 2);
    const std::string first = text(received->attachments[0].attributes.text("networkThumb"));
    const std::string second = text(received->attachments[1].attributes.text("networkThumb"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.substr(first.size() - 4), ".jpg") << "a preview without a type is a JPEG";
    EXPECT_EQ(second.substr(second.size() - 4), ".gif");
}
} // namespace
