#include "Download/Downloader_CacheManager.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone::Downloader
{
CacheManager::CacheManager(qor::filesystem2::path cacheFolder, qor::filesystem2::path indexFile, int32_t)
    : mFolder(std::move(cacheFolder)), mIndex(std::move(indexFile), qor::stable_string::intern("cacheInfo"))
{
    // An index that cannot be read leaves an empty one; the copies it named are fetched again.
    mIndex.load();
}

CacheManager::~CacheManager() = default;

bool CacheManager::save()
{
    if (!mChanged)
        return true;
    if (!mIndex.save()) {
        Logging::log(qor::formatted("Failed to save cache info to %{}", mIndex.getPath().to_native()));
        return false;
    }
    mChanged = false;
    Logging::log(qor::formatted("Cache saved %{} entries", size()));
    return true;
}

int32_t CacheManager::indexOf(qor::array_const_ref<char> url) const noexcept
{
    const qor::xml::trees& entries = mIndex.getTree().children;
    for (int32_t i = 0; i < entries.size(); ++i)
        if (entries[i].attributes.get("url").value == url)
            return i;
    return -1;
}

qor::string CacheManager::find(qor::array_const_ref<char> url) const
{
    const int32_t index = indexOf(url);
    return index < 0 ? qor::string() : qor::string(mIndex.getTree().children[index].attributes.get("file").value);
}

void CacheManager::put(qor::array_const_ref<char> url, qor::array_const_ref<char> fileName)
{
    int32_t index = indexOf(url);
    qor::xml::trees& entries = mIndex.getTree().children;
    if (index < 0) {
        index = entries.size();
        entries.add(qor::stable_string::intern("entry")).attributes["url"] = url;
    }
    qor::xml::tree& entry = entries[index];
    if (entry.attributes.get("file").value == fileName)
        return;
    entry.attributes["file"] = fileName;
    mChanged = true;
}

bool CacheManager::erase(qor::array_const_ref<char> url)
{
    const int32_t index = indexOf(url);
    if (index < 0)
        return false;
    mIndex.getTree().children.extract(index);
    mChanged = true;
    return true;
}
} // namespace Softphone::Downloader
