// The store's avatar work: which contacts wait for a picture, one request per run 200 ms apart on the manual clock,
// the sources served in queue order, replies stored and told, and avatar keys that name no plain file.
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::Contacts::AvatarImage;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::FilesystemStorage;
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;
using namespace std::chrono_literals;

// Copies by length, so a zero byte inside the value does not end the text.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A null key leaves the entry out while "" stores an empty one, so the tests can tell a contact
// without the entry from one whose entry is empty.
qor::json::dict pictured(const char* source, const char* id, const char* avatar, const char* large)
{
    qor::json::dict out{{"src", source}, {"contactId", id}, {"fname", id}};
    if (avatar)
        out["avatar"] = qor::json::value(avatar);
    if (large)
        out["largeAvatar"] = qor::json::value(large);
    return out;
}

// The five bytes stay the same for each type, so an image made as png still carries these bytes.
// What the tests see as its type comes from the type field given here.
AvatarImage image(const char* name, int32_t type = AvatarImage::jpeg)
{
    AvatarImage out;
    out.type = type;
    out.name = name;
    for (int byte : {0xFF, 0xD8, 0xFF, 0xE0, 0x01})
        out.data.push_back(static_cast<unsigned char>(byte));
    return out;
}

class ContactAvatars : public Softphone::Contacts::test::StoreTest
{
protected:
    // One "source/contact/key" text for each call of the listener, in the order of the calls.
    std::vector<std::string> mTold;

    // The store over avatar-answering test sources whose count questions stay parked.
    qor::auto_ptr<PersistentStorage> open(std::vector<TestSource*> sources)
    {
        Storage::Sources owned;
        for (TestSource* source : sources) {
            // The raw pointer passes to the store's list of owners right after this. A test may go
            // on using its pointer only while the store holds the source.
            source->script[TestSource::count].mode = TestSource::Mode::park;
            owned.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
        }
        qor::auto_ptr<PersistentStorage> store(new PersistentStorage(
            std::move(owned), mFiles.folder(), mFiles.sortOrder, mFiles.storageLocale, nullptr, 25));
        store->addAvatarListener(this,
                                 [this](const qor::string& source, const qor::string& contact, const qor::string& key) {
                                     mTold.push_back(text(source) + "/" + text(contact) + "/" + text(key));
                                 });
        return store;
    }

    // What a refresh does with a source's stored blocks: queues their pictures, then schedules the work.
    static void refreshed(PersistentStorage& store, const char* id)
    {
        // Walks the blocks of the source's present division and skips those without a stored copy.
        // The work is scheduled once, after all of them have been queued.
        for (const ContactBlockId& block : ContactBlockId::allForBits(store.blockBits(id)))
            if (qor::auto_ptr<Softphone::Contacts::ContactBlock> copy = store.copyBlock(id, block))
                store.queueAvatars(id, *copy);
        store.scheduleAvatarWork(id);
    }

    static std::vector<std::string> pending(const PersistentStorage& store, const char* id)
    {
        std::vector<std::string> out;
        // A source without a set gives the same empty list as one with nothing pending. A test
        // that needs the difference asks pendingAvatars itself.
        if (const qor::array_set<qor::string>* set = store.pendingAvatars(id))
            for (const qor::string& contact : *set)
                out.push_back(text(contact));
        return out;
    }

    // Counts the calls that reached the source, refused ones included, so it tells how often the
    // store asked and not how often it got a picture.
    static int requests(const TestSource& source)
    {
        return int(std::count(source.calls.begin(), source.calls.end(), "queryAvatar"));
    }
};

TEST_F(ContactAvatars, ContactsLackingAFileAreQueued)
{
    // With the files saved below, 1 lacks L1 although a1 is there, and 4 lacks a4, so these two
    // wait. 2, 3 and 6 have each picture they name, 5 names none, and the keys of 7 and 8 are
    // refused as file names.
    mFiles.putAll({pictured("ws", "1", "a1", "L1"), pictured("ws", "2", nullptr, "L2"), pictured("ws", "3", "", "L3"),
                   pictured("ws", "4", "a4", nullptr), pictured("ws", "5", nullptr, nullptr),
                   pictured("ws", "6", "a6", "L6"), pictured("ws", "7", "../x", nullptr),
                   pictured("ws", "8", "a/b", nullptr)});
    qor::auto_ptr<PersistentStorage> store = open({new TestSource("ws")});
    const qor::filesystem2::path folder = store->avatarFolder("ws");
    for (const char* stored : {"a1", "L2", "L3", "a6", "L6"})
        ASSERT_TRUE(FilesystemStorage::saveAvatarFile(folder, image(stored)));
    refreshed(*store, "ws");
    EXPECT_EQ(pending(*store, "ws"), (std::vector<std::string>{"1", "4"}));
    refreshed(*store, "ws");
    EXPECT_EQ(pending(*store, "ws"), (std::vector<std::string>{"1", "4"})) << "each id once";
    const std::string lines = log();
    EXPECT_NE(lines.find("names avatar key \"../x\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("a/b"), std::string::npos) << "a source's refused key is logged once";
    // The source stands in the queue once, although refreshed has scheduled it twice.
    EXPECT_EQ(store->avatarQueue().size(), 1);
}

TEST_F(ContactAvatars, RepliesWithin200msScheduleOneRun)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr), pictured("ws", "2", "a2", nullptr)});
    auto* ws = new TestSource("ws");
    // The request is never answered, so no reply can start the wait for another run, and further
    // requests could come only from the second schedule.
    ws->script[TestSource::avatar].mode = TestSource::Mode::park;
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    // The first schedule is due at 200 ms. The second one, made at 150 ms, would move that to 350
    // ms if it restarted the wait. The steps 150 + 49 + 1 put the checks at 199 and 200 ms.
    mClock.advance(150ms);
    store->scheduleAvatarWork("ws");
    mClock.advance(49ms);
    EXPECT_EQ(requests(*ws), 0);
    mClock.advance(1ms);
    EXPECT_EQ(requests(*ws), 1) << "the first schedule's time holds";
    mClock.advance(1s);
    EXPECT_EQ(requests(*ws), 1);
    // Contact 1 left the set when its request was accepted, without waiting for the reply.
    EXPECT_EQ(pending(*store, "ws"), (std::vector<std::string>{"2"}));
}

TEST_F(ContactAvatars, TenRequestsEach200msAfterThePreviousReply)
{
    std::vector<qor::json::dict> contacts;
    for (int i = 0; i < 10; ++i) {
        const std::string id = std::to_string(i);
        const std::string key = "k" + id;
        contacts.push_back(pictured("ws", id.c_str(), key.c_str(), nullptr));
    }
    mFiles.putAll(std::move(contacts));
    auto* ws = new TestSource("ws");
    ws->script[TestSource::avatar].delayTurns = 2;
    // None of the contacts has this key, yet each reply is taken and told: the name in a reply
    // need not match the key that was asked for.
    ws->smallAvatar = image("ignored");
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    for (int i = 0; i < 10; ++i) {
        // The manual clock stands still while a reply is under way, so the requests fall at 200,
        // 400 and so on up to 2000 ms. Checking 1 ms before each shows that none comes early.
        mClock.advance(199ms);
        EXPECT_EQ(requests(*ws), i);
        mClock.advance(1ms);
        ASSERT_EQ(requests(*ws), i + 1);
        EXPECT_EQ(text(ws->lastContact.get("contactId").get_string()), std::to_string(i)) << "ascending ids";
    }
    mClock.advance(2s);
    EXPECT_EQ(requests(*ws), 10);
    EXPECT_TRUE(pending(*store, "ws").empty());
    EXPECT_EQ(mTold.size(), 10u);
}

TEST_F(ContactAvatars, TwoSourcesAlternateInQueueOrder)
{
    mFiles.putAll({pictured("ws", "1", "w1", nullptr), pictured("ws", "2", "w2", nullptr),
                   pictured("dav", "1", "d1", nullptr), pictured("dav", "2", "d2", nullptr)});
    auto* ws = new TestSource("ws");
    auto* dav = new TestSource("dav");
    for (TestSource* source : {ws, dav})
        source->smallAvatar = image("p");
    qor::auto_ptr<PersistentStorage> store = open({ws, dav});
    refreshed(*store, "ws");
    refreshed(*store, "dav");
    // Each run serves one contact of the source at the front of the queue, which then goes behind
    // the other. The four runs at 200, 400, 600 and 800 ms fit into this second.
    mClock.advance(1s);
    EXPECT_EQ(mTold, (std::vector<std::string>{"ws/1/p", "dav/1/p", "ws/2/p", "dav/2/p"}));
}

TEST_F(ContactAvatars, AReplyWithOnlyALargePictureStoresItAndTellsOnce)
{
    // The avatar key is empty, so the missing L1 alone is what puts this contact in the queue.
    mFiles.putAll({pictured("ws", "1", "", "L1")});
    auto* ws = new TestSource("ws");
    ws->largeAvatar = image("L1", AvatarImage::png);
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    mClock.advance(250ms);
    EXPECT_EQ(mTold, (std::vector<std::string>{"ws/1/L1"}));
    const AvatarImage stored = store->avatar("ws", "L1");
    EXPECT_EQ(stored.type, AvatarImage::png);
    EXPECT_EQ(stored.data.size(), 5);
    // The file name is the key with the type's extension, in the source's own avatars folder.
    EXPECT_EQ(text(store->avatarPath("ws", "L1").to_native()), (mRoot / "ws" / "avatars" / "L1.png").string());
}

TEST_F(ContactAvatars, ReplyImagesOfNoTypeAreIgnored)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr)});
    auto* ws = new TestSource("ws");
    // The request is made and answered, but an image of unknown type is neither saved nor told to
    // the listeners.
    ws->smallAvatar = image("a1", AvatarImage::unknown);
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    mClock.advance(250ms);
    EXPECT_EQ(requests(*ws), 1);
    EXPECT_TRUE(mTold.empty());
    EXPECT_TRUE(store->avatarPath("ws", "a1").empty());
}

TEST_F(ContactAvatars, APendingIdWhoseContactWentIsDroppedWithoutARequest)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr), pictured("ws", "2", "a2", nullptr)});
    auto* ws = new TestSource("ws");
    ws->script[TestSource::avatar].mode = TestSource::Mode::park;
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    // The refresh deletes contact 1.
    FilesystemStorage& storage = *store->blockStorage("ws");
    {
        // Held over copy, erase and store, so the block cannot change in between. The scope ends
        // before the clock moves, which releases the lock before the scheduled run reads the
        // storage.
        qor::thread::mutex::lock hold(storage.updateLock());
        qor::auto_ptr<Softphone::Contacts::ContactBlock> block = storage.copyBlock({0, 0});
        ASSERT_TRUE(block);
        ASSERT_EQ(block->contacts.size(), 2);
        // Finds contact 1 by its id, because the order of the contacts inside the block is not
        // assumed.
        block->contacts.erase(text(block->contacts[0].get("contactId").get_string()) == "1" ? 0 : 1);
        storage.beginUpdate();
        storage.storeBlock({0, 0}, std::move(*block));
        storage.endUpdate();
    }
    mClock.advance(200ms);
    // The run drops contact 1 and goes straight on to contact 2, so the one request falls in the
    // same run and not 200 ms later.
    EXPECT_EQ(requests(*ws), 1);
    EXPECT_EQ(text(ws->lastContact.get("contactId").get_string()), "2");
    EXPECT_TRUE(pending(*store, "ws").empty());
}

TEST_F(ContactAvatars, ARefusedRequestIsLoggedAndItsIdKept)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr), pictured("ws", "2", "a2", nullptr)});
    auto* ws = new TestSource("ws");
    ws->script[TestSource::avatar].mode = TestSource::Mode::refuse;
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    mClock.advance(200ms);
    // A refused request does not end the run: the next id is tried at once, so both are asked at
    // 200 ms.
    EXPECT_EQ(requests(*ws), 2);
    const std::string lines = log();
    EXPECT_NE(lines.find("queryAvatar FAILED for contact id 1, moving on...\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("queryAvatar FAILED for contact id 2, moving on...\n"), std::string::npos) << lines;
    EXPECT_EQ(pending(*store, "ws"), (std::vector<std::string>{"1", "2"}));
    // Tried again when the next refresh schedules the work.
    ws->script[TestSource::avatar].mode = TestSource::Mode::park;
    store->scheduleAvatarWork("ws");
    mClock.advance(200ms);
    // Two refused requests and one accepted make 3. The accepted one ends the run, so contact 2 is
    // left waiting.
    EXPECT_EQ(requests(*ws), 3);
    EXPECT_EQ(pending(*store, "ws"), (std::vector<std::string>{"2"}));
}

TEST_F(ContactAvatars, AFailedSaveStillTellsTheListeners)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr)});
    auto* ws = new TestSource("ws");
    ws->smallAvatar = image("a1");
    qor::auto_ptr<PersistentStorage> store = open({ws});
    // A file where the folder should be: the picture cannot be written.
    std::filesystem::create_directories(mRoot / "ws");
    // The temporary stream closes at the end of this statement, so the file stands in the folder's
    // place before the work is queued.
    std::ofstream(mRoot / "ws" / "avatars") << "x";
    refreshed(*store, "ws");
    mClock.advance(250ms);
    // The listener hears of the picture even though nothing was written, so a listener has to
    // expect that avatarPath is empty for the key it is told.
    EXPECT_EQ(mTold, (std::vector<std::string>{"ws/1/a1"}));
    EXPECT_TRUE(store->avatarPath("ws", "a1").empty());
}

TEST_F(ContactAvatars, KeysThatAreNoPlainFileNameNameNoPicture)
{
    // The stored key is a plain name, so the request goes out and it is the names in the reply
    // that are put to the test.
    mFiles.putAll({pictured("ws", "1", "ok", nullptr)});
    auto* ws = new TestSource("ws");
    ws->smallAvatar = image("../x");
    ws->largeAvatar = image("../../y", AvatarImage::png);
    qor::auto_ptr<PersistentStorage> store = open({ws});
    refreshed(*store, "ws");
    mClock.advance(250ms);
    EXPECT_EQ(requests(*ws), 1);
    // Joined to the folder ws/avatars, "../x" would land in ws and "../../y" one level above it,
    // so the whole tree is searched. The stem is compared because a saved picture gets an
    // extension.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mHome.root()))
        EXPECT_FALSE(entry.is_regular_file() && (entry.path().stem() == "x" || entry.path().stem() == "y"))
            << entry.path();
    // The last key is built with its length, since "a\0b" taken as a plain literal would end at
    // the zero byte and become the acceptable name "a".
    for (const std::string& key : {std::string("../x"), std::string(""), std::string("."), std::string(".."),
                                   std::string("a/b"), std::string("a\0b", 3)}) {
        const qor::array_const_ref<char> k(key.data(), int32_t(key.size()));
        EXPECT_TRUE(store->avatarPath("ws", k).empty()) << key;
        EXPECT_EQ(store->avatar("ws", k).type, AvatarImage::unknown) << key;
        EXPECT_FALSE(FilesystemStorage::isAvatarName(k)) << key;
    }
    EXPECT_NE(log().find("names avatar key \"../x\""), std::string::npos);
}

TEST_F(ContactAvatars, ARemovedSourceLeavesTheQueueAndADestroyedStoreRunsNothing)
{
    mFiles.putAll({pictured("ws", "1", "a1", nullptr), pictured("dav", "1", "d1", nullptr)});
    auto* ws = new TestSource("ws");
    auto* dav = new TestSource("dav");
    qor::auto_ptr<PersistentStorage> store = open({ws, dav});
    refreshed(*store, "ws");
    refreshed(*store, "dav");
    // The first list is empty and the second names the source to remove, so dav stays as it is.
    store->updateSources({}, {qor::string("ws")});
    // A removed source has no set at all, which is different from an empty one.
    EXPECT_EQ(store->pendingAvatars("ws"), nullptr);
    ASSERT_EQ(store->avatarQueue().size(), 1);
    EXPECT_EQ(text(store->avatarQueue()[0]), "dav");
    EXPECT_EQ(requests(*dav), 0);
    store.reset();
    // The run for dav was due 200 ms after it was scheduled. Moving the clock past that time shows
    // that the destroyed store's timer no longer fires.
    mClock.advance(1s);
    EXPECT_TRUE(mTold.empty()) << "the scheduled run went with the store";
}
} // namespace
