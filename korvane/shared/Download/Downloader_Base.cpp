/*
 * Carries a download from start() to its completion. start() takes over the request, may serve a
 * fresh cached copy at once, and otherwise configures the agent and gives it a sink whose bytes
 * land in write(). That method opens a temporary file at the first piece and counts what it takes.
 * When the request ends, onRequestFinished() sorts the outcome and finishOk() moves the file to
 * the destination. These paths meet in finish(), which deletes leftovers, sets the retry delay and
 * runs the completion. mTemporaryPath, mWritten and mSaveFailed tie the steps together.
 */
#include "Download/Downloader_Base.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "Softphone/Softphone_UniqueId.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <utility>

namespace Softphone::Downloader
{
namespace
{
namespace fs = qor::filesystem2;
using namespace qor::network;

// Names drawn again when another file took one first.
constexpr int32_t nameAttempts = 16;

// Copies names and values in the order received, duplicates included, because findHeader() lets
// the first of a name count.
Headers headersOf(const http::client& client)
{
    Headers out;
    for (const http::header& field : client.response_head().headers)
        out.push_back({field.name, field.value});
    return out;
}

// Network and save failures use the defaults, so their responses have status 0 and no headers.
Response failure(Response::Result result, int32_t status = 0, Headers headers = {})
{
    return Response{result, status, std::move(headers)};
}
} // namespace

// The client owns its sink; this one hands the body to the downloader.
class Base::BodySink final : public qor::serializer
{
public:
    explicit BodySink(Base& owner) noexcept : mOwner(owner) {}

    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override { return mOwner.write(bytes); }
    // What the limit still leaves: with a limit of 100 and 90 bytes written, 10.
    int64_t room() override { return mOwner.mMaxBodySize - mOwner.mWritten; }

private:
    // Not owned. The agent gets the sink, so the downloader must destroy its agent before the
    // members that write() uses.
    Base& mOwner;
};

qor::string describe(const Response& response)
{
    switch (response.result) {
    case Response::Result::None:
        return qor::string("Unknown");
    case Response::Result::Success:
        return qor::formatted("Success, http %{d}", response.status);
    case Response::Result::NetworkError:
        return qor::string("Network Error");
    case Response::Result::HttpError:
        return qor::formatted("Http Error, http %{d}", response.status);
    case Response::Result::SaveError:
        return qor::string("Save Error");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn about an enumerator that was added without a text.
    return qor::string("!!!");
}

// process() gives a null pointer while no lookup is registered; downloads then run without a
// cache.
Base::Base(qor::network::communicator2& agentContext) : Base(agentContext, CacheManager::process()) {}

// The cache may be null: findCacheEntry() then finds nothing and storeInCache() declines.
Base::Base(qor::network::communicator2& agentContext, qor::shared_ptr<CacheManager> cache)
    : mAgentContext(agentContext), mCache(std::move(cache))
{
}

Base::~Base()
{
    // A posted completion captures this downloader, so it has to be dropped before the members go.
    mPosted.cancel_all();
    // The agent's client may write into this downloader: it goes first.
    mAgent.reset();
    // With the agent gone nothing can call write() and open another file after this.
    removeTemporary();
}

bool Base::isBusy() const
{
    // A download served from the cache has no running agent, so the pending flag alone keeps a
    // second start out until its completion has run.
    return mPostedPending || (mAgent && mAgent->isRunning());
}

bool Base::startSimple(qor::array_const_ref<char> url, const qor::filesystem2::path& destination, Completion completion,
                       Progress progress, const WebService::Parameters* parameters, const qor::xml::tree* account)
{
    WebService::Request request;
    request.url = url;
    request.method = WebService::Method::Get;
    request.contentType = "application/x-www-form-urlencoded";
    request.timeout = 0;
    request.logging = WebService::LogLevel::Debug;
    // An empty URL still reaches start(), marked as not valid.
    request.valid = !url.empty();
    return start(request, destination, std::move(completion), std::move(progress), parameters, account);
}

// The name chosen here is the final destination. The arriving body goes into a second temporary
// file, made by openTemporary(), and is moved here at the end. The finished file is therefore not
// deleted by removeTemporary(); the owner finds its path in mDestination and has to dispose of it.
bool Base::startToTemporaryFile(const WebService::Request& request, Completion completion, Progress progress,
                                const WebService::Parameters* parameters, const qor::xml::tree* account)
{
    const fs::path folder = Folders::temp(Platform::applicationId());
    // Without a folder the name alone would be a relative path, which start() would put into the
    // data folder.
    if (folder.empty())
        return false;
    qor::wstring name;
    qor::convert::append_utf8_as_utf16(name, makeUniqueId(8));
    return start(request, folder / name, std::move(completion), std::move(progress), parameters, account);
}

bool Base::start(const WebService::Request& request, const qor::filesystem2::path& destination, Completion completion,
                 Progress progress, const WebService::Parameters* parameters, const qor::xml::tree* account)
{
    // A start while busy would hand the running download's body and report to this caller.
    if (isBusy() || (destination.root == fs::path::root_kind::none && destination.components.empty()))
        return false;
    fs::path target = destination;
    // A relative destination is appended to the data folder piece by piece: "portraits/a.png" ends
    // up as that folder followed by "portraits" and "a.png".
    if (target.root == fs::path::root_kind::none) {
        target = Folders::data(Platform::applicationId());
        if (target.empty())
            return false;
        for (const qor::wstring& component : destination.components)
            target.components.push_back(component);
    }
    // The old values are set aside because the agent can still refuse the request at the very end,
    // and they are then put back.
    Completion previousCompletion = std::move(mCompletion);
    Progress previousProgress = std::move(mProgress);
    fs::path previousDestination = std::move(mDestination);
    WebService::Request previousRequest = std::move(mRequest);
    mCompletion = std::move(completion);
    mProgress = std::move(progress);
    mDestination = std::move(target);
    mRequest = request;
    mWritten = 0;
    mSaveFailed = false;

    // Looks up by mRequest and checks mDestination, so both must already hold the new values.
    const CacheEntry* entry = findCacheEntry();
    // Serving without a request takes caching, the owner's consent to fresh copies and an entry
    // that has not expired. If the copy cannot be served, the code goes on to an ordinary request.
    if (entry && mUseCache && mServeFresh && !entry->isExpired(qor::time::unix_timestamp::now().value())) {
        Response served = serveFileFromCache(*entry);
        if (served.result == Response::Result::Success) {
            mPostedPending = true;
            // Posted rather than called, so that the completion runs after start() has returned,
            // as it does for a real request. The flag is cleared before finish(), which lets the
            // completion start the next download.
            mPosted.post(qor::make_handing_message(QOR_LOCATION, qor::callback<void(Response)>([this](Response r) {
                                                       mPostedPending = false;
                                                       finish(std::move(r));
                                                   }),
                                                   std::move(served)));
            return true;
        }
    }

    // The agent is kept between downloads. One that exists gets the new request, and the settings
    // below are applied at each start so that those of the previous download do not linger.
    const bool made = !mAgent;
    if (made) {
        mAgent = account
                     ? qor::auto_ptr<WebService::SsoAwareAgent>(
                           new WebService::SsoAwareAgent(mAgentContext, mRequest, *account))
                     : qor::auto_ptr<WebService::SsoAwareAgent>(new WebService::SsoAwareAgent(mAgentContext, mRequest));
    } else if (account) {
        mAgent->setRequest(mRequest, *account);
    } else {
        mAgent->setRequest(mRequest, qor::array_const_ref<char>());
    }
    // Empty values leave what the agent derives from this request, so that "%ssoToken%" gets a token.
    mAgent->deriveUnauthorizedStatus(mRequest);
    // Comes after deriveUnauthorizedStatus(), so that the owner's value wins over the derived one.
    if (!mUnauthorizedStatus.empty())
        mAgent->setUnauthorizedStatus(mUnauthorizedStatus);
    mAgent->setTokenParameter(mTokenParameter.empty() ? qor::array_const_ref<char>("ssoToken")
                                                      : qor::array_const_ref<char>(mTokenParameter));
    // A cache entry's validators take the place of the owner's, since a 304 will be answered from
    // that entry.
    if (mUseCache && entry) {
        mAgent->mIfNoneMatch = entry->etag;
        mAgent->mIfModifiedSince = entry->lm;
    } else if (mUseCache) {
        mAgent->mIfNoneMatch = mIfNoneMatch;
        mAgent->mIfModifiedSince = mIfModifiedSince;
        // With no entry and no time from the owner, the existing file's own time is sent. It is
        // divided down to Unix seconds: 1700000000123456 becomes 1700000000.
        if (mIfModifiedSince == 0 && isFile(mDestination))
            mAgent->mIfModifiedSince = int32_t(fs::last_modified(mDestination) / 1'000'000);
    } else {
        // The owner's validators of the copy it has go out also without the cache.
        mAgent->mIfNoneMatch = mIfNoneMatch;
        mAgent->mIfModifiedSince = mIfModifiedSince;
    }
    // The callback captures this downloader and looks at mProgress on each call, so an owner that
    // gave none is skipped.
    mAgent->mProgressCallback = qor::callback<void(int64_t, int64_t)>([this](int64_t received, int64_t expected) {
        if (mProgress)
            mProgress(*this, received, expected);
    });
    mAgent->resetAfterRequest(mResetClientAfterRequest);
    mAgent->autoResetDelay(mAutoResetTimeout);
    // The sink counts the inflated bytes; the client bounds a body it keeps and the compressed bytes it reads.
    const int64_t limit = mMaxBodySize;
    // The limit is captured by value, so the client keeps the one in force at this start. The body
    // limit is only ever lowered, while the compressed limit is set outright.
    mAgent->mOptionsHook = qor::callback<void(http::client_options&)>([limit](http::client_options& options) {
        if (limit < options.max_body_size)
            options.max_body_size = limit;
        options.request_options.max_compressed_body_size = limit;
    });
    // The agent takes ownership of the sink. Both the sink and the completion refer back to this
    // downloader.
    if (mAgent->doStart(
            WebService::AgentContextFree::ClientCompletion([this](http::client* client) { onRequestFinished(client); }),
            qor::auto_ptr<qor::serializer>(new BodySink(*this)), parameters, nullptr, nullptr))
        return true;
    // Refused: the downloader is as it was.
    mCompletion = std::move(previousCompletion);
    mProgress = std::move(previousProgress);
    mDestination = std::move(previousDestination);
    mRequest = std::move(previousRequest);
    return false;
}

// Works on the destination of the last accepted start. With none set there is no path to delete
// and the result is false.
bool Base::removeDestination()
{
    const qor::string native = mDestination.to_native();
    if (native.empty())
        return false;
    fs::remove_file_result::value removed{};
    fs::remove_file(native, &removed);
    return removed == fs::remove_file_result::success;
}

// Called by write() for the first piece, so a request without a body leaves no file behind.
bool Base::openTemporary()
{
    const fs::path folder = Folders::temp(Platform::applicationId());
    if (folder.empty())
        return false;
    fs::create_folders_result::value folders{};
    fs::create_folders(folder, &folders);
    // Created new, never over a file of that name: two downloads never share one.
    for (int32_t attempt = 0; attempt < nameAttempts; ++attempt) {
        qor::wstring name;
        qor::convert::append_utf8_as_utf16(name, makeUniqueId(8));
        const qor::string native = (folder / name).to_native();
        fs::file::open_result::value opened{};
        mTemporary = fs::file::open(native, fs::file::mode::create_new | fs::file::mode::write, &opened);
        if (mTemporary) {
            // Set only once the file is ours. From here on a non-empty path means a file that
            // removeTemporary() must delete, even after the handle is closed.
            mTemporaryPath = native;
            return true;
        }
        // Only a taken name is worth another draw; a missing right or a full disk would fail again
        // under a new name.
        if (opened != fs::file::open_result::already_exists)
            return false;
    }
    return false;
}

// Returns the number of bytes taken; 0 refuses the piece. After the first refusal the later pieces
// are refused too, until start() resets the flag.
int32_t Base::write(qor::array_const_ref<unsigned char> bytes)
{
    if (mSaveFailed)
        return 0;
    // The limit is inclusive: with 90 of 100 bytes written a piece of 10 fits, one of 20 is
    // refused and the partial file is deleted. The size is tested first, so an oversized first
    // piece does not even create a file.
    if (mWritten + bytes.size() > mMaxBodySize || (!mTemporary && !openTemporary())) {
        mSaveFailed = true;
        removeTemporary();
        return 0;
    }
    try {
        fs::file::write(mTemporary.get(), bytes.data(), bytes.size());
    } catch (const qor::exception&) {
        // A full disk ends this download, not the client: the refused write ends the request.
        mSaveFailed = true;
        removeTemporary();
        return 0;
    }
    mWritten += bytes.size();
    return bytes.size();
}

void Base::onRequestFinished(http::client* client)
{
    // The file is closed before any branch below moves or deletes it.
    closeTemporary();
    mErrorBody.clear();
    // Tested before the client's state, because a refused write also ends the request and would
    // otherwise be reported as a network error.
    if (mSaveFailed) {
        finish(failure(Response::Result::SaveError));
        return;
    }
    if (!client || client->state() != http::client::done) {
        finish(failure(Response::Result::NetworkError));
        return;
    }
    const Headers headers = headersOf(*client);
    mLastModified = readLastModified(headers);
    int32_t status = 0;
    // An unreadable status becomes 0, which matches neither branch below and ends as an HTTP
    // error.
    if (!qor::parse_int32(status, client->status_code()))
        status = 0;
    if (status == 304) {
        const CacheEntry* entry = findCacheEntry();
        // Without an entry, the 304 answers the owner's validators or the time of the existing
        // file, so the copy at hand stands and nothing is written.
        if (!entry) {
            finish(Response{Response::Result::Success, 304, headers});
            return;
        }
        // Works on a copy, so the cache changes only after the file has been served. Headers
        // missing from the 304 leave the stored values in place.
        CacheEntry refreshed = *entry;
        readCacheHeaders(refreshed, headers);
        Response served = serveFileFromCache(refreshed);
        if (served.result == Response::Result::Success) {
            // mCache cannot be null here, since an entry was found in it. The path is unchanged,
            // so store() keeps the copy on disk.
            mCache->store(mRequest.url, std::move(refreshed));
        } else {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("Downloader::Base::onRequestFinished")
                    .attribute("Reason", qor::formatted("Couldn't find a file associated with cache entry, removing "
                                                        "it for url %{}\n.",
                                                        urlForLog(mRequest.url)));
            // The entry could not be served, so it goes; the next start will then ask for the
            // whole resource without its validators.
            mCache->remove(mRequest.url);
        }
        finish(std::move(served));
        return;
    }
    if (status >= 200 && status <= 299) {
        finishOk(*client, headers, status);
        return;
    }
    // The client keeps the answer to an error status in memory, not in the file.
    const qor::array_const_ref<unsigned char> body = client->response_body();
    // Keeps at most the first 65536 bytes, so a body of 200000 is cut there. It must be set before
    // finish(), which clears it for other results.
    mErrorBody.assign(qor::array_const_ref<char>(reinterpret_cast<const char*>(body.data()),
                                                 std::min<int32_t>(body.size(), maxErrorBodySize)));
    finish(failure(Response::Result::HttpError, status, headers));
}

// The order matters: the cache copies the temporary file first, and only then does the file move
// to the destination.
void Base::finishOk(http::client&, const Headers& headers, int32_t status)
{
    // An empty path means that no byte reached write(). A 204, for instance, ends as an HttpError
    // with status 204.
    if (mTemporaryPath.empty()) {
        finish(failure(Response::Result::HttpError, status));
        return;
    }
    CacheEntry entry = makeCacheEntry(headers);
    fs::path temporary;
    temporary.parse_utf8(mTemporaryPath);
    // Gives the file the server's time, which a later start can send back as "If-Modified-Since".
    if (entry.lm != 0)
        fs::file::set_last_modified_seconds(temporary, entry.lm);
    // The result is ignored on purpose of the flow here: a copy that could not be cached does not
    // fail the download.
    storeInCache(std::move(entry), headers);
    fs::create_folders_result::value folders{};
    fs::create_parent_folders(mDestination, &folders);
    fs::transfer_result::value moved{};
    fs::move(mTemporaryPath, mDestination.to_native(), 1, &moved);
    // The path stays set on failure, so finish() deletes the file that could not be moved.
    if (moved != fs::transfer_result::success) {
        finish(failure(Response::Result::SaveError));
        return;
    }
    // The file now belongs to the destination; cleared so that finish() does not try to delete it
    // under its old name.
    mTemporaryPath.clear();
    finish(Response{Response::Result::Success, status, {}});
}

void Base::finish(Response response)
{
    if (response.result != Response::Result::HttpError)
        mErrorBody.clear();
    Logging::log(qor::formatted("Downloader\nGET finished, retcode = %{}\n", describe(response)));
    removeTemporary();
    // Runs before the completion, so the owner can read mRetryDelay there.
    updateRetryDelay(response);
    // Moved out before the call: a completion that starts another download writes mCompletion, and
    // the running one must not be replaced under itself. It also cannot run twice. No member is
    // touched after the call.
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(*this, response);
}

// Leaves mTemporaryPath alone, so the file can still be moved or deleted.
void Base::closeTemporary() noexcept
{
    if (mTemporary)
        fs::file::close(mTemporary);
}

// Can be called repeatedly; with no path set there is nothing to delete. The handle is closed
// first, as some platforms refuse to delete an open file.
void Base::removeTemporary() noexcept
{
    closeTemporary();
    if (!mTemporaryPath.empty()) {
        fs::remove_file_result::value removed{};
        fs::remove_file(mTemporaryPath, &removed);
        mTemporaryPath.clear();
    }
}
} // namespace Softphone::Downloader
