// Saving a new message with two remote users and five attributes into the history database beside the same rows
// inserted through plain prepared statements, one transaction per event, into a new database and into a stream of
// a million events, on disk and on a tmpfs, and into a conversation of unread messages on a tmpfs.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

const char* const attributeKeys[] = {"body", "contentType", "messageId", "deliveryStatus", "transportId"};
const char* const attributeValues[] = {"see you at noon", "text/plain", "3b1f0c2e-77a4", "sent", "sip"};
const char* const users[] = {"sip:ann@example.com", "sip:bob@example.com"};
constexpr const char* streamKey = "single:sip:ann@example.com";

// The plain statements on their own connection, prepared once.
class PlainWriter
{
public:
    PlainWriter(const std::filesystem::path& file, bool withSummarySelect) : mWithSummarySelect(withSummarySelect)
    {
        sqlite3_open(file.string().c_str(), &mDb);
        sqlite3_exec(mDb, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        // The stream is there before the first save, as the storage writes it when the event meets it.
        sqlite3_exec(mDb, (std::string("INSERT OR IGNORE INTO Streams(streamKey) VALUES('") + streamKey + "')").c_str(),
                     nullptr, nullptr, nullptr);
        prepare(mBegin, "BEGIN TRANSACTION");
        prepare(mCommit, "COMMIT");
        prepare(mEvent, "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread,hidden) "
                        "VALUES(?,?,?,?,?,?,?,?)");
        prepare(mAttribute, "INSERT INTO EventAttributes(eventId,key,type,value) VALUES(?,?,?,?)");
        prepare(mUser, "INSERT INTO RemoteUsers(eventId,genericUri,transportUri,displayName,contactLabel,status,"
                       "externalId,contactId,contactSource,quickDialRecordId,buddyUri,timeSent,timeDelivered,"
                       "timeRead) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        prepare(mNewest, "SELECT eventId,timestamp FROM Events WHERE streamKey=? AND hidden=0 ORDER BY timestamp "
                         "DESC LIMIT 1");
    }
    ~PlainWriter()
    {
        for (sqlite3_stmt* statement : {mBegin, mCommit, mEvent, mAttribute, mUser, mNewest})
            sqlite3_finalize(statement);
        sqlite3_close(mDb);
    }

    void save(double timestamp)
    {
        step(mBegin);
        sqlite3_bind_text(mEvent, 1, streamKey, -1, SQLITE_STATIC);
        sqlite3_bind_double(mEvent, 2, timestamp);
        sqlite3_bind_int(mEvent, 3, int(EventType::message));
        sqlite3_bind_int(mEvent, 4, int(Direction::outgoing));
        sqlite3_bind_text(mEvent, 5, "acc", -1, SQLITE_STATIC);
        sqlite3_bind_text(mEvent, 6, "", -1, SQLITE_STATIC);
        sqlite3_bind_int(mEvent, 7, 0);
        sqlite3_bind_int(mEvent, 8, 0);
        step(mEvent);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(mDb);
        for (int i = 0; i < 5; ++i) {
            sqlite3_bind_int64(mAttribute, 1, id);
            sqlite3_bind_text(mAttribute, 2, attributeKeys[i], -1, SQLITE_STATIC);
            sqlite3_bind_int(mAttribute, 3, 0);
            sqlite3_bind_text(mAttribute, 4, attributeValues[i], -1, SQLITE_STATIC);
            step(mAttribute);
        }
        for (const char* user : users) {
            sqlite3_bind_int64(mUser, 1, id);
            sqlite3_bind_text(mUser, 2, user, -1, SQLITE_STATIC);
            sqlite3_bind_text(mUser, 3, user, -1, SQLITE_STATIC);
            for (int column = 4; column <= 11; ++column)
                sqlite3_bind_text(mUser, column, "", -1, SQLITE_STATIC);
            sqlite3_bind_int(mUser, 6, 0);
            for (int column = 12; column <= 14; ++column)
                sqlite3_bind_double(mUser, column, 0);
            step(mUser);
        }
        if (mWithSummarySelect) {
            sqlite3_bind_text(mNewest, 1, streamKey, -1, SQLITE_STATIC);
            while (sqlite3_step(mNewest) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_int64(mNewest, 0));
            sqlite3_reset(mNewest);
        }
        step(mCommit);
    }

private:
    void prepare(sqlite3_stmt*& statement, const char* sql) { sqlite3_prepare_v2(mDb, sql, -1, &statement, nullptr); }
    static void step(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(statement);
    }

    sqlite3* mDb = nullptr;
    bool mWithSummarySelect;
    sqlite3_stmt* mBegin = nullptr;
    sqlite3_stmt* mCommit = nullptr;
    sqlite3_stmt* mEvent = nullptr;
    sqlite3_stmt* mAttribute = nullptr;
    sqlite3_stmt* mUser = nullptr;
    sqlite3_stmt* mNewest = nullptr;
};

// Makes a database file of the storage's layout.
void makeEmpty(const std::filesystem::path& file)
{
    SqlStorage storage(test::pathOf(file), false, true, {});
}

// The folder of the databases: the temporary folder on disk, or a tmpfs, where the disk's flush takes no time.
std::filesystem::path baseOf(bool onTmpfs)
{
    return onTmpfs && std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                : std::filesystem::temp_directory_path();
}

// A million outgoing messages in the saved message's stream, read up to the newest.
void fillStream(const std::filesystem::path& file)
{
    test::Database db(file);
    const bool filled = db.exec(std::string("BEGIN;"
                                            "INSERT INTO Streams(streamKey,lastEventTimestamp,lastSeenTimestamp) "
                                            "VALUES('") +
                                streamKey +
                                "',500000,500000);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                                "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread) "
                                "SELECT '" +
                                streamKey +
                                "', i * 0.5, 2, 2, 'acc', '', 0 FROM n;"
                                "UPDATE Streams SET eventId=1000000;"
                                "COMMIT;ANALYZE;");
    if (!filled)
        std::abort();
}

// A conversation of `count` incoming messages none of which was seen, its summary as the storage leaves it.
void fillUnread(const std::filesystem::path& file, int64_t count)
{
    test::Database db(file);
    const std::string n = std::to_string(count);
    const bool filled = db.exec(std::string("BEGIN;"
                                            "INSERT INTO Streams(streamKey,eventId,lastEventTimestamp,"
                                            "lastSeenTimestamp,unreadCount) VALUES('") +
                                streamKey + "'," + n + "," + n + ",0," + n +
                                ");"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                n +
                                ") "
                                "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread) "
                                "SELECT '" +
                                streamKey +
                                "', i, 2, 1, 'acc', '', 1 FROM n;"
                                "COMMIT;ANALYZE;");
    if (!filled)
        std::abort();
}

// What the saved conversation holds before the first save.
enum class Conversation
{
    empty,
    millionRead,
    unread,
};

void compareSaves(benchmark::State& state, Conversation conversation, bool onTmpfs, int64_t unread = 0)
{
    qor::message_loop loop;
    qor::test::temp_folder folder(baseOf(onTmpfs));
    const auto oursFile = folder / "eventHistory.db";
    const auto anchorFile = folder / "plain.db";
    makeEmpty(oursFile);
    if (conversation == Conversation::millionRead)
        fillStream(oursFile);
    if (conversation == Conversation::unread)
        fillUnread(oursFile, unread);
    std::filesystem::copy_file(oursFile, anchorFile);
    PlainWriter anchor(anchorFile, conversation == Conversation::millionRead);
    SqlStorage storage(test::pathOf(oursFile), false, true, {});
    double oursTime = 600000;
    double anchorTime = 600000;
    const auto message = [&] {
        EventPointer<Event> event = Event::create(EventType::message, test::userAt(users[0]));
        event->addRemoteUser(test::userAt(users[1]));
        event->direction = conversation == Conversation::unread ? Direction::incoming : Direction::outgoing;
        event->timestamp = oursTime += 1;
        event->accountId = "acc";
        for (int i = 0; i < 5; ++i)
            event->attributes.setText(attributeKeys[i], attributeValues[i]);
        Event::ensureStream(event);
        return event;
    };
    // The conversation is open while its messages are sent, so its stream stays live.
    message();
    const StreamPointer stream = EventStream::get(streamKey);
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            EventPointer<Event> event = message();
            const auto start = std::chrono::steady_clock::now();
            if (!storage.saveEvent(*event))
                std::abort();
            return double(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        },
        [&] { anchor.save(anchorTime += 1); }, 0.5);
    if (conversation == Conversation::unread && stream->unreadCount <= unread)
        std::abort();
}

void SaveMessage_vs_plain_sqlite(benchmark::State& state)
{
    compareSaves(state, Conversation::empty, false);
}
BENCHMARK(SaveMessage_vs_plain_sqlite);

void SaveMessageIntoMillionEventStream_vs_plain_sqlite(benchmark::State& state)
{
    compareSaves(state, Conversation::millionRead, false);
}
// Each round also writes the stream, which reads its million events, so the rounds are counted.
BENCHMARK(SaveMessageIntoMillionEventStream_vs_plain_sqlite)->Iterations(25);

void SaveMessageOnTmpfs_vs_plain_sqlite(benchmark::State& state)
{
    compareSaves(state, Conversation::empty, true);
}
BENCHMARK(SaveMessageOnTmpfs_vs_plain_sqlite);

void SaveMessageIntoMillionEventStreamOnTmpfs_vs_plain_sqlite(benchmark::State& state)
{
    compareSaves(state, Conversation::millionRead, true);
}
BENCHMARK(SaveMessageIntoMillionEventStreamOnTmpfs_vs_plain_sqlite)->Iterations(25);

// The anchor inserts the same rows alone; the stream takes 100 more messages while it is measured.
void SaveUnreadMessageOnTmpfs_vs_plain_sqlite(benchmark::State& state)
{
    compareSaves(state, Conversation::unread, true, state.range(0));
}
BENCHMARK(SaveUnreadMessageOnTmpfs_vs_plain_sqlite)->ArgName("unread")->Arg(1)->Arg(1000)->Arg(10000)->Iterations(100);
} // namespace
