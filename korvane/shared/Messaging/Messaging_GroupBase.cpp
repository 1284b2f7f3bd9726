/*
 * Downloads the avatars of group streams one after another and lets callers put off a fetch of
 * stream information to the next turn of the loop. A run takes a stream from the queue, which is
 * refilled from storage with streams that carry a download URL and whose retry time has passed.
 * The outcome is written to the stream and saved before the next run is scheduled, so the chain
 * goes on until nothing is due. The stream's own attributes and properties thus hold the state of
 * the work.
 */
#include "Messaging/Messaging_GroupBase.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Services/Services_MimeTypes.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <utility>

namespace Softphone::Messaging::GroupManagementTransport
{
namespace
{
using EventHistory::Attribute;
using view = qor::array_const_ref<char>;

// This one is kept in the stream's properties, as an absolute time; the three names below are
// attributes.
constexpr char retryKey[] = "avatarDownloadRetry";
constexpr char urlToDownloadKey[] = "avatarUrlToDownload";
constexpr char checksumToDownloadKey[] = "avatarChecksumToDownload";
constexpr char pathKey[] = "avatarPath";

// The dictionary without the key; the others keep their order.
void eraseProperty(qor::json::dict& properties, view key)
{
    if (!properties.find(key))
        return;
    qor::array<qor::json::dict::entry> kept;
    for (const qor::json::dict::entry& entry : properties)
        if (view(entry.key) != key)
            kept.push_back(entry);
    properties.assign(std::move(kept));
}

// The retry time of the stream, added as 0 when missing and made a real when it is none.
double retryTime(EventHistory::EventStream& stream)
{
    qor::json::value* retry = stream.properties.find(retryKey);
    if (!retry) {
        qor::json::value zero;
        zero.as_real() = 0;
        stream.properties.set(retryKey, std::move(zero));
        return 0;
    }
    // A value of another kind counts as 0, which lies in the past, so the download is due at once.
    if (retry->kind() != qor::json::value_kind::real)
        retry->as_real() = 0;
    return retry->to_double();
}

// Runs the callback on the next turn, owned by the transport so that its end cancels it.
uint32_t postNow(const void* owner, qor::callback<void()> run)
{
    return qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(run)), 0,
                                   qor::message::dispatcher::immediate, owner, nullptr);
}
} // namespace

Base::Base(TransportKind kind, EventHistory::Storage* storage) : mStorage(storage), mKindToken(kind) {}

Base::~Base()
{
    // The posted runs hold a bare pointer to this object, so they are cancelled before anything
    // they use is taken down.
    qor::message_loop::cancel_all_for(this);
    mAvatarQueue.clear();
    mRetryStreams.clear();
    mAvatarDownloader.reset();
}

void Base::scheduleFetchNewAvatars()
{
    // A nonzero id means that a run is already posted, so several calls within one turn lead to a
    // single run.
    if (mAvatarFetchMessage != 0)
        return;
    mAvatarFetchMessage = postNow(this, [this] {
        mAvatarFetchMessage = 0;
        fetchNewAvatars();
    });
}

void Base::scheduleFetchStreamInfo()
{
    if (mStreamInfoFetchMessage != 0)
        return;
    mStreamInfoFetchMessage = postNow(this, [this] {
        // Cleared before the fetch, so that a request made while it runs posts a new one instead
        // of being taken for this one.
        mStreamInfoFetchMessage = 0;
        fetchStreamInfo({});
    });
}

// True means that the query found streams, not that one was queued: all of them may still be
// waiting for their retry time. The caller therefore looks at the queue again.
bool Base::refillAvatarQueue()
{
    if (!mStorage)
        return false;
    EventHistory::StreamFilter filter;
    filter.withAttributes.push_back(EventHistory::AttributeCondition{qor::string(urlToDownloadKey), {}});
    EventHistory::StreamQueryResult found;
    if (!mStorage->queryStreams(found, filter, {}) || found.entries.empty())
        return false;
    const double now = qor::time::absolute_time::now();
    // Past its retry time a stream needs no holding: the query hands it out again.
    for (int32_t i = mRetryStreams.size(); i-- > 0;)
        if (retryTime(*mRetryStreams[i]) <= now)
            mRetryStreams.erase(i);
    for (const EventHistory::StreamQueryEntry& entry : found.entries) {
        if (!entry.stream)
            continue;
        if (retryTime(*entry.stream) <= now && !entry.stream->attributes.text(urlToDownloadKey).empty())
            mAvatarQueue.push(EventHistory::StreamPointer(entry.stream));
    }
    return true;
}

// False when nothing is due, when there is no engine or when the download could not be started.
// The engine is looked up before the queue is touched, so without one the stream keeps its place.
bool Base::fetchNewAvatars()
{
    mAvatarFetchMessage = 0;
    if (mAvatarQueue.empty() && !refillAvatarQueue())
        return false;
    if (mAvatarQueue.empty())
        return false;
    Engine* engine = Engine::current();
    if (!engine)
        return false;
    // Gathers all that the completion needs; the lambda keeps a copy, and with it the stream,
    // until the download ends.
    AvatarDownload download;
    download.stream = mAvatarQueue.take();
    EventHistory::EventStream& stream = *download.stream;
    download.url = stream.attributes.text(urlToDownloadKey);

    mAvatarDownloader = qor::auto_ptr<Downloader::Base>(new Downloader::Base(engine->getAgentContext()));
    mAvatarDownloader->mMaxBodySize = maxAvatarBytes;
    // A stream that already has a path gets the new picture in the same place, and newPath stays
    // false, so the attribute is not written again.
    if (const auto* path = stream.attributes.find_entry(view(pathKey)); path && !path->value.value.empty()) {
        download.path = path->value;
    } else {
        // The placeholder is stored as it stands and resolved only by pathFromValue. A content
        // type that is unknown or does not parse leaves the random name without an extension.
        qor::string name("%data%/");
        qor::convert::append_utf16_as_utf8(name, makeRandomFileName());
        qor::mime::content_type type;
        qor::string extension;
        // The one extension rule keeps a server's subtype from putting a placeholder or a folder into the path.
        if (type.parse(stream.attributes.text("avatarContentType")) && extensionForContentType(type, extension) &&
            !extension.empty())
            name.push_back('.').append(extension);
        download.path = Attribute{Attribute::attachmentFile | Attribute::placeholders, std::move(name)};
        download.newPath = true;
    }
    const qor::filesystem2::path destination = EventHistory::Event::Attachment::pathFromValue(download.path);
    const qor::string url = download.url;
    return mAvatarDownloader->startSimple(
        url, destination,
        Downloader::Base::Completion([this, download](Downloader::Base&, const Downloader::Response& response) {
            onAvatarDownloaded(download, response);
        }));
}

void Base::onAvatarDownloaded(const AvatarDownload& download, const Downloader::Response& response)
{
    EventHistory::EventStream& stream = *download.stream;
    // A 4xx status is final: after a 404 the URL is dropped, while after a 503 or a lost
    // connection it stays for another try.
    const bool given = response.status >= 400 && response.status <= 499;
    if (response.result == Downloader::Response::Result::Success) {
        if (download.newPath)
            stream.attributes.set(qor::string(pathKey), download.path);
        stream.attributes.setText("avatarUrl", download.url);
        // Copied into a string because text() gives a view into the attributes that the next line
        // changes.
        const qor::string checksum(stream.attributes.text(checksumToDownloadKey));
        stream.attributes.setText("avatarChecksum", checksum);
        eraseProperty(stream.properties, retryKey);
    }
    if (response.result == Downloader::Response::Result::Success || given) {
        // Without this attribute the query in refillAvatarQueue no longer finds the stream, which
        // ends its download for good.
        stream.attributes.remove(qor::string(urlToDownloadKey));
        stream.attributes.remove(qor::string(checksumToDownloadKey));
    } else {
        qor::json::value retry;
        // Until this time refillAvatarQueue passes over the stream, though its URL is still there.
        retry.as_real() = qor::time::absolute_time::now() + avatarRetrySeconds;
        stream.properties.set(retryKey, std::move(retry));
    }
    const bool waits = response.result != Downloader::Response::Result::Success && !given;
    int32_t held = 0;
    // Ends at the stream's index, or at the size when it is not held, so that a second failure
    // does not add it twice.
    while (held < mRetryStreams.size() && mRetryStreams[held].get() != &stream)
        ++held;
    if (waits && held == mRetryStreams.size())
        mRetryStreams.push_back(download.stream);
    else if (!waits && held < mRetryStreams.size())
        mRetryStreams.erase(held);
    stream.markModified();
    // Written now: the next run's history query must not find an avatar that was settled here.
    if (mStorage)
        mStorage->saveStream(stream);
    // Also after a failure, so that one unreachable avatar does not hold up the others.
    scheduleFetchNewAvatars();
}
} // namespace Softphone::Messaging::GroupManagementTransport
