// The history at a million events: the first page and the count of a stream read through indexes, for a stream of
// 500 events and for the one legacy-calls stream of half a million. The plans are checked, not the times.
#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::EventHistory;

// What the storage runs for a stream's newest page and its count, with the keys in place of their "?".
std::string pageOf(const std::string& key)
{
    return "SELECT e.eventId,e.streamKey,e.timestamp,e.eventType,e.direction,e.accountId,e.sender,e.hidden FROM "
           "Events e WHERE (1=1) AND e.streamKey='" +
           key + "'  ORDER BY e.timestamp DESC , eventId DESC  LIMIT 50";
}

std::string countOf(const std::string& key)
{
    return "SELECT COUNT(*) FROM Events e WHERE (1=1) AND e.streamKey='" + key + "' ";
}

TEST(HistoryGrowth, PagesAndCountsOfAStreamUseAnIndexAtAMillionEvents)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    const auto file = folder / "eventHistory.db";
    {
        SqlStorage storage(test::pathOf(file), true, true, {});
    }
    {
        // Half a million calls in the legacy stream, and 500 messages in each of 1000 streams.
        test::Database db(file);
        ASSERT_TRUE(
            db.exec("BEGIN;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                    "INSERT INTO Streams(streamKey) SELECT 'single:' || i FROM n;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                    "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender) SELECT "
                    "CASE WHEN i % 2 = 0 THEN 'legacy:calls' ELSE 'single:' || (i / 2 % 1000 + 1) END, i * 0.5, "
                    "CASE WHEN i % 2 = 0 THEN 1 ELSE 2 END, 1, 'acc', '' FROM n;"
                    "COMMIT;"));
        ASSERT_EQ(db.value("SELECT COUNT(*) FROM Events WHERE streamKey='single:2'"), "500");
        ASSERT_TRUE(db.exec("ANALYZE"));
        for (const std::string key : {"legacy:calls", "single:2"}) {
            for (const std::string& statement : {pageOf(key), countOf(key)}) {
                std::string plan;
                for (const std::string& step : db.rows("EXPLAIN QUERY PLAN " + statement))
                    plan += step + "\n";
                EXPECT_NE(plan.find("USING"), std::string::npos) << statement << "\n" << plan;
                EXPECT_EQ(plan.find("SCAN e\n"), std::string::npos) << statement << "\n" << plan;
                EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << statement << "\n" << plan;
            }
        }
    }
    SqlStorage storage(test::pathOf(file), true, true, {});
    EventFilter filter;
    filter.streamKey = qor::string("legacy:calls");
    EventQueryBounds bounds;
    bounds.order = SortOrder::descending;
    bounds.limit = 50;
    EventQueryResult page;
    ASSERT_TRUE(storage.queryEvents(page, filter, bounds));
    EXPECT_EQ(page.totalCount, 500000u);
    ASSERT_EQ(page.entries.size(), 50);
    EXPECT_EQ(page.entries[0].event->eventId(), 1000000u);
    EXPECT_EQ(storage.countEvents(filter), 500000u);
}
} // namespace
