// The contact store: sources registered and removed with their files, unregistered ids, listeners, the re-sort on a
// new sort order, the checksum over the stored blocks, logout, resuming, and a destroyed store's late replies.
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_hash_sha1.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;

std::string text(qor::array_const_ref<char> value)
{
    // Copies by length, so the characters need no terminating zero.
    return std::string(value.data(), size_t(value.size()));
}

qor::json::dict parsed(const char* json)
{
    // A text that does not parse is reported with its content, and the test goes on.
    qor::json::value value;
    EXPECT_TRUE(value.parse(json)) << json;
    return value.as_dict();
}

void drain()
{
    // Also runs what the handled messages post in turn, and returns when nothing is left. It works
    // on the loop of the fixture, which must exist.
    while (qor::message_loop::dispatch_one(0)) {
    }
}

qor::json::dict contact(const char* source, const char* id, const char* fname, const char* lname)
{
    // "src" names the source the contact is stored under and must match the name of the source a
    // test opens.
    return qor::json::dict{{"src", source}, {"contactId", id}, {"fname", fname}, {"lname", lname}};
}

std::vector<std::string> ids(const Storage& store)
{
    std::vector<std::string> out;
    for (const qor::string& id : store.sourceIds())
        out.push_back(text(id));
    return out;
}

// The tests write block files first, then open a store over them, because the store reads what is
// on disk when its sources are registered. Each test has a temporary folder of its own.
class ContactStore : public testing::Test
{
protected:
    // Declared first, so it exists before any store or source posts to it and outlives the other
    // members.
    qor::message_loop mLoop;
    qor::test::temp_folder mHome;
    std::filesystem::path mRoot = mHome.root() / "contacts";
    // The members build on each other: the folder gives the root and the root gives the files.
    // Their order of declaration must stay.
    StoreFiles mFiles{PreferenceKeys::test::pathOf(mRoot)};
    // The source ids told to the listener that open() adds, in order and across all stores a test
    // opens.
    std::vector<std::string> mHeard;

    // The store over the given test sources, their pointers kept in `made`.
    qor::auto_ptr<PersistentStorage> open(std::vector<TestSource*> sources)
    {
        Storage::Sources owned;
        // The store takes ownership. The raw pointers a test keeps are valid until the store
        // removes the source or is destroyed.
        for (TestSource* source : sources)
            owned.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
        qor::auto_ptr<PersistentStorage> store(new PersistentStorage(
            std::move(owned), mFiles.folder(), mFiles.sortOrder, mFiles.storageLocale, nullptr, 25));
        // Added once the store is built, so mHeard holds nothing that happens during registration.
        store->addContactsListener(this, [this](const qor::string& id) { mHeard.push_back(text(id)); });
        return store;
    }

    static TestSource* parked(const char* name)
    {
        auto* source = new TestSource(name);
        // The count question asked at registration stays open. No reply can then change the stored
        // contacts while a test looks at them.
        source->script[TestSource::count].mode = TestSource::Mode::park;
        return source;
    }
};

TEST_F(ContactStore, NoSourcesStillMakesTheFolder)
{
    qor::auto_ptr<PersistentStorage> store = open({});
    EXPECT_TRUE(store->sourceIds().empty());
    EXPECT_TRUE(std::filesystem::is_directory(mRoot));
    drain();
    EXPECT_TRUE(mHeard.empty());
}

TEST_F(ContactStore, SourcesRegisterInOrderAndEachStartsARefresh)
{
    TestSource* ws = parked("ws");
    TestSource* dav = parked("dav");
    qor::auto_ptr<PersistentStorage> store = open({ws, dav});
    // The order given, not the alphabetical one, in which "dav" would come first.
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"ws", "dav"}));
    for (TestSource* source : {ws, dav}) {
        EXPECT_EQ(source->calls, (std::vector<std::string>{"queryTotalContactCount"}));
        EXPECT_EQ(source->lastKnown.size(), 1) << "the stored layout 0, one block";
    }
    EXPECT_EQ(store->source("dav"), dav);
    // The avatars lie in a folder of their own below the source's, next to its block files.
    EXPECT_EQ(text(store->avatarFolder("ws").to_native()), (mRoot / "ws" / "avatars").string());
}

TEST_F(ContactStore, UnregisteredIdsAnswerNothingOrRaise)
{
    qor::auto_ptr<PersistentStorage> store = open({parked("ws")});
    Storage& s = *store;
    bool filtered = false;
    EXPECT_EQ(s.contactCount("dav"), 0);
    // The filter must not be called at all, which the flag shows; a count of 0 alone would not.
    EXPECT_EQ(s.countContacts("dav", [&](auto, auto, uint64_t) { return filtered = true; }), 0);
    EXPECT_FALSE(filtered);
    EXPECT_EQ(s.contactById("dav", "1"), nullptr);
    EXPECT_EQ(s.contactAt("dav", 0), nullptr);
    EXPECT_EQ(s.copyBlock("dav", {0, 0}).get(), nullptr);
    EXPECT_EQ(s.sourceState("dav"), 0);
    EXPECT_EQ(s.sourceLoginState("dav"), 0);
    EXPECT_FALSE(s.setContactNumberRewriter("dav", qor::xml::tree(qor::stable_string::intern("rules"))));
    EXPECT_EQ(s.source("dav"), nullptr);
    EXPECT_EQ(s.blockBitsIfRegistered("dav"), 0);
    s.refreshSource("dav");
    s.loginSource("dav");
    s.logoutSource("dav");
    EXPECT_TRUE(mHeard.empty());

    // These calls raise for an id that is not registered, where the ones above answer with 0, null
    // or false, or do nothing. The message checked below carries the text of the failed condition.
    const std::vector<std::pair<const char*, std::function<void()>>> strict = {
        {"avatar", [&] { s.avatar("dav", "k"); }},
        {"avatarPath", [&] { s.avatarPath("dav", "k"); }},
        {"blockBits", [&] { s.blockBits("dav"); }},
        {"storageChecksum", [&] { s.storageChecksum("dav"); }},
        {"setContactAux", [&] { s.setContactAux("dav", "1", qor::json::dict()); }},
        {"updateSources", [&] { s.updateSources({}, {qor::string("dav")}); }},
    };
    for (const auto& [name, call] : strict) {
        SCOPED_TRACE(name);
        const std::string failure = PreferenceKeys::test::failureOf(call);
        EXPECT_NE(failure.find("this->find(key)"), std::string::npos) << failure;
    }
    // The refused updateSources() left the registered sources as they were.
    EXPECT_EQ(ids(s), (std::vector<std::string>{"ws"}));
}

TEST_F(ContactStore, LookupsCountsAndAuxOverStoredFiles)
{
    mFiles.putAll({contact("ws", "1", "Ann", "Lee"), contact("ws", "2", "Bob", "Ray")});
    // The one contact with a contact entry; the two above have names alone.
    mFiles.put(parsed("{\"src\":\"ws\",\"contactId\":\"3\",\"fname\":\"Cid\",\"contactEntries\":"
                      "[{\"type\":\"tel\",\"uri\":\"+15550100\"}]}"));
    qor::auto_ptr<PersistentStorage> store = open({parked("ws")});

    EXPECT_EQ(store->contactCount("ws"), 3);
    // The third argument holds the contact's flags. Bit 0 is set for one of the three stored
    // contacts, so the count is 1 and not 3.
    EXPECT_EQ(store->countContacts("ws", [](auto, auto, uint64_t flags) { return (flags & 1) != 0; }), 1);
    const qor::json::dict* bob = store->contactById("ws", "2");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(text(bob->get("fname").get_string()), "Bob");
    ASSERT_NE(store->contactAt("ws", 0), nullptr);
    EXPECT_EQ(text(store->contactAt("ws", 0)->get("contactId").get_string()), "1") << "Ann sorts first";
    // Three contacts have the positions 0 to 2. The first position past the end gives null and
    // does not raise.
    EXPECT_EQ(store->contactAt("ws", 3), nullptr);
    EXPECT_EQ(store->blockBits("ws"), 0);
    ASSERT_NE(store->copyBlock("ws", {0, 0}).get(), nullptr);
    EXPECT_EQ(store->copyBlock("ws", {0, 0})->contacts.size(), 3);

    EXPECT_TRUE(store->setContactAux("ws", "2", parsed("{\"pinned\":true}")));
    // An unknown contact in a registered source gives false. An unregistered source raises, as the
    // test above shows.
    EXPECT_FALSE(store->setContactAux("ws", "9", qor::json::dict()));
    // The value is kept under "__aux" in the contact itself, apart from the fields that came from
    // the source.
    EXPECT_EQ(store->contactById("ws", "2")->get("__aux").get_dict().get("pinned").get_bool(), true);
}

TEST_F(ContactStore, StorageChecksumHashesTheBlockChecksumsInOrder)
{
    qor::auto_ptr<PersistentStorage> store = open({parked("ws")});
    EXPECT_EQ(text(store->storageChecksum("ws")), "DA39A3EE5E6B4B0D");

    // Layout 1 with both blocks, then with the second block's file gone: it counts as "".
    {
        // Writes below the folder the source "dav" will use, without a store, as this is the
        // direct way to get a layout with more than one block.
        Softphone::Contacts::FilesystemStorage files(PreferenceKeys::test::pathOf(mRoot / "dav"), mFiles.storageLocale,
                                                     "en-US");
        // The lock is held from before beginUpdate() until after endUpdate(), over the whole set
        // of blocks.
        qor::thread::mutex::lock hold(files.updateLock());
        files.beginUpdate();
        // One bit makes two blocks, {0, 1} and {1, 1}: first the block's value, then the number of
        // bits.
        for (uint32_t value : {0u, 1u}) {
            Softphone::Contacts::ContactBlock block;
            block.contacts.push_back(qor::json::dict{{"contactId", value == 0 ? "a" : "b"}});
            // Has to follow the contacts it covers and come before storeBlock(), which takes the
            // block away.
            block.computeChecksum(false);
            files.storeBlock({value, 1}, std::move(block));
        }
        files.endUpdate();
    }
    store = open({parked("dav")});
    // These are copies the test owns. The first one's checksum is still used after this store is
    // gone.
    const qor::auto_ptr<Softphone::Contacts::ContactBlock> first = store->copyBlock("dav", {0, 1});
    const qor::auto_ptr<Softphone::Contacts::ContactBlock> second = store->copyBlock("dav", {1, 1});
    ASSERT_TRUE(first && second);
    const auto sha1Of = [](const std::string& input) {
        qor::hash::sha1::computer_optimized sha1;
        sha1.update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(input.data()),
                                                        int32_t(input.size())));
        const qor::hash::sha1::digest digest = sha1.finish();
        qor::string hex;
        // The first 8 bytes of the digest make 16 hex digits, the length of the checksum expected
        // for the empty source above.
        hex.append_hex(qor::array_const_ref<unsigned char>(digest.data(), 8), false);
        return text(hex);
    };
    // The two texts are joined in block order, {0, 1} before {1, 1}; the other way round the hash
    // would differ.
    EXPECT_EQ(text(store->storageChecksum("dav")), sha1Of(text(first->checksum) + text(second->checksum)));

    // Destroys the store before the file goes. Assigning the next one directly would keep the old
    // store alive while the new one is built.
    store = {};
    // Files are named value, underscore, bits: this is block {1, 1}.
    std::filesystem::remove(mRoot / "dav" / "1_1.block");
    store = open({parked("dav")});
    EXPECT_EQ(text(store->storageChecksum("dav")), sha1Of(text(first->checksum)));
}

TEST_F(ContactStore, UpdateSourcesClearsRemovedFilesAndAddsFromTheBack)
{
    mFiles.putAll({contact("c", "1", "Ann", "Lee")});
    std::filesystem::create_directories(mRoot / "c" / "avatars");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // store opens.
    std::ofstream(mRoot / "c" / "avatars" / "K.jpg") << "x";
    qor::auto_ptr<PersistentStorage> store = open({parked("x"), parked("c")});
    ASSERT_EQ(store->contactCount("c"), 1);

    TestSource* a = parked("a");
    TestSource* b = parked("b");
    Storage::Sources added;
    added.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(a));
    added.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(b));
    store->updateSources(std::move(added), {qor::string("c")});

    // The removal is told first, then the additions. The list {a, b} is taken from its end, so b
    // comes before a.
    EXPECT_EQ(mHeard, (std::vector<std::string>{"c", "b", "a"}));
    // x keeps its place, and the new sources follow in the order they were registered.
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"x", "b", "a"}));
    EXPECT_FALSE(std::filesystem::exists(mRoot / "c" / "0_0.block"));
    EXPECT_FALSE(std::filesystem::exists(mRoot / "c" / "alpha.idx"));
    EXPECT_TRUE(std::filesystem::exists(mRoot / "c" / "avatars" / "K.jpg")) << "avatars stay on disk";
    EXPECT_EQ(store->source("c"), nullptr);
    for (TestSource* source : {a, b})
        EXPECT_EQ(source->calls, (std::vector<std::string>{"queryTotalContactCount"}));
}

TEST_F(ContactStore, ListenersMayRemoveThemselvesAndOthersDuringACall)
{
    qor::auto_ptr<PersistentStorage> store = open({parked("ws")});
    int first = 0;
    int second = 0;
    // Just the two addresses matter: they tell the listeners apart when one is removed.
    const int keys[2] = {};
    store->addContactsListener(&keys[0], [&](const qor::string&) {
        ++first;
        store->removeContactsListener(&keys[0]);
        // Runs inside a listener that has just removed itself and still uses what it captured, so
        // the store must keep the function alive until it returns.
        store->removeContactsListener(&keys[1]);
    });
    store->addContactsListener(&keys[1], [&](const qor::string&) { ++second; });
    store->logoutSource("ws");
    store->logoutSource("ws");
    // The first logout reaches the first listener alone, the second reaches neither. The listener
    // added by open() hears both.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0) << "removed by the listener before it";
    EXPECT_EQ(mHeard.size(), 2u) << "logout of an empty source still tells the listeners";
}

TEST_F(ContactStore, NumberRewriterRulesChangeOnlyWhenDifferent)
{
    TestSource* ws = parked("ws");
    qor::auto_ptr<PersistentStorage> store = open({ws});
    qor::xml::tree rules;
    ASSERT_TRUE(rules.parse("<contactNumberRewriter source=\"ws\"><rule/></contactNumberRewriter>"));
    EXPECT_TRUE(store->setContactNumberRewriter("ws", rules));
    EXPECT_TRUE(ws->rewritingRules() == rules);
    // The same rules a second time report no change; the comparison is by content.
    EXPECT_FALSE(store->setContactNumberRewriter("ws", rules));
}

TEST_F(ContactStore, SettingsChangedResortsOnlyAfterANewSortOrder)
{
    // Chosen so that the two orders disagree: by first name Amy (2) comes before Zed (1), by last
    // name Abe (1) before Zoe (2).
    mFiles.putAll({contact("ws", "1", "Zed", "Abe"), contact("ws", "2", "Amy", "Zoe")});
    TestSource* ws = parked("ws");
    TestSource* dav = parked("dav");
    qor::auto_ptr<PersistentStorage> store = open({ws, dav});
    // Refers to the variable and not to one store, so after the reassignment below it reads the
    // new store.
    const auto firstId = [&] { return text(store->contactAt("ws", 0)->get("contactId").get_string()); };
    ASSERT_EQ(firstId(), "2") << "first names first: Amy";

    store->settingsChanged();
    // Without a new sort order the contacts stay in place, yet both sources are still told about
    // the settings.
    EXPECT_EQ(firstId(), "2");
    EXPECT_EQ(ws->calls.back(), "settingsChanged");
    EXPECT_EQ(dav->calls.back(), "settingsChanged");

    mFiles.sortOrder.setString("lastFirst");
    ASSERT_TRUE(mFiles.sortOrder.isChanged());
    store->settingsChanged();
    EXPECT_EQ(firstId(), "1") << "last names first: Abe";
    // The stored key changes with the order: last name, then first name, each followed by \v.
    EXPECT_EQ(text(store->contactById("ws", "1")->get("sortKey").get_string()), "Abe\vZed\v");
    EXPECT_EQ(std::count(ws->calls.begin(), ws->calls.end(), "settingsChanged"), 2);
    // The rebuilt indexes were saved: a new store reads the new order.
    store = open({parked("ws")});
    EXPECT_EQ(firstId(), "1");
}

TEST_F(ContactStore, LogoutForgetsTheContactsThenSignsOut)
{
    mFiles.putAll({contact("ws", "1", "Ann", "Lee")});
    TestSource* ws = parked("ws");
    qor::auto_ptr<PersistentStorage> store = open({ws});
    store->refreshSource("ws");
    // The refresh counts one change, which gives the logout below something to clear.
    EXPECT_EQ(store->throttle("ws")->changes, 1);
    store->logoutSource("ws");
    EXPECT_EQ(store->contactCount("ws"), 0);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
    // A change left over here would belong to contacts that are gone.
    EXPECT_EQ(store->throttle("ws")->changes, 0);
    EXPECT_FALSE(store->throttle("ws")->pending);
}

TEST_F(ContactStore, ResumeSourcesActivatesFirstThenRefreshesOnlyPendingIdleSources)
{
    TestSource* busy = parked("busy");
    auto* pending = new TestSource("pending");
    auto* quiet = new TestSource("quiet");
    qor::auto_ptr<PersistentStorage> store = open({busy, pending, quiet});
    bool active = true;
    store->setApplicationActiveCheck([&] { return active; });
    // Lets "pending" and "quiet" get the reply to their first count. The question of "busy" is
    // parked and stays open.
    drain();
    // Leaves one counted change on "quiet" with nothing pending. The last check expects resuming
    // to leave it alone.
    store->refreshSource("quiet");
    drain();
    active = false;
    // While the application is inactive a notification is just marked as pending and starts no
    // query.
    busy->notifyContactsChanged(true);
    pending->notifyContactsChanged(true);
    ASSERT_TRUE(store->throttle("pending")->pending);
    ASSERT_FALSE(store->throttle("quiet")->pending);
    for (TestSource* source : {busy, pending, quiet})
        source->calls.clear();

    active = true;
    store->resumeSources();
    // Its parked question is still open, so resuming sends no second one, although a change was
    // reported.
    EXPECT_EQ(busy->calls, (std::vector<std::string>{"setActive(true)"}));
    EXPECT_EQ(store->throttle("busy")->changes, 0);
    // The order matters: a source is made active before it is asked.
    EXPECT_EQ(pending->calls, (std::vector<std::string>{"setActive(true)", "queryTotalContactCount"}));
    EXPECT_FALSE(store->throttle("pending")->pending);
    EXPECT_EQ(store->throttle("pending")->changes, 0);
    EXPECT_EQ(quiet->calls, (std::vector<std::string>{"setActive(true)"}));
    EXPECT_EQ(store->throttle("quiet")->changes, 1);
}

TEST_F(ContactStore, SuspendAndPauseReachEverySourceInMapOrder)
{
    TestSource* z = parked("z");
    TestSource* a = parked("a");
    qor::auto_ptr<PersistentStorage> store = open({z, a});
    // The pause alone cancels nothing; that part belongs to suspendSources() below.
    store->setSourcesActive(false);
    EXPECT_EQ(z->calls.back(), "setActive(false)");
    EXPECT_EQ(a->calls.back(), "setActive(false)");
    z->calls.clear();
    a->calls.clear();
    store->suspendSources();
    // Suspend pauses, then cancels the parked count.
    EXPECT_EQ(a->calls, (std::vector<std::string>{"setActive(false)", "cancelRequest"}));
    EXPECT_EQ(z->calls, (std::vector<std::string>{"setActive(false)", "cancelRequest"}));
}

TEST_F(ContactStore, ADestroyedStoreGetsNoLateReply)
{
    // Outside the inner block, because the callback holds a reference to it and messages still run
    // after the store is gone.
    int states = 0;
    {
        auto* late = new TestSource("ws");
        // Puts the reply off by three turns of the loop. The store is destroyed before any of them
        // runs.
        late->script[TestSource::count].delayTurns = 3;
        qor::auto_ptr<PersistentStorage> store = open({late});
        store->setSourceStateCallback([&](const qor::string&) { ++states; });
        // Makes sure a reply is really outstanding; otherwise the check at the end would prove
        // nothing.
        ASSERT_TRUE(late->isWaiting(TestSource::count));
    }
    drain();
    EXPECT_EQ(states, 0) << "the state change posted at the query went with the source";
}
} // namespace
