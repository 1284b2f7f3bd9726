/*
 * Checks how a Storage keeps an account's lists in a local file and in the Presence it is bound
 * to, with no server configured. A Storage reads its file at the first setPresence, hands the
 * lists to that Presence and takes them back when it is rebound or destroyed. Saves run at once or
 * are scheduled and merged, and are refused while the lists and the rls services come from
 * different sources. Further tests cover a file already in use, a damaged file and a writer killed
 * while saving, and the last one covers the mapping from account ids to file names.
 */
#include "presence/ResourceLists_Storage.h"

#include "Presence_TestModel.h"
#include "ResourceLists_TestXcap.h"
#include "core/qor_integer_text.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace ResourceListsTest;
using PresenceTest::path;
using ResourceLists::Storage;

// This is the form of the local file: one root that holds the resource lists and the rls services
// as its two children.
const char* const friendsFile = "<ResourceListsData>"
                                "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                                "<list name=\"friends\"><entry uri=\"sip:bob@example.com\"/></list>"
                                "</resource-lists>"
                                "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\"/>"
                                "</ResourceListsData>";

// Unlike a fixture that binds at once, make returns an unbound Storage, so a test can look at the
// effects of setPresence. The Storage is a local variable of the test and is therefore destroyed
// before the members here.
struct RlStorage : ::testing::Test
{
    RlStorage() { RecordingVariant::calls().clear(); }

    std::unique_ptr<Presence> makePresence()
    {
        return std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), net.dispatcher);
    }

    // A Storage of the account "acc" on the file (none for ""), without XCAP settings.
    std::unique_ptr<Storage> make(const std::string& file, const char* id = "acc")
    {
        qor::auto_ptr<Storage::Config> config(new Storage::Config);
        config->accountId = id;
        if (!file.empty())
            config->localFile = filePath(folder.path(file));
        return std::make_unique<Storage>(&net.communicator, config, "Test", &RecordingVariant::make);
    }

    // The lookup goes through the Presence, not the Storage, so it shows whether the lists were
    // really handed over or taken back. The entry itself is not used.
    bool hasList(Presence& model, const char* list)
    {
        Presence::ListEntry entry;
        return model.getListEntry(path({"acc", list}), entry);
    }

    // The Presence is built with the dispatcher of net, so net has to be declared before it.
    qor::test::manual_clock clock;
    Network net;
    qor::test::temp_folder folder;
    qor_test::incident_recorder recorder;
    std::unique_ptr<Presence> presence = makePresence();
};

// Without a file the lists live in memory only. Both ways of saving must then do nothing, not even
// log a refusal.
TEST_F(RlStorage, WithoutFileAndServerKeepsTheListsInMemoryAndLogsNoSave)
{
    std::unique_ptr<Storage> storage = make("");
    // Null is the object already bound: nothing happens.
    storage->setPresence(nullptr);
    EXPECT_TRUE(storageEntries(recorder).empty());

    storage->setPresence(presence.get());
    EXPECT_EQ(logged(recorder, "setPresence", "Local storage is not available."), 1);
    // The log is emptied so that the second call with the same Presence must add nothing at all:
    // rebinding the same object is no change.
    recorder.clear();
    storage->setPresence(presence.get());
    EXPECT_TRUE(storageEntries(recorder).empty());

    storage->save();
    storage->scheduleSave();
    clock.run_ready();
    EXPECT_TRUE(storageEntries(recorder).empty());
    EXPECT_EQ(storage->resourceListsSource(), Storage::SourceVolatileMemory);
    EXPECT_EQ(text(storage->resourceListsDocument().name), "resource-lists");
    EXPECT_TRUE(std::filesystem::is_empty(folder.root()));
}

// A new account has no file yet, which is not an error: the source becomes local storage, but the
// file appears only with the first save.
TEST_F(RlStorage, AMissingFileCountsAsLoadedAndTheNextSaveCreatesIt)
{
    std::unique_ptr<Storage> storage = make("acc.xml");
    storage->setPresence(presence.get());
    EXPECT_EQ(logged(recorder, "setPresence", "Resource lists loaded from local storage."), 1);
    EXPECT_EQ(storage->resourceListsSource(), Storage::SourceLocalStorage);
    EXPECT_EQ(storage->rlsServicesSource(), Storage::SourceLocalStorage);
    EXPECT_FALSE(std::filesystem::exists(folder / "acc.xml"));

    storage->save();
    EXPECT_EQ(logged(recorder, "save", "Resource lists saved to local storage."), 1);
    // Parsing the written file and comparing it with data() checks the whole round trip, and the
    // children must come in the order lists, then services.
    qor::xml::tree written = PresenceTest::parsed(folder.read("acc.xml"));
    EXPECT_TRUE(written == storage->data());
    ASSERT_EQ(written.children.size(), 2);
    EXPECT_EQ(text(written.children[0].name), "resource-lists");
    EXPECT_EQ(text(written.children[1].name), "rls-services");
}

TEST_F(RlStorage, ASecondPresenceObjectGetsTheListsWithoutAReload)
{
    folder.write("acc.xml", friendsFile);
    std::unique_ptr<Storage> storage = make("acc.xml");
    storage->setPresence(presence.get());
    EXPECT_TRUE(hasList(*presence, "friends"));

    std::unique_ptr<Presence> second = makePresence();
    storage->setPresence(second.get());
    // The file is read once for both objects. The lists are added twice, once per Presence, and
    // removed once, from the first.
    EXPECT_EQ(logged(recorder, "setPresence", "Resource lists loaded from local storage."), 1);
    EXPECT_EQ(logged(recorder, "setPresence", "Resource lists removed from current presence object."), 1);
    EXPECT_EQ(logged(recorder, "setPresence", "Resource lists added to the new presence object."), 2);
    EXPECT_FALSE(hasList(*presence, "friends"));
    EXPECT_TRUE(hasList(*second, "friends"));
    // Destroying the Storage also takes the lists out of the Presence it is bound to at that
    // moment, so none are left without an owner.
    storage.reset();
    EXPECT_FALSE(hasList(*second, "friends"));
}

TEST_F(RlStorage, SavesAreCoalescedAndAPendingOneIsWrittenOnDestruction)
{
    std::unique_ptr<Storage> storage = make("acc.xml");
    storage->setPresence(presence.get());
    // Two requests before the clock runs end in one write, because the second finds a save already
    // scheduled.
    storage->scheduleSave();
    storage->scheduleSave();
    clock.run_ready();
    EXPECT_EQ(logged(recorder, "save", "Resource lists saved to local storage."), 1);

    // With the file gone, its existence after the reset proves that the destructor wrote the
    // pending save; the clock is not run in between.
    std::filesystem::remove(folder / "acc.xml");
    storage->scheduleSave();
    storage.reset();
    EXPECT_EQ(logged(recorder, "save", "Resource lists saved to local storage."), 2);
    EXPECT_TRUE(std::filesystem::exists(folder / "acc.xml"));
}

TEST_F(RlStorage, InconsistentSourcesAreNotSaved)
{
    std::unique_ptr<Storage> storage = make("acc.xml");
    storage->setPresence(presence.get());
    // Only the services now come from the server while the lists are still local. Saving this
    // mixture would put two unrelated states into one file, so save must refuse and create
    // nothing.
    storage->processRlsServicesFromXcapStorage("<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\">"
                                               "<service uri=\"sip:acc_buddies@example.com\"/></rls-services>");
    EXPECT_EQ(storage->rlsServicesSource(), Storage::SourceXcapStorage);
    storage->save();
    const std::vector<qor_test::logged_entry> entries = storageEntries(recorder);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "ResourceLists::Storage::save\nDidn't save resource lists to local storage.");
    EXPECT_EQ(entries.back().attribute("Reason"), "Data not in consistent state yet.");
    EXPECT_EQ(entries.back().attributes.front().first, "Account Id");
    EXPECT_FALSE(std::filesystem::exists(folder / "acc.xml"));
}

// One Presence can hold lists for several accounts, so the Storage has to pick out the events
// whose path starts with its own account id.
TEST_F(RlStorage, HearsOnlyItsOwnAccountsEntries)
{
    std::unique_ptr<Storage> storage = make("");
    storage->setPresence(presence.get());
    RecordingVariant::calls().clear();
    const std::string lists = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                              "<list name=\"work\"><entry uri=\"sip:carol@example.com\">"
                              "<display-name>Carol</display-name></entry>"
                              "<entry uri=\"sip:dave@example.com\"/></list></resource-lists>";
    const qor::mime::content_type type = PresenceTest::contentType("application/resource-lists+xml");
    presence->setDocument(qor::string("other"), type, of(lists));
    EXPECT_TRUE(RecordingVariant::calls().empty());

    presence->setDocument(qor::string("acc"), type, of(lists));
    std::vector<std::string> calls = RecordingVariant::calls();
    // The order in which the entries are announced is not part of the check, so both sides are
    // compared sorted. The list and its two entries give three calls.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"created /acc/work []", "created /acc/work/sip:carol@example.com [Carol]",
                                        "created /acc/work/sip:dave@example.com []"}));
    EXPECT_GE(logged(recorder, "presenceListEntryCreated"), 3);
    // Removing the account's lists announces its one-component path only, which is not an entry.
    PresenceTest::Events heard;
    PresenceTest::Recorder model(heard);
    model.attach(presence.get());
    RecordingVariant::calls().clear();
    // An empty document removes the account's lists. The second listener proves that the removal
    // was announced, so the empty record of calls means the Storage skipped it and not that
    // nothing happened.
    presence->setDocument(qor::string("acc"), type, view());
    EXPECT_EQ(heard.back(), "deleted: /acc");
    EXPECT_TRUE(RecordingVariant::calls().empty());
}

// The first Storage has exclusive use of the file. The second must report the failed load and go
// without local storage, so that two writers cannot overwrite each other.
TEST_F(RlStorage, ASecondStorageOnTheSameFileHasNoLocalStorage)
{
    folder.write("acc.xml", friendsFile);
    std::unique_ptr<Storage> first = make("acc.xml");
    first->setPresence(presence.get());
    std::unique_ptr<Presence> other = makePresence();
    std::unique_ptr<Storage> second = make("acc.xml");
    second->setPresence(other.get());
    EXPECT_EQ(logged(recorder, "setPresence", "Failed to load resource lists from local storage."), 1);
    EXPECT_FALSE(second->localStorageUsable());
    EXPECT_TRUE(first->localStorageUsable());
    // Destroying the Storage that failed to get the file must not end the first one's hold on it,
    // which the save afterwards confirms.
    second.reset();
    first->save();
    EXPECT_EQ(logged(recorder, "save", "Resource lists saved to local storage."), 1);
}

TEST_F(RlStorage, AFileThatDoesNotParseIsKeptAsideBeforeTheFirstSave)
{
    // The two opening tags take 81 characters, so a cut at 90 ends inside the first list, after
    // "<list nam".
    const std::string torn = std::string(friendsFile).substr(0, 90);
    folder.write("acc.xml", torn);
    std::unique_ptr<Storage> storage = make("acc.xml");
    storage->setPresence(presence.get());
    EXPECT_EQ(logged(recorder, "setPresence", "Resource lists loaded from local storage."), 1);
    EXPECT_FALSE(hasList(*presence, "friends"));
    // The first save moves the damaged file aside and writes a new one. The second finds a good
    // file and must not set that aside too, which is why exactly one such file is expected below.
    storage->save();
    storage->save();

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.root()))
        if (entry.path().filename().string().rfind("acc.xml.corrupt-", 0) == 0)
            aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(folder.read(aside[0]), torn);
    EXPECT_TRUE(PresenceTest::parsed(folder.read("acc.xml")) == storage->data());
}

// A child process saves without pause and is killed at an arbitrary moment. Whatever save was
// under way, the file must then hold one complete document.
TEST_F(RlStorage, AWriterKilledDuringSavesLeavesAWholeFile)
{
    const std::string file = folder.path("acc.xml");
    const pid_t child = ::fork();
    if (child == 0) {
        Storage::LocalFile local(filePath(file));
        qor::xml::tree data(qor::stable_string(view("ResourceListsData")));
        // Turn i stores i as the generation and adds one entry, so a complete file has generation
        // + 1 entries: generation 7 goes with 8. A file mixed from two saves would break this
        // relation.
        for (int i = 0; !local.failed(); ++i) {
            qor::xml::tree& lists = data["resource-lists"];
            lists.attributes["generation"] = qor::to_string(int64_t(i));
            lists.children.add(qor::stable_string(view("entry"))).attributes["uri"] = view("sip:x@example.com");
            local.save(data);
        }
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    // A loaded machine may start the child late: its first save is awaited, then it is killed mid-run.
    for (int i = 0; i < 10000 && !std::filesystem::exists(file); ++i)
        ::usleep(1000);
    ::usleep(30000);
    ::kill(child, SIGKILL);
    // The child must have died from the signal. Had a save failed, it would have left its loop
    // through _exit, and the test would prove nothing about a kill.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    qor::xml::tree read;
    const std::string bytes = folder.read("acc.xml");
    ASSERT_TRUE(read.parse(of(bytes))) << bytes.size();
    const qor::xml::tree& lists = read.children.get("resource-lists");
    int64_t generation = -1;
    // The range check refuses a negative or oversized number, and generation starts at -1 so that
    // a value left unset could not pass for the first turn.
    ASSERT_TRUE(qor::parse_signed_decimal(generation, 0, INT32_MAX, lists.attributes.get("generation").value));
    EXPECT_EQ(lists.children.size(), generation + 1);
}

// The name is computed from the id alone, so no fixture is needed. A plain id of up to 64
// characters names its file directly; others get "rl_" and a hash, so that an id such as "../x"
// cannot lead out of the folder.
TEST(RlStorageFileName, PlainIdsNameTheirFileOthersAHash)
{
    struct Case
    {
        std::string id;
        const char* name;
    };
    // A null name means that only the form is checked: the id with 64 characters must be kept,
    // while the one with 65 and the one with a space must be hashed. "settings" has only plain
    // letters and is hashed all the same.
    const Case cases[] = {
        {"acc-1_X", "acc-1_X.xml"},
        {std::string(64, 'a'), nullptr},
        {"../x", "rl_72e4d01dd8ef43d874f587e727c565e2f8838716.xml"},
        {"settings", "rl_3cc1d5a427a45820b04fe30f78a972b784952460.xml"},
        {"", "rl_da39a3ee5e6b4b0d3255bfef95601890afd80709.xml"},
        {"a b", nullptr},
        {std::string(65, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string name = text(Storage::localFileName(of(c.id)));
        if (c.name)
            EXPECT_EQ(name, c.name);
        else if (c.id.size() == 64)
            EXPECT_EQ(name, c.id + ".xml");
        else
            EXPECT_EQ(name.rfind("rl_", 0), 0u);
    }
    // These ids are plain too, yet must not name a file directly, since an account called
    // "provisioning" would otherwise get the file provisioning.xml.
    for (const char* engineFile : {"quickdial", "provisioning", "cacheInfo", "buddyassets"})
        EXPECT_EQ(text(Storage::localFileName(engineFile)).rfind("rl_", 0), 0u) << engineFile;
}
} // namespace
