// Listing stored contacts: sort keys, alphabet sections, pages of the sort-key order with and without a filter, and
// the walk block by block, over block files written as a finished refresh leaves them.
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Softphone::Contacts::AlphabetSection;
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::ContactNormalizer;
using Softphone::Contacts::ContactRange;
using Softphone::Contacts::FilesystemStorage;
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::test::StoreFiles;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string idOf(const qor::json::dict& contact)
{
    return text(Softphone::Contacts::textValue(contact, "contactId"));
}

qor::json::dict parsed(const char* json)
{
    qor::json::value value;
    EXPECT_TRUE(value.parse(json)) << json;
    return value.as_dict();
}

qor::json::dict named(const std::string& source, const std::string& id, const std::string& displayName)
{
    return qor::json::dict{{"src", source.c_str()}, {"contactId", id.c_str()}, {"displayName", displayName.c_str()}};
}

// "C000", "C001", ...: the sort-key order is the number order.
std::vector<qor::json::dict> numbered(const std::string& source, int count)
{
    std::vector<qor::json::dict> out;
    for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "C%03d", i);
        out.push_back(named(source, id, id));
    }
    return out;
}

// The ids a range yields, walked from begin to end; at most `limit` steps.
std::vector<std::string> walk(ContactRange& range, int limit = 100000)
{
    std::vector<std::string> out;
    while (!range.begin.equals(range.end) && int(out.size()) < limit) {
        out.push_back(idOf(range.begin.current()));
        range.begin.next();
    }
    return out;
}

const PersistentStorage::IndexIterator& indexed(const ContactRange& range)
{
    return dynamic_cast<const PersistentStorage::IndexIterator&>(*range.begin.impl());
}

struct IdLess
{
    bool operator()(ContactBlockId a, ContactBlockId b) const
    {
        return Softphone::Contacts::ContactBlockIdOrder::less(a, b);
    }
};
using Blocks = std::map<ContactBlockId, ContactBlock, IdLess>;

class ContactIteration : public testing::Test
{
protected:
    qor::message_loop mLoop;
    qor::test::temp_folder mHome;
    std::filesystem::path mRoot = mHome.root() / "contacts";
    StoreFiles mFiles{PreferenceKeys::test::pathOf(mRoot)};

    // Writes the blocks as they stand, with their sort keys, into the source's folder.
    void writeBlocks(const std::string& source, Blocks blocks)
    {
        qor::wstring folder;
        for (char c : source)
            folder.push_back(char16_t(c));
        FilesystemStorage storage(mFiles.folder() / folder, mFiles.storageLocale, "en-US");
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.clear();
        storage.beginUpdate();
        for (auto& [id, block] : blocks) {
            for (qor::json::dict& contact : block.contacts)
                contact["sortKey"] = qor::json::value(ContactNormalizer::sortKey(contact, true));
            block.computeChecksum(true);
            storage.storeBlock(id, std::move(block));
        }
        storage.endUpdate();
    }
};

TEST_F(ContactIteration, SortKeys)
{
    const struct
    {
        const char* order;
        qor::json::dict record;
        const char* key;
    } cases[] = {
        {"firstLast", {{"fnamePhonetic", "an"}, {"fname", "Ann"}, {"lname", "Lee"}, {"mname", "M"}}, "an\vAnn\vLee\v"},
        {"firstLast", {{"fname", "Ann"}, {"lname", "Lee"}, {"company", "Acme"}}, "Ann\vLee\vAcme\v"},
        {"lastFirst",
         {{"fname", "Ann"}, {"lname", "Lee"}, {"company", "Acme"}, {"mnamePhonetic", "m"}},
         "Lee\vAnn\vAcme\v"},
        {"bogus", {{"fname", "Ann"}, {"lnamePhonetic", "li"}, {"lname", "Lee"}}, "li\vLee\vAnn\v"},
        {"lastFirst", {{"displayName", "Bob"}}, "Bob"},
        {"lastFirst", {{"fname", ""}, {"displayName", "Bob"}}, "Bob"},
        {"firstLast", parsed("{\"fname\":5,\"company\":true,\"displayName\":null}"), ""},
        {"firstLast", {{"displayName", "\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99 Lee"}}, "9~ Lee"},
        {"firstLast", {{"displayName", "\xe2\xba\x80\xe9\xbe\xae"}}, "9~"},
        {"firstLast", {{"displayName", "\xf0\x9f\x98\x80x"}}, "9~x"},
        {"firstLast", {{"displayName", "\xe9\xbe\xafx"}}, "\xe9\xbe\xafx"},
        {"firstLast", {{"displayName", "A\xe6\x9d\x8e"}}, "A\xe6\x9d\x8e"},
    };
    for (const auto& c : cases) {
        mFiles.sortOrder.setString(c.order);
        const ContactNormalizer normalizer(mFiles.sortOrder, mFiles.storageLocale, nullptr);
        ContactBlock block;
        block.contacts.push_back(c.record);
        block.contacts[0]["sortKey"] = parsed("{\"n\":7}").get("n");
        normalizer.computeSortKeys(block);
        EXPECT_EQ(text(block.contacts[0].get("sortKey").get_string()), c.key) << c.order << " " << c.key;
    }
}

TEST_F(ContactIteration, SectionsFollowTheSortKeyOrder)
{
    const struct
    {
        std::vector<std::string> names;
        std::vector<std::tuple<std::string, int, int>> sections;
    } cases[] = {
        // a and A read as one letter; the combining accent is no letter but orders as the "ab" it stands before.
        {{"a", "A",
          "\xcc\x81"
          "ab",
          "b"},
         {{"A", 0, 2}, {"#", 2, 1}, {"B", 3, 1}}},
        {{"1", "a", "b"}, {{"#", 0, 1}, {"A", 1, 1}, {"B", 2, 1}}},
        {{"ab",
          "\xcc\x81"
          "ac",
          "ad"},
         {{"A", 0, 1}, {"#", 1, 1}, {"A", 2, 1}}},
        {{"\xff"
          "x"},
         {{"#", 0, 1}}},
        {{""}, {{"#", 0, 1}}},
        {{"\xe6\x9d\x8e\xe5\xb0\x8f"}, {{"#", 0, 1}}},
        {{"\xcf\x89mega", "\xd0\xb6uk"}, {{"\xce\xa9", 0, 1}, {"\xd0\x96", 1, 1}}},
        {{}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string source = "s" + std::to_string(n++);
        std::vector<qor::json::dict> contacts;
        for (size_t i = 0; i < c.names.size(); ++i)
            contacts.push_back(named(source, std::to_string(i), c.names[i]));
        if (contacts.empty())
            mFiles.write(source);
        mFiles.putAll(std::move(contacts));
        qor::auto_ptr<PersistentStorage> store = mFiles.open({source});
        std::vector<std::tuple<std::string, int, int>> got;
        for (const AlphabetSection& section : store->sections(source.c_str()))
            got.emplace_back(text(section.text), section.first, section.count);
        EXPECT_EQ(got, c.sections) << source;
    }
}

TEST_F(ContactIteration, FilteredSectionsCountOnlyTheAcceptedContacts)
{
    mFiles.putAll({named("ws", "1", "Ann"), named("ws", "2", "Bea"), named("ws", "3", "Bob"), named("ws", "4", "Cy"),
                   named("ws", "5", "Cyd")});
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    const auto odd = [](qor::array_const_ref<char> id, qor::array_const_ref<char>, uint64_t) {
        return (id[0] - '0') % 2 == 1;
    };
    std::vector<std::tuple<std::string, int, int>> got;
    for (const AlphabetSection& section : store->sections("ws", odd))
        got.emplace_back(text(section.text), section.first, section.count);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, int>>{{"A", 0, 1}, {"B", 1, 1}, {"C", 2, 1}}));
    const std::string failure = PreferenceKeys::test::failureOf([&] { store->sections("dav"); });
    EXPECT_NE(failure.find("this->find(key)"), std::string::npos) << failure;
}

TEST_F(ContactIteration, SortedPagesFromAStart)
{
    mFiles.putAll(numbered("ws", 220));
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    ContactRange range = store->sortedContacts("ws", 150, -1);
    EXPECT_EQ(range.begin.size(), 70);
    EXPECT_EQ(indexed(range).pageLength(), 70);
    std::vector<std::string> expected;
    for (int i = 150; i < 220; ++i)
        expected.push_back("C" + std::to_string(i));
    EXPECT_EQ(walk(range, 70), expected);
    EXPECT_TRUE(range.begin.equals(range.end)) << "the 70th next loads nothing and lands on end";
    EXPECT_EQ(indexed(range).position(), 220);

    ContactRange some = store->sortedContacts("ws", 10, 3);
    EXPECT_EQ(walk(some), (std::vector<std::string>{"C010", "C011", "C012"}));
}

TEST_F(ContactIteration, EachBlockIsReadOncePerPage)
{
    // 64 blocks, more than the cache holds: a page that went back to a block would read it again.
    mFiles.putAll(numbered("ws", 250), 6);
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    int page = 0;
    std::set<std::pair<int, uint32_t>> seen;
    int twice = 0;
    store->blockStorage("ws")->setBlockReadHook([&](ContactBlockId id) {
        if (!seen.insert({page, id.value}).second)
            ++twice;
    });
    ContactRange range = store->sortedContacts("ws", 0, -1);
    ASSERT_EQ(range.begin.size(), 250);
    std::vector<int> pages{indexed(range).pageLength()};
    std::vector<std::string> ids;
    while (!range.begin.equals(range.end)) {
        ids.push_back(idOf(range.begin.current()));
        if (ids.size() % 100 == 0)
            ++page;
        range.begin.next();
        if (ids.size() % 100 == 0 && !range.begin.equals(range.end))
            pages.push_back(indexed(range).pageLength());
    }
    EXPECT_EQ(pages, (std::vector<int>{100, 100, 50}));
    std::vector<std::string> expected;
    for (const qor::json::dict& contact : numbered("ws", 250))
        expected.push_back(idOf(contact));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(twice, 0);
    EXPECT_GT(seen.size(), 64u) << "blocks dropped from the cache between pages are read again";
}

TEST_F(ContactIteration, FilteredRangesCountTheirOwnPositions)
{
    std::vector<qor::json::dict> contacts = numbered("ws", 20);
    for (int i = 0; i < 20; i += 2)
        contacts[size_t(i)]["contactEntries"] = parsed("{\"e\":[{\"type\":\"tel\",\"uri\":\"tel:1\"}]}").get("e");
    mFiles.putAll(std::move(contacts));
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    const auto withPhone = [](qor::array_const_ref<char>, qor::array_const_ref<char>, uint64_t flags) {
        return (flags & FilesystemStorage::hasPhoneNumber) != 0;
    };
    const auto threeOf = [](qor::array_const_ref<char> id, qor::array_const_ref<char>, uint64_t) {
        const std::string s = text(id);
        return s == "C003" || s == "C011" || s == "C017";
    };

    ContactRange three = store->sortedContacts("ws", threeOf, 0, -1);
    EXPECT_EQ(three.begin.size(), 3);
    EXPECT_EQ(walk(three), (std::vector<std::string>{"C003", "C011", "C017"}));

    ContactRange middle = store->sortedContacts("ws", withPhone, 5, 3);
    EXPECT_EQ(middle.begin.size(), 3) << "the positions of the range, not the accepted ones before it";
    EXPECT_EQ(walk(middle), (std::vector<std::string>{"C010", "C012", "C014"}));

    ContactRange rest = store->sortedContacts("ws", withPhone, 8, -1);
    EXPECT_EQ(rest.begin.size(), 2);
    EXPECT_EQ(walk(rest), (std::vector<std::string>{"C016", "C018"}));

    const struct
    {
        int start;
        int count;
        bool filtered;
    } empty[] = {{21, -1, false}, {20, -1, false}, {-1, 5, false}, {0, -2, false}, {0, 0, false},
                 {21, -1, true},  {11, -1, true},  {-3, -1, true}, {2, -7, true}};
    for (const auto& c : empty) {
        ContactRange range = c.filtered ? store->sortedContacts("ws", withPhone, c.start, c.count)
                                        : store->sortedContacts("ws", c.start, c.count);
        EXPECT_TRUE(range.begin.equals(range.end)) << c.start << " " << c.count;
        EXPECT_EQ(range.begin.size(), 0) << c.start << " " << c.count;
        if (c.filtered)
            continue;
        ContactRange blocks = store->unorderedContacts("ws", c.start, c.count);
        EXPECT_TRUE(blocks.begin.equals(blocks.end));
        EXPECT_EQ(blocks.begin.size(), 0);
    }
}

TEST_F(ContactIteration, AnUnreadableBlockGivesEmptyRecordsInOrderAndIsPassedOverByBlocks)
{
    mFiles.putAll(numbered("ws", 40), 2);
    std::filesystem::remove(mRoot / "ws" / "1_2.block");
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    ASSERT_EQ(store->contactCount("ws"), 40);

    ContactRange sorted = store->sortedContacts("ws", 0, -1);
    const std::vector<std::string> inOrder = walk(sorted);
    ASSERT_EQ(inOrder.size(), 40u);
    const auto missing = std::count(inOrder.begin(), inOrder.end(), "");
    EXPECT_GT(missing, 0);

    ContactRange blocks = store->unorderedContacts("ws", 0, -1);
    EXPECT_EQ(blocks.begin.size(), 40);
    const std::vector<std::string> byBlock = walk(blocks);
    EXPECT_TRUE(blocks.begin.equals(blocks.end)) << "the walk ends though its blocks ran out early";
    EXPECT_EQ(byBlock.size(), 40u - size_t(missing));
    EXPECT_EQ(std::count(byBlock.begin(), byBlock.end(), ""), 0);
}

TEST_F(ContactIteration, UnorderedWalksTheStoredBlocksInValueOrder)
{
    const auto block = [](const std::string& prefix, int count) {
        ContactBlock out;
        for (int i = 0; i < count; ++i)
            out.contacts.push_back(named("ws", prefix + std::to_string(100 + i), prefix + std::to_string(100 + i)));
        return out;
    };
    // Block 1 holds no contacts and block 3 is not stored.
    Blocks blocks;
    blocks[ContactBlockId{0, 2}] = block("a", 25);
    blocks[ContactBlockId{1, 2}] = block("e", 0);
    blocks[ContactBlockId{2, 2}] = block("c", 25);
    writeBlocks("ws", std::move(blocks));
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});

    ContactRange all = store->unorderedContacts("ws", 0, -1);
    EXPECT_EQ(all.begin.size(), 50);
    const std::vector<std::string> ids = walk(all);
    ASSERT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids[0], "a100");
    EXPECT_EQ(ids[24], "a124");
    EXPECT_EQ(ids[25], "c100");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 0);

    ContactRange second = store->unorderedContacts("ws", 25, -1);
    EXPECT_EQ(second.begin.size(), 25);
    EXPECT_EQ(idOf(second.begin.current()), "c100");

    ContactRange few = store->unorderedContacts("ws", 23, 4);
    EXPECT_EQ(walk(few), (std::vector<std::string>{"a123", "a124", "c100", "c101"}));

    ContactRange beyond = store->unorderedContacts("ws", 60, -1);
    EXPECT_TRUE(beyond.begin.equals(beyond.end));
    EXPECT_EQ(beyond.begin.size(), 0);
    for (const auto& strict : std::vector<std::function<void()>>{[&] { store->unorderedContacts("dav", 0, -1); },
                                                                 [&] { store->sortedContacts("dav", 0, -1); }}) {
        const std::string failure = PreferenceKeys::test::failureOf(strict);
        EXPECT_NE(failure.find("this->find(key)"), std::string::npos) << failure;
    }
}

TEST_F(ContactIteration, ABlockWalkSurvivesReadsOfOtherBlocks)
{
    // 40 of 64 blocks hold contacts; between steps the sorted pages read blocks enough to empty the cache.
    Blocks blocks;
    std::vector<std::string> expected;
    for (uint32_t value = 0; value < 40; ++value) {
        ContactBlock& block = blocks[ContactBlockId{value * 3 % 64, 6}];
        for (int i = 0; i < 3; ++i) {
            const std::string id = "b" + std::to_string(value * 3 % 64 + 100) + "-" + std::to_string(i);
            block.contacts.push_back(named("ws", id, id));
        }
    }
    for (const auto& [id, block] : blocks)
        for (const qor::json::dict& contact : block.contacts)
            expected.push_back(idOf(contact));
    writeBlocks("ws", std::move(blocks));
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});

    ContactRange walkBlocks = store->unorderedContacts("ws", 0, -1);
    std::vector<std::string> ids;
    while (!walkBlocks.begin.equals(walkBlocks.end)) {
        ids.push_back(idOf(walkBlocks.begin.current()));
        ContactRange other = store->sortedContacts("ws", int32_t(ids.size() * 7 % 100), -1);
        walk(other);
        walkBlocks.begin.next();
    }
    EXPECT_EQ(ids, expected);
}

#if QOR_THREAD_CHECKS
TEST_F(ContactIteration, ARangeUsedAfterItsStorageChangedEndsTheProcess)
{
    mFiles.putAll(numbered("ws", 5));
    qor::auto_ptr<PersistentStorage> store = mFiles.open({"ws"});
    ContactRange range = store->sortedContacts("ws", 0, -1);
    store->logoutSource("ws");
    EXPECT_DEATH(range.begin.next(), "generation");
}
#endif
} // namespace
