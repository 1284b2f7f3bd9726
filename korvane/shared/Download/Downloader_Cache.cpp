// The downloader's side of the cache: reading answer headers, finding, storing and serving cached copies.
#include "Download/Downloader_Base.h"

#include "WebService/WebService_Response.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Softphone::Downloader
{
namespace
{
namespace fs = qor::filesystem2;
using text = qor::array_const_ref<char>;

bool beginsWith(text piece, text prefix) noexcept
{
    // The length is compared first, so the slice never reaches past the end of a short piece.
    return piece.size() >= prefix.size() && piece.slice(0, prefix.size()) == prefix;
}

// A cached answer's copy taken by another download is never written over: a clash draws a new name.
bool copyToNewCachePath(const CacheManager& cache, const qor::string& source, CacheEntry& entry)
{
    // Gives up after 16 taken names. On failure storeInCache() drops the entry, so no entry
    // without a copy gets into the cache.
    for (int32_t attempt = 0; attempt < 16; ++attempt) {
        entry.path = cache.makeFilePath();
        fs::create_folders_result::value folders{};
        fs::create_parent_folders(entry.path, &folders);
        fs::transfer_result::value copied{};
        fs::copy(source, entry.path.to_native(), 0, &copied);
        if (copied == fs::transfer_result::success)
            return true;
        // Any other failure would not be cured by a new name.
        if (copied != fs::transfer_result::already_exists)
            return false;
    }
    entry.path = fs::path();
    return false;
}
} // namespace

// The pointer leads into the given headers and lasts only as long as they do.
const qor::string* findHeader(const Headers& headers, qor::array_const_ref<char> name) noexcept
{
    for (const qor::pair<qor::string, qor::string>& header : headers)
        if (text::equals_nocase(header.first, name))
            return &header.second;
    return nullptr;
}

int32_t readLastModified(const Headers& headers) noexcept
{
    const qor::string* value = findHeader(headers, "Last-Modified");
    return value ? WebService::httpDateSeconds(*value) : 0;
}

// Members without a usable header stay as they are: blank for a new entry from makeCacheEntry(),
// the stored values when a 304 refreshes an entry.
void readCacheHeaders(CacheEntry& entry, const Headers& headers)
{
    if (const int32_t modified = readLastModified(headers); modified != 0)
        entry.lm = modified;
    if (const qor::string* etag = findHeader(headers, "ETag"))
        entry.etag = *etag;
    if (const qor::string* expires = findHeader(headers, "Expires"))
        if (const int32_t seconds = WebService::httpDateSeconds(*expires); seconds != 0)
            entry.expires = seconds;
}

bool readCacheControl(CacheEntry& entry, const Headers& headers, int32_t now) noexcept
{
    const qor::string* control = findHeader(headers, "Cache-Control");
    // An answer that says nothing about caching may be kept; "ia" stays untouched and "Expires"
    // decides its age.
    if (!control)
        return true;
    const text all = *control;
    int32_t start = 0;
    // Commas and spaces both end a piece. The loop runs one step past the last character so that
    // the final piece, which has no separator after it, is handled too.
    for (int32_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != ',' && all[i] != ' ')
            continue;
        const text piece = all.slice(start, i - start).trim();
        start = i + 1;
        // Shorter than "max-age", so it can be none of the names below; this also drops the empty
        // piece between a comma and a space.
        if (piece.size() < 7)
            continue;
        // Ends the scan at once, whatever a "max-age" before it has set.
        if (piece.size() >= 8 && (beginsWith(piece, "no-cache") || beginsWith(piece, "no-store")))
            return false;
        if (!beginsWith(piece, "max-age"))
            continue;
        int32_t equals = -1;
        int32_t count = 0;
        for (int32_t j = 0; j < piece.size(); ++j)
            if (piece[j] == '=') {
                equals = equals < 0 ? j : equals;
                ++count;
            }
        int32_t seconds = 0;
        // Exactly one equals sign is accepted. In "max-age=60" it sits at index 7, the number
        // starts at 8, and with now at 1000 "ia" becomes 1060.
        if (count == 1 && qor::parse_int32(seconds, piece.slice(equals + 1))) {
            const int64_t deadline = int64_t(now) + seconds;
            // Added in 64 bits and then held to the 32-bit range: 1800000000 plus 2000000000 gives
            // 2147483647 instead of wrapping to a negative time.
            entry.ia = int32_t(deadline > INT32_MAX ? INT32_MAX : deadline < INT32_MIN ? INT32_MIN : deadline);
        }
    }
    return true;
}

bool Base::isFile(const qor::filesystem2::path& file)
{
    const qor::string native = file.to_native();
    return !native.empty() && fs::get_entry_type(native) == fs::entry_type::file;
}

// The pointer leads into the cache; do not use it after a store() or remove().
const CacheEntry* Base::findCacheEntry()
{
    if (!mCache)
        return nullptr;
    const CacheEntry* entry = mCache->find(mRequest.url);
    // One file is enough. The cached copy can be copied out, and an existing destination can stand
    // as it is. With neither, a 304 would leave nothing to serve, so the entry is removed and the
    // request goes out without its validators.
    if (!entry || isFile(entry->path) || isFile(mDestination))
        return entry;
    mCache->remove(mRequest.url);
    return nullptr;
}

CacheEntry Base::makeCacheEntry(const Headers& headers) const
{
    CacheEntry entry;
    // The full headers are kept because serveFileFromCache() hands them to later completions.
    entry.headers = headers;
    readCacheHeaders(entry, headers);
    return entry;
}

bool Base::storeInCache(CacheEntry entry, const Headers& headers)
{
    if (!mCache)
        return false;
    // Evaluated before the copy, as it also fills in "ia" from "max-age".
    const bool cacheable = readCacheControl(entry, headers, qor::time::unix_timestamp::now().value());
    // The copy comes last in the condition, so no file is made for an answer that will not be
    // kept. It reads the temporary file, which must not have been moved yet.
    if (cacheable && mUseCache && copyToNewCachePath(*mCache, mTemporaryPath, entry)) {
        mCache->store(mRequest.url, std::move(entry));
        return true;
    }
    return false;
}

// Used both for a fresh entry in start() and after a 304. It does not change the cache; on
// SaveError start() falls back to a request, and onRequestFinished() removes the entry.
Response Base::serveFileFromCache(const CacheEntry& entry) const
{
    // An existing destination is left untouched and reported as 304, without a look at the cached
    // copy.
    if (isFile(mDestination))
        return Response{Response::Result::Success, 304, entry.headers};
    const qor::string destination = mDestination.to_native();
    bool copied = false;
    if (!destination.empty()) {
        fs::create_folders_result::value folders{};
        fs::create_parent_folders(mDestination, &folders);
        fs::transfer_result::value result{};
        fs::copy(entry.path.to_native(), destination, 1, &result);
        copied = result == fs::transfer_result::success;
    }
    if (!copied) {
        // The two checks tell apart in the log a destination that was not written and a cached
        // copy that has gone.
        if (!isFile(mDestination))
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("Downloader::Response Base::serveFileFromCache")
                    .attribute("Reason", qor::formatted("Destination file does not exist %{}\n", destination));
        if (!isFile(entry.path))
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("Downloader::Response Base::serveFileFromCache")
                    .attribute("Reason", qor::formatted("Cannot find cache file %{}\n", entry.path.to_native()));
        return Response{Response::Result::SaveError, 0, {}};
    }
    if (entry.lm != 0)
        fs::file::set_last_modified_seconds(mDestination, entry.lm);
    // A copy put in place is reported as 200, even if the server was not asked or answered 304.
    return Response{Response::Result::Success, 200, entry.headers};
}
} // namespace Softphone::Downloader
