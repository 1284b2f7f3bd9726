// A provisioning document's 2 000 key modifications applied beside setting the same keys one by one, and the old
// release's 10 000 calls imported into the event history beside inserting the same rows into a plain SQLite table
// in one transaction.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_format.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int keyCount = 2000;
constexpr int callCount = 10000;

qor::xml::tree document(const std::string& xml)
{
    qor::xml::tree out;
    out.parse(Registrator::test::ref(xml));
    return out;
}

// Every key of the document changes its value, so each modification is written: two documents that take turns.
std::string modifications(const char* value)
{
    std::string xml = "<doc><modifications><prefKeys>";
    for (int n = 0; n < keyCount; ++n)
        xml += qor::formatted("<benchKey%{}>%{}%{}</benchKey%{}>", n, value, n, n).c_str();
    return xml + "</prefKeys></modifications></doc>";
}

void ProvisionedKeys_vs_setString(benchmark::State& state)
{
    Registrator::test::Engine engine;
    std::vector<std::unique_ptr<PreferenceKeys::Key<qor::string>>> keys;
    for (int n = 0; n < keyCount; ++n)
        keys.push_back(std::make_unique<PreferenceKeys::Key<qor::string>>(
            engine.settings(), qor::array_const_ref<char>(qor::formatted("benchKey%{}", n)), qor::string("")));
    const qor::xml::tree documents[2] = {document(modifications("a")), document(modifications("b"))};
    std::vector<qor::string> values[2];
    for (int n = 0; n < keyCount; ++n) {
        values[0].push_back(qor::formatted("c%{}", n));
        values[1].push_back(qor::formatted("d%{}", n));
    }
    unsigned oursTurn = 0;
    unsigned anchorTurn = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            engine.context.applyProvisioningModifications(documents[oursTurn++ % 2].children.get("modifications"),
                                                          false);
        },
        [&] {
            const std::vector<qor::string>& next = values[anchorTurn++ % 2];
            for (int n = 0; n < keyCount; ++n)
                keys[size_t(n)]->setString(next[size_t(n)]);
        },
        0.5);
}
BENCHMARK(ProvisionedKeys_vs_setString)->Unit(benchmark::kMillisecond);

const char* const callSchema =
    "CREATE TABLE CallRecords (recordId INTEGER PRIMARY KEY, callee TEXT, title TEXT, callDate REAL, "
    "direction INTEGER, duration TEXT, result INTEGER, contactId TEXT);"
    "CREATE TABLE CallRecordAttributes (recordId INTEGER, key TEXT, value TEXT);";

// The old release's rows: callee, title, date, direction; every third call incoming.
struct CallRow
{
    std::string callee;
    std::string title;
    double date;
    int direction;
};

std::vector<CallRow> callRows()
{
    std::vector<CallRow> rows;
    for (int id = 1; id <= callCount; ++id)
        rows.push_back({qor::formatted("+4930%{}", 1000000 + id).c_str(), qor::formatted("Name %{}", id).c_str(),
                        700000000.0 + id, id % 3 == 0 ? 1 : 2});
    return rows;
}

// Writes the rows into a new database with the given schema and insert statement, in one transaction.
void insertRows(const std::filesystem::path& file, const char* schema, const char* insert,
                const std::vector<CallRow>& rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, insert, -1, &statement, nullptr);
    for (const CallRow& row : rows) {
        sqlite3_bind_text(statement, 1, row.callee.c_str(), int(row.callee.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, row.title.c_str(), int(row.title.size()), SQLITE_STATIC);
        sqlite3_bind_double(statement, 3, row.date);
        sqlite3_bind_int(statement, 4, row.direction);
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void LegacyCallImport_vs_sqlite_insert(benchmark::State& state)
{
    qor::test::temp_folder folder;
    const std::vector<CallRow> rows = callRows();
    const std::filesystem::path original = folder.root() / "original.db";
    insertRows(original, callSchema,
               "INSERT INTO CallRecords(callee,title,callDate,direction,duration,result,contactId) "
               "VALUES(?,?,?,?,'12.5',12,'')",
               rows);
    unsigned round = 0;
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            const std::filesystem::path legacy = folder.root() / qor::formatted("callhistory%{}.db", round).c_str();
            const std::filesystem::path history = folder.root() / qor::formatted("history%{}.db", round++).c_str();
            std::filesystem::copy_file(original, legacy);
            double elapsed = 0;
            {
                Softphone::EventHistory::SqlStorage storage(Softphone::EventHistory::test::pathOf(history), true, true,
                                                            "");
                Softphone::EventHistory::LegacyImporter importer(storage);
                const auto start = std::chrono::steady_clock::now();
                importer.open(legacy.string().c_str());
                for (int64_t waiting = importer.countCalls(); waiting > 0;)
                    waiting = importer.importCalls(100);
                elapsed = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
            }
            std::filesystem::remove(legacy);
            std::filesystem::remove(history);
            return elapsed;
        },
        [&] {
            const std::filesystem::path plain = folder.root() / "plain.db";
            insertRows(plain, "CREATE TABLE Calls (callee TEXT, title TEXT, callDate REAL, direction INTEGER)",
                       "INSERT INTO Calls VALUES(?,?,?,?)", rows);
            std::filesystem::remove(plain);
        },
        0.3);
}
BENCHMARK(LegacyCallImport_vs_sqlite_insert)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace
