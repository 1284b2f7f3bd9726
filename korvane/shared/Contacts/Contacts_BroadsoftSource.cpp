// The BroadSoft source's paged download: one page per request, redirects kept on the configured server, and the
// pages cached together.
#include "Contacts/Contacts_BroadsoftSource.h"

#include "Contacts/Contacts_SourceShared.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_number_text.h"
#include "text/qor_uri.h"
#include "text/qor_uri_origin.h"
#include "text/qor_xml_tree.h"

#include <climits>
#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;
using ::Softphone::WebService::Response;

// The first child of the name as a signed 32-bit decimal; 0 when absent or not such a number.
int32_t pagingNumber(const qor::xml::tree& document, const char* name)
{
    // The parse is bounded to 32 bits, so the cast on return loses nothing. Text left over after
    // the digits spoils the whole number: "50" gives 50, "50 of 120" gives 0.
    int64_t value = 0;
    text rest;
    if (!qor::parse_signed_decimal(value, INT32_MIN, INT32_MAX, document.children.get(name).text.view().trim(),
                                   &rest) ||
        !rest.empty())
        return 0;
    return int32_t(value);
}

void warnRedirect(const char* reason, text host)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("Source::Broadsoft::onPartialRequestDone, redirect not followed")
            .attribute("Reason", reason)
            .attribute("Host", host);
}
} // namespace

Broadsoft::Broadsoft(Softphone::Engine& engine, SettingsProvider provider)
    : WebService("broadsoft", engine, [provider = std::move(provider)]() -> WebService::Settings {
          return WebService::Settings(provider());
      })
{
}

Broadsoft::~Broadsoft()
{
    // The posted message holds this object's address, so it must not run once destruction has
    // begun.
    mPageSender.cancel_all();
}

void Broadsoft::prepareRequest(qor::network::http::client_options& options)
{
    // With no redirect followed by the client, a 302 or 307 arrives in onPartialRequestDone, which
    // compares servers before another request is made. Any other value would let the client move
    // on before that check.
    options.max_redirects = 0;
}

void Broadsoft::noteRequestUrl(qor::string& url)
{
    // Kept as the base that a "Location" is resolved against and compared with.
    mRequestUrl = url;
}

bool Broadsoft::isRequestPending() const
{
    // Between postPage and the run of its message the next page has not been requested yet; the
    // flag alone covers that gap.
    return mPagePosted || WebService::isRequestPending();
}

void Broadsoft::cancelRequest()
{
    mPageSender.cancel_all();
    // A cancelled message never runs the lambda that clears this flag, so it is cleared here; left
    // set, the source would count as pending for good.
    mPagePosted = false;
    WebService::cancelRequest();
}

bool Broadsoft::startDownload(const RequestContext& context)
{
    // A download that failed or was cancelled leaves its index, pages and redirect count behind,
    // so all three are reset before the first request.
    mNextStartIndex = 1;
    mAccumulated = qor::json::dict();
    mRedirects = 0;
    if (::Softphone::WebService::Agent* made = agent()) {
        made->resetAfterRequest(false);
        made->autoResetDelay(5);
        // Both hooks are set before the first page is requested and stay in use for the later
        // ones, since continueDownload does not set them again.
        made->setPreRequestHook(
            qor::callback<void(qor::network::http::client_options&)>(this, &Broadsoft::prepareRequest));
        made->setUrlHook(qor::callback<void(qor::string&)>(this, &Broadsoft::noteRequestUrl));
    }
    return continueDownload(context);
}

bool Broadsoft::continueDownload(const RequestContext& context)
{
    ::Softphone::WebService::Agent* current = agent();
    if (!current)
        return false;
    ::Softphone::WebService::Request request = settings().request;
    // The index is the only part that changes from page to page: the first request ends in
    // "?start=1", and after 50 records the next ends in "?start=51".
    request.url = qor::formatted("%{}?start=%{}", settings().request.url, mNextStartIndex);
    request.valid = !request.url.empty();
    qor::stable_string accountId;
    if (Softphone::Engine* owner = engine())
        if (PreferenceKeys::Settings* preferences = owner->getSettings())
            accountId = preferences->getActiveAccountId();
    current->setRequest(request, accountId);
    // Emptied so that no URL of an earlier page remains. If the URL hook does not fill it again,
    // the configured host reads as empty and a redirect is refused.
    mRequestUrl.clear();
    if (current->start([this, context](Response& response) { onPartialRequestDone(context, response); })) {
        setState(fetching);
        return true;
    }
    Logging::log("Source::Broadsoft::fetchContacts, ERROR making request\n");
    dropAgent();
    setState(failed);
    return false;
}

void Broadsoft::postPage(const RequestContext& context)
{
    mPagePosted = true;
    // Posting lets the response callback that asked for this page return before the agent is given
    // its next request. The context is copied into the message, as the caller's reference may be
    // gone by then.
    mPageSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, context] {
                                               // Cleared before the request starts; from here on
                                               // the base class answers for whether one is pending.
                                               mPagePosted = false;
                                               // Questions parked for this download are answered even so.
                                               if (!continueDownload(context))
                                                   answerParkedQuery({RequestResult::failure});
                                           })));
}

void Broadsoft::fail(const char* reason)
{
    Logging::log(qor::formatted("Source::Broadsoft::onRequestDone, %{}\n", reason));
    answerParkedQuery({RequestResult::failure});
}

void Broadsoft::onPartialRequestDone(const RequestContext& context, Response& response)
{
    Logging::log("Broadsoft::onPartialRequestDone\n");
    // Set for each page, not just the last. continueDownload sets the state back to fetching, and
    // in between isRequestPending still answers true through the posted flag.
    setState(done);
    const text status = response.getStatusCode();
    // A redirect without a "Location", or with a blank one, is not handled in this block and goes
    // on to the status checks below.
    if (status == text("302") || status == text("307")) {
        const Response::Header* location = response.getHeader("Location");
        const text target = location ? text(location->second).trim() : text();
        if (!target.empty()) {
            // The credentials go to the configured server only: the scheme, host and port of the filled URL.
            qor::uri configured;
            configured.assign_text(mRequestUrl);
            qor::uri next;
            const bool readable = next.try_parse(target);
            // Resolving comes before the comparison because a relative target such as "/directory"
            // has no server of its own: it takes scheme, host and port from the configured URL and
            // passes. A full URL keeps its own and must match all three.
            next.resolve(configured.get_parts());
            if (!readable || configured.host.empty() || !qor::same_origin(next.get_parts(), configured.get_parts())) {
                warnRedirect("another server", next.host);
                fail("redirect to another server refused");
                return;
            }
            // The count is tested before it is raised: redirects one to five find 0 to 4 and
            // repeat the page, the sixth finds 5 and ends the download.
            if (mRedirects >= maxRedirects) {
                warnRedirect("too many redirects", next.host);
                fail("too many redirects");
                return;
            }
            ++mRedirects;
            // The target itself is not requested. The start index has not moved, so the message
            // builds the same page's URL from the settings again.
            postPage(context);
            return;
        }
    }
    if (!response.isSuccess()) {
        Logging::log("Source::Broadsoft::onRequestDone, !response.isSuccessful\n");
        answerParkedQuery({status == text("401") ? RequestResult::unauthorized : RequestResult::failure});
        return;
    }
    if (status == text("304")) {
        Logging::log("Source::Broadsoft::onRequestDone, response.isNotModified\n");
        answerParkedQuery({RequestResult::success});
        return;
    }
    // The answer is read as XML whatever its type says.
    qor::xml::tree document;
    // A body that does not parse leaves an empty document whose three numbers all read 0; the next
    // index is then not above the start index, and paging ends.
    if (!document.parse(response.getBody()))
        document = qor::xml::tree();
    const int32_t startIndex = pagingNumber(document, "startIndex");
    const int32_t records = pagingNumber(document, "numberOfRecords");
    const int32_t total = pagingNumber(document, "totalAvailableRecords");
    // Taken before the page is merged, because the contacts of all pages gather in one array and
    // only its growth shows whether this page brought any.
    const int32_t before = mAccumulated.get("contacts").get_array().size();
    contactsFromResponse(mAccumulated, document);
    const bool added = mAccumulated.get("contacts").get_array().size() > before;
    // The limit holds for one page, so an answered page gives the next one its full allowance.
    mRedirects = 0;
    // Paging goes on only while pages bring records and the index moves forward within 32 bits.
    const int64_t next = int64_t(startIndex) + records;
    // The sum is made in 64 bits so that it cannot overflow: 2147483647 plus 1 record gives
    // 2147483648, which does not fit, and paging stops with the index unchanged.
    const bool fits = next >= INT32_MIN && next <= INT32_MAX;
    if (fits)
        mNextStartIndex = int32_t(next);
    // Indexes count from 1, so a next index equal to the total still has one record to fetch. With
    // 120 records in pages of 50, the next index is 51, then 101, and both go on; the last page
    // gives 101 + 20 = 121, which is past 120, and the download ends.
    if (added && fits && next > startIndex && total >= next) {
        postPage(context);
        return;
    }
    // The pages are serialized once, after the last one, and the member is then given a defined
    // empty value in place of its moved-from state.
    const qor::array<unsigned char> bytes = bsonOf(std::move(mAccumulated));
    mAccumulated = qor::json::dict();
    if (responseHasChanged(response, bytes)) {
        Logging::log("Source::Broadsoft::onRequestDone, change in contacts identified\n");
        // A failed write is not reported: the question is answered from what the file then holds.
        saveCacheFile(cacheFilePath(), bytes, readLastModified(response));
        // The notice follows the write, so a listener that reads the cache file in response does
        // not find the contents from before this download.
        notifyContactsChanged(false);
    } else {
        Logging::log("Source::Broadsoft::onRequestDone, no change in contacts\n");
    }
    answerParkedQuery({RequestResult::success});
}
} // namespace Softphone::Contacts::Source
