// Backups and restores killed at random moments: the previous backup file and the history stay whole.
#include "ConfigurationManagement_TestEngine.h"
#include "EventHistory_TestKill.h"
#include "EventHistory_TestStorage.h"
#include "qor_test_folder.h"

#include "EventHistory/EventHistory_Event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace ConfigurationManagement;
using ConfigurationManagement::test::awaitOutcome;
using ConfigurationManagement::test::BackupFile;
using ConfigurationManagement::test::pathOf;
using Softphone::EventHistory::test::killedAfter;
using Softphone::EventHistory::test::memoryFolder;
using Softphone::EventHistory::test::say;

// Each test builds a root folder with one engine, then over 20 rounds runs a backup or restore in
// a child that is killed after a random delay. The child makes its own message loop, engine and
// facility over the same files, so the files are all that passes from it to the test, apart from
// the words it reports. After each kill the test opens the file left behind and counts its rows,
// which differ between the old and the new state.
constexpr const char* password = "crash password";

// Gives true or false for the callback that came, and no value when backup() refuses to start. The
// callbacks write to the local `outcome`, so the function must not return before awaitOutcome has
// seen one of them.
std::optional<bool> backUp(Default& facility, const fs::path& destination, std::vector<uint32_t> kinds)
{
    std::optional<bool> outcome;
    if (!facility.backup(password, pathOf(destination),
                         qor::array_const_ref<uint32_t>(kinds.data(), int32_t(kinds.size())),
                         qor::callback<void()>([&outcome] { outcome = true; }),
                         qor::callback<void()>([&outcome] { outcome = false; })))
        return std::nullopt;
    return awaitOutcome(outcome);
}

// The number of file rows of a sound backup file; -1 when it does not open or check out.
int fileRows(const fs::path& destination)
{
    BackupFile file(destination, password);
    // The integrity check comes first, so the counts are read only from a file that passed it. The
    // -1 matches neither count the tests accept, so a damaged file fails them.
    if (file.db().value("PRAGMA integrity_check") != "ok" ||
        file.db().value("SELECT count(*) FROM applicationBackup") != "4")
        return -1;
    return std::stoi(file.db().value("SELECT count(*) FROM files"));
}

void saveEvents(Softphone::EventHistory::SqlStorage& history, int count)
{
    using namespace Softphone::EventHistory;
    // All events go into one transaction, so a history holds the full count or none of them. The
    // ASSERT macros need a function returning void, which is why no success is returned.
    ASSERT_TRUE(history.beginTransaction());
    for (int i = 0; i < count; ++i) {
        EventPointer<Event> event =
            Event::create(EventType::call, Softphone::EventHistory::test::userAt("sip:ann@example.com"));
        event->attributes.setText("n", std::to_string(i).c_str());
        Event::ensureStream(event);
        ASSERT_TRUE(history.saveEvent(*event));
    }
    ASSERT_TRUE(history.commitTransaction());
}

// A backup killed anywhere leaves the previous file as it was or the new one whole; the next backup succeeds.
TEST(BackupCrash, KilledBackupKeepsThePreviousFile)
{
    qor::test::temp_folder folder(memoryFolder());
    const fs::path root = folder.root() / "root";
    const fs::path destination = folder.root() / "backup.db";
    // The first backup has no file rows and the later ones have 30, so the row count alone tells
    // which backup a file holds.
    constexpr int pictures = 30;
    {
        // The scope closes this loop and engine before any child opens the same root.
        qor::message_loop loop;
        ConfigurationManagement::test::Engine engine(root);
        for (int i = 0; i < pictures; ++i) {
            const std::string name = "p" + std::to_string(i);
            qor::xml::tree item(qor::stable_string::intern("item"));
            item.attributes["id"] = qor::stable_string::intern(name.c_str());
            item.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern(name.c_str()));
            item.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern("png"));
            ASSERT_TRUE(engine.quickDial->applyRecord(item));
            fs::create_directories(engine.data / "qdimages");
            // The file name has to match the record's portrait and extension: p0 with png is
            // qdimages/p0.png. At 200000 bytes each, the 30 pictures give the backup about 6 MB to
            // write.
            std::ofstream(engine.data / "qdimages" / (name + ".png"), std::ios::binary)
                << std::string(200000, char('a' + i % 26));
        }
        ASSERT_TRUE(engine.quickDial->save());
        Default facility(engine.host());
        // Without QuickDialImages the backup stores no pictures; this is the previous file that
        // the kills must not damage.
        ASSERT_EQ(backUp(facility, destination, {Configurations}), true);
    }
    ASSERT_EQ(fileRows(destination), 0);
    // The fixed seed repeats the same delays in every run, though where in the backup a kill lands
    // still depends on the machine.
    std::mt19937 random(20270101);
    int replaced = 0;
    for (int round = 0; round < 20; ++round) {
        killedAfter(int64_t(random() % 150000), [&](int out) {
            qor::message_loop loop;
            ConfigurationManagement::test::Engine engine(root);
            Default facility(engine.host());
            say(out, "ready");
            const std::optional<bool> done = backUp(facility, destination, {Configurations, QuickDialImages});
            say(out, done == true ? "done" : "failed");
            // The child waits here for the kill. Returning would take it out of the lambda and
            // past its part of the test.
            for (;;)
                pause();
        });
        const int rows = fileRows(destination);
        EXPECT_TRUE(rows == 0 || rows == pictures) << "round " << round << ": " << rows << " file rows";
        // Once a round has put the new file in place, later rounds count too, since the previous
        // file then has 30 rows itself. If round 3 is the first to do so, rounds 3 to 19 make 17;
        // a total of 20 means that even round 0 got that far.
        replaced += rows == pictures;
    }
    qor::message_loop loop;
    ConfigurationManagement::test::Engine engine(root);
    Default facility(engine.host());
    // This backup runs to its end over whatever the killed ones left, and no ".part" file may
    // remain after it.
    ASSERT_EQ(backUp(facility, destination, {Configurations, QuickDialImages}), true);
    EXPECT_EQ(fileRows(destination), pictures);
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
    EXPECT_LT(replaced, 20) << "some kills must come before the rename";
}

// A restore killed in its history step leaves the old history or the restored one, never a damaged file.
TEST(BackupCrash, KilledRestoreLeavesOneHistoryWhole)
{
    qor::test::temp_folder folder(memoryFolder());
    const fs::path root = folder.root() / "root";
    const fs::path destination = folder.root() / "backup.db";
    const fs::path old = folder.root() / "old.db";
    // The two counts tell the histories apart: 20000 events come from the backup, 100 are those
    // saved after it.
    constexpr int backedUp = 20000;
    constexpr int kept = 100;
    {
        qor::message_loop loop;
        ConfigurationManagement::test::Engine engine(root);
        saveEvents(*engine.history, backedUp);
        Default facility(engine.host());
        ASSERT_EQ(backUp(facility, destination, {CallEventHistory}), true);
        ASSERT_TRUE(engine.history->deleteAllEvents());
        saveEvents(*engine.history, kept);
        // The history is closed before its file is copied, so that the copy is complete.
        engine.history.reset();
        fs::copy_file(engine.historyFile(), old);
    }
    std::mt19937 random(20270102);
    std::set<std::string> seen;
    for (int round = 0; round < 20; ++round) {
        const fs::path history = root / "Data" / "eventHistory.db";
        // An earlier round may have restored the 20000 events, so each round starts again from the
        // 100.
        fs::copy_file(old, history, fs::copy_options::overwrite_existing);
        // A journal left by a killed round belongs to the replaced file; SQLite would otherwise
        // roll it back into the fresh copy.
        fs::remove(history.string() + "-journal");
        const std::string reported = killedAfter(int64_t(random() % 400000), [&](int out) {
            qor::message_loop loop;
            ConfigurationManagement::test::Engine engine(root);
            Default facility(engine.host());
            std::optional<bool> opened;
            facility.setRestorePath(destination.string().c_str());
            // Opening reports through callbacks, so the child waits for the outcome. If it fails,
            // _exit ends the child at once, without destructors or the rest of the test program.
            if (!facility.openRestoreFile(password, qor::callback<void()>([&opened] { opened = true; }),
                                          qor::callback<void()>([&opened] { opened = false; })) ||
                awaitOutcome(opened) != true)
                _exit(1);
            // The backup is already open here, so only the restore itself lies between "ready" and
            // "done".
            say(out, "ready");
            say(out, facility.restore() ? "done" : "failed");
            for (;;)
                pause();
        });
        Softphone::EventHistory::test::Database db(history);
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
        const std::string events = db.value("SELECT count(*) FROM Events");
        EXPECT_TRUE(events == std::to_string(kept) || events == std::to_string(backedUp))
            << "round " << round << ": " << events << " events";
        // A reported "done" means the restore had finished, so only 20000 will do. Without it
        // either count is right, as the kill may fall between the replacement and the report.
        if (reported.find("done") != std::string::npos) {
            EXPECT_EQ(events, std::to_string(backedUp)) << "round " << round;
        }
        seen.insert(events);
    }
    // The set holds the distinct counts of all rounds. Two of them, "100" and "20000", show that
    // the delays reached both sides of the replacement; with one, the test would have covered only
    // half of the case.
    EXPECT_EQ(seen.size(), 2u) << "kills came both before and after the history was replaced";
}
} // namespace
