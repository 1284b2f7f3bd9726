/*
 * Covers the settings document from its tree in memory to its encrypted file. Keys are declared
 * over a settings object, load() fills in the missing ones, and values go through the tree until
 * save() writes it out as space-padded AES blocks. A file that cannot be read as a document is
 * copied aside and blocks saving until a document is put in its place. Other tests import the
 * older scrambled file, kill a saving process at random moments and cut a write short, checking
 * that a whole document remains on disk.
 */
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using PreferenceKeys::Key;
using PreferenceKeys::Settings;
using PreferenceKeys::test::SettingsFolder;
using PreferenceKeys::test::text;

// A few keys of each kind, as the catalogue declares them over the document.
struct DocumentKeys
{
    // Declaring the keys ties them to the settings object, so it must outlive them. Build them
    // before load() if their defaults are to be filled in.
    explicit DocumentKeys(Settings& settings)
        : video(settings, "videoEnabled", true), volume(settings, "volume", 40), name(settings, "displayName", {})
    {
    }
    Key<bool> video;
    Key<int32_t> volume;
    Key<qor::string> name;
};

std::string preferencesOf(const Settings& settings)
{
    return text(settings.getTree().children.get("preferences").to_string(true));
}

TEST(SettingsDocument, FirstStartFillsEveryDefault)
{
    SettingsFolder folder;
    auto settings = folder.make();
    DocumentKeys keys(*settings);
    EXPECT_FALSE(settings->isReady());
    ASSERT_TRUE(settings->load());
    EXPECT_TRUE(settings->isReady());
    EXPECT_TRUE(settings->isNewDocument());
    // The filled elements come in name order, not in the order of declaration: displayName is
    // declared last but stands first.
    EXPECT_EQ(preferencesOf(*settings),
              "<preferences><displayName/><videoEnabled>on</videoEnabled><volume>40</volume></preferences>");
    // Loading a new document fills it in memory only; the file appears with the first save.
    EXPECT_FALSE(folder.exists());
}

TEST(SettingsDocument, LoadFillsOnlyMissingKeysAndKeepsOtherChildren)
{
    SettingsFolder folder;
    {
        auto settings = folder.make();
        qor::xml::tree document;
        // Only videoEnabled is missing here. The empty displayName counts as present, and neither
        // the unknown key nor the extra element belongs to a declared key.
        ASSERT_TRUE(document.parse("<settings><extra a=\"1\">kept</extra><preferences><volume>7</volume>"
                                   "<displayName/><unknownKey>x</unknownKey></preferences></settings>"));
        settings->replaceDocument(document);
        EXPECT_TRUE(settings->isReady());
        // Replacing fills in nothing and saves nothing.
        EXPECT_EQ(text(settings->getValue("videoEnabled")), "");
        EXPECT_FALSE(folder.exists());
        ASSERT_TRUE(settings->save());
    }
    auto settings = folder.make();
    DocumentKeys keys(*settings);
    ASSERT_TRUE(settings->load());
    EXPECT_FALSE(settings->isNewDocument());
    EXPECT_EQ(keys.volume.get(), 7);
    EXPECT_EQ(text(keys.name.getString()), "");
    // True comes from the default that load() filled in, since the file has no such element.
    EXPECT_TRUE(keys.video.get());
    EXPECT_EQ(text(settings->getValue("unknownKey")), "x");
    ASSERT_TRUE(settings->save());
    auto again = folder.make();
    ASSERT_TRUE(again->load());
    EXPECT_EQ(text(again->getTree().children.get("extra").to_string(true)), "<extra a=\"1\">kept</extra>");
}

TEST(SettingsDocument, ValuesSpecificElementsAndDeferredSaves)
{
    // Replaces the clock before any settings exist, so the due times below follow clock.pass() and
    // not real time.
    qor::test::manual_clock clock;
    SettingsFolder folder;
    auto settings = folder.make();
    ASSERT_TRUE(settings->load());
    EXPECT_EQ(text(settings->getValue("missing")), "");
    // Reading a missing value must not create the element; the write that follows does.
    EXPECT_EQ(settings->getTree().children.find_next("preferences", -1), -1);
    settings->setValue("fresh", "1");
    EXPECT_EQ(text(settings->getValue("fresh")), "1");
    EXPECT_EQ(preferencesOf(*settings), "<preferences><fresh>1</fresh></preferences>");

    qor::xml::tree& module = settings->getOrCreateSpecific("qd");
    module.text = qor::array_const_ref<char>("x");
    // The same address means that the second call found the element and did not add another.
    EXPECT_EQ(&settings->getOrCreateSpecific("qd"), &module);
    EXPECT_EQ(settings->getTree().children.get("specific").children.size(), 1);

    // The earlier due time wins whichever call comes first: 60 then 30 and 30 then 60 both fall
    // due after 30 seconds.
    const struct
    {
        int32_t first;
        int32_t second;
        int32_t dueAfter;
    } cases[] = {{60, 30, 30}, {30, 60, 30}};
    for (const auto& c : cases) {
        settings->scheduleSave(c.first);
        settings->scheduleSave(c.second);
        clock.pass(std::chrono::seconds(c.dueAfter));
        // Exactly 30 seconds is not yet due, 31 is. The save then clears the due time, so the next
        // case starts clean.
        EXPECT_FALSE(settings->isSaveDue()) << c.first << " " << c.second;
        clock.pass(std::chrono::seconds(1));
        EXPECT_TRUE(settings->isSaveDue()) << c.first << " " << c.second;
        ASSERT_TRUE(settings->save());
        EXPECT_FALSE(settings->isSaveDue());
    }
}

TEST(SettingsDocument, ValuesFollowTheDocumentWhenItChangesUnderThem)
{
    SettingsFolder folder;
    auto settings = folder.make();
    DocumentKeys keys(*settings);
    ASSERT_TRUE(settings->load());
    keys.volume.set(41);
    // Writing and reading first lets the key settle on its element, so that the edits below would
    // expose a stale position or value.
    EXPECT_EQ(keys.volume.get(), 41);

    // Edits of the tree itself: an element removed, one put in front, a duplicate behind, a new document.
    qor::xml::tree& preferences = settings->getTree()["preferences"];
    // The reference points into the document that replaceDocument() exchanges further down, so the
    // checks after that fetch the element anew.
    EXPECT_EQ(preferences.children.erase_by_name("volume"), 1);
    EXPECT_EQ(text(settings->getValue("volume")), "");
    EXPECT_EQ(text(keys.name.getString()), "");
    preferences.children.insert(0,
                                qor::xml::tree(qor::stable_string::intern("volume"), qor::stable_string::intern("42")));
    preferences.children.add(qor::stable_string::intern("volume"), qor::stable_string::intern("43"));
    // Of two elements with the same name the first counts: 42 was put in front, 43 behind.
    EXPECT_EQ(keys.volume.get(), 42);
    EXPECT_TRUE(keys.video.get());
    keys.video.set(false);
    EXPECT_EQ(text(preferences.children.get("videoEnabled").text), "off");

    qor::xml::tree document(qor::stable_string::intern("settings"));
    document["preferences"]["displayName"].text = qor::array_const_ref<char>("Ann");
    settings->replaceDocument(document);
    EXPECT_EQ(text(keys.name.getString()), "Ann");
    // The new document has no volume, and replacing fills in no default, so the text is empty
    // until the next write creates the element.
    EXPECT_EQ(text(keys.volume.getString()), "");
    keys.volume.set(7);
    EXPECT_EQ(keys.volume.get(), 7);
    EXPECT_EQ(preferencesOf(*settings), "<preferences><displayName>Ann</displayName><volume>7</volume></preferences>");
}

TEST(SettingsFile, MatchesOpensslAesEcbBothWays)
{
    SettingsFolder folder;
    auto settings = folder.make();
    const std::string key = PreferenceKeys::test::keyHex(*settings);
    ASSERT_TRUE(settings->load());
    settings->setValue("displayName", "Zoë & co");
    ASSERT_TRUE(settings->save());
    // With -nopad openssl leaves the padding in its output, so the test can see which bytes fill
    // the last block.
    const auto decrypted = qor::test::run_child({"openssl", "enc", "-d", "-aes-128-ecb", "-nopad", "-K", key, "-in",
                                                 folder.file(), "-out", folder.file("plain.xml")},
                                                folder.folder);
    ASSERT_EQ(decrypted.exit_code, 0) << decrypted.errors;
    const std::string plain = folder.folder.read("plain.xml");
    const std::string compact =
        "<settings><accounts/><preferences><displayName>Zo\xc3\xab &amp; co</displayName></preferences>"
        "</settings>";
    // The compact text has 99 bytes, so at least 13 spaces must follow to reach a full block at
    // 112. Spaces after the root element keep the XML well-formed, which xmllint confirms.
    ASSERT_EQ(plain.size() % 16, 0u);
    EXPECT_EQ(plain.substr(0, compact.size()), compact);
    EXPECT_EQ(plain.find_first_not_of(' ', compact.size()), std::string::npos);
    EXPECT_EQ(qor::test::run_child({"xmllint", "--noout", folder.file("plain.xml")}, folder.folder).exit_code, 0);

    // A space-padded document that openssl encrypted loads; a tail shorter than a block reaches the reader as it
    // is, so that a tail which decrypted would be garbage still loads.
    std::string document = "<settings><preferences><volume>3</volume></preferences></settings>";
    // The text has 66 bytes, 2 over a block, so 14 spaces bring it to 80. The outer remainder adds
    // nothing to a text that already fills its blocks.
    document.append((16 - document.size() % 16) % 16, ' ');
    folder.folder.write("mine.xml", document);
    const auto encrypted = qor::test::run_child({"openssl", "enc", "-e", "-aes-128-ecb", "-nopad", "-K", key, "-in",
                                                 folder.file("mine.xml"), "-out", folder.file()},
                                                folder.folder);
    ASSERT_EQ(encrypted.exit_code, 0) << encrypted.errors;
    for (const char* tail : {"", "\n \t", "<!-- -->"}) {
        // Without padding the encrypted file is as long as the document, so the cut drops the tail
        // of the previous pass before the next is added.
        std::string bytes = folder.folder.read("settings.sxml").substr(0, document.size()) + tail;
        folder.folder.write("settings.sxml", bytes);
        auto loaded = folder.make();
        EXPECT_TRUE(loaded->load()) << tail;
        if (loaded->isReady()) {
            EXPECT_EQ(text(loaded->getValue("volume")), "3");
        }
    }
}

TEST(SettingsFile, KeyIsTheMachineBoundKeyOfTheSettingsLabel)
{
    SettingsFolder folder;
    const auto settings = folder.make();
    // The expected key is derived directly from the label and the application id, independently of
    // the settings object.
    unsigned char expected[16];
    Softphone::deriveMachineKey(qor::array_ref<unsigned char>(expected, 16), Softphone::settingsKeyLabel, "test.app");
    const std::string expectedHex = text(qor::to_hex_string(qor::array_const_ref<unsigned char>(expected, 16), true));
    EXPECT_EQ(PreferenceKeys::test::keyHex(*settings), expectedHex);
    // The generic document's key is made otherwise: its files do not open under the platform's key.
    const Settings generic(PreferenceKeys::test::pathOf(folder.folder.root()), qor::stable_string::intern("test.app"));
    EXPECT_NE(PreferenceKeys::test::keyHex(generic), expectedHex);
}

// A file that does not parse is kept aside, and nothing writes over it until a document is loaded or replaced.
TEST(SettingsFile, UnreadableDocumentIsKeptAndNeverOverwritten)
{
    qor::test::manual_clock clock;
    // The clock counts microseconds while the name of the kept copy uses seconds, hence the suffix
    // 1800000000 below.
    clock.set_wall_time(1'800'000'000'000'000);
    SettingsFolder source;
    std::string good;
    {
        auto settings = source.make();
        ASSERT_TRUE(settings->load());
        // Enough values to take the file past 4200 bytes, so that the cut at 4096 really loses
        // data. That cut falls on a block boundary, the one at 17 bytes does not.
        for (int i = 0; i < 200; ++i)
            settings->setValue(qor::string(qor::formatted("key%{}", i)), "some value of the key");
        qor::xml::tree account;
        ASSERT_TRUE(account.parse("<account id=\"a1\"><user>alice</user></account>"));
        ASSERT_TRUE(settings->addOrReplaceAccount(account));
        ASSERT_TRUE(settings->save());
        good = source.folder.read("settings.sxml");
        ASSERT_GT(good.size(), 4200u);
    }
    std::string flipped = good;
    // One changed bit in byte 40 garbles the whole 16-byte block from 32 to 47 when it is
    // decrypted in ECB mode.
    flipped[40] = char(flipped[40] ^ 0x10);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""}, {"17 bytes", good.substr(0, 17)}, {"4096 bytes", good.substr(0, 4096)}, {"flipped", flipped}};
    for (const auto& c : cases) {
        // A new folder for each case, since the fixed clock gives every kept copy the same name.
        SettingsFolder folder;
        folder.folder.write("settings.sxml", c.bytes);
        auto settings = folder.make();
        DocumentKeys keys(*settings);
        EXPECT_FALSE(settings->load()) << c.name;
        EXPECT_FALSE(settings->isReady()) << c.name;
        EXPECT_EQ(text(keys.volume.getString()), "") << c.name;
        EXPECT_EQ(folder.folder.read("settings.sxml.corrupt-1800000000"), c.bytes) << c.name;
        // The change is accepted in memory, but the save after it must fail and leave the
        // unreadable file byte for byte.
        keys.volume.set(5);
        EXPECT_FALSE(settings->save()) << c.name;
        EXPECT_EQ(folder.folder.read("settings.sxml"), c.bytes) << c.name;
        qor::xml::tree restored;
        ASSERT_TRUE(restored.parse("<settings><preferences><volume>9</volume></preferences></settings>"));
        // Replacing the document lifts the block on saving, and the next save may overwrite the
        // damaged file.
        settings->replaceDocument(restored);
        EXPECT_TRUE(settings->save()) << c.name;
        auto reloaded = folder.make();
        ASSERT_TRUE(reloaded->load()) << c.name;
        EXPECT_EQ(text(reloaded->getValue("volume")), "9") << c.name;
    }
}

TEST(SettingsFile, DocumentOfAnotherKeyIsKeptAside)
{
    qor::test::manual_clock clock;
    clock.set_wall_time(1'800'000'000'000'000);
    SettingsFolder folder;
    {
        // Built directly, this object has a different key but writes the same file name, so the
        // platform's settings find a file they cannot decrypt.
        Settings generic(PreferenceKeys::test::pathOf(folder.folder.root()), qor::stable_string::intern("test.app"));
        ASSERT_TRUE(generic.load());
        generic.setValue("volume", "1");
        ASSERT_TRUE(generic.save());
    }
    const std::string written = folder.folder.read("settings.sxml");
    auto settings = folder.make();
    EXPECT_FALSE(settings->load());
    EXPECT_EQ(folder.folder.read("settings.sxml.corrupt-1800000000"), written);
}

// Applies XOR with 0x5A, so '<' (0x3C) becomes 0x66. A byte equal to 0x5A would turn into zero and
// is left alone. Running it twice gives back any text without zero bytes.
std::string scrambled(const std::string& plain)
{
    std::string out = plain;
    for (char& c : out)
        if (c != char(0x5A))
            c = char(c ^ 0x5A);
    return out;
}

TEST(SettingsLegacy, ImportsOnceAndReportsWhatItCannotRead)
{
    const std::string legacy = scrambled("<settings><preferences><volume>11</volume></preferences></settings>");
    enum class Setup
    {
        besideDocument,
        folderNamedLegacy,
        unreadable,
        unparsable,
        good,
        saveFails,
    };
    // The answer is true when there is nothing to import and also when the old file cannot be
    // read, although that is reported. A null incident means none is expected. The old file goes
    // only after a successful import.
    const struct
    {
        Setup setup;
        bool answer;
        const char* incident;
        bool legacyKept;
        bool imported;
    } cases[] = {
        {Setup::besideDocument, true, nullptr, true, false},
        {Setup::folderNamedLegacy, true, nullptr, true, false},
        {Setup::unreadable, true, "Unable to load the old settings xml", true, false},
        {Setup::unparsable, false, "Unable to parse the old settings xml", true, false},
        {Setup::good, true, nullptr, false, true},
        {Setup::saveFails, false, nullptr, true, false},
    };
    for (const auto& c : cases) {
        SettingsFolder folder;
        const std::string legacyPath = folder.file("settings.xml");
        switch (c.setup) {
        case Setup::besideDocument:
            // The content does not matter: an existing document is enough to make the import leave
            // both files alone.
            folder.folder.write("settings.sxml", "whatever");
            folder.folder.write("settings.xml", legacy);
            break;
        case Setup::folderNamedLegacy:
            std::filesystem::create_directory(legacyPath);
            break;
        case Setup::unreadable:
            // A regular file that nobody may read, root included.
            std::filesystem::create_symlink("/proc/sys/vm/compact_memory", legacyPath);
            break;
        case Setup::unparsable:
            folder.folder.write("settings.xml", scrambled("<settings><unclosed>"));
            break;
        case Setup::good:
            folder.folder.write("settings.xml", legacy);
            break;
        case Setup::saveFails:
            folder.folder.write("settings.xml", legacy);
            break;
        }
        enum : int
        {
            // Bits in one int, because the import may run in a child process, where a failed
            // expectation would not reach the parent's test result.
            answered = 1,
            // A failed import says which file and why.
            explained = 2,
            reported = 4,
        };
        // What the import met of the case, a bit for each.
        const auto import = [&] {
            qor_test::incident_recorder incidents;
            auto settings = folder.make();
            int met = settings->importLegacySettings() == c.answer ? answered : 0;
            // The error text must name the file exactly when the import answers false, so a text
            // after a true answer loses the bit as well.
            met |= text(settings->getLegacyImportError()).starts_with(legacyPath + ": ") == !c.answer ? explained : 0;
            // Where no incident is expected, the message about loading is counted and must be
            // absent.
            met |=
                incidents.count(c.incident ? c.incident : "Unable to load the old settings xml") == (c.incident ? 1 : 0)
                    ? reported
                    : 0;
            return met;
        };
        // The file-size limit makes the import's save fail, as a full disk would.
        EXPECT_EQ(c.setup == Setup::saveFails ? qor::test::in_child_with_file_size_limit(0, import) : import(),
                  answered | explained | reported)
            << int(c.setup);
        EXPECT_EQ(std::filesystem::exists(legacyPath), c.legacyKept) << int(c.setup);
        if (c.setup == Setup::besideDocument) {
            EXPECT_EQ(folder.folder.read("settings.sxml"), "whatever");
        }
        // A fresh object reads the document from disk, so 11 shows that the import was saved and
        // not just held in memory.
        auto reloaded = folder.make();
        EXPECT_EQ(reloaded->load() && text(reloaded->getValue("volume")) == "11", c.imported) << int(c.setup);
    }
}
// Two documents of different sizes, told apart by their "round" value.
qor::xml::tree roundDocument(const char* name, int32_t entries)
{
    // The entry count sets the size: 50 against 400 entries makes a file that mixes both documents
    // unlikely to parse.
    qor::xml::tree document;
    EXPECT_TRUE(document.parse("<settings><preferences/></settings>"));
    qor::xml::tree& preferences = document["preferences"];
    preferences["round"].text = qor::array_const_ref<char>(name);
    for (int32_t i = 0; i < entries; ++i)
        preferences.children.add(qor::stable_string::intern(qor::formatted("key%{}", i)),
                                 qor::stable_string::intern("a value long enough to take some blocks"));
    return document;
}

// A process killed at any moment of its saves leaves one of the two documents, never a broken one, and a
// leftover temporary file disturbs neither the next load nor the next save.
TEST(SettingsPowerLoss, KilledSaverLeavesOneWholeDocument)
{
    SettingsFolder folder;
    const qor::xml::tree a = roundDocument("A", 50);
    const qor::xml::tree b = roundDocument("B", 400);
    {
        auto settings = folder.make();
        settings->replaceDocument(a);
        ASSERT_TRUE(settings->save());
    }
    // The temporary files that killed saves left.
    const auto temporaries = [&] {
        // Counts by name pattern, as the kills may leave any number of these files behind.
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.folder.root())) {
            const std::string name = entry.path().filename().string();
            found += name.starts_with("settings.sxml.") && name.ends_with(".temp") ? 1 : 0;
        }
        return found;
    };
    // A fixed seed repeats the same delays in every run, though the point a save has reached still
    // varies with the machine.
    std::mt19937 random(20260601);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child loops until it is killed and so never returns into the test framework.
        if (child == 0) {
            auto settings = folder.make();
            for (;;) {
                settings->replaceDocument(a);
                settings->save();
                settings->replaceDocument(b);
                settings->save();
            }
        }
        ::usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child to end makes sure that nothing writes to the folder while the
        // parent loads from it.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto settings = folder.make();
        ASSERT_TRUE(settings->load()) << "round " << round;
        const std::string name = text(settings->getValue("round"));
        ASSERT_TRUE(name == "A" || name == "B") << "round " << round << ": " << name;
    }
    const int leftovers = temporaries();
    auto settings = folder.make();
    ASSERT_TRUE(settings->load());
    EXPECT_TRUE(settings->save());
    // Compared with the earlier count and not with zero, since files left by killed savers may
    // still be there.
    EXPECT_EQ(temporaries(), leftovers) << "a save leaves no temporary file of its own";
    RecordProperty("leftover temporary files", leftovers);
}

// A write that the file-size limit cuts short fails, keeps the old file and stays due until it succeeds.
TEST(SettingsPowerLoss, CutWriteFailsAndStaysDue)
{
    SettingsFolder folder;
    {
        auto settings = folder.make();
        settings->replaceDocument(roundDocument("A", 1));
        ASSERT_TRUE(settings->save());
    }
    const std::string before = folder.folder.read("settings.sxml");
    // The limit and the signal setting apply to the whole process, so they are changed in a child.
    // Its return codes 10 to 16 tell which step failed.
    const int status = qor::test::in_child([&] {
        // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets
        // the write fail with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // Only the soft limit drops to 4096. The hard limit keeps its value, so the old soft limit
        // can be restored later without extra rights.
        const rlimit small{4096, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 11;
        qor::test::manual_clock clock;
        auto settings = folder.make();
        if (!settings->load())
            return 12;
        // The 400 values alone take over 15,000 bytes, far beyond the limit, so this save cannot
        // complete.
        settings->replaceDocument(roundDocument("B", 400));
        // Nothing is due before the save, since replacing a document schedules none; the due time
        // checked next therefore comes from the failed save.
        if (settings->isSaveDue() || settings->save())
            return 13;
        clock.pass(std::chrono::seconds(1));
        // The old file must be unchanged, and the save must be due again after one second.
        if (folder.folder.read("settings.sxml") != before || !settings->isSaveDue())
            return 14;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 15;
        // With the limit lifted the same object saves its document, and success clears the due
        // time.
        if (!settings->save() || settings->isSaveDue())
            return 16;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The parent loads from disk to confirm that the retried save left document B.
    auto settings = folder.make();
    ASSERT_TRUE(settings->load());
    EXPECT_EQ(text(settings->getValue("round")), "B");
}
} // namespace
