// The downloader's cache on disk: cached answers by URL, their private copies in the cache folder, the index.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_pair.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone::Downloader
{
// The URL as the log may show it: the password and secret-looking query values masked.
qor::string urlForLog(qor::array_const_ref<char> url);

// One cached answer: its validators, its freshness deadlines, its headers and its copy. A value.
struct CacheEntry
{
    // Unix seconds of "Expires"; 0 without one.
    int32_t expires = 0;
    // Unix seconds of "Last-Modified"; 0 without one.
    int32_t lm = 0;
    // Written to the index, set by nothing.
    int32_t ls = 0;
    // The max-age deadline in Unix seconds; 0 without one. It wins over `expires`.
    int32_t ia = 0;
    // "ETag" as received, quotes included.
    qor::string etag;
    qor::array<qor::pair<qor::string, qor::string>> headers;
    qor::filesystem2::path path;

    // The deadline (`ia`, else `expires`) lies before the second; an entry with neither is always expired.
    bool isExpired(int32_t now) const noexcept;
};

// The process's download cache, shared by every downloader: entries keyed by the URL text byte for byte, and the
// index "cacheInfo.xml", written only (each process starts empty). A service of the registry's global layer, which
// owns it and saves it on the engine's periodic timer; used on the engine's loop thread only.
class CacheManager final : public qor::service_base
{
public:
    // Deletes the copies that an earlier process's index names inside the folder, then that index.
    CacheManager(qor::filesystem2::path cacheFolder, qor::filesystem2::path indexFile);
    ~CacheManager() override;

    // The process's cache as the registry hands it out; empty until the registry has installed its look-up.
    using Lookup = qor::shared_ptr<CacheManager> (*)();
    static void setProcessLookup(Lookup lookup) noexcept;
    static qor::shared_ptr<CacheManager> process();

    // The entry of the URL, fresh or expired, or null; valid until the next store or remove.
    const CacheEntry* find(qor::array_const_ref<char> url) const;
    // Erases the entry and deletes its copy when that lies in the cache folder.
    void remove(qor::array_const_ref<char> url);
    // Replaces or inserts the entry; a replaced entry's copy is deleted when its path differs.
    void store(qor::array_const_ref<char> url, CacheEntry entry);
    // A new name in the cache folder; the file is not made here.
    qor::filesystem2::path makeFilePath() const;
    // Writes the index atomically when it changed; true at once when it did not.
    bool save();

    const qor::filesystem2::path& folder() const noexcept { return mFolder; }
    const qor::filesystem2::path& indexPath() const noexcept { return mIndexPath; }
    int32_t size() const noexcept { return mEntries.size(); }
    bool isDirty() const noexcept { return mDirty; }
    // Whether the path names something below the cache folder (no "." or ".." on the way).
    bool isInside(const qor::filesystem2::path& file) const noexcept;

private:
    void deleteCopy(const qor::filesystem2::path& file) const;
    void removeOldIndex();

    qor::array_map<qor::string, CacheEntry> mEntries;
    qor::filesystem2::path mFolder;
    qor::filesystem2::path mIndexPath;
    bool mDirty = false;
};
} // namespace Softphone::Downloader
