/*
 * Runs SQL text over one SQLite connection and tracks the state of its transactions. The begin,
 * commit and rollback methods go through execute and change their flags only after SQLite accepted
 * the statement, so a failed one leaves the tracked state as it was. A layer from
 * registerEncryption takes effect at the next open, which passes its name to SQLite; close resets
 * the connection and the transaction state but keeps the layer. The stores of the process share a
 * count that governs SQLite's global temporary folder.
 */
#include "Softphone/Softphone_BaseSqliteStorage.h"

#include "Softphone/Softphone_UniqueId.h"

#include <cstdlib>
#include <type_traits>
#include <utility>

namespace Softphone
{
namespace
{
constexpr const char* savepointName = "sp";
// Ids drawn for an encrypting layer before giving up on a name no other layer has.
constexpr int32_t maxNameDraws = 16;

// SQLite numbers parameters from 1, the values start at 0, and next carries the position from one
// statement of a text to the following one. With statements of 2 and 1 parameters, the first takes
// values 0 and 1, the second value 2. False when the values run out.
bool bindAll(sqlite3_stmt* statement, qor::array_const_ref<SqlValue> values, int32_t& next)
{
    const int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        if (next >= values.size())
            return false;
        const SqlValue& value = values[next++];
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement doesn't depend on the
        // value's lifetime.
        const int result = std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>)
                    return sqlite3_bind_null(statement, index);
                else if constexpr (std::is_same_v<V, int64_t>)
                    return sqlite3_bind_int64(statement, index, v);
                else if constexpr (std::is_same_v<V, double>)
                    return sqlite3_bind_double(statement, index, v);
                else
                    return sqlite3_bind_text(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
            },
            value);
        if (result != SQLITE_OK)
            return false;
    }
    return true;
}
// Stores live on the main thread only, so the count needs no lock.
int32_t liveStores = 0;
} // namespace

BaseSqliteStorage::BaseSqliteStorage(bool transactionsEnabled, const qor::filesystem2::path& temporaryFolder)
    : mTransactionsEnabled(transactionsEnabled)
{
    // Only the store that finds the count at 0 sets the folder; one made while another lives has
    // its folder ignored. The string comes from SQLite's allocator because the destructor gives it
    // back with sqlite3_free.
    if (liveStores++ == 0 && !temporaryFolder.empty()) {
        const qor::string folder = temporaryFolder.to_native();
        sqlite3_temp_directory = sqlite3_mprintf("%s", folder.c_str());
    }
}

BaseSqliteStorage::~BaseSqliteStorage()
{
    // The connection goes first: it may still use the temporary folder, and the encrypting layer
    // under it is a member, destroyed only after this body.
    close();
    if (--liveStores == 0 && sqlite3_temp_directory) {
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = nullptr;
    }
}

bool BaseSqliteStorage::execute(qor::array_const_ref<char> sql, qor::array_const_ref<SqlValue> values,
                                const RowCallback& onRow)
{
    if (!mDatabase)
        return false;
    const char* rest = sql.begin();
    const char* end = sql.end();
    int32_t next = 0;
    qor::array<const char*> columns;
    while (rest < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(mDatabase, rest, int(end - rest), &statement, &tail) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        rest = tail;
        // Blank text or a comment, such as what follows the last semicolon, prepares to no
        // statement; it isn't counted and takes no values.
        if (!statement)
            continue;
        ++mStatementsRun;
        bool ok = bindAll(statement, values, next);
        while (ok) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW) {
                ok = false;
                break;
            }
            if (!onRow)
                continue;
            // The column texts belong to the statement and last only until its next step or its
            // end, so a callback must copy what it keeps.
            const int count = sqlite3_column_count(statement);
            columns.resize(count);
            for (int i = 0; i < count; ++i)
                columns[i] = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            // A callback that answers false ends the whole call with success: later statements of
            // the text don't run and leftover values aren't checked.
            if (!onRow(SqlRow(columns.data(), count))) {
                sqlite3_finalize(statement);
                return true;
            }
        }
        sqlite3_finalize(statement);
        if (!ok)
            return false;
    }
    // Values left over make the call fail, though the statements have run by then and their
    // effects stay.
    return next == values.size();
}

bool BaseSqliteStorage::queryInteger(qor::array_const_ref<char> sql, qor::array_const_ref<SqlValue> values,
                                     int64_t& out)
{
    // A query without rows succeeds with 0, as does a NULL in the first column. Only a failed
    // statement leaves out untouched.
    int64_t value = 0;
    const bool ok = execute(sql, values, [&](SqlRow row) {
        value = row.size() > 0 && row[0] ? sqlite3_int64(std::strtoll(row[0], nullptr, 10)) : 0;
        return false;
    });
    if (ok)
        out = value;
    return ok;
}

bool BaseSqliteStorage::beginTransaction()
{
    if (!mTransactionsEnabled)
        return true;
    if (!execute("BEGIN TRANSACTION"))
        return false;
    mInTransaction = true;
    mNestedTransaction = false;
    return true;
}

bool BaseSqliteStorage::endTransaction(const char* statement)
{
    if (!mTransactionsEnabled)
        return true;
    if (!execute(statement))
        return false;
    mInTransaction = false;
    mNestedTransaction = false;
    mSavepointDepth = 0;
    return true;
}

bool BaseSqliteStorage::commitTransaction()
{
    return endTransaction("COMMIT");
}

bool BaseSqliteStorage::rollbackTransaction()
{
    return endTransaction("ROLLBACK");
}

bool BaseSqliteStorage::beginNested()
{
    if (mInTransaction) {
        if (!execute(qor::string("SAVEPOINT ").append(savepointName)))
            return false;
        ++mSavepointDepth;
        return true;
    }
    if (!beginTransaction())
        return false;
    // Copied rather than set to true: with transactions disabled, beginTransaction succeeds
    // without opening one, and the flag has to stay false.
    mNestedTransaction = mInTransaction;
    return true;
}

bool BaseSqliteStorage::commitNested()
{
    // The savepoints share one name, which SQLite resolves to the innermost. After
    // beginTransaction and two beginNested calls the depth is 2; two commits bring it to 0, and a
    // third is refused because the transaction isn't a nested one.
    if (mSavepointDepth > 0) {
        if (!execute(qor::string("RELEASE ").append(savepointName)))
            return false;
        --mSavepointDepth;
        return true;
    }
    if (mInTransaction && !mNestedTransaction)
        return false;
    return commitTransaction();
}

bool BaseSqliteStorage::rollbackNested()
{
    if (mSavepointDepth > 0) {
        // ROLLBACK TO keeps the savepoint open; releasing it leaves the outer level as it was before.
        if (!execute(qor::string("ROLLBACK TO ").append(savepointName)) ||
            !execute(qor::string("RELEASE ").append(savepointName)))
            return false;
        --mSavepointDepth;
        return true;
    }
    if (mInTransaction && !mNestedTransaction)
        return false;
    return rollbackTransaction();
}

bool BaseSqliteStorage::registerEncryption(qor::array_const_ref<char> key)
{
    return registerEncryption(key, [] { return makeUniqueId(4); });
}

bool BaseSqliteStorage::registerEncryption(qor::array_const_ref<char> key, const qor::callback<qor::string()>& makeId)
{
    // The previous layer is dropped before the new one is tried, so after a failure encryptionName
    // answers null.
    mEncryption = qor::sqlite::encrypted_vfs();
    mEncryptionName.clear();
    // SQLite finds a layer by its name and takes a second one of the same name without a word, so that a store
    // whose id came out again would open its file through the other store's layer and key.
    for (int32_t draw = 0; draw < maxNameDraws; ++draw) {
        qor::string name = qor::string("confidential:").append(makeId());
        if (sqlite3_vfs_find(name.c_str()))
            continue;
        mEncryption = qor::sqlite::encrypted_vfs::create(key, name);
        if (mEncryption.empty() || mEncryption.register_vfs() != SQLITE_OK) {
            mEncryption = qor::sqlite::encrypted_vfs();
            return false;
        }
        mEncryptionName = std::move(name);
        return true;
    }
    return false;
}

const char* BaseSqliteStorage::encryptionName() const noexcept
{
    return mEncryption.empty() ? nullptr : mEncryptionName.c_str();
}

bool BaseSqliteStorage::open(qor::array_const_ref<char> nativePath, bool create)
{
    close();
    const qor::string path(nativePath);
    const int result = sqlite3_open_v2(path.c_str(), &mDatabase,
                                       SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), encryptionName());
    if (result != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // as well.
        close();
        return false;
    }
    return true;
}

void BaseSqliteStorage::close() noexcept
{
    if (mDatabase)
        sqlite3_close_v2(mDatabase);
    mDatabase = nullptr;
    // Closing the connection rolls back a transaction still open, so the flags start afresh for
    // the next open.
    mInTransaction = false;
    mNestedTransaction = false;
    mSavepointDepth = 0;
}
} // namespace Softphone
