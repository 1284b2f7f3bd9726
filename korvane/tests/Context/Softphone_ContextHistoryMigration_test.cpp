#include "Context_TestParts.h"
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestLegacyFiles.h"
#include "EventHistory_TestStorage.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_Folders.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using Softphone::EventHistory::test::Database;

using Softphone::EventHistory::test::writeLegacy;
const char* const callSchema = Softphone::EventHistory::test::legacyCallSchema;
const char* const messageSchema = Softphone::EventHistory::test::legacyMessageSchema;

// `count` calls "n1" ... with dates rising with their ids; every third incoming; the first one recorded.
std::string callRows(int count)
{
    // A single transaction around the inserts spares SQLite a commit per row. For id 3 the row
    // holds 'n3', 'Name 3', date 700000003 and direction 1; ids 1 and 2 get direction 2.
    std::string sql = "BEGIN;";
    for (int id = 1; id <= count; ++id)
        sql += "INSERT INTO CallRecords VALUES (" + std::to_string(id) + ",'n" + std::to_string(id) + "','Name " +
               std::to_string(id) + "'," + std::to_string(700000000 + id) + "," + (id % 3 == 0 ? "1" : "2") +
               ",'12.5',12,'');";
    sql += "INSERT INTO CallRecordAttributes VALUES (1,'recording','rec1'),(1,'accountId','acc'),(2,'note','x');";
    return sql + "COMMIT;";
}

// The per-user folders, an event-history database and a platform context over them, its settings loaded.
struct MigrationFixture : ::testing::Test
{
    MigrationFixture()
    {
        context.createSettings();
        context.createPreferenceKeys();
        context.getSettings()->load();
    }

    // Runs inside the initializer of context, so it may use only members declared before that one.
    // It replaces the fake event history with a database file, and the returned parts own the
    // storage.
    Softphone::Context::Parts parts()
    {
        Softphone::Context::Parts made = Registrator::test::fakeParts(nullptr, &ground.communicator);
        made.eventHistoryStorage =
            qor::auto_ptr<Softphone::EventHistory::Storage>(new Softphone::EventHistory::SqlStorage(
                Softphone::Folders::data("test.app") / u"eventHistory.db", true, true, ""));
        return made;
    }
    // Opens its own connection per query, so it sees what the storage has committed and not what
    // it holds in memory.
    std::string history(const std::string& sql) { return Database(data / "eventHistory.db").value(sql); }
    std::filesystem::path file(const char* name) const { return data / name; }

    // The order is a dependency chain: user is built over home, data asks for the resulting
    // folder, and context comes last because parts() needs the others.
    qor::test::temp_folder home;
    Registrator::test::EngineUserData user{home};
    Registrator::test::EngineGround ground;
    std::filesystem::path data{Softphone::Folders::data("test.app").to_native().c_str()};
    Softphone::PlatformContext context{qor::stable_string::intern("test.app"), parts()};
};

TEST_F(MigrationFixture, TheOldDatabasesAreImportedAndThenDeleted)
{
    writeLegacy(file("callhistory.db"), std::string(callSchema) + callRows(250));
    // Messages 1 and 2 have recipients and message 3 has none, which leads to the count of 2 and
    // to the incident checked below.
    writeLegacy(file("smshistory.db"),
                std::string(messageSchema) +
                    "INSERT INTO SMSHistory2 VALUES (1,710000000,1,0,'hello','100','acc',0),"
                    "(2,710000100,2,0,'to both','a,b','acc',1),(3,710000200,2,0,'lost','c','acc',0);"
                    "INSERT INTO SMSRecipients2 VALUES (1,'100','Bob','0',4,'x1',710000000,0,0),"
                    "(2,'a','','7',5,'',710000100,0,0),(2,'b','','',3,'',710000100,0,0);");
    qor_test::incident_recorder incidents;
    context.migrateSmsHistory();
    EXPECT_FALSE(std::filesystem::exists(file("callhistory.db")));
    EXPECT_EQ(history("SELECT COUNT(*) FROM Events WHERE eventType=1"), "250");
    EXPECT_EQ(history("SELECT direction || ' ' || sender FROM Events e JOIN RemoteUsers r USING (eventId) "
                      "WHERE r.transportUri='n3'"),
              "1 n3");
    EXPECT_EQ(history("SELECT value FROM EventAttributes a JOIN Events e USING (eventId) JOIN RemoteUsers r "
                      "USING (eventId) WHERE r.transportUri='n2' AND a.key='callResult'"),
              "4");
    // The message without recipients cannot be imported, and holds the file no longer: it is named as it goes.
    EXPECT_FALSE(std::filesystem::exists(file("smshistory.db")));
    // The details must give both the number of messages dropped and their id, here 1 and 3; a
    // total of 1 also shows that this was reported once.
    int named = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "Old messages without recipients not imported")
            named += entry.details.find(": 1 messages: 3") != std::string::npos;
    EXPECT_EQ(named, 1);
    EXPECT_EQ(history("SELECT COUNT(*) FROM Events WHERE eventType=2"), "2");
    // Both recipients of message 2 form one stream key, joined by a comma, so the message becomes
    // one event and not two.
    EXPECT_EQ(history("SELECT streamKey FROM Events e JOIN EventAttributes a USING (eventId) "
                      "WHERE a.key='body' AND a.value='to both'"),
              ":a,b");

    // A recording reference of the old form becomes a stored-file path of the current one.
    EXPECT_EQ(history("SELECT a.type || ' ' || a.value FROM EventAttributes a JOIN RemoteUsers r USING (eventId) "
                      "WHERE r.transportUri='n1' AND a.key='recording'"),
              "3072 %recording(external)%/rec1.wav");
}

TEST_F(MigrationFixture, AnEmptyDatabaseGoesAndTheEmptyHistoryKeepsBoth)
{
    writeLegacy(file("callhistory.db"), callSchema);
    writeLegacy(file("smshistory.db"), messageSchema);
    // Deleting under the "empty" history would lose old rows for good, so both files must outlast
    // this run. The same context then migrates them after the switch to "sql", without being
    // rebuilt.
    PreferenceKeys::findKeyByName(*context.getSettings(), "historyStorageType")->setDefault("empty");
    context.migrateSmsHistory();
    EXPECT_TRUE(std::filesystem::exists(file("callhistory.db")));
    EXPECT_TRUE(std::filesystem::exists(file("smshistory.db")));

    PreferenceKeys::findKeyByName(*context.getSettings(), "historyStorageType")->setDefault("sql");
    context.migrateSmsHistory();
    EXPECT_FALSE(std::filesystem::exists(file("callhistory.db")));
    EXPECT_FALSE(std::filesystem::exists(file("smshistory.db")));
}

TEST_F(MigrationFixture, ADamagedOrLockedDatabaseIsKeptForTheNextStart)
{
    writeLegacy(file("callhistory.db"), std::string(callSchema) + callRows(30));
    // Cut to 1000 bytes, the file still exists but can no longer be read as the database it was.
    std::filesystem::resize_file(file("callhistory.db"), 1000);
    writeLegacy(file("smshistory.db"), messageSchema);
    {
        // Another connection holds the message database in an exclusive transaction.
        Database locker(file("smshistory.db"));
        // An exclusive transaction keeps the migration's own connection out. It ends with this
        // block, and the second migration depends on that.
        ASSERT_TRUE(locker.exec("BEGIN EXCLUSIVE;"));
        context.migrateSmsHistory();
        EXPECT_TRUE(std::filesystem::exists(file("callhistory.db"))) << "truncated";
        EXPECT_TRUE(std::filesystem::exists(file("smshistory.db"))) << "locked";
    }
    context.migrateSmsHistory();
    EXPECT_FALSE(std::filesystem::exists(file("smshistory.db"))) << "imported once the lock went";
    EXPECT_TRUE(std::filesystem::exists(file("callhistory.db")));
}

TEST_F(MigrationFixture, OrphanFilesAreDeletedOnlyInsideTheStorage)
{
    const std::filesystem::path shared =
        std::filesystem::path(Softphone::Folders::shared("test.app").to_native().c_str());
    std::filesystem::create_directories(shared);
    const std::filesystem::path outside = home.root() / "outside.txt";
    for (const std::filesystem::path& made : {shared / "abc.wav", shared / "inner.txt", outside})
        std::ofstream(made) << "x";
    // Makes a path that lies inside the storage by its text but leads out of it:
    // shared/link/outside.txt is the outside.txt of the home root.
    std::filesystem::create_symlink(home.root(), shared / "link");
    Softphone::EventHistory::Storage& storage = *context.getEventHistoryStorage();
    // Attachments nothing refers to any more, as the storage keeps them.
    ASSERT_TRUE(
        Database(data / "eventHistory.db")
            .exec("INSERT INTO Attachments (value, type) VALUES ('%recording(abc)', 3072), ('" + outside.string() +
                  "', 1024), ('%data%/../../outside.txt', 3072), ('%recording(external)%/link/outside.txt', 3072)"));
    // Of the four rows, the first resolves to abc.wav, which goes. The other three aim at
    // outside.txt: by an absolute path, by climbing with "..", and through the link. No row names
    // inner.txt, so it stays.
    context.migrateSmsHistory();
    EXPECT_FALSE(std::filesystem::exists(shared / "abc.wav"));
    EXPECT_TRUE(std::filesystem::exists(outside)) << "outside the storage";
    EXPECT_TRUE(std::filesystem::exists(shared / "inner.txt"));
    qor::array<Softphone::EventHistory::OrphanAttachment> left;
    ASSERT_TRUE(storage.findOrphanAttachments(left, 50));
    EXPECT_EQ(left.size(), 0) << "the rows go all the same";
}

// A storage whose orphan rows never go, and one that lists them in batches.
struct OrphanStorage : Registrator::test::FakeEventHistory
{
    // Lists up to limit rows while orphans are left. The rows are all alike, since the test counts
    // batches and not contents.
    bool findOrphanAttachments(qor::array<Softphone::EventHistory::OrphanAttachment>& out, int32_t limit) override
    {
        ++queries;
        for (int32_t index = 0; index < orphans && out.size() < limit; ++index)
            out.push_back({0, qor::string("none")});
        return true;
    }
    bool deleteOrphanAttachment(int32_t, qor::array_const_ref<char>) override
    {
        if (!removes)
            return false;
        --orphans;
        return true;
    }
    int32_t orphans = 120;
    bool removes = true;
    int queries = 0;
};

TEST(ContextHistoryMigration, OrphansGoInBatchesAndAStuckStorageStillEnds)
{
    for (const bool removes : {true, false}) {
        qor::test::temp_folder home;
        Registrator::test::EngineUserData user(home);
        Registrator::test::EngineGround ground;
        Softphone::Context::Parts parts = Registrator::test::fakeParts(nullptr, &ground.communicator);
        // The raw pointer is kept to read the counters after ownership has moved through parts
        // into the context; it is valid as long as the context lives.
        OrphanStorage* storage = new OrphanStorage;
        storage->removes = removes;
        parts.eventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(storage);
        Softphone::Context context(qor::stable_string::intern("test.app"), std::move(parts));
        context.createSettings();
        context.createPreferenceKeys();
        context.getSettings()->load();
        context.migrateSmsHistory();
        // A batch in which nothing could be deleted must end the loop: the same 120 orphans would
        // be listed again and the run would never finish.
        EXPECT_EQ(storage->queries, removes ? 4 : 1) << "50, 50, 20, then none";
        EXPECT_EQ(storage->orphans, removes ? 0 : 120);
    }
}

// A save the storage refuses rolls the batch back in both files: the old rows wait for the next step.
TEST(ContextHistoryMigration, ACallTheStorageCannotSaveKeepsItsOldRow)
{
    qor::test::temp_folder folder;
    const std::filesystem::path legacy = folder.root() / "callhistory.db";
    writeLegacy(legacy, std::string(callSchema) + callRows(3));
    Softphone::EventHistory::test::TestStorage storage;
    storage.streams["legacy:calls"];
    storage.failSaves = 1;
    Softphone::EventHistory::LegacyImporter importer(storage);
    ASSERT_TRUE(importer.open(legacy.string().c_str()));
    // -1 reports a failed batch, as distinct from 0, which means no rows are left. The count is
    // still 3 afterwards, so the second call takes all three calls.
    EXPECT_EQ(importer.importCalls(100), -1);
    EXPECT_EQ(importer.countCalls(), 3);
    EXPECT_EQ(importer.importCalls(100), 3);
    EXPECT_EQ(importer.importCalls(100), 0);
    // Three writes for three calls: the refused attempt left no event behind that the retry would
    // double.
    EXPECT_EQ(storage.eventWrites, 3);
}
} // namespace
