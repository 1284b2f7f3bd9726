/*
 * Keeps one source's contacts as block files, with one index sorted by collation key for listing
 * and one sorted by contactId for lookup. A read goes from an index record to a block id and
 * position, then to the block cache, and to the block's file when the cache lacks it. Changes run
 * as beginUpdate, storeBlock for each block, then endUpdate, which reads the changed blocks back
 * and rebuilds both indexes. The lock file brackets those steps on disk, while mUpdating refuses
 * steps out of order and hides blocks from getBlock. An opening that finds the lock or cannot load
 * the indexes empties the folder.
 */
#include "Contacts/Contacts_FilesystemStorage.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_block_cache.h"
#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_convert_platform.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_bson.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Softphone::Contacts
{
namespace
{
// The two "2" names are where saveIndexes writes complete new indexes before moving them over the
// old ones. A name added here also belongs in the list that clear() deletes.
const char lockName[] = "update.lock";
const char alphabeticalName[] = "alpha.idx";
const char alphabeticalNewName[] = "alpha2.idx";
const char directName[] = "direct.idx";
const char directNewName[] = "direct2.idx";
// "gtSC" as a little-endian number.
constexpr uint32_t directMagic = 0x43537467;
// loadIndexes refuses any other number, and the constructor then empties the storage. A changed
// record layout therefore needs a new number, or old bytes would be read under the new layout. The
// alphabetical index carries no such header.
constexpr uint32_t directVersion = 2;
// Updates that change at most this many blocks flush each file; larger ones sync the file system once, so that a
// first refresh of thousands of blocks does not pay a disk round trip per block.
constexpr int32_t blocksFlushedOneByOne = 8;

qor::string nativeOf(const qor::filesystem2::path& path)
{
    return path.to_native();
}

qor::filesystem2::path child(const qor::filesystem2::path& folder, qor::array_const_ref<char> name)
{
    qor::wstring wide;
    qor::convert::append_utf8_as_utf16(wide, name);
    return folder / wide;
}

bool isFile(const qor::filesystem2::path& path)
{
    return qor::filesystem2::get_entry_type(nativeOf(path)) == qor::filesystem2::entry_type::file;
}

// The outcome is dropped, because callers such as clear() also name files that may not exist.
void removeFile(const qor::filesystem2::path& path)
{
    qor::filesystem2::remove_file_result::value removed = qor::filesystem2::remove_file_result::general_error;
    qor::filesystem2::remove_file(nativeOf(path), &removed);
}

// Created new, then it and its folder made durable; false when it could not be created.
bool createLockFile(const qor::filesystem2::path& folder, const qor::filesystem2::path& lock)
{
    namespace file = qor::filesystem2::file;
    qor::filesystem2::file::open_result::value opened = file::open_result::general_error;
    qor::auto_generic_handle handle = file::open(nativeOf(lock), file::mode::create_new | file::mode::write, &opened);
    if (!handle)
        return false;
    // Nothing is written into the lock: its name in the folder is the whole message. That is why a
    // failed flush of the file is tolerated here while the folder's flush is not guarded.
    try {
        file::flush(handle.get());
    } catch (...) {
        // The folder's flush below still makes the name durable.
    }
    file::close(handle);
    qor::filesystem2::flush_folder(nativeOf(folder));
    return true;
}

// Writes the low 16 bits, low byte first, and drops the rest: 0x1234 becomes 34 12.
void appendLe16(qor::array<unsigned char>& out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// A length byte and at most 255 bytes of the text.
void appendShortText(qor::array<unsigned char>& out, qor::array_const_ref<char> text)
{
    // The cut must match the length byte, which cannot hold more than 255: a text of 300 bytes is
    // written as FF and its first 255 bytes.
    const int32_t length = std::min(text.size(), FilesystemStorage::maxIndexText);
    out.push_back(static_cast<unsigned char>(length));
    out.append(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), length));
}

// Six bytes that readPlace takes back in the same order: block {31, 5} at position 2 is 1F 00 05
// 00 02 00. The skip(6) in recordCount and the sizes summed in saveIndexes depend on this length.
void appendPlace(qor::array<unsigned char>& out, ContactBlockId block, uint16_t position)
{
    appendLe16(out, uint32_t(block.bits));
    appendLe16(out, block.value);
    appendLe16(out, position);
}

// A little-endian field of `width` bytes through the cursor.
bool readLe(qor::byte_reader& reader, int32_t width, uint64_t& value) noexcept
{
    // The value is left untouched when fewer than `width` bytes remain.
    qor::byte_reader::bytes_view bytes;
    if (!reader.take(width, bytes))
        return false;
    value = qor::byte_order::load_le(bytes.data(), width);
    return true;
}

// Bits, value and position: the value masked to the bits, as a damaged field must never name a block outside them.
bool readPlace(qor::byte_reader& reader, ContactBlockId& block, uint16_t& position) noexcept
{
    // Read into locals first, so that a record cut short changes neither the block nor the
    // position.
    uint64_t bits = 0;
    uint64_t value = 0;
    uint64_t at = 0;
    if (!readLe(reader, 2, bits) || !readLe(reader, 2, value) || !readLe(reader, 2, at))
        return false;
    // The cast through int16_t restores the sign that appendLe16 cut off: -1 is stored as FF FF
    // and comes back as -1, not 65535.
    block.bits = int32_t(int16_t(uint16_t(bits)));
    block.value = ContactBlockId::masked(uint32_t(value), block.bits);
    position = uint16_t(at);
    return true;
}

void assignText(qor::string& out, qor::byte_reader::bytes_view bytes, qor::block_carver& carver)
{
    out.assign_carved(qor::array_const_ref<char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()), carver);
}

// The whole records of the alphabetical index, counted before the index is filled so that it grows once.
int32_t recordCount(qor::array_const_ref<unsigned char> bytes) noexcept
{
    // Steps over the same fields loadIndexes reads: place, two short texts, flags. A contactId and
    // a sortKey of two bytes each make a record of 6 + 3 + 3 + 8 = 20 bytes. A partial record at
    // the end is not counted; the count only sizes the reserve, and the load itself rejects such a
    // tail.
    qor::byte_reader reader(bytes);
    int32_t count = 0;
    qor::byte_reader::bytes_view text;
    while (reader.skip(6) && reader.vector8(text, 0, 255) && reader.vector8(text, 0, 255) && reader.skip(8))
        ++count;
    return count;
}

// The first record of the direct index whose contactId does not order before the id.
template <typename Records>
auto* firstNotBefore(Records& records, qor::array_const_ref<char> contactId) noexcept
{
    // A binary search, so the records must already ascend byte-wise by contactId. The result is
    // the end when every id orders before the one sought, and callers must rule that out before
    // reading through it.
    return std::lower_bound(records.begin(), records.end(), contactId,
                            [](const auto& record, qor::array_const_ref<char> id) {
                                return qor::array_const_ref<char>::compare(record.contactId, id) < 0;
                            });
}

bool hasTelEntry(const qor::json::dict& contact) noexcept
{
    for (const qor::json::value& element : contact.get("contactEntries").get_array())
        if (textValue(element.get_dict(), "type") == qor::array_const_ref<char>("tel"))
            return true;
    return false;
}

// A key from outside names a file only as one plain file name, so that no key reaches beyond the folder.
bool isPlainName(qor::array_const_ref<char16_t> name) noexcept
{
    return qor::filesystem2::is_valid_name(name) && !(name == qor::array_const_ref<char16_t>(u".")) &&
           !(name == qor::array_const_ref<char16_t>(u".."));
}

// The avatar's file: one valid file name with the extension in place of the name's own.
bool avatarPath(const qor::filesystem2::path& folder, qor::array_const_ref<char> name,
                qor::array_const_ref<char16_t> extension, qor::filesystem2::path& out)
{
    // `out` is set only on success. The name is checked before its extension is replaced, so that
    // the caller's own text has to be a plain name, not just what is left of it.
    qor::wstring file;
    qor::convert::append_utf8_as_utf16(file, name);
    if (!isPlainName(file))
        return false;
    qor::filesystem2::path::replace_extension(file, extension);
    // Checked again because the new extension makes a different and possibly longer name.
    if (!qor::filesystem2::is_valid_name(file))
        return false;
    out = folder / file;
    return true;
}
} // namespace

FilesystemStorage::FilesystemStorage(qor::filesystem2::path folder, PreferenceKeys::Key<qor::string>& localeSetting,
                                     qor::array_const_ref<char> localeName)
    : mFolder(std::move(folder)),
      mLocaleSetting(localeSetting),
      mLocaleName(localeName),
      mCollation(new LocaleCompare(localeName))
{
    qor::filesystem2::create_folders_result::value created = qor::filesystem2::create_folders_result::general_error;
    qor::filesystem2::create_folders(mFolder, &created);
    // A new folder takes this way too, as it has no index to load. The clear also discards entries
    // that a load failing halfway left in memory.
    if (!loadIndexes() || isFile(child(mFolder, lockName))) {
        clear();
        return;
    }
    // The index file holds the order but not the locale behind it, so the setting is what tells
    // whether that order still fits.
    if (!(qor::array_const_ref<char>(mLocaleSetting.getString()) == qor::array_const_ref<char>(mLocaleName))) {
        // The old name stays when the re-sorted index could not be saved, so that the next opening sorts again.
        if (!resortForLocale())
            return;
    }
    mLocaleSetting.set(mLocaleName);
}

FilesystemStorage::~FilesystemStorage() = default;

// A colon cannot stand in a Windows file name, hence the underscore. clear() recognises block
// files by this extension, so the two must change together.
qor::string FilesystemStorage::blockFileName(ContactBlockId id)
{
    qor::string name = id.toString();
    name.replace_all(":", "_");
    name.append(".block");
    return name;
}

qor::string FilesystemStorage::nativePath(qor::array_const_ref<char> name) const
{
    return nativeOf(child(mFolder, name));
}

// The hook runs with the update lock held. resortForLocale also comes through here by way of
// saveIndexes, but it runs inside the constructor, before a hook can be set.
void FilesystemStorage::step(UpdateStep at)
{
    if (mStepHook)
        mStepHook(at);
}

bool FilesystemStorage::beginUpdate()
{
    // The store already holds this mutex around the whole update, and storeBlock takes it again
    // through copyBlock and blockBits, so it must allow the thread that holds it to lock it once
    // more.
    qor::thread::mutex::lock hold(mUpdateLock);
    if (mUpdating)
        return false;
    mUpdating = true;
    // These flags describe one update and are reset here; mModified needs no reset, since
    // endUpdate empties it.
    mBlockReplaced = false;
    mBlockFailed = false;
    // Walks begun earlier go stale at once, because getBlock returns null from here until the
    // update ends.
    ++mGeneration;
    const bool created = createLockFile(mFolder, child(mFolder, lockName));
    step(UpdateStep::lockCreated);
    return created;
}

bool FilesystemStorage::storeBlock(ContactBlockId id, ContactBlock block)
{
    qor::thread::mutex::lock hold(mUpdateLock);
    if (!mUpdating)
        return false;
    // The indexes still describe the contacts from before this update, as they are rebuilt only in
    // endUpdate. An empty storage accepts any bit count, so a source can move to another one after
    // a clear().
    if (!mDirectAccessIndex.empty()) {
        const int32_t bits = blockBits();
        if (bits != 0 && bits != id.bits)
            return false;
    }
    // What setContactAux attached stays with its contact.
    if (const qor::auto_ptr<ContactBlock> stored = copyBlock(id)) {
        for (qor::json::dict& contact : block.contacts) {
            // A contact that arrives with its own "__aux" dict keeps that one.
            if (contact.get("__aux").kind() == qor::json::value_kind::dict)
                continue;
            const qor::json::value& contactId = contact["contactId"];
            for (const qor::json::dict& old : stored->contacts) {
                // A stored contact without a contactId matches nothing, so its data cannot pass to
                // another contact that lacks one.
                const qor::json::value* oldId = old.find("contactId");
                if (!oldId || !(*oldId == contactId))
                    continue;
                if (const qor::json::value& aux = old.get("__aux"); aux.kind() == qor::json::value_kind::dict)
                    contact["__aux"] = aux;
                break;
            }
        }
    }
    // The cached copy is the old version. It goes only after copyBlock above had the chance to use
    // it, and a later read takes the block from its file.
    dropFromCache(id);
    // Recorded even if the write below fails. endUpdate drops the index entries of each recorded
    // block and makes them anew from whatever file is on disk, so a failed write brings the old
    // contacts back into the index.
    mModified.insert(id);
    const bool written = writeBlock(id, block);
    // A block that did not reach the disk keeps the checksum of the stored one, so that the next refresh fetches it
    // again.
    if (written)
        mChecksums.set(id, block.checksum);
    else
        mChecksums.remove(id);
    // Both flags stick for the rest of the update: one block replaced is enough to matter for the
    // lock, and one block failed is enough to make endUpdate return false.
    mBlockReplaced = mBlockReplaced || written;
    mBlockFailed = mBlockFailed || !written;
    step(UpdateStep::blockWritten);
    return written;
}

void FilesystemStorage::makeBlocksDurable()
{
    // With 8 changed blocks each file is flushed in turn; with 9 a single sync covers them all.
    if (mModified.size() > blocksFlushedOneByOne) {
        qor::filesystem2::sync_file_system(nativeOf(mFolder));
        return;
    }
    namespace file = qor::filesystem2::file;
    for (const ContactBlockId& id : mModified) {
        file::open_result::value opened = file::open_result::general_error;
        qor::auto_generic_handle handle =
            file::open(nativePath(blockFileName(id)), file::mode::open_existing | file::mode::read, &opened);
        // A new block whose write failed has no file to open.
        if (!handle)
            continue;
        try {
            file::flush(handle.get());
        } catch (...) {
            // A block that cannot be flushed is no worse than one whose write failed: the next refresh sees it.
        }
    }
    // The blocks were put in place by atomic saves that flush nothing, so their names in the
    // folder need a flush as well as their contents.
    qor::filesystem2::flush_folder(nativeOf(mFolder));
}

bool FilesystemStorage::endUpdate()
{
    qor::thread::mutex::lock hold(mUpdateLock);
    if (!mUpdating)
        return false;
    // Must come before saveIndexes, or a power loss could leave new indexes that name blocks whose
    // contents never reached the disk.
    makeBlocksDurable();
    step(UpdateStep::blocksDurable);

    // Entries of changed blocks are left out and built again below; the others are moved over in
    // their old order, which lets the later sort merge instead of starting afresh.
    qor::array<IndexEntry> alphabetical;
    alphabetical.reserve(mAlphabeticalIndex.size());
    for (IndexEntry& entry : mAlphabeticalIndex)
        if (!mModified.contains(entry.block))
            alphabetical.push_back(std::move(entry));
    DirectIndex direct;
    direct.reserve(mDirectAccessIndex.size());
    for (DirectRecord& record : mDirectAccessIndex)
        if (!mModified.contains(record.entry.block))
            direct.push_back(std::move(record));

    // In the order of the last sort.
    const int32_t keptEntries = alphabetical.size();
    DirectIndex added;
    for (const ContactBlockId& id : mModified) {
        // Read from the file rather than taken from storeBlock, so that the indexes describe what
        // the disk holds. A block that cannot be read adds no entries.
        const qor::auto_ptr<ContactBlock> block = readBlock(id);
        if (!block)
            continue;
        // Caps the highest position at 65535, the largest that the 16-bit field can hold.
        const int32_t positions = std::min(block->contacts.size(), maxPositions);
        for (int32_t position = 0; position < positions; ++position) {
            const qor::json::dict& contact = block->contacts[position];
            IndexEntry entry;
            entry.block = id;
            entry.position = uint16_t(position);
            entry.flags = hasTelEntry(contact) ? hasPhoneNumber : 0;
            entry.contactId = textValue(contact, "contactId");
            entry.sortKey = textValue(contact, "sortKey");
            // Takes the contactId from the entry, so it has to stay ahead of the move on the next
            // line.
            added.emplace_back(entry.contactId, DirectEntry{id, entry.position, entry.flags});
            alphabetical.push_back(std::move(entry));
        }
    }
    mModified.clear();
    mAlphabeticalIndex = std::move(alphabetical);
    // Both inputs are used up: the kept records are still sorted from the last build, while the
    // added ones stand in block order until mergeDirect sorts them.
    mDirectAccessIndex = mergeDirect(std::move(direct), std::move(added));
    sortAlphabetically(keptEntries);

    // The alphabetical index has one record per contact and the direct one has one per id, so the
    // sizes part when an id repeats. Ten kept contacts plus two new ones, one of them with a kept
    // id, give 12 against 11.
    if (mDirectAccessIndex.size() != mAlphabeticalIndex.size()) {
        Logging::log("Inconsistency in contact indexes,\nError: mDirectAccessIndex.size() != "
                     "mAlphabeticalIndex.size() \nCommon cause of this issue is when multiple contacts have same "
                     "identifiers...\n");
        // Removes the block files, the checksums and the lock as well; the save below then writes
        // indexes without contacts.
        clear();
    }
    bool indexReplaced = false;
    const bool saved = saveIndexes(indexReplaced);
    if (!saved)
        Logging::log("Unable to save contact indexes");
    // Ended whether or not the save worked, so that getBlock answers again and a new update can
    // begin.
    mUpdating = false;
    ++mGeneration;
    // After a failed save the files on disk may be old indexes over new blocks, or one new index beside an old one:
    // the lock stays, so that the next opening starts empty and the source is fetched again. Where nothing was
    // replaced, the old blocks and indexes still agree and stay readable.
    if (saved || !(mBlockReplaced || indexReplaced)) {
        qor::filesystem2::remove_file_result::value removed = qor::filesystem2::remove_file_result::general_error;
        qor::filesystem2::remove_file(nativePath(lockName), &removed);
        // A missing lock is no error: beginUpdate goes on when it cannot create one, and clear()
        // above may have deleted it.
        if (removed != qor::filesystem2::remove_file_result::success &&
            removed != qor::filesystem2::remove_file_result::not_found)
            Logging::log("Unable to remove the lock file\n");
    }
    return saved && !mBlockFailed;
}

// A merge of two sorted lists. Kept a, c, d and added c1, b, c2, where c1 and c2 share the id of
// c, sort to b, c1, c2: c1 is skipped for the later c2, c2 takes the place of c, and the result is
// a, b, c2, d. `kept` must already be sorted with each id once.
FilesystemStorage::DirectIndex FilesystemStorage::mergeDirect(DirectIndex kept, DirectIndex added)
{
    // A later contact of one id overwrites an earlier one, as inserting them in turn would.
    std::stable_sort(added.begin(), added.end(), [](const DirectRecord& a, const DirectRecord& b) {
        return qor::array_const_ref<char>::compare(a.contactId, b.contactId) < 0;
    });
    DirectIndex merged;
    merged.reserve(kept.size() + added.size());
    int32_t k = 0;
    for (int32_t a = 0; a < added.size(); ++a) {
        // The stable sort left equal ids in the order they were added, so skipping all but the
        // last of a run keeps the latest.
        if (a + 1 < added.size() && added[a].contactId == added[a + 1].contactId)
            continue;
        int order = 1;
        while (k < kept.size() &&
               (order = qor::array_const_ref<char>::compare(kept[k].contactId, added[a].contactId)) < 0)
            merged.push_back(std::move(kept[k++]));
        // The kept record with this id is passed over without being copied, as the added one
        // replaces it.
        if (k < kept.size() && order == 0)
            ++k;
        merged.push_back(std::move(added[a]));
    }
    while (k < kept.size())
        merged.push_back(std::move(kept[k++]));
    return merged;
}

// The pointer leads into the index itself and is good only until the index is next rebuilt, merged
// or cleared.
const FilesystemStorage::DirectEntry* FilesystemStorage::findDirect(qor::array_const_ref<char> contactId) const
{
    const DirectRecord* found = firstNotBefore(mDirectAccessIndex, contactId);
    return found != mDirectAccessIndex.end() && found->contactId == contactId ? &found->entry : nullptr;
}

void FilesystemStorage::sortAlphabetically(int32_t sortedCount)
{
    // Keys are not saved in the index file, so the first sort after an opening computes them for
    // the loaded entries too. Later updates need them only for new entries, because the kept ones
    // carry theirs along.
    for (IndexEntry& entry : mAlphabeticalIndex)
        if (entry.collationKey.empty())
            entry.collationKey = mCollation->sortKey(entry.sortKey);
    // sortedCount is a hint that the helper verifies: it falls back to a full heap sort when the
    // kept keys do not ascend strictly or when two keys are equal.
    heapSortByKeyAfterSorted(mAlphabeticalIndex, sortedCount,
                             [](const IndexEntry& entry) -> qor::array_const_ref<char> { return entry.collationKey; });
}

bool FilesystemStorage::resortForLocale()
{
    const bool locked = createLockFile(mFolder, child(mFolder, lockName));
    // The keys belong to a collation, so they are emptied to have sortAlphabetically compute each
    // one again.
    for (IndexEntry& entry : mAlphabeticalIndex)
        entry.collationKey.clear();
    // Zero declares nothing sorted yet, as the order read from the file may be that of another
    // locale.
    sortAlphabetically(0);
    bool replaced = false;
    const bool saved = saveIndexes(replaced);
    // No block changed: whichever index files the save left agree with them, so the lock goes either way.
    if (locked)
        removeFile(child(mFolder, lockName));
    return saved;
}

// Both indexes are first written in full under their temporary names and only then moved into
// place, so that a failed write leaves the old pair untouched. The direct index is written even
// when only the order changed.
bool FilesystemStorage::saveIndexes(bool& replaced)
{
    replaced = false;
    // Sized first: a growing buffer of several megabytes would be copied again at each doubling.
    const auto shortText = [](const qor::string& text) { return 1 + std::min(text.size(), maxIndexText); };
    // Summed in 64 bits and clamped for the reserve, which takes 32. The fixed parts are 6 bytes
    // of place and 8 of flags, and the direct file adds 8 for magic and version; they must follow
    // the fields appended below.
    int64_t alphabeticalSize = 0;
    for (const IndexEntry& entry : mAlphabeticalIndex)
        alphabeticalSize += 6 + shortText(entry.contactId) + shortText(entry.sortKey) + 8;
    int64_t directSize = 8;
    for (const DirectRecord& record : mDirectAccessIndex)
        directSize += 6 + shortText(record.contactId) + 8;
    qor::array<unsigned char> alphabetical;
    alphabetical.reserve(int32_t(std::min<int64_t>(alphabeticalSize, INT32_MAX)));
    for (const IndexEntry& entry : mAlphabeticalIndex) {
        appendPlace(alphabetical, entry.block, entry.position);
        appendShortText(alphabetical, entry.contactId);
        appendShortText(alphabetical, entry.sortKey);
        alphabetical.append_uint64_le(entry.flags);
    }
    if (!qor::file::write_all(nativePath(alphabeticalNewName), alphabetical))
        return false;
    step(UpdateStep::alphabeticalWritten);

    qor::array<unsigned char> direct;
    direct.reserve(int32_t(std::min<int64_t>(directSize, INT32_MAX)));
    direct.append_uint32_le(directMagic);
    direct.append_uint32_le(directVersion);
    for (const DirectRecord& record : mDirectAccessIndex) {
        appendPlace(direct, record.entry.block, record.entry.position);
        appendShortText(direct, record.contactId);
        direct.append_uint64_le(record.entry.flags);
    }
    if (!qor::file::write_all(nativePath(directNewName), direct))
        return false;
    step(UpdateStep::directWritten);

    qor::filesystem2::transfer_result::value moved = qor::filesystem2::transfer_result::general_error;
    qor::filesystem2::move(nativePath(alphabeticalNewName), nativePath(alphabeticalName), 1, &moved);
    if (moved != qor::filesystem2::transfer_result::success)
        return false;
    // From here until the second move the folder holds a new alphabetical index beside an old
    // direct one. The caller learns of it even if that move fails, and endUpdate then leaves the
    // lock in place.
    replaced = true;
    step(UpdateStep::alphabeticalReplaced);
    // Reset, so that the success of the first move cannot pass for the result of the second.
    moved = qor::filesystem2::transfer_result::general_error;
    qor::filesystem2::move(nativePath(directNewName), nativePath(directName), 1, &moved);
    if (moved != qor::filesystem2::transfer_result::success)
        return false;
    step(UpdateStep::directReplaced);
    return true;
}

bool FilesystemStorage::loadIndexes()
{
    // The texts of the whole index are carved from shared blocks, not given a heap block each.
    qor::block_carver carver;
    qor::array<unsigned char> bytes;
    if (!qor::file::read_all(nativePath(alphabeticalName), bytes))
        return false;
    // Entries are filled where they stand, with no temporary to move in and destroy; a record that fails leaves a
    // partial entry, and the caller clears what a failed load left.
    mAlphabeticalIndex.clear();
    mAlphabeticalIndex.reserve(recordCount(bytes));
    // Ends only exactly at the end of the bytes: a cut-off last record fails the whole load
    // instead of being dropped.
    for (qor::byte_reader reader(bytes); !reader.empty();) {
        IndexEntry& entry = mAlphabeticalIndex.emplace_back();
        qor::byte_reader::bytes_view contactId;
        qor::byte_reader::bytes_view sortKey;
        if (!readPlace(reader, entry.block, entry.position) || !reader.vector8(contactId, 0, maxIndexText) ||
            !reader.vector8(sortKey, 0, maxIndexText) || !readLe(reader, 8, entry.flags))
            return false;
        assignText(entry.contactId, contactId, carver);
        assignText(entry.sortKey, sortKey, carver);
    }

    // Reuses the buffer. The views into the alphabetical file are finished with by now, and
    // `largest` below points into these new bytes, which must stay unchanged until the loop is
    // over.
    if (!qor::file::read_all(nativePath(directName), bytes))
        return false;
    qor::byte_reader reader(bytes);
    uint64_t magic = 0;
    uint64_t version = 0;
    if (!readLe(reader, 4, magic) || magic != directMagic || !readLe(reader, 4, version) || version != directVersion)
        return false;
    mDirectAccessIndex.clear();
    // A direct index that loads holds as many ids as the alphabetical index has records; only a damaged one, with
    // repeated ids, grows past that.
    mDirectAccessIndex.reserve(mAlphabeticalIndex.size());
    // The id at the back of the index as the file holds it, so that the order check reads the bytes at hand.
    qor::array_const_ref<char> largest;
    while (!reader.empty()) {
        DirectEntry entry;
        qor::byte_reader::bytes_view idBytes;
        if (!readPlace(reader, entry.block, entry.position) || !reader.vector8(idBytes, 0, maxIndexText) ||
            !readLe(reader, 8, entry.flags))
            return false;
        const qor::array_const_ref<char> contactId(reinterpret_cast<const char*>(idBytes.data()), idBytes.size());
        // Written in ascending order: a record that is not goes in its place, and a repeated id overwrites.
        DirectRecord* record = nullptr;
        // The usual case for a file that saveIndexes wrote: each id orders after the one before
        // and is appended without a search.
        if (mDirectAccessIndex.empty() || compareKeyBytes(largest, contactId) < 0) {
            record = &mDirectAccessIndex.emplace_back();
            assignText(record->contactId, idBytes, carver);
            largest = contactId;
        } else {
            // Cannot be the end of the index, because the record at the back has an id that is not
            // before this one. After b and d, a late c goes in at index 1 and `largest` stays d,
            // while a second b finds the first and overwrites its entry.
            DirectRecord* at = firstNotBefore(mDirectAccessIndex, contactId);
            if (!(at->contactId == contactId)) {
                // Kept as a number because the insertion may move the records and leave `at`
                // pointing nowhere.
                const int32_t index = int32_t(at - mDirectAccessIndex.begin());
                mDirectAccessIndex.insert(index, DirectRecord());
                at = &mDirectAccessIndex[index];
                assignText(at->contactId, idBytes, carver);
            }
            record = at;
        }
        record->entry = entry;
    }
    // Indexes without contacts count as not loaded, so the constructor clears after them too.
    // Differing sizes mean that the two files do not belong together or that an id repeats.
    return !mDirectAccessIndex.empty() && mDirectAccessIndex.size() == mAlphabeticalIndex.size();
}

qor::auto_ptr<ContactBlock> FilesystemStorage::readBlock(ContactBlockId id) const
{
    qor::json::value document;
    if (!qor::bson::load_file(child(mFolder, blockFileName(id)), document) ||
        document.kind() != qor::json::value_kind::dict)
        return nullptr;
    return qor::auto_ptr<ContactBlock>(new ContactBlock(ContactBlock::fromJson(std::move(document.as_dict()))));
}

// The save replaces the file as a whole but does not wait for the disk. makeBlocksDurable does
// that for the whole update, which spares a flush per block here.
bool FilesystemStorage::writeBlock(ContactBlockId id, const ContactBlock& block) const
{
    qor::array<unsigned char> bytes;
    if (!qor::bson::encode(bytes, qor::json::value(block.toJson())))
        return false;
    return qor::filesystem2::file::save_atomically_unflushed(nativePath(blockFileName(id)), bytes);
}

// An id stands in the list at most once, since touch() removes it before adding it, so the search
// can stop at the first match.
void FilesystemStorage::forgetRecency(ContactBlockId id)
{
    qor::thread::mutex::lock hold(mRecencyLock);
    for (int32_t i = 0; i < mRecency.size(); ++i)
        if (mRecency[i] == id) {
            mRecency.erase(i);
            return;
        }
}

void FilesystemStorage::touch(ContactBlockId id)
{
    qor::thread::mutex::lock hold(mRecencyLock);
    forgetRecency(id);
    mRecency.push_back(id);
}

void FilesystemStorage::dropFromCache(ContactBlockId id)
{
    qor::thread::mutex::lock hold(mCacheLock);
    mCache.remove(id);
    forgetRecency(id);
}

// The returned pointer belongs to the cache and dies when the block is evicted, stored anew or
// cleared. The cache lock is held throughout, also while the file is read and the read hook runs.
ContactBlock* FilesystemStorage::cachedBlock(ContactBlockId id)
{
    qor::thread::mutex::lock hold(mCacheLock);
    if (BlockCache::entry* found = mCache.find_entry(id)) {
        touch(id);
        return found->value.get();
    }
    qor::auto_ptr<ContactBlock> read = readBlock(id);
    if (mReadHook)
        mReadHook(id);
    if (!read)
        return nullptr;
    // Taken before the owner moves into the cache; the block itself stays where it is on the heap.
    ContactBlock* block = read.get();
    mChecksums.set(id, block->checksum);
    mCache.set(id, std::move(read));
    touch(id);
    qor::thread::mutex::lock order(mRecencyLock);
    // The block just read is at the recent end, so it is not the one to go: with a limit of 32,
    // the 33rd block pushes out the one at the front.
    while (mRecency.size() > cachedBlocks) {
        mCache.remove(mRecency[0]);
        mRecency.erase(0);
    }
    return block;
}

const ContactBlock* FilesystemStorage::getBlock(ContactBlockId id)
{
    return mUpdating ? nullptr : cachedBlock(id);
}

// Returns an independent copy, which stays valid on a background thread whatever the cache does.
// The locks are taken in the order update, cache, recency, as elsewhere in this class; taking them
// the other way round could deadlock.
qor::auto_ptr<ContactBlock> FilesystemStorage::copyBlock(ContactBlockId id)
{
    qor::thread::mutex::lock hold(mUpdateLock);
    {
        qor::thread::mutex::lock cache(mCacheLock);
        if (const BlockCache::entry* found = mCache.find_entry(id)) {
            touch(id);
            return qor::auto_ptr<ContactBlock>(new ContactBlock(*found->value));
        }
    }
    // Not entered into the cache, so background reads evict no block whose pointer the main thread
    // may hold. The update lock is still held, which keeps storeBlock from replacing the file
    // meanwhile.
    return readBlock(id);
}

qor::string FilesystemStorage::blockChecksum(ContactBlockId id)
{
    // This lookup also answers during an update. A block without a recorded checksum gives ""
    // then, because getBlock returns null.
    if (const ContactBlockChecksums::entry* found = mChecksums.find_entry(id))
        return found->value;
    const ContactBlock* block = getBlock(id);
    return block ? block->checksum : qor::string();
}

const qor::json::dict* FilesystemStorage::contactIn(ContactBlockId id, int32_t position)
{
    // The position is checked against the block as read, since its file may hold fewer contacts
    // than the index claims. The pointer returned lies inside the cached block and lasts no longer
    // than getBlock's.
    const ContactBlock* block = getBlock(id);
    return block && position < block->contacts.size() ? &block->contacts[position] : nullptr;
}

const qor::json::dict* FilesystemStorage::contactAt(int32_t index)
{
    if (index < 0 || index >= mAlphabeticalIndex.size())
        return nullptr;
    const IndexEntry& entry = mAlphabeticalIndex[index];
    return contactIn(entry.block, entry.position);
}

const qor::json::dict* FilesystemStorage::contactById(qor::array_const_ref<char> contactId)
{
    const DirectEntry* found = findDirect(contactId);
    return found ? contactIn(found->block, found->position) : nullptr;
}

int32_t FilesystemStorage::blockBits()
{
    // An update on the main thread rebuilds the index that background work reads here.
    qor::thread::mutex::lock hold(mUpdateLock);
    // The first entry speaks for all, as storeBlock refuses another bit count once the indexes
    // hold contacts.
    return !mDirectAccessIndex.empty() && !mAlphabeticalIndex.empty() ? mAlphabeticalIndex[0].block.bits : 0;
}

bool FilesystemStorage::setContactAux(qor::array_const_ref<char> contactId, qor::json::dict aux)
{
    const DirectEntry* found = findDirect(contactId);
    if (!found)
        return false;
    const ContactBlockId id = found->block;
    const int32_t position = found->position;
    // Held from the change to the end of the write, so that copyBlock on another thread cannot
    // copy the cached block while it is being altered. cachedBlock takes the same lock again.
    qor::thread::mutex::lock hold(mCacheLock);
    ContactBlock* block = cachedBlock(id);
    if (!block || position >= block->contacts.size())
        return false;
    block->contacts[position]["__aux"] = qor::json::value(std::move(aux));
    // Outside an update nothing else makes the file durable, and a lost rename must not leave an empty block.
    qor::array<unsigned char> bytes;
    return qor::bson::encode(bytes, qor::json::value(block->toJson())) &&
           qor::filesystem2::file::save_atomically(nativePath(blockFileName(id)), bytes);
}

void FilesystemStorage::clear()
{
    ++mGeneration;
    {
        qor::thread::mutex::lock hold(mCacheLock);
        mCache.clear();
        qor::thread::mutex::lock order(mRecencyLock);
        mRecency.clear();
    }
    mChecksums.clear();
    mAlphabeticalIndex.clear();
    mDirectAccessIndex.clear();
    // Once either index file is gone the next opening fails to load and clears again, so block
    // files left behind by an interrupted clear are removed then.
    for (const char* name : {lockName, directNewName, directName, alphabeticalNewName, alphabeticalName})
        removeFile(child(mFolder, name));
    // Only files with the block extension are deleted; anything else in the folder, such as an
    // avatar picture kept there, stays.
    qor::filesystem2::folder::remove_recursively(
        mFolder, [](const qor::filesystem2::path&, const qor::filesystem2::folder::entry& entry) {
            if (entry.kind == qor::filesystem2::folder::entry::folder)
                return qor::filesystem2::folder::descend;
            const int32_t dot = qor::filesystem2::path::extension_position(entry.name);
            const bool block = dot < entry.name.size() && qor::array_const_ref<char16_t>(entry.name).slice(dot + 1) ==
                                                              qor::array_const_ref<char16_t>(u"block");
            return block ? qor::filesystem2::folder::remove : qor::filesystem2::folder::keep;
        });
}

qor::filesystem2::path FilesystemStorage::findAvatarFile(const qor::filesystem2::path& folder,
                                                         qor::array_const_ref<char> name)
{
    // The order decides which picture counts when both files exist: the ".jpg" one.
    for (const char16_t* extension : {u".jpg", u".png"}) {
        qor::filesystem2::path file;
        if (avatarPath(folder, name, extension, file) && isFile(file))
            return file;
    }
    return {};
}

bool FilesystemStorage::isAvatarName(qor::array_const_ref<char> name)
{
    qor::wstring file;
    qor::convert::append_utf8_as_utf16(file, name);
    return isPlainName(file);
}

bool FilesystemStorage::hasAvatarFile(const qor::filesystem2::path& folder, qor::array_const_ref<char> name)
{
    return !findAvatarFile(folder, name).empty();
}

AvatarImage FilesystemStorage::loadAvatarFile(const qor::filesystem2::path& folder, qor::array_const_ref<char> name)
{
    AvatarImage image;
    image.name = name;
    const qor::filesystem2::path file = findAvatarFile(folder, name);
    // A failed read may leave part of the file in the buffer, so the data is emptied; the name is
    // still returned and the type keeps its initial value.
    if (file.empty() || !qor::file::read_all(nativeOf(file), image.data)) {
        image.data.clear();
        return image;
    }
    const qor::wstring& last = file.components.back();
    // The type comes from the extension of the file found, not from its bytes. This slice keeps
    // the dot, unlike the one in clear(), which starts after it.
    const int32_t dot = qor::filesystem2::path::extension_position(last);
    image.type = qor::array_const_ref<char16_t>(last).slice(dot) == qor::array_const_ref<char16_t>(u".jpg")
                     ? AvatarImage::jpeg
                     : AvatarImage::png;
    return image;
}

bool FilesystemStorage::saveAvatarFile(const qor::filesystem2::path& folder, const AvatarImage& image)
{
    if (image.type != AvatarImage::jpeg && image.type != AvatarImage::png)
        return false;
    qor::filesystem2::path file;
    if (!avatarPath(folder, image.name, image.type == AvatarImage::jpeg ? u".jpg" : u".png", file))
        return false;
    // The result is not looked at, since a folder that could not be made shows up as a failed
    // write on the next line.
    qor::filesystem2::create_folders_result::value created = qor::filesystem2::create_folders_result::general_error;
    qor::filesystem2::create_folders(folder, &created);
    return qor::file::write_all(nativeOf(file), image.data);
}
} // namespace Softphone::Contacts
