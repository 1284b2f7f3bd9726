// The base of the group-management transports: the group streams they manage and the downloads of their avatars.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Messaging
{
namespace GroupManagementTransport
{
// What a concrete group transport keeps of its own in the base, deleted with it. Its transport's thread; the base
// owns it.
class State
{
public:
    virtual ~State();
};

// What the group transports share: the group streams they manage, the new avatars those streams announce and their
// downloads with a retry rule, and the posted fetches. Runs on the engine's loop thread; the account's agent owns
// it, and the history storage outlives it.
class Base : public Interface
{
public:
    // One avatar download and what its completion stores: the stream, the URL, and the avatar file's path value,
    // new (to be stored) when the stream had none.
    struct AvatarDownload
    {
        EventHistory::StreamPointer stream;
        qor::string url;
        EventHistory::Attribute path;
        bool newPath = false;
    };

    // A download that failed without a 4xx answer waits this long before the stream is tried again.
    static constexpr double avatarRetrySeconds = 600;

    // The tag names the concrete class: the address of one of its statics.
    Base(const void* tag, EventHistory::Storage& storage);
    // Posted fetches are cancelled first; then the streams are let go, last first, then the transport's state.
    ~Base() override;

    // Starts a download for each managed stream with an "avatarUrlToDownload" whose "avatarDownloadRetry" (local
    // wall-clock seconds since 2001) is absent or not later than now; a stream without "avatarPath" gets a new
    // file under "%data%".
    virtual void fetchNewAvatars();
    // Posts one message that runs `fetchNewAvatars`, or `fetchStreamInfo`, unless one is pending already.
    void scheduleFetchNewAvatars();
    void scheduleFetchStreamInfo();
    // The end of a download that `fetchNewAvatars` started: result 1 when it arrived, with the HTTP status (0
    // without an answer). An arrived avatar becomes the stream's, a 4xx one is given up, any other failure is
    // tried again after `avatarRetrySeconds`.
    void onAvatarDownloaded(const AvatarDownload& download, int32_t result, int32_t statusCode);

    const void* tag() const noexcept { return mTag; }
    const qor::array<EventHistory::StreamPointer>& streams() const noexcept { return mStreams; }

protected:
    // Starts one avatar download that ends in `onAvatarDownloaded`; false when none started.
    virtual bool downloadAvatar(const AvatarDownload& download) = 0;
    // Asks the service for the managed streams' information.
    virtual void fetchStreamInfo() = 0;

    EventHistory::Storage& mStorage;
    qor::auto_ptr<State> mState;
    qor::array<EventHistory::StreamPointer> mStreams;

private:
    uint32_t mFetchAvatarsMessage = 0;
    uint32_t mFetchStreamInfoMessage = 0;
    const void* mTag;
};
} // namespace GroupManagementTransport
} // namespace Softphone::Messaging
