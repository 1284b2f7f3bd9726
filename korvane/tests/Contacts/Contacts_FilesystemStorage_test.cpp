// One source's block files: names, the index files written and read back, updates, the lock, the locale order,
// the block cache and the avatar files.
#include "Contacts/Contacts_FilesystemStorage.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::AvatarImage;
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::FilesystemStorage;

// Copies by pointer and length, so the view needs no terminator, and the result stays valid after
// the storage or record it came from is gone.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

qor::filesystem2::path pathOf(const std::filesystem::path& where)
{
    qor::filesystem2::path out;
    out.parse_utf8(qor::array_const_ref<char>(where.c_str()));
    return out;
}

// Builds the smallest record these tests need. With tel set it gets one entry of type "tel", which
// the storage turns into the hasPhoneNumber flag of its index entry.
qor::json::dict contact(const std::string& id, const std::string& sortKey, bool tel = false)
{
    qor::json::dict out{{"contactId", id.c_str()}, {"sortKey", sortKey.c_str()}};
    if (tel) {
        qor::json::array entries;
        entries.push_back(qor::json::value(qor::json::dict{{"type", "tel"}, {"uri", "+1555"}}));
        out["contactEntries"].as_array() = std::move(entries);
    }
    return out;
}

// The contacts are taken by value so that they can be moved into the block. The checksum comes
// last because it has to be computed over the finished contents.
ContactBlock blockOf(std::vector<qor::json::dict> contacts)
{
    ContactBlock block;
    for (qor::json::dict& c : contacts)
        block.contacts.push_back(std::move(c));
    block.computeChecksum(false);
    return block;
}

// Lists folders as well as files, with paths relative to the given folder. Directory iteration has
// no defined order, so the sort is what makes the result comparable with a fixed list. The folder
// itself must exist, or the iterator throws.
std::vector<std::string> files(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The sort keys in index order.
std::vector<std::string> order(const FilesystemStorage& storage)
{
    std::vector<std::string> out;
    for (const FilesystemStorage::IndexEntry& entry : storage.alphabeticalIndex())
        out.push_back(text(entry.sortKey));
    return out;
}

// Member order matters: mLocale is built on mContainer, and mFolder's initializer calls
// mTemp.root(), so each must be declared after what it uses. The fixture is built anew for each
// test, so no files or recorded locale carry over.
class ContactFiles : public testing::Test
{
protected:
    qor::message_loop mLoop;
    qor::test::temp_folder mTemp;
    PreferenceKeys::test::TestContainer mContainer;
    PreferenceKeys::Key<qor::string> mLocale{mContainer, "contactStorageLocale", ""};
    // Nothing here creates this folder. The tests store straight into it, so creating it is left
    // to the storage.
    std::filesystem::path mFolder = mTemp.root() / "contacts" / "ws";

    // The constructor reads what is on disk, so a second open() on the same folder plays the part
    // of the next session. mLocale is shared by these openings, as a preference would be.
    FilesystemStorage open(const char* localeName = "en-US")
    {
        return FilesystemStorage(pathOf(mFolder), mLocale, localeName);
    }

    // Runs one complete update and expects each step of it to be accepted. Tests that need a
    // refused block or a failed end spell the sequence out themselves instead of calling this.
    void store(FilesystemStorage& storage, std::vector<std::pair<ContactBlockId, ContactBlock>> blocks)
    {
        // Held from before beginUpdate() until after endUpdate(), when the function returns.
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        for (auto& [id, block] : blocks)
            EXPECT_TRUE(storage.storeBlock(id, std::move(block)));
        EXPECT_TRUE(storage.endUpdate());
    }
};

TEST_F(ContactFiles, BlockFileNamesAndClear)
{
    // The block number is written in lower-case hex and followed by the bit count: 31 with 5 bits
    // gives "1f_5".
    EXPECT_EQ(text(FilesystemStorage::blockFileName({31, 5})), "1f_5.block");
    EXPECT_EQ(text(FilesystemStorage::blockFileName({0, 0})), "0_0.block");
    FilesystemStorage storage(pathOf(mFolder), mLocale, "en-US");
    store(storage, {{{31, 5}, blockOf({contact("a", "a")})}});
    EXPECT_TRUE(std::filesystem::is_regular_file(mFolder / "1f_5.block"));
    // Near misses of the block name pattern: a further suffix, no number at all, another
    // extension. The one real block name among them lies in a subfolder.
    for (const char* name : {"1f_5.block.temp", "notes.txt", "block", "sub/2_5.block", "avatars/K.jpg"}) {
        std::filesystem::create_directories((mFolder / name).parent_path());
        std::ofstream(mFolder / name) << "x";
    }
    for (const char* name : {"alpha2.idx", "direct2.idx", "update.lock"})
        std::ofstream(mFolder / name) << "x";
    storage.clear();
    // "sub" is still listed but "sub/2_5.block" is not: clear() also finds block files below the
    // folder and leaves the emptied subfolder in place. Both indexes, their "2" versions and the
    // lock are gone as well.
    EXPECT_EQ(files(mFolder),
              (std::vector<std::string>{"1f_5.block.temp", "avatars", "avatars/K.jpg", "block", "notes.txt", "sub"}));
    EXPECT_EQ(storage.alphabeticalIndex().size(), 0);
    EXPECT_EQ(storage.directAccessSize(), 0);
}

TEST_F(ContactFiles, IndexRoundTrip)
{
    // Longer than an index entry can hold, so this id is cut to 255 bytes in the index while the
    // block keeps it whole.
    const std::string longId(300, 'i');
    // 254 ASCII bytes and a two-byte letter: the cut at 255 splits it.
    const std::string cutKey = std::string(254, 'k') + "\xc3\xa9";
    {
        FilesystemStorage storage = open();
        // Covers the ends of the length range: an empty id with an empty key, a 300-byte id with a
        // key of exactly 255 bytes, a key one byte too long, and an ordinary contact.
        store(storage, {{{0, 1}, blockOf({contact("", "", true), contact(longId, std::string(255, 'z'))})},
                        {{1, 1}, blockOf({contact("b", cutKey, true), contact("c", "c")})}});
        EXPECT_EQ(storage.directAccessSize(), 4);
    }
    FilesystemStorage reopened = open();
    ASSERT_EQ(reopened.alphabeticalIndex().size(), 4);
    ASSERT_EQ(reopened.directAccessSize(), 4);
    bool sawLong = false;
    for (const FilesystemStorage::IndexEntry& entry : reopened.alphabeticalIndex()) {
        EXPECT_LE(entry.contactId.size(), 255);
        EXPECT_LE(entry.sortKey.size(), 255);
        // Only the contact with the empty id and "b" were made with a phone entry, so the other
        // two must come back with flags of zero.
        const bool tel = entry.contactId.empty() || text(entry.contactId) == "b";
        EXPECT_EQ(entry.flags, tel ? FilesystemStorage::hasPhoneNumber : 0u) << text(entry.contactId);
        if (entry.contactId.size() == 255) {
            sawLong = true;
            EXPECT_EQ(text(entry.contactId), longId.substr(0, 255));
        }
        if (text(entry.contactId) == "b") {
            // The cut goes by bytes, not letters: 254 times "k" and then the first byte of the
            // two-byte letter, which leaves the key ending in an incomplete UTF-8 sequence.
            EXPECT_EQ(text(entry.sortKey), cutKey.substr(0, 255));
        }
    }
    // Without this the check of the cut id could be skipped unnoticed, as it runs only if the loop
    // meets an id of 255 bytes.
    EXPECT_TRUE(sawLong);
    EXPECT_NE(reopened.contactById("c"), nullptr);
    // The reopened storage was told no bit count; it has it from the files.
    EXPECT_EQ(reopened.blockBits(), 1);
}

TEST_F(ContactFiles, DamagedIndexesStartEmpty)
{
    {
        FilesystemStorage storage = open();
        store(storage, {{{0, 0}, blockOf({contact("a", "a"), contact("b", "b")})}});
    }
    // The good bytes of both indexes are kept in memory, because opening a damaged folder deletes
    // the files and each case has to write them again.
    std::ifstream in(mFolder / "alpha.idx", std::ios::binary);
    const std::string alpha((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream din(mFolder / "direct.idx", std::ios::binary);
    const std::string direct((std::istreambuf_iterator<char>(din)), std::istreambuf_iterator<char>());
    // Records: 2 + 2 + 2, length and id, length and key, 8 flags = 18 bytes each here; the direct ones 16 after
    // the 8 bytes of magic and version.
    ASSERT_EQ(alpha.size(), 36u);
    ASSERT_EQ(direct.size(), 40u);
    struct Case
    {
        const char* name;
        std::string alpha;
        std::string direct;
    };
    std::vector<Case> cases;
    // Record one ends at byte 18, so lengths 19 to 35 leave it whole and keep 1 to 17 bytes of
    // record two. A cut at exactly 18 would look like a complete, shorter file; that is the "sizes
    // differ" case below.
    for (size_t cut = 19; cut < 36; ++cut)
        cases.push_back({"alpha cut in its last record", alpha.substr(0, cut), direct});
    // The same for the direct index: 8 bytes of header and one record of 16 end at 24, so 25 to 39
    // fall inside the second record.
    for (size_t cut = 25; cut < direct.size(); ++cut)
        cases.push_back({"direct cut in its last record", alpha, direct.substr(0, cut)});
    std::string badMagic = direct;
    badMagic[0] = 'x';
    cases.push_back({"direct magic", alpha, badMagic});
    std::string badVersion = direct;
    // Byte 4 belongs to the version, which follows the magic that the case before changed.
    badVersion[4] = 3;
    cases.push_back({"direct version", alpha, badVersion});
    // Each file is well formed by itself, but one alphabetical record stands against two direct
    // ones.
    cases.push_back({"sizes differ", alpha.substr(0, 18), direct});
    // Zero records in both files do agree with each other, yet this counts as nothing loaded, so
    // the leftover block is still removed.
    cases.push_back({"empty indexes never load", "", direct.substr(0, 8)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(mFolder / "alpha.idx", std::ios::binary | std::ios::trunc) << c.alpha;
        std::ofstream(mFolder / "direct.idx", std::ios::binary | std::ios::trunc) << c.direct;
        // A leftover block shows the difference between merely ignoring the indexes and emptying
        // the folder: the opening below has to delete it.
        std::ofstream(mFolder / "0_0.block") << "stale";
        FilesystemStorage storage = open();
        EXPECT_EQ(storage.alphabeticalIndex().size(), 0);
        EXPECT_FALSE(std::filesystem::exists(mFolder / "0_0.block"));
        EXPECT_FALSE(std::filesystem::exists(mFolder / "alpha.idx"));
    }
}

TEST_F(ContactFiles, DirectIndexOutOfOrderLoadsByIdOrder)
{
    {
        FilesystemStorage storage = open();
        store(storage, {{{0, 0}, blockOf({contact("a", "a"), contact("b", "b"), contact("c", "c")})}});
    }
    std::ifstream din(mFolder / "direct.idx", std::ios::binary);
    const std::string direct((std::istreambuf_iterator<char>(din)), std::istreambuf_iterator<char>());
    // The 8 bytes of magic and version, then 16 bytes a record, in id order.
    ASSERT_EQ(direct.size(), 56u);
    // With 8 bytes of header and 16 a record, the three start at 8, 24 and 40.
    const std::string a = direct.substr(8, 16);
    const std::string b = direct.substr(24, 16);
    const std::string c = direct.substr(40, 16);
    // A later record of "a" with b's place overwrites the first; the others go where their ids belong.
    std::string aAtB = a;
    // The three contacts share one block, so their records differ in place and id. Copying this
    // byte makes a record that says "a" but points at b's contact.
    aAtB[4] = b[4];
    std::ofstream(mFolder / "direct.idx", std::ios::binary | std::ios::trunc) << direct.substr(0, 8) + c + a + b + aAtB;
    FilesystemStorage storage = open();
    // Four records were written, c, a, b and the changed a, but the two for "a" fold into one
    // entry. That gives 3, which matches the alphabetical index; a count of 4 would have emptied
    // the storage.
    ASSERT_EQ(storage.directAccessSize(), 3);
    // Asking for "a" yields the contact whose own id is "b", which proves that the later record
    // won. "b" and "c" are still found although the file was out of order.
    for (const auto& [id, found] :
         std::vector<std::pair<const char*, const char*>>{{"a", "b"}, {"b", "b"}, {"c", "c"}}) {
        const qor::json::dict* record = storage.contactById(id);
        ASSERT_NE(record, nullptr) << id;
        EXPECT_EQ(text(record->get("contactId").get_string()), found) << id;
    }
}

TEST_F(ContactFiles, LockLeftByAnUpdateWipes)
{
    {
        FilesystemStorage storage = open();
        store(storage, {{{0, 0}, blockOf({contact("a", "a")})}});
    }
    // An empty file is enough: the presence of the lock on opening is what marks the update as
    // unfinished.
    std::ofstream(mFolder / "update.lock") << "";
    FilesystemStorage storage = open();
    EXPECT_EQ(storage.alphabeticalIndex().size(), 0);
    // The lock itself goes too, so the opening after this one would not wipe again.
    EXPECT_TRUE(files(mFolder).empty());
}

TEST_F(ContactFiles, Updates)
{
    FilesystemStorage storage = open();
    // Blocks and the end of an update are refused until beginUpdate() has been called.
    EXPECT_FALSE(storage.storeBlock({0, 3}, blockOf({contact("a", "a")})));
    EXPECT_FALSE(storage.endUpdate());
    // An empty storage takes any bit count.
    store(storage, {{{1, 3}, blockOf({contact("a", "a"), contact("b", "b")})}});
    EXPECT_EQ(storage.blockBits(), 3);
    // Attaches extra data to a stored contact; an id that is not in the storage is answered with
    // false. The value is looked for again after the update below.
    ASSERT_TRUE(storage.setContactAux("a", qor::json::dict{{"seen", "yes"}}));
    EXPECT_FALSE(storage.setContactAux("missing", {}));
    {
        qor::thread::mutex::lock hold(storage.updateLock());
        EXPECT_TRUE(storage.beginUpdate());
        // A second begin is refused but does not disturb the running update, which still accepts a
        // block further down.
        EXPECT_FALSE(storage.beginUpdate());
        // The storage holds blocks of 3 bits by now, so one of 4 bits is refused before any file
        // is written. Mixing the two would split the contacts by two different schemes.
        EXPECT_FALSE(storage.storeBlock({1, 4}, blockOf({contact("x", "x")})));
        EXPECT_FALSE(std::filesystem::exists(mFolder / "1_4.block"));
        // Reads during the update: nothing from the cache, checksums from the map.
        EXPECT_EQ(storage.getBlock({1, 3}), nullptr);
        EXPECT_EQ(storage.contactAt(0), nullptr);
        EXPECT_EQ(storage.contactById("a"), nullptr);
        EXPECT_FALSE(storage.blockChecksum({1, 3}).empty());
        // copyBlock() is the way to read a stored block while getBlock() answers null. It is used
        // before the replacement, so this is still the old content.
        ASSERT_NE(storage.copyBlock({1, 3}), nullptr);
        // "__aux" set earlier goes over to the new block's contact that lacks it.
        EXPECT_TRUE(storage.storeBlock({1, 3}, blockOf({contact("a", "a"), contact("c", "c")})));
        EXPECT_TRUE(storage.endUpdate());
    }
    const qor::json::dict* a = storage.contactById("a");
    ASSERT_NE(a, nullptr);
    // The new block's "a" was built without "__aux", so this value can only have come from the
    // block it replaced.
    EXPECT_EQ(text(a->get("__aux").get_dict().get("seen").get_string()), "yes");
    // The block was replaced as a whole: "b" was not in the new one and is gone from the index as
    // well.
    EXPECT_EQ(storage.contactById("b"), nullptr);
    EXPECT_NE(storage.contactById("c"), nullptr);
    EXPECT_EQ(order(storage), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "update.lock"));
}

// The contactIds that opening the folder finds, in id order.
std::vector<std::string> storedIds(FilesystemStorage& storage)
{
    // Looks each entry of the alphabetical index up again through the direct index and its block.
    // An entry whose block cannot be read becomes "<unreadable>", so it makes the comparison fail
    // rather than drop out. The ids are then sorted, since the index itself is ordered by sort
    // key.
    std::vector<std::string> ids;
    for (const FilesystemStorage::IndexEntry& entry : storage.alphabeticalIndex()) {
        const qor::json::dict* found = storage.contactById(entry.contactId);
        ids.push_back(found ? text(found->get("contactId").get_string()) : "<unreadable>");
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(ContactFiles, AnUpdateEndedAtAnyStepLeavesTheOldContactsOrNone)
{
    // Old and new contacts share no id but fill the same three block files: block 1 holds old1a
    // and old1b, then new1a and new1b. A mixture of the two generations therefore shows up in the
    // ids found.
    const auto generation = [](const char* prefix) {
        std::vector<std::pair<ContactBlockId, ContactBlock>> blocks;
        for (uint32_t b = 0; b < 3; ++b)
            blocks.push_back({{b, 2},
                              blockOf({contact(prefix + std::to_string(b) + "a", "a"),
                                       contact(prefix + std::to_string(b) + "b", "b")})});
        return blocks;
    };
    const std::vector<std::string> oldIds = {"old0a", "old0b", "old1a", "old1b", "old2a", "old2b"};
    const std::vector<std::string> newIds = {"new0a", "new0b", "new1a", "new1b", "new2a", "new2b"};
    // Stop 0 lets the update finish; 1 to 9 end the process after the lock, each of the three blocks, the blocks'
    // flush, each index file and each of the two renames.
    for (int32_t stop = 0; stop <= 9; ++stop) {
        SCOPED_TRACE(stop);
        // Each stop starts from a freshly stored old generation, as the one before may have left
        // half an update behind.
        std::filesystem::remove_all(mFolder);
        {
            FilesystemStorage storage = open();
            store(storage, generation("old"));
        }
        // The update runs in a child process, so ending it abruptly leaves this one alive to open
        // the folder and see what a next session would find.
        const int status = qor::test::in_child([&] {
            FilesystemStorage storage = open();
            int32_t steps = 0;
            storage.setUpdateStepHook([&](FilesystemStorage::UpdateStep) {
                // _exit() runs no destructors, so the storage in the child gets no chance to tidy
                // up and the files stay as they were at that step.
                if (++steps == stop)
                    ::_exit(0);
            });
            store(storage, generation("new"));
            return 0;
        });
        ASSERT_EQ(status, 0);
        FilesystemStorage reopened = open();
        const std::vector<std::string> found = storedIds(reopened);
        // Only the run without a stop must show the new contacts. After any other stop, six old
        // ones or none are accepted, but not some of each.
        if (stop == 0)
            EXPECT_EQ(found, newIds);
        else
            EXPECT_TRUE(found.empty() || found == oldIds) << testing::PrintToString(found);
    }
}

// A full disk refuses an update, which answers false. When nothing of it reached the disk, the old contacts stay,
// for this session and the next opening, and the checksums known are the stored blocks'; once some block was
// replaced, the lock stays and the next opening starts empty.
TEST_F(ContactFiles, AnUpdateRefusedByAFullDiskLeavesTheOldContactsOrNone)
{
    // 80 contacts in 8 blocks of 10.
    const auto generation = [](const std::string& prefix) {
        // Ids count through the blocks, so contact 3 of block 7 is number 73. The sort keys "a" to
        // "j" repeat in each block, so each key occurs eight times in the index.
        std::vector<std::pair<ContactBlockId, ContactBlock>> blocks;
        for (uint32_t b = 0; b < 8; ++b) {
            std::vector<qor::json::dict> contacts;
            for (uint32_t c = 0; c < 10; ++c)
                contacts.push_back(contact(prefix + std::to_string(b * 10 + c), std::string(1, char('a' + c))));
            blocks.push_back({{b, 3}, blockOf(std::move(contacts))});
        }
        return blocks;
    };
    std::vector<std::string> oldIds;
    for (int i = 0; i < 80; ++i)
        oldIds.push_back("old" + std::to_string(i));
    // Sorted as text, where "old10" comes before "old2", because storedIds() sorts the same way.
    std::sort(oldIds.begin(), oldIds.end());
    // The child can report only its exit status, so each observation gets a bit of its own. All
    // five together make 31, which fits into the eight bits of a status.
    enum : int
    {
        answeredTrue = 1,
        lockLeft = 2,
        someBlockWritten = 4,
        checksumsOfTheStoredBlocks = 8,
        oldContactsReadable = 16,
    };
    // The size limit either refuses every file of the update or lets the blocks through but not the larger index.
    const struct
    {
        const char* name;
        bool blocksFit;
    } cases[] = {{"nothing fits", false}, {"the blocks fit, the index does not", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mFolder);
        {
            FilesystemStorage storage = open();
            store(storage, generation("old"));
        }
        // Both sizes are measured on the old generation. The new one has ids and keys of the same
        // lengths, so its files need about as much room. Block 7 has only two-digit numbers,
        // unlike block 0.
        const uintmax_t blockSize = std::filesystem::file_size(mFolder / "7_3.block");
        const uintmax_t indexSize = std::filesystem::file_size(mFolder / "alpha.idx");
        // The limit is set 32 bytes above a block, and this keeps it more than 32 below the index.
        // If the two sizes came closer, the second case would no longer tell blocks and index
        // apart.
        ASSERT_LT(blockSize + 64, indexSize);
        const rlim_t limit = c.blocksFit ? rlim_t(blockSize + 32) : 0;
        const int status = qor::test::in_child_with_file_size_limit(limit, [&] {
            FilesystemStorage storage = open();
            // Taken before the update begins, to be compared with what the storage answers once
            // the update has been refused.
            const qor::string stored = storage.blockChecksum({3, 3});
            int result = 0;
            // Not done through store(), whose expectations would report the very refusals this
            // test wants. The answers go into the result instead.
            qor::thread::mutex::lock hold(storage.updateLock());
            storage.beginUpdate();
            for (auto& [id, block] : generation("new"))
                result |= storage.storeBlock(id, std::move(block)) ? someBlockWritten : 0;
            result |= storage.endUpdate() ? answeredTrue : 0;
            result |= std::filesystem::exists(mFolder / "update.lock") ? lockLeft : 0;
            result |= storage.blockChecksum({3, 3}) == stored ? checksumsOfTheStoredBlocks : 0;
            result |= storedIds(storage) == oldIds ? oldContactsReadable : 0;
            return result;
        });
        if (status == qor::test::skip_status)
            GTEST_SKIP() << "cannot limit the file size";
        if (c.blocksFit) {
            // With no other bit set: the update answered false, the old contacts can no longer be
            // read, and the checksum is not the old one any more.
            EXPECT_EQ(status, lockLeft | someBlockWritten);
        } else {
            // Neither lockLeft nor answeredTrue is set: the refusal is reported, and the lock is
            // taken away again since the stored blocks are untouched.
            EXPECT_EQ(status, checksumsOfTheStoredBlocks | oldContactsReadable);
        }
        // Opened in the parent, where the size limit does not apply, so the result depends only on
        // the files the child left.
        FilesystemStorage reopened = open();
        EXPECT_EQ(storedIds(reopened), c.blocksFit ? std::vector<std::string>() : oldIds);
    }
}

TEST_F(ContactFiles, DuplicateContactIdsEmptyTheStorage)
{
    qor_test::incident_recorder log;
    FilesystemStorage storage = open();
    // The alphabetical index gets two entries but the direct one, which is keyed by id, only one.
    // store() also expects endUpdate() to answer true here, so the mismatch is seen in the log and
    // the emptied storage.
    store(storage, {{{0, 1}, blockOf({contact("same", "a")})}, {{1, 1}, blockOf({contact("same", "b")})}});
    EXPECT_EQ(log.count("Inconsistency in contact indexes,\nError: mDirectAccessIndex.size() != "
                        "mAlphabeticalIndex.size() \nCommon cause of this issue is when multiple contacts have same "
                        "identifiers...\n"),
              1);
    EXPECT_EQ(storage.alphabeticalIndex().size(), 0);
    // The block files are deleted, while both indexes are written anew with no records: nothing at
    // all for the alphabetical one, which has no header, and 8 bytes of magic and version for the
    // direct one.
    EXPECT_EQ(files(mFolder), (std::vector<std::string>{"alpha.idx", "direct.idx"}));
    EXPECT_EQ(std::filesystem::file_size(mFolder / "alpha.idx"), 0u);
    EXPECT_EQ(std::filesystem::file_size(mFolder / "direct.idx"), 8u);
}

TEST_F(ContactFiles, AFailedIndexSaveKeepsTheLock)
{
    qor_test::incident_recorder log;
    FilesystemStorage storage = open();
    store(storage, {{{0, 0}, blockOf({contact("a", "a")})}});
    // A folder where the new direct index goes makes its write fail, also for root.
    std::filesystem::create_directory(mFolder / "direct2.idx");
    {
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        EXPECT_TRUE(storage.storeBlock({0, 0}, blockOf({contact("b", "b")})));
        EXPECT_FALSE(storage.endUpdate()) << "the caller hears of it";
    }
    EXPECT_EQ(log.count("Unable to save contact indexes"), 1);
    // The block on disk is already the new one while the saved indexes are still the old ones. The
    // lock stays so that the next opening does not pair them.
    EXPECT_TRUE(std::filesystem::exists(mFolder / "update.lock"));
    // This session goes on with the new indexes.
    EXPECT_NE(storage.contactById("b"), nullptr);
    // Removed before reopening, so that the empty result below comes from the lock and not from
    // the folder in the way.
    std::filesystem::remove(mFolder / "direct2.idx");
    FilesystemStorage reopened = open();
    EXPECT_EQ(reopened.alphabeticalIndex().size(), 0);
}

TEST_F(ContactFiles, LocaleOrder)
{
    // The second key is "åsa" in UTF-8. Compared byte by byte it would come after "zeta" and
    // "Alpha" would owe its place to its capital, so the order has to come from the locale.
    const std::vector<std::string> keys = {"zeta", "\xc3\xa5sa", "Alpha", "beta"};
    {
        FilesystemStorage storage = open("en-US");
        std::vector<qor::json::dict> contacts;
        for (size_t i = 0; i < keys.size(); ++i)
            contacts.push_back(contact(std::to_string(i), keys[i]));
        store(storage, {{{0, 0}, blockOf(std::move(contacts))}});
        // English sorts å with a, so "Alpha" and "åsa" are decided by their second letters, l
        // before s.
        EXPECT_EQ(order(storage), (std::vector<std::string>{"Alpha", "\xc3\xa5sa", "beta", "zeta"}));
    }
    // A storage that opened empty records no name.
    EXPECT_EQ(text(mLocale.get()), "");
    {
        // Swedish puts å after z; the new order is saved before the new name is.
        FilesystemStorage storage = open("sv-SE");
        EXPECT_EQ(order(storage), (std::vector<std::string>{"Alpha", "beta", "zeta", "\xc3\xa5sa"}));
        EXPECT_EQ(text(mLocale.get()), "sv-SE");
    }
    // The recorded name now equals the requested one, and the order that was saved is the one read
    // back.
    FilesystemStorage again = open("sv-SE");
    EXPECT_EQ(order(again), (std::vector<std::string>{"Alpha", "beta", "zeta", "\xc3\xa5sa"}));
}

TEST_F(ContactFiles, FailedResortKeepsTheOldName)
{
    {
        FilesystemStorage storage = open("en-US");
        store(storage, {{{0, 0}, blockOf({contact("1", "zeta"), contact("2", "\xc3\xa5sa")})}});
    }
    // The first opening found no contacts and so recorded no name. This second one finds them and
    // does, which gives the failed re-sort a name to keep.
    open("en-US");
    ASSERT_EQ(text(mLocale.get()), "en-US");
    // A folder of this name blocks the writing of the re-sorted alphabetical index.
    std::filesystem::create_directory(mFolder / "alpha2.idx");
    {
        FilesystemStorage storage = open("sv-SE");
        // If the new name were recorded although the save failed, the next opening would take the
        // English order on disk for Swedish and leave it so.
        EXPECT_EQ(text(mLocale.get()), "en-US");
        // A failed re-sort has changed no contacts, so it must not leave a lock that would wipe
        // them on the next opening.
        EXPECT_FALSE(std::filesystem::exists(mFolder / "update.lock"));
    }
    std::filesystem::remove(mFolder / "alpha2.idx");
    FilesystemStorage storage = open("sv-SE");
    // Since the name was still "en-US", this opening sorts again and succeeds.
    EXPECT_EQ(order(storage), (std::vector<std::string>{"zeta", "\xc3\xa5sa"}));
    EXPECT_EQ(text(mLocale.get()), "sv-SE");
}

TEST_F(ContactFiles, BlockCacheEvictsTheLeastRecentlyUsed)
{
    FilesystemStorage storage = open();
    std::vector<std::pair<ContactBlockId, ContactBlock>> blocks;
    // Six bits allow 64 blocks, and each gets one contact, so the id read back tells which block
    // it came from.
    for (uint32_t i = 0; i < 64; ++i)
        blocks.push_back({{i, 6}, blockOf({contact("c" + std::to_string(i), "k" + std::to_string(i))})});
    store(storage, std::move(blocks));
    // The cache holds 32 blocks. Reading 0 to 32 makes 33, so the last read pushes out block 0,
    // the one unused for longest.
    for (uint32_t i = 0; i < 33; ++i)
        ASSERT_NE(storage.getBlock({i, 6}), nullptr);
    // Block 0 went with the 33rd; a block file changed behind the cache shows which are still held.
    for (uint32_t i : {0u, 1u, 32u}) {
        ContactBlock changed = blockOf({contact("other", "other")});
        qor::array<unsigned char> bytes;
        // The replacement is a valid block file in the storage's own format, so a read from disk
        // succeeds and yields "other".
        ASSERT_TRUE(qor::bson::encode(bytes, qor::json::value(changed.toJson())));
        std::ofstream((mFolder / text(FilesystemStorage::blockFileName({i, 6}))).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    EXPECT_EQ(text(storage.getBlock({0, 6})->contacts[0].get("contactId").get_string()), "other");
    // Still the old contact, so it came from memory. Block 1 is not asked for: reading block 0
    // again just now has taken up a place, and block 1 was next to go.
    EXPECT_EQ(text(storage.getBlock({32, 6})->contacts[0].get("contactId").get_string()), "c32");
    // Block 63 exists, but with 6 bits; the bit count is part of the id.
    EXPECT_EQ(storage.getBlock({63, 7}), nullptr);
}

TEST_F(ContactFiles, AvatarFiles)
{
    // Neither this folder nor its parent exists yet, so the first save has to create both.
    const qor::filesystem2::path folder = pathOf(mTemp.root() / "avatars" / "new");
    AvatarImage jpeg;
    jpeg.type = AvatarImage::jpeg;
    jpeg.name = "K1";
    jpeg.data = {0xFF, 0xD8, 0xFF, 0xE0};
    ASSERT_TRUE(FilesystemStorage::saveAvatarFile(folder, jpeg));
    AvatarImage png = jpeg;
    png.type = AvatarImage::png;
    png.name = "K1.png";
    png.data = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(FilesystemStorage::saveAvatarFile(folder, png));
    // Both images were saved under the stem "K1", and the lookup answers with the .jpg.
    EXPECT_EQ(text(FilesystemStorage::findAvatarFile(folder, "K1").to_native()),
              (mTemp.root() / "avatars" / "new" / "K1.jpg").string());
    // Whatever extension the name carries is ignored: "K1.whatever" is looked up as "K1" and finds
    // the same jpeg.
    const AvatarImage loaded = FilesystemStorage::loadAvatarFile(folder, "K1.whatever");
    EXPECT_EQ(loaded.type, AvatarImage::jpeg);
    EXPECT_EQ(loaded.data.size(), 4);
    AvatarImage unknown = jpeg;
    unknown.type = AvatarImage::unknown;
    unknown.name = "K2";
    // With no known type there is no extension to save under, so the save is refused and no later
    // lookup finds the name.
    EXPECT_FALSE(FilesystemStorage::saveAvatarFile(folder, unknown));
    EXPECT_FALSE(FilesystemStorage::hasAvatarFile(folder, "K2"));
    EXPECT_EQ(FilesystemStorage::loadAvatarFile(folder, "K2").type, AvatarImage::unknown);
    // Names from a source never reach outside the folder.
    for (const char* name : {"../K3", "a/b", "..", ".", ""}) {
        AvatarImage hostile = jpeg;
        hostile.name = name;
        EXPECT_FALSE(FilesystemStorage::saveAvatarFile(folder, hostile)) << name;
        EXPECT_FALSE(FilesystemStorage::hasAvatarFile(folder, name)) << name;
    }
    // From "avatars/new", the name "../K3" would have ended up exactly here.
    EXPECT_FALSE(std::filesystem::exists(mTemp.root() / "avatars" / "K3.jpg"));
}
TEST(HeapSort, AfterASortedRunItLeavesWhatTheHeapSortLeaves)
{
    // A sorted run of kept keys, then new ones: distinct keys merge in, and any repeat (within the new ones, between
    // new and kept, or within a run that does not ascend) leaves the heap sort's own order of the equal ones.
    struct Tagged
    {
        // The tag is the element's place in the input. It takes no part in the comparison, but it
        // tells equal keys apart afterwards.
        std::string key;
        int tag;
    };
    struct Case
    {
        std::vector<std::string> kept;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {{"b", "d", "f"}, {"e", "a", "g"}},
        {{"b", "d", "f"}, {}},
        {{}, {"c", "a", "b"}},
        {{"b", "d", "f"}, {"d", "a"}},
        {{"b", "d", "f"}, {"c", "c"}},
        {{"b", "b", "f"}, {"a"}},
        {{"d", "b"}, {"a", "c"}},
        {{"a1", "a2", "a3", "a4", "a5"}, {"a3", "a0", "a6", "a3"}},
    };
    // Returns a view into the element's own string, so a key must not be held across a move of
    // that element.
    const auto keyOf = [](const Tagged& t) { return qor::array_const_ref<char>(t.key.data(), int32_t(t.key.size())); };
    for (const Case& c : cases) {
        qor::array<Tagged> merged;
        int tag = 0;
        // Kept keys come first and tags run on through both loops: b, d, f get 0 to 2 and e, a, g
        // get 3 to 5, so the sorted tags are 4, 0, 1, 3, 2, 5.
        for (const std::string& key : c.kept)
            merged.push_back(Tagged{key, tag++});
        for (const std::string& key : c.added)
            merged.push_back(Tagged{key, tag++});
        // Copied before either sort runs, so both start from the same arrangement.
        qor::array<Tagged> sorted = merged;
        Softphone::Contacts::heapSortByKey(sorted, keyOf);
        Softphone::Contacts::heapSortByKeyAfterSorted(merged, int32_t(c.kept.size()), keyOf);
        ASSERT_EQ(merged.size(), sorted.size());
        // Compares tags, not keys. A heap sort does not keep equal keys in input order, so
        // comparing keys alone would miss a merge that arranges them differently.
        for (int32_t i = 0; i < merged.size(); ++i)
            EXPECT_EQ(merged[i].tag, sorted[i].tag)
                << testing::PrintToString(c.kept) << testing::PrintToString(c.added);
    }
}
} // namespace
