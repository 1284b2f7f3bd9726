// The conversation row records and caches over a real history: the local date-time of an event in three time zones,
// dates and their separator texts, call recordings, the live URL-processed text, the shared event's references and
// its store on release, timestamps that the calendar cannot show, and the two caches.
#include "ConversationsTestSupport.h"
#include "EngineLogSink.h"

#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventCaches.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using EventHistory::EventType;

const std::string alice = "sip:alice@example.com";

class RecordsTest : public ::testing::TestWithParam<const char*>
{
protected:
    History history{GetParam()};
};

// A local date-time at the day's offset from today.
QDateTime localAt(int daysFromToday, int hour, int minute, int second)
{
    return QDateTime(QDate::currentDate().addDays(daysFromToday), QTime(hour, minute, second));
}

TEST_P(RecordsTest, AnEventIsShownAtItsWholeSecondInLocalTimeAndADateAtLocalMidnight)
{
    const QDateTime utc(QDate(2024, 3, 31), QTime(1, 30, 0, 750), QTimeZone::utc());
    const StreamEvent record(history.message(alice, Direction::incoming, historyTime(utc)));
    EXPECT_EQ(record.dateTime, QDateTime(QDate(2024, 3, 31), QTime(1, 30), QTimeZone::utc()));
    // The wall clock of the zone at that moment.
    EXPECT_EQ(record.dateTime.offsetFromUtc(), utc.toLocalTime().offsetFromUtc());
    EXPECT_EQ(record.dateTime.date(), utc.toLocalTime().date());
    EXPECT_EQ(record.dateTime.time(), QTime(utc.toLocalTime().time().hour(), utc.toLocalTime().time().minute()));
    EXPECT_EQ(record.dateTime.time().msec(), 0);
    EXPECT_EQ(record.dateTime.toUTC().time(), QTime(1, 30));

    const StreamEvent day(QDate(2024, 3, 31));
    EXPECT_FALSE(day.event);
    EXPECT_EQ(day.dateTime.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(day.dateTime, QDateTime(QDate(2024, 3, 31), QTime(0, 0)));
    EXPECT_EQ(day.messageText(), QString());
    EXPECT_FALSE(day.hasCallRecording());
    EXPECT_FALSE(day.hasUrlProcessedMessage());

    const StreamEvent divider;
    EXPECT_TRUE(divider.dateTime.isNull());
    EXPECT_FALSE(divider.event);
    EXPECT_EQ(divider.dateLabel(), GuiTranslate::translate("unread_messages"));
    EXPECT_EQ(divider.dateLabel(), QStringLiteral("Unread messages"));
}

TEST_P(RecordsTest, SeparatorsSayTodayYesterdayOrTheLongDate)
{
    struct Case
    {
        QDateTime local;
        QString label;
    };
    const QDate today = QDate::currentDate();
    const Case cases[] = {
        {localAt(0, 12, 0, 0), QStringLiteral("Today")},
        {localAt(0, 0, 0, 30), QStringLiteral("Today")},
        {localAt(-1, 23, 59, 59), QStringLiteral("Yesterday")},
        // Just after midnight still counts as that day.
        {localAt(-1, 0, 0, 30), QStringLiteral("Yesterday")},
        {localAt(-2, 0, 0, 30), QLocale().toString(today.addDays(-2), QLocale::LongFormat)},
        {localAt(-400, 9, 0, 0), QLocale().toString(today.addDays(-400), QLocale::LongFormat)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.toString(Qt::ISODate).toStdString());
        const StreamEvent record(history.message(alice, Direction::outgoing, historyTime(c.local)));
        EXPECT_EQ(record.dateTime, c.local);
        EXPECT_EQ(record.dateLabel(), c.label);
        EXPECT_EQ(StreamEvent(c.local.date()).dateLabel(), c.label);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, RecordsTest, ::testing::ValuesIn(zones));

class RecordTest : public ::testing::Test
{
protected:
    History history;
};

TEST_F(RecordTest, OnlyACallWithARecordingPathHasACallRecording)
{
    const std::filesystem::path file = history.offscreen.session.folder() / "recording.wav";
    qor::test::write_file(file, "RIFF");
    struct Case
    {
        const char* name;
        EventType type;
        EventHistory::Attribute recording;
        bool expected;
    };
    const Case cases[] = {
        {"call with a file", EventType::call, {0, qor::string(file.string().c_str())}, true},
        {"message with a file", EventType::message, {0, qor::string(file.string().c_str())}, false},
        {"call without one", EventType::call, {0, {}}, false},
        {"call with a data folder path",
         EventType::call,
         {EventHistory::Attribute::placeholders, qor::string("%data%/rec.wav")},
         true},
        {"call with an unknown folder",
         EventType::call,
         {EventHistory::Attribute::placeholders, qor::string("%nowhere%/rec.wav")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPointer event = history.add(c.type, alice, Direction::outgoing, 100);
        if (!c.recording.value.empty())
            event->attributes.set(qor::string("recording"), c.recording);
        EXPECT_EQ(StreamEvent(event).hasCallRecording(), c.expected);
    }
}

TEST_F(RecordTest, TheBodyAndTheUrlProcessedTextComeFromTheEvent)
{
    EventPointer event = history.message(alice, Direction::incoming, 100);
    event->attributes.setText("body", "Grüße, www.example.com");
    StreamEvent record(event);
    EXPECT_EQ(record.messageText(), QStringLiteral("Grüße, www.example.com"));
    EXPECT_FALSE(record.hasUrlProcessedMessage());
    EXPECT_EQ(record.urlProcessedMessage(), QString());

    record.setUrlProcessedMessage(QStringLiteral("first"));
    record.setUrlProcessedMessage(QStringLiteral("<a href='x'>zweite</a> ü"));
    EXPECT_TRUE(record.hasUrlProcessedMessage());
    EXPECT_EQ(record.urlProcessedMessage(), QStringLiteral("<a href='x'>zweite</a> ü"));
    // A copy sees the same event.
    EXPECT_EQ(StreamEvent(record).urlProcessedMessage(), record.urlProcessedMessage());

    // A value that is no text reads as empty, and still counts as present.
    event->properties["URL_PROCESSED_MESSAGE"].as_int64() = 5;
    EXPECT_TRUE(record.hasUrlProcessedMessage());
    EXPECT_EQ(record.urlProcessedMessage(), QString());
}

TEST_F(RecordTest, CopiesShareTheEventAndTheLastOneStoresItsChanges)
{
    EventPointer event = history.message(alice, Direction::incoming, 100);
    const uint32_t id = event->eventId();
    const int32_t alone = event->referenceCount();
    auto record = std::make_unique<StreamEvent>(event);
    EXPECT_EQ(event->referenceCount(), alone + 1);
    {
        const StreamEvent copy = *record;
        const QVariant carried = QVariant::fromValue(copy);
        EXPECT_EQ(event->referenceCount(), alone + 3);
        EXPECT_EQ(carried.value<StreamEvent>().event, event);
    }
    EXPECT_EQ(event->referenceCount(), alone + 1);

    event->attributes.setText("body", "changed");
    event->markModified();
    event = nullptr;
    record.reset();
    EXPECT_EQ(EventHistory::Event::findLive(id), nullptr);
    const EventPointer loaded = EventHistory::Event::fetch(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::string(loaded->attributes.text("body").c_str()), "changed");
}

TEST_F(RecordTest, ATimestampTheCalendarCannotShowGivesTheOriginAndOneLogLine)
{
    auto* sink = new softphone_test::EngineLogSink;
    Logging::setEnabled(true);
    history.sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    const QDateTime origin = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toLocalTime();
    const double cases[] = {std::numeric_limits<double>::quiet_NaN(), -1e300, 1e300};
    for (const double stamp : cases) {
        SCOPED_TRACE(stamp);
        sink->texts.clear();
        EventPointer event = history.message(alice, Direction::incoming, 100);
        event->timestamp = stamp;
        const StreamEvent record(event);
        EXPECT_EQ(record.dateTime, origin);
        EXPECT_FALSE(record.dateTime.isNull());
        EXPECT_EQ(record.dateLabel(), QLocale().toString(QDate(2001, 1, 1), QLocale::LongFormat));
        const std::vector<std::string> lines = sink->logged("Timestamp ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("event " + std::to_string(event->eventId())), std::string::npos) << lines[0];
        // The stored value stays as it was.
        EXPECT_TRUE(std::isnan(stamp) ? std::isnan(event->timestamp) : event->timestamp == stamp);

        // A conversation's last-event time alike, its key in the line.
        sink->texts.clear();
        const EventHistory::StreamPointer conversation = history.stream(std::string(event->streamKey.c_str()));
        ASSERT_TRUE(conversation);
        const double kept = conversation->lastEventTimestamp;
        conversation->lastEventTimestamp = stamp;
        const EventStream entry(conversation, EventStreamType::All);
        EXPECT_EQ(entry.lastEventTime, origin);
        const std::vector<std::string> streamLines = sink->logged("Timestamp ");
        ASSERT_EQ(streamLines.size(), 1u);
        EXPECT_NE(streamLines[0].find("stream " + std::string(event->streamKey.c_str())), std::string::npos);
        conversation->lastEventTimestamp = kept;
    }
    Logging::setCustomSink({});
}

TEST(EventAttachmentIdTest, IsOneWordOfEventThenAttachmentAndOrdersSo)
{
    const EventAttachmentId key{0x11223344u, 0xAABBCCDDu};
    EXPECT_EQ(key.word(), 0xAABBCCDD11223344ull);
    EXPECT_EQ(EventAttachmentId::fromWord(key.word()), key);
    EXPECT_LT((EventAttachmentId{1, 9}), (EventAttachmentId{2, 0}));
    EXPECT_LT((EventAttachmentId{2, 0}), (EventAttachmentId{2, 1}));
    EXPECT_FALSE((EventAttachmentId{2, 1}) < (EventAttachmentId{2, 1}));
}

TEST(StreamEventSizeCacheTest, MissingRowsReadAsWidthZeroAndInsertReplaces)
{
    StreamEventSizeCache cache;
    EXPECT_FALSE(cache.contains(3));
    EXPECT_EQ(cache.value(3).width, 0);
    EXPECT_FALSE(cache.value(3).size.isValid());
    EXPECT_FALSE(cache.value(3).labelSize.isValid());
    EXPECT_EQ(cache.labelSize(3), QSize(0, 0));

    cache.insert(3, 400, QSize(400, 60), QSize(300, 40));
    cache.insert(3, 500, QSize(500, 50), QSize());
    EXPECT_TRUE(cache.contains(3));
    EXPECT_EQ(cache.value(3).width, 500);
    EXPECT_EQ(cache.value(3).size, QSize(500, 50));
    EXPECT_FALSE(cache.labelSize(3).isValid());
    cache.clear();
    EXPECT_FALSE(cache.contains(3));
}

TEST(StreamEventAttachmentCacheTest, RecordsAreReplacedWholeAndACopyKeepsARemovedOne)
{
    softphone_test::OffscreenApplication offscreen;
    StreamEventAttachmentCache& cache = StreamEventAttachmentCache::instance();
    EXPECT_EQ(&cache, &StreamEventAttachmentCache::instance());
    EXPECT_EQ(cache.parent(), nullptr);
    const EventAttachmentId key{71, 2};
    QPixmap picture(4, 4);
    picture.fill(Qt::red);
    cache.insert(key, {"a.png", "second", "1kB", picture, ":/icon.svg"});
    cache.insert(key, {"b.png", "", "2kB", QPixmap(), ":/other.svg"});
    const CachedAttachmentInfo stored = cache.value(key);
    EXPECT_EQ(stored.displayName, QStringLiteral("b.png"));
    EXPECT_EQ(stored.secondText, QString());
    EXPECT_EQ(stored.sizeText, QStringLiteral("2kB"));
    EXPECT_TRUE(stored.thumbnail.isNull());
    EXPECT_EQ(stored.iconPath, QStringLiteral(":/other.svg"));

    // Removing what is not there changes nothing.
    const auto before = cache.entries();
    cache.remove({71, 3});
    EXPECT_EQ(cache.entries().keys(), before.keys());
    EXPECT_TRUE(cache.contains(key));

    const auto copy = cache.entries();
    cache.remove(key);
    EXPECT_FALSE(cache.contains(key));
    EXPECT_EQ(cache.value(key).displayName, QString());
    ASSERT_TRUE(copy.contains(key));
    EXPECT_EQ(copy.value(key).displayName, QStringLiteral("b.png"));
}
} // namespace
