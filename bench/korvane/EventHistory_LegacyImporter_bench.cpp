// The old release's 10 000 calls imported into the history database beside plain prepared inserts of the same rows
// into an Events and a RemoteUsers table, one transaction per call as each save is, with the old file's rows
// deleted in batches of 100 as the import deletes them.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"

#include "EventHistory/EventHistory_LegacyImporter.h"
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

// Times moving 10 000 calls out of an old SQLite file, through LegacyImporter and through
// hand-written prepared statements, as the two sides of one comparison. writeOldFile builds a
// single source file, and the runs work on copies of it because moving the calls also deletes them
// from the source. insertPlainly does not read the calls: it computes their values from the id, so
// its arithmetic has to stay in step with the SQL in writeOldFile.
constexpr int callCount = 10000;
constexpr int batch = 100;
constexpr int rounds = 5;

const char* const callSchema =
    "CREATE TABLE CallRecords (recordId INTEGER PRIMARY KEY, callee TEXT, title TEXT, callDate REAL, "
    "direction INTEGER, duration TEXT, result INTEGER, contactId TEXT);"
    "CREATE TABLE CallRecordAttributes (recordId INTEGER, key TEXT, value TEXT);";

void exec(sqlite3* db, const std::string& sql)
{
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
}

// The old file: every third call incoming, with dates rising with the ids.
void writeOldFile(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    // The recursive query counts from 1 to callCount and makes one row per number; id 3 becomes
    // '+49301000003', 'Name 3', date 700000003 and direction 1. The parentheses around 1000000 + i
    // matter, because || binds tighter than + in SQLite and the number would otherwise be added to
    // the joined text.
    exec(db, std::string(callSchema) + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(callCount) +
                 ") INSERT INTO CallRecords SELECT i, '+4930' || (1000000 + i), 'Name ' || i, 700000000 + i, "
                 "CASE WHEN i % 3 = 0 THEN 1 ELSE 2 END, '12.5', 12, '' FROM n;");
    sqlite3_close(db);
}

struct Statement
{
    // A failed prepare leaves the pointer null, and sqlite3_step answers a null statement with
    // SQLITE_MISUSE, so wrong SQL stops the run at the first step().
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize(statement); }
    void step()
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            std::abort();
        // The reset makes the statement ready to be bound and run again. It keeps the old
        // bindings, so a caller has to rebind whatever differs in the next row.
        sqlite3_reset(statement);
    }
    sqlite3_stmt* statement = nullptr;
};

// The same rows through plain statements prepared once: one transaction per call, and the old rows deleted by
// batch in a transaction of the old file.
void insertPlainly(const std::filesystem::path& plain, const std::filesystem::path& old)
{
    sqlite3* db = nullptr;
    sqlite3* source = nullptr;
    sqlite3_open(plain.string().c_str(), &db);
    sqlite3_open(old.string().c_str(), &source);
    exec(db, "CREATE TABLE Events (eventId INTEGER PRIMARY KEY, streamKey TEXT, timestamp REAL, eventType INTEGER, "
             "direction INTEGER, accountId TEXT, sender TEXT, unread INTEGER, hidden INTEGER);"
             "CREATE TABLE RemoteUsers (eventId INTEGER, genericUri TEXT, transportUri TEXT, displayName TEXT, "
             "contactId TEXT, contactSource TEXT, timeSent REAL, timeDelivered REAL, timeRead REAL)");
    {
        // The inner block ends the lifetime of the statements before the connections are closed:
        // sqlite3_close refuses with SQLITE_BUSY while a statement is still open.
        Statement begin(db, "BEGIN");
        Statement commit(db, "COMMIT");
        Statement event(db, "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread,"
                            "hidden) VALUES('legacy:calls',?,1,?,'',?,0,0)");
        Statement user(db, "INSERT INTO RemoteUsers VALUES(?,'',?,?,'','ab',?,?,?)");
        Statement oldBegin(source, "BEGIN");
        Statement oldCommit(source, "COMMIT");
        // recordId is an INTEGER PRIMARY KEY and thus the rowid itself, so the ids can be matched
        // directly. Passing them as one JSON array lets a single prepared statement delete a batch
        // of any size.
        Statement remove(source, "DELETE FROM CallRecords WHERE rowid IN (SELECT value FROM json_each(?))");
        std::string ids = "[";
        for (int id = callCount; id >= 1; --id) {
            const std::string callee = "+4930" + std::to_string(1000000 + id);
            const std::string title = "Name " + std::to_string(id);
            const double date = 700000000.0 + id;
            const bool incoming = id % 3 == 0;
            begin.step();
            sqlite3_bind_double(event.statement, 1, date);
            sqlite3_bind_int(event.statement, 2, incoming ? 1 : 2);
            sqlite3_bind_text(event.statement, 3, incoming ? callee.c_str() : "", -1, SQLITE_TRANSIENT);
            event.step();
            // eventId is the rowid of the row just inserted. It has to be read before the insert
            // into RemoteUsers, which changes the connection's last rowid.
            sqlite3_bind_int64(user.statement, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_text(user.statement, 2, callee.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(user.statement, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            // Parameters 4 to 6 are timeSent, timeDelivered and timeRead, which all get the date
            // of the call.
            for (int column = 4; column <= 6; ++column)
                sqlite3_bind_double(user.statement, column, date);
            user.step();
            commit.step();
            if (ids.size() > 1)
                ids += ',';
            ids += std::to_string(id);
            // Ids run downwards, so callCount - id + 1 is the number of calls done: the first
            // batch closes at id 9901 and the last at id 1. callCount must stay a multiple of
            // batch, or the last calls would not be deleted.
            if ((callCount - id + 1) % batch == 0) {
                oldBegin.step();
                // The joined string is a temporary that is gone before the step, so SQLite has to
                // take its own copy through SQLITE_TRANSIENT.
                sqlite3_bind_text(remove.statement, 1, (ids + "]").c_str(), -1, SQLITE_TRANSIENT);
                remove.step();
                oldCommit.step();
                // Keeps the opening bracket, which is also what the size test above relies on to
                // leave out the first comma.
                ids.resize(1);
            }
        }
    }
    sqlite3_close(source);
    sqlite3_close(db);
}

void LegacyCallImport_vs_sqlite_insert(benchmark::State& state)
{
    qor::message_loop loop;
    // Memory, not a disk: both sides commit alike, and the comparison is of the work and not of the disk's flush.
    qor::test::temp_folder folder("/dev/shm");
    const std::filesystem::path original = folder / "original.db";
    writeOldFile(original);
    // Copies for every round of the anchor (and the first, untimed one), made before the timing.
    std::vector<std::filesystem::path> anchorCopies;
    // Makes rounds + 1 copies, anchor0 to anchor5, and the anchor uses up one per call.
    for (int n = 0; n <= rounds; ++n) {
        anchorCopies.push_back(folder / ("anchor" + std::to_string(n) + ".db"));
        std::filesystem::copy_file(original, anchorCopies.back());
    }
    int round = 0;
    int anchorRound = 0;
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            const std::filesystem::path legacy = folder / ("callhistory" + std::to_string(round) + ".db");
            // The number is raised here and not in the line before, so both files of a round carry
            // the same one.
            const std::filesystem::path history = folder / ("history" + std::to_string(round++) + ".db");
            std::filesystem::copy_file(original, legacy);
            double elapsed = 0;
            {
                // The block destroys the importer and then the storage before their files are
                // removed. The storage is set up before the clock starts, so creating the history
                // database is not counted.
                SqlStorage storage(test::pathOf(history), true, true, "");
                LegacyImporter importer(storage, {}, {});
                const auto start = std::chrono::steady_clock::now();
                if (!importer.open(legacy.string().c_str()))
                    std::abort();
                int64_t imported = 0;
                // A positive result means that there may be more calls, zero ends the import, and
                // a negative one is treated as a failure below.
                while ((imported = importer.importCalls(batch)) > 0) {
                }
                elapsed = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
                if (imported < 0)
                    std::abort();
            }
            std::filesystem::remove(legacy);
            std::filesystem::remove(history);
            return elapsed;
        },
        [&] {
            const std::filesystem::path plain = folder / "plain.db";
            insertPlainly(plain, anchorCopies[size_t(anchorRound++)]);
            // The next round creates its tables in a file of the same name, and CREATE TABLE would
            // fail if the old one were still there.
            std::filesystem::remove(plain);
        },
        0.3);
}
BENCHMARK(LegacyCallImport_vs_sqlite_insert)->Iterations(rounds)->Unit(benchmark::kMillisecond);
} // namespace
