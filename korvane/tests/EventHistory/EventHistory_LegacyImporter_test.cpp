// The older release's calls and messages imported into the history database: what each old row becomes, batches
// newest first, rows that never read as numbers, messages without recipients, and old files that cannot be read.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestLegacyFiles.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using test::Database;
using test::writeLegacy;

// The engine's matcher without sources ("nx:" generic URIs), a history database that keeps calls in
// "legacy:calls", and the old files beside it.
class LegacyImport : public ::testing::Test
{
protected:
    // The members are built before this body runs, so the storage already exists; what counts is
    // that the matcher is in place before a test imports, since the expected stream keys and party
    // URIs contain "nx:".
    LegacyImport() { engine.context.setContactMatcher(qor::auto_ptr<ContactMatcher>(new ContactMatcher)); }

    // Writes the old file from the SQL and opens it. A failed open is only an EXPECT, so the
    // importer still comes back. It is bound to the storage held at this moment: a test that wants
    // another storage replaces it before the call.
    std::unique_ptr<LegacyImporter> importer(const char* name, const std::string& sql)
    {
        writeLegacy(folder / name, sql);
        std::unique_ptr<LegacyImporter> made(new LegacyImporter(*storage));
        EXPECT_TRUE(made->open((folder / name).string().c_str()));
        return made;
    }
    std::string history(const std::string& sql) { return Database(folder / "eventHistory.db").value(sql); }
    std::vector<std::string> historyRows(const std::string& sql)
    {
        return Database(folder / "eventHistory.db").rows(sql);
    }
    std::string old(const char* name, const std::string& sql) { return Database(folder / name).value(sql); }

    Registrator::test::Engine engine;
    qor::test::temp_folder folder;
    std::unique_ptr<SqlStorage> storage{new SqlStorage(test::pathOf(folder / "eventHistory.db"), true, true, {})};
};

// `count` calls with dates rising with their ids.
std::string calls(int count)
{
    // One transaction around all rows, so that hundreds of inserts do not each wait for the disk.
    std::string sql = std::string(test::legacyCallSchema) + "BEGIN;";
    for (int id = 1; id <= count; ++id)
        sql += "INSERT INTO CallRecords VALUES (" + std::to_string(id) + ",'n" + std::to_string(id) + "',''," +
               std::to_string(700000000 + id) + ",2,'1',0,NULL);";
    return sql + "COMMIT;";
}

TEST_F(LegacyImport, EachCallRowBecomesItsCallEvent)
{
    // Ids, durations and contact ids arrive as text here, and the last id, 12a, is no number at
    // all. The local name hides the calls() function inside this test.
    std::unique_ptr<LegacyImporter> calls =
        importer("callhistory.db", std::string(test::legacyCallSchema) +
                                       "INSERT INTO CallRecords VALUES ('1','100','Bob',1000,1,'12.5',12,'7'),"
                                       "('2','200','',1001,2,'',2048,NULL),('3','300','',1002,0,'3',0,NULL),"
                                       "('12a','400','',1003,2,'',65537,NULL);"
                                       "INSERT INTO CallRecordAttributes VALUES (1,'recording','rec1'),"
                                       "(1,'accountId','acc'),(0,'note','zero'),(2,'extra',NULL);");
    EXPECT_EQ(calls->countCalls(), 4);
    ASSERT_EQ(calls->importCalls(100), 4);
    // Nothing is taken twice, not even the row with the id 12a: a delete by the number it reads as
    // would miss that row, and it would come again with the next batch.
    EXPECT_EQ(calls->importCalls(100), 0);
    EXPECT_EQ(old("callhistory.db", "SELECT COUNT(*) FROM CallRecords"), "0");

    struct Case
    {
        const char* callee;
        // eventType, direction, sender, timestamp, streamKey, accountId.
        const char* event;
        // displayName, contactId, contactSource, timeSent.
        const char* user;
        // Every attribute as key=type:value, by key.
        const char* attributes;
    };
    // The first row traced: the account id goes to the event's own column instead of its
    // attributes, rec1 becomes %recording(rec1)%, and result 12 becomes 4. In the last row 65537
    // is 65536 + 1, so 1 is what remains. A row without a contact id still gets the source ab.
    const Case cases[] = {
        {"100", "1|1|100|1000.0|legacy:calls|acc", "Bob|7|ab|1000.0",
         "callDuration=0:12.5,callResult=0:4,recording=3072:%recording(rec1)%"},
        {"200", "1|2||1001.0|legacy:calls|", "||ab|1001.0", "callDuration=0:,callResult=0:0,extra=0:"},
        {"300", "1|2||1002.0|legacy:calls|", "||ab|1002.0", "callDuration=0:3,callResult=0:0"},
        // The id reads as 0 and takes the attributes of 0; only the low 16 bits of the result count.
        {"400", "1|2||1003.0|legacy:calls|", "||ab|1003.0", "callDuration=0:,callResult=0:1,note=0:zero"},
    };
    for (const Case& c : cases) {
        const std::string id =
            history(std::string("SELECT eventId FROM RemoteUsers WHERE transportUri='") + c.callee + "'");
        // An empty id would leave the queries below ending in a bare "eventId=", so the test stops
        // here.
        ASSERT_FALSE(id.empty()) << c.callee;
        EXPECT_EQ(history("SELECT eventType, direction, IFNULL(sender,''), timestamp, streamKey, IFNULL(accountId,'') "
                          "FROM Events WHERE eventId=" +
                          id),
                  c.event)
            << c.callee;
        EXPECT_EQ(
            history("SELECT displayName, contactId, contactSource, timeSent FROM RemoteUsers WHERE eventId=" + id),
            c.user)
            << c.callee;
        // The inner ORDER BY settles the order in which the attributes are joined; without it the
        // text would depend on the order the rows are read in.
        EXPECT_EQ(history("SELECT group_concat(key || '=' || type || ':' || value, ',') FROM (SELECT * FROM "
                          "EventAttributes WHERE eventId=" +
                          id + " ORDER BY key)"),
                  c.attributes)
            << c.callee;
    }
    EXPECT_EQ(history("SELECT unreadCount FROM Streams WHERE streamKey='legacy:calls'"), "0")
        << "the old calls were seen";
}

TEST_F(LegacyImport, CallsGoNewestFirstInBatchesUntilNoneIsLeft)
{
    std::unique_ptr<LegacyImporter> old = importer("callhistory.db", calls(250));
    EXPECT_EQ(old->importCalls(100), 100);
    // Of 250 calls the first batch takes ids 250 down to 151, so the oldest date imported so far
    // is 700000000 + 151.
    EXPECT_EQ(history("SELECT MIN(timestamp) FROM Events"), std::to_string(700000151) + ".0");
    EXPECT_EQ(old->importCalls(100), 100);
    EXPECT_EQ(old->importCalls(100), 50);
    // 0 says that nothing is left, as opposed to the -1 of a failed batch, so a caller can loop
    // until it comes.
    EXPECT_EQ(old->importCalls(100), 0);
    EXPECT_EQ(history("SELECT COUNT(*) FROM Events"), "250");
    // The local importer hides the fixture's old(), hence this->.
    EXPECT_EQ(this->old("callhistory.db", "SELECT COUNT(*) FROM CallRecords"), "0");
}

TEST_F(LegacyImport, WithoutTheCallsStreamNoCallIsImportedAndTheRowsWait)
{
    // Emptied first, because reset(new ...) alone would build the second storage while the first
    // was still alive.
    storage.reset();
    // With false as the second argument the storage does not keep calls in "legacy:calls". It gets
    // a file of its own, since the fixture's storage has already set up eventHistory.db with that
    // stream.
    storage.reset(new SqlStorage(test::pathOf(folder / "separate.db"), false, true, {}));
    std::unique_ptr<LegacyImporter> old = importer("callhistory.db", calls(3));
    EXPECT_EQ(old->importCalls(100), -1);
    // A failed batch leaves the old rows alone, so a later attempt can still take them.
    EXPECT_EQ(this->old("callhistory.db", "SELECT COUNT(*) FROM CallRecords"), "3");
    EXPECT_EQ(Database(folder / "separate.db").value("SELECT COUNT(*) FROM Events"), "0");
}

TEST_F(LegacyImport, ARecordingMovesFromTheOldFolderOrItsReferenceGoes)
{
    const std::filesystem::path before = folder / "old";
    // Not created here, so the importer has to make the folder and its parent before it moves a
    // file.
    const std::filesystem::path after = folder / "new" / "Recordings";
    std::filesystem::create_directories(before);
    // The file's name is the attribute's value with .wav added. The second call's value,
    // "missing", gets no file.
    std::ofstream(before / "rec1.wav") << "RIFF";
    writeLegacy(folder / "callhistory.db",
                std::string(test::legacyCallSchema) +
                    "INSERT INTO CallRecords VALUES (1,'100','',1000,2,'',0,NULL),(2,'200','',1001,2,'',0,NULL);"
                    "INSERT INTO CallRecordAttributes VALUES (1,'recording','rec1'),(2,'recording','missing');");
    // Built by hand because the folders go to the constructor: the new one first, then the old
    // one.
    LegacyImporter moving(*storage, test::pathOf(after), test::pathOf(before));
    ASSERT_TRUE(moving.open((folder / "callhistory.db").string().c_str()));
    ASSERT_EQ(moving.importCalls(100), 2);
    EXPECT_TRUE(std::filesystem::exists(after / "rec1.wav"));
    EXPECT_FALSE(std::filesystem::exists(before / "rec1.wav"));
    EXPECT_EQ(historyRows("SELECT r.transportUri, a.value FROM EventAttributes a JOIN RemoteUsers r USING (eventId) "
                          "WHERE a.key='recording'"),
              std::vector<std::string>{"100|%recording(rec1)%"})
        << "a file that could not move loses its reference";
}

TEST_F(LegacyImport, EachMessageRowBecomesItsMessageInItsConversation)
{
    // The group's stream had another party before.
    const StreamPointer group = EventStream::getForRecipients("a,b", true);
    // The party c does not belong to "a,b". It is stored with the stream so that the check further
    // down shows the import replacing the parties rather than adding to them.
    StreamParty stale;
    stale.genericUri = "nx:sip:c";
    stale.currentTransportUri = "c";
    group->addParty(stale);
    group->store();

    // The id x reads as 0, so that message takes the recipient row under 0. The last column of a
    // message is 0 when it was read and 1 when not. The six recipients of message 4 differ only in
    // address and old status: 1 to 5, and 9.
    std::unique_ptr<LegacyImporter> messages = importer(
        "smshistory.db", std::string(test::legacyMessageSchema) +
                             "INSERT INTO SMSHistory2 VALUES (1,2000,1,0,'hi','100','acc',0),"
                             "(2,2100,2,0,'to both','a,b','acc',1),('x',2200,2,0,'odd id','200','acc',1),"
                             "(4,2300,2,0,'statuses','s','acc',1);"
                             "INSERT INTO SMSRecipients2 VALUES (1,'100','Bob','0',4,'x1',2000,2001,2002),"
                             "(2,'a','','7',5,'',2100,0,0),(2,'b','','',3,'',2100,0,0),(0,'200','','12z',1,'',0,0,0),"
                             "(4,'s1','','',1,'',0,0,0),(4,'s2','','',2,'',0,0,0),(4,'s3','','',3,'',0,0,0),"
                             "(4,'s4','','',4,'',0,0,0),(4,'s5','','',5,'',0,0,0),(4,'s6','','',9,'',0,0,0);");
    ASSERT_EQ(messages->importMessages(100), 4);
    EXPECT_EQ(messages->importMessages(100), 0) << "the odd id left with its row, not imported again";
    EXPECT_TRUE(messages->messagesWithoutRecipients().empty());
    EXPECT_EQ(old("smshistory.db", "SELECT COUNT(*) FROM SMSHistory2"), "0");

    // Finds an event by its body, since the ids in the history database need not be the old ones;
    // each body occurs once in this test.
    const auto event = [&](const char* body, const char* columns) {
        return history(std::string("SELECT ") + columns +
                       " FROM Events e JOIN EventAttributes a USING (eventId) WHERE a.key='body' AND a.value='" + body +
                       "'");
    };
    EXPECT_EQ(event("hi", "direction, sender, streamKey, accountId, timestamp"), "1|100|single:nx:100|acc|2000.0");
    EXPECT_EQ(history("SELECT displayName, status, externalId, contactId, timeDelivered FROM RemoteUsers "
                      "WHERE transportUri='100'"),
              "Bob|3|x1||2001.0")
        << "recipient id 0 is no contact";
    EXPECT_EQ(history("SELECT lastSeenTimestamp FROM Streams WHERE streamKey='single:nx:100'"), "2000.0")
        << "a read message advances the seen time";

    EXPECT_EQ(event("to both", "streamKey"), ":a,b");
    // Recipient id 7 of party a gives ab:7, while b has an empty id and falls back to the
    // matcher's URI. The stale nx:sip:c is gone.
    EXPECT_EQ(historyRows("SELECT genericUri FROM StreamParties WHERE streamKey=':a,b' ORDER BY 1"),
              (std::vector<std::string>{"ab:7", "nx:b"}))
        << "the old contact link names the first party";
    EXPECT_EQ(history("SELECT lastSeenTimestamp FROM Streams WHERE streamKey=':a,b'"), "0.0")
        << "an unread message does not";
    EXPECT_EQ(history("SELECT contactId || '/' || contactSource FROM RemoteUsers WHERE transportUri='a'"), "7/ab");
    EXPECT_EQ(history("SELECT a.value FROM EventAttributes a JOIN RemoteUsers r USING (eventId) "
                      "WHERE r.transportUri='a' AND a.key='messageResult'"),
              "8");

    EXPECT_EQ(event("odd id", "COUNT(*)"), "1");
    // The underscore in LIKE stands for exactly one character, so this finds s1 to s6. Old status
    // 2 becomes 5, 3 becomes 2, 4 becomes 3 and 5 becomes 4; 1 stays, and 9 falls to 0.
    EXPECT_EQ(historyRows("SELECT transportUri, status FROM RemoteUsers WHERE transportUri LIKE 's_' ORDER BY 1"),
              (std::vector<std::string>{"s1|1", "s2|5", "s3|2", "s4|3", "s5|4", "s6|0"}));
}

TEST_F(LegacyImport, MessagesWithoutRecipientsStayBehindWithoutStoppingTheOlderOnes)
{
    // Dates rise with the ids and only ids 1 to 50 get a recipient, so the 120 newest messages
    // have none. That is more than one batch of 100: if they counted towards the batch, the first
    // call would return 0 and look finished before the older ones were reached.
    std::string sql = std::string(test::legacyMessageSchema) + "BEGIN;";
    for (int id = 1; id <= 170; ++id) {
        sql += "INSERT INTO SMSHistory2 VALUES (" + std::to_string(id) + "," + std::to_string(3000 + id) +
               ",1,0,'m','r','acc',1);";
        if (id <= 50)
            sql += "INSERT INTO SMSRecipients2 VALUES (" + std::to_string(id) + ",'r" + std::to_string(id % 3) +
                   "','','',4,'',0,0,0);";
    }
    std::unique_ptr<LegacyImporter> messages = importer("smshistory.db", sql + "COMMIT;");
    EXPECT_EQ(messages->importMessages(100), 50);
    EXPECT_EQ(messages->importMessages(100), 0);
    // 170 - 50 = 120, also after the second call, which does not list the same messages again.
    ASSERT_EQ(messages->messagesWithoutRecipients().size(), 120);
    EXPECT_EQ(messages->messagesWithoutRecipients()[0], qor::string("170")) << "newest first";
    EXPECT_EQ(history("SELECT COUNT(*) FROM Events"), "50");
    EXPECT_EQ(old("smshistory.db", "SELECT MIN(messageId) || '-' || MAX(messageId) FROM SMSHistory2"), "51-170");
}

// True while another connection holds a lock that keeps this one from reading.
bool locked(const std::filesystem::path& file)
{
    // sqlite3_open reads nothing from the file yet, so a lock shows only at the SELECT, which
    // needs a shared lock. No busy timeout is set, so the answer comes at once.
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    const bool busy = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    sqlite3_close(db);
    return busy;
}

// The suite of its tests that start real programs, which ctest labels peer.
using LegacyImportPeers = LegacyImport;

TEST_F(LegacyImportPeers, AFileThatCannotBeReadFailsAndKeepsItsRows)
{
    {
        // The sqlite3 program holds the file in an exclusive transaction; it waits out the readiness probe's own
        // brief lock rather than ending busy.
        writeLegacy(folder / "callhistory.db", calls(5));
        const std::filesystem::path file = folder / "callhistory.db";
        // The arguments run in order: the timeout has to be set before BEGIN EXCLUSIVE for that to
        // wait, and the sleep keeps the program, and with it the transaction, alive while the test
        // reads. Ready means that the lock is held, not just that the program has started.
        qor::test::peer holder(
            {.command = {"sqlite3", file.string(), ".timeout 5000", "BEGIN EXCLUSIVE;", ".shell sleep 60"},
             .package = "sqlite3",
             .ports = 0,
             .ready = [file](const qor::test::peer&) { return locked(file); }});
        QOR_START_PEER(holder);
        LegacyImporter blocked(*storage);
        // Opening succeeds in spite of the lock; the failure shows only when rows are read, as a
        // -1 that cannot be taken for a number of calls.
        ASSERT_TRUE(blocked.open(file.string().c_str()));
        EXPECT_EQ(blocked.countCalls(), -1);
        EXPECT_EQ(blocked.importCalls(100), -1);
    }
    EXPECT_EQ(old("callhistory.db", "SELECT COUNT(*) FROM CallRecords"), "5");

    // 300 calls take more than 5000 bytes, so the cut keeps the start of the file and loses rows.
    // The open still succeeds, and it is the batch that has to notice the damage.
    writeLegacy(folder / "truncated.db", calls(300));
    std::filesystem::resize_file(folder / "truncated.db", 5000);
    LegacyImporter truncated(*storage);
    ASSERT_TRUE(truncated.open((folder / "truncated.db").string().c_str()));
    EXPECT_EQ(truncated.importCalls(100), -1);

    // The table is dropped after its row went in, so the lookup of recipients fails instead of
    // finding none. The two must stay apart, because a message without recipients is listed and
    // passed over, while a failure ends the batch.
    std::unique_ptr<LegacyImporter> messages =
        importer("smshistory.db", std::string(test::legacyMessageSchema) +
                                      "INSERT INTO SMSHistory2 VALUES (1,2000,1,0,'hi','100','acc',0);"
                                      "INSERT INTO SMSRecipients2 VALUES (1,'100','','',4,'',0,0,0);"
                                      "DROP TABLE SMSRecipients2;");
    EXPECT_EQ(messages->importMessages(100), -1) << "not taken for a message without recipients";
    EXPECT_TRUE(messages->messagesWithoutRecipients().empty());
    EXPECT_EQ(old("smshistory.db", "SELECT COUNT(*) FROM SMSHistory2"), "1");
    // Covers all three failures above: none of them left an event in the history database.
    EXPECT_EQ(history("SELECT COUNT(*) FROM Events"), "0");
}
} // namespace
