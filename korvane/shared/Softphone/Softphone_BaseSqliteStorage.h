// The SQLite connection under the engine's database stores: statements, flat and nested transactions, and the
// encrypting file layer of an encrypted store.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "files/qor_filesystem2_path.h"

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <variant>

namespace Softphone
{
// One value bound to a "?" of a statement: NULL, an integer, a double or a text.
using SqlValue = std::variant<std::monostate, int64_t, double, qor::string>;

// The column texts of one result row; a null pointer stands for NULL.
using SqlRow = qor::array_const_ref<const char*>;

// The connection of a store that derives from it; the thread of that store, which owns it. Values reach SQLite
// only as bound parameters, never inside the statement text.
class BaseSqliteStorage : qor::noncopyable
{
protected:
    // Row callbacks answer false to stop the statement.
    using RowCallback = qor::callback<bool(SqlRow)>;

    // The first live store of the process points SQLite's temporary files at the engine's temporary folder
    // (`Folders::temp`) when it is given one; the setting lasts until the last store is gone.
    explicit BaseSqliteStorage(bool transactionsEnabled, const qor::filesystem2::path& temporaryFolder = {});
    // Closes the connection, then unregisters and frees the encrypting layer.
    ~BaseSqliteStorage();

    // Every statement of the text in turn, the values bound in order across them; each row to the callback.
    // True only when every statement ran to its end.
    bool execute(qor::array_const_ref<char> sql, qor::array_const_ref<SqlValue> values = {},
                 const RowCallback& onRow = {});
    bool execute(qor::array_const_ref<char> sql, std::initializer_list<SqlValue> values, const RowCallback& onRow = {})
    {
        return execute(sql, qor::array_const_ref<SqlValue>(values.begin(), int32_t(values.size())), onRow);
    }
    // The first column of the first row as an integer; none when the statement fails.
    bool queryInteger(qor::array_const_ref<char> sql, qor::array_const_ref<SqlValue> values, int64_t& out);

    // "BEGIN TRANSACTION", "COMMIT", "ROLLBACK" while transactions are enabled; true when they are not. The end of
    // a transaction ends its savepoints too.
    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();
    // Inside an open transaction one more savepoint "sp", otherwise a transaction of its own. The commit releases
    // the innermost savepoint, the rollback rolls back to it and releases it; only with no savepoint left do they
    // end a transaction, and then only one that `beginNested` began: a caller's transaction is the caller's to end.
    bool beginNested();
    bool commitNested();
    bool rollbackNested();
    bool inTransaction() const noexcept { return mInTransaction; }
    // The savepoints open inside the transaction.
    int32_t savepointDepth() const noexcept { return mSavepointDepth; }

    // The encrypting layer for the key, registered under "confidential:" and a 4-character unique id (never as
    // the default layer, and never under the name of a layer registered already); false when it cannot be made or
    // registered.
    bool registerEncryption(qor::array_const_ref<char> key);
    // The same with the ids drawn from the source, which tests make collide.
    bool registerEncryption(qor::array_const_ref<char> key, const qor::callback<qor::string()>& makeId);
    // The registered layer's name, null without one.
    const char* encryptionName() const noexcept;

    // Opens the file (UTF-8) read-write, created when missing unless `create` is false, through the encrypting
    // layer when there is one.
    bool open(qor::array_const_ref<char> nativePath, bool create = true);
    void close() noexcept;

    bool mTransactionsEnabled;
    bool mInTransaction = false;
    int32_t mSavepointDepth = 0;
    // The open transaction is the one `beginNested` began.
    bool mNestedTransaction = false;
    sqlite3* mDatabase = nullptr;
    // Statements run since construction.
    int64_t mStatementsRun = 0;
    qor::sqlite::encrypted_vfs mEncryption;

private:
    // "COMMIT" or "ROLLBACK" of the open transaction and its savepoints.
    bool endTransaction(const char* statement);

    qor::string mEncryptionName;
};
} // namespace Softphone
