#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "qor_bench_pair.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const char* const encrypted_name = "confidential:bench";

// The shim over the default VFS, registered once for the whole run.
const char* vfs_name(bool encrypted)
{
    static qor::sqlite::encrypted_vfs vfs = [] {
        qor::sqlite::encrypted_vfs made = qor::sqlite::encrypted_vfs::create("bench key text", encrypted_name);
        made.register_vfs();
        return made;
    }();
    return encrypted ? encrypted_name : nullptr;
}

// A database in a fresh temporary folder with a history-like table; the folder goes with it.
class database
{
public:
    database(bool encrypted, int cache_pages)
    {
        if (!m_folder.valid())
            return;
        const std::string file = m_folder.path("bench.db");
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs_name(encrypted)) !=
            SQLITE_OK)
            return;
        run("PRAGMA cache_size=" + std::to_string(cache_pages));
        run("CREATE TABLE event(id INTEGER PRIMARY KEY, kind TEXT, body TEXT, at REAL)");
        m_ok = true;
    }
    database(const database&) = delete;
    database& operator=(const database&) = delete;
    ~database() { sqlite3_close(m_db); }

    bool ok() const { return m_ok; }
    sqlite3* handle() const { return m_db; }
    void run(const std::string& sql)
    {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            m_ok = false;
    }

private:
    const qor::test::temp_folder m_folder;
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

// One statement, finalized when it goes.
class statement
{
public:
    statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;
    ~statement() { sqlite3_finalize(m_statement); }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

const std::string body(200, 'b');
const char* const insert_sql = "INSERT INTO event(kind, body, at) VALUES ('call', ?1, ?2)";

// One row, committed on its own: with a rollback journal, every commit creates, syncs and deletes one.
// The time it took, in nanoseconds; negative when it failed.
double commit_one_row(sqlite3_stmt* insert, int64_t row)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(insert, 1, body.data(), int(body.size()), SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, double(row));
    const int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return rc == SQLITE_DONE ? took.count() : -1;
}

// One row per iteration, committed every `range(0)` rows. Commits wait on the disk, so real time counts.
void BM_sqlite_insert(benchmark::State& state, bool encrypted)
{
    const int64_t rows_per_commit = state.range(0);
    database db(encrypted, 2000);
    statement insert(db.handle(), insert_sql);
    if (!db.ok() || !insert.get()) {
        state.SkipWithError("no database");
        return;
    }
    int64_t rows = 0;
    db.run("BEGIN");
    for (auto _ : state) {
        sqlite3_bind_text(insert.get(), 1, body.data(), int(body.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert.get(), 2, double(rows));
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        sqlite3_reset(insert.get());
        if (++rows % rows_per_commit == 0) {
            db.run("COMMIT");
            db.run("BEGIN");
        }
    }
    db.run("COMMIT");
    state.SetItemsProcessed(rows);
}

// The pair for one commit per row: each iteration commits a row into plain SQLite and one into the encrypted
// database, in turns so that each goes first every other time and both meet the same disk and the same
// neighbours. Counters: the median commit of each, in microseconds, and the ratio of plain SQLite's time to
// ours (below 1: ours is slower). `range(0)` is SQLite's synchronous setting: 2 (FULL, the default) waits for
// the disk at every commit, 0 (OFF) leaves only the work of the library and the system calls.
void BM_sqlite_commit_per_row_pair(benchmark::State& state)
{
    database plain(false, 2000);
    database ours(true, 2000);
    const std::string synchronous = "PRAGMA synchronous=" + std::to_string(state.range(0));
    plain.run(synchronous);
    ours.run(synchronous);
    statement plain_insert(plain.handle(), insert_sql);
    statement ours_insert(ours.handle(), insert_sql);
    if (!plain.ok() || !ours.ok() || !plain_insert.get() || !ours_insert.get()) {
        state.SkipWithError("no database");
        return;
    }
    std::vector<double> plain_ns;
    std::vector<double> ours_ns;
    int64_t rows = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool encrypted = (turn == 0) == (rows % 2 == 0);
            const double took = commit_one_row((encrypted ? ours_insert : plain_insert).get(), rows);
            if (took < 0)
                state.SkipWithError("insert failed");
            (encrypted ? ours_ns : plain_ns).push_back(took);
        }
        ++rows;
    }
    const double plain_median = qor_bench::hidden::median(plain_ns);
    const double ours_median = qor_bench::hidden::median(ours_ns);
    state.counters["sqlite_us"] = plain_median / 1000;
    state.counters["ours_us"] = ours_median / 1000;
    state.counters["ratio"] = ours_median > 0 ? plain_median / ours_median : 0;
    state.SetItemsProcessed(2 * rows);
}

// One row by a scattered key per iteration, from 20000 rows; the cache size decides how many pages
// come through the VFS.
void BM_sqlite_select(benchmark::State& state, bool encrypted)
{
    constexpr int64_t rows = 20000;
    database db(encrypted, int(state.range(0)));
    db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO event(kind, body, at) SELECT 'call', printf('%.200d', i), i FROM n");
    statement select(db.handle(), "SELECT body FROM event WHERE id = ?1");
    if (!db.ok() || !select.get()) {
        state.SkipWithError("no database");
        return;
    }
    uint64_t key = 1;
    for (auto _ : state) {
        key = (key * 6364136223846793005u + 1442695040888963407u);
        sqlite3_bind_int64(select.get(), 1, int64_t((key >> 33) % rows) + 1);
        if (sqlite3_step(select.get()) != SQLITE_ROW)
            state.SkipWithError("select failed");
        benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 0));
        sqlite3_reset(select.get());
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_sqlite_commit_per_row_pair)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_sqlite_insert, plain, false)->Arg(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_sqlite_insert, encrypted, true)->Arg(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_sqlite_select, plain, false)->Arg(16)->Arg(2000);
BENCHMARK_CAPTURE(BM_sqlite_select, encrypted, true)->Arg(16)->Arg(2000);
