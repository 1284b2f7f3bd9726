/*
 * Compares SQLite on its default VFS with SQLite on the encrypting VFS, for inserts and for
 * lookups by key. A database object opens a new file in its own temporary folder through the VFS
 * that vfs_name picks, and statement holds a prepared query on it. Statements must go before their
 * database, which the declaration order in the benchmarks ensures.
 */
#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
const char* const encrypted_name = "confidential:bench";

// The shim over the default VFS, registered once for the whole run.
const char* vfs_name(bool encrypted)
{
    // The static is set up on the first call, even one for a plain database, so the VFS is
    // registered before its name is returned. A null name selects SQLite's default VFS.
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
    // Runs before m_folder is destroyed, so the file is closed by the time the folder goes. A null
    // handle is accepted.
    ~database() { sqlite3_close(m_db); }

    bool ok() const { return m_ok; }
    sqlite3* handle() const { return m_db; }
    // A failure clears m_ok and later successes do not set it again, so callers can run several
    // statements and check ok() once.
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
    // The -1 reads the text up to its terminating zero. If preparing fails the pointer is null,
    // which callers test through get() and sqlite3_finalize ignores.
    statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;
    ~statement() { sqlite3_finalize(m_statement); }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

const std::string body(200, 'b');

// One row per iteration, committed every `range(0)` rows. Commits wait on the disk, so real time counts.
void BM_sqlite_insert(benchmark::State& state, bool encrypted)
{
    const int64_t rows_per_commit = state.range(0);
    database db(encrypted, 2000);
    statement insert(db.handle(), "INSERT INTO event(kind, body, at) VALUES ('call', ?1, ?2)");
    if (!db.ok() || !insert.get()) {
        state.SkipWithError("no database");
        return;
    }
    int64_t rows = 0;
    db.run("BEGIN");
    for (auto _ : state) {
        // SQLITE_STATIC makes SQLite use the buffer without copying it, so body must outlive the
        // binding; as a namespace constant it does.
        sqlite3_bind_text(insert.get(), 1, body.data(), int(body.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert.get(), 2, double(rows));
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        // A stepped statement must be reset before new values can be bound.
        sqlite3_reset(insert.get());
        // With 1000 rows per commit, rows 1000, 2000 and so on end a transaction; with 1 each row
        // does.
        if (++rows % rows_per_commit == 0) {
            db.run("COMMIT");
            db.run("BEGIN");
        }
    }
    // Commits the rows left over from the last group, outside the timed loop.
    db.run("COMMIT");
    state.SetItemsProcessed(rows);
}

// One row by a scattered key per iteration, from 20000 rows; the cache size decides how many pages
// come through the VFS.
void BM_sqlite_select(benchmark::State& state, bool encrypted)
{
    constexpr int64_t rows = 20000;
    database db(encrypted, int(state.range(0)));
    // Ids are assigned from 1 to 20000 in the new table. The format pads each number with zeros to
    // 200 digits, the same body length as in the insert benchmark.
    db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO event(kind, body, at) SELECT 'call', printf('%.200d', i), i FROM n");
    statement select(db.handle(), "SELECT body FROM event WHERE id = ?1");
    if (!db.ok() || !select.get()) {
        state.SkipWithError("no database");
        return;
    }
    uint64_t key = 1;
    for (auto _ : state) {
        // Unsigned overflow wraps, as this generator needs. The upper 31 bits are used because the
        // low ones repeat quickly; the remainder plus 1 lies in 1 to 20000, so each lookup has a
        // row to find.
        key = (key * 6364136223846793005u + 1442695040888963407u);
        sqlite3_bind_int64(select.get(), 1, int64_t((key >> 33) % rows) + 1);
        if (sqlite3_step(select.get()) != SQLITE_ROW)
            state.SkipWithError("select failed");
        // The text pointer is valid only until the reset below, so it is used first.
        benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 0));
        sqlite3_reset(select.get());
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK_CAPTURE(BM_sqlite_insert, plain, false)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK_CAPTURE(BM_sqlite_insert, encrypted, true)->Arg(1)->Arg(1000)->UseRealTime();
// The argument is the cache size in pages. The bodies alone take 4000000 bytes, far more than 16
// pages hold, while 2000 pages of the default 4096 bytes have room for 8192000.
BENCHMARK_CAPTURE(BM_sqlite_select, plain, false)->Arg(16)->Arg(2000);
BENCHMARK_CAPTURE(BM_sqlite_select, encrypted, true)->Arg(16)->Arg(2000);
