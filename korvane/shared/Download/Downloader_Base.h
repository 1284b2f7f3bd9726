// The engine's HTTP downloader: one GET at a time into a file, conditional on the time of a copy at hand.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_pair.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace Softphone::Downloader
{
// How a download ended: its status, headers and the file it wrote. A value, handed to the completion.
struct Response
{
    enum class Result : int32_t
    {
        None = 0,
        Success = 1,
        NetworkError = 2,
        HttpError = 3,
        SaveError = 4,
    };

    Result result = Result::None;
    // 0 when there is none.
    int32_t status = 0;
    // The answer's headers where the outcome carries them (a 304, an HTTP error).
    qor::array<qor::pair<qor::string, qor::string>> headers;
};

// "Unknown", "Success, http 200", "Network Error", "Http Error, http 404", "Save Error"; "!!!" for others.
qor::string describe(const Response& response);

// One GET at a time into a file. Runs on the loop thread of its agent context. A 200 body goes into a file beside the
// destination while it arrives and replaces the destination when complete; any other answer leaves the destination
// alone. Its user owns it, such as the quick-dial portrait downloader.
class Base : qor::noncopyable
{
public:
    using Completion = qor::callback<void(Base&, const Response&)>;

    explicit Base(qor::network::communicator2& agentContext);
    // A running request goes without its completion; a partial file is deleted.
    ~Base();

    bool isBusy() const noexcept { return mBusy; }
    // A GET of the URL into the destination; the completion runs once, later, on the loop. False, and no
    // completion, when busy, when the URL is no URI or the destination names no file.
    bool startSimple(qor::array_const_ref<char> url, const qor::filesystem2::path& destination, Completion completion);

    // Owners set these before a start.
    // Unix seconds of the copy at hand, sent as "If-Modified-Since"; 0 sends none.
    int32_t mIfModifiedSince = 0;
    // The connection is dropped when a request completes; otherwise, with a delay, that many seconds after.
    bool mResetClientAfterRequest = true;
    int32_t mAutoResetTimeout = 0;
    // A larger body is not saved: the download ends with SaveError.
    int64_t mMaxBodySize = INT64_MAX;

    // Readable after a completion.
    qor::filesystem2::path mDestination;
    // Unix seconds of the last answer's "Last-Modified"; 0 without one.
    int32_t mLastModified = 0;

private:
    class BodySink;

    int32_t write(qor::array_const_ref<unsigned char> bytes);
    void onRequestFinished(qor::network::http::client& client);
    void finish(Response response);
    void closeTemporary() noexcept;
    void removeTemporary() noexcept;
    void resetClient() noexcept;

    qor::network::communicator2& mAgentContext;
    qor::auto_ptr<qor::network::http::client> mClient;
    // A client dropped while it may still be running its completion, deleted later.
    qor::auto_ptr<qor::network::http::client> mRetired;
    qor::message::notifier mResetTimer;
    Completion mCompletion;
    qor::string mTemporaryPath;
    qor::auto_generic_handle mTemporary;
    int64_t mWritten = 0;
    bool mTooLarge = false;
    bool mSaveFailed = false;
    bool mBusy = false;
    bool mResetDue = false;
};
} // namespace Softphone::Downloader
