/*
 * Finds the group streams that announce a new avatar, starts their downloads and writes the
 * outcome back to the stream. The announcement waits in the stream's attributes and the retry time
 * in its properties, so no queue is kept here. `scheduleFetchNewAvatars` posts `fetchNewAvatars`,
 * which hands each due stream to the derived class's `downloadAvatar`; the end of that download
 * comes to `onAvatarDownloaded`, which stores the avatar, drops it or sets a retry time, and then
 * schedules the next pass.
 */
#include "Messaging/Messaging_GroupManagement.h"

#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <utility>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr const char* retryKey = "avatarDownloadRetry";
constexpr const char* urlToDownloadKey = "avatarUrlToDownload";
constexpr const char* checksumToDownloadKey = "avatarChecksumToDownload";

// The dictionary without the key; the others keep their order.
void eraseProperty(qor::json::dict& properties, view key)
{
    // Without the key nothing is rebuilt, which saves copying the entries.
    if (!properties.find(key))
        return;
    qor::array<qor::json::dict::entry> kept;
    for (const qor::json::dict::entry& entry : properties)
        if (view(entry.key) != key)
            kept.push_back(entry);
    properties.assign(std::move(kept));
}

// The pending avatar is dropped: the stream is modified.
void dropPendingAvatar(EventHistory::EventStream& stream)
{
    stream.attributes.remove(qor::string(urlToDownloadKey));
    stream.attributes.remove(qor::string(checksumToDownloadKey));
    stream.markModified();
}

// Posts the callback to run next, owned by the transport so that its end cancels it.
uint32_t postNow(const void* owner, qor::callback<void()> run)
{
    return qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(run)), 0,
                                   qor::message::dispatcher::immediate, owner, nullptr);
}
} // namespace

namespace GroupManagementTransport
{
State::~State() = default;

Base::Base(const void* tag, EventHistory::Storage& storage) : mStorage(storage), mTag(tag) {}

Base::~Base()
{
    // The posted callbacks hold a bare `this`, so they must be gone before the members they use
    // are torn down.
    qor::message_loop::cancel_all_for(this);
    mLog.name = {};
    while (!mStreams.empty())
        mStreams.pop_back();
    mState.reset();
    mAccountId = {};
}

void Base::scheduleFetchNewAvatars()
{
    if (mFetchAvatarsMessage != 0)
        return;
    mFetchAvatarsMessage = postNow(this, [this] {
        // Cleared before the fetch runs, so that a schedule call made during the fetch posts a new
        // message instead of being taken for a repeat.
        mFetchAvatarsMessage = 0;
        fetchNewAvatars();
    });
}

void Base::scheduleFetchStreamInfo()
{
    if (mFetchStreamInfoMessage != 0)
        return;
    mFetchStreamInfoMessage = postNow(this, [this] {
        mFetchStreamInfoMessage = 0;
        fetchStreamInfo();
    });
}

void Base::fetchNewAvatars()
{
    const double now = qor::time::absolute_time::now_local();
    for (const EventHistory::StreamPointer& stream : mStreams) {
        const qor::string& url = stream->attributes.text(urlToDownloadKey);
        if (url.empty())
            continue;
        const qor::json::value* retry = stream->properties.find(retryKey);
        // A missing or null retry time counts as due. A failure at 1000 sets 1600: a pass at 1599
        // skips the stream, one at 1600 takes it.
        if (retry && retry->kind() != qor::json::value_kind::null && retry->to_double() > now)
            continue;
        AvatarDownload download{stream, url, {}, false};
        if (const auto* path = stream->attributes.find_entry(view("avatarPath")); path && !path->value.value.empty()) {
            download.path = path->value;
        } else {
            qor::string name("%data%/avatars/");
            qor::convert::append_utf16_as_utf8(name, makeRandomFileName());
            download.path = EventHistory::Attribute{EventHistory::Attribute::placeholders, std::move(name)};
            download.newPath = true;
        }
        downloadAvatar(download);
    }
}

void Base::onAvatarDownloaded(const AvatarDownload& download, int32_t result, int32_t statusCode)
{
    EventHistory::EventStream& stream = *download.stream;
    if (result == 1) {
        if (download.newPath)
            stream.attributes.set(qor::string("avatarPath"), download.path);
        stream.attributes.setText("avatarUrl", download.url);
        // Copied into a string of its own, because `text` gives a reference into the attributes
        // that the next lines change, and read before `dropPendingAvatar` removes it.
        const qor::string checksum(stream.attributes.text(checksumToDownloadKey));
        stream.attributes.setText("avatarChecksum", checksum);
        eraseProperty(stream.properties, retryKey);
        dropPendingAvatar(stream);
    } else if (statusCode < 400 || statusCode >= 500) {
        qor::json::value retry;
        retry.as_real() = qor::time::absolute_time::now_local() + avatarRetrySeconds;
        stream.properties.set(retryKey, std::move(retry));
    } else {
        dropPendingAvatar(stream);
    }
    scheduleFetchNewAvatars();
}
} // namespace GroupManagementTransport
} // namespace Softphone::Messaging
