#include "EventHistory/EventHistory_SqlStorage.h"

#include "core/qor_format.h"

#include <climits>
#include <cstring>

namespace Softphone::EventHistory
{
namespace
{
// A connection of its own to a database in memory, closed with it.
struct MemoryDatabase
{
    sqlite3* db = nullptr;
    MemoryDatabase()
    {
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            db = nullptr;
        }
    }
    ~MemoryDatabase() { sqlite3_close_v2(db); }
    MemoryDatabase(const MemoryDatabase&) = delete;
    MemoryDatabase& operator=(const MemoryDatabase&) = delete;
};

// The first column of the statement's first row as an integer; -1 when there is none.
int64_t firstInteger(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Every page of one main database into the other's, in one write transaction of the destination.
bool copyPages(sqlite3* to, sqlite3* from)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        return false;
    const int step = sqlite3_backup_step(backup, -1);
    return sqlite3_backup_finish(backup) == SQLITE_OK && step == SQLITE_DONE;
}
} // namespace

bool SqlStorage::takeImage(qor::array<unsigned char>& out)
{
    out.clear();
    if (!mDatabase || mInTransaction)
        return false;
    MemoryDatabase memory;
    // A database in memory takes no other page size once it has pages: it gets the history's before the copy.
    const int64_t pageSize = firstInteger(mDatabase, "PRAGMA page_size");
    if (!memory.db || pageSize <= 0 ||
        sqlite3_exec(memory.db, qor::formatted("PRAGMA page_size=%{}", pageSize).c_str(), nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        !copyPages(memory.db, mDatabase))
        return false;
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(memory.db, "main", &size, 0);
    const bool fits = bytes && size <= INT32_MAX;
    if (fits)
        out.assign(qor::array_const_ref<unsigned char>(bytes, int32_t(size)));
    sqlite3_free(bytes);
    return fits;
}

bool SqlStorage::replaceWithImage(qor::array_const_ref<unsigned char> image)
{
    if (!mDatabase || mInTransaction || image.empty())
        return false;
    MemoryDatabase source;
    if (!source.db)
        return false;
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(sqlite3_uint64(image.size())));
    if (!bytes)
        return false;
    std::memcpy(bytes, image.data(), size_t(image.size()));
    // SQLite frees the bytes, also when it refuses them.
    if (sqlite3_deserialize(source.db, "main", bytes, image.size(), image.size(),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        return false;
    // A damaged image or another program's database never reaches the history.
    sqlite3_stmt* check = nullptr;
    bool sound = sqlite3_prepare_v2(source.db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW &&
                 std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0 &&
                 sqlite3_step(check) == SQLITE_DONE;
    sqlite3_finalize(check);
    sound = sound && firstInteger(source.db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                             "name IN ('Events','Streams')") == 2;
    if (!sound)
        return false;
    finalizeStatements();
    if (!copyPages(mDatabase, source.db))
        return false;
    mKeptCounts.clear();
    mKeptChanges = -1;
    mKeptDataVersion = -1;
    // The copy of the pages changes no row that the watch counts.
    mKeptUnread = {};
    mDeferredSummaries.clear();
    execute("PRAGMA foreign_keys = ON");
    // An image of an older layout is brought up to date as a file of it would be at start.
    const bool current = createSchema();
    forgetStoredLiveRecords();
    announceUnreadChanged({});
    return current;
}
} // namespace Softphone::EventHistory
