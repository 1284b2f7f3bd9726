// The conversation list model over a real history: which conversations each list shows and in what order, the
// per-list last event and unread counts, marking read, the look-ups by key and number, moved keys, the roles, and
// the entries' comparisons through the meta type; Qt's model tester watches every model.
#include "ConversationsTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/EventStreamsModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QVariant>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using EventHistory::EventType;

constexpr int missed = 2;

// Qt's model tester over each model, for the test's life.
class Testers
{
public:
    // Each tester checks its model at once and again on every change the model signals; with
    // Fatal, a broken rule ends the whole test program instead of failing one test. The models are
    // not owned, so declare them before the Testers object, which is then destroyed first.
    Testers(std::initializer_list<QAbstractItemModel*> models)
    {
        for (QAbstractItemModel* model : models)
            mTesters.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

private:
    // Held by pointer because a QObject can be neither copied nor moved, which the vector would
    // need.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> mTesters;
};

// Conversations of calls only (alice), messages only (bob), both (carol), only hidden events (dave), one in compose
// mode without events, and "legacy:calls"; carol's last event is the newest, then bob's, alice's, dave's.
class EventStreamsModelTest : public ::testing::Test
{
protected:
    EventStreamsModelTest()
    {
        aliceCall = history.call("sip:alice@example.com", Direction::incoming, 1000, missed);
        aliceCall2 = history.call("sip:alice@example.com", Direction::outgoing, 1100);
        bobMessage = history.message("sip:bob@example.com", Direction::incoming, 2000);
        // Hidden and newer than bob's visible message at 2000, so a search that forgot to skip
        // hidden events would return this one.
        bobHidden = history.message("sip:bob@example.com", Direction::incoming, 2100, true);
        carolCall = history.call("sip:carol@example.com", Direction::outgoing, 3000);
        carolMessage = history.message("sip:carol@example.com", Direction::incoming, 3100);
        // Hidden and carol's newest event: her last call must stay the one at 3000 and her last
        // event overall the message at 3100.
        carolHiddenCall = history.add(EventType::call, "sip:carol@example.com", Direction::incoming, 3200, true);
        daveHidden = history.add(EventType::message, "sip:dave@example.com", Direction::incoming, 500, true);
        compose = EventHistory::StreamPointer(new EventHistory::EventStream("gen:compose"));
        // Set by hand, since no event supplies a time; 100 puts this conversation below alice's
        // 1100 in the expected lists.
        compose->lastEventTimestamp = 100;
        compose->attributes.setText("StreamInComposeMode", "1");
        compose->store();
        legacy = EventHistory::StreamPointer(new EventHistory::EventStream("legacy:calls"));
        legacy->lastEventTimestamp = 0;
        legacy->store();
        // The last argument puts the call into the legacy conversation, so erin gets no row in any
        // expected list.
        legacyCall = history.add(EventType::call, "sip:erin@example.com", Direction::incoming, 5000, false, legacy);
        legacyCall->setCallResult(missed);
        legacyCall->store();
        // The order fixes the indexes that alice(), bob(), carol() and dave() use. The keys are
        // read from the stored events because the history makes them, so the tests assume no
        // particular text.
        for (const EventPointer& event : {aliceCall, bobMessage, carolCall, daveHidden})
            keys.push_back(std::string(event->streamKey.c_str()));
    }

    // The keys of the model's rows.
    static std::vector<std::string> rows(const EventStreamsModel& model)
    {
        // The keys keep the model's row order, so comparing the result with a list checks content
        // and order together.
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.entryAt(row).streamKey().toStdString());
        return out;
    }
    const std::string& alice() const { return keys[0]; }
    const std::string& bob() const { return keys[1]; }
    const std::string& carol() const { return keys[2]; }
    const std::string& dave() const { return keys[3]; }

    // Declared first and therefore destroyed last, after the event and stream pointers below have
    // let go of their objects.
    History history;
    EventPointer aliceCall, aliceCall2, bobMessage, bobHidden, carolCall, carolMessage, carolHiddenCall, daveHidden,
        legacyCall;
    EventHistory::StreamPointer compose, legacy;
    std::vector<std::string> keys;
};

TEST_F(EventStreamsModelTest, EachListShowsItsConversationsNewestFirstAndNeverTheLegacyCalls)
{
    struct Case
    {
        EventStreamType type;
        // The expected keys from top to bottom, without dave's. A type outside the enumeration,
        // such as 7, is expected to list nothing.
        std::vector<std::string> rows;
    };
    // Dave's conversation has no visible event, so no last-event time of its own: it is checked apart.
    const Case cases[] = {
        {EventStreamType::All, {carol(), bob(), alice(), "gen:compose"}},
        {EventStreamType::Calls, {carol(), alice()}},
        {EventStreamType::Messages, {carol(), bob(), "gen:compose"}},
        {EventStreamType(7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EventStreamsModel model(c.type);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // A copy, so that dave's key can be taken out before the comparison while the model keeps
        // its rows.
        std::vector<std::string> listed = rows(model);
        const auto daveRow = std::find(listed.begin(), listed.end(), dave());
        // One hidden message is enough for a row among all conversations, but not for one among
        // the messages.
        EXPECT_EQ(daveRow != listed.end(), c.type == EventStreamType::All);
        if (daveRow != listed.end())
            listed.erase(daveRow);
        // For All the model gives five rows; without dave's, carol (3100), bob (2000), alice
        // (1100) and compose (100) remain.
        EXPECT_EQ(listed, c.rows);
        EXPECT_EQ(model.type(), c.type);
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.entryAt(row).type, c.type);
            if (row > 0) {
                // Checks the stored times of neighbouring rows, dave's included, so his place is
                // covered here although the list above leaves it out. Equal times are accepted.
                EXPECT_GE(model.entryAt(row - 1).stream->lastEventTimestamp,
                          model.entryAt(row).stream->lastEventTimestamp);
            }
        }
    }

    // A refresh reads the history again, in one reset.
    EventStreamsModel model(EventStreamType::Messages);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const EventPointer zed = history.message("sip:zed@example.com", Direction::outgoing, 9000);
    // The new message is already in the history, but the model still shows carol, bob and compose
    // until refresh() is called.
    EXPECT_EQ(model.rowCount(), 3);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.entryAt(0).streamKey().toStdString(), std::string(zed->streamKey.c_str()));
}

TEST_F(EventStreamsModelTest, TheLastEventOfAListIsItsNewestVisibleEventOfItsType)
{
    EventStreamsModel all(EventStreamType::All);
    EventStreamsModel calls(EventStreamType::Calls);
    EventStreamsModel messages(EventStreamType::Messages);
    const Testers testers{&all, &calls, &messages};
    const auto key = [](const std::string& text) { return qor::array_const_ref<char>(text.c_str()); };
    // The conversation's own last event for the recents, which the history keeps as its newest visible one.
    EXPECT_EQ(all.entryForStream(key(carol())).lastEventId(), all.entryForStream(key(carol())).stream->lastEventId);
    // The message at 3100 wins over the hidden call at 3200.
    EXPECT_EQ(all.entryForStream(key(carol())).lastEventId(), carolMessage->eventId());
    EXPECT_EQ(calls.entryForStream(key(carol())).lastEventId(), carolCall->eventId());
    EXPECT_EQ(messages.entryForStream(key(carol())).lastEventId(), carolMessage->eventId());
    // The outgoing call at 1100 is newer than the missed one at 1000; direction and result play no
    // part in choosing the last event.
    EXPECT_EQ(calls.entryForStream(key(alice())).lastEventId(), aliceCall2->eventId());
    EXPECT_EQ(messages.entryForStream(key(bob())).lastEventId(), bobMessage->eventId());
    // Only hidden events, or none of the type.
    const EventStream daveAsCalls(all.entryForStream(key(dave())).stream, EventStreamType::Calls);
    // Built by hand from the stream because dave has no row in the calls or messages models; a
    // look-up there would give an entry without a conversation and would not exercise the search
    // through his events.
    const EventStream daveAsMessages(all.entryForStream(key(dave())).stream, EventStreamType::Messages);
    EXPECT_EQ(daveAsCalls.lastEventId(), 0u);
    EXPECT_EQ(daveAsMessages.lastEventId(), 0u);
    // Dave's conversation does hold a message, but a hidden one does not count.
    EXPECT_FALSE(daveAsMessages.hasMessageEvents());
    EXPECT_EQ(messages.entryForStream("gen:compose").lastEventId(), 0u);
    EXPECT_EQ(EventStream().lastEventId(), 0u);
}

TEST_F(EventStreamsModelTest, UnreadCountsFollowTheStoredCounterForAllAndTheEventsForTheOthers)
{
    const EventHistory::StreamPointer carolStream = history.stream(carol());
    // Seen up to the incoming message's time exactly: that one no longer counts.
    history.message("sip:carol@example.com", Direction::incoming, 3300);
    history.message("sip:carol@example.com", Direction::outgoing, 3400);
    history.call("sip:carol@example.com", Direction::incoming, 3500, missed);
    // After 3100 come a hidden call (3200), an incoming message (3300), an outgoing one (3400) and
    // a missed call (3500). Hidden and outgoing events do not count, which leaves one message and
    // one call.
    carolStream->lastSeenTimestamp = 3100;
    EXPECT_EQ(EventStreamUtils::unreadCount(carolStream, EventStreamType::Messages), 1);
    EXPECT_EQ(EventStreamUtils::unreadCount(carolStream, EventStreamType::Calls), 1);
    // The stored counter, whatever the events say.
    carolStream->unreadCount = 7;
    EXPECT_EQ(EventStreamUtils::unreadCount(carolStream, EventStreamType::All), 7);
    // A null conversation and, below, an unknown type both count as nothing unread.
    EXPECT_EQ(EventStreamUtils::unreadCount({}, EventStreamType::Messages), 0);
    EXPECT_EQ(EventStreamUtils::unreadCount(carolStream, EventStreamType(9)), 0);

    // The legacy calls count in the total.
    const EventHistory::StreamPointer aliceStream = history.stream(alice());
    const int aliceCalls = EventStreamUtils::unreadCount(aliceStream, EventStreamType::Calls);
    EXPECT_EQ(aliceCalls, 1);
    EXPECT_EQ(EventStreamUtils::unreadCount(legacy, EventStreamType::Calls), 1);
    // One call each from carol, alice and the legacy conversation makes 3; carol's stored counter
    // of 7 must not enter a total by type.
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::Calls), 1 + aliceCalls + 1);
    // Carol's seen time was changed on the shared object without a store, and the total has to
    // reflect it all the same.
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::Messages),
              EventStreamUtils::unreadCount(carolStream, EventStreamType::Messages) +
                  EventStreamUtils::unreadCount(history.stream(bob()), EventStreamType::Messages));
}

TEST_F(EventStreamsModelTest, MarkingReadStoresTheConversationSeenNowAndReportsOneChange)
{
    const EventHistory::StreamPointer bobStream = history.stream(bob());
    ASSERT_GT(EventStreamUtils::unreadCount(bobStream, EventStreamType::Messages), 0);
    // Lets the changes made by the fixture be reported before the journal is cleared; otherwise
    // they could be counted as reports of markRead().
    history.run();
    history.sdk.journal.clear();
    // The exact moment of marking is unknown, so the seen time is checked to lie between two
    // readings of the same clock.
    const double before = qor::time::absolute_time::now();
    EventStreamUtils::markRead(bobStream);
    EXPECT_GE(bobStream->lastSeenTimestamp, before);
    EXPECT_LE(bobStream->lastSeenTimestamp, qor::time::absolute_time::now());
    EXPECT_EQ(bobStream->storageState(), EventHistory::StorageState::stored);
    EXPECT_EQ(EventStreamUtils::unreadCount(bobStream, EventStreamType::Messages), 0);
    history.run();
    int changes = 0;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& line : history.sdk.journal)
        changes += line.rfind("observer onEventsChanged", 0) == 0 ? 1 : 0;
    EXPECT_EQ(changes, 1);
    // A null conversation must be accepted; the test only needs the call to return.
    EventStreamUtils::markRead({});

    EventStreamUtils::markAllRead();
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::Calls), 0);
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::Messages), 0);
    // This total comes from the stored counters, so marking read has to clear those as well as
    // move the seen time.
    EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::All), 0);
    // The legacy conversation is marked too, although no list shows it.
    EXPECT_GE(legacy->lastSeenTimestamp, before);
}

TEST_F(EventStreamsModelTest, LookUpsByKeyAndNumber)
{
    EventStreamsModel model(EventStreamType::All);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::vector<std::string> listed = rows(model);
    EXPECT_EQ(model.indexOfStream(qor::array_const_ref<char>(bob().c_str())),
              std::find(listed.begin(), listed.end(), bob()) - listed.begin());
    EXPECT_TRUE(model.containsStream(qor::array_const_ref<char>(bob().c_str())));
    // The conversation exists in the history, but the look-up covers only the model's rows, so it
    // answers as for an unknown key.
    EXPECT_EQ(model.indexOfStream("legacy:calls"), -1);
    EXPECT_FALSE(model.containsStream("single:nobody"));
    // A miss gives an entry without a conversation, with an invalid time and an empty key, but
    // still with the model's own type.
    const EventStream none = model.entryForStream("single:nobody");
    EXPECT_FALSE(none.stream);
    EXPECT_FALSE(none.lastEventTime.isValid());
    EXPECT_EQ(none.type, EventStreamType::All);
    EXPECT_EQ(none.streamKey(), QString());

    // A party listed twice gives two copies.
    const EventHistory::StreamPointer carolStream = history.stream(carol());
    ASSERT_EQ(carolStream->parties.size(), 1);
    const std::string number(carolStream->parties[0].currentTransportUri.c_str());
    EventHistory::StreamParty twin = carolStream->parties[0];
    // Only the generic address differs; both parties keep the same transport address, so one
    // number matches twice within one conversation.
    twin.genericUri = "sip:carol-twin@example.com";
    carolStream->addParty(twin);
    const QList<EventStream> found = model.entriesWithNumber(qor::array_const_ref<char>(number.c_str()));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].streamKey().toStdString(), carol());
    EXPECT_EQ(found[1].streamKey().toStdString(), carol());
    EXPECT_TRUE(model.entriesWithNumber("sip:nobody@example.com").isEmpty());
}

TEST_F(EventStreamsModelTest, ARematchedKeyIsReportedAndTheEntriesKeepTheirKeys)
{
    EventStreamsModel model(EventStreamType::All);
    const Testers testers{&model};
    EXPECT_FALSE(model.refreshStreamKeys()) << "every conversation is matched already";

    // A conversation stored under its address alone matches a new party now.
    const EventHistory::StreamPointer bare(new EventHistory::EventStream("single:sip:frank@example.com"));
    EventHistory::StreamParty party;
    party.genericUri = "sip:frank@example.com";
    party.currentTransportUri = "sip:frank@example.com";
    bare->addParty(party);
    // Below compose's 100, so the conversation sorts to the end, where back() finds it.
    bare->lastEventTimestamp = 50;
    bare->store();
    // The model was filled before this conversation was stored, so it has to read the history
    // again to list it.
    model.reload();
    const std::vector<std::string> before = rows(model);
    ASSERT_EQ(before.back(), "single:sip:frank@example.com");
    // True reports that a key has changed, but the rows keep their old keys until the next
    // reload(), so look-ups by the listed keys still work in between.
    EXPECT_TRUE(model.refreshStreamKeys());
    EXPECT_EQ(rows(model), before);
    model.reload();
    EXPECT_NE(rows(model).back(), "single:sip:frank@example.com");
}

TEST_F(EventStreamsModelTest, OnlyTheUserRoleOfAListRowHoldsAValue)
{
    EventStreamsModel model(EventStreamType::Calls);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::UserRole).isValid());
    // The list is flat: a row has no children, and a valid parent must therefore give 0.
    EXPECT_EQ(model.rowCount(model.index(0)), 0);
    // Row 0 is carol, whose last visible call is at 3000, and row 1 is alice, at 1100.
    const QVariant value = model.data(model.index(1), Qt::UserRole);
    // Checked first because value() on a variant that cannot be converted returns a default entry
    // instead of failing.
    ASSERT_TRUE(value.canConvert<EventStream>());
    EXPECT_EQ(value.value<EventStream>().streamKey().toStdString(), alice());
}

TEST_F(EventStreamsModelTest, EntriesAreEqualByKeyAndOrderedByTheirLastEventThroughTheMetaType)
{
    EventStreamsModel model(EventStreamType::All);
    const Testers testers{&model};
    // The order is carol, bob, alice, so rows 0 and 2 are taken.
    const EventStream carolEntry = model.entryAt(0);
    const EventStream aliceEntry = model.entryAt(2);
    // The same conversation under another type has a different last event, the call at 3000
    // instead of the message at 3100, yet must compare equal because only the key counts.
    const EventStream carolAsCalls(carolEntry.stream, EventStreamType::Calls);
    EXPECT_EQ(QVariant::fromValue(carolEntry), QVariant::fromValue(carolAsCalls));
    EXPECT_NE(QVariant::fromValue(carolEntry), QVariant::fromValue(aliceEntry));
    // QVariant reaches the entry's own operators through its meta type; without an ordering there
    // the result would be Unordered. Alice's 1100 comes before carol's 3100.
    EXPECT_EQ(QVariant::compare(QVariant::fromValue(aliceEntry), QVariant::fromValue(carolEntry)),
              QPartialOrdering::Less);
    EXPECT_EQ(QVariant::compare(QVariant::fromValue(carolEntry), QVariant::fromValue(aliceEntry)),
              QPartialOrdering::Greater);
    // The time of the last event, in local time.
    EXPECT_EQ(carolEntry.lastEventTime,
              QDateTime::fromSecsSinceEpoch(qint64(historyEpochInUnixSeconds + carolEntry.stream->lastEventTimestamp)));
    // QDateTime equality compares moments whatever their time zones, so the offset is checked
    // separately to show that the time is held as local time.
    EXPECT_EQ(carolEntry.lastEventTime.offsetFromUtc(), carolEntry.lastEventTime.toLocalTime().offsetFromUtc());
}
} // namespace
