// The index of the downloader's cache on disk: which file of the cache folder holds the copy of which address.
#pragma once

#include "Storage/Storage_Typed.h"
#include "core/qor_array_ref.h"
#include "core/qor_service_provider.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone::Downloader
{
// A process-wide service of the registry's global layer, read at construction and saved by the engine's periodic
// work when it changed. Used on the main thread.
class CacheManager final : public qor::service_base
{
public:
    // The index file "cacheInfo" document; `flags` is reserved and 0.
    CacheManager(qor::filesystem2::path cacheFolder, qor::filesystem2::path indexFile, int32_t flags);
    ~CacheManager() override;

    // Writes the index when it changed since the last save; false when that write failed. Logs what it did.
    bool save();

    const qor::filesystem2::path& folder() const noexcept { return mFolder; }
    int32_t size() const noexcept { return mIndex.getTree().children.size(); }
    // The cache file that holds the address's copy; empty when it has none.
    qor::string find(qor::array_const_ref<char> url) const;
    // Records (or replaces) the cache file of an address.
    void put(qor::array_const_ref<char> url, qor::array_const_ref<char> fileName);
    // False when the address had no entry.
    bool erase(qor::array_const_ref<char> url);

private:
    int32_t indexOf(qor::array_const_ref<char> url) const noexcept;

    qor::filesystem2::path mFolder;
    Storage::Typed<qor::xml::tree> mIndex;
    bool mChanged = false;
};
} // namespace Softphone::Downloader
