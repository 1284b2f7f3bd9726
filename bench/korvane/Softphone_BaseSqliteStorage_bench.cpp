// Ten thousand single-row inserts, each in a nested write of its own inside one transaction, through the stores'
// SQLite base beside plain SQLite running "SAVEPOINT" and "RELEASE" around the same insert on the same schema, both
// in a memory folder. Each round rolls back, so that every one starts from the same empty table.
#include "qor_bench_pair.h"

#include "Softphone/Softphone_BaseSqliteStorage.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
constexpr int32_t rowsPerRound = 10'000;
constexpr const char* schema = "CREATE TABLE t (id INTEGER PRIMARY KEY, value INTEGER)";
constexpr const char* insert = "INSERT INTO t (value) VALUES (?)";

std::filesystem::path memoryFolder()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// The insert prepared once on the connection; both sides step the same statement.
sqlite3_stmt* prepared(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, insert, -1, &statement, nullptr) != SQLITE_OK)
        std::abort();
    return statement;
}

void insertRow(sqlite3_stmt* statement, int32_t value)
{
    sqlite3_bind_int(statement, 1, value);
    if (sqlite3_step(statement) != SQLITE_DONE)
        std::abort();
    sqlite3_reset(statement);
}

class Store : public Softphone::BaseSqliteStorage
{
public:
    explicit Store(const std::string& file) : BaseSqliteStorage(true)
    {
        if (!open(qor::array_const_ref<char>(file.data(), int32_t(file.size()))))
            std::abort();
        mInsert = prepared(mDatabase);
    }
    ~Store() { sqlite3_finalize(mInsert); }

    void round()
    {
        beginTransaction();
        for (int32_t i = 0; i < rowsPerRound; ++i) {
            if (!beginNested())
                std::abort();
            insertRow(mInsert, i);
            commitNested();
        }
        rollbackTransaction();
    }

private:
    sqlite3_stmt* mInsert = nullptr;
};

class Plain
{
public:
    explicit Plain(const std::string& file)
    {
        if (sqlite3_open(file.c_str(), &mDb) != SQLITE_OK)
            std::abort();
        mInsert = prepared(mDb);
    }
    ~Plain()
    {
        sqlite3_finalize(mInsert);
        sqlite3_close(mDb);
    }

    void round()
    {
        sqlite3_exec(mDb, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int32_t i = 0; i < rowsPerRound; ++i) {
            if (sqlite3_exec(mDb, "SAVEPOINT sp", nullptr, nullptr, nullptr) != SQLITE_OK)
                std::abort();
            insertRow(mInsert, i);
            sqlite3_exec(mDb, "RELEASE sp", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
};

void NestedInserts_vs_sqlite3_savepoints(benchmark::State& state)
{
    qor::test::temp_folder folder(memoryFolder());
    Store ours(folder.path("ours.db"));
    Plain anchor(folder.path("plain.db"));
    qor_bench::compare_with_anchor(
        state, [&] { ours.round(); }, [&] { anchor.round(); }, 0.9);
}
BENCHMARK(NestedInserts_vs_sqlite3_savepoints)->Iterations(15)->Unit(benchmark::kMillisecond);
} // namespace
