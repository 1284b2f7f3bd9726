// The first 50-event page of a stream in a database of a million events, through the storage, beside the same six
// statements written by hand, prepared once through sqlite3_prepare_v2 and stepped into plain structs: the page
// SELECT and the loaders of attributes, remote users, their attributes, attachments and attachment attributes.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

// Reads the newest 50 events of a stream with all that belongs to them, through
// SqlStorage::queryEvents and through PlainPage, and compares the two. millionEvents builds the
// shared database on first use, and comparePages opens it once for each side. PlainPage first
// reads the events, then passes their ids as a JSON array to five loaders, whose rows are attached
// to the PlainEvent structs by event id. Both sides stop the run unless they get a full page, so a
// short result cannot pass for a fast one.
struct PlainUser
{
    std::string genericUri, transportUri, displayName;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Holds what the plain side keeps of an event. Of an attachment it keeps the id alone, and the
// type of an attribute is dropped.
struct PlainEvent
{
    int64_t id = 0;
    std::string streamKey, accountId, sender;
    double timestamp = 0;
    int type = 0, direction = 0, hidden = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<PlainUser> users;
    std::vector<int64_t> attachments;
};

std::string column(sqlite3_stmt* statement, int index)
{
    // A NULL column gives a null pointer, from which a std::string must not be built, so it
    // becomes an empty string. The text is copied because SQLite's buffer is valid only until the
    // statement moves on.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text ? std::string(text) : std::string();
}

// A linear search, cheap enough for a page of 50. The pointer goes into the vector, so it may be
// used only while no event is being added; read() has them all in place before its first lookup.
PlainEvent* eventOf(std::vector<PlainEvent>& events, int64_t id)
{
    for (PlainEvent& event : events)
        if (event.id == id)
            return &event;
    return nullptr;
}

// The six statements of a page, prepared once on their connection, as a program of its own keeps them.
class PlainPage
{
public:
    explicit PlainPage(sqlite3* db)
    {
        // The order must match the Statement enum below, whose values index the prepared
        // statements.
        const char* const texts[] = {
            "SELECT e.eventId,e.streamKey,e.timestamp,e.eventType,e.direction,e.accountId,e.sender,e.hidden FROM "
            "Events e WHERE e.streamKey=? ORDER BY e.timestamp DESC, eventId DESC LIMIT 50",
            "SELECT eventId,key,type,value FROM EventAttributes WHERE eventId IN (SELECT value FROM json_each(?)) "
            "ORDER BY eventId",
            "SELECT eventId,genericUri,transportUri,displayName,contactLabel,status,externalId,contactId,"
            "contactSource,quickDialRecordId,buddyUri,timeSent,timeDelivered,timeRead FROM RemoteUsers WHERE eventId "
            "IN (SELECT value FROM json_each(?)) ORDER BY eventId",
            "SELECT eventId,transportUri,key,value FROM RemoteUserAttributes WHERE eventId IN (SELECT value FROM "
            "json_each(?)) ORDER BY eventId",
            "SELECT eventId, eventAttachmentId, status FROM EventAttachments WHERE eventId IN (SELECT value FROM "
            "json_each(?)) ORDER BY eventId",
            "SELECT a.eventId,a.eventAttachmentId,aa.key,aa.type,aa.value FROM EventAttachmentAttributes aa, "
            "EventAttachments a WHERE aa.eventAttachmentId = a.eventAttachmentId AND a.eventId IN (SELECT value "
            "FROM json_each(?)) ORDER BY a.eventId, a.eventAttachmentId",
        };
        for (size_t i = 0; i < std::size(texts); ++i)
            if (sqlite3_prepare_v2(db, texts[i], -1, &mStatements[i], nullptr) != SQLITE_OK)
                std::abort();
    }
    // A copy would hold the same statements and finalize them a second time.
    PlainPage(const PlainPage&) = delete;
    PlainPage& operator=(const PlainPage&) = delete;
    ~PlainPage()
    {
        for (sqlite3_stmt* statement : mStatements)
            sqlite3_finalize(statement);
    }

    // Runs the page first, as the loaders need its ids, and the users before their attributes,
    // which look for a user already stored.
    std::vector<PlainEvent> read(const char* streamKey)
    {
        std::vector<PlainEvent> events;
        run(page, streamKey, [&](sqlite3_stmt* row) {
            PlainEvent event;
            event.id = sqlite3_column_int64(row, 0);
            event.streamKey = column(row, 1);
            event.timestamp = sqlite3_column_double(row, 2);
            event.type = sqlite3_column_int(row, 3);
            event.direction = sqlite3_column_int(row, 4);
            event.accountId = column(row, 5);
            event.sender = column(row, 6);
            event.hidden = sqlite3_column_int(row, 7);
            events.push_back(std::move(event));
        });
        // Events 9 and 7 give "[9,7]". An empty page gives "[]", from which json_each makes no
        // rows, so the loaders simply find nothing.
        std::string ids = "[";
        for (const PlainEvent& event : events)
            ids.append(ids.size() > 1 ? "," : "").append(std::to_string(event.id));
        ids += "]";
        run(attributes, ids.c_str(), [&](sqlite3_stmt* row) {
            // Column 2, the type, is skipped; 1 and 3 are the key and the value.
            if (PlainEvent* event = eventOf(events, sqlite3_column_int64(row, 0)))
                event->attributes.emplace_back(column(row, 1), column(row, 3));
        });
        run(users, ids.c_str(), [&](sqlite3_stmt* row) {
            if (PlainEvent* event = eventOf(events, sqlite3_column_int64(row, 0)))
                event->users.push_back({column(row, 1), column(row, 2), column(row, 3), {}});
        });
        // A row names its user by event id and transport URI. The loop does not stop at the first
        // match, so users of one event that share the URI all get the attribute.
        run(userAttributes, ids.c_str(), [&](sqlite3_stmt* row) {
            if (PlainEvent* event = eventOf(events, sqlite3_column_int64(row, 0)))
                for (PlainUser& user : event->users)
                    if (user.transportUri == column(row, 1))
                        user.attributes.emplace_back(column(row, 2), column(row, 3));
        });
        run(attachments, ids.c_str(), [&](sqlite3_stmt* row) {
            if (PlainEvent* event = eventOf(events, sqlite3_column_int64(row, 0)))
                event->attachments.push_back(sqlite3_column_int64(row, 1));
        });
        // These rows have no place in PlainEvent. They are still stepped through, and one column
        // is read, so that the cost of the query counts.
        run(attachmentAttributes, ids.c_str(),
            [&](sqlite3_stmt* row) { benchmark::DoNotOptimize(sqlite3_column_int64(row, 1)); });
        return events;
    }

private:
    enum Statement
    {
        page,
        attributes,
        users,
        userAttributes,
        attachments,
        attachmentAttributes,
        // Must stay last, since it gives the size of mStatements.
        statementCount,
    };

    // Binds the text, steps every row to the callback and resets the statement.
    template <typename OnRow>
    void run(Statement which, const char* text, OnRow onRow)
    {
        sqlite3_stmt* statement = mStatements[which];
        sqlite3_bind_text(statement, 1, text, -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW)
            onRow(statement);
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this is
        // what lets the next page use it again. A reset leaves the bindings alone, which is why
        // they are cleared separately.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    sqlite3_stmt* mStatements[statementCount] = {};
};

// The database of the growth test, each event with its remote user and two attributes: half a million calls in
// the legacy stream and 500 messages in each of 1000 streams. Made once for the rows that read it.
const std::filesystem::path& millionEvents()
{
    // Static like the path below, so the folder and its database last until the program ends and
    // the second benchmark finds them ready.
    static qor::test::temp_folder folder;
    static const std::filesystem::path file = [] {
        const std::filesystem::path path = folder / "eventHistory.db";
        {
            SqlStorage storage(test::pathOf(path), true, true, {});
        }
        test::Database db(path);
        // Even numbers go to the legacy stream and odd ones to i / 2 % 1000 + 1, with whole-number
        // division: 1 goes to stream 1, 3 to stream 2, and 2001 to stream 1 again, 500 for each
        // stream. Timestamps rise with i, so the messages of one stream lie scattered among the
        // others. ANALYZE then collects the statistics by which SQLite chooses its indexes.
        const bool filled = db.exec(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO Streams(streamKey) SELECT 'single:sip:' || i || '@example.com' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
            "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender) SELECT "
            "CASE WHEN i % 2 = 0 THEN 'legacy:calls' ELSE 'single:sip:' || (i / 2 % 1000 + 1) || '@example.com' END, "
            "i * 0.5, CASE WHEN i % 2 = 0 THEN 1 ELSE 2 END, 1, 'acc', '' FROM n;"
            "INSERT INTO RemoteUsers(eventId,genericUri,transportUri,displayName,status) SELECT eventId, "
            "'sip:' || (eventId % 1000) || '@example.com', 'sip:' || (eventId % 1000) || '@example.com', 'Ann', 0 "
            "FROM Events;"
            "INSERT INTO EventAttributes(eventId,key,type,value) SELECT eventId, 'body', 0, 'see you at noon' FROM "
            "Events;"
            "INSERT INTO EventAttributes(eventId,key,type,value) SELECT eventId, 'messageId', 0, 'id-' || eventId "
            "FROM Events;"
            "COMMIT;ANALYZE;");
        if (!filled)
            std::abort();
        return path;
    }();
    return file;
}

void comparePages(benchmark::State& state, const char* streamKey)
{
    qor::message_loop loop;
    // The first call fills the database here, before the comparison starts, so that time is not
    // measured.
    const std::filesystem::path& file = millionEvents();
    SqlStorage storage(test::pathOf(file), true, true, {});
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    PlainPage plain(db);
    EventFilter filter;
    filter.streamKey = qor::string(streamKey);
    EventQueryBounds bounds;
    // Order and limit have to ask for the same page as the ORDER BY and LIMIT written into
    // PlainPage.
    bounds.order = SortOrder::descending;
    bounds.limit = 50;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            EventQueryResult page;
            // Besides a full page this demands that the first event was not already loaded, so
            // that the storage is measured building its events and not handing out existing ones.
            if (!storage.queryEvents(page, filter, bounds) || page.entries.size() != 50 ||
                page.entries[0].alreadyLoaded)
                std::abort();
            benchmark::DoNotOptimize(page.entries[49].event->remoteUsers.size());
        },
        [&] {
            const std::vector<PlainEvent> page = plain.read(streamKey);
            if (page.size() != 50)
                std::abort();
            benchmark::DoNotOptimize(page[49].users.size());
        },
        0.4);
    // plain is still alive here and holds open statements, so sqlite3_close would fail. The v2
    // form puts off the release until the destructor of plain has finalized the last of them.
    sqlite3_close_v2(db);
}

void FirstPageOfLegacyStream_vs_plain_sqlite(benchmark::State& state)
{
    // Half of the million events are in this stream; its first page is the even numbers from
    // 1000000 down to 999902.
    comparePages(state, "legacy:calls");
}
BENCHMARK(FirstPageOfLegacyStream_vs_plain_sqlite);

void FirstPageOf500EventStream_vs_plain_sqlite(benchmark::State& state)
{
    // This stream has 500 events, 2000 numbers apart; its first page runs from 998003 down to
    // 900003.
    comparePages(state, "single:sip:2@example.com");
}
BENCHMARK(FirstPageOf500EventStream_vs_plain_sqlite);
} // namespace
