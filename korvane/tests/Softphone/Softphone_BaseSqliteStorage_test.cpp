// The SQLite base of the stores: the statements its transactions issue, savepoints nested inside a caller's
// transaction, SQLite's temporary folder across two stores, and the encrypting layer, its file unreadable to the
// sqlite3 program and its name never one that is registered already.
#include "EventHistory_TestDatabase.h"
#include "Softphone/Softphone_BaseSqliteStorage.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::test::pathOf;

// The base's protected operations, with every statement SQLite starts recorded.
class Store : public Softphone::BaseSqliteStorage
{
public:
    explicit Store(bool transactionsEnabled = true, const qor::filesystem2::path& temporaryFolder = {})
        : BaseSqliteStorage(transactionsEnabled, temporaryFolder)
    {
    }
    using BaseSqliteStorage::beginNested;
    using BaseSqliteStorage::beginTransaction;
    using BaseSqliteStorage::close;
    using BaseSqliteStorage::commitNested;
    using BaseSqliteStorage::commitTransaction;
    using BaseSqliteStorage::encryptionName;
    using BaseSqliteStorage::execute;
    using BaseSqliteStorage::inTransaction;
    using BaseSqliteStorage::queryInteger;
    using BaseSqliteStorage::registerEncryption;
    using BaseSqliteStorage::rollbackNested;
    using BaseSqliteStorage::rollbackTransaction;
    using BaseSqliteStorage::savepointDepth;

    bool open(const std::string& file)
    {
        if (!BaseSqliteStorage::open(qor::array_const_ref<char>(file.data(), int32_t(file.size()))))
            return false;
        sqlite3_trace_v2(mDatabase, SQLITE_TRACE_STMT, &Store::traced, this);
        return true;
    }
    int64_t rows()
    {
        int64_t count = -1;
        queryInteger("SELECT count(*) FROM t", {}, count);
        return count;
    }

    std::vector<std::string> statements;

private:
    static int traced(unsigned, void* context, void*, void* sql)
    {
        static_cast<Store*>(context)->statements.push_back(static_cast<const char*>(sql));
        return 0;
    }
};

struct BaseSqliteStorageTest : ::testing::Test
{
    qor::test::temp_folder folder;
    std::string file = folder.path("store.db");
};

// Runs the operations, one letter each: B, C, R the plain begin, commit and rollback; b, c, r the nested ones. The
// results as "1" and "0".
std::string run(Store& store, const std::string& operations)
{
    std::string results;
    for (const char operation : operations) {
        bool ok = false;
        switch (operation) {
        case 'B':
            ok = store.beginTransaction();
            break;
        case 'C':
            ok = store.commitTransaction();
            break;
        case 'R':
            ok = store.rollbackTransaction();
            break;
        case 'b':
            ok = store.beginNested();
            break;
        case 'c':
            ok = store.commitNested();
            break;
        case 'r':
            ok = store.rollbackNested();
            break;
        default:
            ADD_FAILURE() << operation;
        }
        results += ok ? '1' : '0';
    }
    return results;
}

TEST_F(BaseSqliteStorageTest, TransactionOperationsIssueTheirStatements)
{
    const std::string begin = "BEGIN TRANSACTION", savepoint = "SAVEPOINT sp", release = "RELEASE sp",
                      rollbackTo = "ROLLBACK TO sp";
    const struct
    {
        bool transactionsEnabled;
        const char* operations;
        const char* results;
        std::vector<std::string> statements;
        bool inTransaction;
        int32_t depth;
    } cases[] = {
        {true, "BbcC", "1111", {begin, savepoint, release, "COMMIT"}, false, 0},
        {true, "br", "11", {begin, "ROLLBACK"}, false, 0},
        {true, "bc", "11", {begin, "COMMIT"}, false, 0},
        {false, "BCRbcr", "111111", {}, false, 0},
        // SQLite refuses a BEGIN inside a transaction; the open one stays.
        {true, "BB", "10", {begin, begin}, true, 0},
        // Two writes nested in a caller's transaction end only their savepoints.
        {true, "Bbbcc", "11111", {begin, savepoint, savepoint, release, release}, true, 0},
        {true, "Bbbr", "1111", {begin, savepoint, savepoint, rollbackTo, release}, true, 1},
        // A nested commit with no savepoint left does not end the caller's transaction.
        {true, "Bc", "10", {begin}, true, 0},
        {true, "Br", "10", {begin}, true, 0},
        // The transaction's end ends its savepoints with it.
        {true, "BbbR", "1111", {begin, savepoint, savepoint, "ROLLBACK"}, false, 0},
        // A transaction begun by a nested write takes savepoints of writes nested in it, then ends with it.
        {true, "bbcc", "1111", {begin, savepoint, release, "COMMIT"}, false, 0},
    };
    for (const auto& c : cases) {
        Store store(c.transactionsEnabled);
        ASSERT_TRUE(store.open(file));
        EXPECT_EQ(run(store, c.operations), c.results) << c.operations;
        EXPECT_EQ(store.statements, c.statements) << c.operations;
        EXPECT_EQ(store.inTransaction(), c.inTransaction) << c.operations;
        EXPECT_EQ(store.savepointDepth(), c.depth) << c.operations;
    }
}

TEST_F(BaseSqliteStorageTest, TheCallersRollbackUndoesWritesNestedTwoDeep)
{
    Store store;
    ASSERT_TRUE(store.open(file));
    ASSERT_TRUE(store.execute("CREATE TABLE t (x INTEGER)"));
    ASSERT_TRUE(store.beginTransaction());
    ASSERT_TRUE(store.beginNested());
    ASSERT_TRUE(store.execute("INSERT INTO t VALUES (?)", {int64_t(1)}));
    ASSERT_TRUE(store.beginNested());
    ASSERT_TRUE(store.execute("INSERT INTO t VALUES (?)", {int64_t(2)}));
    EXPECT_TRUE(store.commitNested());
    EXPECT_TRUE(store.commitNested());
    EXPECT_TRUE(store.inTransaction());
    EXPECT_EQ(store.rows(), 2);
    EXPECT_TRUE(store.rollbackTransaction());
    EXPECT_EQ(store.rows(), 0);

    // A rolled-back inner write leaves the outer one to the caller's commit.
    ASSERT_TRUE(store.beginTransaction());
    ASSERT_TRUE(store.beginNested());
    ASSERT_TRUE(store.execute("INSERT INTO t VALUES (?)", {int64_t(1)}));
    ASSERT_TRUE(store.beginNested());
    ASSERT_TRUE(store.execute("INSERT INTO t VALUES (?)", {int64_t(2)}));
    EXPECT_TRUE(store.rollbackNested());
    EXPECT_TRUE(store.commitNested());
    EXPECT_TRUE(store.commitTransaction());
    EXPECT_EQ(store.rows(), 1);
}

TEST_F(BaseSqliteStorageTest, TheTemporaryFolderLastsFromTheFirstStoreToTheLast)
{
    ASSERT_EQ(sqlite3_temp_directory, nullptr);
    const std::string temp = folder.path("Temp");
    {
        auto first = std::make_unique<Store>(true, pathOf(temp));
        ASSERT_NE(sqlite3_temp_directory, nullptr);
        EXPECT_EQ(std::string(sqlite3_temp_directory), temp);
        {
            Store second(true, pathOf(folder.path("Other")));
            EXPECT_EQ(std::string(sqlite3_temp_directory), temp);
            first.reset();
            ASSERT_NE(sqlite3_temp_directory, nullptr);
            EXPECT_EQ(std::string(sqlite3_temp_directory), temp);
        }
        EXPECT_EQ(sqlite3_temp_directory, nullptr);
    }
}

TEST_F(BaseSqliteStorageTest, AnEncryptedFileIsReadOnlyThroughTheBaseWithItsKey)
{
    const std::string plain = folder.path("plain.db");
    for (const bool encrypted : {true, false}) {
        const std::string& path = encrypted ? file : plain;
        {
            Store store;
            if (encrypted) {
                ASSERT_TRUE(store.registerEncryption("the key"));
            }
            ASSERT_TRUE(store.open(path));
            ASSERT_TRUE(store.execute("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('the row')"));
        }
        const qor::test::child_result read = qor::test::run_child({"sqlite3", path, "SELECT x FROM t;"}, folder);
        if (encrypted) {
            EXPECT_NE(read.exit_code, 0);
            EXPECT_NE(read.errors.find("file is not a database"), std::string::npos) << read.errors;
            EXPECT_EQ(read.output.find("the row"), std::string::npos);
        } else {
            EXPECT_EQ(read.exit_code, 0) << read.errors;
            EXPECT_EQ(read.output, "the row\n");
        }
    }

    Store again;
    ASSERT_TRUE(again.registerEncryption("the key"));
    ASSERT_TRUE(again.open(file));
    std::string row;
    EXPECT_TRUE(again.execute("SELECT x FROM t", {}, [&](Softphone::SqlRow columns) {
        row = columns[0];
        return true;
    }));
    EXPECT_EQ(row, "the row");
}

TEST_F(BaseSqliteStorageTest, TwoStoresWhoseIdsCollideGetLayersOfTheirOwn)
{
    const std::vector<std::string> drawn = {"AAAA", "AAAA", "AAAA", "BBBB"};
    size_t next = 0;
    const qor::callback<qor::string()> ids = [&] { return qor::string(drawn.at(next++).c_str()); };
    Store first, second;
    ASSERT_TRUE(first.registerEncryption("first key", ids));
    ASSERT_TRUE(second.registerEncryption("second key", ids));
    EXPECT_EQ(std::string(first.encryptionName()), "confidential:AAAA");
    EXPECT_EQ(std::string(second.encryptionName()), "confidential:BBBB");
    EXPECT_EQ(next, drawn.size());

    // Each file opens with its own key: the second one's is not readable through the first one's layer.
    ASSERT_TRUE(first.open(folder.path("first.db")));
    ASSERT_TRUE(second.open(file));
    ASSERT_TRUE(second.execute("CREATE TABLE t (x INTEGER)"));
    EXPECT_EQ(sqlite3_vfs_find("confidential:BBBB")->zName, std::string("confidential:BBBB"));
    second.close();
    Softphone::EventHistory::test::Database wrongKey(file, "confidential:AAAA");
    EXPECT_FALSE(wrongKey.exec("SELECT count(*) FROM t"));

    // An id source that names only taken layers gets none.
    Store third;
    EXPECT_FALSE(third.registerEncryption("third key", [] { return qor::string("AAAA"); }));
    EXPECT_EQ(third.encryptionName(), nullptr);
}
} // namespace
