// The Google source's paged downloads, the conversion of People API persons, its cache file and its answers.
#include "Contacts/Contacts_GoogleSource.h"

#include "Contacts/Contacts_HttpAvatarFetcher.h"
#include "Contacts/Contacts_SourceShared.h"
#include "Contacts/Contacts_WebServiceSource.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_HttpClient.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_percent_encoding.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_bson.h"

#include <type_traits>
#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;
using ::Softphone::WebService::Agent;
using ::Softphone::WebService::Request;
using ::Softphone::WebService::Response;

// One row of log lines for a query kind. Google::query picks the row by number and logs from it
// whether the query was refused, parked, sent as a download or answered from the cache file.
struct QueryTexts
{
    const char* refusal;
    const char* parking;
    const char* download;
    // Null for the count query, whose cache branch in Google::query is not compiled, so the null
    // is never logged.
    const char* cache;
};

// The rows stand in the order of QueryKind, whose values are used as indexes: blocksQuery is 2 and
// reads the third row. A new kind needs both a value and a row at the same position.
constexpr QueryTexts queryTexts[3] = {
    {"Source::Google::queryTotalContactCount, rq already pending and callback is set\n",
     "Source::Google::queryTotalContactCount, rq already pending, set callback and wait for response\n",
     "Source::Google::queryTotalContactCount, fetch contacts\n", nullptr},
    {"Source::Google::queryContactChecksums, rq already pending and callback is set\n",
     "Source::Google::queryContactChecksums, rq already pending, set callback and wait for response\n",
     "Source::Google::queryContactChecksums, fetch contacts\n",
     "Source::Google::queryContactChecksums, return stored checksums\n"},
    {"Source::Google::queryContactBlocks, rq already pending and callback is set\n",
     "Source::Google::queryContactBlocks, rq already pending, set callback and wait for response\n",
     "Source::Google::queryContactBlocks, fetch contacts\n",
     "Source::Google::queryContactBlocks, return stored contacts\n"},
};
enum QueryKind
{
    countQuery = 0,
    checksumsQuery = 1,
    blocksQuery = 2,
};

// The members the server is asked to return for a person. convertPerson can only convert what is
// listed here, so a new branch there also needs its field in this list.
constexpr const char* personFields =
    "names,phoneNumbers,metadata,birthdays,addresses,emailAddresses,organizations,occupations,photos";

const qor::json::dict& firstDict(const qor::json::value& list)
{
    // Only the first entry counts: a person with two names keeps the first one.
    const qor::json::array& items = list.get_array();
    return items.empty() ? qor::json::value().get_dict() : items[0].get_dict();
}

// Creates the array on first use and returns the existing one afterwards. Because the call alone
// leaves a member in the contact, callers make it only once they have something to add.
qor::json::array& madeArray(qor::json::dict& contact, text key)
{
    return contact[key].as_array();
}

// Waiting for the page's persons to be read is most of their conversion: before the person at the index, the
// members of the next one and the member list of the one after are asked for.
void prefetchPerson(const qor::json::array& connections, int32_t index) noexcept
{
    // Both tests keep the look-ahead inside the list. With 10 persons and index 8, person 9 still
    // gets its members fetched, while 10 is past the end and is skipped.
    if (index + 2 < connections.size())
        __builtin_prefetch(connections[index + 2].get_dict().begin());
    // A prefetch is only a hint and does not fault on a bad address, so members that are neither
    // dict nor array need no branch of their own.
    if (index + 1 < connections.size())
        for (const qor::json::dict::entry& member : connections[index + 1].get_dict())
            __builtin_prefetch(member.value.kind() == qor::json::value_kind::dict
                                   ? static_cast<const void*>(member.value.get_dict().begin())
                                   : static_cast<const void*>(member.value.get_array().begin()));
}

// Takes the document by non-const reference because it shapes it: a null document becomes a dict
// with an empty "contacts" list. Answers for an account without a token rely on this to report
// zero contacts.
qor::json::array& contactsOf(qor::json::value& document)
{
    return document.as_dict()["contacts"].as_array();
}

} // namespace

Google::Google(OAuth::GoogleAccountManager& manager)
    : Base("google"),
      mManager(manager),
      mCacheFile(Folders::data(manager.engine().getApplicationId()) / u"googleContacts.bson"),
      mTimer([this] { onRefreshTimer(); }, manager.settings().refreshPeriod)
{
    // Assigned directly rather than through setLoginState, so construction sends no login
    // notification.
    mLoginState = hasStoredToken() ? signedIn : signedOut;
    // The listener is registered under this pointer, and the destructor has to remove it with the
    // same key.
    mManager.addSettingsListener(this, [this] { onAccountSettingsChanged(); });
}

// The listener goes first, so that no settings change can start a new download during the
// teardown. Posted messages are cancelled because they capture this. Queries still waiting are
// dropped without an answer.
Google::~Google()
{
    mManager.removeSettingsListener(this);
    mLiveness.reset();
    mSender.cancel_all();
    mAvatarFetcher.reset();
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
    mAgent.reset();
}

// The agent is made once and then reused: fetchContacts gives it each following request through
// setRequest, until login, logout, a failed start or the destructor drops it.
qor::auto_ptr<Agent> Google::createAgent(const Request& request, text accountId)
{
    qor::auto_ptr<Agent> agent(new Agent(mManager.engine().getAgentContext(), request, accountId));
    // A contact list: tens of MiB.
    agent->mMaxBodySize = Agent::listMaxBodySize;
    return agent;
}

// Decides whether the cache file may be used: without a stored token its contacts are neither
// returned by query nor read by answerPendingQueries.
bool Google::hasStoredToken() const
{
    return !mManager.settings().accessToken.empty();
}

void Google::setLoginState(LoginState state)
{
    if (mLoginState == state)
        return;
    mLoginState = state;
    notifyLoginStateChanged();
}

bool Google::readCache(qor::json::value& document) const
{
    return readCacheFile(mCacheFile, document);
}

// The time of the cache file, which fetchContacts sends as the condition of the next download.
// onAccountSettingsChanged sets it to 0 to force a new list.
qor::optional<int64_t> Google::cacheSeconds() const
{
    return cacheFileSeconds(mCacheFile);
}

// Three things count as pending: an answer posted but not yet delivered, a page being downloaded,
// and a token request of the account manager. Avatar downloads are tracked apart and do not block
// queries.
bool Google::isRequestPending() const
{
    return mAnswerMessage != 0 || (mAgent && mAgent->isRunning()) || mManager.isTokenRequestRunning();
}

bool Google::isAvatarRequestPending() const
{
    return mAvatarFetcher && mAvatarFetcher->isBusy();
}

void Google::cancelAnswer()
{
    // 0 stands for no posted answer, so every path that delivers or cancels one has to set the id
    // back to 0.
    if (mAnswerMessage == 0)
        return;
    qor::message_loop::cancel(mAnswerMessage);
    mAnswerMessage = 0;
}

// Stops the posted answer and the running page only. The callbacks of waiting queries stay set,
// and a token request of the manager goes on.
void Google::cancelRequest()
{
    cancelAnswer();
    // The reset also drops a report already on its way, so that an abandoned page never arrives.
    if (mAgent && mAgent->isRunning())
        mAgent->reset();
}

void Google::cancelAvatarRequests()
{
    mAvatarFetcher.reset();
}

// Pausing stops only future refreshes; a download already running continues to its end.
void Google::setActive(bool active)
{
    mManager.setRefreshTimerActive(active);
    if (active)
        mTimer.resume();
    else
        mTimer.pause();
}

void Google::commitSettings()
{
    if (PreferenceKeys::Settings* store = mManager.engine().getSettings())
        store->scheduleSettingsCommit();
}

// Only starts the sign-in. The state stays signingIn until onAccountSettingsChanged or
// settingsChanged replaces it.
void Google::login()
{
    if (isRequestPending())
        cancelRequest();
    mAgent.reset();
    mManager.ensureAuthentication();
    setLoginState(signingIn);
    commitSettings();
}

// The cache file stays on disk, but it is read only while a token is stored.
void Google::logout()
{
    if (isRequestPending())
        cancelRequest();
    mAgent.reset();
    mManager.logout();
    setLoginState(signedOut);
    commitSettings();
}

void Google::settingsChanged()
{
    if (state() == failed)
        return;
    // A sign-in that ended without a contact download running falls back to signedOut. A running
    // download keeps signingIn for now.
    if (!(mAgent && mAgent->isRunning()) && mLoginState == signingIn)
        setLoginState(signedOut);
}

// Requests one page. An empty pageToken starts a new list and clears the page bookkeeping; any
// other token continues the current one. The method does not empty mAccumulated, so callers do
// that before a new list. When it returns false no request is running and it has answered nobody:
// query then refuses its caller, and onRequestDone calls failDownload.
bool Google::fetchContacts(bool full, text pageToken)
{
    const OAuth::AccountSettings settings = mManager.settings();
    // No token and no wish to log in counts as an empty address book, not as an error: waiting
    // queries get success with zero contacts.
    if (settings.accessToken.empty() && !settings.askForLogin) {
        setLoginState(signedOut);
        setState(fetching);
        cancelAnswer();
        // Posted rather than called, since query stores its callback only after this method has
        // returned true. An immediate answer would find nobody waiting.
        mAnswerMessage = mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                // Cleared before the answer, so that a callback
                                                                // which starts another query does not find this
                                                                // message still pending.
                                                                mAnswerMessage = 0;
                                                                setState(done);
                                                                answerPendingQueries({RequestResult::success});
                                                            })));
        return true;
    }
    if (settings.clientId.empty() || settings.redirectUri.empty())
        return false;
    if (isRequestPending())
        cancelRequest();
    if (mManager.getLoginState() != OAuth::AccountManager::LoggedIn)
        return true;
    // Kept for the following pages, which onRequestDone requests with the same setting.
    mFullDownload = full;
    if (pageToken.empty()) {
        mPageTokens.clear();
        mPages = 0;
    }

    qor::string url = mManager.getContactsLink({});
    url.append("?personFields=");
    qor::percent_encoding::append_encoded(url, personFields);
    url.append("&pageSize=2000");
    if (!pageToken.empty()) {
        url.append("&pageToken=");
        qor::percent_encoding::append_encoded(url, pageToken);
    }
    qor::string headers("Accept:application/json\nAuthorization:");
    headers.append(settings.tokenType);
    headers.push_back(' ');
    headers.append(settings.accessTokenValue);
    Request request;
    // The agent reads "%" and "*" as the start of a placeholder: the texts go as they stand.
    request.url = Softphone::WebService::literalTemplate(url);
    request.customHeaders = Softphone::WebService::literalTemplate(headers);
    request.method = ::Softphone::WebService::Method::Get;
    request.complete();
    qor::stable_string accountId;
    if (PreferenceKeys::Settings* store = mManager.engine().getSettings())
        accountId = store->getActiveAccountId();
    if (mAgent)
        mAgent->setRequest(request, accountId);
    else
        mAgent = createAgent(request, accountId);
    // A full download ignores the time of the cache file, so the request carries no condition
    // taken from it.
    const qor::optional<int64_t> cached = full ? qor::optional<int64_t>() : cacheSeconds();
    // The time must fit 32 bits before the cast: 1700000000 passes unchanged, while a missing,
    // zero or negative time, or one above 2147483647, becomes 0.
    mAgent->mIfModifiedSince = cached && *cached > 0 && *cached <= INT32_MAX ? int32_t(*cached) : 0;
    if (mAgent->start([this](Response& response) { onRequestDone(response); })) {
        Logging::log("Source::Office365::fetchContacts, contacts requested\n");
        setState(fetching);
        return true;
    }
    Logging::log("Source::Google::fetchContacts, ERROR making request\n");
    mAgent.reset();
    setState(failed);
    return false;
}

// Throws away the pages gathered so far and leaves the cache file alone, so later queries can
// still be answered from the last complete list.
void Google::failDownload()
{
    resetAccumulated();
    mPageTokens.clear();
    mPages = 0;
    setState(failed);
    answerPendingQueries({RequestResult::failure});
}

// Runs at the end of each page. Errors and "not modified" end the download here; a page with a
// next token leads back into fetchContacts; only the last page compares, saves and answers.
void Google::onRequestDone(Response& response)
{
    Logging::log("WebService::onRequestDone\n");
    // Set for every page; when another page follows, fetchContacts puts the state back to
    // fetching.
    setState(done);
    const qor::string& status = response.getStatusCode();
    if (!response.isReceived() || !response.isSuccess()) {
        Logging::log("Source::Google::onRequestDone, !response.isSuccessful\n");
        const bool unauthorized = text(status) == text("401");
        if (unauthorized) {
            Logging::log("Source::Google::onRequestDone invalid access token\n");
            const qor::json::value& error = response.toJson().get("error");
            // The kind is checked first because the error member is not necessarily a dict.
            if (error.kind() == qor::json::value_kind::dict &&
                text(error.get_dict().get("code").get_string()) == text("OrganizationFromTenantGuidNotFound")) {
                mManager.onInvalidAccount();
                mManager.setAuthCode({});
                mManager.setAccessToken({});
                return;
            }
            // Starts a new authentication, but the waiting query is not held back for it: it gets
            // the unauthorized result below.
            mManager.ensureAuthentication();
        }
        setState(failed);
        answerPendingQueries({unauthorized ? RequestResult::unauthorized : RequestResult::failure});
        return;
    }
    // The stored list is still current, so nothing is converted or saved and the answer comes
    // straight from the cache file.
    if (text(status) == text("304")) {
        Logging::log("Source::Google::onRequestDone, response.isNotModified\n");
        answerPendingQueries({RequestResult::success});
        return;
    }
    // Adds this page's contacts to mAccumulated and returns the token of the next page, empty on
    // the last one.
    const qor::string next = processConnections(response.toJson());
    if (!next.empty()) {
        // A token seen before, or paging without end, would never finish.
        if (++mPages >= maxPages || !mPageTokens.insert(std::string(next.data(), size_t(next.size()))).second) {
            // A partial list is dropped rather than saved, since in the cache file it would pass
            // for the complete one.
            failDownload();
            return;
        }
        if (!fetchContacts(mFullDownload, next))
            failDownload();
        return;
    }
    qor::json::dict document;
    document["contacts"].as_array() = mAccumulated.get("contacts").get_array();
    // Encoded once, for both the comparison with the cache file and the saving.
    const qor::array<unsigned char> bytes = bsonOf(std::move(document));
    if (responseHasChanged(response, bytes)) {
        Logging::log("Source::Google::onRequestDone, change in contacts identified\n");
        // Saving has to come before the notification and the answer: answerPendingQueries reads
        // the contacts back from this file, not from mAccumulated, and so does a listener that
        // queries at once.
        WebService::saveCacheFile(mCacheFile, bytes, readLastModified(response));
        notifyContactsChanged(false);
    } else {
        Logging::log("Source::Google::onRequestDone, no change in contacts\n");
    }
    mPageTokens.clear();
    mPages = 0;
    answerPendingQueries({RequestResult::success});
}

// Appends to the contacts of earlier pages instead of replacing them, which is why a new download
// must start with resetAccumulated.
qor::string Google::processConnections(const qor::json::dict& page)
{
    qor::json::array& contacts = madeArray(mAccumulated, "contacts");
    qor::auto_ptr<NumberRewriting::Rewriter> rewriter(new NumberRewriting::Rewriter);
    rewriter->load(rewritingRules());
    const NumberRewriting::Context& context = currentNumberRewritingContext();
    const qor::json::array& connections = page.get("connections").get_array();
    contacts.reserve(contacts.size() + connections.size());
    for (int32_t i = 0; i < connections.size(); ++i) {
        prefetchPerson(connections, i);
        const qor::json::value& element = connections[i];
        if (element.kind() != qor::json::value_kind::dict)
            continue;
        qor::json::dict contact = convertPerson(element.get_dict());
        rewriteContactNumbers(*rewriter, context, contact);
        completeContact(contact);
        // Tested after completeContact, so a display name set there counts too. A contact that
        // still has no string under displayName is left out.
        if (contact.get("displayName").kind() == qor::json::value_kind::string)
            contacts.push_back(std::move(contact));
    }
    return page.get("nextPageToken").get_string();
}

// Each member is first renamed through the account's field map; a key missing there keeps its own
// name. Known names get their own conversion, other mapped ones are copied as they are, and
// unmapped unknown ones are dropped.
qor::json::dict Google::convertPerson(const qor::json::dict& person) const
{
    const qor::small_string_map<>& map = mManager.fieldMap();
    // Room for the members made here and by completeContact, so that the record grows without moving.
    qor::array<qor::json::dict::entry> room;
    room.reserve(16);
    qor::json::dict contact;
    contact.assign(std::move(room));
    for (const qor::json::dict::entry& entry : person) {
        const text key = entry.key;
        const qor::json::value& value = entry.value;
        const int32_t mapped = map.find_index(key);
        // An index equal to the map's size means that the key was not found.
        const bool inMap = mapped < map.size();
        const text name = inMap ? text(map.at(mapped).value.view()) : key;
        if (name == text("names")) {
            const qor::json::dict& n = firstDict(value);
            contact["fname"] = n.get("givenName").get_string();
            contact["mname"] = n.get("middleName").get_string();
            contact["lname"] = n.get("familyName").get_string();
            contact["lnamePhonetic"] = n.get("phoneticFamilyName").get_string();
        } else if (name == text("metadata")) {
            // The contact's id is that of the first source listed in the metadata.
            contact["contactId"] = firstDict(value.get_dict().get("sources")).get("id").get_string();
        } else if (name == text("phoneNumbers") || name == text("emailAddresses")) {
            const bool phone = name == text("phoneNumbers");
            const qor::json::array& items = value.get_array();
            // Leaves before madeArray, which would otherwise put an empty contactEntries into the
            // contact.
            if (items.empty())
                continue;
            qor::json::array& entries = madeArray(contact, "contactEntries");
            entries.reserve(entries.size() + items.size());
            for (const qor::json::value& item : items) {
                qor::json::dict added;
                qor::string entryId;
                // Phones and emails share one list, and the id is the position in it: two phones
                // followed by one email get "0", "1" and "2".
                qor::append_decimal(entryId, entries.size());
                added["entryId"] = std::move(entryId);
                added["type"] = qor::string(phone ? "tel" : "email");
                if (phone)
                    added["label"] = item.get_dict().get("type").get_string();
                added["uri"] = item.get_dict().get("value").get_string();
                entries.push_back(std::move(added));
            }
        } else if (name == text("organizations")) {
            // Takes the first organization that has a name; nameless ones are passed over.
            for (const qor::json::value& item : value.get_array())
                if (const qor::string& company = item.get_dict().get("name").get_string(); !company.empty()) {
                    contact["company"] = company;
                    break;
                }
        } else if (name == text("addresses")) {
            for (const qor::json::value& item : value.get_array()) {
                // Made inside the loop, so a person without addresses gets no contactAddresses
                // member.
                qor::json::array& addresses = madeArray(contact, "contactAddresses");
                const qor::json::dict& a = item.get_dict();
                qor::json::dict added;
                qor::string addressId;
                qor::append_decimal(addressId, addresses.size());
                added["addressId"] = std::move(addressId);
                added["street"] = a.get("streetAddress").get_string();
                added["city"] = a.get("city").get_string();
                added["country"] = a.get("country").get_string();
                added["zip"] = a.get("postalCode").get_string();
                added["label"] = a.get("type").get_string();
                addresses.push_back(std::move(added));
            }
        } else if (name == text("birthday")) {
            // A value that yields no date leaves the member out instead of storing an empty
            // string.
            if (qor::string date = dateOfDateTime(value.get_string()); !date.empty())
                contact["birthday"] = std::move(date);
        } else if (name == text("photos")) {
            // The first photo with a URL wins.
            for (const qor::json::value& item : value.get_array())
                if (const qor::string& url = item.get_dict().get("url").get_string(); !url.empty()) {
                    qor::string sized = url;
                    sized.append("?sz=300");
                    storeAvatar(contact, "avatar", sized);
                    break;
                }
        } else if (inMap && value.kind() != qor::json::value_kind::null) {
            contact[name] = value;
        }
    }
    return contact;
}

bool Google::responseHasChanged(const Response& response, const qor::array<unsigned char>& bytes) const
{
    return cacheFileDiffers(response, bytes, mCacheFile, "Google");
}

void Google::answerPendingQueries(RequestResult result)
{
    if (!anyWaiting())
        return;
    qor::json::value document;
    // Success promises a readable list. With a stored token but an unreadable cache file the
    // result turns into failure; without a token the document stays null and stands for an empty
    // list.
    if (result.code == RequestResult::success && hasStoredToken() && !readCache(document))
        result.code = RequestResult::failure;
    // Drops a posted answer, so that the same query is not answered a second time.
    cancelAnswer();
    const bool success = result.code == RequestResult::success;
    if (mCountCallback) {
        // Moved out and cleared before the call, so that the callback can place a new query of the
        // same kind. The two branches below do the same.
        const CountCallback callback = std::move(mCountCallback);
        mCountCallback = {};
        callback(this, result, contactsOf(document).size());
    } else if (mChecksumsCallback) {
        const ChecksumsCallback callback = std::move(mChecksumsCallback);
        mChecksumsCallback = {};
        // Stays empty on failure, so the receiver has to look at the result before using it.
        qor::auto_ptr<ContactBlockChecksums> answer;
        if (success)
            answer.reset(
                new ContactBlockChecksums(buildContactBlockSet(mRequestedIds, contactsOf(document)).checksums()));
        callback(this, result, std::move(answer));
    } else {
        const BlocksCallback callback = std::move(mBlocksCallback);
        mBlocksCallback = {};
        qor::auto_ptr<ContactBlockSet> answer;
        if (success)
            answer.reset(new ContactBlockSet(buildContactBlockSet(mRequestedIds, contactsOf(document))));
        callback(this, result, std::move(answer));
    }
}

// The common path of the three queries. place is the member that holds the waiting callback of
// this kind. True means the callback was taken over; false means it will not be called. A pending
// request is joined, otherwise the cache file is tried, and a download comes last.
template <typename Callback>
bool Google::query(Callback& place, Callback& callback, const ContactBlockIds* ids, int32_t kind)
{
    const QueryTexts& texts = queryTexts[kind];
    if (isRequestPending()) {
        // Each kind has room for one waiting callback, so a second query of the same kind is
        // refused until the first is answered.
        if (place) {
            Logging::log(texts.refusal);
            return false;
        }
        place = std::move(callback);
        if (ids)
            mRequestedIds = *ids;
        Logging::log(texts.parking);
        return true;
    }
    // Decided at compile time: the count query skips the cache file and always goes on to a
    // download, as the answer built here would not fit its callback.
    if constexpr (!std::is_same_v<Callback, CountCallback>) {
        if (ids && hasStoredToken()) {
            qor::json::value document;
            // An unreadable cache file is no error here; the query falls through to a download.
            if (readCache(document)) {
                ContactBlockSet set = buildContactBlockSet(*ids, contactsOf(document));
                place = std::move(callback);
                qor::shared_ptr<ContactBlockSet> answer = qor::make_shared<ContactBlockSet>(std::move(set));
                // Posted so that the callback never runs before query has returned. Until it runs,
                // mAnswerMessage makes isRequestPending true. The message refers to this and to
                // the member behind place, so the destructor cancels it.
                mAnswerMessage = mSender.post(qor::make_fun_message(
                    QOR_LOCATION, qor::callback<void()>([this, &place, answer] {
                        // The slot and the message id are both cleared before the call, which lets
                        // the callback query again straight away.
                        const Callback called = std::move(place);
                        place = {};
                        mAnswerMessage = 0;
                        if constexpr (std::is_same_v<Callback, ChecksumsCallback>)
                            called(
                                this, {RequestResult::success},
                                qor::auto_ptr<ContactBlockChecksums>(new ContactBlockChecksums(answer->checksums())));
                        else
                            called(this, {RequestResult::success},
                                   qor::auto_ptr<ContactBlockSet>(new ContactBlockSet(std::move(*answer))));
                    })));
                Logging::log(texts.cache);
                return true;
            }
        }
    }
    Logging::log(texts.download);
    resetAccumulated();
    if (!fetchContacts(false, {}))
        return false;
    // Stored only after the download was accepted, so a refused query leaves no callback behind.
    place = std::move(callback);
    if (ids)
        mRequestedIds = *ids;
    return true;
}

bool Google::queryTotalContactCount(const ContactBlockChecksums&, CountCallback callback)
{
    return query(mCountCallback, callback, nullptr, countQuery);
}

bool Google::queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds& ids, ChecksumsCallback callback)
{
    return query(mChecksumsCallback, callback, &ids, checksumsQuery);
}

bool Google::queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback)
{
    return query(mBlocksCallback, callback, &ids, blocksQuery);
}

// Independent of the contact download: it neither waits for a pending request nor counts as one,
// and cancelAvatarRequests ends it.
bool Google::queryAvatar(const qor::json::dict& contact, AvatarCallback callback)
{
    return HttpAvatarFetcher::fetchFor(mAvatarFetcher, *this, mManager.engine(), "GoogleAvatars", contact,
                                       std::move(callback));
}

void Google::onAccountSettingsChanged()
{
    Logging::log("Source::Office365::onAccountSettingsChanged\n");
    setLoginState(mManager.getLoginState() == OAuth::AccountManager::LoggedIn ? signedIn : signedOut);
    mTimer.setInterval(mManager.settings().refreshPeriod);
    resetAccumulated();
    // With the time at 0, cacheSeconds gives fetchContacts no usable date. Otherwise the server
    // could answer "not modified" and leave the previous account's contacts in use.
    qor::filesystem2::file::set_last_modified_seconds(mCacheFile, 0);
    fetchContacts(false, {});
    // With a query waiting, news comes through its answer at the end of the download. Without one,
    // listeners are told right away, before the new list has arrived.
    if (!anyWaiting())
        notifyContactsChanged(false);
}

void Google::onRefreshTimer()
{
    // A refresh gives way to work in progress, because fetchContacts would cancel a pending
    // request and start the list again.
    if (isRequestPending())
        return;
    resetAccumulated();
    fetchContacts(false, {});
}
} // namespace Softphone::Contacts::Source
