// The base of the group-management transports: the downloads of the group avatars the service announces, one at a
// time with a retry rule, and the scheduled avatar and stream-information fetches.
#pragma once

#include "Download/Downloader_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Storage;
}

namespace Softphone::Messaging::GroupManagementTransport
{
// What the group transports share. Runs on the engine's loop thread; the account's agent owns it, and the history
// storage outlives it.
class Base : public Interface
{
public:
    // A download that failed without a 4xx answer waits this long before the stream is tried again.
    static constexpr double avatarRetrySeconds = 600;
    // A larger avatar is not saved: a picture, as the contact sources take.
    static constexpr int64_t maxAvatarBytes = int64_t(4) << 20;

    Base(TransportKind kind, EventHistory::Storage* storage);
    // Posted fetches are cancelled; a running download ends without its completion.
    ~Base() override;

    TransportKind kind() const override { return mKindToken; }
    bool isWorkInProgress() const override { return isBusy(); }

    // Downloads the avatar of the next stream with one announced and due ("avatarDownloadRetry", seconds since
    // 2001, not later than now); the queue of such streams is refilled from the history when empty. True when a
    // download started.
    virtual bool fetchNewAvatars();
    // Asks the service for the information of the account's group streams; the request's id, 0 when none started.
    virtual uint32_t fetchStreamInfo(Completion completion) = 0;

    // Posts one message that runs `fetchNewAvatars`, or `fetchStreamInfo`, unless one is pending already.
    void scheduleFetchNewAvatars();
    void scheduleFetchStreamInfo();

    // The streams waiting for their download.
    int32_t queuedAvatarCount() const noexcept { return mAvatarQueue.size(); }

protected:
    EventHistory::Storage* mStorage;

private:
    // One avatar download and what its end stores: the stream, the URL and the file's path value, new when the
    // stream had none.
    struct AvatarDownload
    {
        EventHistory::StreamPointer stream;
        qor::string url;
        EventHistory::Attribute path;
        bool newPath = false;
    };

    bool refillAvatarQueue();
    // An arrived avatar becomes the stream's, a 4xx one is given up, any other failure is tried again later.
    void onAvatarDownloaded(const AvatarDownload& download, const Downloader::Response& response);

    qor::auto_ptr<Downloader::Base> mAvatarDownloader;
    qor::ring_queue<EventHistory::StreamPointer> mAvatarQueue;
    // The streams waiting for their retry time, held so that the time, a live property only, stays with them.
    qor::array<EventHistory::StreamPointer> mRetryStreams;
    uint32_t mAvatarFetchMessage = 0;
    uint32_t mStreamInfoFetchMessage = 0;
    TransportKind mKindToken;
};
} // namespace Softphone::Messaging::GroupManagementTransport
