// Backups of the settings, rules, quick-dial pictures and history into one encrypted file, and restores of them.
#include "ConfigurationManagement_TestEngine.h"
#include "EventHistory_TestStorage.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_repository.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace ConfigurationManagement;
using namespace Softphone::EventHistory;
using ConfigurationManagement::test::awaitOutcome;
using ConfigurationManagement::test::BackupFile;
using ConfigurationManagement::test::pathOf;

// Drives the backup facility against real stores in a temporary folder and judges it by the rows
// in the backup file, the files on disk and the live stores. The fixture starts an operation, then
// runs the message loop until one of the two callbacks has set the outcome. A restore takes two
// steps: the file is opened under its password first, and only then can restore() apply it. The
// fixture's tests share one engine, one facility and one destination, so a later backup replaces
// an earlier one, while the round trip builds its own engines to start from an emptied tree.
constexpr const char* password = "backup password";

// Reads the bytes unchanged. A file that does not exist gives an empty string instead of an error,
// so a match with non-empty text also proves that the file is there.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before the
// caller starts a backup.
void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Copies by the length of the view, so the result does not depend on a terminating zero.
std::string text(const qor::stable_string& value)
{
    return std::string(value.view().data(), size_t(value.view().size()));
}

// Builds one quick-dial item. The uri is derived from the id, so "q1" gets "1q1". Portrait and
// extension together name the picture file, "one" and "png" giving one.png in qdimages; an empty
// extension stands for an item without a picture file.
qor::xml::tree record(const std::string& id, const std::string& portrait, const std::string& extension)
{
    qor::xml::tree item(qor::stable_string::intern("item"));
    item.attributes["id"] = qor::stable_string::intern(id.c_str());
    item.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(("1" + id).c_str()));
    item.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern(portrait.c_str()));
    item.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern(extension.c_str()));
    return item;
}

// Member order matters here. The host inside the facility keeps a reference to the engine, so the
// engine is declared first and destroyed after the facility. The folder comes before everything
// that keeps files in it and is therefore removed last.
struct BackupFixture : ::testing::Test
{
    qor::test::temp_folder folder;
    qor::message_loop loop;
    ConfigurationManagement::test::Engine engine{folder.root() / "root"};
    Default facility{engine.host()};
    // Lies beside the storage root, not in it, so the backup is not part of the tree that it
    // saves.
    fs::path destination = folder.root() / "backup.db";

    // Gives true or false for the callback that came. An empty result means that backup() refused
    // to start or that no callback came in time; it equals neither true nor false, so a comparison
    // with either one fails.
    std::optional<bool> backUp(std::vector<uint32_t> kinds, const std::string& key = password)
    {
        std::optional<bool> outcome;
        if (!facility.backup(qor::array_const_ref<char>(key.data(), int32_t(key.size())), pathOf(destination),
                             qor::array_const_ref<uint32_t>(kinds.data(), int32_t(kinds.size())),
                             qor::callback<void()>([&outcome] { outcome = true; }),
                             qor::callback<void()>([&outcome] { outcome = false; })))
            return std::nullopt;
        return awaitOutcome(outcome);
    }

    // Only opens the file under the key; nothing is applied until the test calls
    // facility.restore(). The path is set beforehand because openRestoreFile takes just the key
    // and the callbacks. The result reads as in backUp.
    std::optional<bool> open(const std::string& key = password)
    {
        std::optional<bool> outcome;
        facility.setRestorePath(destination.string().c_str());
        if (!facility.openRestoreFile(qor::array_const_ref<char>(key.data(), int32_t(key.size())),
                                      qor::callback<void()>([&outcome] { outcome = true; }),
                                      qor::callback<void()>([&outcome] { outcome = false; })))
            return std::nullopt;
        return awaitOutcome(outcome);
    }

    // The index picks the rule set in the order of Engine::ruleFiles, so 0 is rewriting.xml. A
    // failed ASSERT leaves only this helper, and the test that called it runs on.
    void addRule(int which, const char* prefix)
    {
        NumberRewriting::Rewriter::Rule& rule = engine.rewriters[which]->appendRule();
        rule.conditions.push_back({NumberRewriting::Rewriter::startsWith, qor::string(prefix)});
        rule.actions.push_back({NumberRewriting::Rewriter::replace, qor::string("+"), {}});
        ASSERT_TRUE(engine.rewriters[which]->persist());
    }

    // Stores the record first and writes the image only when there is an extension. With an empty
    // one the list holds an item that has no file behind it.
    void addPicture(const std::string& id, const std::string& name, const std::string& extension,
                    const std::string& bytes)
    {
        ASSERT_TRUE(engine.quickDial->applyRecord(record(id, name, extension)));
        ASSERT_TRUE(engine.quickDial->save());
        if (!extension.empty())
            writeFile(engine.data / "qdimages" / (name + "." + extension), bytes);
    }

    // Saves a call whose recording is a placeholder: "present" becomes "%recording(present)%",
    // which the engine expands to Data/Shared/present.wav. The sound file itself is left to the
    // caller, so a call can also point at a missing one. EXPECT is used because ASSERT cannot
    // leave a function that returns a value.
    uint32_t addCall(const std::string& recording)
    {
        EventPointer<Event> event =
            Event::create(EventType::call, Softphone::EventHistory::test::userAt("sip:ann@example.com"));
        event->attributes.set(qor::array_const_ref<char>("recording"),
                              Attribute{Attribute::attachmentFile | Attribute::placeholders,
                                        qor::string(("%recording(" + recording + ")%").c_str())});
        Event::ensureStream(event);
        EXPECT_TRUE(engine.history->saveEvent(*event));
        return event->eventId();
    }

    uint32_t addMessage(const std::string& contentPath, const std::string& thumb = {})
    {
        EventPointer<Event> event =
            Event::create(EventType::message, Softphone::EventHistory::test::userAt("sip:bob@example.com"));
        event->attributes.setText("body", "see the file");
        event->attachments.push_back({});
        event->attachments[0].attributes.set(qor::array_const_ref<char>("contentPath"),
                                             Attribute{Attribute::placeholders, qor::string(contentPath.c_str())});
        if (!thumb.empty())
            event->attachments[0].attributes.set(qor::array_const_ref<char>("localThumb"),
                                                 Attribute{Attribute::placeholders, qor::string(thumb.c_str())});
        Event::ensureStream(event);
        EXPECT_TRUE(engine.history->saveEvent(*event));
        return event->eventId();
    }

    // Opens the file anew under the fixed password for each query and closes it on return, so no
    // handle is left when the next backup replaces the file. A backup made with another key cannot
    // be read through it.
    std::vector<std::string> rows(const std::string& sql)
    {
        BackupFile file(destination, password);
        return file.db().rows(sql);
    }
};

// Kinds decide the rows; pictures without an extension, missing recordings and unknown kinds add nothing.
TEST_F(BackupFixture, KindsDecideWhatTheFileHolds)
{
    // There is no save() before the backup, and the value is still expected in the stored
    // settings.
    engine.settings->setValue("userName", "ann");
    addRule(0, "00");
    addPicture("q1", "one", "png", "picture one");
    addPicture("q2", "two", "", "");
    addCall("present");
    // No sound file is written for this call. Its recording must be left out without making the
    // backup fail.
    addCall("missing");
    writeFile(engine.data / "Shared" / "present.wav", "RIFF recording");

    ASSERT_EQ(backUp({Configurations}), true);
    // One kind yields four rows: the settings document and the three rule sets. Later queries rely
    // on this order, with the settings first and the set changed through addRule(0) at offset 1.
    EXPECT_EQ(
        rows("SELECT storageType FROM applicationBackup"),
        (std::vector<std::string>{"APP_CONFIGURATIONS", "APP_CONFIGURATIONS_REWRITER", "APP_CONFIGURATIONS_CC_REWRITER",
                                  "APP_CONFIGURATIONS_INCOMING_CALL_REWRITER"}));
    EXPECT_EQ(rows("SELECT count(*) FROM files"), std::vector<std::string>{"0"});
    const std::string settings = rows("SELECT CAST(storageData AS TEXT) FROM applicationBackup LIMIT 1")[0];
    EXPECT_NE(settings.find("<userName>ann</userName>"), std::string::npos) << settings;
    // The quick-dial list is part of the settings document. Without QuickDialImages it is emptied
    // in the stored copy only, which is why the live size is checked as well.
    EXPECT_NE(settings.find("<qd/>"), std::string::npos) << "the stored copy has an empty quick dial: " << settings;
    EXPECT_EQ(engine.quickDial->size(), 2) << "the live list is untouched";
    EXPECT_NE(rows("SELECT CAST(storageData AS TEXT) FROM applicationBackup LIMIT 1 OFFSET 1")[0].find("00"),
              std::string::npos);

    ASSERT_EQ(backUp({Configurations, QuickDialImages, CallEventHistory, 7}), true);
    // A row with expansion 1 holds a bare picture name, and one with 0 holds the placeholder text
    // unexpanded. Ordering by rowid shows the order of writing, pictures before recordings. The
    // item "two" and the call "missing" leave no row.
    EXPECT_EQ(rows("SELECT expansion || ':' || path || ':' || CAST(fileData AS TEXT) FROM files ORDER BY rowid"),
              (std::vector<std::string>{"1:one.png:picture one", "0:%recording(present)%:RIFF recording"}));
    EXPECT_EQ(rows("SELECT count(*) FROM applicationBackup WHERE storageType='APP_CALLEVENTHISTORY' AND "
                   "length(storageData) > 0"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The backup is built under this name next to the destination, and a finished one must not
    // leave it behind.
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
}

// A backup that fails leaves the previous file as it was and no part file; one that cannot start reports nothing.
TEST_F(BackupFixture, FailuresKeepThePreviousBackup)
{
    ASSERT_EQ(backUp({Configurations}), true);
    const std::string previous = readFile(destination);
    // A recording that names a folder cannot be read.
    EventPointer<Event> event =
        Event::create(EventType::call, Softphone::EventHistory::test::userAt("sip:ann@example.com"));
    // "%data%" expands to the data folder, which exists but cannot be read as a file. That makes
    // the backup fail, unlike a recording that is merely absent, which is skipped.
    event->attributes.set(qor::array_const_ref<char>("recording"), Attribute{Attribute::placeholders, "%data%"});
    Event::ensureStream(event);
    ASSERT_TRUE(engine.history->saveEvent(*event));
    // Expects false, not an empty result: the work did start, and the failure came through the
    // callback.
    EXPECT_EQ(backUp({Configurations, CallEventHistory}), false);
    EXPECT_EQ(readFile(destination), previous);
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
    // SQLite names its rollback journal after the database with "-journal" added, so an
    // interrupted part file could leave this second file too.
    EXPECT_FALSE(fs::exists(destination.string() + ".part-journal"));

    // From here no thread can be started, so both operations must refuse at once by returning
    // false. The switch has to be turned back before the next operation, or open() below would be
    // refused as well.
    qor::thread::hidden::fail_thread_start(true);
    bool called = false;
    const uint32_t kinds[] = {Configurations};
    EXPECT_FALSE(facility.backup("x", pathOf(destination), kinds, qor::callback<void()>([&called] { called = true; }),
                                 qor::callback<void()>([&called] { called = true; })));
    facility.setRestorePath(destination.string().c_str());
    EXPECT_FALSE(facility.openRestoreFile("x", qor::callback<void()>([&called] { called = true; }),
                                          qor::callback<void()>([&called] { called = true; })));
    qor::thread::hidden::fail_thread_start(false);
    // Callbacks arrive through the loop, so it runs for a moment to give a wrongly queued one the
    // chance to show up. A false return and a callback must not both happen.
    qor::message_loop::run_for(50);
    EXPECT_FALSE(called);
    EXPECT_EQ(readFile(destination), previous);
    EXPECT_FALSE(facility.restore()) << "nothing is open";

    // A wrong key is found only after the operation has started, so it is reported by the failure
    // callback. The file then does not count as open, and restore() still refuses.
    EXPECT_EQ(open("wrong password"), false);
    EXPECT_FALSE(facility.restore());
}

// The settings and the quick-dial list through a restore: a backup without them leaves them, one without items
// keeps the live records, and the live list follows what was restored.
TEST_F(BackupFixture, RestoreKeepsWhatTheBackupLacks)
{
    addPicture("q1", "one", "png", "picture one");
    engine.settings->setValue("userName", "ann");
    ASSERT_TRUE(engine.settings->save());
    ASSERT_EQ(backUp({CallEventHistory}), true);
    // Changed after the backup, so the value shows whether the restore touched the settings.
    engine.settings->setValue("userName", "bob");
    ASSERT_EQ(open(), true);
    ASSERT_TRUE(facility.restore());
    EXPECT_EQ(text(engine.settings->getValue("userName")), "bob") << "no settings in the file";

    // Holds "bob" and, as pictures were not asked for, an empty quick-dial list. The restore must
    // take the name from it but must not read the empty list as an order to delete q1 and q2.
    ASSERT_EQ(backUp({Configurations}), true);
    addPicture("q2", "two", "png", "picture two");
    engine.settings->setValue("userName", "carl");
    ASSERT_EQ(open(), true);
    ASSERT_TRUE(facility.restore());
    EXPECT_EQ(text(engine.settings->getValue("userName")), "bob");
    ASSERT_EQ(engine.quickDial->size(), 2) << "the live records stay";
    // Rebuilds the stores from their files, so what follows proves that the restore was written to
    // disk and not just applied in memory. The facility stays usable because its host looks the
    // stores up in the engine at each call.
    engine.open();
    ASSERT_EQ(engine.quickDial->size(), 2) << "and are stored";
    EXPECT_EQ(text(engine.quickDial->at(1)->attributes.get("id").value), "q2");

    ASSERT_EQ(backUp({Configurations, QuickDialImages}), true);
    std::string removed = "q2";
    // Record and picture are both removed, so the restore has to bring each of them back.
    engine.quickDial->removeRecord(qor::array_const_ref<char>(removed.data(), 2));
    ASSERT_TRUE(engine.quickDial->save());
    fs::remove(engine.data / "qdimages" / "two.png");
    ASSERT_EQ(open(), true);
    ASSERT_TRUE(facility.restore());
    EXPECT_EQ(engine.quickDial->size(), 2) << "the restored list is live";
    EXPECT_EQ(readFile(engine.data / "qdimages" / "two.png"), "picture two");
}

// Rows of a backup made elsewhere that would write outside their folders are skipped with a Warning; the rest is
// restored.
TEST_F(BackupFixture, HostileRowsAreSkipped)
{
    addCall("kept");
    writeFile(engine.data / "Shared" / "kept.wav", "kept recording");
    ASSERT_EQ(backUp({CallEventHistory}), true);
    fs::create_directories(folder.root() / "elsewhere");
    // A path through this link reads as if it lay inside the data folder but ends up in
    // "elsewhere". Comparing path text alone would not notice it.
    fs::create_symlink(folder.root() / "elsewhere", engine.data / "linked");
    {
        // The rows go in through the encrypting layer, under the same password. The block closes
        // the database before the facility opens the file.
        BackupFile file(destination, password);
        // Refused rows carry X'41', which is "A", and accepted ones "B", "C" and "D", so each
        // restored file shows which row it came from. A picture name must be a single component,
        // so even 'a/b' is refused, while a placeholder path may lead into new nested folders. The
        // two tables created here are not written by a backup, yet their rows are restored under
        // the same limits.
        ASSERT_TRUE(
            file.db().exec("INSERT INTO files VALUES(1, '../../escaped', X'41');"
                           "INSERT INTO files VALUES(1, 'a/b', X'41');"
                           "INSERT INTO files VALUES(1, '', X'41');"
                           "INSERT INTO files VALUES(0, '/tmp/absolute-from-backup', X'41');"
                           "INSERT INTO files VALUES(0, '%data%/../../escaped', X'41');"
                           "INSERT INTO files VALUES(0, '%recording(../../../escaped)%', X'41');"
                           "INSERT INTO files VALUES(0, '%data%/linked/through-link', X'41');"
                           "INSERT INTO files VALUES(0, '%data%/deep/new/folder/file', X'42');"
                           "CREATE TABLE quickDialImages (name TEXT, data BLOB);"
                           "INSERT INTO quickDialImages VALUES('..', X'41'), ('../x', X'41'), ('fine.png', X'43');"
                           "CREATE TABLE callRecordings (name TEXT, data BLOB);"
                           "INSERT INTO callRecordings VALUES('/etc/x', X'41'), ('ok.wav', X'44');"));
    }
    // Removed so that its return can only come from the restore.
    fs::remove(engine.data / "Shared" / "kept.wav");
    // Starts before the file is opened, so that warnings from either step are counted.
    qor_test::incident_recorder incidents;
    ASSERT_EQ(open(), true);
    ASSERT_TRUE(facility.restore());
    EXPECT_EQ(readFile(engine.data / "Shared" / "kept.wav"), "kept recording");
    EXPECT_EQ(readFile(engine.data / "deep" / "new" / "folder" / "file"), "B");
    EXPECT_EQ(readFile(engine.data / "qdimages" / "fine.png"), "C");
    EXPECT_EQ(readFile(engine.data / "Shared" / "ok.wav"), "D");
    // Where the refused paths would have landed: '%data%/../../escaped' climbs from root/Data to
    // this folder, '../../escaped' climbs from Data/qdimages to root, and the recording climbs
    // three levels from Data/Shared and gains ".wav".
    EXPECT_FALSE(fs::exists(folder.root() / "escaped"));
    EXPECT_FALSE(fs::exists(folder.root() / "root" / "escaped"));
    EXPECT_FALSE(fs::exists(folder.root() / "escaped.wav"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-from-backup"));
    EXPECT_FALSE(fs::exists(folder.root() / "elsewhere" / "through-link"));
    int warnings = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.level == qor::incident::level::warning &&
            entry.message.rfind("Restore skipped a file outside its folder", 0) == 0)
            ++warnings;
    // Seven rows of files, two of quickDialImages and one of callRecordings.
    EXPECT_EQ(warnings, 10);
}

// A seeded engine backed up, emptied and restored: every document, file and event as it was, for a plain and an
// encrypted history.
TEST(BackupRoundTrip, EverythingComesBack)
{
    for (const std::string key : {"", "history key"}) {
        SCOPED_TRACE(key.empty() ? "plain history" : "encrypted history");
        qor::test::temp_folder folder;
        qor::message_loop loop;
        const fs::path destination = folder.root() / "backup.db";
        std::string settingsBefore;
        std::string rulesBefore[3];
        std::vector<std::string> eventsBefore;
        std::vector<std::pair<fs::path, std::string>> files;
        // Turns each event into one line of id, stream key and attributes, with attachment
        // attributes marked "a.", such as " a.contentPath=%downloads%/file1". Comparing the lists
        // thus checks the number, order and ids of the events along with their content.
        const auto describeEvents = [](SqlStorage& history) {
            EventQueryResult all;
            history.queryEvents(all, {}, {});
            std::vector<std::string> out;
            for (const EventQueryEntry& entry : all.entries) {
                std::string line = std::to_string(entry.event->eventId()) + " " + entry.event->streamKey.c_str();
                for (const auto& attribute : entry.event->attributes)
                    line += std::string(" ") + attribute.key.c_str() + "=" + attribute.value.value.c_str();
                for (const Event::Attachment& attachment : entry.event->attachments)
                    for (const auto& attribute : attachment.attributes)
                        line += std::string(" a.") + attribute.key.c_str() + "=" + attribute.value.value.c_str();
                out.push_back(line);
            }
            return out;
        };
        {
            // The inner block destroys this engine and its facility before the storage tree is
            // deleted. Only the strings and file contents gathered outside survive for the
            // comparison.
            ConfigurationManagement::test::Engine engine(folder.root() / "root", key);
            Default facility(engine.host());
            engine.settings->setValue("userName", "ann");
            // Each set gets a different prefix, "0", "1" or "2", so sets restored in each other's
            // place would be noticed.
            for (int i = 0; i < 3; ++i) {
                NumberRewriting::Rewriter::Rule& rule = engine.rewriters[i]->appendRule();
                rule.conditions.push_back(
                    {NumberRewriting::Rewriter::startsWith, qor::string(std::to_string(i).c_str())});
                ASSERT_TRUE(engine.rewriters[i]->persist());
            }
            for (int i = 0; i < 20; ++i) {
                const std::string name = "portrait" + std::to_string(i);
                ASSERT_TRUE(engine.quickDial->applyRecord(record("q" + std::to_string(i), name, "jpg")));
                // Sizes grow by 700 bytes from an empty file to 13300, each with its own letter,
                // so mixed-up or shortened pictures differ. Paths are kept relative to the storage
                // root.
                files.emplace_back(fs::path("Data/qdimages") / (name + ".jpg"),
                                   std::string(size_t(i) * 700, char('a' + i)));
            }
            ASSERT_TRUE(engine.quickDial->save());
            // One transaction spans all the saves, which would otherwise be committed one by one.
            ASSERT_TRUE(engine.history->beginTransaction());
            for (int i = 0; i < 10000; ++i) {
                EventPointer<Event> event =
                    Event::create(i % 2 ? EventType::message : EventType::call,
                                  Softphone::EventHistory::test::userAt(
                                      ("sip:user" + std::to_string(i % 50) + "@example.com").c_str()));
                event->attributes.setText("n", std::to_string(i).c_str());
                // Hits 0, 1000 and so on to 9000, all even and therefore calls. That makes ten
                // recordings of 30000 to 39000 bytes.
                if (i % 1000 == 0) {
                    const std::string name = "rec" + std::to_string(i);
                    event->attributes.set(qor::array_const_ref<char>("recording"),
                                          Attribute{Attribute::attachmentFile | Attribute::placeholders,
                                                    qor::string(("%recording(" + name + ")%").c_str())});
                    files.emplace_back(fs::path("Data/Shared") / (name + ".wav"), std::string(30000 + size_t(i), 'r'));
                }
                // Hits 1, 1001 and so on to 9001, all odd and therefore messages. Their attached
                // files have as many bytes as the index says, from 1 to 9001.
                if (i % 1000 == 1) {
                    const std::string name = "file" + std::to_string(i);
                    event->attachments.push_back({});
                    event->attachments[0].attributes.set(
                        qor::array_const_ref<char>("contentPath"),
                        Attribute{Attribute::placeholders, qor::string(("%downloads%/" + name).c_str())});
                    files.emplace_back(fs::path("Data/Attachments") / name, std::string(size_t(i), 'f'));
                }
                Event::ensureStream(event);
                ASSERT_TRUE(engine.history->saveEvent(*event));
            }
            ASSERT_TRUE(engine.history->commitTransaction());
            for (const auto& [path, bytes] : files)
                writeFile(folder.root() / "root" / path, bytes);
            ASSERT_TRUE(engine.settings->save());
            // Taken after the quick-dial list was saved, so this text covers the twenty records as
            // well as the user name.
            settingsBefore = engine.settings->getTree().to_string(true).c_str();
            for (int i = 0; i < 3; ++i)
                rulesBefore[i] = engine.rewriters[i]->getDocument().to_string(true).c_str();
            eventsBefore = describeEvents(*engine.history);

            std::optional<bool> outcome;
            const uint32_t kinds[] = {Configurations, QuickDialImages, CallEventHistory};
            ASSERT_TRUE(facility.backup(password, pathOf(destination), kinds,
                                        qor::callback<void()>([&outcome] { outcome = true; }),
                                        qor::callback<void()>([&outcome] { outcome = false; })));
            // The outcome has to be in before the block ends, since the backup reads from stores
            // that are destroyed there.
            ASSERT_EQ(awaitOutcome(outcome), true);
        }
        // Deletes settings, rules, pictures, recordings and history together. The backup lies
        // outside this folder and remains.
        fs::remove_all(folder.root() / "root");
        ConfigurationManagement::test::Engine engine(folder.root() / "root", key);
        Default facility(engine.host());
        // Shows that the new engine starts with no events, so the later match cannot come from
        // leftovers.
        ASSERT_TRUE(describeEvents(*engine.history).empty());
        std::optional<bool> outcome;
        facility.setRestorePath(destination.string().c_str());
        ASSERT_TRUE(facility.openRestoreFile(password, qor::callback<void()>([&outcome] { outcome = true; }),
                                             qor::callback<void()>([&outcome] { outcome = false; })));
        ASSERT_EQ(awaitOutcome(outcome), true);
        ASSERT_TRUE(facility.restore());
        // Checked on the open history, before anything is reloaded; the same comparison follows
        // after engine.open() for what is on disk.
        EXPECT_EQ(describeEvents(*engine.history), eventsBefore);
        for (const auto& [path, bytes] : files)
            EXPECT_EQ(readFile(folder.root() / "root" / path), bytes) << path;
        engine.open();
        EXPECT_EQ(std::string(engine.settings->getTree().to_string(true).c_str()), settingsBefore);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::string(engine.rewriters[i]->getDocument().to_string(true).c_str()), rulesBefore[i]);
        EXPECT_EQ(engine.quickDial->size(), 20);
        EXPECT_EQ(describeEvents(*engine.history), eventsBefore) << "after the next start";
        if (!key.empty()) {
            // A plain SQLite database begins with this text. Its absence shows that the history
            // was put back encrypted under the engine's own key.
            EXPECT_EQ(readFile(engine.historyFile()).find("SQLite format 3"), std::string::npos);
        }
    }
}

// Another reader of the format: Python decrypts the backup with the password and the sqlite3 program finds both
// tables and a sound file.
TEST_F(BackupFixture, PeersReadTheFile)
{
    addPicture("q1", "one", "png", "picture one");
    ASSERT_EQ(backUp({Configurations, QuickDialImages}), true);
    EXPECT_EQ(readFile(destination).find("SQLite format 3"), std::string::npos) << "encrypted on disk";
    const std::string tool = std::string(qor::test::repository_root()) + "/qor/tests/qor_sqlite_encryption_tool.py";
    const fs::path plain = folder.root() / "plain.db";
    // The password is handed over as hex digits, and exit status 0 means that the plain copy was
    // written.
    ASSERT_EQ(qor::test::run_program({qor::test::python, tool, "decrypt", qor::test::to_hex(password),
                                      destination.string(), plain.string()}),
              0);
    // Sends the output to a file and returns all of it, which is why the expected texts end in a
    // newline.
    const auto sqlite = [&](const std::string& sql) {
        qor::test::run_program({"sqlite3", plain.string(), sql}, folder.root() / "out.txt");
        return readFile(folder.root() / "out.txt");
    };
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlite("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), "applicationBackup\nfiles\n");
    // "picture one" is 11 bytes long, and sqlite3 puts "|" between columns by default.
    EXPECT_EQ(sqlite("SELECT path, length(fileData) FROM files"), "one.png|11\n");
}
} // namespace
