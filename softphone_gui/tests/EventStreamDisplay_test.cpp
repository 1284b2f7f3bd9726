// The display texts of a conversation entry over a real history: names, initials and colours, pictures, numbers,
// the last event's text and call icon, and its time.
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/EventStreamsModel.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"

#include "ContactPictureTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>

#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using EventHistory::EventType;

const QString icons = QStringLiteral(":/Images/Resources/Images/EventStream/");

EventHistory::StreamParty party(const char* name, const char* uri)
{
    EventHistory::StreamParty made;
    made.genericUri = uri;
    made.currentTransportUri = uri;
    made.displayName = name;
    return made;
}

EventHistory::StreamParty me(const char* name, const char* uri)
{
    EventHistory::StreamParty made = party(name, uri);
    made.attributes.setText("isMe", "1");
    return made;
}

// A conversation of the key with the parties and attributes, not stored.
EventHistory::StreamPointer conversation(const char* key, std::vector<EventHistory::StreamParty> parties,
                                         std::vector<std::pair<const char*, const char*>> attributes = {})
{
    EventHistory::StreamPointer made(new EventHistory::EventStream(key));
    for (const EventHistory::StreamParty& each : parties)
        made->parties.push_back(each);
    for (const auto& [key_, value] : attributes)
        made->attributes.setText(key_, value);
    return made;
}

class EventStreamDisplayTest : public ::testing::Test
{
protected:
    History history;
};

TEST_F(EventStreamDisplayTest, NamesInitialsColoursAndNumbersOfEachKindOfConversation)
{
    struct Row
    {
        const char* what;
        EventHistory::StreamPointer stream;
        QString name;
        bool hasName;
        QString initials;
        QString numbers;
        QString copyable;
    };
    const std::vector<Row> rows = {
        {"no party", conversation("gen:none", {}), "No Stream Party", false, "--", "", "No Stream Party"},
        {"Bob", conversation("single:sip:bob@h", {party("Bob", "sip:bob@h")}), "Bob", true, "B", "sip:bob@h",
         "sip:bob@h"},
        {"digits", conversation("single:12345", {party("12345", "12345")}), "12345", false, "12", "12345", "12345"},
        {"with me", conversation("gen:two", {me("Me Myself", "sip:me@h"), party("Carol Ann", "+1 (201) 555-0100")}),
         "Carol Ann", true, "CA", "+12015550100", "+12015550100"},
        {"group",
         conversation("gen:group", {party("Dan", "sip:dan@h"), party("Eve", "sip:eve@h")},
                      {{"name", "Team Room"}, {"owningAccountId", "a1"}}),
         "Team Room", true, "TR", "sip:dan@h, sip:eve@h", "sip:dan@h, sip:eve@h"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const EventStream entry(row.stream, EventStreamType::All);
        EXPECT_EQ(entry.displayName(), row.name);
        EXPECT_EQ(EventStreamUtils::displayName(*row.stream), row.name);
        EXPECT_EQ(entry.hasNameText(), row.hasName);
        if (row.stream->parties.empty())
            EXPECT_EQ(entry.initials(), row.initials);
        else
            EXPECT_EQ(entry.initials(), ContactUtils::initials(row.name));
        EXPECT_EQ(entry.numbers(), row.numbers);
        EXPECT_EQ(entry.copyableNumbers(), row.copyable);
    }
    const EventStream none(rows[0].stream, EventStreamType::All);
    EXPECT_EQ(none.initialsColors(), qMakePair(QStringLiteral("#515354"), QStringLiteral("#DADBDC")));
    const EventStream bob(rows[1].stream, EventStreamType::All);
    EXPECT_EQ(bob.initialsColors(), ContactUtils::initialsColorsOfParty(rows[1].stream->parties[0]));
    EXPECT_FALSE(bob.initialsColors().first.isEmpty());

    // The empty entry shows nothing.
    const EventStream empty;
    EXPECT_TRUE(empty.displayName().isEmpty());
    EXPECT_FALSE(empty.hasNameText());
    EXPECT_TRUE(empty.numbers().isEmpty());
    EXPECT_TRUE(empty.lastEventText().isEmpty());
}

TEST_F(EventStreamDisplayTest, APartylessConversationTakesItsNumbersFromItsLastEvent)
{
    EventPointer call = history.call("sip:frank@example.com", Direction::incoming, 1000);
    EventHistory::StreamPointer stream = history.stream(call->streamKey.c_str());
    ASSERT_TRUE(stream);
    stream->parties.clear();
    const EventStream entry(stream, EventStreamType::All);
    // The number as the history keeps the event's party.
    ASSERT_FALSE(call->remoteUsers.empty());
    EXPECT_EQ(entry.numbers(), QtText::fromUtf8(call->remoteUsers[0].transportUri));
    EXPECT_FALSE(entry.numbers().isEmpty());
    EXPECT_EQ(entry.copyableNumbers(), QStringLiteral("No Stream Party"));

    const EventStream bare(conversation("gen:bare", {}), EventStreamType::All);
    EXPECT_TRUE(bare.numbers().isEmpty());
}

TEST_F(EventStreamDisplayTest, PicturesOfGroupsOfOnePartyAndOfSeveral)
{
    const EventStream group(conversation("gen:g1", {party("Dan", "sip:dan@h")},
                                         {{"owningAccountId", "a1"}, {"avatarPath", "/pictures/team.png"}}),
                            EventStreamType::All);
    EXPECT_EQ(group.avatarPath(), QStringLiteral("/pictures/team.png"));

    // A group without a picture of its own: the placeholder resolution of an empty value, as the history gives it.
    EventHistory::Attribute empty;
    empty.type = EventHistory::Attribute::placeholders;
    const EventStream bareGroup(conversation("gen:g2", {party("Dan", "sip:dan@h")}, {{"owningAccountId", "a1"}}),
                                EventStreamType::All);
    EXPECT_EQ(bareGroup.avatarPath(), QtText::fromPath(EventHistory::Event::Attachment::pathFromValue(empty)));

    const EventStream two(conversation("gen:two", {party("Dan", "sip:dan@h"), party("Eve", "sip:eve@h")}),
                          EventStreamType::All);
    EXPECT_TRUE(two.avatarPath().isEmpty());

    const EventStream stranger(conversation("single:sip:zed@h", {party("Zed", "sip:zed@h")}), EventStreamType::All);
    EXPECT_TRUE(stranger.avatarPath().isEmpty());

    const softphone_test::ContactWithPicture jane(history.sdk, "Jane Roe", softphone_test::contactPicture());
    EventHistory::StreamParty linked = party("Jane Roe", "sip:jane@h");
    linked.contactId = "c1";
    linked.contactSource = "a";
    const EventStream one(conversation("single:sip:jane@h", {linked}), EventStreamType::All);
    EXPECT_TRUE(one.avatarPath().endsWith(QStringLiteral("c1picture.png"))) << one.avatarPath().toStdString();
}

TEST_F(EventStreamDisplayTest, TheLastEventsTextAndCallIconByKindResultAndDirection)
{
    struct Row
    {
        int32_t result;
        Direction direction;
        QString text;
        QString icon;
    };
    const std::vector<Row> rows = {
        {1, Direction::incoming, "Incoming Call", "callIndicatorIncoming.png"},
        {1, Direction::outgoing, "Outgoing Call", "callIndicatorIncoming.png"},
        {2, Direction::incoming, "Missed", "callIndicatorMissed.png"},
        {2, Direction::outgoing, "Missed", "callIndicatorMissed.png"},
        {4, Direction::incoming, "Rejected", "callIndicatorMissed.png"},
        {8, Direction::incoming, "Incoming Call", "callIndicatorOutgoing.png"},
        {8, Direction::outgoing, "Outgoing Call", "callIndicatorOutgoing.png"},
        {256, Direction::incoming, "Forwarded", "callIndicatorOutgoing.png"},
        {1024, Direction::incoming, "Answered elsewhere", "callIndicatorIncoming.png"},
        {2048, Direction::incoming, "Transferred", "callIndicatorIncoming.png"},
        {2048, Direction::outgoing, "Transferred", "callIndicatorOutgoing.png"},
        {0, Direction::incoming, "Incoming Call", "callIndicatorMissed.png"},
        {0, Direction::outgoing, "Outgoing Call", "callIndicatorOutgoing.png"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.result << " " << int(row.direction));
        const std::string address = "sip:caller" + std::to_string(++n) + "@example.com";
        const EventPointer call = history.call(address, row.direction, 1000, row.result);
        const EventStream entry(history.stream(call->streamKey.c_str()), EventStreamType::All);
        EXPECT_EQ(entry.lastEventText(), row.text);
        EXPECT_EQ(entry.callIndicatorImage(), icons + row.icon);
    }

    const EventPointer message = history.message("sip:writer@example.com", Direction::incoming, 1000);
    message->attributes.setText("body", "\n\nhello\nworld");
    message->store();
    const EventStream written(history.stream(message->streamKey.c_str()), EventStreamType::All);
    EXPECT_EQ(written.lastEventText(), QStringLiteral("hello"));
    EXPECT_TRUE(written.callIndicatorImage().isEmpty());

    const EventPointer blank = history.message("sip:blank@example.com", Direction::incoming, 1000);
    EXPECT_TRUE(EventStream(history.stream(blank->streamKey.c_str()), EventStreamType::All).lastEventText().isEmpty());

    const EventPointer file = history.add(EventType::fileTransfer, "sip:sender@example.com", Direction::incoming, 1000);
    EXPECT_EQ(EventStream(history.stream(file->streamKey.c_str()), EventStreamType::All).lastEventText(),
              QStringLiteral("Other"));

    // Without an event of the list's type.
    const EventHistory::StreamPointer compose = conversation("gen:compose", {party("Gus", "sip:gus@h")});
    EXPECT_EQ(EventStream(compose, EventStreamType::Messages).lastEventText(), QStringLiteral("No messages…"));
    EXPECT_EQ(EventStream(compose, EventStreamType::All).lastEventText(), QStringLiteral("No Last Event…"));
    EXPECT_EQ(EventStream(compose, EventStreamType::Calls).lastEventText(), QStringLiteral("No Last Event…"));
    EXPECT_TRUE(EventStream(compose, EventStreamType::All).callIndicatorImage().isEmpty());
}

TEST_F(EventStreamDisplayTest, TheLastEventsTimeAgainstNow)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = GuiUtils::applicationLocale();
    struct Row
    {
        QDateTime when;
        QString expected;
    };
    const QDateTime yesterday = now.addDays(-1);
    const QDateTime before = now.addDays(-3);
    const std::vector<Row> rows = {
        {now, locale.toString(now.time(), QLocale::ShortFormat)},
        {yesterday, QStringLiteral("Yesterday at %1").arg(locale.toString(yesterday.time(), QLocale::ShortFormat))},
        {before, locale.toString(before.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     locale.toString(before.time(), QLocale::ShortFormat)},
    };
    for (const Row& row : rows) {
        EventStream entry(conversation("gen:time", {party("Hal", "sip:hal@h")}), EventStreamType::All);
        entry.lastEventTime = row.when;
        EXPECT_EQ(entry.lastEventTimeText(), row.expected);
    }
}
} // namespace
