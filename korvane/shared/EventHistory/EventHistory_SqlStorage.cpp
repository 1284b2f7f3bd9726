#include "EventHistory/EventHistory_SqlStorage.h"

#include "Softphone/Softphone_Incident.h"
#include "files/qor_filesystem2_platform.h"

#include <cstring>

namespace Softphone::EventHistory
{
namespace
{
constexpr const char* slotTexts[] = {
    "UPDATE Events SET "
    "streamKey=?,timestamp=?,eventType=?,direction=?,accountId=?,sender=?,"
    "unread=?,hidden=? WHERE "
    "eventId=?",
    // Rows already read are left unwritten: a long conversation would otherwise rewrite all of them.
    "UPDATE Events SET unread=0 WHERE timestamp<=? AND streamKey=? AND unread IS NOT 0",
    "UPDATE Streams SET isOpen=?,lastSeenTimestamp=? WHERE streamKey=?",
    "UPDATE Streams SET "
    "eventId=?,lastEventTimestamp=?,lastSeenTimestamp=?,unreadCount=? WHERE "
    "streamKey=?",
    "UPDATE Streams SET eventId=NULL,unreadCount=0 WHERE streamKey=?",
    "INSERT INTO "
    "Events(eventId,streamKey,timestamp,eventType,direction,accountId,sender,"
    "unread,hidden) "
    "VALUES(?,?,?,?,?,?,?,?,?)",
    "INSERT INTO EventAttributes(eventId,key,type,value) VALUES (?,?,?,?)",
    "INSERT INTO RemoteUserAttributes(eventId,transportUri,key,type,value) "
    "VALUES(?,?,?,?,?)",
    "INSERT INTO EventAttachmentAttributes(eventAttachmentId,key,type,value) "
    "VALUES(?,?,?,?)",
    "INSERT OR REPLACE INTO "
    "RemoteUsers(eventId,genericUri,transportUri,displayName,contactLabel,"
    "status,externalId,"
    "contactId,contactSource,quickDialRecordId,buddyUri,timeSent,timeDelivered,"
    "timeRead) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
    "INSERT INTO EventAttachments(eventId,status) VALUES(?, ?)",
    "INSERT OR IGNORE INTO Streams(streamKey, lastEventTimestamp) VALUES (?,?)",
    "INSERT INTO StreamAttributes(streamKey,key,type,value) VALUES(?,?,?,?)",
    "INSERT INTO "
    "StreamParties(streamKey,genericUri,currentTransportUri,displayName,"
    "contactLabel,externalId,"
    "contactId,contactSource,quickDialRecordId,buddyUri) "
    "VALUES(?,?,?,?,?,?,?,?,?,?)",
    "INSERT INTO StreamPartyAttributes(streamPartyId,key,type,value) "
    "VALUES(?,?,?,?)",
    "DELETE FROM EventAttributes WHERE eventId=?",
    "DELETE FROM RemoteUserAttributes WHERE eventId=? AND transportUri=?",
    "DELETE FROM EventAttachmentAttributes WHERE eventAttachmentId=?",
    "DELETE FROM StreamParties WHERE streamKey=?",
    "DELETE FROM StreamAttributes WHERE streamKey=?",
    "REPLACE INTO EventAttachments(eventAttachmentId,eventId,status) VALUES(?, "
    "?, ?)",
    "PRAGMA data_version",
};

// Counts asked again and again are mostly the few a window shows.
constexpr int32_t keptCountLimit = 8;

} // namespace

SqlStorage::SqlStorage(const qor::filesystem2::path& path, bool useLegacyStream, bool transactionsEnabled,
                       qor::array_const_ref<char> key, const qor::filesystem2::path& temporaryFolder)
    : Storage(useLegacyStream), BaseSqliteStorage(transactionsEnabled, temporaryFolder), mPath(path)
{
    if (!key.empty() && !registerEncryption(key)) {
        Incident::report("The history database cannot be encrypted", qor::incident::level::error);
        return;
    }
    qor::filesystem2::create_parent_folders(mPath);
    if (!openAndPrepare())
        recreateDatabase();
}

SqlStorage::~SqlStorage()
{
    finalizeStatements();
}

void SqlStorage::finalizeStatements() noexcept
{
    for (sqlite3_stmt*& statement : mStatements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

sqlite3_stmt* SqlStorage::statementOf(Slot slot)
{
    if (!mDatabase)
        return nullptr;
    sqlite3_stmt*& statement = mStatements[slot];
    if (!statement && sqlite3_prepare_v3(mDatabase, slotTexts[slot], -1, SQLITE_PREPARE_PERSISTENT, &statement,
                                         nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return statement;
}

bool SqlStorage::run(Slot slot, std::initializer_list<SqlValue> values, int64_t* changes)
{
    sqlite3_stmt* statement = statementOf(slot);
    if (!statement)
        return false;
    ++mStatementsRun;
    sqlite3_clear_bindings(statement);
    int index = 0;
    bool ok = true;
    for (const SqlValue& value : values) {
        ++index;
        int result = SQLITE_OK;
        if (const int64_t* number = std::get_if<int64_t>(&value))
            result = sqlite3_bind_int64(statement, index, *number);
        else if (const double* real = std::get_if<double>(&value))
            result = sqlite3_bind_double(statement, index, *real);
        else if (const qor::string* words = std::get_if<qor::string>(&value))
            result = sqlite3_bind_text(statement, index, words->data(), words->size(), SQLITE_TRANSIENT);
        else
            result = sqlite3_bind_null(statement, index);
        ok = ok && result == SQLITE_OK;
    }
    ok = ok && sqlite3_step(statement) == SQLITE_DONE;
    if (ok && changes)
        *changes = sqlite3_changes64(mDatabase);
    sqlite3_reset(statement);
    return ok;
}

int64_t SqlStorage::dataVersionNow()
{
    int64_t version = -1;
    if (sqlite3_stmt* statement = statementOf(dataVersion)) {
        ++mStatementsRun;
        if (sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
    }
    return version;
}

void SqlStorage::watchEventRows()
{
    if (!mDatabase || mWatchedDatabase == mDatabase)
        return;
    // A connection opened since counts from nothing: no kept count holds across it.
    mKeptUnread = {};
    mWatchedDatabase = mDatabase;
    sqlite3_update_hook(mDatabase, &SqlStorage::onRowChanged, this);
    sqlite3_rollback_hook(mDatabase, &SqlStorage::onRollback, this);
}

void SqlStorage::onRowChanged(void* storage, int, const char*, const char* table, sqlite3_int64)
{
    if (std::strcmp(table, "Events") == 0)
        ++static_cast<SqlStorage*>(storage)->mEventRowChanges;
}

void SqlStorage::onRollback(void* storage)
{
    static_cast<SqlStorage*>(storage)->mKeptUnread = {};
}

bool SqlStorage::countRows(const qor::string& sql, qor::array_const_ref<SqlValue> values, int64_t& out)
{
    const int64_t version = dataVersionNow();
    const int64_t changes = mDatabase ? sqlite3_total_changes64(mDatabase) : -1;
    if (version < 0 || version != mKeptDataVersion || changes != mKeptChanges) {
        mKeptCounts.clear();
        mKeptDataVersion = version;
        mKeptChanges = changes;
    }
    for (const KeptCount& kept : mKeptCounts)
        if (kept.sql == sql && qor::array_const_ref<SqlValue>(kept.values) == values) {
            out = kept.count;
            return true;
        }
    if (!queryInteger(sql, values, out))
        return false;
    // Inside a transaction the count may see rows that a rollback takes back
    // without changing the total of changes.
    if (version < 0 || !sqlite3_get_autocommit(mDatabase))
        return true;
    if (mKeptCounts.size() == keptCountLimit)
        mKeptCounts.erase(0);
    KeptCount kept;
    kept.sql = sql;
    kept.values.assign(values);
    kept.count = out;
    mKeptCounts.push_back(std::move(kept));
    return true;
}

} // namespace Softphone::EventHistory
