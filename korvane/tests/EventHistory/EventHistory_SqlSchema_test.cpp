// The history database file: a new layout, the upgrades of every older one, the start-up fixes, the attachment
// reference counts, and what happens to a file that cannot be used.
#include "EventHistory_TestDatabase.h"
#include "qor_test_repository.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(qor::test::repository_root()) / "korvane/tests/data/eventhistory";

// SQLite's temporary files go to the engine's temporary folder from the first store on, until the last is gone.
TEST(HistoryDatabase, TheFirstStorePointsSqlitesTemporaryFilesAtTheEnginesFolderUntilTheLastIsGone)
{
    // The folder is declared before the stores, so it is destroyed after them and the paths they
    // use stay valid while they live.
    qor::test::temp_folder folder;
    // The override is needed only while the path is worked out. It is reset two lines down so that
    // later tests in the same process do not resolve folders inside this temporary one.
    Softphone::Folders::overrideUserData(test::pathOf(folder.root()));
    const qor::filesystem2::path temp = Softphone::Folders::temp("app");
    Softphone::Folders::overrideUserData({});
    EXPECT_TRUE(fs::is_directory(folder / "app.storage/Temp"));
    // This is a process-wide SQLite variable, so the test needs it null at the start. A store left
    // alive by an earlier test would show up here.
    ASSERT_EQ(sqlite3_temp_directory, nullptr);
    auto first = std::make_unique<SqlStorage>(test::pathOf(folder / "a.db"), false, true, "", temp);
    ASSERT_NE(sqlite3_temp_directory, nullptr);
    EXPECT_EQ(std::string(sqlite3_temp_directory), (folder / "app.storage/Temp").string());
    // The second store names a different folder on purpose, which shows that a later store does
    // not replace a setting already in force.
    auto second = std::make_unique<SqlStorage>(test::pathOf(folder / "b.db"), false, true, "",
                                               test::pathOf(folder / "elsewhere"));
    EXPECT_EQ(std::string(sqlite3_temp_directory), (folder / "app.storage/Temp").string()) << "only the first sets it";
    // The store that set the folder goes first while the other lives on. The setting therefore has
    // to follow the number of living stores, not the one that made it.
    first.reset();
    ASSERT_NE(sqlite3_temp_directory, nullptr) << "a store still lives";
    second.reset();
    EXPECT_EQ(sqlite3_temp_directory, nullptr);
}

TEST(HistoryDatabase, ANewFileHasEveryTableIndexAndTriggerAndTheLegacyCallsStream)
{
    // The Data subfolder does not exist yet, so the store has to create it before SQLite can open
    // a file there.
    qor::test::temp_folder folder;
    const fs::path file = folder / "Data/eventHistory.db";
    {
        // Every other store in these tests passes false as the second argument. With true, the new
        // file is expected to hold the one legacy:calls row checked below.
        SqlStorage storage(test::pathOf(file), true, true, {});
        ASSERT_TRUE(storage.hasDatabase());
    }
    test::Database db(file);
    // The name filter leaves out SQLite's own tables, and in the index count the automatic indexes
    // it makes for unique and primary keys. Adding a table, trigger or index to the layout means
    // changing these numbers.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), "16");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), "15");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), "15");
    EXPECT_EQ(db.value("SELECT * FROM Streams"), "legacy:calls|NULL|0.0|0.0|0|1");
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    std::string plan;
    for (const std::string& step : db.rows("EXPLAIN QUERY PLAN SELECT * FROM Events WHERE streamKey='k' ORDER BY "
                                           "timestamp, eventId LIMIT 50"))
        plan += step + "\n";
    EXPECT_NE(plan.find("INDEX Events_idxStreamTimestamp (streamKey=?)"), std::string::npos) << plan;
    // A temporary B-tree would mean SQLite collects and sorts all events of the stream before
    // LIMIT 50 applies. Without one, the index delivers rows already in timestamp and eventId
    // order, so reading can stop after fifty.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    plan.clear();
    for (const std::string& step :
         db.rows("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM Events e WHERE e.accountId='a1' AND e.eventId IN (SELECT "
                 "a.eventId FROM EventAttributes a WHERE a.key='transportId' AND (a.value='m1'))"))
        plan += step + "\n";
    EXPECT_NE(plan.find("INDEX EventAttributes_idxKeyValue (key=? AND value=?)"), std::string::npos) << plan;
    // A scan of e would read the whole Events table for each lookup. The attribute index has to
    // find the few matching eventIds first, and the events are then fetched by id.
    EXPECT_EQ(plan.find("SCAN e"), std::string::npos) << plan;
}

TEST(HistoryDatabase, EveryOlderLayoutIsBroughtUpToDateWithItsRowsOnce)
{
    qor::test::temp_folder folder;
    // The layout of a newly made file is the reference, so the expected layout is not written out
    // here and follows the schema when it changes.
    const std::set<std::string> current = test::freshLayout(folder / "fresh.db");
    // A fixture is the name of an SQL script without its extension. Each expected entry pairs a
    // query with its rows, columns joined by a bar. The query must not have its own ORDER BY,
    // because the loop appends one.
    struct Case
    {
        const char* fixture;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    };
    // Added columns must be filled from older data, not just exist. In events_without_unread, for
    // example, events 2 and 3 come out unread and 1, 4 and 5 read, so the stream's unreadCount
    // must be 2.
    const Case cases[] = {
        {"events_without_hidden", {{"SELECT eventId, unread, hidden FROM Events", {"1|0|0", "2|1|0"}}}},
        {"parties_without_id",
         {{"SELECT streamPartyId, displayName, contactSource, quickDialRecordId FROM StreamParties",
           {"5|Bea|ab|", "9|Cy||qd7"}}}},
        {"no_stream_parties", {{"SELECT COUNT(*) FROM StreamParties", {"0"}}, {"SELECT isOpen FROM Streams", {"0"}}}},
        {"no_contact_source",
         {{"SELECT contactSource, quickDialRecordId, status FROM RemoteUsers", {"ab|qd3|8"}},
          {"SELECT contactSource, quickDialRecordId FROM DraftRemoteUsers", {"ab|"}},
          {"SELECT streamPartyId, contactSource, quickDialRecordId FROM StreamParties", {"4|ab|qd3"}}}},
        {"events_without_unread",
         {{"SELECT eventId, unread FROM Events", {"1|0", "2|1", "3|1", "4|0", "5|0"}},
          {"SELECT unreadCount FROM Streams", {"2"}}}},
        {"oldest",
         {{"SELECT eventId, unread, hidden FROM Events", {"1|0|0", "2|1|0", "3|1|0", "4|0|0", "5|0|0"}},
          {"SELECT unreadCount FROM Streams", {"2"}},
          {"SELECT contactSource, quickDialRecordId FROM RemoteUsers", {"ab|qd5"}}}},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.fixture) + ".db");
        // The temporary Database is destroyed at the end of this statement, so the script's
        // connection is gone before the store opens the file.
        ASSERT_TRUE(test::Database(file).exec(qor::test::read_file(kFixtures / (std::string(c.fixture) + ".sql"))))
            << c.fixture;
        {
            SqlStorage storage(test::pathOf(file), false, true, {});
            ASSERT_TRUE(storage.hasDatabase()) << c.fixture;
        }
        // A backup would mean the old file was replaced instead of upgraded. The replacement would
        // have the current layout and pass the comparison below, so this has to be checked
        // separately.
        EXPECT_FALSE(fs::exists(folder / "eventHistoryBackup.db")) << c.fixture;
        std::vector<std::string> dump;
        {
            test::Database db(file);
            EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << c.fixture;
            const std::set<std::string> layout = db.upgradedLayout();
            std::vector<std::string> differences;
            // The algorithm needs sorted input, which std::set provides. It collects entries found
            // on one side only, so both missing and leftover schema objects are named when the
            // test fails.
            std::set_symmetric_difference(layout.begin(), layout.end(), current.begin(), current.end(),
                                          std::back_inserter(differences));
            EXPECT_EQ(differences, std::vector<std::string>{}) << c.fixture;
            for (const auto& [sql, rows] : c.expected)
                EXPECT_EQ(db.rows(sql + " ORDER BY rowid"), rows) << c.fixture << ": " << sql;
            dump = db.dump();
        }
        // Opening twice more catches an upgrade step or start-up fix that runs again on a current
        // file, including one whose effect only builds up with repetition.
        for (int again = 0; again < 2; ++again) {
            SqlStorage storage(test::pathOf(file), false, true, {});
        }
        EXPECT_EQ(test::Database(file).dump(), dump) << c.fixture << ": a current file opens unchanged";
    }
}

TEST(HistoryDatabase, InterruptedOperationsStartOverAtEveryOpen)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "eventHistory.db";
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    {
        test::Database db(file);
        // The rows imitate a program that stopped halfway. The subject attribute has the same
        // value 2 as messageResult, and attachment 5 and the hash attribute are bystanders, so a
        // fix that matches too widely would change them.
        ASSERT_TRUE(db.exec("INSERT INTO Streams(streamKey) VALUES('k');"
                            "INSERT INTO Events VALUES(1,'k',1,2,2,'','',0,0);"
                            "INSERT INTO EventAttributes VALUES(1,'messageResult',0,'2');"
                            "INSERT INTO EventAttributes VALUES(1,'msgDeleteSending',0,'1');"
                            "INSERT INTO EventAttributes VALUES(1,'subject',0,'2');"
                            "INSERT INTO EventAttachments VALUES(1,1,1),(2,1,5),(3,1,3),(4,1,8),(5,1,2);"
                            "INSERT INTO EventAttachmentAttributes VALUES(1,'msgAttachmentDeleteSending',0,'1');"
                            "INSERT INTO EventAttachmentAttributes VALUES(1,'hash',0,'h');"));
    }
    {
        // Opening the store is enough to apply the fixes; nothing is called on it.
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    test::Database db(file);
    // messageResult goes from 2 to 4, the msgDeleteSending mark is removed, and subject keeps its
    // 2 because the fix goes by key.
    EXPECT_EQ(db.rows("SELECT key, value FROM EventAttributes ORDER BY key"),
              (std::vector<std::string>{"messageResult|4", "subject|2"}));
    // Statuses 1 and 5 become 6, statuses 3 and 8 become 7, and 2 is left alone.
    EXPECT_EQ(db.rows("SELECT status FROM EventAttachments ORDER BY eventAttachmentId"),
              (std::vector<std::string>{"6", "6", "7", "7", "2"}));
    EXPECT_EQ(db.rows("SELECT key FROM EventAttachmentAttributes"), std::vector<std::string>{"hash"});
}

TEST(HistoryDatabase, AttachmentFilesAreCountedByTheFiveTablesThatNameThem)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "eventHistory.db";
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    test::Database db(file);
    // These rows are the owners that the attribute rows below refer to: an event, a draft, an
    // attachment of each, a remote user and a stream party.
    ASSERT_TRUE(db.exec("INSERT INTO Streams(streamKey) VALUES('k');"
                        "INSERT INTO Events VALUES(1,'k',1,2,2,'','',0,0);"
                        "INSERT INTO Drafts VALUES(1,'k',1,2,2,'','');"
                        "INSERT INTO EventAttachments VALUES(1,1,0);"
                        "INSERT INTO DraftEventAttachments VALUES(1,1,0);"
                        "INSERT INTO RemoteUsers(eventId,genericUri,transportUri,status) VALUES(1,'u','u',0);"
                        "INSERT INTO StreamParties(streamKey,genericUri,currentTransportUri) VALUES('k','u','u');"));
    // Each entry is a table name with an opened column list, which the loop completes. The second
    // one becomes INSERT INTO StreamAttributes (streamKey,key,type,value)
    // VALUES('k','a',1024,'f').
    const char* counted[] = {"EventAttributes (eventId,", "StreamAttributes (streamKey,", "DraftAttributes (eventId,",
                             "EventAttachmentAttributes (eventAttachmentId,",
                             "DraftEventAttachmentAttributes (eventAttachmentId,"};
    // Matched to the tables by index. The stream key is text and so carries its own SQL quotes;
    // the others are numeric ids.
    const char* owners[] = {"1", "'k'", "1", "1", "1"};
    // A count of "0" means the row for f still exists with nothing referring to it. Rows are not
    // removed when their count drops to zero.
    const auto count = [&] { return db.value("SELECT refCount FROM Attachments WHERE value='f' AND type=1024"); };
    for (int i = 0; i < 5; ++i) {
        const std::string table(counted[i]);
        const std::string name = table.substr(0, table.find(' '));
        ASSERT_TRUE(db.exec("INSERT INTO " + table + "key,type,value) VALUES(" + owners[i] + ",'a',1024,'f')"));
        EXPECT_EQ(count(), "1") << name;
        // Moving from f to g must release f, although g gets no row of its own.
        ASSERT_TRUE(db.exec("UPDATE " + name + " SET value='g' WHERE key='a'"));
        EXPECT_EQ(count(), "0") << name;
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM Attachments WHERE value='g'"), "0")
            << name << ": an update counts only values that have a row";
        // The row for f is still there at zero, so changing the value back raises it to 1 again.
        // Only then does taking the type away have something to lower.
        ASSERT_TRUE(db.exec("UPDATE " + name + " SET value='f' WHERE key='a'"));
        ASSERT_TRUE(db.exec("UPDATE " + name + " SET type=0 WHERE key='a'"));
        EXPECT_EQ(count(), "0") << name << ": the mark taken away";
        ASSERT_TRUE(db.exec("UPDATE " + name + " SET type=1024 WHERE key='a'"));
        EXPECT_EQ(count(), "1") << name;
        ASSERT_TRUE(db.exec("DELETE FROM " + name + " WHERE key='a'"));
        EXPECT_EQ(count(), "0") << name;
        // The leftover zero row is cleared so that the next table's insert has to create the row
        // itself instead of raising an old one.
        ASSERT_TRUE(db.exec("DELETE FROM Attachments"));
    }
    ASSERT_TRUE(db.exec("INSERT INTO RemoteUserAttributes VALUES(1,'u','a',1024,'f');"
                        "INSERT INTO StreamPartyAttributes VALUES(1,'a',1024,'f');"));
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Attachments"), "0") << "the two tables without triggers count nothing";
}

TEST(HistoryDatabase, AnUnusableFileIsMovedAsideWithItsJournalAndANewOneStarts)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "eventHistory.db";
    // 4096 bytes of x have no SQLite header, so the file cannot be opened as a database.
    folder.write("eventHistory.db", std::string(4096, 'x'));
    folder.write("eventHistory.db-journal", "stale journal");
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
        EXPECT_TRUE(storage.hasDatabase());
    }
    EXPECT_EQ(folder.read("eventHistoryBackup.db"), std::string(4096, 'x'));
    // SQLite may have consumed a journal it could not use; one that is left goes with its file.
    if (fs::exists(folder / "eventHistoryBackup.db-journal")) {
        EXPECT_EQ(folder.read("eventHistoryBackup.db-journal"), "stale journal");
    }
    EXPECT_FALSE(fs::exists(folder / "eventHistory.db-journal"));
    EXPECT_EQ(test::Database(file).value("PRAGMA integrity_check"), "ok");

    // A second unusable file meets a backup name already in use. It must get the suffix -1 and not
    // overwrite the earlier copy.
    folder.write("eventHistory.db", std::string(4096, 'y'));
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    EXPECT_EQ(folder.read("eventHistoryBackup.db"), std::string(4096, 'x')) << "the first copy is kept";
    EXPECT_EQ(folder.read("eventHistoryBackup-1.db"), std::string(4096, 'y'));
}

TEST(HistoryDatabase, AFileLockedByAnotherProgramIsMovedAsideIntact)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "eventHistory.db";
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
    }
    test::Database holder(file);
    // The exclusive lock keeps other connections from reading or writing, so the store finds a
    // sound file it cannot use.
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    {
        SqlStorage storage(test::pathOf(file), false, true, {});
        EXPECT_TRUE(storage.hasDatabase());
    }
    // The lock must be released first, or the integrity check on the moved file would be refused
    // as well.
    holder.exec("ROLLBACK");
    EXPECT_EQ(test::Database(folder / "eventHistoryBackup.db").value("PRAGMA integrity_check"), "ok");
}

TEST(HistoryDatabase, AnEncryptedFileWithAnotherKeyIsMovedAsideAndAnUnusableKeyTouchesNothing)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "eventHistory.sdb";
    {
        SqlStorage storage(test::pathOf(file), false, true, "first key");
        ASSERT_TRUE(storage.hasDatabase());
    }
    // The bytes are kept to prove later that the file was moved unchanged. An unencrypted database
    // starts with the text searched for on the next line.
    const std::string sealed = folder.read("eventHistory.sdb");
    EXPECT_EQ(sealed.find("SQLite format 3"), std::string::npos) << "the file is encrypted";
    {
        SqlStorage storage(test::pathOf(file), false, true, "second key");
        EXPECT_TRUE(storage.hasDatabase());
    }
    EXPECT_EQ(folder.read("eventHistoryBackup.sdb"), sealed);
    {
        // hasDatabase alone proves little here, since the wrong key above also ended with a
        // database, a new one. The missing second backup checked below is what shows that the copy
        // really opened.
        SqlStorage reopened(test::pathOf(folder / "eventHistoryBackup.sdb"), false, true, "first key");
        EXPECT_TRUE(reopened.hasDatabase());
    }
    EXPECT_FALSE(fs::exists(folder / "eventHistoryBackup-1.sdb")) << "the right key opens the kept copy";

    // The length is given explicitly because the literal contains a zero byte; without it the
    // string would end after "bad".
    const std::string withNul("bad\0key", 7);
    const fs::path untouched = folder / "Other/eventHistory.sdb";
    SqlStorage refused(test::pathOf(untouched), false, true, qor::array_const_ref<char>(withNul.data(), 7));
    EXPECT_FALSE(refused.hasDatabase());
    // Not even the parent folder is made, unlike for a usable key, so the key is rejected before
    // the disk is touched.
    EXPECT_FALSE(fs::exists(folder / "Other"));
    EventQueryResult result;
    EXPECT_FALSE(refused.queryEvents(result, {}, {}));
    // The count answers with all bits set, which sets a failure apart from a true count of zero.
    EXPECT_EQ(refused.countEventsInRange({}, {}), 0xFFFFFFFFu);
}
} // namespace
