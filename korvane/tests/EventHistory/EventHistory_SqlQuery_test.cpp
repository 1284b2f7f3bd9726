// Reading the history database: filters, pages in (timestamp, id) order, counts, distinct values, live objects
// handed out as they are, and the answers of failed lookups.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::userAt;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

// Forty events over four streams, written through the storage and let go, so that every query reads rows.
// Event i (1 to 40): time 100 + i, stream "single:<party>" of party i % 4, a message (a call every fifth),
// incoming when odd, account "acc" + i % 2, hidden every tenth, attribute "n" = i.
class SqlQuery : public ::testing::Test
{
protected:
    // The parties after the first carry characters with a meaning of their own in SQL text or in a
    // LIKE pattern: a percent sign, an underscore, and a quote with a backslash. The filter cases
    // below depend on these spellings.
    static constexpr const char* parties[] = {"sip:ann@example.com", "sip:50%off@example.com", "sip:a_b@example.com",
                                              "sip:o'neil\\x@example.com"};

    // A new file numbers its events from 1, so saving in loop order makes each event's id equal to
    // its i. The tests rely on that whenever they compare ids with conditions on i.
    SqlQuery()
    {
        mStorage.reset(new SqlStorage(mPath, false, true, {}));
        for (uint32_t i = 1; i <= 40; ++i) {
            EventPointer<Event> event =
                Event::create(i % 5 == 0 ? EventType::call : EventType::message, userAt(parties[i % 4]));
            event->timestamp = 100 + i;
            event->direction = i % 2 ? Direction::incoming : Direction::outgoing;
            event->accountId = i % 2 ? "acc1" : "acc0";
            event->hidden = i % 10 == 0;
            event->attributes.setText("n", std::to_string(i).c_str());
            if (i % 3 == 0)
                event->attributes.setText("tag", i % 2 ? "odd" : "even");
            if (i == 7) {
                event->attachments.push_back({});
                event->attachments[0].attributes.setText("contentType", "image/png");
            }
            Event::ensureStream(event);
            EXPECT_TRUE(mStorage->saveEvent(*event));
        }
        // Each handle ends with its turn of the loop. An event still alive here would later be
        // handed out from memory, and the tests would no longer show what was read from the rows.
        EXPECT_EQ(Event::liveCount(), 0);
        EXPECT_EQ(EventStream::liveCount(), 0);
    }

    // Ids come back in the order of the result, so comparing the vectors checks the sorting as
    // well as the selection.
    std::vector<uint32_t> ids(const EventFilter& filter, const EventQueryBounds& bounds = {})
    {
        EventQueryResult result;
        EXPECT_TRUE(mStorage->queryEvents(result, filter, bounds));
        std::vector<uint32_t> out;
        for (const EventQueryEntry& entry : result.entries)
            out.push_back(entry.event->eventId());
        return out;
    }
    // The model answer, worked out without the database. It runs upwards from 1, and since times
    // rise with ids that is also the (timestamp, id) order.
    static std::vector<uint32_t> where(const std::function<bool(uint32_t)>& test)
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 1; i <= 40; ++i)
            if (test(i))
                out.push_back(i);
        return out;
    }
    static qor::string key(int party) { return qor::string("single:").append(parties[party]); }

    // Members are destroyed in reverse order: the storage goes before the folder that holds its
    // file, and the message loop goes last. mPath is built from mFolder and has to stay below it.
    qor::message_loop mLoop;
    qor::test::temp_folder mFolder;
    qor::filesystem2::path mPath = test::pathOf(mFolder / "eventHistory.db");
    std::unique_ptr<SqlStorage> mStorage;
};

TEST_F(SqlQuery, EveryEventFilterConditionSelectsItsEvents)
{
    // Without values the condition asks only that the attribute exists; with values, one of them
    // has to match. The prefix filter differs: without values it excludes nothing.
    const auto with = [](const char* k, std::vector<const char*> values = {}) {
        AttributeCondition condition{qor::string(k), {}};
        for (const char* v : values)
            condition.values.push_back(qor::string(v));
        return condition;
    };
    struct Case
    {
        const char* name;
        std::function<void(EventFilter&)> set;
        std::function<bool(uint32_t)> expected;
    };
    // The time limits differ at their edges. Event 10 has time 110 and passes a lower limit of
    // 110.00004, being less than 0.0001 s short of it. timestampAfter 130 leaves out event 30,
    // whose time is exactly 130, and timestampBefore 103 leaves out event 3 in the same way.
    const Case cases[] = {
        {"everything", [](EventFilter&) {}, [](uint32_t) { return true; }},
        {"stream", [](EventFilter& f) { f.streamKey = key(1); }, [](uint32_t i) { return i % 4 == 1; }},
        {"stream with a quote and a backslash", [](EventFilter& f) { f.streamKey = key(3); },
         [](uint32_t i) { return i % 4 == 3; }},
        {"type", [](EventFilter& f) { f.eventType = 1; }, [](uint32_t i) { return i % 5 == 0; }},
        {"from: 0.0001 s of tolerance", [](EventFilter& f) { f.timestampFrom = 110.00004; },
         [](uint32_t i) { return i >= 10; }},
        {"after", [](EventFilter& f) { f.timestampAfter = 130; }, [](uint32_t i) { return i > 30; }},
        {"before", [](EventFilter& f) { f.timestampBefore = 103; }, [](uint32_t i) { return i < 3; }},
        {"ids",
         [](EventFilter& f) {
             f.eventIds = {3, 5, 99};
         },
         [](uint32_t i) { return i == 3 || i == 5; }},
        {"account", [](EventFilter& f) { f.accountId = qor::string("acc0"); }, [](uint32_t i) { return i % 2 == 0; }},
        {"direction", [](EventFilter& f) { f.directionMask = 2; }, [](uint32_t i) { return i % 2 == 0; }},
        {"hidden", [](EventFilter& f) { f.hidden = true; }, [](uint32_t i) { return i % 10 == 0; }},
        {"attribute exists", [&](EventFilter& f) { f.withAttributes.push_back(with("tag")); },
         [](uint32_t i) { return i % 3 == 0; }},
        {"attribute value",
         [&](EventFilter& f) {
             // The values are alternatives. No event is tagged "none", so "odd" decides alone and
             // picks 3, 9, 15 and so on up to 39.
             f.withAttributes.push_back(with("tag", {"odd", "none"}));
         },
         [](uint32_t i) { return i % 3 == 0 && i % 2; }},
        {"without attribute", [&](EventFilter& f) { f.withoutAttributes.push_back(with("tag", {"odd"})); },
         [](uint32_t i) { return !(i % 3 == 0 && i % 2); }},
        {"with and without one key",
         [&](EventFilter& f) {
             // Both conditions have to hold at once, which no event can satisfy. If one displaced
             // the other because the key is the same, tagged or untagged events would come back.
             f.withAttributes.push_back(with("tag"));
             f.withoutAttributes.push_back(with("tag"));
         },
         [](uint32_t) { return false; }},
        {"attachment attribute",
         [&](EventFilter& f) { f.withAttachmentAttributes.push_back(with("contentType", {"image/png"})); },
         [](uint32_t i) { return i == 7; }},
        {"attachment prefix",
         [&](EventFilter& f) { f.withAttachmentAttributesLike.push_back(with("contentType", {"image/"})); },
         [](uint32_t i) { return i == 7; }},
        {"attachment prefix without values",
         [&](EventFilter& f) { f.withAttachmentAttributesLike.push_back(with("contentType")); },
         [](uint32_t) { return true; }},
        {"a percent sign is itself", [](EventFilter& f) { f.remoteUserPrefix = "sip:50%"; },
         [](uint32_t i) { return i % 4 == 1; }},
        {"an underscore is itself", [](EventFilter& f) { f.remoteUserSubstring = "a_b"; },
         [](uint32_t i) { return i % 4 == 2; }},
        {"a backslash and a quote", [](EventFilter& f) { f.remoteUserSubstring = "o'neil\\x"; },
         [](uint32_t i) { return i % 4 == 3; }},
        {"a percent sign matches no other text", [](EventFilter& f) { f.remoteUserPrefix = "sip:%"; },
         [](uint32_t) { return false; }},
        {"pair: stream and direction",
         [](EventFilter& f) {
             // Mask 1 selects incoming events and 2 outgoing ones. The events of this stream all
             // have odd numbers and are incoming, so the mask takes nothing away and the whole
             // stream is expected.
             f.streamKey = key(1);
             f.directionMask = 1;
         },
         [](uint32_t i) { return i % 4 == 1; }},
        {"pair: type and hidden",
         [](EventFilter& f) {
             // false is a condition too, different from leaving hidden unset. Calls are the
             // multiples of 5; without the hidden 10, 20, 30 and 40, the events 5, 15, 25 and 35
             // remain.
             f.eventType = 1;
             f.hidden = false;
         },
         [](uint32_t i) { return i % 5 == 0 && i % 10 != 0; }},
    };
    for (const Case& c : cases) {
        EventFilter filter;
        c.set(filter);
        const std::vector<uint32_t> expected = where(c.expected);
        EXPECT_EQ(ids(filter), expected) << c.name;
        EXPECT_EQ(mStorage->countEvents(filter), expected.size()) << c.name;
        EXPECT_EQ(Event::liveCount(), 0) << c.name;
    }
}

TEST_F(SqlQuery, PagesFollowTimeAndIdBothWaysAndVisitEachEventOnce)
{
    EventQueryBounds bounds;
    bounds.order = SortOrder::descending;
    bounds.limit = 3;
    bounds.offset = 1;
    EXPECT_EQ(ids({}, bounds), (std::vector<uint32_t>{39, 38, 37}));
    bounds.order = SortOrder(2);
    EXPECT_EQ(ids({}, bounds), (std::vector<uint32_t>{2, 3, 4})) << "no direction word sorts ascending";

    // An event at nearly the same time as 20 but with a greater id comes after it.
    EventPointer<Event> twin = Event::create(EventType::message, userAt(parties[0]));
    // The gap of 0.00005 s to event 20 is smaller than the tolerance of the timestampFrom filter.
    // Paging has to tell the two apart all the same, or one would be repeated or lost.
    twin->timestamp = 120.00005;
    Event::ensureStream(twin);
    ASSERT_TRUE(mStorage->saveEvent(*twin));
    twin.reset();
    EventFilter all;
    std::vector<uint32_t> forwards;
    EventQueryBounds page;
    page.limit = 7;
    for (;;) {
        EventQueryResult result;
        ASSERT_TRUE(mStorage->queryEvents(result, all, page));
        if (result.entries.empty())
            break;
        // The total covers the filter alone: it stays 41 while the cursor moves on.
        EXPECT_EQ(result.totalCount, 41u);
        for (const EventQueryEntry& entry : result.entries)
            forwards.push_back(entry.event->eventId());
        // The page's last event is the cursor, and the next page starts strictly behind it. The
        // third page ends with the twin, so the fourth must open with 21 and not go back to 20.
        page.newerThan = result.entries[result.entries.size() - 1].event;
    }
    std::vector<uint32_t> expected = where([](uint32_t) { return true; });
    expected.insert(expected.begin() + 20, 41);
    EXPECT_EQ(forwards, expected);

    std::vector<uint32_t> backwards;
    page = {};
    page.limit = 7;
    page.order = SortOrder::descending;
    for (;;) {
        EventQueryResult result;
        ASSERT_TRUE(mStorage->queryEvents(result, all, page));
        if (result.entries.empty())
            break;
        for (const EventQueryEntry& entry : result.entries)
            backwards.push_back(entry.event->eventId());
        // Backwards the third page holds 26 down to 21 and then 41. The page boundary falls
        // between the two close events, and 20 has to open the next page.
        page.olderThan = result.entries[result.entries.size() - 1].event;
    }
    EXPECT_EQ(backwards, std::vector<uint32_t>(expected.rbegin(), expected.rend()));
    // The cursor now rests on event 1, the oldest, and nothing is older. Unlike totalCount, the
    // range count obeys the cursor.
    EXPECT_EQ(mStorage->countEventsInRange(all, page), 0u);
}

TEST_F(SqlQuery, LoadedEventsAreWholeAndLiveOnesAreHandedOutUnreadInTwoStatements)
{
    EventFilter seven;
    seven.eventIds = {7};
    EventQueryResult first;
    ASSERT_TRUE(mStorage->queryEvents(first, seven, {}));
    ASSERT_EQ(first.entries.size(), 1);
    const EventPointer<Event> event = first.entries[0].event;
    EXPECT_FALSE(first.entries[0].alreadyLoaded);
    EXPECT_EQ(event->storageState(), StorageState::stored);
    EXPECT_EQ(text(event->attributes.text("n")), "7");
    ASSERT_EQ(event->remoteUsers.size(), 1);
    EXPECT_EQ(text(event->remoteUsers[0].transportUri), parties[3]);
    ASSERT_EQ(event->attachments.size(), 1);
    EXPECT_EQ(text(event->attachments[0].attributes.text("contentType")), "image/png");

    event->attributes.setText("n", "changed in memory");
    const int64_t before = mStorage->statementsRun();
    EventQueryResult second;
    ASSERT_TRUE(mStorage->queryEvents(second, seven, {}));
    // Two statements serve the whole query, so none is left for reading the users, attributes and
    // attachments of the live event again.
    EXPECT_EQ(mStorage->statementsRun() - before, 2);
    ASSERT_EQ(second.entries.size(), 1);
    EXPECT_TRUE(second.entries[0].alreadyLoaded);
    EXPECT_EQ(second.entries[0].event.get(), event.get());

    EventFilter none;
    none.eventIds = {999};
    // A caller that reuses a result cannot take its size for the number of matches. queryStreams,
    // tested further down, empties it instead.
    EXPECT_TRUE(mStorage->queryEvents(second, none, {}));
    EXPECT_EQ(second.entries.size(), 1) << "a query that matches nothing keeps what the caller passed";
}

// Counts are kept between reads of an unchanged database; each way it changes must be seen: a save here,
// a commit by another connection, and a rollback of rows that a count inside the transaction saw.
TEST_F(SqlQuery, KeptCountsFollowEveryChangeOfTheDatabase)
{
    EventFilter stream;
    stream.streamKey = key(0);
    EventQueryBounds first;
    first.limit = 1;
    // The limit of 1 keeps the page smaller than the stream, so totalCount cannot simply be the
    // number of entries. Both ways of counting have to agree at each step.
    const auto total = [&] {
        EventQueryResult page;
        EXPECT_TRUE(mStorage->queryEvents(page, stream, first));
        EXPECT_EQ(page.totalCount, mStorage->countEvents(stream));
        return page.totalCount;
    };
    const auto save = [&](double timestamp) {
        EventPointer<Event> event = Event::create(EventType::message, userAt(parties[0]));
        event->timestamp = timestamp;
        Event::ensureStream(event);
        EXPECT_TRUE(mStorage->saveEvent(*event));
    };
    ASSERT_EQ(total(), 10u);
    ASSERT_EQ(total(), 10u);
    save(300);
    EXPECT_EQ(total(), 11u);

    {
        // The insert does not pass through the storage, so no call on the storage announces the
        // new row.
        test::Database other(mFolder / "eventHistory.db");
        ASSERT_TRUE(
            other.exec(std::string("INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender) "
                                   "VALUES('") +
                       text(key(0)) + "',301,2,1,'acc0','')"));
    }
    EXPECT_EQ(total(), 12u) << "a commit by another connection";
    EventQueryBounds recent;
    recent.timestampFrom = 300;
    EXPECT_EQ(mStorage->countEventsInRange(stream, recent), 2u);

    ASSERT_TRUE(mStorage->beginTransaction());
    save(302);
    // Counting before the rollback is the point: 13 may now be kept, and must not be given out
    // once its row is gone.
    EXPECT_EQ(total(), 13u);
    EXPECT_EQ(mStorage->countEventsInRange(stream, recent), 3u);
    ASSERT_TRUE(mStorage->rollbackTransaction());
    EXPECT_EQ(total(), 12u) << "rows a rollback took back";
    EXPECT_EQ(mStorage->countEventsInRange(stream, recent), 2u);

    EventFilter tagged;
    tagged.withAttributes.push_back({qor::string("tag"), {}});
    const uint32_t before = mStorage->countEvents(tagged);
    EventQueryResult one;
    ASSERT_TRUE(mStorage->queryEvents(one, stream, first));
    // The stream's oldest event is number 4, which is not a multiple of 3 and has no tag yet. Only
    // an attribute is added and no event, and the count of tagged events still has to rise by one,
    // from 13 to 14.
    one.entries[0].event->attributes.setText("tag", "new");
    one.entries[0].event->markModified();
    ASSERT_TRUE(mStorage->saveEvent(*one.entries[0].event));
    EXPECT_EQ(mStorage->countEvents(tagged), before + 1) << "an attribute written to a stored event";
}

TEST_F(SqlQuery, StreamsAreFilteredCountedAndSummed)
{
    StreamQueryResult streams;
    ASSERT_TRUE(mStorage->queryStreams(streams, {}, {}));
    EXPECT_EQ(streams.totalCount, 4u);
    ASSERT_EQ(streams.entries.size(), 4);
    EXPECT_EQ(streams.entries[0].stream->parties.size(), 1);
    // Of the 20 incoming events, 5, 15, 25 and 35 are calls and do not count, which leaves 16. The
    // hidden events are all even and outgoing.
    EXPECT_EQ(mStorage->sumUnread({}), 16u) << "incoming messages; calls only by their result";

    StreamFilter byParty;
    byParty.partyGenericUris.push_back(qor::string(parties[1]));
    EXPECT_EQ(mStorage->countStreams(byParty), 1u);
    StreamFilter excluded;
    excluded.excludedStreamKeys.push_back(key(0));
    excluded.excludedStreamKeys.push_back(key(3));
    EXPECT_EQ(mStorage->countStreams(excluded), 2u);
    StreamFilter closed;
    closed.openState = 2;
    EXPECT_EQ(mStorage->countStreams(closed), 0u);
    for (int32_t state : {0, 3}) {
        StreamFilter any;
        any.openState = state;
        EXPECT_EQ(mStorage->countStreams(any), 4u) << state;
    }

    StreamFilter nothing;
    nothing.streamKeys.push_back(qor::string("single:nobody"));
    ASSERT_TRUE(mStorage->queryStreams(streams, nothing, {}));
    EXPECT_EQ(streams.totalCount, 0u);
    EXPECT_TRUE(streams.entries.empty()) << "a stream query that matches nothing empties the result";

    qor::array<qor::string> values;
    // The name decides where the values come from: accountId is a column of Events, tag is an
    // attribute key.
    ASSERT_TRUE(mStorage->distinctValues(values, {}, "accountId"));
    EXPECT_EQ(values.size(), 2);
    ASSERT_TRUE(mStorage->distinctValues(values, {}, "tag"));
    // The array is refilled and not added to, as two values would otherwise have become four.
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(text(values[0]), "even");
}

TEST_F(SqlQuery, PendingNotificationsAreTheAccountsEventsCarryingTheirBody)
{
    // Bodies of every sort, one of them the account's own name, which must not matter.
    const struct
    {
        uint32_t id;
        const char* key;
        const char* body;
    } pending[] = {{4, "pendingDeliveredDnInfo", "{\"delivery-notification\":{}}"},
                   {6, "pendingDeliveredDnInfo", "acc0"},
                   {8, "pendingDisplayedDnInfo", "<imdn/>"},
                   {9, "pendingDeliveredDnInfo", "x"},
                   {12, "displayedDnInfo", "kept until viewed"}};
    // Events 4, 6, 8 and 12 belong to acc0 and 9 to acc1. Event 12 carries a key that is not a
    // pending one, so it must appear in no answer.
    for (const auto& entry : pending) {
        EventFilter byId;
        byId.eventIds = {entry.id};
        EventQueryResult found;
        ASSERT_TRUE(mStorage->queryEvents(found, byId, {}));
        ASSERT_EQ(found.entries.size(), 1);
        found.entries[0].event->attributes.setText(entry.key, entry.body);
        found.entries[0].event->markModified();
        ASSERT_TRUE(mStorage->saveEvent(*found.entries[0].event));
    }
    const auto pendingIds = [&](const char* account, int32_t kind) {
        EventQueryResult result;
        EXPECT_TRUE(queryPendingNotificationEvents(*mStorage, result, account, kind));
        std::vector<uint32_t> out;
        for (const EventQueryEntry& entry : result.entries)
            out.push_back(entry.event->eventId());
        return out;
    };
    EXPECT_EQ(pendingIds("acc0", 0), (std::vector<uint32_t>{6, 4})) << "newest first";
    EXPECT_EQ(pendingIds("acc0", 1), (std::vector<uint32_t>{8}));
    EXPECT_EQ(pendingIds("acc0", 7), (std::vector<uint32_t>{8})) << "any kind but 0 is the displayed one";
    EXPECT_EQ(pendingIds("acc1", 0), (std::vector<uint32_t>{9}));
    EXPECT_TRUE(pendingIds("acc1", 1).empty());
    // The quote is part of the name. The lambda also expects the query to succeed, so a statement
    // broken by the quote would show here.
    EXPECT_TRUE(pendingIds("acc'", 0).empty());
}

TEST_F(SqlQuery, AFailedPartyLookupAnswersFailureAndNotEveryStream)
{
    sqlite3* other = nullptr;
    sqlite3_open((mFolder / "eventHistory.db").string().c_str(), &other);
    // With foreign keys on, SQLite deletes a table's rows before dropping it and checks what
    // refers to them; switching them off lets both tables simply go.
    sqlite3_exec(other, "PRAGMA foreign_keys=OFF; DROP TABLE StreamPartyAttributes; DROP TABLE StreamParties", nullptr,
                 nullptr, nullptr);
    sqlite3_close(other);
    StreamFilter byParty;
    byParty.partyGenericUris.push_back(qor::string(parties[1]));
    StreamQueryResult streams;
    // If the failed lookup were taken for a missing condition, all four streams would be selected.
    // The two counting calls return only a number, so their answer to the failure is 0.
    EXPECT_FALSE(mStorage->queryStreams(streams, byParty, {}));
    EXPECT_EQ(mStorage->countStreams(byParty), 0u);
    EXPECT_EQ(mStorage->sumUnread(byParty), 0u);
    EXPECT_EQ(mStorage->countStreams({}), 4u);
}
} // namespace
