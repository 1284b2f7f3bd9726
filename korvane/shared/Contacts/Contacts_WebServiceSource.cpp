// The web-service source's downloads, its cache file and its answers to the store's questions.
#include "Contacts/Contacts_WebServiceSource.h"

#include "Contacts/Contacts_HttpAvatarFetcher.h"
#include "Contacts/Contacts_SourceShared.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_HttpClient.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_format.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_bson.h"
#include "text/qor_mime_content_type.h"

#include <cstring>
#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;
using ::Softphone::WebService::Agent;
using ::Softphone::WebService::Request;
using ::Softphone::WebService::Response;

// The log texts of one question.
struct QueryTexts
{
    // Logged by park when a question of the same kind already waits; the new one is then turned
    // away.
    const char* refusal;
    const char* parking;
    const char* download;
    // Null for the count, because queryTotalContactCount has no path that answers straight from
    // the cache file and so has nothing to log here.
    const char* cache;
};

constexpr QueryTexts countTexts{
    "Source::WebService::queryTotalContactCount, rq already pending and callback is set\n",
    "Source::WebService::queryTotalContactCount, rq already pending, set callback and wait for response\n",
    "Source::WebService::queryTotalContactCount, fetch contacts\n", nullptr};
constexpr QueryTexts checksumTexts{
    "Source::WebService::queryContactChecksums, rq already pending and callback is set\n",
    "Source::WebService::queryContactChecksums, rq already pending, set callback and wait for response\n",
    "Source::WebService::queryContactChecksums, fetch contacts\n",
    "Source::WebService::queryContactChecksums, return stored checksums\n"};
constexpr QueryTexts blockTexts{
    "Source::WebService::queryContactBlocks, rq already pending and callback is set\n",
    "Source::WebService::queryContactBlocks, rq already pending, set callback and wait for response\n",
    "Source::WebService::queryContactBlocks, fetch contacts\n",
    "Source::WebService::queryContactBlocks, return stored contacts\n"};

// The "contacts" array of a cache document, made so when it is of another form.
qor::json::array& contactsOf(qor::json::value& document)
{
    return document.as_dict()["contacts"].as_array();
}

bool isJson(const Response& response)
{
    // A missing header or one that does not parse counts as not JSON, and onRequestDone then reads
    // the body as XML.
    const Response::Header* header = response.getHeader("Content-Type");
    qor::mime::content_type type;
    return header && type.parse(header->second) && type.is_application("json");
}

// Compares the pairs position by position, so order counts: the mappings (a, b), (c, d) and (c,
// d), (a, b) have equal sizes but differ at index 0.
bool sameMapping(const WebServiceSettings& a, const WebServiceSettings& b)
{
    if (a.keywordMapping.size() != b.keywordMapping.size())
        return false;
    for (int32_t i = 0; i < a.keywordMapping.size(); ++i)
        if (!(a.keywordMapping[i].first == b.keywordMapping[i].first) ||
            !(a.keywordMapping[i].second == b.keywordMapping[i].second))
            return false;
    return true;
}

// A change of the content type or of the debug logging alone does not count.
bool differs(const WebServiceSettings& fresh, const WebServiceSettings& current)
{
    // The copy takes over the current content type, so the whole-request comparison below cannot
    // see a difference in that one field.
    Request request = fresh.request;
    request.contentType = current.request.contentType;
    return !(request == current.request) || fresh.refresh != current.refresh || fresh.xPath != current.xPath ||
           fresh.nodeName != current.nodeName || !sameMapping(fresh, current);
}
} // namespace

WebService::WebService(const qor::string& name, qor::filesystem2::path cacheFile)
    : Base(name), mCacheFile(std::move(cacheFile)), mTimer([this] { onRefreshTimer(); }, 180)
{
}

WebService::WebService(Softphone::Engine& engine, SettingsProvider provider)
    : WebService("ws", engine, std::move(provider))
{
}

WebService::WebService(const qor::string& name, Softphone::Engine& engine, SettingsProvider provider)
    : WebService(name, Folders::data(engine.getApplicationId()) / u"webServiceContacts.bson")
{
    // The provider is kept but not called here. settingsChanged is what asks it for settings and
    // starts the first download with them.
    mProvider = std::move(provider);
    mEngine = &engine;
}

WebService::~WebService()
{
    // Goes first: answerParkedQuery and deliverPostedAnswer hold a weak reference to it while they
    // run callbacks, and one of these may destroy this source. Once it has expired they return
    // without touching a member again.
    mLiveness.reset();
    // The posted message is bound to this object, so it must not run after the destructor.
    mAnswerSender.cancel_all();
    mAvatarFetcher.reset();
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
    mTimer.pause();
    mAgent.reset();
}

// Dereferences the engine without a check; refreshContacts has tested it before calling.
qor::auto_ptr<Agent> WebService::createAgent(const Request& request, qor::array_const_ref<char> accountId)
{
    qor::auto_ptr<Agent> agent(new Agent(mEngine->getAgentContext(), request, accountId));
    // A contact list: tens of MiB.
    agent->mMaxBodySize = Agent::listMaxBodySize;
    return agent;
}

void WebService::dropAgent()
{
    mAgent.reset();
}

bool WebService::readCache(qor::json::value& document) const
{
    return readCacheFile(mCacheFile, document);
}

qor::optional<int64_t> WebService::cacheSeconds() const
{
    return cacheFileSeconds(mCacheFile);
}

// Returns true when the bytes were written and, if the response gave a modification time, the file
// was stamped with it. A false can therefore also mean that the new contents are in place and the
// stamp failed.
bool WebService::saveCacheFile(const qor::filesystem2::path& file, const qor::array<unsigned char>& bytes,
                               qor::optional<int32_t> lastModified)
{
    if (!qor::filesystem2::file::save_atomically(file.to_native(), bytes))
        return false;
    return !lastModified || qor::filesystem2::file::set_last_modified_seconds(file, *lastModified);
}

bool WebService::isRequestPending() const
{
    // Two things count as pending: an answer from the cache file that waits in the message loop,
    // and a running download. The query methods park a question in either case. An id of 0 means
    // that no answer is posted.
    return mPostedAnswerId != 0 || (mAgent && mAgent->isRunning());
}

bool WebService::isAvatarRequestPending() const
{
    return mAvatarFetcher && mAvatarFetcher->isBusy();
}

// Drops the prepared answers but leaves the callbacks and their ids in place, so that the
// questions can still be answered by a later answerParkedQuery.
void WebService::cancelPostedAnswer()
{
    if (mPostedAnswerId == 0)
        return;
    qor::message_loop::cancel(mPostedAnswerId);
    mPostedAnswerId = 0;
    mPostedChecksums.reset();
    mPostedBlocks.reset();
}

void WebService::cancelRequest()
{
    cancelPostedAnswer();
    // The agent's reset also drops a report already on its way, so that an abandoned download never answers.
    if (mAgent && mAgent->isRunning())
        mAgent->reset();
}

void WebService::cancelAvatarRequests()
{
    mAvatarFetcher.reset();
}

// Affects the periodic refresh alone; a download that is already running goes on.
void WebService::setActive(bool active)
{
    if (active)
        mTimer.resume();
    else
        mTimer.pause();
}

// Starts a download with the current settings and replaces a pending one. Questions parked for the
// replaced request stay parked and get their answer from the new one. False means that no download
// is running for this call.
bool WebService::refreshContacts(const RequestContext& context)
{
    if (!mSettings.request.valid || !mEngine)
        return false;
    if (isRequestPending())
        cancelRequest();
    qor::stable_string accountId;
    if (PreferenceKeys::Settings* settings = mEngine->getSettings())
        accountId = settings->getActiveAccountId();
    if (mAgent)
        mAgent->setRequest(mSettings.request, accountId);
    else
        mAgent = createAgent(mSettings.request, accountId);
    // A forced refresh passes no time, so that the server has no ground to reply that nothing
    // changed.
    const qor::optional<int64_t> cached = context.forced ? qor::optional<int64_t>() : cacheSeconds();
    // The agent takes a 32-bit time, so a value outside 1 to 2147483647 becomes 0. For example,
    // 1700000000 is passed on, while 3000000000 gives 0, the same as with no cache file time.
    mAgent->mIfModifiedSince = cached && *cached > 0 && *cached <= INT32_MAX ? int32_t(*cached) : 0;
    return startDownload(context);
}

bool WebService::startDownload(const RequestContext& context)
{
    // The context is captured by value, because onRequestDone needs its forced flag long after the
    // caller's object may be gone.
    if (mAgent->start([this, context](Response& response) { onRequestDone(context, response); })) {
        setState(fetching);
        return true;
    }
    Logging::log("Source::WebService::fetchContacts, ERROR making request\n");
    // Without an agent the next refreshContacts creates a new one instead of giving a new request
    // to the one that failed to start.
    dropAgent();
    setState(failed);
    return false;
}

void WebService::onRequestDone(const RequestContext& context, Response& response)
{
    Logging::log("WebService::onRequestDone\n");
    // The state says that the exchange ended, not that it succeeded: an error status such as 401
    // also arrives here and sets it.
    setState(done);
    if (mSettings.debugLogging)
        Logging::log(qor::formatted("[WSCONTACT_DEBUG] Fetch Contacts Response %{}\n", response.getBody()));
    if (!response.isSuccess()) {
        Logging::log("Source::WebService::onRequestDone, !response.isSuccessful\n");
        answerParkedQuery(
            {text(response.getStatusCode()) == text("401") ? RequestResult::unauthorized : RequestResult::failure});
        return;
    }
    // The cache file already holds the current contacts, so it is neither rewritten nor announced,
    // and the waiting questions are answered from it.
    if (text(response.getStatusCode()) == text("304")) {
        Logging::log("Source::WebService::onRequestDone, response.isNotModified\n");
        answerParkedQuery({RequestResult::success});
        return;
    }
    const qor::array<unsigned char> bytes =
        isJson(response) ? bsonFromResponse(response.toJson()) : bsonFromResponse(response.toXml());
    // A forced download skips the comparison and is always saved and announced. The save comes
    // before the notification, so that a listener who asks at once reads the new file.
    if (context.forced || responseHasChanged(response, bytes)) {
        Logging::log("Source::WebService::onRequestDone, change in contacts identified\n");
        // A failed write is not reported: the question is answered from what the file then holds.
        saveCacheFile(mCacheFile, bytes, readLastModified(response));
        notifyContactsChanged(false);
    } else {
        Logging::log("Source::WebService::onRequestDone, no change in contacts\n");
    }
    answerParkedQuery({RequestResult::success});
}

bool WebService::responseHasChanged(const Response& response, const qor::array<unsigned char>& bytes) const
{
    return cacheFileDiffers(response, bytes, mCacheFile, "WebService");
}

// Ends the wait of the parked questions of all three kinds with one result. On success the answers
// come from the cache file, not from the response, so a file that cannot be read turns success
// into failure.
void WebService::answerParkedQuery(RequestResult result)
{
    if (!anyParked())
        return;
    qor::json::value document;
    if (result.code == RequestResult::success && !readCache(document))
        result.code = RequestResult::failure;
    // The question behind a posted answer still has its callback in place and is served below; its
    // prepared answer is no longer needed.
    cancelPostedAnswer();
    // Every waiting question is answered from this download. The callbacks leave their places and the answers are
    // built before the first call: a call may ask again or end this source.
    const CountCallback count = std::move(mCountCallback);
    // Cleared explicitly rather than trusting the move to leave it empty: a filled place would
    // make park refuse the next question of this kind.
    mCountCallback = {};
    const ChecksumsCallback checksums = std::move(mChecksumsCallback);
    mChecksumsCallback = {};
    const BlocksCallback blocks = std::move(mBlocksCallback);
    mBlocksCallback = {};
    const bool success = result.code == RequestResult::success;
    qor::auto_ptr<ContactBlockChecksums> checksumsAnswer;
    if (checksums && success)
        checksumsAnswer.reset(
            new ContactBlockChecksums(buildContactBlockSet(mChecksumIds, contactsOf(document)).checksums()));
    qor::auto_ptr<ContactBlockSet> blocksAnswer;
    if (blocks && success)
        blocksAnswer.reset(new ContactBlockSet(buildContactBlockSet(mBlockIds, contactsOf(document))));
    const qor::weak_ptr<WebService*> alive(mLiveness);
    // After a failed download the document was not read, so the count is 0; the checksums and
    // blocks callbacks get a null answer.
    if (count)
        count(this, result, contactsOf(document).size());
    if (checksums && !alive.expired())
        checksums(this, result, std::move(checksumsAnswer));
    if (blocks && !alive.expired())
        blocks(this, result, std::move(blocksAnswer));
}

// Runs from the message loop. Example: queryContactChecksums posts an answer from the cache, then
// queryContactBlocks arrives and is parked. This method delivers the checksums first, and
// answerParkedQuery then builds the blocks from mBlockIds.
void WebService::deliverPostedAnswer()
{
    // Cleared before the callback runs; otherwise a question asked from within it would be parked
    // behind an answer that is already being delivered.
    mPostedAnswerId = 0;
    const qor::weak_ptr<WebService*> alive(mLiveness);
    if (mPostedChecksums && mChecksumsCallback) {
        const ChecksumsCallback callback = std::move(mChecksumsCallback);
        mChecksumsCallback = {};
        callback(this, {RequestResult::success}, std::move(mPostedChecksums));
    } else if (mPostedBlocks && mBlocksCallback) {
        const BlocksCallback callback = std::move(mBlocksCallback);
        mBlocksCallback = {};
        callback(this, {RequestResult::success}, std::move(mPostedBlocks));
    }
    // A question parked while this answer waited is answered from the same file, unless the call asked again.
    if (!alive.expired() && !isRequestPending())
        answerParkedQuery({RequestResult::success});
}

namespace
{
// A question that comes while a download runs or an answer waits: parked once per kind, else refused.
template <typename Callback>
bool park(Callback& place, Callback& callback, ContactBlockIds* placeIds, const ContactBlockIds* ids,
          const QueryTexts& texts)
{
    // The earlier question keeps its callback and ids. The refused caller gets false and its
    // callback is not called.
    if (place) {
        Logging::log(texts.refusal);
        return false;
    }
    place = std::move(callback);
    // Copied, because the answer is built later, when the caller's ids may no longer exist. The
    // count has no ids and passes null.
    if (placeIds)
        *placeIds = *ids;
    Logging::log(texts.parking);
    return true;
}
} // namespace

// Builds the answer now but leaves its delivery to the message loop, so the caller's callback does
// not run inside its own query. The query method stores the callback after this returns true.
// False means the cache could not be read, and the query downloads instead.
bool WebService::postCachedAnswer(const ContactBlockIds& ids, bool checksums)
{
    qor::json::value document;
    if (!readCache(document))
        return false;
    ContactBlockSet set = buildContactBlockSet(ids, contactsOf(document));
    if (checksums)
        mPostedChecksums.reset(new ContactBlockChecksums(set.checksums()));
    else
        mPostedBlocks.reset(new ContactBlockSet(std::move(set)));
    mPostedAnswerId = mAnswerSender.post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &WebService::deliverPostedAnswer)));
    return true;
}

namespace
{
// A question that needs a download: parked for its end once it started.
template <typename Callback>
bool downloadFor(WebService& source, Callback& place, Callback& callback, const QueryTexts& texts)
{
    Logging::log(texts.download);
    // Unforced, so an unchanged list can be answered from the cache file. The callback is stored
    // after the start, which relies on the response being reported later and not from within this
    // call.
    if (!source.refreshContacts({}))
        return false;
    place = std::move(callback);
    return true;
}
} // namespace

bool WebService::queryTotalContactCount(const ContactBlockChecksums&, CountCallback callback)
{
    if (isRequestPending())
        return park(mCountCallback, callback, nullptr, nullptr, countTexts);
    // A readable cache file does not shorten this path: the count waits for a download, even if
    // that ends in a 304.
    return downloadFor(*this, mCountCallback, callback, countTexts);
}

bool WebService::queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds& ids,
                                       ChecksumsCallback callback)
{
    if (isRequestPending())
        return park(mChecksumsCallback, callback, &mChecksumIds, &ids, checksumTexts);
    // Stored before the cache is tried, because the download path builds its answer from these ids
    // in answerParkedQuery.
    mChecksumIds = ids;
    if (!postCachedAnswer(ids, true))
        return downloadFor(*this, mChecksumsCallback, callback, checksumTexts);
    mChecksumsCallback = std::move(callback);
    Logging::log(checksumTexts.cache);
    return true;
}

bool WebService::queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback)
{
    if (isRequestPending())
        return park(mBlocksCallback, callback, &mBlockIds, &ids, blockTexts);
    mBlockIds = ids;
    if (!postCachedAnswer(ids, false))
        return downloadFor(*this, mBlocksCallback, callback, blockTexts);
    mBlocksCallback = std::move(callback);
    Logging::log(blockTexts.cache);
    return true;
}

// Runs beside the contact requests: it neither checks isRequestPending nor is stopped by
// cancelRequest. Without an engine it returns false.
bool WebService::queryAvatar(const qor::json::dict& contact, AvatarCallback callback)
{
    return mEngine && HttpAvatarFetcher::fetchFor(mAvatarFetcher, *this, *mEngine, "WebServiceAvatars", contact,
                                                  std::move(callback));
}

void WebService::onRefreshTimer()
{
    // refreshContacts would cancel a pending request and start over, so a tick that meets one is
    // skipped.
    if (!isRequestPending())
        refreshContacts({});
}

void WebService::settingsChanged()
{
    if (!mProvider)
        return;
    Settings fresh = mProvider();
    // Invalid settings leave the current ones and their refresh interval in force.
    if (!fresh.request.valid || !differs(fresh, mSettings))
        return;
    mSettings = std::move(fresh);
    // Forced, because a new keyword mapping or path can change the records although the server's
    // list has not changed. mSettings must be replaced first, since refreshContacts reads the
    // request from it.
    refreshContacts({true});
    mTimer.setInterval(mSettings.refresh);
}
} // namespace Softphone::Contacts::Source
