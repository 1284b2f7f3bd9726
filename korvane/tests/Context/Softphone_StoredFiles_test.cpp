// The engine's files when the disk or the user's folder gets in the way: a file that cannot be read, a folder at
// its name, bytes that do not parse, a full disk. Whatever happens, the user's bytes stay on disk or are kept
// aside, and the engine says what happened.
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_Folders.h"
#include "Storage/Storage_Typed.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::SettingsFolder;
using PreferenceKeys::test::text;

enum class Trouble
{
    missing,
    unreadable,
    folder,
    unparsable,
    fullDisk,
};

const char* nameOf(Trouble trouble)
{
    static const char* const names[] = {"missing", "unreadable", "a folder at its name", "unparsable", "a full disk"};
    return names[int(trouble)];
}

// What a store answered to a load, a save of a larger document and a new load, and whether it said what
// happened (an incident, or the store's failure text).
struct Outcome
{
    bool loaded = false;
    bool saved = false;
    bool reloaded = false;
    bool reported = false;

    int pack() const { return int(loaded) | int(saved) << 1 | int(reloaded) << 2 | int(reported) << 3; }
    static Outcome unpack(int bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "loaded " << o.loaded << ", saved " << o.saved << ", reloaded " << o.reloaded << ", reported "
               << o.reported;
}

int incidentsOf(const qor_test::incident_recorder& incidents, const std::string& start)
{
    int count = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        count += entry.message.starts_with(start) ? 1 : 0;
    return count;
}

qor::auto_ptr<PreferenceKeys::Settings> settingsIn(const fs::path& folder)
{
    return qor::auto_ptr<PreferenceKeys::Settings>(
        new PreferenceKeys::PlatformSettings(pathOf(folder), qor::stable_string::intern("test.app")));
}

// A settings document with an account, as the user left it.
std::string userSettings()
{
    SettingsFolder folder;
    auto settings = folder.make();
    EXPECT_TRUE(settings->load());
    qor::xml::tree account;
    EXPECT_TRUE(account.parse("<account id=\"a1\"><user>alice</user></account>"));
    EXPECT_TRUE(settings->addOrReplaceAccount(account));
    settings->setValue("volume", "7");
    EXPECT_TRUE(settings->save());
    return folder.folder.read("settings.sxml");
}

const char* const oldQuickDial =
    "<quickdial><entry><title>Alice</title><callee>00420601234567</callee></entry></quickdial>";

bool holdsQuickDialEntry(PreferenceKeys::Settings& settings)
{
    for (const qor::xml::tree& item : settings.getTree()["proxy"]["qd"]["items"].children)
        if (item.children.get("uri").text.view() == "00420601234567")
            return true;
    return false;
}

// One store: the file it keeps, the user's bytes in it, and what runs in the child.
struct Store
{
    const char* name;
    const char* file;
    std::string user;
    std::string unparsable;
    Outcome (*run)(const fs::path& folder);
    // The settings document is the troubled file, and "quickdial.xml" holds an entry to bring over.
    bool quickDial = false;
};

Outcome runTyped(const fs::path& folder)
{
    Outcome o;
    Storage::Typed<qor::xml::tree> store(pathOf(folder) / u"store.xml", qor::stable_string::intern("doc"));
    o.loaded = store.load();
    o.reported = !store.loadFailure().empty();
    store.getTree()["entry"].text = qor::array_const_ref<char>(std::string(2000, 'x').c_str());
    o.saved = store.save();
    Storage::Typed<qor::xml::tree> again(pathOf(folder) / u"store.xml", qor::stable_string::intern("doc"));
    o.reloaded = again.load();
    return o;
}

// Brings the folder's "quickdial.xml" into the document as a start does: migrate's answer and the records.
std::pair<bool, int32_t> migrateInto(const fs::path& folder, PreferenceKeys::Settings& settings)
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    Softphone::QuickDial::PortraitStorage portraits(pathOf(folder));
    Softphone::QuickDial::Storage storage(settings, communicator, portraits, nullptr);
    const bool answer = storage.migrate();
    return {answer, storage.size()};
}

// The settings document's load, the step that saves, and a new load.
Outcome runOnSettings(const fs::path& folder, const std::function<bool(PreferenceKeys::Settings&)>& save)
{
    Outcome o;
    qor_test::incident_recorder incidents;
    auto settings = settingsIn(folder);
    o.loaded = settings->load();
    o.saved = save(*settings);
    o.reported = incidentsOf(incidents, "Unable to") > 0;
    o.reloaded = settingsIn(folder)->load();
    return o;
}

Outcome runSettings(const fs::path& folder)
{
    return runOnSettings(folder, [](PreferenceKeys::Settings& settings) {
        for (int i = 0; i < 100; ++i)
            settings.setValue(qor::string(qor::formatted("key%{}", i)), "a value");
        return settings.save();
    });
}

Outcome runQuickDial(const fs::path& folder)
{
    return runOnSettings(folder,
                         [&folder](PreferenceKeys::Settings& settings) { return migrateInto(folder, settings).first; });
}

const char* const userRules = "<rewriting><rule><conditions><condition type=\"equals\" param=\"911\"/></conditions>"
                              "<actions><action type=\"replace\" param=\"112\"/></actions></rule></rewriting>";

NumberRewriting::PersistentRewriter rewriterIn(const fs::path& folder)
{
    return NumberRewriting::PersistentRewriter(pathOf(folder) / u"rewriting.xml",
                                               pathOf(folder) / u"rewritingDefaults.xml");
}

Outcome runRewriting(const fs::path& folder)
{
    Outcome o;
    NumberRewriting::PersistentRewriter rewriter = rewriterIn(folder);
    o.loaded = rewriter.reload();
    o.reported = !rewriter.loadFailure().empty();
    qor::xml::tree many;
    EXPECT_TRUE(many.parse(userRules));
    for (int i = 0; i < 20; ++i)
        many.children.add(many.children[0]);
    rewriter.load(many);
    o.saved = rewriter.persist();
    o.reloaded = rewriterIn(folder).reload();
    return o;
}

// The file's bytes, or "<folder>" for a folder and "<none>" for nothing.
std::string contentAt(const fs::path& where)
{
    if (fs::is_directory(where))
        return "<folder>";
    return fs::exists(where) ? qor::test::read_file(where) : "<none>";
}

// Whether the bytes are at the file's name or in a copy kept aside beside it; for a folder that stood at the
// name, in the file "inside" of the one or the other.
bool keptSomewhere(const fs::path& file, const std::string& bytes, bool inFolder)
{
    const auto holds = [&](const fs::path& at) { return contentAt(inFolder ? at / "inside" : at) == bytes; };
    if (holds(file))
        return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-") && holds(entry.path()))
            return true;
    return false;
}

// Puts the trouble at the store's file, runs the store in a child (as an unprivileged user for the unreadable
// file, under a file-size limit for the full disk) and checks what stays on disk.
void runRow(const Store& store, Trouble trouble, const Outcome& expected)
{
    SCOPED_TRACE(std::string(store.name) + ", " + nameOf(trouble));
    qor::test::temp_folder folder;
    const fs::path file = folder / store.file;
    if (store.quickDial)
        folder.write("quickdial.xml", oldQuickDial);
    folder.write("rewritingDefaults.xml", "<rewriting/>");
    std::string user = store.user;
    switch (trouble) {
    case Trouble::missing:
        user.clear();
        break;
    case Trouble::folder:
        fs::create_directory(file);
        qor::test::write_file(file / "inside", user);
        break;
    case Trouble::unparsable:
        user = store.unparsable;
        [[fallthrough]];
    default:
        qor::test::write_file(file, user);
    }
    if (trouble == Trouble::unreadable) {
        ::chmod(file.c_str(), 0);
        if (::geteuid() == 0) {
            for (const fs::path& owned : {folder.root(), file}) {
                ASSERT_EQ(::chown(owned.c_str(), qor::test::unprivileged_user, qor::test::unprivileged_user), 0);
            }
        }
    }
    const int status = qor::test::in_child([&] {
        if (trouble == Trouble::unreadable &&
            (!qor::test::drop_to_unprivileged_user() || ::access(file.c_str(), R_OK) == 0))
            return qor::test::skip_status;
        if (trouble == Trouble::fullDisk) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(user.size()), rlim_t(user.size())};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return qor::test::skip_status;
        }
        return store.run(folder.root()).pack();
    });
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot run as an unprivileged user or limit the file size here";
    ASSERT_GE(status, 0);
    EXPECT_EQ(Outcome::unpack(status), expected);
    if (trouble == Trouble::unreadable)
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.root()))
            ::chmod(entry.path().c_str(), 0600);
    if (trouble != Trouble::missing) {
        EXPECT_TRUE(keptSomewhere(file, user, trouble == Trouble::folder))
            << "now at the file: " << contentAt(file).size() << " bytes";
    }
    // The quick-dial entry is readable in the old form or in the new one.
    if (store.quickDial) {
        auto settings = settingsIn(folder.root());
        const bool inNewForm = settings->load() && holdsQuickDialEntry(*settings);
        EXPECT_TRUE(contentAt(folder / "quickdial.xml") == oldQuickDial || inNewForm);
    }
}

TEST(StoredFiles, ATroubledFileKeepsTheUsersBytesAndIsReported)
{
    const Outcome fresh{true, true, true, false};
    const Outcome blocked{false, false, false, true};
    const Outcome cut{true, false, true, false};
    const Outcome cutAndReported{true, false, true, true};
    // The troubled file is moved aside, and then the document in memory replaces it.
    const Outcome keptAsideAndReplaced{false, true, true, true};
    const std::string settings = userSettings();
    const struct
    {
        Store store;
        // By trouble, in the order of the enumeration.
        Outcome expected[5];
    } rows[] = {
        {{"the typed store", "store.xml", "<doc><entry>the user's</entry></doc>", "<doc><entry>", runTyped},
         {fresh, keptAsideAndReplaced, keptAsideAndReplaced, keptAsideAndReplaced, cut}},
        {{"the settings", "settings.sxml", settings, settings.substr(0, 40), runSettings},
         {fresh, blocked, blocked, blocked, cutAndReported}},
        {{"the rewriting rules", "rewriting.xml", userRules, "<rewriting><rule>", runRewriting},
         {fresh, keptAsideAndReplaced, keptAsideAndReplaced, keptAsideAndReplaced, cut}},
        {{"the quick dial", "settings.sxml", settings, settings.substr(0, 40), runQuickDial, true},
         {fresh, blocked, blocked, blocked, cutAndReported}},
    };
    for (const auto& row : rows)
        for (int trouble = 0; trouble < 5; ++trouble)
            runRow(row.store, Trouble(trouble), row.expected[trouble]);
}

// A start killed at any moment of the quick-dial migration leaves the entries in the old file or in the saved
// document, and the next start ends with each entry once.
TEST(StoredFiles, AKilledMigrationLeavesTheEntriesInTheOldOrTheNewForm)
{
    const std::string settings = userSettings();
    std::string old = "<quickdial>";
    constexpr int entries = 150;
    for (int i = 0; i < entries; ++i)
        old += "<entry><title>Name " + std::to_string(i) + "</title><callee>" + std::to_string(600100200 + i) +
               "</callee><thumb>p" + std::to_string(i) + ".png</thumb></entry>";
    old += "</quickdial>";
    const auto migrate = [](const fs::path& folder) {
        auto document = settingsIn(folder);
        EXPECT_TRUE(document->load());
        return migrateInto(folder, *document).second;
    };
    // How long a whole start takes here, so that the kills fall all over it.
    std::chrono::microseconds whole{};
    {
        qor::test::temp_folder folder;
        folder.write("settings.sxml", settings);
        folder.write("quickdial.xml", old);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(qor::test::in_child([&] { return migrate(folder.root()) == entries ? 0 : 1; }), 0);
        whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    }
    std::mt19937 random(20260714);
    int oldForm = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qor::test::temp_folder folder;
        folder.write("settings.sxml", settings);
        folder.write("quickdial.xml", old);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            migrate(folder.root());
            ::_exit(0);
        }
        ::usleep(useconds_t(random() % uint32_t(whole.count() * 6 / 5 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto document = settingsIn(folder.root());
        ASSERT_TRUE(document->load());
        int saved = 0;
        for (const qor::xml::tree& item : document->getTree()["proxy"]["qd"]["items"].children)
            saved += item.name.view() == "item" ? 1 : 0;
        const bool oldKept = contentAt(folder / "quickdial.xml") == old;
        ASSERT_TRUE(oldKept || saved == entries) << saved << " entries saved";
        oldForm += oldKept ? 1 : 0;
        EXPECT_EQ(migrate(folder.root()), entries);
        EXPECT_FALSE(fs::exists(folder / "quickdial.xml"));
    }
    RecordProperty("rounds that kept the old file", oldForm);
}

// The engine's start and commits over a per-user data folder of the test's own.
struct EngineFiles : ::testing::Test
{
    qor::test::temp_folder home;
    const fs::path data = home / "test.app.storage" / "Data";

    EngineFiles()
    {
        Softphone::Folders::overrideUserData(pathOf(home.root()));
        Softphone::Folders::overrideBundle(pathOf(home / "no-bundle"));
        fs::create_directories(data);
    }
    ~EngineFiles() override
    {
        Softphone::Folders::overrideBundle({});
        Softphone::Folders::overrideUserData({});
    }
};

void runLoop()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// A commit whose save the disk refuses keeps the changes marked and the save due, until a save succeeds.
TEST_F(EngineFiles, AFailedCommitStaysDueAndKeepsTheChangesMarked)
{
    const int status = qor::test::in_child([&] {
        qor::test::manual_clock clock;
        qor::message_loop loop;
        Registrator::test::EngineGround ground;
        Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
        if (!context.createSettings())
            return 10;
        PreferenceKeys::Settings& settings = *context.getSettings();
        PreferenceKeys::Key<int32_t> volume(settings, "volume", 1);
        if (!context.init())
            return 11;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return qor::test::skip_status;
        const rlimit small{1024, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return qor::test::skip_status;
        if (!PreferenceKeys::setKeyValue(settings, "volume", "5"))
            return 12;
        runLoop();
        clock.pass(std::chrono::seconds(1));
        if (fs::exists(data / "settings.sxml") || !volume.isChanged() || !settings.isSaveDue())
            return 13;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 14;
        context.scheduleSettingsCommit();
        runLoop();
        if (volume.isChanged() || settings.isSaveDue())
            return 15;
        return 0;
    });
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot limit the file size";
    EXPECT_EQ(status, 0);
    auto settings = settingsIn(data);
    ASSERT_TRUE(settings->load());
    EXPECT_EQ(text(settings->getValue("volume")), "5");
}

// What the start could not read is reported with the file's name and the error, never with its content.
TEST_F(EngineFiles, TheStartReportsWhatItCouldNotRead)
{
    qor::test::write_file(data / "settings.xml", "secret=hunter2 and no XML");
    fs::create_directory(data / "rewriting.xml");
    qor_test::incident_recorder incidents;
    Registrator::test::EngineGround ground;
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    EXPECT_TRUE(context.init());

    std::string imported = "<none>";
    std::string rules = "<none>";
    for (const qor_test::logged_entry& entry : incidents.entries()) {
        EXPECT_EQ(entry.message.find("hunter2"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.details.find("hunter2"), std::string::npos) << entry.details;
        if (entry.message.ends_with("Unable to import the old settings"))
            imported = entry.details;
        if (entry.message.ends_with("Unable to load the rewriting rules"))
            rules = entry.details;
    }
    EXPECT_EQ(imported, (data / "settings.xml").string() + ": the file does not parse");
    EXPECT_EQ(rules.substr(0, (data / "rewriting.xml").string().size() + 2), (data / "rewriting.xml").string() + ": ");
    EXPECT_NE(rules.find("Is a directory"), std::string::npos) << rules;
    EXPECT_TRUE(fs::exists(data / "settings.xml"));
    EXPECT_TRUE(fs::is_directory(data / "rewriting.xml"));
    // The folder goes aside whole before the rules in memory take its name.
    EXPECT_TRUE(context.getNumberRewriter().persist());
    EXPECT_TRUE(fs::is_regular_file(data / "rewriting.xml"));
    int keptAside = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(data))
        keptAside += entry.path().filename().string().starts_with("rewriting.xml.corrupt-") && entry.is_directory();
    EXPECT_EQ(keptAside, 1);
}
} // namespace
