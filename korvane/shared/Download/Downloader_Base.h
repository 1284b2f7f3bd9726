// The engine's cached downloader: one HTTP resource at a time into a file, through the single sign-on aware agent and
// the process's download cache, with a retry delay after each failure.
#pragma once

#include "Download/Downloader_CacheManager.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_pair.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::WebService
{
class SsoAwareAgent;
}

namespace Softphone::Downloader
{
using Headers = qor::array<qor::pair<qor::string, qor::string>>;

// How a download ended: its status and the headers its outcome carries. A value, handed to the completion.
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
    // The answer's headers (a 304 without a cache entry, an HTTP error) or the cache entry's (a cached copy).
    Headers headers;
};

// "Unknown", "Success, http 200", "Network Error", "Http Error, http 404", "Save Error"; "!!!" for others.
qor::string describe(const Response& response);

// The readers of answer headers, which come from the peer. The first header of a name counts, letter case ignored.
const qor::string* findHeader(const Headers& headers, qor::array_const_ref<char> name) noexcept;
// Unix seconds of "Last-Modified"; 0 when absent or unreadable.
int32_t readLastModified(const Headers& headers) noexcept;
// "Last-Modified", "ETag" and "Expires" into the entry; absent or unreadable ones leave their members.
void readCacheHeaders(CacheEntry& entry, const Headers& headers);
// Whether the first "Cache-Control" allows keeping the answer; a "max-age=N" in it sets `ia` to now + N.
bool readCacheControl(CacheEntry& entry, const Headers& headers, int32_t now) noexcept;
// The first "Retry-After" as whole seconds; false for a date, a negative or an unreadable value.
bool readRetryAfter(const Headers& headers, int32_t& seconds) noexcept;
// The delay before the next attempt after the response, counting `failures`: 0 after a success; else the
// back-off from `failures` with `spread` (0 to 100) thousandths added, within `maxDelay`, or the server's
// "Retry-After" of a 4xx or 5xx, which resets the count.
int32_t nextRetryDelay(const Response& response, int32_t& failures, int32_t maxDelay, uint32_t spread) noexcept;

// One download at a time into a file: the body goes into an exclusive file in the engine's temporary folder
// while it arrives and replaces the destination when complete. With caching on, conditional requests carry a
// cached copy's validators, a fresh copy is served without a request, and cacheable answers are kept. Runs on the
// loop thread of its agent context; its user owns it, such as the quick-dial portrait downloader.
class Base : qor::noncopyable
{
public:
    using Completion = qor::callback<void(Base&, const Response&)>;
    // Bytes received so far and bytes expected (-1 while unknown).
    using Progress = qor::callback<void(Base&, int64_t, int64_t)>;

    // With the process's cache, when the registry has one.
    explicit Base(qor::network::communicator2& agentContext);
    // With the given cache, or none.
    Base(qor::network::communicator2& agentContext, qor::shared_ptr<CacheManager> cache);
    // A running request goes without its completion, a posted one is dropped; a partial file is deleted.
    ~Base();

    // A request in flight, or a completion posted and not yet run.
    bool isBusy() const;
    // The completion runs once, later, on the loop. False, changing nothing and no completion, while busy, when
    // the destination names nothing or the agent refuses the request. A relative destination lies in the data
    // folder.
    bool start(const WebService::Request& request, const qor::filesystem2::path& destination, Completion completion,
               Progress progress = {}, const WebService::Parameters* parameters = nullptr,
               const qor::xml::tree* account = nullptr);
    // A GET of the URL.
    bool startSimple(qor::array_const_ref<char> url, const qor::filesystem2::path& destination, Completion completion,
                     Progress progress = {}, const WebService::Parameters* parameters = nullptr,
                     const qor::xml::tree* account = nullptr);
    // Into a new name in the engine's temporary folder.
    bool startToTemporaryFile(const WebService::Request& request, Completion completion, Progress progress = {},
                              const WebService::Parameters* parameters = nullptr,
                              const qor::xml::tree* account = nullptr);
    void setCaching(bool useCache, bool serveFresh) noexcept
    {
        mUseCache = useCache;
        mServeFresh = serveFresh;
    }
    // Deletes the file at the destination; true when that succeeded.
    bool removeDestination();

    // Owners set these before a start.
    // Unix seconds of the copy at hand, sent as "If-Modified-Since"; 0 sends none.
    int32_t mIfModifiedSince = 0;
    qor::string mIfNoneMatch;
    // The connection is dropped when a request completes; otherwise, with a delay, that many seconds after (0 keeps
    // it).
    bool mResetClientAfterRequest = true;
    int32_t mAutoResetTimeout = 0;
    // What a download takes unless its owner sets less: a body larger once inflated, or whose compressed bytes
    // come to more, is not saved, and the download ends with SaveError.
    static constexpr int64_t defaultMaxBodySize = int64_t(64) << 20;
    int64_t mMaxBodySize = defaultMaxBodySize;
    // Empty leaves the agent's own, derived from the request ("401" when it takes "%ssoToken%").
    qor::string mUnauthorizedStatus;
    qor::string mTokenParameter;
    int32_t mMaxRetryDelay = 7200;

    // Readable after a completion.
    qor::filesystem2::path mDestination;
    // Unix seconds of the last answer's "Last-Modified"; 0 without one.
    int32_t mLastModified = 0;
    // The start of the last answer to an HTTP error status, where a server may say why it refused; empty after every
    // other outcome.
    static constexpr int32_t maxErrorBodySize = 64 << 10;
    qor::string mErrorBody;
    // Consecutive failed downloads, and the seconds the owner waits before the next attempt.
    int32_t mFailures = 0;
    int32_t mRetryDelay = 0;

private:
    class BodySink;

    // A regular file stands at the path.
    static bool isFile(const qor::filesystem2::path& file);

    int32_t write(qor::array_const_ref<unsigned char> bytes);
    bool openTemporary();
    void onRequestFinished(qor::network::http::client* client);
    void finishOk(qor::network::http::client& client, const Headers& headers, int32_t status);
    const CacheEntry* findCacheEntry();
    CacheEntry makeCacheEntry(const Headers& headers) const;
    bool storeInCache(CacheEntry entry, const Headers& headers);
    Response serveFileFromCache(const CacheEntry& entry) const;
    void finish(Response response);
    void updateRetryDelay(const Response& response);
    void closeTemporary() noexcept;
    void removeTemporary() noexcept;

    qor::auto_ptr<WebService::SsoAwareAgent> mAgent;
    qor::network::communicator2& mAgentContext;
    qor::shared_ptr<CacheManager> mCache;
    Completion mCompletion;
    Progress mProgress;
    bool mUseCache = false;
    bool mServeFresh = false;
    qor::string mTemporaryPath;
    qor::auto_generic_handle mTemporary;
    WebService::Request mRequest;
    int64_t mWritten = 0;
    // A write was refused: nothing more is taken and the download ends with SaveError.
    bool mSaveFailed = false;
    bool mPostedPending = false;
    qor::message::sender mPosted;
};
} // namespace Softphone::Downloader
