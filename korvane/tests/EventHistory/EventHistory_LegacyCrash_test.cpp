// An import of the older release's calls and messages killed again and again at random points: the history and
// the old files commit each batch separately, so no old row is ever lost and each kill repeats at most the one
// batch it interrupted.
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestLegacyFiles.h"

#include "EventHistory/EventHistory_LegacyImporter.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace Softphone::EventHistory;
using test::Database;

constexpr int rowCount = 10000;
constexpr int batch = 100;

// `rowCount` calls to "n<i>" and as many messages "m<i>", one recipient each, dates rising with the ids.
std::string legacyRows(bool messages)
{
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rowCount) + ") ";
    if (!messages)
        return std::string(test::legacyCallSchema) + numbers +
               "INSERT INTO CallRecords SELECT i, 'n' || i, '', 700000000 + i, 1 + i % 2, '1', 4, NULL FROM n;";
    return std::string(test::legacyMessageSchema) + numbers +
           "INSERT INTO SMSHistory2 SELECT i, 700000000 + i, 1, 0, 'm' || i, 'r' || i, 'acc', 1 FROM n;" + numbers +
           "INSERT INTO SMSRecipients2 SELECT i, 'r' || i, '', '', 4, '', 0, 0, 0 FROM n;";
}

// One start's import of both files, as the engine runs it.
void importAll(const std::filesystem::path& folder)
{
    SqlStorage storage(test::pathOf(folder / "eventHistory.db"), true, true, {});
    LegacyImporter calls(storage, {}, {});
    if (calls.open((folder / "callhistory.db").string().c_str()))
        while (calls.importCalls(batch) > 0) {
        }
    LegacyImporter messages(storage);
    if (messages.open((folder / "smshistory.db").string().c_str()))
        while (messages.importMessages(batch) > 0) {
        }
}

// What the history and the old files hold between two starts.
struct Seen
{
    // Rows in the history, and the old rows found in the history or the old file.
    int calls = 0;
    int knownCalls = 0;
    int messages = 0;
    int knownMessages = 0;
    int oldCalls = 0;
    int oldMessages = 0;
};

int number(Database& db, const std::string& sql)
{
    return std::stoi(db.value(sql));
}

Seen look(const std::filesystem::path& folder)
{
    Seen seen;
    Database old(folder / "callhistory.db");
    seen.oldCalls = number(old, "SELECT COUNT(*) FROM CallRecords");
    EXPECT_TRUE(old.exec("ATTACH '" + (folder / "smshistory.db").string() + "' AS sms"));
    seen.oldMessages = number(old, "SELECT COUNT(*) FROM sms.SMSHistory2");
    seen.knownCalls = number(old, "SELECT COUNT(DISTINCT callee) FROM CallRecords");
    seen.knownMessages = number(old, "SELECT COUNT(DISTINCT body) FROM sms.SMSHistory2");
    if (!std::filesystem::exists(folder / "eventHistory.db") ||
        !old.exec("ATTACH '" + (folder / "eventHistory.db").string() + "' AS history") ||
        old.value("SELECT name FROM history.sqlite_master WHERE name='RemoteUsers'").empty())
        return seen;
    seen.calls = number(old, "SELECT COUNT(*) FROM history.RemoteUsers WHERE transportUri LIKE 'n%'");
    seen.messages = number(old, "SELECT COUNT(*) FROM history.EventAttributes WHERE key='body'");
    seen.knownCalls = number(old, "SELECT COUNT(*) FROM (SELECT transportUri FROM history.RemoteUsers WHERE "
                                  "transportUri LIKE 'n%' UNION SELECT callee FROM CallRecords)");
    seen.knownMessages = number(old, "SELECT COUNT(*) FROM (SELECT value FROM history.EventAttributes WHERE "
                                     "key='body' UNION SELECT body FROM sms.SMSHistory2)");
    return seen;
}

// The rows in the history that came twice or more: the history's rows less the distinct ones among them.
int repeats(const std::filesystem::path& folder)
{
    if (!std::filesystem::exists(folder / "eventHistory.db"))
        return 0;
    Database history(folder / "eventHistory.db");
    if (history.value("SELECT name FROM sqlite_master WHERE name='RemoteUsers'").empty())
        return 0;
    return number(history, "SELECT (SELECT COUNT(*) - COUNT(DISTINCT transportUri) FROM RemoteUsers WHERE "
                           "transportUri LIKE 'n%') + (SELECT COUNT(*) - COUNT(DISTINCT value) FROM EventAttributes "
                           "WHERE key='body')");
}

// The sqlite3 program's verdict on the file.
std::string integrity(const std::filesystem::path& file)
{
    qor::test::temp_folder logs;
    return qor::test::run_child({"sqlite3", file.string(), "PRAGMA integrity_check;"}, logs).output;
}

TEST(LegacyCrash, AKilledImportLosesNoRowAndRepeatsAtMostTheBatchInFlight)
{
    // Memory, not a disk: a killed process leaves what it wrote in the page cache all the same.
    qor::test::temp_folder folder("/dev/shm");
    const std::filesystem::path templates = folder / "templates";
    const std::filesystem::path timing = folder / "timing";
    const std::filesystem::path crashing = folder / "crashing";
    for (const std::filesystem::path& made : {templates, timing, crashing})
        std::filesystem::create_directories(made);
    test::writeLegacy(templates / "callhistory.db", legacyRows(false));
    test::writeLegacy(templates / "smshistory.db", legacyRows(true));
    for (const std::filesystem::path& target : {timing, crashing})
        for (const char* name : {"callhistory.db", "smshistory.db"})
            std::filesystem::copy_file(templates / name, target / name);

    // One whole import, uninterrupted, gives the time over which the kills spread.
    const auto start = std::chrono::steady_clock::now();
    importAll(timing);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const Seen done = look(timing);
    ASSERT_EQ(done.calls, rowCount);
    ASSERT_EQ(done.messages, rowCount);

    // A hundred starts, each killed at a random point, with the next start going on from what it left.
    int repeatedBefore = 0;
    // Kills that left calls, and kills that left only messages, waiting.
    int inCalls = 0;
    int inMessages = 0;
    for (unsigned round = 0; round < 100; ++round) {
        std::mt19937 random(round);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, whole.count() * 3 / 100)(random));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            importAll(crashing);
            _exit(0);
        }
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const Seen after = look(crashing);
        EXPECT_EQ(after.knownCalls, rowCount) << "round " << round;
        EXPECT_EQ(after.knownMessages, rowCount) << "round " << round;
        const int repeated = repeats(crashing);
        EXPECT_LE(repeated - repeatedBefore, batch) << "round " << round;
        repeatedBefore = repeated;
        inCalls += after.oldCalls > 0;
        inMessages += after.oldCalls == 0 && after.oldMessages > 0;
    }
    EXPECT_GT(inCalls, 0);
    EXPECT_GT(inMessages, 0) << "the kills reach the messages too";
    importAll(crashing);
    const Seen last = look(crashing);
    EXPECT_EQ(last.knownCalls, rowCount);
    EXPECT_EQ(last.knownMessages, rowCount);
    EXPECT_EQ(last.oldCalls, 0);
    EXPECT_EQ(last.oldMessages, 0);
    for (const char* name : {"eventHistory.db", "callhistory.db", "smshistory.db"})
        EXPECT_EQ(integrity(crashing / name), "ok\n") << name;
}
} // namespace
