// The stream events model over a real history: rows per filter and their order, date separators in three time
// zones, attachment, system-message and file-transfer rows, the unread divider, live additions and what they refuse,
// refreshing an attachment row with its previews, removing an event's rows, the last-seen row, roles and rows
// outside the model; Qt's model tester watches every model.
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "core/qor_thread_check.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEventCaches.h"
#include "Conversations/StreamEventsModel.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using EventHistory::EventType;

const std::string alice = "sip:alice@example.com";
const std::string bob = "sip:bob@example.com";
// This value goes to history.call as its last argument; in the filter cases the call made with it
// is the one that filter 4 keeps.
constexpr int missed = 2;

// A history time of a local date-time.
double at(QDate date, int hour, int minute = 0)
{
    // The QDateTime gets no zone, so it means the local zone in force at the call. The same date
    // and hour therefore give different instants in the zones of the parameterised tests, and call
    // and message times must be built after the History has been made.
    return historyTime(QDateTime(date, QTime(hour, minute)));
}

// The rows as "kind:event id[:attachment id][*]" for event rows (the star on the last attachment) and "|text" for
// separators.
std::vector<std::string> describe(const StreamEventsModel& model, const std::map<uint32_t, std::string>& names = {})
{
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Rows are read through data() with the user role rather than rowInfo(), so each
        // comparison of rows also covers the path by which a view gets its records.
        const StreamEventsRowInfo info = model.data(model.index(row), Qt::UserRole).value<StreamEventsRowInfo>();
        if (info.kind == StreamEventsRowKind::Separator) {
            out.push_back("|" + info.text.toStdString());
            // A separator has no event to name, so its text alone stands for it and the kind is
            // left out.
            continue;
        }
        const auto name = names.find(info.eventId);
        // An event missing from the names is written with its number, so a test can pass no names
        // at all and compare against ids.
        std::string text =
            std::to_string(info.kind) + ":" + (name == names.end() ? std::to_string(info.eventId) : name->second);
        // Attachment id 0 means the row stands for no attachment. An event 7 of kind 4 with
        // attachments 12 and 13 gives "4:7:12" and "4:7:13*".
        if (info.attachmentId)
            text += ":" + std::to_string(info.attachmentId);
        if (info.isLastAttachment)
            text += "*";
        out.push_back(text);
    }
    return out;
}

std::string longDate(QDate date)
{
    // The default locale formats the date, so the expected separator texts follow the machine's
    // language, and the tests don't depend on one spelling of a date. The model must use the same
    // long format for days other than today and yesterday.
    return QLocale().toString(date, QLocale::LongFormat).toStdString();
}

// The fixture keeps the testers while modelOf hands the model to its caller. A test's models are
// locals, so they go before the testers and the history, and the history outlives each model that
// reads from it.
class StreamEventsModelTest : public ::testing::Test
{
protected:
    // The model of the conversation of the event, with the tester watching it.
    std::unique_ptr<StreamEventsModel> modelOf(const EventPointer& event, EventsType filter, int32_t viewKind = 0)
    {
        auto model = std::make_unique<StreamEventsModel>(viewKind, filter);
        // The tester is attached before setStream, so it also watches the rows being filled in. In
        // fatal mode a broken model rule, such as an insert without its begin and end signals,
        // ends the process instead of failing one expectation.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        model->setStream(entryOf(event), filter);
        return model;
    }
    EventStream entryOf(const EventPointer& event)
    {
        // The entry is built from the event's streamKey, so any event of a conversation can open
        // it. The type All given here is what streamType() has to report later.
        return EventStream(history.stream(std::string(event->streamKey.c_str())), EventStreamType::All);
    }
    static std::string id(const EventPointer& event) { return std::to_string(event->eventId()); }

    History history;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(StreamEventsModelTest, EachFilterChoosesItsEventsAndItsOrder)
{
    const QDate day(2024, 5, 10);
    const EventPointer callIn = history.call(alice, Direction::incoming, at(day, 9));
    const EventPointer callOut = history.call(alice, Direction::outgoing, at(day, 10));
    const EventPointer callMissed = history.call(alice, Direction::incoming, at(day, 11), missed);
    const EventPointer messageIn = history.message(alice, Direction::incoming, at(day, 12));
    const EventPointer messageOut = history.message(alice, Direction::outgoing, at(day, 13));
    const std::map<uint32_t, std::string> names = {{callIn->eventId(), "callIn"},
                                                   {callOut->eventId(), "callOut"},
                                                   {callMissed->eventId(), "missed"},
                                                   {messageIn->eventId(), "in"},
                                                   {messageOut->eventId(), "out"}};
    // Everything seen: no divider.
    const EventHistory::StreamPointer conversation = history.stream(std::string(callIn->streamKey.c_str()));
    conversation->lastSeenTimestamp = at(day, 23);
    const std::string date = "|" + longDate(day);
    struct Case
    {
        int filter;
        std::vector<std::string> rows;
        bool newestFirst;
    };
    // Calls have kind 5 and messages kind 3. The call filters 1 to 4 put the newest event first
    // but keep the date above its rows, while the others run oldest first. For filter 3 the missed
    // call of 11:00 comes before the one of 9:00, as a missed call is incoming too, and the
    // outgoing one drops out.
    const Case cases[] = {
        {0, {date, "5:callIn", "5:callOut", "5:missed", "3:in", "3:out"}, false},
        {1, {date, "5:missed", "5:callOut", "5:callIn"}, true},
        {2, {date, "5:callOut"}, true},
        {3, {date, "5:missed", "5:callIn"}, true},
        {4, {date, "5:missed"}, true},
        {5, {date, "3:in", "3:out"}, false},
        {6, {date, "3:out"}, false},
        {7, {date, "3:in"}, false},
        {9, {date, "5:callIn", "5:callOut", "5:missed", "3:in", "3:out"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto model = modelOf(callIn, EventsType(c.filter));
        EXPECT_EQ(describe(*model, names), c.rows);
        EXPECT_EQ(model->isNewestFirst(), c.newestFirst);
        EXPECT_EQ(model->filter(), EventsType(c.filter));
        EXPECT_EQ(model->streamType(), EventStreamType::All);
    }
}

class StreamEventsZonesTest : public ::testing::TestWithParam<const char*>
{
protected:
    // The zone name is handed to the History as the fixture is built, before the test body works
    // out its first local time. GetParam can be used in a member initialiser because googletest
    // sets the parameter before it creates the fixture.
    History history{GetParam()};
};

TEST_P(StreamEventsZonesTest, EveryLocalDayStartsUnderItsSeparator)
{
    const QDate day(2024, 3, 30);
    // The last argument makes this message one that the model leaves out. It is the earliest of
    // the day, so the expected rows also show that the separator stands directly above the first
    // row that is shown.
    const EventPointer hidden = history.message(alice, Direction::outgoing, at(day, 7), true);
    const EventPointer first = history.message(alice, Direction::outgoing, at(day, 8));
    const EventPointer second = history.message(alice, Direction::outgoing, at(day, 12));
    // This message at 23:59 and the next one at 00:01 are two minutes apart but on two local days.
    // A model that split days by UTC would put them under one separator in a zone away from UTC.
    const EventPointer third = history.message(alice, Direction::outgoing, at(day, 23, 59));
    StreamEventsModel model(0, EventsType::AllEvents);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0) << "no conversation yet";
    const EventStream entry(history.stream(std::string(first->streamKey.c_str())), EventStreamType::Messages);
    model.setStream(entry, EventsType::AllEvents);
    EXPECT_EQ(model.streamType(), EventStreamType::Messages);
    const std::string date = "|" + longDate(day);
    const auto rowOf = [](const EventPointer& event) { return "3:" + std::to_string(event->eventId()); };
    EXPECT_EQ(describe(model), (std::vector<std::string>{date, rowOf(first), rowOf(second), rowOf(third)}));

    // The next local day, live and after a reload; today's separator says so.
    const EventPointer next = history.message(alice, Direction::outgoing, at(day.addDays(1), 0, 1));
    EXPECT_TRUE(model.addEvent(next->eventId()));
    const std::vector<std::string> expected = {
        date, rowOf(first), rowOf(second), rowOf(third), "|" + longDate(day.addDays(1)), rowOf(next)};
    EXPECT_EQ(describe(model), expected);
    // Loading the same entry again has to give the rows that live adding gave, so both ways of
    // placing separators must agree.
    model.setStream(entry, EventsType::AllEvents);
    EXPECT_EQ(describe(model), expected);
    const EventPointer today =
        history.message(alice, Direction::outgoing, historyTime(QDateTime(QDate::currentDate(), QTime(0, 0, 30))));
    EXPECT_TRUE(model.addEvent(today->eventId()));
    // The event is the last row, so the row before it is its separator. The vector is a temporary,
    // but it lives until the end of the full expression, so the element can still be compared.
    EXPECT_EQ(describe(model).end()[-2], "|Today");
}

TEST_P(StreamEventsZonesTest, NewCallsGoUnderTheTopSeparatorOrUnderANewOne)
{
    const QDate yesterday = QDate::currentDate().addDays(-1);
    // History times count in seconds, so this call is at 00:00:30, just inside yesterday. A day
    // boundary off by a minute or more would give it another separator.
    const EventPointer old = history.call(alice, Direction::outgoing, at(yesterday, 0, 0) + 30);
    StreamEventsModel model(1, EventsType::AllCalls);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setStream(EventStream(history.stream(std::string(old->streamKey.c_str())), EventStreamType::Calls),
                    EventsType::AllCalls);
    const auto rowOf = [](const EventPointer& event) { return "5:" + std::to_string(event->eventId()); };
    EXPECT_EQ(describe(model), (std::vector<std::string>{"|Yesterday", rowOf(old)}));
    const EventPointer morning = history.call(alice, Direction::incoming, at(QDate::currentDate(), 0, 1));
    // With the newest first, a call of a new day needs two rows at the top: the separator at row 0
    // and the call at row 1, both above yesterday's separator.
    EXPECT_TRUE(model.addEvent(morning->eventId()));
    EXPECT_EQ(describe(model), (std::vector<std::string>{"|Today", rowOf(morning), "|Yesterday", rowOf(old)}));
    const EventPointer later = history.call(alice, Direction::incoming, at(QDate::currentDate(), 0, 2));
    // Today's separator is already there, so the call goes in at row 1, beneath it and above the
    // call of 00:01. Inserting at row 0 would leave it above its own date.
    EXPECT_TRUE(model.addEvent(later->eventId()));
    EXPECT_EQ(describe(model),
              (std::vector<std::string>{"|Today", rowOf(later), rowOf(morning), "|Yesterday", rowOf(old)}));
    model.setStream(model.streamEntry(), EventsType::AllCalls);
    EXPECT_EQ(describe(model),
              (std::vector<std::string>{"|Today", rowOf(later), rowOf(morning), "|Yesterday", rowOf(old)}));
}

INSTANTIATE_TEST_SUITE_P(Zones, StreamEventsZonesTest, ::testing::ValuesIn(zones));

// An attachment of the content type, its file at the path when one is given.
EventHistory::Event::Attachment attachment(const char* type, const std::string& path = {})
{
    qor::mime::content_type parsed;
    // A parse failure is reported but doesn't stop the helper: the ASSERT macros need a function
    // that returns void, and this one returns the attachment.
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(type)));
    EventHistory::Event::Attachment made = EventHistory::Event::Attachment::create(parsed);
    if (!path.empty())
        made.setAttribute("contentPath", {0, qor::string(path.c_str())});
    return made;
}

TEST_F(StreamEventsModelTest, AttachmentsSystemMessagesAndTransfersGetTheirKinds)
{
    const QDate day(2024, 5, 10);
    const EventHistory::RemoteUser user = History::remoteUser(alice);
    EventPointer withThree = EventHistory::Event::create(EventType::message, user);
    withThree->direction = Direction::outgoing;
    withThree->timestamp = at(day, 9);
    for (const char* type : {"image/png", "audio/ogg", "application/pdf"})
        withThree->addAttachment(attachment(type));
    // The stream is set up before the event is stored, and modelOf later finds the conversation
    // through the event's streamKey.
    EventHistory::Event::ensureStream(withThree);
    withThree->store();
    ASSERT_EQ(withThree->attachments.size(), 3);
    EventPointer system = history.message(alice, Direction::incoming, at(day, 10));
    // The event stays an ordinary message by type; this attribute alone moves its row from kind 3
    // to kind 10. It is set after history.message has made the event, hence the second store.
    system->attributes.setText("systemMessage", "joined");
    system->store();
    const EventPointer transfer = history.add(EventType::fileTransfer, alice, Direction::incoming, at(day, 11));
    const EventHistory::StreamPointer conversation = history.stream(std::string(transfer->streamKey.c_str()));
    conversation->lastSeenTimestamp = at(day, 23);
    const auto model = modelOf(withThree, EventsType::AllEvents);
    const std::string three = id(withThree);
    // A message without text but with three attachments gives three rows of kind 4 and none of
    // kind 3. The star on the third shows that just the last one is marked as such, and the
    // transfer closes the list with kind 0.
    EXPECT_EQ(describe(*model),
              (std::vector<std::string>{"|" + longDate(day),
                                        "4:" + three + ":" + std::to_string(withThree->attachments[0].id),
                                        "4:" + three + ":" + std::to_string(withThree->attachments[1].id),
                                        "4:" + three + ":" + std::to_string(withThree->attachments[2].id) + "*",
                                        "10:" + id(system), "0:" + id(transfer)}));
    // Row 0 is the separator, so row 1 is the first attachment. Its record repeats the event's id,
    // time and direction, where 2 stands for outgoing, and leaves the text empty.
    const StreamEventsRowInfo& row = model->rowInfo(1);
    EXPECT_EQ(row.eventId, withThree->eventId());
    EXPECT_EQ(row.timestamp, withThree->timestamp);
    EXPECT_EQ(row.direction, 2);
    EXPECT_EQ(row.text, QString());
    EXPECT_LT(withThree->attachments[0].id, withThree->attachments[1].id);
    // The lookup by event returns one index for each of its rows, here three, so a caller must not
    // expect a single row per event.
    EXPECT_EQ(model->indexesForEvent(withThree->eventId()).size(), 3);
    StreamEvent found;
    ASSERT_TRUE(model->findStreamEvent(system->eventId(), found));
    EXPECT_EQ(found.event, system);
    EXPECT_FALSE(model->findStreamEvent(999999, found));
}

TEST_F(StreamEventsModelTest, TheUnreadDividerStandsOnceBeforeTheFirstUnseenIncomingMessage)
{
    const QDate day(2024, 5, 10);
    const EventPointer seen = history.message(alice, Direction::incoming, at(day, 9));
    const EventPointer own = history.message(alice, Direction::outgoing, at(day, 10));
    const EventPointer unseen = history.message(alice, Direction::incoming, at(day, 11));
    const EventPointer unseen2 = history.message(alice, Direction::incoming, at(day, 12));
    const EventHistory::StreamPointer conversation = history.stream(std::string(seen->streamKey.c_str()));
    // The last-seen time equals the first message's: that one is not newer.
    conversation->lastSeenTimestamp = seen->timestamp;
    const auto model = modelOf(seen, EventsType::AllEvents);
    const std::string date = "|" + longDate(day);
    // With the last-seen time at 9:00, the message of 9:00 is not later and the one of 10:00 is
    // later but outgoing, so neither gets the divider. The incoming one of 11:00 is the first that
    // does, and the one of 12:00 follows without another.
    const std::vector<std::string> expected = {
        date, "3:" + id(seen), "3:" + id(own), "|Unread messages", "3:" + id(unseen), "3:" + id(unseen2)};
    EXPECT_EQ(describe(*model), expected);
    // Once between two reloads: a new unseen message gets none.
    const EventPointer live = history.message(alice, Direction::incoming, at(day, 13));
    EXPECT_TRUE(model->addEvent(live->eventId()));
    EXPECT_EQ(describe(*model).back(), "3:" + id(live));
    EXPECT_EQ(model->rowCount(), int(expected.size()) + 1);

    // All seen: none; then a new unseen one after a reload gets it again.
    conversation->lastSeenTimestamp = live->timestamp;
    model->setStream(model->streamEntry(), EventsType::AllEvents);
    // The count is again six, but made up differently: the divider is gone and the live message
    // has joined, leaving the date and five messages.
    EXPECT_EQ(model->rowCount(), int(expected.size()));
    const EventPointer newest = history.message(alice, Direction::incoming, at(day, 14));
    EXPECT_TRUE(model->addEvent(newest->eventId()));
    // The reload before this found nothing unseen and placed no divider, so the first unseen
    // message added live brings its own. The divider is the last row but one, directly above that
    // message.
    EXPECT_EQ(describe(*model).end()[-2], "|Unread messages");

    // A calls view never shows it.
    conversation->lastSeenTimestamp = 0;
    // The third argument makes this a calls view. The last-seen time of 0 leaves all incoming
    // messages unseen and the filter lets them through, so the view kind alone keeps the divider
    // out.
    const auto calls = modelOf(seen, EventsType::AllEvents, 1);
    for (const std::string& row : describe(*calls))
        EXPECT_NE(row, "|Unread messages");
}

TEST_F(StreamEventsModelTest, AddingRefusesEventsThatAreNotThisModels)
{
    const QDate day(2024, 5, 10);
    const EventPointer mine = history.message(alice, Direction::outgoing, at(day, 9));
    const auto model = modelOf(mine, EventsType::AllMessages);
    const std::vector<std::string> before = describe(*model);
    const EventPointer other = history.message(bob, Direction::outgoing, at(day, 10));
    const EventPointer hidden = history.message(alice, Direction::outgoing, at(day, 11), true);
    const EventPointer call = history.call(alice, Direction::outgoing, at(day, 12));
    const EventPointer removed = history.message(alice, Direction::outgoing, at(day, 13));
    // The id is read while the event is still whole, as the refusal is tested with the id after
    // the event has been removed.
    const uint32_t removedId = removed->eventId();
    removed->markRemoved(false);
    // Each id fails for its own reason: another conversation, a hidden message, a call under a
    // messages filter, a removed event and an id no event has. The rows are compared after each
    // one, so a refusal that still left a separator behind would show.
    for (const uint32_t refused : {other->eventId(), hidden->eventId(), call->eventId(), removedId, 999999u}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(model->addEvent(refused));
        EXPECT_EQ(describe(*model), before);
    }
    StreamEventsModel empty(0, EventsType::AllEvents);
    QAbstractItemModelTester tester(&empty, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The event is a valid one here; the model refuses it because no conversation has been set.
    EXPECT_FALSE(empty.addEvent(mine->eventId()));
    EXPECT_EQ(empty.rowCount(), 0);
}

TEST_F(StreamEventsModelTest, RefreshingAnAttachmentRowDropsItsRecordAndMakesThePreviewsOfAReceivedPicture)
{
    const std::filesystem::path picture = history.offscreen.session.folder() / "photo.png";
    QImage image(720, 360, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    const EventHistory::RemoteUser user = History::remoteUser(alice);
    EventPointer received = EventHistory::Event::create(EventType::message, user);
    received->direction = Direction::incoming;
    received->timestamp = at(QDate(2024, 5, 10), 9);
    EventHistory::Event::Attachment photo = attachment("image/png", picture.string());
    photo.status = EventHistory::Event::Attachment::downloaded;
    received->addAttachment(photo);
    received->addAttachment(attachment("application/pdf"));
    EventHistory::Event::ensureStream(received);
    received->store();
    const EventHistory::StreamPointer conversation = history.stream(std::string(received->streamKey.c_str()));
    // The time equals the message's own, so no unread divider is added. That keeps the picture at
    // row 1 and the document at row 2, which the index numbers below rely on.
    conversation->lastSeenTimestamp = received->timestamp;
    const auto model = modelOf(received, EventsType::AllEvents);
    const uint32_t photoId = uint32_t(received->attachments[0].id);
    // A record is planted in the shared cache so that its removal can be seen. The cache is a
    // single instance keyed by event and attachment id, so it isn't tied to this model.
    StreamEventAttachmentCache::instance().insert({received->eventId(), photoId}, {"photo.png", "", "", {}, ""});
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    model->refreshRow(model->index(1));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_FALSE(StreamEventAttachmentCache::instance().contains({received->eventId(), photoId}));
    const EventHistory::Event::Attachment& made = received->attachments[0];
    // The numbers are the longest side of each preview. The picture is 720 by 360, so keeping its
    // shape gives 36 by 18 and 360 by 180, which is why the height is checked as half the width.
    for (const auto& [key, side] : {std::pair{"networkThumb", 36}, std::pair{"localThumb", 360}}) {
        SCOPED_TRACE(key);
        const EventHistory::Attribute& value = made.attributes.get(key);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix. The stored value keeps the %data% placeholder, and pathFromValue has to turn it
        // into a real path before the image can be loaded.
        EXPECT_EQ(std::string(value.value.c_str()).rfind("%data%/Attachments/Previews/att_", 0), 0u);
        const QImage preview(QtText::fromPath(EventHistory::Event::Attachment::pathFromValue(value)));
        EXPECT_EQ(preview.width(), side);
        EXPECT_EQ(preview.height(), side / 2);
    }
    EXPECT_FALSE(received->hasUnsavedChanges()) << "the event was stored";
    const std::string localThumb(made.attributes.text("localThumb").c_str());

    // Made once; a row of another kind is only redrawn.
    model->refreshRow(model->index(1));
    // An unchanged path shows that the second refresh kept the existing preview rather than making
    // another one.
    EXPECT_EQ(std::string(received->attachments[0].attributes.text("localThumb").c_str()), localThumb);
    model->refreshRow(model->index(2));
    EXPECT_FALSE(received->attachments[1].attributes.contains("localThumb"));
    model->refreshRow(model->index(0));
    // Four refreshes, of rows 1, 1, 2 and 0, give four signals: a row is redrawn even when it has
    // no preview to make, and a separator is no exception.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(StreamEventsModelTest, RemovingAnEventsRowsKeepsItsSeparatorAndItsRecord)
{
    const EventHistory::RemoteUser user = History::remoteUser(alice);
    EventPointer two = EventHistory::Event::create(EventType::message, user);
    two->direction = Direction::outgoing;
    two->timestamp = at(QDate(2024, 5, 10), 9);
    two->addAttachment(attachment("image/png"));
    two->addAttachment(attachment("image/png"));
    EventHistory::Event::ensureStream(two);
    two->store();
    const auto model = modelOf(two, EventsType::AllEvents);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_FALSE(model->isRowEventDeleted(model->index(1)));
    // Deleting in the history doesn't touch the model's rows: both are still found afterwards and
    // merely report their event as deleted. Taking them out is a separate step for the caller.
    ASSERT_TRUE(history.sdk.root->events->deleteEvents(qor::array_set<uint32_t>{two->eventId()}));
    const QModelIndexList rows = model->indexesForEvent(two->eventId());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(model->isRowEventDeleted(rows[0]));
    model->removeEventRows(rows);
    // The separator stays although its day has no rows left.
    EXPECT_EQ(describe(*model), std::vector<std::string>{"|" + longDate(QDate(2024, 5, 10))});
    StreamEvent kept;
    // The event's record outlives its rows, so a lookup by id still succeeds after the removal.
    EXPECT_TRUE(model->findStreamEvent(two->eventId(), kept));
    model->removeEventRows({});
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(StreamEventsModelTest, TheLastSeenRowIsTheOneSeenAtThatTimeElseTheNewestBeforeIt)
{
    const QDate day(2024, 5, 10);
    const EventPointer first = history.message(alice, Direction::incoming, at(day, 9));
    const EventPointer second = history.message(alice, Direction::incoming, at(day, 10));
    history.message(alice, Direction::incoming, at(day, 11));
    const EventHistory::StreamPointer conversation = history.stream(std::string(first->streamKey.c_str()));
    struct Case
    {
        // A last-seen time need not match an event. A minute after the second message still gives
        // row 2, as the third comes an hour later, and a minute before the first gives -1 because
        // nothing had been seen yet.
        double lastSeen;
        int row;
    };
    // Rows: separator, first, second, the divider where one is due, third.
    const Case cases[] = {{second->timestamp, 2},
                          {second->timestamp + 60, 2},
                          {first->timestamp, 1},
                          {first->timestamp - 60, -1},
                          {at(day, 23), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastSeen);
        conversation->lastSeenTimestamp = c.lastSeen;
        // View kind 1 leaves the unread divider out, so the three messages stand at rows 1, 2 and
        // 3 in each case and the expected numbers don't shift with the last-seen time.
        const auto model = modelOf(first, EventsType::AllEvents, 1);
        EXPECT_EQ(model->lastSeenRow(), c.row);
    }
    const auto model = modelOf(first, EventsType::AllMessages);
    // Setting an empty entry clears the rows of the conversation shown before, and the last-seen
    // row then has to be -1 rather than a stale number.
    model->setStream(EventStream(), EventsType::AllMessages);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->lastSeenRow(), -1);
    const EventHistory::StreamPointer quiet(new EventHistory::EventStream("gen:quiet"));
    quiet->lastEventTimestamp = 0;
    quiet->store();
    // A conversation that exists but has no events gives no rows at all, not even a date
    // separator.
    model->setStream(EventStream(quiet, EventStreamType::Messages), EventsType::AllEvents);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->lastSeenRow(), -1);
}

TEST_F(StreamEventsModelTest, OnlyTheUserRoleOfARowHoldsAValueAndRowsOutsideGiveEmptyRecords)
{
    const EventPointer event = history.message(alice, Direction::outgoing, at(QDate(2024, 5, 10), 9));
    const auto model = modelOf(event, EventsType::AllEvents);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_FALSE(model->data(model->index(1), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->data(model->index(1), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model->data(model->index(5), Qt::UserRole).isValid());
    EXPECT_FALSE(model->data(QModelIndex(), Qt::UserRole).isValid());
    // The model is a flat list: a row used as a parent has no children.
    EXPECT_EQ(model->rowCount(model->index(0)), 0);
    EXPECT_EQ(model->data(model->index(1), Qt::UserRole).value<StreamEventsRowInfo>().eventId, event->eventId());
#ifdef QT_NO_DEBUG
    // This part is compiled only with QT_NO_DEBUG, the setting that by default also turns Q_ASSERT
    // off. The model has two rows, so -1, the first number past the end and one far beyond are
    // tried, and each must give a record of zeros.
    for (const int row : {-1, 2, 100}) {
        const StreamEventsRowInfo& outside = model->rowInfo(row);
        EXPECT_EQ(outside.kind, 0);
        EXPECT_EQ(outside.eventId, 0u);
        EXPECT_EQ(outside.attachmentId, 0u);
    }
#endif
}
// The models and the conversation functions belong to the GUI thread: in the checked builds a call from another
// thread ends the process.
TEST(ConversationModelsThread, CallsFromAnotherThreadAreRefused)
{
#if QOR_THREAD_CHECKS
    // The threadsafe style runs the test program anew for each death test instead of continuing
    // from a fork, which matters here because the statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    softphone_test::OffscreenApplication offscreen;
    StreamEventsModel events(0, EventsType::AllEvents);
    EventStreamsModel streams(EventStreamType::All);
    // The thread is joined before the lambda returns, so the models captured by reference outlive
    // the call made on them.
    const auto onAnotherThread = [](auto call) { std::thread(call).join(); };
    // The statement runs in a child process, which has to die with this text in its error output.
    // The models of the parent process are untouched.
    EXPECT_DEATH(onAnotherThread([&] { events.rowCount(); }), "StreamEventsModel::rowCount runs on the GUI thread");
    EXPECT_DEATH(onAnotherThread([&] { events.addEvent(1); }), "StreamEventsModel::addEvent runs on the GUI thread");
    EXPECT_DEATH(onAnotherThread([&] { streams.reload(); }), "EventStreamsModel::reload runs on the GUI thread");
    EXPECT_DEATH(onAnotherThread([] { EventStreamUtils::markAllRead(); }),
                 "EventStreamUtils::markAllRead runs on the GUI thread");
    // The same call on the thread that made the model goes through, so the check tells threads
    // apart instead of refusing every call.
    EXPECT_EQ(events.rowCount(), 0);
#else
    GTEST_SKIP() << "thread checks are in the checked builds only";
#endif
}
} // namespace
