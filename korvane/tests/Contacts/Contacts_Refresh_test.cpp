// The store's refresh of a source: the layout from the count, the three questions in turn, what is fetched and
// stored and how it is prepared, the listeners, the damping of a source that keeps changing, and sources that
// answer late, twice, from inside the call, with another layout or not at all.
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "CountryCode_TestDetector.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockChecksums;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::ContactBlockIds;
using Softphone::Contacts::ContactBlockSet;
using Softphone::Contacts::FilesystemStorage;
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::Source::RequestResult;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;
using Base = Softphone::Contacts::Source::Base;
using namespace std::chrono_literals;

// Copies by pointer and length, so the value needs no terminating zero. The result is a
// std::string, which the assertions can compare with literals and print on failure.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Runs the loop until it reports nothing left to dispatch, so work queued by a handler during the
// run is handled too. Tests call it after each trigger because the store acts on a source's
// answers from the loop.
void drain()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// A contact placed in block `value` of a 2-bit layout by its checksum, whose last digits tell versions apart.
qor::json::dict person(const std::string& id, uint32_t value, int version = 0)
{
    // The block value sits in the top two bits of the first byte: value 3 shifted by 6 is 0xC0, so
    // the checksum starts with "C0", and value 1 gives "40". The value must stay within 0 to 3,
    // since 4 would need a third digit and shift the rest. Version 2 ends the text with "00000002"
    // and leaves the block unchanged.
    const qor::string checksum =
        qor::formatted("%{02X}%{06X}%{08X}", value << 6, std::hash<std::string>{}(id)&0xFFFFFF, uint32_t(version));
    return qor::json::dict{{"contactId", id.c_str()}, {"fname", id.c_str()}, {"checksum", checksum}};
}

// 25 contacts in each of the blocks 0-2 and `inThree` in block 3: a 2-bit source from 75 on.
std::vector<qor::json::dict> fourBlocks(int inThree)
{
    // Blocks follow one another in the vector, and tests rely on these positions: index 0 is
    // "b0-0", index 30 is "b1-5", and the contacts of block 3 start at index 75. With 75 to 124
    // contacts in all the layout has 2 bits, so inThree may be 0 to 49.
    std::vector<qor::json::dict> out;
    for (uint32_t value = 0; value < 3; ++value)
        for (int i = 0; i < 25; ++i)
            out.push_back(person("b" + std::to_string(value) + "-" + std::to_string(i), value));
    for (int i = 0; i < inThree; ++i)
        out.push_back(person("b3-" + std::to_string(i), 3));
    return out;
}

// Gives the ids as "value:bits" in the order of the set, so "3:2" is block 3 of the 2-bit layout.
std::vector<std::string> idsOf(const ContactBlockIds& ids)
{
    std::vector<std::string> out;
    for (const ContactBlockId& id : ids)
        out.push_back(text(id.toString()));
    return out;
}

// Counts the recorded calls with exactly this name since the list was last cleared, so the
// question asked when the store was opened is included unless a test clears it.
int countOf(const TestSource& source, const char* call)
{
    return int(std::count(source.calls.begin(), source.calls.end(), call));
}

// Fixture whose stores report back into its own members. The listener and the activity check both
// capture this, so a store must not outlive the fixture; the tests hold their stores in locals.
class SourceRefresh : public Softphone::Contacts::test::StoreTest
{
protected:
    // One entry for each time the listener is told, in order, so a repeated id means a repeated
    // notification.
    std::vector<std::string> mHeard;
    // The store's check reads this whenever it is called, so a test can change it while a store is
    // open.
    bool mActive = true;

    // The store takes ownership of the source, and the caller's raw pointer is good only while the
    // store keeps that source. The detector is passed as a plain pointer and must outlive the
    // store. On return the source has already been asked for its count, but nothing is stored
    // until the loop runs. The last constructor argument, 25, is the block size the layouts in
    // these tests are worked out with.
    qor::auto_ptr<PersistentStorage> open(TestSource* source, Softphone::CountryCode::Detector* detector = nullptr)
    {
        Storage::Sources owned;
        owned.push_back(qor::auto_ptr<Base>(source));
        qor::auto_ptr<PersistentStorage> store(new PersistentStorage(
            std::move(owned), mFiles.folder(), mFiles.sortOrder, mFiles.storageLocale, detector, 25));
        // Added before anyone runs the loop, so the end of the very first refresh is heard as
        // well.
        store->addContactsListener(this, [this](const qor::string& id) { mHeard.push_back(text(id)); });
        store->setApplicationActiveCheck([this] { return mActive; });
        return store;
    }

    // A store whose source "ws" already holds the contacts, as one finished refresh leaves them, and whose avatar
    // work has run. No other store may be open.
    qor::auto_ptr<PersistentStorage> refreshed(TestSource*& source, std::vector<qor::json::dict> contacts)
    {
        // Starts from an empty folder, so that nothing stored by an earlier case is loaded and the
        // first refresh takes the path without stored blocks.
        std::filesystem::remove_all(mRoot);
        source = new TestSource("ws");
        for (qor::json::dict& contact : contacts)
            source->contacts.push_back(std::move(contact));
        qor::auto_ptr<PersistentStorage> store = open(source);
        // There is no drain() here: moving the clock on by the avatar delay lets the queued
        // refresh finish and then the avatar work that it scheduled.
        mClock.advance(PersistentStorage::avatarDelayMs * 1ms);
        // Clears what was recorded so far, so that a test sees only the calls, notifications and
        // log lines of its own refresh.
        source->calls.clear();
        mHeard.clear();
        mLog.clear();
        return store;
    }
};

TEST(SourceRefreshLayout, BitsFollowTheCountUpToSixteen)
{
    // The expected values fit this rule: divide the count by 25, rounding down, and take the
    // fewest bits that number that many blocks. 74 gives 2 and so 1 bit, 75 gives 3 and so 2 bits,
    // 125 gives 5 and so 3 bits. 1638400 gives 65536, exactly 16 bits; larger counts stay at 16,
    // and a negative count gives 0.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 0},   {49, 0},      {50, 1}, {74, 1},       {75, 2},       {124, 2},      {125, 3},
        {224, 3}, {100000, 12}, {-5, 0}, {1638400, 16}, {1638425, 16}, {2000000, 16}, {2147483647, 16},
    };
    for (const auto& [count, bits] : cases)
        EXPECT_EQ(PersistentStorage::layoutBits(count, 25), bits) << count;
}

TEST_F(SourceRefresh, AFirstRefreshAsksForEveryBlockAndStoresThemPrepared)
{
    auto* ws = new TestSource("ws");
    for (qor::json::dict& contact : fourBlocks(5))
        ws->contacts.push_back(std::move(contact));
    qor::auto_ptr<PersistentStorage> store = open(ws);
    drain();

    // The checksums question is missing because nothing is stored yet that could be compared; the
    // store goes from the count straight to the blocks.
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactBlocks"}));
    // 80 contacts make 3 full blocks of 25, which needs 2 bits, and with 2 bits there are four
    // block ids to ask for.
    EXPECT_EQ(idsOf(ws->lastIds), (std::vector<std::string>{"0:2", "1:2", "2:2", "3:2"}));
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
    EXPECT_EQ(store->blockBits("ws"), 2);
    EXPECT_EQ(store->contactCount("ws"), 80);
    const qor::json::dict* stored = store->contactById("ws", "b3-4");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->get("src").get_string()), "ws");
    // The contact has no name part but "fname", and its sort key is that text followed by a
    // vertical tab.
    EXPECT_EQ(text(stored->get("sortKey").get_string()), "b3-4\v");
    EXPECT_NE(log().find("PersistentStorage::onContactsReceived, 4 blocks\n"), std::string::npos) << log();
}

TEST_F(SourceRefresh, ACountOfZeroClearsTheStorage)
{
    // Layout 0: cleared and told, nothing more asked.
    TestSource* ws = nullptr;
    // Two contacts give layout 0, so both land in the single block 0:0 although their checksums
    // start with different bits.
    qor::auto_ptr<PersistentStorage> store = refreshed(ws, {person("a", 0), person("b", 1)});
    ASSERT_EQ(store->contactCount("ws"), 2);
    ws->contacts.clear();
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(store->contactCount("ws"), 0);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount"}));

    // Layout 2: cleared, then the checksums of layout 0 are asked for; their empty answer tells the listeners.
    store = {};
    // The previous store had to be released first, because refreshed() deletes the folder that it
    // works in. The 80 contacts give 2 bits here, so a count of 0 now means a change of layout,
    // unlike in the first half.
    store = refreshed(ws, fourBlocks(5));
    ASSERT_EQ(store->blockBits("ws"), 2);
    ws->contacts.clear();
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(store->contactCount("ws"), 0);
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactChecksums"}));
    // These are the ids of the checksums question: the layout was already switched to 0 bits when
    // it was asked. What the store sends as known is a single entry for that block, with no
    // checksum text.
    EXPECT_EQ(idsOf(ws->lastIds), (std::vector<std::string>{"0:0"}));
    ASSERT_EQ(ws->lastKnown.size(), 1);
    EXPECT_EQ(text(ws->lastKnown.at(0).key.toString()), "0:0");
    EXPECT_EQ(text(ws->lastKnown.at(0).value), "");
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
}

TEST_F(SourceRefresh, UnchangedChecksumsFetchNothingButScheduleAvatars)
{
    std::vector<qor::json::dict> contacts = fourBlocks(5);
    // Index 0 is "b0-0", the only contact with an avatar, so exactly one entry can turn up in the
    // queue.
    contacts[0]["avatar"] = qor::json::value("PIC0");
    TestSource* ws = nullptr;
    qor::auto_ptr<PersistentStorage> store = refreshed(ws, std::move(contacts));
    ASSERT_NE(store->pendingAvatars("ws"), nullptr);
    ASSERT_TRUE(store->pendingAvatars("ws")->empty()) << "asked for once already";
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactChecksums"}));
    EXPECT_TRUE(mHeard.empty());
    // A refresh that finds all checksums equal still queues the avatar again, although it had been
    // asked for once and the pending set was empty before.
    EXPECT_EQ(store->avatarQueue().size(), 1);
    EXPECT_TRUE(store->pendingAvatars("ws")->contains(qor::string("b0-0")));
    const std::string logged = log();
    EXPECT_NE(logged.find("*** checksums received from source ws ***\n"), std::string::npos);
    EXPECT_NE(logged.find("*** checksums ***\n"), std::string::npos);
}

TEST_F(SourceRefresh, ReplyResults)
{
    // One scripted result for one of the three questions, with what the store holds and whom it
    // asked afterwards. Comparing the whole list of calls shows at which question the refresh
    // ended.
    struct Case
    {
        const char* name;
        TestSource::Query kind;
        int32_t result;
        // With one contact added in block 1 at the source.
        int storedAfter;
        // Number of notifications expected from this one refresh.
        size_t told;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"count unauthorized", TestSource::count, RequestResult::unauthorized, 80, 0, {"queryTotalContactCount"}},
        {"count failed", TestSource::count, RequestResult::failure, 80, 0, {"queryTotalContactCount"}},
        // Used like a success, though it carries no checksums: only the listeners hear of it.
        {"checksums failed",
         TestSource::checksums,
         RequestResult::failure,
         80,
         1,
         {"queryTotalContactCount", "queryContactChecksums"}},
        {"blocks failed, dropped",
         TestSource::blocks,
         RequestResult::failure,
         80,
         0,
         {"queryTotalContactCount", "queryContactChecksums", "queryContactBlocks"}},
        // Used, but empty: the stored contacts stay.
        {"blocks unauthorized",
         TestSource::blocks,
         RequestResult::unauthorized,
         80,
         1,
         {"queryTotalContactCount", "queryContactChecksums", "queryContactBlocks"}},
        {"all succeed",
         TestSource::blocks,
         RequestResult::success,
         81,
         1,
         {"queryTotalContactCount", "queryContactChecksums", "queryContactBlocks"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSource* ws = nullptr;
        qor::auto_ptr<PersistentStorage> store = refreshed(ws, fourBlocks(5));
        // Brings the count to 81, which keeps 2 bits, so the checksums differ for block 1 alone. A
        // stored count of 81 afterwards means that block was replaced, and 80 that it was not.
        ws->contacts.push_back(person("new", 1));
        // Set after refreshed() has returned, so that the first refresh succeeds and only the
        // second one meets this result.
        ws->script[c.kind].result = c.result;
        store->refreshSource("ws");
        drain();
        EXPECT_EQ(ws->calls, c.calls);
        EXPECT_EQ(store->contactCount("ws"), c.storedAfter);
        EXPECT_EQ(store->blockBits("ws"), 2);
        EXPECT_EQ(mHeard.size(), c.told);
    }
}

TEST_F(SourceRefresh, AListedBlockTheStorageLacksIsFetched)
{
    TestSource* ws = nullptr;
    // 75 contacts are just enough for 2 bits while block 3 stays empty. The added contact makes
    // 76, so the layout holds and block 3 is the only difference.
    qor::auto_ptr<PersistentStorage> store = refreshed(ws, fourBlocks(0));
    ASSERT_EQ(store->blockBits("ws"), 2);
    ws->contacts.push_back(person("late", 3));
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(idsOf(ws->lastIds), (std::vector<std::string>{"3:2"}));
    EXPECT_NE(log().find("3:2: source "), std::string::npos);
    // The log names the source's checksum and shows the storage side as nullptr, which tells a
    // block with no stored checksum apart from one whose checksum differs.
    EXPECT_NE(log().find(", storage nullptr\n"), std::string::npos) << log();
    EXPECT_NE(store->contactById("ws", "late"), nullptr);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
}

TEST_F(SourceRefresh, ABlockWhoseLastContactsWentIsEmptied)
{
    TestSource* ws = nullptr;
    qor::auto_ptr<PersistentStorage> store = refreshed(ws, fourBlocks(5));
    ASSERT_NE(store->contactById("ws", "b3-0"), nullptr);
    // Cuts off exactly the five contacts of block 3. The 75 that remain still give 2 bits; one
    // fewer would change the layout and the test would no longer be about a single block.
    ws->contacts.resize(75);
    store->refreshSource("ws");
    drain();
    // The emptied block is asked for like a changed one, and the answer is what removes its
    // contacts from the storage.
    EXPECT_EQ(idsOf(ws->lastIds), (std::vector<std::string>{"3:2"}));
    EXPECT_EQ(store->contactById("ws", "b3-0"), nullptr);
    EXPECT_EQ(store->contactCount("ws"), 75);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));

    // Both sides now agree that the block is empty: the next refresh fetches nothing.
    ws->calls.clear();
    mHeard.clear();
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactChecksums"}));
    EXPECT_TRUE(mHeard.empty());

    // A block the checksums list but the blocks answer lacks keeps its stored version.
    ws->contacts[30] = person("b1-5", 1, 2);
    // Index 30 is "b1-5". The new version digits alter the checksum, so block 1 is fetched, and
    // the new name would show if that version had been stored.
    ws->contacts[30]["fname"] = qor::json::value("Changed");
    // The prepared answer holds every block except the one that will be asked for, while the
    // checksums still report block 1 as changed.
    ContactBlockSet others = ws->divide(ContactBlockId::allForBits(2));
    others.remove(ContactBlockId{1, 2});
    ws->blocksPayload = std::move(others);
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(idsOf(ws->lastIds), (std::vector<std::string>{"1:2"}));
    ASSERT_NE(store->contactById("ws", "b1-5"), nullptr);
    EXPECT_EQ(text(store->contactById("ws", "b1-5")->get("fname").get_string()), "b1-5");
}

TEST_F(SourceRefresh, BlocksAnswers)
{
    // A block with an unusable contact id is left out whole; the others are stored.
    auto* ws = new TestSource("ws");
    ContactBlockSet blocks;
    // Indexed by block value; the entries for blocks 1 and 2 are never read and only keep the
    // positions right.
    const std::vector<qor::json::value> contactIds = {qor::json::value("fine"), qor::json::value(), qor::json::value(),
                                                      qor::json::value("")};
    for (uint32_t value = 0; value < 4; ++value) {
        qor::auto_ptr<ContactBlock>& block = blocks[ContactBlockId{value, 2}];
        block.reset(new ContactBlock);
        qor::json::dict good{{"contactId", qor::formatted("ok%{}", value)}};
        qor::json::dict odd{{"fname", "x"}};
        // The second contact has a number as its id in block 2 and none at all in block 1. Block 0
        // gets the usable "fine" and block 3 an empty string.
        if (value == 2)
            odd["contactId"].as_int64() = 5;
        else if (value != 1)
            odd["contactId"] = contactIds[value];
        block->contacts.push_back(std::move(good));
        block->contacts.push_back(std::move(odd));
    }
    blocks.updateChecksums(false);
    ws->blocksPayload = std::move(blocks);
    // 100 contacts give 4 blocks of 25 and so 2 bits, which must match the ids built by hand
    // above. The four blocks hold fewer contacts than that, and the count serves only to choose
    // the layout.
    ws->countPayload = 100;
    qor::auto_ptr<PersistentStorage> store = open(ws);
    drain();
    // Only block 0 survives, with "ok0" and "fine". The contacts "ok1" to "ok3" are valid
    // themselves but are lost with the neighbour in their block.
    EXPECT_EQ(store->contactCount("ws"), 2);
    EXPECT_NE(store->contactById("ws", "ok0"), nullptr);
    EXPECT_NE(store->contactById("ws", "fine"), nullptr);
    EXPECT_EQ(store->contactById("ws", "ok1"), nullptr);
    EXPECT_EQ(store->contactById("ws", "ok3"), nullptr);

    // Blocks not asked for are stored too, when they differ from the stored ones.
    TestSource* source = nullptr;
    store = {};
    store = refreshed(source, fourBlocks(5));
    source->contacts.push_back(person("asked", 1));
    // The extra contact goes into the prepared answer and not into the source's own list, so the
    // checksums agree for block 2 and only block 1 is asked for. The block checksums are renewed
    // after the change so that block 2 of the answer differs from the stored one.
    ContactBlockSet more = source->divide(ContactBlockId::allForBits(2));
    more[ContactBlockId{2, 2}]->contacts.push_back(person("unasked", 2));
    more.updateChecksums(false);
    source->blocksPayload = std::move(more);
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(idsOf(source->lastIds), (std::vector<std::string>{"1:2"}));
    EXPECT_NE(store->contactById("ws", "asked"), nullptr);
    EXPECT_NE(store->contactById("ws", "unasked"), nullptr);

    // Blocks of another layout clear the storage, tell the listeners and start again, here from nothing stored.
    source->calls.clear();
    mHeard.clear();
    // The source now lists 82 contacts: the 80, "asked" and "again". That count gives 2 bits, so
    // the 1-bit blocks prepared next do not fit the layout in use.
    source->contacts.push_back(person("again", 1));
    source->blocksPayload = source->divide(ContactBlockId::allForBits(1));
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(source->calls,
              (std::vector<std::string>{"queryTotalContactCount", "queryContactChecksums", "queryContactBlocks",
                                        "queryTotalContactCount", "queryContactBlocks"}));
    // Told once for the clearing and once for the blocks stored afterwards.
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws", "ws"}));
    EXPECT_EQ(store->blockBits("ws"), 1);
    // "unasked" was never in the source's list, so it is gone after the clearing and the total is
    // 82, not 83.
    EXPECT_EQ(store->contactCount("ws"), 82);
}

TEST_F(SourceRefresh, ReceivedContactsArePrepared)
{
    // A contact as the source sends it and as the store must hold it. Members of the wrong kind
    // are replaced rather than refused: a numeric checksum becomes an empty text, and entries that
    // are no list become an empty list.
    struct Case
    {
        const char* contact;
        const char* stored;
    };
    // Each contact is stored with "sortKey" and "src" as well; only the other members are compared.
    const std::vector<Case> cases = {
        {R"({"contactId":"1","checksum":5})", R"({"checksum":"","contactEntries":[],"contactId":"1"})"},
        {R"({"contactId":"2","checksum":"AB","contactEntries":[{"type":"tel","uri":"0301234567"}]})",
         R"({"checksum":"AB","contactEntries":[{"curi":"+49301234567","type":"tel","uri":"0301234567"}],)"
         R"("contactId":"2"})"},
        {R"({"contactId":"3","contactEntries":[{"type":"tel","uri":"777","curi":"old"},{"type":"tel","uri":"778"}]})",
         R"({"checksum":"","contactEntries":[{"curi":"old","type":"tel","uri":"777"},{"type":"tel","uri":"778"}],)"
         R"("contactId":"3"})"},
        {R"({"contactId":"4","contactEntries":[{"type":"email","uri":"a@b.example"}]})",
         R"({"checksum":"","contactEntries":[{"curi":"a@b.example","type":"email","uri":"a@b.example"}],)"
         R"("contactId":"4"})"},
        {R"({"contactId":"5","contactEntries":[{"uri":7},{"type":"tel"},7]})",
         R"({"checksum":"","contactEntries":[{"curi":"","type":null,"uri":""},{"type":"tel","uri":""},)"
         R"({"curi":"","type":null,"uri":""}],"contactId":"5"})"},
        {R"({"contactId":"6","src":"other","contactEntries":"none"})",
         R"({"checksum":"","contactEntries":[],"contactId":"6"})"},
    };
    // The table knows one number. That is why "0301234567" gains a "curi", "778" is stored without
    // one, and "777" keeps the "curi" it came with. It is declared before the store so that it is
    // destroyed after it.
    Softphone::CountryCode::test::TableDetector detector(
        std::map<std::string, std::string>{{"0301234567", "+49301234567"}});
    auto* ws = new TestSource("ws");
    ContactBlockSet blocks;
    // All cases travel in the one block of layout 0, so each contact must be usable enough not to
    // cost the others their place.
    blocks[ContactBlockId{0, 0}].reset(new ContactBlock);
    for (const Case& c : cases) {
        qor::json::value parsed;
        ASSERT_TRUE(parsed.parse(c.contact)) << c.contact;
        blocks[ContactBlockId{0, 0}]->contacts.push_back(parsed.as_dict());
    }
    ws->blocksPayload = std::move(blocks);
    qor::auto_ptr<PersistentStorage> store = open(ws, &detector);
    drain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact);
        qor::json::value expected;
        ASSERT_TRUE(expected.parse(c.stored)) << c.stored;
        const qor::json::value& contactId = expected.get_dict().get("contactId");
        const qor::json::dict* stored = store->contactById("ws", contactId.get_string());
        ASSERT_NE(stored, nullptr);
        // Works on a copy, because the members are changed below and the pointer leads to the
        // store's own contact.
        qor::json::dict compared(*stored);
        EXPECT_EQ(text(compared.get("src").get_string()), "ws");
        EXPECT_EQ(compared.get("sortKey").kind(), qor::json::value_kind::string);
        // The two added members are set to null here and created as null on the expected side, so
        // that both have the same keys and their values play no part in the comparison.
        for (const char* added : {"src", "sortKey"})
            if (qor::json::value* member = compared.find(added))
                member->reset();
        qor::json::dict wanted(expected.get_dict());
        wanted["src"];
        wanted["sortKey"];
        EXPECT_TRUE(compared == wanted) << text(qor::json::writer(compared, "").text());
    }
}

TEST_F(SourceRefresh, TheThrottleDampsASourceThatKeepsChanging)
{
    // The events run after the refresh from opening has finished. The expected values are the
    // throttle's state afterwards and the number of count questions.
    struct Case
    {
        const char* name;
        std::function<void(PersistentStorage&, TestSource&)> events;
        bool pending;
        int32_t changes;
        // Includes the question asked at opening, so 1 means that the events caused no refresh at
        // all.
        int counts;
        const char* logged;
    };
    // The loop runs after each report, so one refresh can finish before the next report arrives.
    // Five reports therefore give 1 + 4 = 5 count questions, with the fifth report recorded but
    // not followed.
    const auto reports = [](TestSource& source, int n) {
        for (int i = 0; i < n; ++i) {
            source.notifyContactsChanged(true);
            drain();
        }
    };
    const std::vector<Case> cases = {
        {"four reports refresh, the fifth is ignored", [&](PersistentStorage&, TestSource& s) { reports(s, 5); }, true,
         5, 5, "Contact Source \"ws\" keeps changing, ignoring refresh\n"},
        {"a report while the count is asked restarts at the count",
         [&](PersistentStorage&, TestSource& s) {
             // Delays the answer so that the second report finds the question still open. The
             // total is 3: the opening, the first report, and the restart caused by the second.
             s.script[TestSource::count].delayTurns = 2;
             s.notifyContactsChanged(false);
             s.notifyContactsChanged(false);
             drain();
             drain();
         },
         false, 2, 3, nullptr},
        {"a reply with five changes is used",
         [&](PersistentStorage&, TestSource& s) {
             // The first report leaves its count question open, and the five that follow are only
             // recorded, making 6 changes. The released answer is still used, but no further
             // question is asked, so the total stays at 2 and the throttle stays pending.
             s.script[TestSource::count].mode = TestSource::Mode::park;
             reports(s, 1);
             reports(s, 5);
             s.release(TestSource::count);
             drain();
         },
         true, 6, 2, "Contact Source \"ws\" keeps changing, stopping updates\n"},
        {"inactive: only recorded",
         [&](PersistentStorage&, TestSource& s) {
             mActive = false;
             reports(s, 2);
         },
         true, 2, 1, "Application not in foreground, ignoring refresh\n"},
        {"resumed after that: one refresh",
         [&](PersistentStorage& store, TestSource& s) {
             // Seven reports are more than the limit, yet resuming sets the changes back to 0 and
             // refreshes once, however many reports came in before.
             mActive = false;
             reports(s, 7);
             mActive = true;
             store.resumeSources();
             drain();
         },
         false, 0, 2, nullptr},
        {"refreshSource resets first",
         [&](PersistentStorage& store, TestSource& s) {
             // Four reports bring the total to 5 questions, and the explicit refresh makes 6. The
             // change count ends at 1 because the refresh resets it and then counts itself.
             reports(s, 4);
             store.refreshSource("ws");
             drain();
         },
         false, 1, 6, nullptr},
        {"logout clears without a refresh",
         [&](PersistentStorage& store, TestSource& s) {
             mActive = false;
             reports(s, 3);
             store.logoutSource("ws");
             drain();
         },
         false, 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mRoot);
        // An earlier case may have left this false, in which case opening would not start from an
        // active application.
        mActive = true;
        mLog.clear();
        auto* ws = new TestSource("ws");
        ws->contacts.push_back(person("a", 0));
        qor::auto_ptr<PersistentStorage> store = open(ws);
        drain();
        c.events(*store, *ws);
        const PersistentStorage::RefreshThrottle* throttle = store->throttle("ws");
        ASSERT_NE(throttle, nullptr);
        EXPECT_EQ(throttle->pending, c.pending);
        EXPECT_EQ(throttle->changes, c.changes);
        EXPECT_EQ(countOf(*ws, "queryTotalContactCount"), c.counts);
        // A null text means that the case expects no particular log line.
        if (c.logged) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        }
    }
}

TEST_F(SourceRefresh, AnAnswerFromInsideTheCallWaitsForTheLoop)
{
    auto* ws = new TestSource("ws");
    for (qor::json::dict& contact : fourBlocks(5))
        ws->contacts.push_back(std::move(contact));
    // The checksums mode is set for completeness of the three kinds; with nothing stored that
    // question is not reached here.
    for (TestSource::Query kind : {TestSource::count, TestSource::checksums, TestSource::blocks})
        ws->script[kind].mode = TestSource::Mode::answerInside;
    qor::auto_ptr<PersistentStorage> store = open(ws);
    // The count was already answered inside the call, but the store has not acted on it: no second
    // question and no contacts before the loop runs.
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount"}));
    EXPECT_EQ(store->contactCount("ws"), 0);
    drain();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactBlocks"}));
    EXPECT_EQ(store->contactCount("ws"), 80);
    // An answer that arrives early and is handled later still counts as the first one.
    EXPECT_EQ(store->repeatedAnswers(), 0);
}

TEST_F(SourceRefresh, ASecondAnswerIsDroppedAndCounted)
{
    auto* ws = new TestSource("ws");
    ws->contacts.push_back(person("a", 0));
    ws->script[TestSource::count].mode = TestSource::Mode::answerTwice;
    ws->script[TestSource::blocks].mode = TestSource::Mode::answerTwice;
    qor::auto_ptr<PersistentStorage> store = open(ws);
    drain();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount", "queryContactBlocks"}));
    // One surplus answer for the count and one for the blocks. Neither starts a further question
    // or a second notification.
    EXPECT_EQ(store->repeatedAnswers(), 2);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
    EXPECT_EQ(store->contactCount("ws"), 1);
}

TEST_F(SourceRefresh, ASourceThatNeverAnswersOnlyCollectsReports)
{
    auto* ws = new TestSource("ws");
    ws->script[TestSource::count].mode = TestSource::Mode::park;
    qor::auto_ptr<PersistentStorage> store = open(ws);
    // While the count question is open, reports add to the changes but do not ask again, not even
    // the first few that would otherwise refresh.
    for (int i = 0; i < 7; ++i)
        ws->notifyContactsChanged(true);
    drain();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"queryTotalContactCount"}));
    EXPECT_TRUE(store->throttle("ws")->pending);
    EXPECT_EQ(store->throttle("ws")->changes, 7);
    // Resuming clears the recorded changes, yet the open question is kept and not repeated, so the
    // source is still asked just once.
    store->resumeSources();
    EXPECT_EQ(store->throttle("ws")->changes, 0);
    EXPECT_EQ(countOf(*ws, "queryTotalContactCount"), 1);
}

TEST_F(SourceRefresh, RepliesForARemovedSourceOrAGoneStoreAreFreed)
{
    TestSource* ws = nullptr;
    qor::auto_ptr<PersistentStorage> store = refreshed(ws, {person("a", 0)});
    ws->script[TestSource::checksums].mode = TestSource::Mode::park;
    store->refreshSource("ws");
    drain();
    // Moves the callback into the test, so that it can be called after the source has been
    // removed. From the removal on, the ws pointer must not be used.
    Base::ChecksumsCallback checksums = ws->takeParkedChecksums();
    ASSERT_TRUE(checksums);
    store->updateSources({}, {qor::string("ws")});
    mHeard.clear();
    qor::auto_ptr<ContactBlockChecksums> late(new ContactBlockChecksums);
    late->set(ContactBlockId{0, 0}, qor::string("X"));
    // This checksum differs from the stored one and would normally lead to a fetch. With the
    // source gone it tells nobody, and it is not counted as a repeated answer either.
    checksums(nullptr, RequestResult{RequestResult::success}, std::move(late));
    EXPECT_TRUE(mHeard.empty());
    EXPECT_EQ(store->repeatedAnswers(), 0);

    auto* again = new TestSource("ws");
    // Must be set before the source is added, because adding it asks for the count at once,
    // without a run of the loop.
    again->script[TestSource::count].mode = TestSource::Mode::park;
    Storage::Sources added;
    added.push_back(qor::auto_ptr<Base>(again));
    store->updateSources(std::move(added), {});
    Base::CountCallback count = again->takeParkedCount();
    ASSERT_TRUE(count);
    store = {};
    // The store no longer exists, so the callback must cope without it. The loop runs once more to
    // let anything the call may have queued take its turn.
    count(nullptr, RequestResult{RequestResult::success}, 1);
    drain();
}

TEST_F(SourceRefresh, OneChangedContactOfAHundredThousandStoresOneBlock)
{
    auto* ws = new TestSource("ws");
    for (int32_t i = 0; i < 100000; ++i) {
        // Multiplying by an odd number modulo 2^64 maps different inputs to different results, so
        // no two contacts share a checksum. The products vary in their leading digits, which
        // spreads the contacts over the blocks.
        const uint64_t spread = uint64_t(i) * uint64_t(0x9E3779B97F4A7C15);
        ws->contacts.push_back(qor::json::dict{{"contactId", qor::formatted("c%{}", i)},
                                               {"fname", qor::formatted("First %{}", i)},
                                               {"checksum", qor::formatted("%{016X}", spread)}});
    }
    qor::auto_ptr<PersistentStorage> store = open(ws);
    drain();
    ASSERT_EQ(store->contactCount("ws"), 100000);
    // 100000 / 25 = 4000 blocks, which needs 12 bits, or 4096 ids.
    ASSERT_EQ(store->blockBits("ws"), 12);

    int blocksWritten = 0;
    int indexesReplaced = 0;
    // Installed after the first refresh, so the thousands of blocks written then are not counted.
    // Each comparison adds 1 or 0.
    store->blockStorage("ws")->setUpdateStepHook([&](FilesystemStorage::UpdateStep step) {
        blocksWritten += step == FilesystemStorage::UpdateStep::blockWritten;
        indexesReplaced += step == FilesystemStorage::UpdateStep::directReplaced;
    });
    // The same block: only the checksum's last digit moves.
    qor::json::dict& changed = ws->contacts[4711];
    changed["fname"] = qor::json::value("Renamed");
    qor::string checksum = changed.get("checksum").get_string();
    // Index 15 is the last of the 16 hex digits, while a 12-bit layout takes the block from the
    // first three. The digit becomes '1' if it was '0' and '0' otherwise, so it changes whatever
    // it was.
    checksum[15] = checksum[15] == '0' ? '1' : '0';
    changed["checksum"] = qor::json::value(checksum);
    ws->calls.clear();
    mHeard.clear();
    store->refreshSource("ws");
    drain();
    EXPECT_EQ(ws->calls,
              (std::vector<std::string>{"queryTotalContactCount", "queryContactChecksums", "queryContactBlocks"}));
    EXPECT_EQ(ws->lastIds.size(), 1);
    // One block file and one replaced index for one changed contact: the cost of storing follows
    // the blocks that changed and not the size of the source.
    EXPECT_EQ(blocksWritten, 1);
    EXPECT_EQ(indexesReplaced, 1);
    EXPECT_EQ(text(store->contactById("ws", "c4711")->get("fname").get_string()), "Renamed");
    EXPECT_EQ(mHeard, (std::vector<std::string>{"ws"}));
}
} // namespace
