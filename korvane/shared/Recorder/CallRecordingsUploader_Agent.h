// The uploader of finished call recordings: each one POSTed once, as it stands, to the provider's address.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
} // namespace qor::network

namespace Softphone
{
// Finds the recorded calls of the history that are not uploaded yet, oldest first, queues them and uploads them one
// at a time; only a 2xx answer marks a recording uploaded, and after a failure the uploads wait, 30 s doubling to an
// hour. Main thread (the periodic turn, the client's completion and its own posted messages); owned by the engine
// context, over its network access and history storage, which outlive it.
class CallRecordingsUploader::Agent final : public CallRecordingsUploader
{
public:
    // What the agent works over.
    struct Services
    {
        qor::network::communicator2* network = nullptr;
        EventHistory::Storage* history = nullptr;
        // The settings each upload's client starts from: the engine's defaults with their "User-Agent".
        qor::network::http::client_options requestSettings;
        // True while the event's call is still in progress.
        qor::callback<bool(const EventHistory::CallEvent&)> inProgress;
    };

    // The waits after failed uploads: the first, doubled after each further failure up to the last.
    static constexpr int32_t firstRetryMilliseconds = 30'000;
    static constexpr int32_t lastRetryMilliseconds = 3'600'000;
    // A scan looks this far back when nothing is queued.
    static constexpr double scanSpanSeconds = 864'000;

    Agent(qor::string url, Services services);
    // Abandons an upload in flight without marking its event.
    ~Agent() override;

    void onPeriodicTimer() override { checkForRecordings(); }
    // Queues the recordings found since the last scan, unless more than 4 wait or the history is unchanged, and
    // starts an upload when none runs.
    void checkForRecordings();
    // Starts the first queued upload; false when none starts (nothing queued, one in flight, a back-off wait, a
    // missing file or a request that cannot start).
    bool startUpload();

    int32_t queuedCount() const noexcept { return mQueue.size(); }
    bool isUploading() const noexcept { return bool(mHttpClient); }

private:
    void onUploadFinished();
    // The first event leaves the queue unmarked and the uploads wait before the next one; the next scan queries
    // the history again.
    void failUpload();
    // The next upload on the next turn of the loop, for the event after one whose file was missing.
    void postNextUpload();

    qor::string mUrl;
    Services mServices;
    qor::auto_ptr<qor::network::http::client> mHttpClient;
    // Waiting for upload, in the order the scans found them: oldest first.
    qor::array<EventHistory::EventPointer<EventHistory::CallEvent>> mQueue;
    int32_t mLastChangeCount = 0;
    // The wait the next failure brings, and whether one runs now.
    int32_t mRetryMilliseconds = firstRetryMilliseconds;
    bool mWaiting = false;
    qor::message::notifier mRetry;
    qor::message::notifier mNext;
};
} // namespace Softphone
