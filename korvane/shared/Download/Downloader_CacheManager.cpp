/*
 * Keeps an in-memory table from URL to cache entry, together with the files those entries name in
 * one folder. Replacing or removing an entry also deletes its file, and deletions of copies pass
 * through isInside(), which confines them to that folder. Changes mark the table dirty, and save()
 * then writes it to an XML index. The index serves only cleanup: the next manager reads it in its
 * constructor, deletes the copies it lists and then the index itself, so each manager starts
 * empty.
 */
#include "Download/Downloader_CacheManager.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"
#include "core/qor_format.h"
#include "core/qor_stable_string.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_uri.h"
#include "text/qor_xml_tree.h"

#include <atomic>
#include <utility>

namespace Softphone::Downloader
{
namespace
{
// Holds a function, not the cache itself, so the owner of the process's cache decides what each
// call gets.
std::atomic<CacheManager::Lookup> processLookup{nullptr};

// The pattern needs exactly one placeholder, which receives the URL as urlForLog() renders it.
void logFor(const char* pattern, qor::array_const_ref<char> url)
{
    Logging::log(qor::formatted(pattern, urlForLog(url)));
}

bool samePath(const qor::filesystem2::path& a, const qor::filesystem2::path& b) noexcept
{
    if (a.root != b.root || a.root_name != b.root_name || a.components.size() != b.components.size())
        return false;
    for (int32_t i = 0; i < a.components.size(); ++i)
        if (a.components[i] != b.components[i])
            return false;
    return true;
}

qor::stable_string decimal(int32_t value)
{
    qor::stable_string out;
    out.assign(value);
    return out;
}
} // namespace

// The URL is split and put together again by the URI library's own routine for logs, so log lines
// do not carry it verbatim.
qor::string urlForLog(qor::array_const_ref<char> url)
{
    qor::uri::parts parts;
    qor::uri::split(parts, url);
    qor::string out;
    qor::uri::append_text_for_log(out, parts);
    return out;
}

bool CacheEntry::isExpired(int32_t now) const noexcept
{
    // A deadline from "max-age" goes before "Expires". With "ia" 1060 and "expires" 500 the entry
    // is fresh at 1060 and expired at 1061. With both 0 it counts as expired, so it is not served
    // without asking the server.
    return (ia != 0 ? ia : expires) < now;
}

CacheManager::CacheManager(qor::filesystem2::path cacheFolder, qor::filesystem2::path indexFile)
    : mFolder(std::move(cacheFolder)), mIndexPath(std::move(indexFile))
{
    // Needs both paths, which the initializers have set by now.
    removeOldIndex();
}

CacheManager::~CacheManager() = default;

void CacheManager::setProcessLookup(Lookup lookup) noexcept
{
    // Pairs with the acquire in process(): a thread that sees the function also sees what was
    // written before it was registered.
    processLookup.store(lookup, std::memory_order_release);
}

qor::shared_ptr<CacheManager> CacheManager::process()
{
    const Lookup lookup = processLookup.load(std::memory_order_acquire);
    // Null before a lookup is registered; callers must cope with having no cache.
    return lookup ? lookup() : qor::shared_ptr<CacheManager>();
}

// No process reads the index back: the copies it names would stay in the folder for good.
void CacheManager::removeOldIndex()
{
    const qor::string native = mIndexPath.to_native();
    if (native.empty() || qor::filesystem2::get_entry_type(native) != qor::filesystem2::entry_type::file)
        return;
    qor::xml::tree old;
    // If the index cannot be read, its copies stay, but the index file is still removed below.
    if (old.load_file(mIndexPath)) {
        for (const qor::xml::tree& item : old.children) {
            qor::filesystem2::path copy;
            // Two forms are understood: a "path" child with the whole path, as save() writes it,
            // or a "file" attribute with a name inside the cache folder. An item with neither
            // leaves the path empty, which isInside() refuses.
            if (const qor::xml::tree& named = item.children.get("path"); !named.text.empty())
                copy.parse_utf8(named.text);
            else if (const qor::stable_string& file = item.attributes.get("file").value; !file.empty())
                copy.parse_utf8(qor::formatted("%{}/%{}", mFolder.to_native(), file));
            // The path comes from a file on disk, so it is checked before anything is deleted.
            if (isInside(copy))
                deleteCopy(copy);
        }
    }
    qor::filesystem2::remove_file_result::value removed{};
    qor::filesystem2::remove_file(native, &removed);
}

// True only for something below the folder, not the folder itself. With a folder "/a/b", "/a/b/c"
// passes and "/a/b" does not. An empty folder contains nothing.
bool CacheManager::isInside(const qor::filesystem2::path& file) const noexcept
{
    if (mFolder.empty() || file.root != mFolder.root || file.root_name != mFolder.root_name ||
        file.components.size() <= mFolder.components.size())
        return false;
    for (int32_t i = 0; i < file.components.size(); ++i) {
        const qor::wstring& piece = file.components[i];
        // "/a/b/../c" starts with the folder's pieces but leads out of it, so dot pieces are
        // refused wherever they stand.
        if (piece == u"." || piece == u"..")
            return false;
        if (i < mFolder.components.size() && piece != mFolder.components[i])
            return false;
    }
    return true;
}

void CacheManager::deleteCopy(const qor::filesystem2::path& file) const
{
    if (!isInside(file))
        return;
    // The outcome is not looked at: a copy that is already gone needs no further action.
    qor::filesystem2::remove_file_result::value removed{};
    qor::filesystem2::remove_file(file.to_native(), &removed);
}

// The pointer leads into the table and must not be used after a store() or remove().
const CacheEntry* CacheManager::find(qor::array_const_ref<char> url) const
{
    const int32_t index = mEntries.find_index(url);
    // find_index() gives the size of the table when the URL is not in it.
    if (index == mEntries.size()) {
        logFor("Cache miss for %{}\n", url);
        return nullptr;
    }
    const CacheEntry& entry = mEntries.at(index).value;
    // An expired entry is returned all the same: its validators let the server confirm the copy
    // with a 304.
    logFor(entry.isExpired(qor::time::unix_timestamp::now().value()) ? "Cache expired for %{}\n"
                                                                     : "Cache hit for %{}\n",
           url);
    return &entry;
}

void CacheManager::remove(qor::array_const_ref<char> url)
{
    mDirty = true;
    const int32_t index = mEntries.find_index(url);
    if (index < mEntries.size()) {
        // The path is taken out first, because erasing the entry destroys it and the file still
        // has to be deleted.
        const qor::filesystem2::path copy = std::move(mEntries.at(index).value.path);
        mEntries.erase(index);
        deleteCopy(copy);
    }
    logFor("Cache removed for %{}\n", url);
}

// The manager takes over the file at the entry's path and will delete it when the entry is
// replaced or removed.
void CacheManager::store(qor::array_const_ref<char> url, CacheEntry entry)
{
    mDirty = true;
    const int32_t index = mEntries.find_index(url);
    if (index < mEntries.size()) {
        const qor::filesystem2::path& old = mEntries.at(index).value.path;
        // Paths compare byte for byte: the file system tells letter case apart.
        if (!samePath(old, entry.path)) {
            // A different path means a new copy was made, so the old file would be orphaned. With
            // the same path, as after a 304, deleting it would destroy the copy the new entry
            // names.
            logFor("Cache entry updated for %{}\n", url);
            deleteCopy(old);
        } else {
            logFor("Cache entry created for %{}\n", url);
        }
        // Comes after the deletion, since "old" refers to the path overwritten here.
        mEntries.at(index).value = std::move(entry);
        return;
    }
    logFor("Cache entry created for %{}\n", url);
    mEntries.set(url, std::move(entry));
}

// Only proposes a name; nothing is created or reserved. The caller has to copy without overwriting
// and ask again on a clash.
qor::filesystem2::path CacheManager::makeFilePath() const
{
    qor::wstring name;
    qor::convert::append_utf8_as_utf16(name, makeUniqueId(8));
    return mFolder / name;
}

bool CacheManager::save()
{
    // Nothing has changed since the last successful save, so the index on disk still matches.
    if (!mDirty)
        return true;
    qor::xml::tree root(qor::stable_string::intern("items"));
    const qor::stable_string itemName = qor::stable_string::intern("item");
    const qor::stable_string headerName = qor::stable_string::intern("header");
    const qor::stable_string pathName = qor::stable_string::intern("path");
    for (const auto& [url, entry] : mEntries) {
        qor::xml::tree& item = root.children.add(itemName);
        item.attributes["url"] = url;
        item.attributes["expires"] = decimal(entry.expires);
        item.attributes["lm"] = decimal(entry.lm);
        item.attributes["ls"] = decimal(entry.ls);
        item.attributes["ia"] = decimal(entry.ia);
        item.attributes["etag"] = entry.etag;
        for (const qor::pair<qor::string, qor::string>& header : entry.headers)
            item.children.add(headerName, qor::stable_string::intern(header.second)).attributes["name"] = header.first;
        // The full path goes into a "path" child, which removeOldIndex() looks for first.
        item.children.add(pathName, qor::stable_string::intern(entry.path.to_native()));
    }
    // The folder may have gone since the cache was made.
    qor::filesystem2::create_folders_result::value folders{};
    qor::filesystem2::create_parent_folders(mIndexPath, &folders);
    if (!root.save_file(mIndexPath)) {
        Logging::log(qor::formatted("Failed to save cache info to %{}\n", mIndexPath.to_native()));
        return false;
    }
    // Cleared only after a successful write, so a failed save is tried again at the next call.
    mDirty = false;
    Logging::log(qor::formatted("Cache saved %{} entries\n", mEntries.size()));
    return true;
}
} // namespace Softphone::Downloader
