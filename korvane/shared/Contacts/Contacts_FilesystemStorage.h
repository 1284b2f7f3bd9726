// The contacts of one source on disk: a BSON file per block, the alphabetical and the direct-access index, the
// update lock file, and the avatar picture files.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_IndexEntry.h"
#include "Contacts/Contacts_LocaleCompare.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

#include <algorithm>
#include <cstdint>

namespace PreferenceKeys
{
template <typename T>
class Key;
} // namespace PreferenceKeys

namespace Softphone::Contacts
{
// heapSortByKey for items whose first `sortedCount` keys ascend strictly already, as an update leaves the kept
// entries before the new ones: when every key differs from every other the heap sort can leave only the one ascending
// order, which merging the sorted new keys into the kept ones gives at a fraction of the cost; otherwise the whole is
// heap-sorted, so that equal keys end as the heap sort leaves them.
template <typename T, typename KeyOf>
void heapSortByKeyAfterSorted(qor::array<T>& items, int32_t sortedCount, KeyOf keyOf)
{
    const int32_t count = items.size();
    const auto fallBack = [&] { heapSortByKey(items, keyOf); };
    if (sortedCount <= 0 || sortedCount > count)
        return fallBack();
    for (int32_t i = 1; i < sortedCount; ++i)
        if (compareKeyBytes(keyOf(items[i - 1]), keyOf(items[i])) >= 0)
            return fallBack();
    qor::array<int32_t> added;
    added.reserve(count - sortedCount);
    for (int32_t i = sortedCount; i < count; ++i)
        added.push_back(i);
    std::sort(added.begin(), added.end(),
              [&](int32_t a, int32_t b) { return compareKeyBytes(keyOf(items[a]), keyOf(items[b])) < 0; });
    for (int32_t i = 1; i < added.size(); ++i)
        if (compareKeyBytes(keyOf(items[added[i - 1]]), keyOf(items[added[i]])) == 0)
            return fallBack();
    qor::array<int32_t> order;
    order.reserve(count);
    int32_t kept = 0;
    int32_t next = 0;
    while (kept < sortedCount || next < added.size()) {
        if (next == added.size()) {
            order.push_back(kept++);
            continue;
        }
        if (kept == sortedCount) {
            order.push_back(added[next++]);
            continue;
        }
        const int compared = compareKeyBytes(keyOf(items[kept]), keyOf(items[added[next]]));
        if (compared == 0)
            return fallBack();
        order.push_back(compared < 0 ? kept++ : added[next++]);
    }
    qor::array<T> merged;
    merged.reserve(count);
    for (int32_t index : order)
        merged.emplace_back(std::move(items[index]));
    items = std::move(merged);
}

// One source's folder, owned by the contact store. Everything runs on the main thread but `copyBlock` and
// `blockBits`, which background work calls too: both take the update lock, which the store holds around each whole
// beginUpdate ... storeBlock ... endUpdate, so they wait for a running update.
//
// An update is bracketed by "update.lock", made durable before the first block is written and removed only once
// the new indexes are; the blocks of one update are made durable together before the indexes are replaced. An
// opening that finds the lock starts empty, so a crash or power loss at any point leaves the old contacts or none,
// never new blocks under old indexes.
class FilesystemStorage
{
public:
    // Flag bit 0: the contact has a "tel" entry.
    static constexpr uint64_t hasPhoneNumber = 1;
    // Longer contactIds and sortKeys are written as their first this many bytes.
    static constexpr int32_t maxIndexText = 255;
    // The most contacts of a block that the indexes reach: their positions are 16 bits wide.
    static constexpr int32_t maxPositions = 65536;
    // The most blocks held in memory.
    static constexpr int32_t cachedBlocks = 32;

    using IndexEntry = ContactIndexEntry;
    // One record of the direct-access index; a value, held by the storage.
    struct DirectEntry
    {
        ContactBlockId block;
        uint16_t position = 0;
        uint64_t flags = 0;
    };

    // The points of an update where the tests stop a process, in order.
    enum class UpdateStep : int32_t
    {
        lockCreated,
        blockWritten,
        blocksDurable,
        alphabeticalWritten,
        directWritten,
        alphabeticalReplaced,
        directReplaced,
    };

    // Opens the folder (made when missing): loads the indexes, or starts empty when they do not load or an update was
    // interrupted; re-sorts for a locale other than the one the index was sorted with. The setting is the store's
    // "contactStorageLocale", the name the user's locale name ("en-US").
    FilesystemStorage(qor::filesystem2::path folder, PreferenceKeys::Key<qor::string>& localeSetting,
                      qor::array_const_ref<char> localeName);
    FilesystemStorage(const FilesystemStorage&) = delete;
    FilesystemStorage& operator=(const FilesystemStorage&) = delete;
    ~FilesystemStorage();

    // False when an update runs; otherwise starts one and returns whether "update.lock" was created (the update
    // starts either way).
    bool beginUpdate();
    // Writes the block during an update, keeping the "__aux" of its stored contacts; false outside an update, for a
    // bit count other than the stored blocks', or when the file could not be written (the stored block then stays,
    // and so does the checksum known for it).
    bool storeBlock(ContactBlockId id, ContactBlock block);
    // Rebuilds, sorts and saves the indexes; false when no update runs, or when some block of the update or the
    // indexes could not be written. "update.lock" then stays only when some block or index file was replaced, so that
    // the next opening starts empty; an update of which nothing reached the disk leaves the old contacts. Contacts
    // that share a contactId empty the storage.
    bool endUpdate();
    bool isUpdating() const noexcept { return mUpdating; }
    // The store holds it around a whole update.
    qor::thread::mutex& updateLock() noexcept { return mUpdateLock; }

    // The cached block, read from its file when needed; null during an update or when the file is missing or not a
    // block. The pointer lasts until the next getBlock, storeBlock or clear.
    const ContactBlock* getBlock(ContactBlockId id);
    // A copy of the cached block or of the file's; null when neither exists. Any thread.
    qor::auto_ptr<ContactBlock> copyBlock(ContactBlockId id);
    // The checksum last seen for the block, else the block's, else "".
    qor::string blockChecksum(ContactBlockId id);
    // Null out of range, when the block cannot be read or the position lies beyond its contacts.
    const qor::json::dict* contactAt(int32_t index);
    const qor::json::dict* contactById(qor::array_const_ref<char> contactId);
    // The bit count of the stored blocks, 0 when empty. Any thread.
    int32_t blockBits();
    // Sets the contact's "__aux" and writes its block; no checksum changes. False for an unknown contactId or when
    // the block could not be written.
    bool setContactAux(qor::array_const_ref<char> contactId, qor::json::dict aux);
    // Drops everything held and deletes the index and lock files and every ".block" file in or below the folder.
    void clear();

    const qor::array<IndexEntry>& alphabeticalIndex() const noexcept { return mAlphabeticalIndex; }
    // The collation the alphabetical index is sorted with.
    const LocaleCompare& collation() const noexcept { return *mCollation; }
    // Moves on with every update and clear; a walk of the contacts made before is stale then.
    uint64_t generation() const noexcept { return mGeneration; }
    int32_t directAccessSize() const noexcept { return mDirectAccessIndex.size(); }
    const qor::filesystem2::path& folder() const noexcept { return mFolder; }

    // Called at each step of an update, for tests that end the process there.
    void setUpdateStepHook(qor::callback<void(UpdateStep)> hook) { mStepHook = std::move(hook); }
    // Called for each block file read into the cache, for tests that count the reads.
    void setBlockReadHook(qor::callback<void(ContactBlockId)> hook) { mReadHook = std::move(hook); }

    // "1f_5.block" for {31, 5}.
    static qor::string blockFileName(ContactBlockId id);

    // Avatar files: the name with its extension, if any, replaced by ".jpg" or ".png". A name that is no single
    // file name (a separator, "." or "..", or empty) names no file.
    static bool isAvatarName(qor::array_const_ref<char> name);
    // The ".jpg" file when it exists, else the ".png" one, else an empty path.
    static qor::filesystem2::path findAvatarFile(const qor::filesystem2::path& folder, qor::array_const_ref<char> name);
    static bool hasAvatarFile(const qor::filesystem2::path& folder, qor::array_const_ref<char> name);
    // Type 1 for a ".jpg" file read whole, 2 for a ".png" one, else 0 with no data.
    static AvatarImage loadAvatarFile(const qor::filesystem2::path& folder, qor::array_const_ref<char> name);
    // Writes a JPEG or PNG picture (making the folder when missing); false for another type or a failed write. A
    // file of the other type stays.
    static bool saveAvatarFile(const qor::filesystem2::path& folder, const AvatarImage& image);

private:
    struct DirectRecord
    {
        // Made in place for each record an index load reads, where the zeroing of a value-initialised aggregate
        // would precede the members' own initialisation.
        DirectRecord() noexcept {}
        DirectRecord(qor::array_const_ref<char> id, DirectEntry place) : contactId(id), entry(place) {}

        qor::string contactId;
        DirectEntry entry;
    };
    // By contactId, byte-wise, each once: built in order rather than inserted one by one.
    using DirectIndex = qor::array<DirectRecord>;
    using BlockCache = qor::array_map<ContactBlockId, qor::auto_ptr<ContactBlock>, ContactBlockIdOrder>;

    // The kept records and the update's, the update's replacing kept ones and later ones earlier ones of an id.
    static DirectIndex mergeDirect(DirectIndex kept, DirectIndex added);
    const DirectEntry* findDirect(qor::array_const_ref<char> contactId) const;
    qor::string nativePath(qor::array_const_ref<char> name) const;
    void step(UpdateStep at);
    bool loadIndexes();
    // False when either index could not be written; `replaced` tells whether an index file was replaced all the same.
    bool saveIndexes(bool& replaced);
    // The first sortedCount entries are as the last sort left them.
    void sortAlphabetically(int32_t sortedCount);
    // Makes the modified blocks' files durable before the indexes that name them.
    void makeBlocksDurable();
    // Re-sorts for a new locale and saves, bracketed by the lock; false when the save failed.
    bool resortForLocale();
    // The block read from its file; null when missing or unreadable.
    qor::auto_ptr<ContactBlock> readBlock(ContactBlockId id) const;
    // The cached block, else the file's entered into the cache; updates do not matter here.
    ContactBlock* cachedBlock(ContactBlockId id);
    // Moves the id to the recent end of the recency list.
    void touch(ContactBlockId id);
    void forgetRecency(ContactBlockId id);
    void dropFromCache(ContactBlockId id);
    bool writeBlock(ContactBlockId id, const ContactBlock& block) const;
    const qor::json::dict* contactIn(ContactBlockId id, int32_t position);

    qor::filesystem2::path mFolder;
    PreferenceKeys::Key<qor::string>& mLocaleSetting;
    qor::string mLocaleName;
    qor::auto_ptr<LocaleCompare> mCollation;
    qor::array<IndexEntry> mAlphabeticalIndex;
    DirectIndex mDirectAccessIndex;
    bool mUpdating = false;
    ContactBlockIds mModified;
    // What the update under way did to the disk: a block file was replaced, a block could not be written.
    bool mBlockReplaced = false;
    bool mBlockFailed = false;
    ContactBlockChecksums mChecksums;
    BlockCache mCache;
    // Least recently used first.
    qor::array<ContactBlockId> mRecency;
    qor::thread::mutex mCacheLock;
    qor::thread::mutex mRecencyLock;
    qor::thread::mutex mUpdateLock;
    qor::callback<void(UpdateStep)> mStepHook;
    qor::callback<void(ContactBlockId)> mReadHook;
    uint64_t mGeneration = 0;
};
} // namespace Softphone::Contacts
