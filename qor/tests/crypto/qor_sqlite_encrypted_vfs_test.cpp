/*
 * Tests a SQLite VFS shim that encrypts files on their way to disk: a 512-byte header holding a
 * salt and a sealed data key, then the content in encrypted 512-byte units. The tests drive it at
 * three levels: whole connections running SQL, single files opened below SQLite, and the header
 * functions alone. What the shim writes is checked against the same work under the default VFS, an
 * independent Python tool, and the sqlite3 program. A marker string in the inserted rows shows
 * whether plaintext reached a file. A VFS has to be registered before a connection can name it,
 * and connections close at the end of their block, so later steps see the finished files.
 */
#include "core/qor_exception.h"
#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "qor_test_child.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qor::sqlite::encrypted_file;
using qor::sqlite::encrypted_vfs;
namespace fs = std::filesystem;

const std::string key_text = "correct horse battery staple";
// Every row the tests insert carries it, so any plaintext page that reaches a file shows.
const std::string marker = "PLAINTEXT-MARKER-7f3c";

// The length is passed along with the pointer, so a zero byte does not end the text. The record
// test depends on this when it hands over an eight-byte key with a zero in the middle.
qor::array_const_ref<char> view(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

qor::array_const_ref<unsigned char> bytes(const std::string& data)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(data.data()),
                                               int32_t(data.size()));
}

// SQLite keeps its VFS list for the whole process, and two different VFS objects must not share a
// name there. The counter gives each call a new one: confidential:test-1, then
// confidential:test-2.
std::string unique_vfs_name()
{
    static int counter = 0;
    return "confidential:test-" + std::to_string(++counter);
}

// One connection; statements that fail fail the test.
class connection
{
public:
    // An empty VFS name becomes a null pointer, which makes SQLite use its default VFS; the plain
    // reference databases are made that way. The result code is kept instead of asserted, because
    // several tests expect the open to fail.
    connection(const std::string& path, const std::string& vfs)
    {
        m_rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               vfs.empty() ? nullptr : vfs.c_str());
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    // SQLite normally hands out a handle even when opening fails, so the close does not depend on
    // m_rc, and closing a null handle does nothing. A clean close is also what makes SQLite remove
    // a leftover WAL, which tests rely on when they look at the files afterwards.
    ~connection() { sqlite3_close(m_db); }

    int open_result() const { return m_rc; }
    // The result code of running the statements, which may fail.
    int run(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

    // Runs every statement; the rows of all of them, columns joined by '|', one row a line.
    std::string query(const std::string& sql)
    {
        std::string rows;
        const char* next = sql.c_str();
        // Each prepare compiles one statement and moves `next` behind it, so the loop ends at the
        // string's terminating zero.
        while (*next) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(m_db, next, -1, &statement, &next) != SQLITE_OK) {
                ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
                return "error";
            }
            // A stretch of blanks or a comment compiles to no statement at all. That is not an
            // error, and `next` has already moved on.
            if (!statement)
                continue;
            int rc = 0;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const unsigned char* value = sqlite3_column_text(statement, i);
                    // A NULL column adds an empty string, so it looks the same as empty text. A
                    // row of 20 and 20210 becomes "20|20210" and a line break, the form the
                    // expected values are written in.
                    rows += (i ? "|" : "") + std::string(value ? reinterpret_cast<const char*>(value) : "");
                }
                rows += "\n";
            }
            // Finalized before the result is looked at, so the error return leaves no open
            // statement behind; with one, sqlite3_close would refuse to close the connection.
            sqlite3_finalize(statement);
            if (rc != SQLITE_DONE) {
                ADD_FAILURE() << sqlite3_errmsg(m_db) << " in " << sql;
                return "error";
            }
        }
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_ERROR;
};

// A history-like schema with an index, a view, a trigger, text, blobs and reals; rows from 1 to `rows`.
std::string content_sql(int rows)
{
    // Serials run from 1 to `rows` and are unique, so the script can fill a database once; on a
    // new one the ids match the serials. Row 3 is a 'call' with 3 / 8.0 = 0.375 in `at`. The body
    // is padded to at least 400 digits, so a few hundred rows already fill many pages. The inserts
    // form one transaction, and the trigger adds a row to `changes` for each of them.
    return "CREATE TABLE IF NOT EXISTS event(id INTEGER PRIMARY KEY, serial INTEGER UNIQUE, kind TEXT NOT NULL, "
           "body TEXT, at REAL, raw BLOB);"
           "CREATE INDEX IF NOT EXISTS event_kind ON event(kind);"
           "CREATE VIEW IF NOT EXISTS calls AS SELECT id, body FROM event WHERE kind = 'call';"
           "CREATE TABLE IF NOT EXISTS changes(n INTEGER);"
           "CREATE TRIGGER IF NOT EXISTS counted AFTER INSERT ON event BEGIN INSERT INTO changes VALUES(new.id); END;"
           "BEGIN;"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO event(serial, kind, body, at, raw) SELECT i, CASE i % 3 WHEN 0 THEN 'call' ELSE "
           "'message' END, '" +
           marker +
           " ' || i || ' ' || printf('%.400d', i * 7919), i / 8.0, x'00ff10' || zeroblob(i % 50) FROM n;"
           "COMMIT;";
}

const std::string tool = std::string(qor::test::repository_root()) + "/qor/tests/qor_sqlite_encryption_tool.py";

// The independent Python reader and writer of the format; its exit status.
int python_tool(const std::string& command, const std::string& key, const fs::path& from, const fs::path& to)
{
    // The key travels as hex, so its bytes do not have to survive as command line text. The tests
    // count on status 0 for success and 3 for a key that does not fit.
    return qor::test::run_program({qor::test::python, tool, command, qor::test::to_hex(key), from, to});
}

// Debian's sqlite3 program on a plain file.
std::string sqlite_cli(const fs::path& database, const std::string& command, const qor::test::temp_folder& folder)
{
    const qor::test::child_result result = qor::test::run_child({"sqlite3", database, command}, folder);
    // The function returns a value, so it cannot use a fatal assertion. After a failure the caller
    // goes on with whatever output there was.
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    return result.output;
}

// The files of the folder that hold the marker in the clear.
std::vector<std::string> files_with_marker(const fs::path& folder)
{
    // Names are returned, not a yes or no, so a failed comparison with the empty list prints which
    // files leaked. Subfolders are not entered.
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && qor::test::read_file(entry.path()).find(marker) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// A file of the VFS opened directly, below SQLite.
class raw_file
{
public:
    // `kind` is what SQLite would open the file as; a pager's journal or WAL it cannot be, as their names
    // lead to the pager.
    raw_file(sqlite3_vfs* vfs, const std::string& path, int kind = SQLITE_OPEN_MAIN_DB)
        : m_storage((size_t(vfs->szOsFile) + 15) / 16), m_file(reinterpret_cast<sqlite3_file*>(m_storage.data()))
    {
        int out_flags = 0;
        // The file kind is added to the open flags because a VFS may treat files differently by
        // kind; one test below compares a database file with a subjournal on exactly this ground.
        m_rc = vfs->xOpen(vfs, path.c_str(), m_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kind, &out_flags);
    }
    raw_file(const raw_file&) = delete;
    raw_file& operator=(const raw_file&) = delete;
    ~raw_file()
    {
        // Only an open that succeeded is closed: after a failed one the method table need not be
        // set.
        if (m_rc == SQLITE_OK)
            m_file->pMethods->xClose(m_file);
    }

    int open_result() const { return m_rc; }
    int read(std::string& data, int length, sqlite3_int64 offset)
    {
        // The buffer is filled with 0x55 first. A test that finds zeros behind a short read
        // therefore knows that the VFS wrote them, and bytes the read left alone would stand out.
        data.assign(size_t(length), '\x55');
        return m_file->pMethods->xRead(m_file, data.data(), length, offset);
    }
    int write(const std::string& data, sqlite3_int64 offset)
    {
        return m_file->pMethods->xWrite(m_file, data.data(), int(data.size()), offset);
    }
    int truncate(sqlite3_int64 size) { return m_file->pMethods->xTruncate(m_file, size); }
    int control(int operation, void* argument) { return m_file->pMethods->xFileControl(m_file, operation, argument); }
    sqlite3_int64 size()
    {
        // Starts at a size no file can have, so a call that leaves it untouched cannot pass for an
        // empty file.
        sqlite3_int64 value = -1;
        EXPECT_EQ(m_file->pMethods->xFileSize(m_file, &value), SQLITE_OK);
        return value;
    }

private:
    // SQLite's own allocator would supply aligned memory for the file object; here the slots do.
    // The constructor rounds szOsFile up to whole slots, so 200 bytes would take (200 + 15) / 16 =
    // 13 slots, or 208 bytes.
    struct alignas(16) slot
    {
        unsigned char bytes[16];
    };
    // Declared before m_file, because the constructor's initializer for m_file takes the address
    // of this storage. The vector must not be resized while the file exists.
    std::vector<slot> m_storage;
    sqlite3_file* m_file;
    int m_rc = SQLITE_ERROR;
};

// Repeatable test bytes. The first term alone repeats every 256 bytes and would make all 512-byte
// units equal; the i >> 9 term raises each unit by one over the unit before it. With seed 3, byte
// 0 is 3 * 17 = 51 and byte 512 is 52, so a unit read from the wrong place shows.
std::string pattern(size_t n, int seed)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i)
        data[i] = char(i * 131 + size_t(seed) * 17 + (i >> 9));
    return data;
}

// Gives each test two temporary folders and one registered VFS under a new name. Files written
// through the shim go to `secret` and plain ones to `plain`, so the marker search can demand that
// `secret` has no hits. Connections are locals of the test body and are gone before the VFS is
// unregistered.
class EncryptedVfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs
        // against a VFS that is not registered.
        ASSERT_TRUE(secret.valid() && plain.valid());
        ASSERT_FALSE(vfs.empty());
        ASSERT_EQ(vfs.register_vfs(), SQLITE_OK);
    }

    std::string path(const std::string& file_name) const { return secret.path(file_name); }

    qor::test::temp_folder secret;
    qor::test::temp_folder plain;
    // Must stay above `vfs`, whose initializer reads it; members are built in the order of their
    // declaration. In reverse, the VFS is destroyed first and the folders last.
    const std::string name = unique_vfs_name();
    encrypted_vfs vfs = encrypted_vfs::create(view(key_text), view(name));
};

TEST(EncryptedVfsRecord, RegistersBesideTheDefaultVfsAndUnregistersOnDestruction)
{
    // The header and the library are the same Debian SQLite.
    EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
    sqlite3_vfs* const default_vfs = sqlite3_vfs_find(nullptr);
    const std::string name = unique_vfs_name();
    {
        encrypted_vfs record = encrypted_vfs::create(view(key_text), view(name));
        ASSERT_FALSE(record.empty());
        EXPECT_STREQ(record.vfs()->zName, name.c_str());
        // SQLite allocates szOsFile bytes for each open file. The size has to cover the shim's own
        // record and the file object of the VFS underneath.
        EXPECT_EQ(record.vfs()->szOsFile, default_vfs->szOsFile + encrypted_file::record_size());
        EXPECT_EQ(record.register_vfs(), SQLITE_OK);
        EXPECT_EQ(sqlite3_vfs_find(name.c_str()), record.vfs());
        // Registering must leave the default alone, or plain connections in the same process would
        // start to encrypt.
        EXPECT_EQ(sqlite3_vfs_find(nullptr), default_vfs);
        encrypted_vfs moved = std::move(record);
        EXPECT_TRUE(record.empty());
        // SQLite holds the address of the registered sqlite3_vfs. The lookup still has to match
        // after the move, so moving may hand over that object but not relocate it.
        EXPECT_EQ(sqlite3_vfs_find(name.c_str()), moved.vfs());
    }
    EXPECT_EQ(sqlite3_vfs_find(name.c_str()), nullptr);
    EXPECT_EQ(sqlite3_vfs_find(nullptr), default_vfs);

    // Three inputs that create refuses by returning an empty object: a base VFS that does not
    // exist, a key with a zero byte inside, and a name with a zero byte inside. An empty object
    // then answers register_vfs with SQLITE_MISUSE.
    EXPECT_TRUE(encrypted_vfs::create(view(key_text), view(name), "no-such-vfs").empty());
    EXPECT_TRUE(encrypted_vfs::create(view(std::string("key\0tail", 8)), view(name)).empty());
    EXPECT_TRUE(encrypted_vfs::create(view(key_text), view(std::string("a\0b", 3))).empty());
    EXPECT_EQ(encrypted_vfs().register_vfs(), SQLITE_MISUSE);
    encrypted_vfs over_unix = encrypted_vfs::create(view(key_text), view(name), "unix");
    ASSERT_FALSE(over_unix.empty());
    // Naming the base explicitly changes what lies underneath, while opening still goes through
    // the shim's own function.
    EXPECT_EQ(over_unix.vfs()->xOpen, &encrypted_file::open);
}

TEST(EncryptedVfsHeader, ChecksWhatItMadeAndRefusesAnyChange)
{
    const std::string data_key = pattern(64, 1);
    const std::string salt = pattern(64, 2);
    std::string block(512, '\0');
    // `out` points into the buffer of `block`, so every later make_header call changes `block`
    // itself. Nothing may resize the string while `out` is in use.
    qor::array_ref<unsigned char> out(reinterpret_cast<unsigned char*>(block.data()), 512);
    encrypted_file::make_header(1, bytes(data_key), bytes(salt), view(key_text), out);
    // The salt stands readable at the front, since a reader needs it before it can derive the key
    // for the rest. The fixed marker text and the data key must not be found anywhere in the
    // block.
    EXPECT_EQ(block.substr(0, 64), salt);
    EXPECT_EQ(block.find("ConfidentialSqlite"), std::string::npos);
    EXPECT_EQ(block.find(data_key), std::string::npos);

    encrypted_file::header_key key;
    ASSERT_TRUE(encrypted_file::check_header(bytes(block), view(key_text), key));
    EXPECT_EQ(key.version, 1u);
    // Compared as a string of fixed length, because the data key is binary and may contain zero
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data_key), 64), data_key);

    encrypted_file::header_key refused;
    EXPECT_FALSE(encrypted_file::check_header(bytes(block), "another key", refused));
    // One byte less than a full header is refused, whatever the bytes hold.
    EXPECT_FALSE(encrypted_file::check_header(bytes(block.substr(0, 511)), view(key_text), refused));
    // The salt, the marker, the version, padding, the data key and the CRC.
    for (size_t offset : std::initializer_list<size_t>{0, 63, 64, 81, 83, 100, 256, 319, 400, 508, 511}) {
        // Each round damages a fresh copy, so one flipped bit at a single offset has to be enough
        // for the refusal. Several offsets are the two ends of a field: 0 and 63 for the 64-byte
        // salt, 256 and 319 for the 64-byte data key.
        std::string damaged = block;
        damaged[offset] = char(damaged[offset] ^ 0x10);
        EXPECT_FALSE(encrypted_file::check_header(bytes(damaged), view(key_text), refused)) << offset;
    }

    // Version 2 is well formed but not ours.
    encrypted_file::make_header(2, bytes(data_key), bytes(salt), view(key_text), out);
    // Salt, key and checksum all fit here, so the version alone is the reason for the refusal.
    EXPECT_FALSE(encrypted_file::check_header(bytes(block), view(key_text), refused));
    // A data key of 32 bytes in place of 64 is a caller's error and throws; it is not padded. A
    // header that fails its check is an expected case and returns false.
    EXPECT_THROW(encrypted_file::make_header(1, bytes(data_key.substr(0, 32)), bytes(salt), view(key_text), out),
                 qor::general_exception);
}

TEST_F(EncryptedVfs, PythonDecryptsWhatTheVfsWroteToTheSamePlainDatabase)
{
    const std::string database = path("history.db");
    int64_t logical_size = 0;
    {
        connection db(database, name);
        ASSERT_EQ(db.open_result(), SQLITE_OK);
        db.query(content_sql(1500));
        // Changes and deletions after the first fill make SQLite rewrite units in the middle of
        // the file, not just append to it.
        db.query("UPDATE event SET body = body || ' edited' WHERE id % 10 = 0; DELETE FROM event WHERE id % 17 = 0;");
        // Page count times page size is the length SQLite believes in. The query result ends with
        // a line break, at which stoll stops reading. On disk the file has to be longer by the 512
        // bytes of the header.
        logical_size = std::stoll(db.query("PRAGMA page_count")) * std::stoll(db.query("PRAGMA page_size"));
    }
    EXPECT_EQ(int64_t(fs::file_size(database)), logical_size + 512);
    EXPECT_EQ(files_with_marker(secret / ""), std::vector<std::string>());

    // The same statements under the default VFS give the expected content. The databases are
    // compared as SQL dumps, so the check is about schema and rows and not about page layout.
    const std::string reference = plain.path("reference.db");
    {
        connection db(reference, "");
        db.query(content_sql(1500));
        db.query("UPDATE event SET body = body || ' edited' WHERE id % 10 = 0; DELETE FROM event WHERE id % 17 = 0;");
    }
    const std::string decrypted = plain.path("decrypted.db");
    ASSERT_EQ(python_tool("decrypt", key_text, database, decrypted), 0);
    EXPECT_EQ(sqlite_cli(decrypted, "PRAGMA integrity_check", plain), "ok\n");
    const std::string dump = sqlite_cli(decrypted, ".dump", plain);
    EXPECT_NE(dump.find(marker), std::string::npos);
    EXPECT_EQ(dump, sqlite_cli(reference, ".dump", plain));
    // Status 3 shows that the tool noticed the wrong key and did not write out garbage as if it
    // had worked.
    EXPECT_EQ(python_tool("decrypt", "wrong key", database, plain.path("wrong.db")), 3);
}

TEST_F(EncryptedVfs, OpensAndExtendsWhatPythonEncrypted)
{
    const std::string reference = plain.path("reference.db");
    {
        connection db(reference, "");
        db.query(content_sql(700));
    }
    const std::string database = path("imported.db");
    ASSERT_EQ(python_tool("encrypt", key_text, reference, database), 0);
    EXPECT_EQ(files_with_marker(secret / ""), std::vector<std::string>());
    {
        connection db(database, name);
        ASSERT_EQ(db.open_result(), SQLITE_OK);
        EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok\n");
        // The expected values come from the plain reference through a temporary connection, which
        // closes at the end of the statement.
        EXPECT_EQ(db.query("SELECT count(*), sum(serial), sum(length(body)) FROM event"),
                  connection(reference, "").query("SELECT count(*), sum(serial), sum(length(body)) FROM event"));
        // Serial 5000 lies above the 700 imported rows, so the unique column accepts it. The write
        // has to continue under the key that Python put into the header, or the tool could not
        // read the file afterwards.
        db.query("INSERT INTO event(serial, kind, body) VALUES (5000, 'call', '" + marker + " added')");
    }
    const std::string decrypted = plain.path("decrypted.db");
    ASSERT_EQ(python_tool("decrypt", key_text, database, decrypted), 0);
    EXPECT_EQ(sqlite_cli(decrypted, "PRAGMA integrity_check", plain), "ok\n");
    EXPECT_EQ(sqlite_cli(decrypted, "SELECT count(*) FROM event WHERE serial = 5000", plain), "1\n");
}

TEST_F(EncryptedVfs, AWrongKeyOrADamagedHeaderCannotOpen)
{
    const std::string database = path("history.db");
    {
        connection db(database, name);
        db.query(content_sql(50));
    }
    const std::string original = qor::test::read_file(database);
    const std::string other_name = unique_vfs_name();
    // The other key is key_text with one letter added, so a key cut short or compared by its
    // beginning would be caught.
    encrypted_vfs other_key = encrypted_vfs::create("correct horse battery stapler", view(other_name));
    ASSERT_EQ(other_key.register_vfs(), SQLITE_OK);
    // The open itself has to fail. Plain SQLite would notice a file it cannot read only at the
    // first statement; the shim checks the header while opening.
    EXPECT_EQ(connection(database, other_name).open_result(), SQLITE_CANTOPEN);

    // Salt, marker, version, data key and CRC.
    for (size_t offset : {size_t(5), size_t(70), size_t(83), size_t(300), size_t(510)}) {
        std::string damaged = original;
        damaged[offset] = char(damaged[offset] ^ 0x01);
        // Writes a copy of the original with one changed bit, so the damages do not add up from
        // round to round.
        qor::test::write_file(database, damaged);
        EXPECT_EQ(connection(database, name).open_result(), SQLITE_CANTOPEN) << offset;
        // The same refusal is checked below SQLite, which shows that it comes from the VFS and not
        // from SQLite's reading of the pages.
        raw_file file(vfs.vfs(), database);
        EXPECT_EQ(file.open_result(), SQLITE_CANTOPEN) << offset;
    }
    // With the original bytes back, the same VFS object has to open the file: earlier refusals
    // must not leave any state in it.
    qor::test::write_file(database, original);
    connection db(database, name);
    ASSERT_EQ(db.open_result(), SQLITE_OK);
    EXPECT_EQ(db.query("SELECT count(*) FROM event"), "50\n");
}

TEST_F(EncryptedVfs, ShortFilesAreRefusedAndAHeaderAloneIsAnEmptyFile)
{
    const std::string database = path("history.db");
    {
        connection db(database, name);
        db.query(content_sql(10));
    }
    const std::string original = qor::test::read_file(database);
    // Any length from 1 to 511 is too short for a header. Length 0 is different: it is a new file,
    // as the other tests show by creating databases.
    for (size_t size : {size_t(1), size_t(100), size_t(511)}) {
        qor::test::write_file(database, original.substr(0, size));
        EXPECT_EQ(connection(database, name).open_result(), SQLITE_CANTOPEN) << size;
    }
    // Long enough for a header, but zeros do not pass the check, so this must not be taken for a
    // new file either.
    qor::test::write_file(database, std::string(512, '\0'));
    EXPECT_EQ(connection(database, name).open_result(), SQLITE_CANTOPEN);

    // What a writer killed right after writing the header leaves.
    qor::test::write_file(database, original.substr(0, 512));
    {
        raw_file file(vfs.vfs(), database);
        ASSERT_EQ(file.open_result(), SQLITE_OK);
        // The size given to SQLite leaves the header out: 512 - 512 = 0. SQLite then treats the
        // file as a new database.
        EXPECT_EQ(file.size(), 0);
        std::string data;
        EXPECT_EQ(file.read(data, 100, 0), SQLITE_IOERR_SHORT_READ);
        EXPECT_EQ(data, std::string(100, '\0'));
    }
    {
        connection db(database, name);
        ASSERT_EQ(db.open_result(), SQLITE_OK);
        EXPECT_EQ(db.query("SELECT count(*) FROM sqlite_master"), "0\n");
        db.query(content_sql(10));
    }
    // The header was kept, not replaced.
    EXPECT_EQ(qor::test::read_file(database).substr(0, 512), original.substr(0, 512));
    connection db(database, name);
    EXPECT_EQ(db.query("SELECT count(*) FROM event"), "10\n");
}

TEST_F(EncryptedVfs, WritesWholeUnitsAndReadsLikeAPlainFile)
{
    const std::string file_path = path("units.bin");
    // Follows the logical content through the test: each write to the file is repeated on this
    // string.
    std::string expected = pattern(2048, 3);
    {
        raw_file file(vfs.vfs(), file_path);
        ASSERT_EQ(file.open_result(), SQLITE_OK);
        std::string data;
        // No header yet: zeros and a short read, and nothing on disk.
        EXPECT_EQ(file.read(data, 16, 0), SQLITE_IOERR_SHORT_READ);
        EXPECT_EQ(data, std::string(16, '\0'));
        // Opening alone writes nothing. The header comes with the first write, so a file that was
        // only opened stays empty.
        EXPECT_EQ(fs::file_size(file_path), 0u);

        ASSERT_EQ(file.write(expected, 0), SQLITE_OK);
        // Four units of content and the header: 2048 + 512 = 2560.
        EXPECT_EQ(fs::file_size(file_path), 2560u);
        EXPECT_EQ(file.size(), 2048);

        // Ten bytes at 700 rewrite physical unit 2 alone, all of it.
        const std::string before = qor::test::read_file(file_path);
        // Offset 700 falls into logical unit 700 / 512 = 1, which is physical unit 2 behind the
        // header. A unit is encrypted as a whole, so the shim has to read and decrypt it, put in
        // the ten bytes and write all 512 back. The loop below checks that the header and the
        // other units keep their bytes.
        ASSERT_EQ(file.write("0123456789", 700), SQLITE_OK);
        expected.replace(700, 10, "0123456789");
        const std::string after = qor::test::read_file(file_path);
        ASSERT_EQ(after.size(), before.size());
        for (size_t unit = 0; unit < after.size() / 512; ++unit)
            EXPECT_EQ(after.compare(unit * 512, 512, before, unit * 512, 512) != 0, unit == 2) << unit;

        EXPECT_EQ(file.read(data, 2048, 0), SQLITE_OK);
        EXPECT_EQ(data, expected);
        EXPECT_EQ(file.read(data, 300, 650), SQLITE_OK);
        EXPECT_EQ(data, expected.substr(650, 300));

        // Unaligned writes that grow the file, across units.
        const std::string tail = pattern(1500, 4);
        ASSERT_EQ(file.write(tail, 2048), SQLITE_OK);
        expected += tail;
        EXPECT_EQ(fs::file_size(file_path) % 512, 0u);
        // The stored file consists of whole units, so the reported size is rounded up too. The
        // content now ends at 2048 + 1500 = 3548, and the next unit border is 3584.
        EXPECT_EQ(file.size(), int64_t(fs::file_size(file_path)) - 512);
        EXPECT_EQ(file.read(data, int(expected.size()), 0), SQLITE_OK);
        EXPECT_EQ(data, expected + std::string(data.size() - expected.size(), '\0'));

        // At the end: the bytes that exist, then zeros.
        const sqlite3_int64 end = file.size();
        // With an end of 3584, the read starts at 3544: four bytes of the tail, 36 zeros that fill
        // up the last unit, and 60 bytes past the end. The return code reports the short read, and
        // the missing bytes must be zeros as well.
        EXPECT_EQ(file.read(data, 100, end - 40), SQLITE_IOERR_SHORT_READ);
        const std::string decoded =
            (expected + std::string(size_t(end) - expected.size(), '\0')).substr(size_t(end) - 40);
        EXPECT_EQ(data, decoded + std::string(60, '\0'));

        // Two units stay, and the header with them: 1024 + 512 = 1536.
        ASSERT_EQ(file.truncate(1024), SQLITE_OK);
        EXPECT_EQ(fs::file_size(file_path), 1536u);
        EXPECT_EQ(file.size(), 1024);
    }
    // A new handle has to get the data key from the header on disk, so this proves that the stored
    // header fits the units behind it.
    raw_file reopened(vfs.vfs(), file_path);
    ASSERT_EQ(reopened.open_result(), SQLITE_OK);
    std::string data;
    EXPECT_EQ(reopened.read(data, 1024, 0), SQLITE_OK);
    EXPECT_EQ(data, expected.substr(0, 1024));
    EXPECT_EQ(qor::test::read_file(file_path).find(expected.substr(0, 64)), std::string::npos);
}

TEST_F(EncryptedVfs, EveryFileHasItsOwnSaltAndDataKey)
{
    std::vector<std::string> files;
    for (const char* file_name : {"a.db", "b.db"}) {
        connection db(path(file_name), name);
        db.query(content_sql(20));
        files.push_back(qor::test::read_file(path(file_name)));
    }
    // Both files hold the same rows and so have equal lengths. Differences between their units can
    // then come from the keys alone and not from the content.
    ASSERT_EQ(files[0].size(), files[1].size());
    EXPECT_NE(files[0].substr(0, 64), files[1].substr(0, 64));
    encrypted_file::header_key first;
    encrypted_file::header_key second;
    ASSERT_TRUE(encrypted_file::check_header(bytes(files[0].substr(0, 512)), view(key_text), first));
    ASSERT_TRUE(encrypted_file::check_header(bytes(files[1].substr(0, 512)), view(key_text), second));
    EXPECT_NE(std::memcmp(first.data_key, second.data_key, 64), 0);
    // Starts at unit 1 because unit 0 is the header, whose salt and data key were compared above.
    for (size_t unit = 1; unit < files[0].size() / 512; ++unit)
        EXPECT_NE(files[0].compare(unit * 512, 512, files[1], unit * 512, 512), 0) << unit;
}

TEST_F(EncryptedVfs, TwoConnectionsShareOneNewFile)
{
    const std::string database = path("shared.db");
    // Both handles open the file while it is still empty. When `first` writes the header, `second`
    // has to find and use it; making one of its own would leave the two with different data keys
    // for one file.
    connection first(database, name);
    connection second(database, name);
    ASSERT_EQ(first.open_result(), SQLITE_OK);
    ASSERT_EQ(second.open_result(), SQLITE_OK);
    first.query(content_sql(30));
    EXPECT_EQ(second.query("SELECT count(*) FROM event"), "30\n");
    // Now the second handle writes and the first reads, so the shared key has to work in both
    // directions.
    second.query("INSERT INTO event(serial, kind) VALUES (100, 'call')");
    EXPECT_EQ(first.query("SELECT count(*) FROM event"), "31\n");
    EXPECT_EQ(first.query("PRAGMA integrity_check"), "ok\n");
}

TEST_F(EncryptedVfs, WalOnlyWithExclusiveLockingAndItsFileIsEncrypted)
{
    {
        connection db(path("normal.db"), name);
        db.query(content_sql(5));
        EXPECT_EQ(db.query("PRAGMA journal_mode=WAL"), "delete\n");
    }
    const std::string database = path("wal.db");
    {
        connection db(database, name);
        // Exclusive locking has to be set before WAL mode is first used, because SQLite then keeps
        // the WAL index in its own memory.
        EXPECT_EQ(db.query("PRAGMA locking_mode=EXCLUSIVE"), "exclusive\n");
        EXPECT_EQ(db.query("PRAGMA journal_mode=WAL"), "wal\n");
        // Turns automatic checkpoints off, so the frames stay in the WAL where the test can read
        // them. The checks run inside this block, since closing the connection would copy the
        // frames back and delete the file.
        db.query("PRAGMA wal_autocheckpoint=0");
        db.query(content_sql(300));
        const fs::path wal = database + "-wal";
        ASSERT_TRUE(fs::exists(wal));
        EXPECT_GT(fs::file_size(wal), 1024u);
        EXPECT_EQ(fs::file_size(wal) % 512, 0u);
        EXPECT_EQ(files_with_marker(secret / ""), std::vector<std::string>());
        const std::string decrypted = plain.path("wal");
        ASSERT_EQ(python_tool("decrypt", key_text, wal, decrypted), 0);
        const std::string frames = qor::test::read_file(decrypted);
        ASSERT_GE(frames.size(), 4u);
        // These are the first three bytes of the WAL magic number. The fourth depends on the byte
        // order of the checksums and is not compared.
        EXPECT_EQ(frames.substr(0, 3), std::string("\x37\x7f\x06", 3));
        EXPECT_NE(frames.find(marker), std::string::npos);
    }
    connection db(database, name);
    // The database header records WAL mode, so a new connection must also lock exclusively before
    // it reads.
    db.query("PRAGMA locking_mode=EXCLUSIVE");
    EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(db.query("SELECT count(*) FROM event"), "300\n");
}

// A VFS below the shim that sees every byte written to every file, temporary ones included.
class recorder
{
public:
    // Runs once in a process, however often it is called. The VFS is not unregistered, which works
    // because the object is static and lives until the process ends.
    static void install()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        base = sqlite3_vfs_find(nullptr);
        // Starts as a copy of the default VFS, so the functions not replaced below, such as
        // deleting a file, are the default's own.
        vfs = *base;
        vfs.zName = "qor-test-recorder";
        // Room for the small record and, directly behind it, the real file object.
        vfs.szOsFile = base->szOsFile + int(sizeof(recorded_file));
        vfs.xOpen = &open;
        vfs.pNext = nullptr;
        sqlite3_vfs_register(&vfs, 0);
    }
    // Has to run before each measured piece of work, or the kinds and the marker count of the
    // control run would carry over into the encrypted one.
    static void reset()
    {
        opened_kinds.clear();
        marker_writes = 0;
    }

    static inline sqlite3_vfs vfs;
    static inline std::set<int> opened_kinds;
    static inline int marker_writes = 0;

private:
    struct recorded_file
    {
        // Must be the first member: SQLite sees the record as an sqlite3_file, and the casts in
        // this class depend on both having the same address.
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<recorded_file*>(file)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags)
    {
        auto* self = reinterpret_cast<recorded_file*>(file);
        // SQLite calls xClose after a failed open if the method table is set. It is cleared first
        // and set only after success, so a failed open is not closed through this record.
        self->base.pMethods = nullptr;
        self->real = reinterpret_cast<sqlite3_file*>(self + 1);
        // The base gets its own VFS pointer and the inner file, not the recorder's.
        const int rc = base->xOpen(base, name, self->real, flags, out_flags);
        if (rc != SQLITE_OK)
            return rc;
        // The mask drops flags such as read-write and create, so the set holds plain kinds that
        // can be compared with the constants.
        opened_kinds.insert(flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                                     SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                                     SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
        self->base.pMethods = &methods;
        return SQLITE_OK;
    }
    static int write(sqlite3_file* file, const void* data, int length, sqlite3_int64 offset)
    {
        // A hit needs the whole marker inside one write. The control run proves that this search
        // does find it in unencrypted work.
        if (std::string_view(static_cast<const char*>(data), size_t(length)).find(marker) != std::string_view::npos)
            ++marker_writes;
        return real(file)->pMethods->xWrite(real(file), data, length, offset);
    }
    static int close(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
    static int read(sqlite3_file* file, void* data, int length, sqlite3_int64 offset)
    {
        return real(file)->pMethods->xRead(real(file), data, length, offset);
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        return real(file)->pMethods->xTruncate(real(file), size);
    }
    static int sync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
    static int size(sqlite3_file* file, sqlite3_int64* out) { return real(file)->pMethods->xFileSize(real(file), out); }
    static int lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
    static int unlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
    static int reserved(sqlite3_file* file, int* out)
    {
        return real(file)->pMethods->xCheckReservedLock(real(file), out);
    }
    static int control(sqlite3_file* file, int op, void* arg)
    {
        return real(file)->pMethods->xFileControl(real(file), op, arg);
    }
    static int sector(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
    static int device(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }

    static inline sqlite3_vfs* base = nullptr;
    // The order follows SQLite's structure. Version 1 tells SQLite that the shared memory and
    // memory mapping entries are absent, so it does not call the six null ones, and file content
    // passes through `write`.
    static constexpr sqlite3_io_methods methods = {1,       &close,  &read,     &write,   &truncate, &sync,   &size,
                                                   &lock,   &unlock, &reserved, &control, &sector,   &device, nullptr,
                                                   nullptr, nullptr, nullptr,   nullptr,  nullptr};
};

// Temporary tables, a sort too big for memory, a statement journal and a vacuum, all with marker rows.
void spill_everything(const std::string& database, const std::string& vfs)
{
    connection db(database, vfs);
    ASSERT_EQ(db.open_result(), SQLITE_OK);
    // Temporary data goes to files, and a cache of ten pages is far too small for the rows, so
    // SQLite has to spill.
    db.query("PRAGMA temp_store=FILE; PRAGMA cache_size=10;");
    db.query(content_sql(3000));
    db.query("CREATE TEMP TABLE scratch AS SELECT * FROM event");
    // No index can serve this computed sort key, so all 3000 bodies have to be sorted, which does
    // not fit into the small cache.
    EXPECT_EQ(db.query("SELECT count(*) FROM (SELECT body FROM event ORDER BY substr(body, 30) || kind)"), "3000\n");
    // The second statement changes pages that the first already journaled: a statement journal.
    db.query("BEGIN; UPDATE event SET at = at + 1; UPDATE event SET serial = serial + 100000; COMMIT;");
    db.query("VACUUM");
    EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok\n");
}

TEST_F(EncryptedVfs, TemporaryFilesAndJournalsNeverSeePlaintext)
{
    recorder::install();
    // Without the shim the same work writes the marker in the clear, into temporary files too.
    recorder::reset();
    // The control run uses the recorder without encryption. Without its hits, a count of zero
    // later would prove nothing.
    spill_everything(plain.path("control.db"), "qor-test-recorder");
    EXPECT_GT(recorder::marker_writes, 0);
    // Both runs must open all of these kinds. Otherwise the encrypted run could look good merely
    // because a temporary file was never made.
    const std::set<int> kinds = {SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_MAIN_JOURNAL, SQLITE_OPEN_TEMP_DB,
                                 SQLITE_OPEN_TEMP_JOURNAL, SQLITE_OPEN_SUBJOURNAL};
    for (int kind : kinds)
        EXPECT_EQ(recorder::opened_kinds.count(kind), 1u) << std::hex << kind;

    const std::string over_name = unique_vfs_name();
    // The layers are now SQLite, the shim, the recorder and the default VFS, so the recorder sees
    // what leaves the shim, including temporary files that are gone by the end.
    encrypted_vfs over_recorder = encrypted_vfs::create(view(key_text), view(over_name), "qor-test-recorder");
    ASSERT_EQ(over_recorder.register_vfs(), SQLITE_OK);
    recorder::reset();
    spill_everything(path("secret.db"), over_name);
    // Covers writes to files since deleted, while the search of the folder below covers what is
    // still there.
    EXPECT_EQ(recorder::marker_writes, 0);
    for (int kind : kinds)
        EXPECT_EQ(recorder::opened_kinds.count(kind), 1u) << std::hex << kind;
    EXPECT_EQ(files_with_marker(secret / ""), std::vector<std::string>());
}

// Forks a writer that dies by SIGKILL inside a transaction, after its cache has spilled into the files.
::testing::AssertionResult kill_a_writer(const std::string& database, const std::string& vfs, bool wal)
{
    // The child reports through this pipe that its transaction is under way. Killing it after a
    // fixed wait could hit it too early.
    int ready[2];
    if (::pipe(ready) != 0)
        return ::testing::AssertionFailure() << "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "no child";
    if (child == 0) {
        ::close(ready[0]);
        // The child opens its own connection after the fork, since an SQLite connection must not
        // be carried across one.
        sqlite3* db = nullptr;
        // The 500 rows of content_sql are committed. The transaction after them is left open: it
        // changes 100 rows and adds 3000 with more than 600 characters each, which a cache of
        // eight pages cannot hold, so changed pages reach the files before any commit.
        const std::string setup = std::string(wal ? "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;" : "") +
                                  "PRAGMA cache_size=8;" + content_sql(500) +
                                  "BEGIN; UPDATE event SET body = 'changed' WHERE id <= 100;"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                  "INSERT INTO event(serial, kind, body) SELECT 1000 + i, 'call', '" +
                                  marker + "' || printf('%.600d', i) FROM n;";
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            vfs.empty() ? nullptr : vfs.c_str()) != SQLITE_OK ||
            sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(1);
        // Sent after the statements have returned, so one byte received means that the transaction
        // is open and complete up to its missing commit. The child leaves by _exit in the error
        // cases, which skips the exit handlers and buffers inherited from the test program.
        if (::write(ready[1], "x", 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char signal_byte = 0;
    // Returns 1 when the child is ready. If the child ends early, the read gives 0 instead of
    // waiting forever, but only because the parent has closed its own copy of the write end just
    // before.
    const ssize_t got = ::read(ready[0], &signal_byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting also clears the child away, on the failure paths as well, since the pipe result is
    // looked at afterwards. A child that left by _exit has no signal in its status.
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the writer was not killed";
    if (got != 1)
        return ::testing::AssertionFailure() << "the writer failed before its transaction";
    return ::testing::AssertionSuccess();
}

// Adds a parameter to the fixture, so the same test runs once for the rollback journal and once
// for the WAL.
class KilledWriter : public EncryptedVfs, public ::testing::WithParamInterface<std::string>
{};

TEST_P(KilledWriter, LeavesTheLastCommittedData)
{
    const bool wal = GetParam() == "wal";
    const std::string database = path("history.db");
    ASSERT_TRUE(kill_a_writer(database, name, wal));

    // The transaction was in the files: a hot journal, or uncommitted frames.
    const fs::path journal = database + (wal ? "-wal" : "-journal");
    // These checks come before the database is opened again, because opening and reading it makes
    // SQLite recover and may remove the journal.
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_GT(fs::file_size(journal), 512u);
    EXPECT_EQ(fs::file_size(journal) % 512, 0u);
    EXPECT_EQ(files_with_marker(secret / ""), std::vector<std::string>());

    connection db(database, name);
    ASSERT_EQ(db.open_result(), SQLITE_OK);
    if (wal)
        db.query("PRAGMA locking_mode=EXCLUSIVE");
    // The first read triggers the recovery: a hot journal is played back, or WAL frames without a
    // commit are ignored.
    EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok\n");
    // The committed state: 500 rows, serials adding up to 500 * 501 / 2 = 125250, and no changed
    // body. Had the open transaction counted, there would be 3500 rows and 100 changed ones.
    EXPECT_EQ(db.query("SELECT count(*), sum(serial), sum(body = 'changed') FROM event"), "500|125250|0\n");
}

// What a session on the database makes of a journal left beside it: the rows it reads, whether a
// write and the integrity check succeed, and whether the journal is gone after the write.
std::string session_over_journal(const std::string& database, const std::string& vfs, bool wal,
                                 const std::string& journal)
{
    {
        connection db(database, vfs);
        if (wal)
            db.query("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;");
        db.query(content_sql(50));
    }
    const std::string journal_path = database + (wal ? "-wal" : "-journal");
    // A clean close has to leave no journal, or the planted bytes would replace real data.
    EXPECT_FALSE(fs::exists(journal_path));
    qor::test::write_file(journal_path, journal);
    std::string seen;
    {
        connection db(database, vfs);
        // WAL mode itself is stored in the database by the first session, so only the locking has
        // to be set again.
        if (wal)
            db.query("PRAGMA locking_mode=EXCLUSIVE");
        seen = db.query("SELECT count(*) FROM event");
        db.query("INSERT INTO event(serial, kind) VALUES (9999, 'call')");
        seen += db.query("SELECT count(*) FROM event") + db.query("PRAGMA integrity_check");
    }
    // Looked at after the connection has closed, since a WAL disappears at the close and not at
    // the write. Everything goes into one string so that two sessions can be compared at once.
    return seen + (fs::exists(journal_path) ? "journal stays" : "journal gone");
}

TEST_F(EncryptedVfs, AJournalWithoutAValidHeaderIsReadAsPlainSqliteReadsOne)
{
    // What a power loss between creating a journal and its first sync can leave.
    const struct
    {
        const char* what;
        bool wal;
        std::string bytes;
    } cases[] = {
        {"zeros", false, std::string(512, '\0')},     {"garbage", false, pattern(4096, 5)},
        {"a cut header", false, pattern(100, 6)},     {"a WAL of zeros", true, std::string(4096, '\0')},
        {"a WAL of garbage", true, pattern(4096, 7)},
    };
    for (const auto& c : cases) {
        const std::string file = std::string("case") + std::to_string(&c - cases) + ".db";
        // Plain SQLite sets the expectation, and the next line pins it to a fixed text, so two
        // sessions failing in the same way would not pass. The planted bytes reach disk without
        // encryption, so the shim finds no header that it could accept.
        const std::string expected = session_over_journal(plain.path(file), "", c.wal, c.bytes);
        EXPECT_EQ(expected, "50\n51\nok\njournal gone") << c.what;
        EXPECT_EQ(session_over_journal(path(file), name, c.wal, c.bytes), expected) << c.what;
    }
}

// The database as SQLite sees it through the VFS.
std::string logical_content(sqlite3_vfs* vfs, const std::string& database)
{
    // Goes through the VFS but not through SQLite, so no page is interpreted and no recovery
    // starts. The size has the header already taken off.
    raw_file file(vfs, database);
    EXPECT_EQ(file.open_result(), SQLITE_OK);
    std::string data;
    EXPECT_EQ(file.read(data, int(file.size()), 0), SQLITE_OK);
    return data;
}

TEST_F(EncryptedVfs, AJournalCutInsideAUnitPlaysBackWhatPlainSqlitePlaysBack)
{
    const std::string plain_db = plain.path("history.db");
    const std::string secret_db = path("history.db");
    // Both writers run the same statements, so the two databases and journals correspond byte for
    // byte apart from encryption and the added header.
    ASSERT_TRUE(kill_a_writer(plain_db, "", false));
    ASSERT_TRUE(kill_a_writer(secret_db, name, false));
    const std::string plain_main = qor::test::read_file(plain_db);
    const std::string plain_journal = qor::test::read_file(plain_db + "-journal");
    const std::string secret_main = qor::test::read_file(secret_db);
    const std::string secret_journal = qor::test::read_file(secret_db + "-journal");
    ASSERT_GE(secret_journal.size(), plain_journal.size() + 512);
    // Seven cuts at an eighth to seven eighths of the plain journal. For 80000 bytes the first is
    // 80000 / 8 = 10000, already a multiple of 16, plus 4, which makes 10004.
    for (size_t eighth = 1; eighth < 8; ++eighth) {
        // 4 bytes past a 16-byte block: no record ends in the bytes of a cut block, which cannot be decrypted.
        const size_t cut = plain_journal.size() * eighth / 8 / 16 * 16 + 4;
        // All four files are put back in each round, because playing back a journal changes the
        // database and deletes the journal.
        qor::test::write_file(plain_db, plain_main);
        qor::test::write_file(plain_db + "-journal", plain_journal.substr(0, cut));
        qor::test::write_file(secret_db, secret_main);
        // The extra 512 bytes are the header, so both journals keep the same amount of content.
        qor::test::write_file(secret_db + "-journal", secret_journal.substr(0, cut + 512));
        // Reading the schema version makes SQLite look at the database, which is enough to start
        // the rollback. The temporary connection closes at the end of the statement, before the
        // files are compared.
        EXPECT_EQ(connection(plain_db, "").run("PRAGMA schema_version"), SQLITE_OK) << cut;
        EXPECT_EQ(connection(secret_db, name).run("PRAGMA schema_version"), SQLITE_OK) << cut;
        EXPECT_FALSE(fs::exists(plain_db + "-journal")) << cut;
        EXPECT_FALSE(fs::exists(secret_db + "-journal")) << cut;
        // Compared inside EXPECT_TRUE, so a failure prints the cut and not two whole databases.
        EXPECT_TRUE(logical_content(vfs.vfs(), secret_db) == qor::test::read_file(plain_db)) << cut;
    }
}

TEST_F(EncryptedVfs, AJournalSealsItsOwnKeyUnderItsDatabasesHeaderKey)
{
    for (const bool wal : {false, true}) {
        const std::string database = path(wal ? "wal.db" : "delete.db");
        const std::string journal_path = database + (wal ? "-wal" : "-journal");
        // A killed writer leaves its journal in place, which a normal close would not.
        ASSERT_TRUE(kill_a_writer(database, name, wal));
        const std::string main = qor::test::read_file(database);
        const std::string journal = qor::test::read_file(journal_path);
        ASSERT_GE(journal.size(), 1024u);
        // The database's salt, so the header key is the database's; the data key is the journal's own.
        EXPECT_EQ(journal.substr(0, 64), main.substr(0, 64)) << wal;
        encrypted_file::header_key main_key;
        encrypted_file::header_key journal_key;
        ASSERT_TRUE(encrypted_file::check_header(bytes(main.substr(0, 512)), view(key_text), main_key));
        ASSERT_TRUE(encrypted_file::check_header(bytes(journal.substr(0, 512)), view(key_text), journal_key));
        EXPECT_NE(std::memcmp(main_key.data_key, journal_key.data_key, 64), 0);
        // Unit 1 is the first one behind the header in both files.
        EXPECT_NE(journal.compare(512, 512, main, 512, 512), 0);

        // The independent reader, which derives every file's header key from its own salt.
        const std::string decrypted = plain.path(wal ? "wal" : "journal");
        ASSERT_EQ(python_tool("decrypt", key_text, journal_path, decrypted), 0);
        const std::string records = qor::test::read_file(decrypted);
        // A WAL starts with the magic number's three fixed bytes and a rollback journal with its
        // eight-byte magic, so finding them shows that the decrypted journal is in SQLite's own
        // format.
        EXPECT_EQ(records.substr(0, wal ? 3 : 8),
                  wal ? std::string("\x37\x7f\x06", 3) : "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7");
        EXPECT_NE(records.find(marker), std::string::npos);
    }
}

TEST_F(EncryptedVfs, AJournalWrittenBeforeItsDatabaseHasAHeaderHasASaltOfItsOwn)
{
    const std::string database = path("persist.db");
    const std::string journal = database + "-journal";
    {
        connection db(database, name);
        // PERSIST keeps the journal file after a commit. In a new database SQLite writes the
        // journal before the first page, so at that moment there is no database header whose salt
        // it could take over.
        EXPECT_EQ(db.query("PRAGMA journal_mode=PERSIST"), "persist\n");
        db.query(content_sql(20));
    }
    ASSERT_TRUE(fs::exists(journal));
    const std::string first_salt = qor::test::read_file(journal).substr(0, 64);
    EXPECT_NE(first_salt, qor::test::read_file(database).substr(0, 64));
    {
        // The kept journal is reopened with every transaction and still reads.
        connection db(database, name);
        db.query("PRAGMA journal_mode=PERSIST");
        db.query("UPDATE event SET at = at + 1; UPDATE event SET serial = serial + 1000;");
        // Serials 1 to 20 add up to 210, and the update adds 1000 to each of the 20: 20210.
        EXPECT_EQ(db.query("SELECT count(*), sum(serial) FROM event"), "20|20210\n");
    }
    // Reusing the kept journal must not replace its header, even though the database now has a
    // salt that differs.
    EXPECT_EQ(qor::test::read_file(journal).substr(0, 64), first_salt);
    // With the journal gone, the next transaction makes a new one. The database has its header by
    // now, so this journal takes over the salt, as the comparison below checks.
    fs::remove(journal);
    {
        connection db(database, name);
        db.query("PRAGMA journal_mode=PERSIST");
        db.query("DELETE FROM event WHERE id > 10");
    }
    EXPECT_EQ(qor::test::read_file(journal).substr(0, 64), qor::test::read_file(database).substr(0, 64));
    connection db(database, name);
    EXPECT_EQ(db.query("PRAGMA integrity_check; SELECT count(*) FROM event"), "ok\n10\n");
}

TEST_F(EncryptedVfs, AHotJournalOfTheEarlierBuildIsRolledBack)
{
    // Written by the build in which every journal derived its header key from a salt of its own: a
    // writer killed inside a transaction after its cache had spilled into the database.
    const std::string fixture = std::string(qor::test::repository_root()) + "/qor/tests/data/encrypted_database/";
    const std::string database = path("notes.db");
    // Works on copies, since the rollback changes the database and removes the journal. The
    // journal must keep the database's name plus "-journal", or SQLite would not find it.
    fs::copy_file(fixture + "notes.db", database);
    fs::copy_file(fixture + "notes.db-journal", database + "-journal");
    EXPECT_NE(qor::test::read_file(database).substr(0, 64), qor::test::read_file(database + "-journal").substr(0, 64));
    {
        connection db(database, name);
        ASSERT_EQ(db.open_result(), SQLITE_OK);
        EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok\n");
        // Forty rows with ids 1 to 40, which add up to 820, and none with the changed body: the
        // state before the open transaction.
        EXPECT_EQ(db.query("SELECT count(*), sum(id), sum(body = 'changed'), sum(length(body)) FROM note"),
                  "40|820|0|2711\n");
        db.query("INSERT INTO note(body) VALUES ('" + marker + "')");
    }
    EXPECT_FALSE(fs::exists(database + "-journal"));
    const std::string decrypted = plain.path("notes.db");
    ASSERT_EQ(python_tool("decrypt", key_text, database, decrypted), 0);
    EXPECT_EQ(sqlite_cli(decrypted, "SELECT count(*) FROM note", plain), "41\n");
}

// The same operations through a file that only its handle writes, which keeps the units it wrote last and
// knows the file's end, and through a database file, which reads every unit it needs back.
TEST_F(EncryptedVfs, AFileOfOneWriterWritesAndReadsWhatADatabaseFileDoes)
{
    // The two kinds send the files down different paths in the shim. They have separate keys, so
    // they are compared by decrypted content, sizes and result codes, not by their bytes on disk.
    raw_file owned(vfs.vfs(), path("owned"), SQLITE_OPEN_SUBJOURNAL);
    raw_file shared(vfs.vfs(), path("shared"));
    ASSERT_EQ(owned.open_result(), SQLITE_OK);
    ASSERT_EQ(shared.open_result(), SQLITE_OK);
    // Declared outside the loop because the two lambdas take it by reference and print it when a
    // comparison fails.
    int step = 0;
    const auto write_both = [&](const std::string& data, sqlite3_int64 offset) {
        EXPECT_EQ(owned.write(data, offset), shared.write(data, offset)) << step;
    };
    const auto compare = [&](int length, sqlite3_int64 offset) {
        std::string from_owned;
        std::string from_shared;
        EXPECT_EQ(owned.read(from_owned, length, offset), shared.read(from_shared, length, offset)) << step;
        EXPECT_TRUE(from_owned == from_shared) << step;
        EXPECT_EQ(owned.size(), shared.size()) << step;
    };

    // A journal: its header, records of page number, page and checksum, then the record count rewritten.
    write_both(pattern(4096, 1), 0);
    for (int record = 0; record < 6; ++record) {
        // A record takes 4 + 4096 + 4 = 4104 bytes, so its start shifts by 8 bytes against the
        // 512-byte units from one record to the next. The last of the six starts at 4096 + 5 *
        // 4104 = 24616.
        const sqlite3_int64 at = 4096 + record * 4104;
        write_both(pattern(4, record), at);
        write_both(pattern(4096, record + 10), at + 4);
        write_both(pattern(4, record + 20), at + 4100);
    }
    write_both(pattern(12, 30), 0);
    compare(int(shared.size()), 0);

    // A fixed seed and a simple generator make the sequence the same in each run, so the step
    // number in a failure leads back to the same operation.
    uint64_t seed = 25;
    const auto next = [&](int64_t bound) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // Takes the higher bits, as the low bits of such a generator repeat quickly. The bound
        // must be above zero, which is why callers pass size + 1 where the file may be empty.
        return int64_t((seed >> 33) % uint64_t(bound));
    };
    // Writes leave no gap: units that were never written decrypt under each file's own key.
    const int lengths[] = {1, 4, 12, 16, 100, 511, 512, 513, 1000, 4096, 4104, 9000};
    for (step = 1; step <= 600; ++step) {
        const int64_t size = shared.size();
        const int length = lengths[next(std::size(lengths))];
        switch (next(8)) {
        case 0:
        case 1:
        case 2:
            // Three of the eight choices write at or up to 63 bytes before the end, which mostly
            // grows the file. The minimum keeps the offset from going below zero in a short file.
            write_both(pattern(size_t(length), step), size - std::min<int64_t>(size, next(64)));
            break;
        case 3:
        case 4:
            write_both(pattern(size_t(length), step), next(size + 1));
            break;
        case 5:
            // The offset may lie up to 599 bytes past the end, so both files also have to agree on
            // reads that find nothing.
            compare(length, next(size + 600));
            break;
        case 6: {
            // Also to a size inside a unit, which leaves it cut on disk.
            const int64_t target = next(size + 1);
            EXPECT_EQ(owned.truncate(target), shared.truncate(target)) << step;
            break;
        }
        default:
            compare(length, size - std::min<int64_t>(size, next(32)));
        }
        // After every step the whole content and both sizes are compared, so a wrong unit kept in
        // memory shows at the step that caused it.
        compare(int(shared.size()), 0);
    }

    // With a chunk size the default VFS rounds a truncation up and grows the file on a size hint, below
    // the shim; what the file holds there decrypts under each file's key, so only the sizes compare.
    int chunk = 4096;
    sqlite3_int64 hint = shared.size() + 5000;
    EXPECT_EQ(owned.control(SQLITE_FCNTL_CHUNK_SIZE, &chunk), shared.control(SQLITE_FCNTL_CHUNK_SIZE, &chunk));
    // Both targets are computed before the loop starts, the first from the size at that time. The
    // value -1 selects the size hint in place of a truncation.
    for (const sqlite3_int64 target : {shared.size() / 2 + 100, sqlite3_int64(-1)}) {
        if (target >= 0)
            EXPECT_EQ(owned.truncate(target), shared.truncate(target));
        else
            EXPECT_EQ(owned.control(SQLITE_FCNTL_SIZE_HINT, &hint), shared.control(SQLITE_FCNTL_SIZE_HINT, &hint));
        ASSERT_EQ(owned.size(), shared.size()) << target;
        std::string ignored;
        EXPECT_EQ(owned.read(ignored, int(owned.size()), 0), shared.read(ignored, int(shared.size()), 0)) << target;
        // This read lies well before the end, so it should succeed in both files whatever the
        // growth below the shim has done.
        EXPECT_EQ(owned.read(ignored, 100, owned.size() - 1000), shared.read(ignored, 100, shared.size() - 1000))
            << target;
        const sqlite3_int64 at = shared.size() - 50;
        // Half of the 100 bytes lie before the end and half behind it. If one handle still
        // believed in an old end, it would place or pad them differently.
        write_both(pattern(100, 1), at);
        EXPECT_EQ(owned.size(), shared.size()) << target;
        std::string from_owned;
        std::string from_shared;
        EXPECT_EQ(owned.read(from_owned, 100, at), SQLITE_OK);
        EXPECT_EQ(shared.read(from_shared, 100, at), SQLITE_OK);
        // Compared with the written pattern itself, since here equal content in both files could
        // not be expected beyond these bytes.
        EXPECT_EQ(from_owned, pattern(100, 1)) << target;
        EXPECT_EQ(from_shared, pattern(100, 1)) << target;
    }
}

// The test takes "wal" as the WAL case and any other value as the rollback journal.
INSTANTIATE_TEST_SUITE_P(JournalModes, KilledWriter, ::testing::Values("delete", "wal"));
} // namespace
