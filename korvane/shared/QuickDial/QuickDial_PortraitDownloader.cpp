/*
 * Picks the first record in storage order whose portrait is due, fetches it into the portrait
 * folder and merges what was learnt back into the record. One downloader object is made on first
 * need and reused, so a second download cannot start through downloadNext while one runs. The
 * completion works from an Item captured at the start, and looks the record up again by id because
 * the storage may have changed meanwhile. Nothing here goes on to the following record by itself:
 * downloadNext has to be called again.
 */
#include "QuickDial/QuickDial_PortraitDownloader.h"

#include "Download/Downloader_Pictures.h"
#include "Mergeable/Mergeable_Merge.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_uri.h"

#include <algorithm>
#include <utility>

namespace Softphone::QuickDial
{
namespace
{
int32_t nowSeconds()
{
    return qor::time::unix_timestamp::now().value();
}

// Fresh needs both the current URL to be the one recorded as downloaded and an attempt at most
// 86400 seconds old. With a last attempt at 1000000 the record is fresh through 1086400 and stale
// from 1086401; a changed "portraitUrl" makes it stale at once. The subtraction is done in 64 bits
// so that it cannot overflow.
bool isFresh(const qor::xml::tree& record, int32_t now) noexcept
{
    return getDownloadedPortraitUrl(record) == getPortraitUrl(record) &&
           int64_t(now) - getPortraitLastAttempt(record) <= PortraitDownloader::refreshSeconds;
}
} // namespace

PortraitDownloader::PortraitDownloader(Storage& storage, qor::network::communicator2& agentContext)
    : mStorage(storage), mAgentContext(agentContext)
{
}

PortraitDownloader::~PortraitDownloader() = default;

bool PortraitDownloader::isDue(const qor::xml::tree& record, int32_t now) const
{
    if (getPortraitUrl(record).empty() || isFresh(record, now))
        return false;
    return !mRetries.isWaiting(record.attributes.get("id").value, getPortraitUrl(record), now);
}

void PortraitDownloader::downloadNext()
{
    if (isBusy())
        return;
    const int32_t now = nowSeconds();
    const Storage& records = mStorage;
    for (int32_t i = 0; i < records.size(); ++i)
        if (isDue(*records.at(i), now)) {
            // A copy goes in, so that the reference held by download does not point into the
            // storage, which download may change through applyRecord.
            download(qor::xml::tree(*records.at(i)));
            return;
        }
}

void PortraitDownloader::download(const qor::xml::tree& record)
{
    const qor::stable_string id = record.attributes.get("id").value;
    const qor::stable_string urlText = getPortraitUrl(record);
    qor::uri url;
    // Without a scheme and a host there is nothing to request: the text is recorded as dealt with,
    // and noteAttempt decides about the wait.
    if (!url.try_parse(urlText) || url.scheme.empty() || url.host.empty()) {
        qor::xml::tree done = record;
        Mergeable::mergeSharedValue(done, "downloadedPortraitUrl", urlText, Mergeable::Source::byDefault(),
                                    Mergeable::Filter::AllAllowed());
        mStorage.applyRecord(done);
        mStorage.save();
        noteAttempt(id, nowSeconds());
        return;
    }
    Item item{record, Downloader::pictureExtension(url), {}};
    const qor::stable_string portrait = getPortrait(record);
    // A fit name is used again, so a refresh writes over the same file; an empty or unfit one,
    // such as "../x", gives way to a random name.
    if (PortraitStorage::isFitName(portrait)) {
        qor::convert::append_utf8_as_utf16(item.fileName, portrait);
        // The record names the file written, so its extension is the one that goes with the name.
        const qor::stable_string ownExtension = getPortraitExt(record);
        if (Downloader::isPictureExtension(ownExtension))
            item.extension = qor::string(ownExtension.view());
    } else {
        item.fileName = makeRandomFileName();
    }
    qor::string name;
    qor::convert::append_utf16_as_utf8(name, item.fileName);
    const qor::filesystem2::path target = mStorage.portraits().pathFor(name, item.extension);
    if (!mDownloader) {
        mDownloader = qor::auto_ptr<Downloader::Base>(new Downloader::Base(mAgentContext));
        mDownloader->mResetClientAfterRequest = false;
        mDownloader->mAutoResetTimeout = 10;
        mDownloader->mMaxBodySize = maxPortraitBytes;
    }
    // The downloader is reused, so the time set for the previous picture has to be cleared before
    // a target that has no file yet.
    mDownloader->mIfModifiedSince = 0;
    if (qor::filesystem2::get_entry_type(target.to_native()) == qor::filesystem2::entry_type::file) {
        const int64_t modified = qor::filesystem2::last_modified(target);
        // Clamped before it is narrowed: a negative quotient becomes 0 and one past 2147483647
        // stays there instead of wrapping.
        mDownloader->mIfModifiedSince = int32_t(std::clamp<int64_t>(modified / 1'000'000, 0, INT32_MAX));
    }
    if (!mDownloader->startSimple(
            urlText, target,
            [this, item](Downloader::Base&, const Downloader::Response& response) { completed(item, response); })) {
        // After a failed start the downloader is dropped, and the next attempt makes one with the
        // settings above.
        mDownloader.reset();
        noteAttempt(id, nowSeconds());
    }
}

void PortraitDownloader::completed(const Item& item, const Downloader::Response& response)
{
    const qor::stable_string id = item.record.attributes.get("id").value;
    const qor::xml::tree* current = mStorage.findRecord(id);
    // A record removed meanwhile stays removed.
    if (!current)
        return;
    // Only what the download learnt goes in, at the record's own priority, over the values as they are now.
    qor::xml::tree change(qor::stable_string::intern("item"));
    change.attributes["id"] = id;
    for (const char* tag : {"priority", "source"})
        if (const qor::stable_string& own = current->attributes.get(tag).value; !own.empty())
            change.attributes[tag] = own;
    const int32_t now = nowSeconds();
    const Mergeable::Filter::AllAllowed all;
    qor::stable_string stamp;
    stamp.assign(now);
    // Written for failures too: a failed refresh whose URL is still the recorded one leaves the
    // record fresh, with its old picture, for another day.
    Mergeable::mergeSharedValue(change, "portraitLastAttempt", stamp, Mergeable::Source::system(), all);
    // A 304 brings no new file, so the names and the recorded URL stay as they are and only the
    // time of the attempt moves.
    const bool downloaded = response.result == Downloader::Response::Result::Success && response.status != 304;
    if (downloaded) {
        qor::string name;
        qor::convert::append_utf16_as_utf8(name, item.fileName);
        Mergeable::mergeValue(change, "portraitExt", item.extension, Mergeable::Source::extProv(), all);
        Mergeable::mergeValue(change, "portrait", name, Mergeable::Source::extProv(), all);
        Mergeable::mergeValue(change, "downloadedPortrait", name, Mergeable::Source::system(), all);
        // The URL is the one asked for, not the record's present one: if "portraitUrl" changed
        // during the download, the two differ and the record is not taken for fresh.
        Mergeable::mergeSharedValue(change, "downloadedPortraitUrl", getPortraitUrl(item.record),
                                    Mergeable::Source::system(), all);
        Mergeable::mergeValue(change, "downloadedPortraitExt", item.extension, Mergeable::Source::system(), all);
    }
    mStorage.applyRecord(change);
    mStorage.save();
    if (downloaded)
        mStorage.postChangeNotifications();
    noteAttempt(id, now);
}

void PortraitDownloader::noteAttempt(qor::array_const_ref<char> id, int32_t now)
{
    // Looked up after the record was changed, so isFresh judges the values just merged. A record
    // that is gone loses its retry entry as well.
    const qor::xml::tree* record = mStorage.findRecord(id);
    if (!record || isFresh(*record, now))
        mRetries.forget(id);
    else
        mRetries.failed(id, getPortraitUrl(*record), now);
}
} // namespace Softphone::QuickDial
