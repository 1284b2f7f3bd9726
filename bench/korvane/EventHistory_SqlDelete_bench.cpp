// Deleting a conversation of 10 000 events from the history database beside deleting its events with one plain
// statement, the schema's cascades running on both sides.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

// Measures SqlStorage::deleteEventStream on a conversation of 10 000 events against a single
// DELETE on the Events table. writeStream fills one database in the storage's own layout, and the
// benchmark copies it for both sides, since a deletion uses its database up. The two counters walk
// through those copies, one per call, so the number of copies and the number of iterations both
// hang on rounds.
constexpr int eventCount = 10000;
constexpr int rounds = 10;
// Also pasted between single quotes into the SQL of writeStream, so it must not contain a quote.
constexpr const char* streamKey = "single:sip:ann@example.com";

// The storage's layout with one stream of incoming messages, each with its remote user and two attributes.
void writeStream(const std::filesystem::path& file)
{
    {
        // Constructed and destroyed at once: the storage lays out the tables, and the rows are
        // then written through a separate connection.
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    test::Database db(file);
    // A WITH clause belongs to one statement, so this text is repeated before each of the four
    // inserts that count through the events.
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(eventCount) + ") ";
    // Events go in before the rows that refer to them. Number 7 becomes event 7 with timestamp 7,
    // the body 'text 7', a content type and one remote user. The final UPDATE needs no WHERE
    // because there is one stream; it names event 10000 as the stream's event and counts all 10
    // 000 as unread.
    const bool written = db.exec(
        std::string("BEGIN; INSERT INTO Streams(streamKey,lastEventTimestamp,lastSeenTimestamp) VALUES('") + streamKey +
        "',0,0);" + numbers +
        "INSERT INTO Events(eventId,streamKey,timestamp,eventType,direction,accountId,sender,unread) SELECT i, '" +
        streamKey + "', i, 2, 1, 'acc', 'sip:ann@example.com', 1 FROM n;" + numbers +
        "INSERT INTO EventAttributes(eventId,key,type,value) SELECT i, 'body', 0, 'text ' || i FROM n;" + numbers +
        "INSERT INTO EventAttributes(eventId,key,type,value) SELECT i, 'contentType', 0, 'text/plain' FROM n;" +
        numbers +
        "INSERT INTO RemoteUsers(eventId,genericUri,transportUri,displayName,status,timeSent,timeDelivered,"
        "timeRead) SELECT i, 'sip:ann@example.com', 'sip:ann@example.com', 'Ann', 3, i, i, 0 FROM n;"
        "UPDATE Streams SET eventId=" +
        std::to_string(eventCount) + ", unreadCount=" + std::to_string(eventCount) + "; COMMIT;");
    if (!written)
        std::abort();
}

void DeleteEventStream_vs_sqlite_delete(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    const std::filesystem::path original = folder / "original.db";
    writeStream(original);
    // A copy for every round of each side, made before the timing.
    std::vector<std::filesystem::path> ours;
    std::vector<std::filesystem::path> anchors;
    for (int n = 0; n <= rounds; ++n) {
        ours.push_back(folder / ("ours" + std::to_string(n) + ".db"));
        anchors.push_back(folder / ("anchor" + std::to_string(n) + ".db"));
        std::filesystem::copy_file(original, ours.back());
        std::filesystem::copy_file(original, anchors.back());
    }
    size_t oursRound = 0;
    size_t anchorRound = 0;
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            // Opening the storage stays outside the measured span, and so does closing it, because
            // the time is taken before the storage is destroyed.
            SqlStorage storage(test::pathOf(ours[oursRound++]), false, true, {});
            const auto start = std::chrono::steady_clock::now();
            if (!storage.deleteEventStream(streamKey))
                std::abort();
            return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        },
        [&] {
            sqlite3* db = nullptr;
            sqlite3_open(anchors[anchorRound++].string().c_str(), &db);
            // SQLite normally leaves foreign keys off on a new connection. Without this the
            // statement would delete the events alone and leave their attributes and remote users
            // behind, which is far less work.
            sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "DELETE FROM Events WHERE streamKey=?", -1, &statement, nullptr);
            // SQLITE_STATIC lets SQLite use the text without copying it, which is valid as
            // streamKey lives as long as the program.
            sqlite3_bind_text(statement, 1, streamKey, -1, SQLITE_STATIC);
            if (sqlite3_step(statement) != SQLITE_DONE)
                std::abort();
            sqlite3_finalize(statement);
            sqlite3_close(db);
        },
        0.5);
}
// The iterations must not outgrow the copies made above, which are rounds + 1 for each side.
BENCHMARK(DeleteEventStream_vs_sqlite_delete)->Iterations(rounds)->Unit(benchmark::kMillisecond);
} // namespace
