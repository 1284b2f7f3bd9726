// The incoming transport base: the content-type dispatch of received bodies, deletes with their rights rules,
// delivery and display notifications, typing states with their expiry, hostile bodies and history lookups.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestAccount.h"
#include "Registrator_TestEngine.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include "Messaging/Messaging_Incoming.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventFilter;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::InboundComposingInfo;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::DeletingStorage;
using Softphone::Messaging::test::TestGroups;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::TestIncoming;
using Softphone::Messaging::test::text;
using Softphone::Messaging::test::words;
using IncomingBase = Softphone::Messaging::IncomingTransport::Base;
using Journal = std::vector<std::string>;
using view = qor::array_const_ref<char>;

qor::mime::content_type typeOf(const char* value)
{
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse(value)) << value;
    return type;
}

// A message of account "a1" in the stream, from or to the address.
MessagePointer message(Direction direction, const char* address, const char* streamKey = "single:b")
{
    MessagePointer made(Event::create(EventType::message));
    made->direction = direction;
    made->accountId = "a1";
    made->streamKey = streamKey;
    made->addRemoteUser(userAt(address));
    if (direction == Direction::incoming)
        made->sender = address;
    return made;
}

StreamParty party(const char* address, uint32_t rights)
{
    StreamParty made;
    made.genericUri = address;
    made.currentTransportUri = address;
    made.setRights(rights);
    return made;
}

std::string optionalText(const qor::optional<bool>& result)
{
    return result ? (*result ? "true" : "false") : "none";
}

// The transport of account "a1" over a recording history, its agents collection knowing this device's token.
struct IncomingParts
{
    IncomingParts()
    {
        host.tokens.other.token = "TokenOfThisDevice";
        transport.setAccount(Registrator::test::Globals().account());
    }

    std::string dispatch(const MessagePointer& received, const char* type, std::string_view body)
    {
        return optionalText(
            transport.handleIncomingBody(received, typeOf(type), view(body.data(), int32_t(body.size()))));
    }

    DeletingStorage history;
    TestHost host;
    TestIncoming transport{&history, &host};
};

struct IncomingFixture : ::testing::Test, IncomingParts
{};
TEST_F(IncomingFixture, EachContentTypeIsKeptOrAppliedAsTheDispatchSays)
{
    TestGroups groups;
    struct Case
    {
        const char* name;
        const char* type;
        std::string body;
        bool withGroups;
        const char* result;
        const char* messageBody;
        int attachments;
        const char* attribute;
        const char* value;
    };
    const char* streamUpdate = R"([{"name":"Team"},3])";
    for (const Case& c : {
             Case{"plain text in capitals", "TEXT/PLAIN", "hello", false, "true", "hello", 0, "contentType",
                  "TEXT/PLAIN"},
             Case{"header form, boundary from the first line", "application/x-zunt-filetransfer",
                  "--b1\r\nX-Content-Url: https://f/1\r\nX-Ref-Content-Size: 12\r\n\r\n\r\n--b1\r\nContent-Type: "
                  "text/plain\r\n\r\nsee this\r\n--b1--",
                  false, "true", "see this", 1, "", ""},
             Case{"header form that is no multipart", "application/x-zunt-filetransfer",
                  "junk\nX-Content-Url:  https://f/2 \r\nmore", false, "true", "", 1, "", ""},
             Case{"header form without a URL line", "application/x-zunt-filetransfer", "junk\nX-Content-Url https://f",
                  false, "true", "Invalid multimedia message", 0, "", ""},
             Case{"JSON form that does not parse", "application/x-zunt-filetransfer+json", "{\"attachments\":", false,
                  "true", "Invalid multimedia message", 0, "", ""},
             Case{"JSON form that is no object", "application/x-zunt-filetransfer+json", "[]", false, "true",
                  "Invalid multimedia message", 0, "", ""},
             Case{"attachment without a URL", "application/x-zunt-filetransfer+json",
                  R"({"attachments":[{"content-size":"12"}, 5],"body":"b"})", false, "true", "b", 1, "", ""},
             Case{"localized that is no JSON", "application/x-zunt-localized", "Welcome", false, "true", "original", 0,
                  "localizedBodyKey", ""},
             Case{"localized key", "application/x-zunt-localized", R"({"loc-key":"welcome","loc-params":["Ann",2]})",
                  false, "true", "", 0, "localizedBodyKey", "welcome"},
             Case{"localized for another device", "application/x-zunt-localized",
                  R"({"only-token":"someone else","loc-key":"welcome"})", false, "false", "original", 0,
                  "localizedBodyKey", ""},
             Case{"localized for this device, case ignored", "application/x-zunt-localized",
                  R"({"only-token":"tokenofthisdevice","loc-key-default":"Hi"})", false, "true", "", 0,
                  "localizedBodyKeyDefault", "Hi"},
             Case{"localized without a key", "application/x-zunt-localized", R"({"loc-params":[1]})", false, "false",
                  "original", 0, "localizedNumberParameter0", "1"},
             Case{"localized bodies", "application/x-zunt-localized",
                  R"({"multi-body":[{"loc-key":"one"},{"only-token":"x","loc-key":"two"}]})", false, "true", "", 0,
                  "localizedBodyKey", "one"},
             Case{"balance notice with a text", "application/x-zunt-checkbalance", R"({"loc-key":"topped"})", false,
                  "true", "", 0, "localizedBodyKey", "topped"},
             Case{"balance notice alone", "application/x-zunt-checkbalance", "", false, "false", "original", 0, "", ""},
             Case{"stream update without a group transport", "application/x-zunt-streamupdate", streamUpdate, false,
                  "false", "original", 0, "", ""},
             Case{"stream update", "application/x-zunt-streamupdate", streamUpdate, true, "true", streamUpdate, 0,
                  "contentType", "application/x-zunt-streamupdate"},
             Case{"stream update that does not parse", "application/x-zunt-streamupdate", "{", true, "none", "original",
                  0, "", ""},
             Case{"notification that does not parse", "application/x-zunt-disposition-notification", "{", false, "none",
                  "original", 0, "", ""},
             Case{"delete that does not parse", "application/x-zunt-delete-message+json", "[", false, "none",
                  "original", 0, "", ""},
             Case{"typing", "application/im-iscomposing+xml", "<isComposing/>", false, "false", "original", 0, "", ""},
             Case{"unknown type over a body", "application/x-other", "data", false, "none", "original", 0, "", ""},
         }) {
        host.groups = c.withGroups ? &groups : nullptr;
        host.refreshes.clear();
        transport.journal.clear();
        MessagePointer received = message(Direction::incoming, "sip:b@h");
        received->attributes.setText("body", "original");
        EXPECT_EQ(dispatch(received, c.type, c.body), c.result) << c.name;
        EXPECT_EQ(text(received->attributes.text("body")), c.messageBody) << c.name;
        EXPECT_EQ(received->attachments.size(), c.attachments) << c.name;
        if (*c.attribute) {
            EXPECT_EQ(text(received->attributes.text(c.attribute)), c.value) << c.name;
        }
        if (std::string(c.type) == "application/x-zunt-checkbalance") {
            EXPECT_EQ(host.refreshes, Journal{"a1"}) << c.name;
        }
        if (c.withGroups && std::string(c.result) == "true") {
            EXPECT_EQ(transport.journal, (Journal{R"(stream {"name":"Team"} )", "stream {} "})) << c.name;
        }
    }

    MessagePointer empty = message(Direction::incoming, "sip:b@h");
    EXPECT_EQ(dispatch(empty, "application/x-other", "data"), "none");
    EXPECT_EQ(text(empty->attributes.text("body")), "data") << "an unknown body fills an empty message";
}

TEST_F(IncomingFixture, AFileTransferWithoutURLWaitsAndKeepsItsPreview)
{
    MessagePointer received = message(Direction::incoming, "sip:b@h");
    ASSERT_EQ(dispatch(received, "application/x-zunt-filetransfer+json",
                       R"({"attachments":[{"filename":"a.png","encryption-key":"0g","preview":{"content":"AAAA"}},)"
                       R"({"content-type":"image/png","content-url":"https://f/1","encryption-key":"00ff",)"
                       R"("preview":{"content-type":"image/gif","content":"BBBB"}}]})"),
              "true");
    ASSERT_EQ(received->attachments.size(), 2);
    const Event::Attachment& waiting = received->attachments[0];
    EXPECT_EQ(waiting.status, 10) << "no download location";
    EXPECT_FALSE(waiting.getEncryptionKey()) << "a key that is not all hexadecimal is none";
    EXPECT_EQ(text(waiting.getOriginalFilename()), "a.png");
    qor::string type;
    waiting.getContentType()->format(type);
    EXPECT_EQ(text(type), "image/jpeg");
    ASSERT_TRUE(received->attachments[1].getEncryptionKey());
    EXPECT_EQ(received->attachments[1].getEncryptionKey()->size(), 2);
    EXPECT_EQ(transport.journal, (Journal{"preview image/jpeg AAAA", "preview image/gif BBBB"}));
}

// The JSON form keeps what its document says as a whole: of a key that repeats the last, texts decoded, and for a
// body refused anywhere, even after its attachments, no attachment and no stored preview.
TEST_F(IncomingFixture, AFileTransferBodyCountsAsAWholeDocument)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* messageBody;
        int attachments;
        const char* filename;
        int64_t length;
        Journal previews;
    };
    for (const Case& c : {
             Case{"repeated keys",
                  R"({"attachments":[{"filename":"x"}],"attachments":[{"filename":"n\u00e9\"","content-size":5,)"
                  R"("content-size":"6","content-url":"u","filename":"last"}],"body":"a","body":"b\nc"})",
                  "b\nc",
                  1,
                  "last",
                  -1,
                  {}},
             Case{"escaped texts",
                  R"({"body":"\ud83d\ude00","attachments":[{"filename":"n\u00e9\t","content-size":7,)"
                  R"("content-url":"u","preview":{"content":"AA\/A"}}]})",
                  "\xF0\x9F\x98\x80",
                  1,
                  "n\xC3\xA9\t",
                  7,
                  {"preview image/jpeg AA/A"}},
             Case{"attachments that are no array at last",
                  R"({"attachments":[{"content-url":"u","preview":{"content":"AAAA"}}],"attachments":5})",
                  "",
                  0,
                  "",
                  -1,
                  {}},
             Case{"a preview that is no object at last",
                  R"({"attachments":[{"content-url":"u","preview":{"content":"AAAA"},"preview":[{}]}]})",
                  "",
                  1,
                  "",
                  -1,
                  {}},
             Case{"attachments nested elsewhere",
                  R"({"x":{"attachments":[{"content-url":"u"}]},"y":[[],{}]})",
                  "",
                  0,
                  "",
                  -1,
                  {}},
             Case{"garbage after the document",
                  R"({"attachments":[{"content-url":"u","preview":{"content":"AAAA"}}],"body":"b"} x)",
                  "Invalid multimedia message",
                  0,
                  "",
                  -1,
                  {}},
             Case{"a member that fails after the attachments",
                  R"({"attachments":[{"content-url":"u","preview":{"content":"AAAA"}}],"other":[1,})",
                  "Invalid multimedia message",
                  0,
                  "",
                  -1,
                  {}},
             Case{"an item that fails",
                  R"({"attachments":[{"content-url":"u"},{"filename":"\ud800"}]})",
                  "Invalid multimedia message",
                  0,
                  "",
                  -1,
                  {}},
         }) {
        transport.journal.clear();
        MessagePointer received = message(Direction::incoming, "sip:b@h");
        EXPECT_EQ(dispatch(received, "application/x-zunt-filetransfer+json", c.body), "true") << c.name;
        EXPECT_EQ(text(received->attributes.text("body")), c.messageBody) << c.name;
        ASSERT_EQ(received->attachments.size(), c.attachments) << c.name;
        if (c.attachments == 1) {
            const Event::Attachment& attachment = received->attachments[0];
            EXPECT_EQ(text(attachment.getOriginalFilename()), c.filename) << c.name;
            EXPECT_EQ(attachment.getContentLength().value_or(-1), c.length) << c.name;
        }
        EXPECT_EQ(transport.journal, c.previews) << c.name;
    }
}

// The parties of the conversation: A wrote the message, B may delete only with the rights bit 1.
struct DeleteFixture : IncomingFixture
{
    DeleteFixture()
    {
        stream->insertParty(party("sip:a@h", 0));
        target = message(Direction::incoming, "sip:a@h");
        target->attributes.setText("transportId", "t1");
        target->attributes.setText("body", "secret");
        Event::Attachment first;
        first.setContentUrl("https://f/1");
        Event::Attachment second;
        second.setContentUrl("https://f/2");
        target->addAttachment(first);
        target->addAttachment(second);
        history.saveEvent(*target);
    }
    ~DeleteFixture() override { stream->markRemoved(true); }

    StreamPointer stream{new EventStream("single:b")};
    MessagePointer target;
};

TEST_F(DeleteFixture, DeletesFollowTheScopeTheSenderTheTrustAndTheRights)
{
    struct Case
    {
        const char* name;
        const char* request;
        Direction carrier;
        bool trusted;
        uint32_t rightsOfB;
        bool applied;
        const char* logLine;
        const char* effect;
    };
    const char* local = "not honoring the delete - it is local to sender sip:b@h \n";
    const char* other = "not honoring the delete - original sender sip:a@h differs from sip:b@h\n";
    for (const Case& c : {
             Case{"local, from another party", R"({"scope":"here","sms_id":"t1"})", Direction::incoming, true, 1, false,
                  local, "kept"},
             Case{"local, from the user's other device", R"({"scope":"here","sms_id":"t1"})", Direction::outgoing,
                  false, 0, true, "syncing deleting message t1\n", "soft"},
             Case{"B without trust or rights", R"({"sms_id":"t1"})", Direction::incoming, false, 2, false, other,
                  "kept"},
             Case{"B with the rights bit", R"({"scope":"everywhere","sms_id":"t1"})", Direction::incoming, false, 3,
                  true, "soft deleting message t1\n", "soft"},
             Case{"B trusted", R"({"sms_id":"t1"})", Direction::incoming, true, 0, true, "soft deleting message t1\n",
                  "soft"},
             Case{"one attachment", R"({"sms_id":"t1","content_url":"https://f/2"})", Direction::incoming, false, 1,
                  true, "removing attachment at index 1\n", "attachment"},
             Case{"one attachment, synced", R"([{"sms_id":"t1","content_url":"https://f/1"}])", Direction::outgoing,
                  false, 0, true, "syncing removing attachment at index 0\n", "attachment"},
             Case{"an attachment it does not have", R"({"sms_id":"t1","content_url":"https://f/9"})",
                  Direction::incoming, true, 0, false, "", "kept"},
             Case{"a message the history lacks", R"({"sms_id":"t9"})", Direction::incoming, true, 0, false, "", "kept"},
             Case{"everything, B without rights", R"({"delete_everything":"1"})", Direction::incoming, false, 0, false,
                  "", "kept"},
             Case{"everything, B with rights", R"({"delete_everything":"1"})", Direction::incoming, false, 1, true, "",
                  "stream"},
             Case{"everything, trusted", R"({"delete_everything":"1"})", Direction::incoming, true, 0, true, "",
                  "stream"},
             Case{"everything, from the user", R"({"delete_everything":"1","scope":"here"})", Direction::outgoing,
                  false, 0, true, "", "stream"},
             Case{"everything, local to B", R"({"delete_everything":"1","scope":"here"})", Direction::incoming, true, 1,
                  false, local, "kept"},
             Case{"neither id nor everything", R"({"scope":"everywhere"})", Direction::incoming, true, 1, false, "",
                  "kept"},
         }) {
        SCOPED_TRACE(c.name);
        int32_t index = 0;
        stream->insertParty(party("sip:b@h", c.rightsOfB), &index);
        stream->parties[index].setRights(c.rightsOfB);
        history.deletions.clear();
        MessagePointer carrier = message(c.carrier, "sip:b@h");
        carrier->sender = "sip:b@h";
        carrier->timestamp = 5000;
        if (c.trusted)
            carrier->properties["msgDeleteTrusted"].as_bool() = true;
        qor::json::value request;
        ASSERT_TRUE(request.parse(c.request));
        bool applied = false;
        qor_test::incident_recorder lines;
        if (request.kind() == qor::json::value_kind::array)
            applied = transport.handleDeleteRequest(request.get_array()[0].get_dict(), carrier);
        else
            applied = transport.handleDeleteRequest(request.get_dict(), carrier);
        EXPECT_EQ(applied, c.applied);
        const std::vector<qor_test::logged_entry> logged = lines.entries();
        if (*c.logLine) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].message, c.logLine);
        } else {
            EXPECT_TRUE(logged.empty());
        }
        const std::string effect = target->hidden                    ? "soft"
                                   : target->attachments.size() == 1 ? "attachment"
                                   : !history.deletions.empty()      ? "stream"
                                                                     : "kept";
        EXPECT_EQ(effect, c.effect);
        if (effect == "soft") {
            ASSERT_EQ(target->attributes.size(), 1) << "only the service id stays";
            EXPECT_EQ(text(target->attributes.text("transportId")), "t1");
            EXPECT_TRUE(target->attachments.empty());
        }
        if (effect == "stream") {
            const EventFilter& filter = history.deletions[0];
            EXPECT_EQ(text(*filter.streamKey), "single:b");
            EXPECT_EQ(text(*filter.accountId), "a1");
            EXPECT_DOUBLE_EQ(*filter.timestampBefore, 5000.001);
        }
        // The target as it was, for the next case.
        target->hidden = false;
        target->attachments.clear();
        for (const char* url : {"https://f/1", "https://f/2"}) {
            Event::Attachment again;
            again.setContentUrl(url);
            target->addAttachment(again);
        }
    }
}

TEST_F(DeleteFixture, AnEmptiedConversationGoesAndTheCarrierIsHidden)
{
    stream->insertParty(party("sip:b@h", 1));
    stream->lastEventId = 0;
    MessagePointer carrier = message(Direction::incoming, "sip:b@h");
    EXPECT_EQ(dispatch(carrier, "application/x-zunt-delete-message+json", R"([{"delete_everything":"1"}, 7])"),
              "false");
    EXPECT_TRUE(carrier->hidden);
    EXPECT_EQ(history.deletions.size(), 1u);
    EXPECT_EQ(history.deletedStreams, Journal{"single:b"});

    stream->lastEventId = 4;
    history.deletedStreams.clear();
    EXPECT_EQ(dispatch(carrier, "application/x-zunt-delete-message+json", R"({"delete_everything":"1"})"), "false");
    EXPECT_TRUE(history.deletedStreams.empty()) << "a visible event is left";
}

// An outgoing message to B and C with its IMDN id, sent to both.
struct NotificationFixture : IncomingFixture
{
    NotificationFixture()
    {
        sent = message(Direction::outgoing, "sip:b@h");
        sent->addRemoteUser(userAt("sip:c@h"));
        sent->attributes.setText("imdnId", "m1");
        sent->markSent("sip:b@h");
        sent->markSent("sip:c@h");
        history.saveEvent(*sent);
    }

    std::string statuses() const
    {
        std::string out;
        for (const auto& user : sent->remoteUsers)
            out += std::to_string(int(user.status));
        return out;
    }

    MessagePointer sent;
};

TEST_F(NotificationFixture, NotificationsMarkTheAcknowledgingParty)
{
    // 2024-01-01T00:00:10Z in seconds since 2001.
    constexpr double at = 725'760'010.0;
    struct Case
    {
        const char* name;
        const char* body;
        Direction carrier;
        const char* statuses;
    };
    for (const Case& c : {
             Case{"delivered",
                  R"({"message_id":"m1.x","delivery-notification":{"status":"delivered",)"
                  R"("datetime":"2024-01-01T00:00:10.000Z"}})",
                  Direction::incoming, "32"},
             Case{"no dot", R"({"message_id":"m1","delivery-notification":{"status":"delivered"}})",
                  Direction::incoming, "22"},
             Case{"another status", R"({"message_id":"m1.x","delivery-notification":{"status":"seen"}})",
                  Direction::incoming, "22"},
             Case{"named sender, displayed",
                  R"([{"message_id":" m1 .x","sender":"sip:c@h",)"
                  R"("display-notification":{"status":"displayed",)"
                  R"("datetime":"2024-01-01T01:00:10.000+01:00"}}, "x"])",
                  Direction::incoming, "24"},
             Case{"carried by an outgoing message",
                  R"({"message_id":"m1.x","delivery-notification":{)"
                  R"("status":"delivered"}})",
                  Direction::outgoing, "22"},
             Case{"an unknown message", R"({"message_id":"m2.x","delivery-notification":{"status":"delivered"}})",
                  Direction::incoming, "22"},
         }) {
        for (auto& user : sent->remoteUsers) {
            user.status = DeliveryStatus::sent;
            user.timeDelivered = user.timeRead = 0;
        }
        MessagePointer carrier = message(c.carrier, "sip:b@h");
        carrier->sender = "sip:b@h";
        carrier->properties["clockDiff"].as_real() = 2.0;
        EXPECT_EQ(dispatch(carrier, "application/x-zunt-disposition-notification", c.body), "false") << c.name;
        EXPECT_EQ(statuses(), c.statuses) << c.name;
        if (std::string(c.statuses) == "32") {
            EXPECT_DOUBLE_EQ(sent->remoteUsers[0].timeDelivered, at - 2.0) << c.name;
        }
        if (std::string(c.statuses) == "24") {
            EXPECT_DOUBLE_EQ(sent->remoteUsers[1].timeRead, at - 2.0) << c.name << ": the zone offset counts";
        }
    }
}

TEST_F(NotificationFixture, ANotificationForAnAlreadyDeliveredPartyChangesNothing)
{
    qor::json::dict notification;
    ASSERT_TRUE(notification.parse(R"({"message_id":"m1.x","delivery-notification":{"status":"delivered"}})"));
    const qor::dialable_address b = qor::dialable_address::parse("sip:b@h");
    EXPECT_TRUE(transport.handleDispositionNotification(notification, "a1", b, 0));
    const size_t saves = history.stored.size();
    EXPECT_FALSE(transport.handleDispositionNotification(notification, "a1", b, 0));
    EXPECT_EQ(history.stored.size(), saves) << "nothing to store";
    EXPECT_FALSE(transport.handleDispositionNotification(notification, "a2", b, 0)) << "another account";
}

TEST_F(IncomingFixture, NotificationBodiesCarryTheMessageAndItsTimes)
{
    StreamPointer group(new EventStream("gen:g"));
    group->attributes.setText("id", "g1");
    MessagePointer received = message(Direction::incoming, "sip:b@h", "gen:g");
    EXPECT_EQ(text(transport.makeDispositionNotification(IncomingBase::deliveredNotification, "m1.k", 725'760'010.0,
                                                         2.5, received)),
              R"({"delivery-notification":{"datetime":"2024-01-01T00:00:12.500Z","status":"delivered"},)"
              R"("message_id":"m1.k","stream_id":"g1","to":"sip:b@h"})");
    EXPECT_EQ(
        text(transport.makeDispositionNotification(IncomingBase::displayedNotification, "m1.k", {}, 1.5, received)),
        R"({"display-notification":{"clock_diff":1.5,"status":"displayed"},"message_id":"m1.k",)"
        R"("stream_id":"g1","to":"sip:b@h"})");
    EXPECT_EQ(text(transport.makeDispositionNotification(IncomingBase::displayedNotification, "m", {}, {},
                                                         message(Direction::incoming, "sip:c@h", ""))),
              R"({"display-notification":{"status":"displayed"},"message_id":"m","to":"sip:c@h"})");
    group->markRemoved(true);
}

// The account's user name and its custom properties come from the engine's settings document.
TEST(IncomingNotificationBodies, TheAccountGivesTheSenderNameAndTheCustomProperties)
{
    Registrator::test::Engine engine;
    TestIncoming transport(nullptr);
    transport.setAccount(engine.account(
        "a1", {{"username", "alice"}, {"customImdnProperties", "who=%account[username]%&to=over&app=x%20y"}}));
    EXPECT_EQ(text(transport.makeDispositionNotification(IncomingBase::displayedNotification, "m", {}, {},
                                                         message(Direction::incoming, "sip:b@h", ""))),
              R"({"app":"x y","display-notification":{"status":"displayed"},"from":"alice","message_id":"m",)"
              R"("to":"over","who":"alice"})");
}

TEST_F(IncomingFixture, LookupsFindReceivedMessagesInEitherDirectionMask)
{
    MessagePointer received = message(Direction::incoming, "sip:b@h");
    received->attributes.setText("transportId", "svc-1");
    history.saveEvent(*received);
    EXPECT_TRUE(transport.hasMessageWithTransportId("a1", "svc-1", 0));
    EXPECT_TRUE(transport.hasMessageWithTransportId("a1", "svc-1", 3));
    EXPECT_TRUE(transport.hasMessageWithTransportId("a1", "svc-1", 1));
    EXPECT_FALSE(transport.hasMessageWithTransportId("a1", "svc-1", 2)) << "no outgoing one";
    EXPECT_FALSE(transport.hasMessageWithTransportId("a2", "svc-1", 0));
    EXPECT_FALSE(transport.hasMessageWithTransportId("a1", "svc-2", 0));
    EXPECT_EQ(Softphone::Messaging::findMessageByTransportId(history, "a1", "svc-1", 1).get(), received.get());
    const auto& bounds = history.eventBounds.back();
    ASSERT_TRUE(bounds.limit);
    EXPECT_EQ(*bounds.limit, 1);
    EXPECT_EQ(bounds.order, Softphone::EventHistory::SortOrder::descending);
}

// Hostile bodies under every content type: none crashes, and the structured ones stay unread.
TEST_F(IncomingFixture, HostileBodiesEndInTheFailureResults)
{
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    const std::string big(16 * 1024 * 1024, 'x');
    const std::string badUtf8 = "{\"body\":\"\xC3\x28\xF0\x28\x8C\x28\"}";
    const std::string nul = std::string("{\"body\":\"a\0b\"}", 15);
    const std::string open = "--b\r\nX-Content-Url: u\r\n\r\nbody without an end";
    const std::string longId = R"({"message_id":")" + std::string(1024 * 1024, 'm') + R"(.x"})";
    const std::vector<std::string> structured = {"application/x-zunt-disposition-notification",
                                                 "application/x-zunt-streamupdate",
                                                 "application/x-zunt-delete-message+json"};
    TestGroups groups;
    host.groups = &groups;
    for (const std::string* body : std::vector<const std::string*>{&deep, &big, &badUtf8, &nul, &open, &longId}) {
        for (const char* type :
             {"application/x-zunt-filetransfer+json", "application/x-zunt-filetransfer", "text/plain",
              "application/x-zunt-disposition-notification", "application/x-zunt-streamupdate",
              "application/x-zunt-localized", "application/x-zunt-checkbalance", "application/im-iscomposing+xml",
              "application/x-zunt-delete-message+json", "application/octet-stream"}) {
            MessagePointer received = message(Direction::incoming, "sip:b@h");
            const std::string result = dispatch(received, type, *body);
            const bool unread = std::find(structured.begin(), structured.end(), std::string(type)) != structured.end();
            if ((body == &deep || body == &big) && unread) {
                EXPECT_EQ(result, "none") << type << " " << body->size();
            }
            if (body == &deep && std::string(type) == "application/x-zunt-filetransfer+json") {
                EXPECT_EQ(text(received->attributes.text("body")), "Invalid multimedia message");
            }
        }
    }
}

// The process loop under the manual clock, made before the transport that posts to it.
struct ManualLoop
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
};

// Typing states with their expiry on the loop; the callbacks journal "<key> <active>" and "received <sender>".
struct TypingStateFixture : ::testing::Test, ManualLoop, IncomingParts
{
    TypingStateFixture()
    {
        stream->parties.push_back(party("sip:b@h", 0));
        transport.mComposingCallback = [this](IncomingBase&, const InboundComposingInfo& info) {
            journal.push_back(words({text(info.getKey()), info.active ? "active" : "inactive"}));
        };
        transport.mMessageReceivedCallback = [this](IncomingBase&, MessagePointer received) {
            journal.push_back(words({"received", text(received->sender)}));
        };
    }
    ~TypingStateFixture() override { stream->markRemoved(true); }

    void typing(const char* state, const char* refresh = nullptr)
    {
        std::string body = "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">"
                           "<state>" +
                           std::string(state) + "</state>";
        if (refresh)
            body += "<refresh>" + std::string(refresh) + "</refresh>";
        body += "</isComposing>";
        EXPECT_EQ(dispatch(message(Direction::incoming, "sip:b@h"), "application/im-iscomposing+xml", body), "false");
    }

    StreamPointer stream{new EventStream("single:b")};
    Journal journal;
};

TEST_F(TypingStateFixture, TheLastIndicationSetsTheExpiry)
{
    typing("active");
    clock.advance(std::chrono::seconds(30));
    typing("active");
    EXPECT_EQ(transport.getActiveComposing().size(), 1);
    clock.advance(std::chrono::seconds(119));
    EXPECT_EQ(journal, (Journal{"single:b/sip:b@h active", "single:b/sip:b@h active"}));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(journal.back(), "single:b/sip:b@h inactive") << "120 s after the second";
    EXPECT_TRUE(transport.getActiveComposing().empty());
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(TypingStateFixture, RefreshZeroIdleAndAMessageEndTheState)
{
    typing("active", "0");
    EXPECT_EQ(journal, Journal{"single:b/sip:b@h active"}) << "reported as it came";
    EXPECT_TRUE(transport.getActiveComposing().empty());

    journal.clear();
    typing("active", "10");
    typing("idle");
    EXPECT_EQ(journal, (Journal{"single:b/sip:b@h active", "single:b/sip:b@h inactive"}));
    EXPECT_TRUE(transport.getActiveComposing().empty());
    clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(journal.size(), 2u) << "the cancelled expiry never runs";

    journal.clear();
    typing("active", "not a number");
    transport.onMessageReceived(message(Direction::incoming, "sip:b@h"));
    EXPECT_EQ(journal, (Journal{"single:b/sip:b@h active", "single:b/sip:b@h inactive", "received sip:b@h"}));
    clock.advance(std::chrono::seconds(200));
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(TypingStateFixture, AGoneTransportLeavesNoExpiryBehind)
{
    Journal late;
    {
        TestIncoming brief(&history, &host);
        brief.mComposingCallback = [&late](IncomingBase&, const InboundComposingInfo&) { late.push_back("call"); };
        InboundComposingInfo info;
        info.stream = stream;
        info.party.currentTransportUri = "sip:b@h";
        brief.onComposingIndication(info, 5);
        EXPECT_EQ(late.size(), 1u);
    }
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(late.size(), 1u);
}
} // namespace
