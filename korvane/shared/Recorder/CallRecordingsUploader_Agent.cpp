#include "Recorder/CallRecordingsUploader_Agent.h"

#include "EventHistory/EventHistory_Kinds.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_http_headers.h"

#include <algorithm>
#include <utility>

namespace Softphone
{
namespace
{
namespace file = qor::filesystem2::file;
using EventHistory::CallEvent;
} // namespace

CallRecordingsUploader::Agent::Agent(qor::string url, Services services)
    : mUrl(std::move(url)), mServices(std::move(services))
{
}

CallRecordingsUploader::Agent::~Agent() = default;

void CallRecordingsUploader::Agent::checkForRecordings()
{
    EventHistory::Storage& history = *mServices.history;
    if (mQueue.size() > 4 || history.revision() == mLastChangeCount)
        return;
    EventHistory::EventFilter filter;
    filter.eventType = uint32_t(EventHistory::EventType::call);
    filter.withAttributes.push_back({qor::string("recording"), {}});
    filter.withoutAttributes.push_back({qor::string("recordingUploaded"), {}});
    // Oldest first: the bound after the last queued event then skips exactly the events queued already.
    filter.timestampFrom =
        mQueue.empty() ? qor::time::absolute_time::now() - scanSpanSeconds : mQueue.back()->timestamp + 0.001;
    EventHistory::EventQueryResult found;
    if (history.queryEvents(found, filter, {})) {
        for (const EventHistory::EventQueryEntry& entry : found.entries) {
            EventHistory::EventPointer<CallEvent> event(entry.event);
            if (!event || (mServices.inProgress && mServices.inProgress(*event)) ||
                std::find(mQueue.begin(), mQueue.end(), event) != mQueue.end())
                continue;
            mQueue.push_back(std::move(event));
        }
    }
    mLastChangeCount = history.revision();
    if (!mQueue.empty() && !mHttpClient)
        startUpload();
}

bool CallRecordingsUploader::Agent::startUpload()
{
    if (mQueue.empty() || mHttpClient || mWaiting)
        return false;
    const EventHistory::EventPointer<CallEvent> event = mQueue[0];
    const qor::filesystem2::path path =
        EventHistory::Event::Attachment::pathFromValue(event->attributes.get("recording"));
    const qor::string native = path.to_native();
    const file::size_result size = file::size_of(native);
    file::open_result::value opened = file::open_result::success;
    qor::auto_generic_handle handle;
    if (size.code == file::size_result::success)
        handle = file::open(native, file::mode::open_existing | file::mode::read | file::mode::share_read, &opened);
    if (!handle) {
        // Left unmarked: a later scan may find its file.
        mQueue.erase(0);
        postNextUpload();
        return false;
    }
    qor::network::http::request_body body;
    body.source = qor::auto_ptr<qor::deserializer>(new file::deserializer_(std::move(handle)));
    body.source_length = size.size;
    qor::network::http::headers fields;
    fields.set("Content-Type", "audio/wav");
    fields.set("Content-Length", qor::to_string(size.size));
    fields.set("X-CallId", event->attributes.text("callId"));
    fields.set("X-Direction", EventHistory::toString(event->direction));
    mHttpClient = qor::auto_ptr<qor::network::http::client>(
        new qor::network::http::client(*mServices.network, mServices.requestSettings, "call recordings uploader"));
    if (mHttpClient->start(
            "POST", mUrl, std::move(fields), std::move(body), {},
            qor::network::http::client::completion([this](qor::network::http::client&) { onUploadFinished(); })))
        return true;
    // The event stays first for the next scan, which a client left behind would block for good.
    mHttpClient.reset();
    mLastChangeCount = 0;
    return false;
}

void CallRecordingsUploader::Agent::onUploadFinished()
{
    if (!mHttpClient->succeeded())
        return failUpload();
    const EventHistory::EventPointer<CallEvent> event = mQueue[0];
    event->attributes.setText("recordingUploaded", "1");
    event->markModified();
    mServices.history->saveEvent(*event);
    mQueue.erase(0);
    mHttpClient.reset();
    mRetryMilliseconds = firstRetryMilliseconds;
    if (!mQueue.empty())
        startUpload();
}

void CallRecordingsUploader::Agent::failUpload()
{
    mQueue.erase(0);
    mHttpClient.reset();
    mLastChangeCount = 0;
    mWaiting = true;
    mRetry.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                         mWaiting = false;
                                         startUpload();
                                     })));
    mRetry.notify_after(mRetryMilliseconds);
    mRetryMilliseconds = std::min(mRetryMilliseconds * 2, lastRetryMilliseconds);
}

void CallRecordingsUploader::Agent::postNextUpload()
{
    mNext.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                        if (!mQueue.empty() && !mHttpClient)
                                            startUpload();
                                    })));
    mNext.notify();
}
} // namespace Softphone
