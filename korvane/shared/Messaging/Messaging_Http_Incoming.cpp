#include "Messaging/Messaging_Http_Incoming.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_Http_Outgoing.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_location.h"
#include "core/qor_time.h"

namespace Softphone::Messaging::IncomingTransport
{
namespace
{
using view = qor::array_const_ref<char>;

// The bookmark reaches the disk with the next save of the settings, at the latest this long after it changed.
constexpr int32_t bookmarkSaveSeconds = 60;
// A finished fetch keeps its connection this long for the next one.
constexpr int32_t keepClientSeconds = 30;

qor::string dateText(double time)
{
    return qor::time::absolute_time::to_parts(time).to_iso8601w3c_string();
}

// The account's newest or oldest message of one direction; null when it has none.
MessagePointer boundaryMessage(EventHistory::Storage& storage, view accountId, EventHistory::Direction direction,
                               bool newest)
{
    EventHistory::EventFilter filter;
    filter.accountId = qor::string(accountId);
    filter.eventType = uint32_t(EventHistory::EventType::message);
    filter.directionMask = uint32_t(direction);
    EventHistory::EventQueryBounds bounds;
    bounds.order = newest ? EventHistory::SortOrder::descending : EventHistory::SortOrder::ascending;
    bounds.limit = 1;
    EventHistory::EventQueryResult result;
    if (!storage.queryEvents(result, filter, bounds) || result.entries.empty())
        return {};
    return MessagePointer(result.entries[0].event);
}
} // namespace

void FetchSharedData::cancel()
{
    if (owner)
        owner->cancelFetch(id);
}

Http::Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Base(storage), mKind(kind)
{
    Http::setAccount(account);
}

Http::~Http()
{
    mFollowUp.cancel_all();
    mFetchAgent.reset();
}

void Http::setAccount(const Registrator::Account& account)
{
    Base::setAccount(account);
    mAccountDocument = account.element;
    mDispositionNotificationsEnabled = account.enableDispositionNotifications;
    mDeleteTrusted = account.msgDeleteTrusted;
    mAcceptedContentTypes = account.acceptedMessageContentTypes;
}

qor::auto_ptr<CancelableHandle> Http::fetch(FetchCompletion completion)
{
    qor::shared_ptr<FetchSharedData> request = qor::make_shared<FetchSharedData>(this, std::move(completion));
    mPendingFetches.add(request);
    // While completions run the request waits too: the fetch that follows them serves it.
    if (!isBusy() && !mTellingCompletions && !fetchActive())
        return {};
    return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<FetchSharedData>(std::move(request)));
}

bool Http::cancelFetch(int32_t id)
{
    if (mPendingFetches.requestComplete(id))
        return true;
    if (!mActiveFetches.requestComplete(id))
        return false;
    if (mActiveFetches.size() != 0 || mTellingCompletions)
        return true;
    // Nobody waits for the running fetch: it goes, with whatever reply it may have had on the way.
    mFetchAgent.reset();
    return fetchActive();
}

bool Http::isBusy() const
{
    return mFetchAgent && mFetchAgent->isRunning();
}

bool Http::fetchActive()
{
    mFollowUp.cancel_all();
    mActiveFetches.clear();
    mActiveFetches.takeAll(mPendingFetches);
    if (mActiveFetches.size() == 0)
        return false;
    const WebService::Request request = fetchRequest();
    Engine* engine = Engine::current();
    if (!request.valid || !engine) {
        mActiveFetches.clear();
        return false;
    }
    if (mFetchAgent) {
        mFetchAgent->setRequest(request, mAccountDocument);
        mFetchAgent->updateUnauthorizedStatus(request);
    } else {
        mFetchAgent = qor::auto_ptr<WebService::SsoAwareAgent>(
            new WebService::SsoAwareAgent(engine->getAgentContext(), request, mAccountDocument));
        mFetchAgent->mAutoResetTimeout = keepClientSeconds;
        // A page of messages is a list: tens of MiB.
        mFetchAgent->mMaxBodySize = WebService::Agent::listMaxBodySize;
        mFetchAgent->mOptionsHook = [this](qor::network::http::client_options& options) { prepareHttpClient(options); };
    }

    WebService::Parameters params;
    qor::xml::tree* stored = bookmark();
    for (const char* name : bookmarkNames)
        params[view(name)] = stored ? view((*stored)[view(name)].text) : view();
    fillFromHistory(params, stored);

    mFetchAgent->setUnauthorizedStatus("401");
    if (mFetchAgent->start(WebService::Agent::Completion(
                               [this](WebService::Response& response) { onFetchMessagesFinished(response); }),
                           &params, &mCookies, nullptr))
        return true;
    mActiveFetches.clear();
    return false;
}

void Http::fillFromHistory(WebService::Parameters& params, qor::xml::tree* stored)
{
    if (!mStorage)
        return;
    bool changed = false;
    const auto fill = [&](const char* name, const qor::string& value) {
        if (value.empty())
            return;
        params[view(name)] = value;
        if (stored) {
            (*stored)[view(name)].text = qor::stable_string::intern(value);
            changed = true;
        }
    };
    const auto isEmpty = [&](const char* name) { return params.get(view(name)).value.empty(); };
    using EventHistory::Direction;
    if (isEmpty("last_known_sms_id") || isEmpty("last_known_sending_date"))
        if (const MessagePointer newest = boundaryMessage(*mStorage, mAccountId, Direction::incoming, true)) {
            fill("last_known_sms_id", newest->attributes.text("transportId"));
            fill("last_known_sending_date", dateText(newest->timestamp));
        }
    if (isEmpty("last_known_sent_sms_id"))
        if (const MessagePointer newest = boundaryMessage(*mStorage, mAccountId, Direction::outgoing, true))
            fill("last_known_sent_sms_id", newest->attributes.text("transportId"));
    if (isEmpty("first_known_sent_sms_id"))
        if (const MessagePointer oldest = boundaryMessage(*mStorage, mAccountId, Direction::outgoing, false))
            fill("first_known_sent_sms_id", oldest->attributes.text("transportId"));
    if (isEmpty("first_known_sms_id"))
        if (const MessagePointer oldest = boundaryMessage(*mStorage, mAccountId, Direction::incoming, false))
            fill("first_known_sms_id", oldest->attributes.text("transportId"));
    if (changed)
        if (Engine* engine = Engine::current(); engine && engine->getSettings())
            engine->getSettings()->scheduleSave(bookmarkSaveSeconds);
}

qor::xml::tree* Http::bookmark()
{
    Engine* engine = Engine::current();
    PreferenceKeys::Settings* settings = engine ? engine->getSettings() : nullptr;
    if (!settings)
        return nullptr;
    qor::xml::tree& account =
        settings->getOrCreateSpecific(bookmarkElement)[view(qor::formatted("account_%{}", mAccountId))];
    for (const char* name : bookmarkNames)
        account[view(name)];
    return &account;
}

void Http::onFetchMessagesFinished(WebService::Response& response)
{
    processFetchResponse(response, FetchFinished([this](bool success, const FetchMetadata& metadata) {
                             onFetchFinished(success, metadata);
                         }));
}

void Http::updateBookmark(const FetchMetadata& metadata)
{
    if (metadata.lastKnownSmsId.empty() && metadata.lastKnownSentSmsId.empty())
        return;
    qor::xml::tree* stored = bookmark();
    if (!stored)
        return;
    const auto update = [&](const char* name, const qor::string& value, bool movesWhenOlder) {
        qor::xml::tree& element = (*stored)[view(name)];
        if (!value.empty() && (metadata.older == movesWhenOlder || element.text.empty()))
            element.text = qor::stable_string::intern(value);
    };
    update("last_known_sms_id", metadata.lastKnownSmsId, false);
    update("first_known_sms_id", metadata.firstKnownSmsId, true);
    if (metadata.lastKnownSendingDate != 0)
        update("last_known_sending_date", dateText(metadata.lastKnownSendingDate), false);
    update("last_known_sent_sms_id", metadata.lastKnownSentSmsId, false);
    update("first_known_sent_sms_id", metadata.firstKnownSentSmsId, true);
    if (Engine* engine = Engine::current(); engine && engine->getSettings())
        engine->getSettings()->scheduleSave(bookmarkSaveSeconds);
}

void Http::onFetchFinished(bool success, const FetchMetadata& metadata)
{
    updateBookmark(metadata);
    const FetchMessageCompletionInfo info{success, metadata.processedCount};
    // A completion may withdraw or add requests: the served ones are told from a copy.
    qor::array<qor::shared_ptr<FetchSharedData>> served;
    for (const auto& entry : mActiveFetches.records())
        served.push_back(entry.value);
    mTellingCompletions = true;
    for (const qor::shared_ptr<FetchSharedData>& request : served)
        if (!request->completion.empty() && mActiveFetches.find(request->id)) {
            const FetchCompletion completion(request->completion);
            completion(info);
        }
    mTellingCompletions = false;
    if (mPendingFetches.size() != 0) {
        mLog.logAlways("%{}", "Messaging: another fetch queued, fetching again...\n");
        mFollowUp.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { fetchActive(); })));
        return;
    }
    mActiveFetches.clear();
    if (auto* groups = dynamic_cast<GroupManagementTransport::Base*>(host().groupManagementTransport(mAccountId)))
        groups->scheduleFetchStreamInfo();
}

WebService::Request Http::fetchRequest()
{
    return {};
}

void Http::prepareHttpClient(qor::network::http::client_options& options)
{
    Messaging::prepareHttpClient(options);
}

void Http::processFetchResponse(WebService::Response&, FetchFinished) {}

void Http::setError(const WebService::Response& response)
{
    mLog.logAlways("IncomingTransport::Http::setError\n%{}", response.dump());
    mLastError = response.getMessage();
    if (mLastError.empty())
        response.getErrors().format(mLastError);
}

void Http::setError(view text)
{
    mLog.logAlways("IncomingTransport::Http::setError: %{}", text);
    mLastError = text;
}
} // namespace Softphone::Messaging::IncomingTransport
