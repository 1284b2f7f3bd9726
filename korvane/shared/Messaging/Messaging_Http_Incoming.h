// The incoming transport of accounts whose messages are fetched from a web service over HTTP: requests made while a
// fetch runs merge into one further fetch, and the account's fetch bookmark travels with every fetch.
#pragma once

#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_SharedRequests.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_http_cookies.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Registrator
{
struct Account;
}

namespace Softphone::Messaging::IncomingTransport
{
class Http;

// One fetch request: its transport, the caller's completion and its id. Shared by the transport's collections and
// the caller's handle; main thread only.
class FetchSharedData final : public SharedData<Http, Base::FetchCompletion>
{
public:
    using SharedData::SharedData;
    // Withdraws the request from its transport.
    void cancel() override;
};

// What the reading of a fetch reply found: the boundaries of the messages it took in. A value.
struct FetchMetadata
{
    qor::string lastKnownSmsId;
    qor::string firstKnownSmsId;
    qor::string lastKnownSentSmsId;
    qor::string firstKnownSentSmsId;
    // The reply extends the known history at its old end: only the first-known ids may move.
    bool older = false;
    int32_t processedCount = 0;
    // Seconds since 2001 of the newest received message; 0 when the reply holds none.
    double lastKnownSendingDate = 0;
};

// Fetches an account's messages from a web service; the concrete transport describes the request and reads the
// reply. Runs on the engine's loop thread; the account's agent makes it and owns it.
class Http : public Base
{
public:
    using FetchFinished = qor::callback<void(bool success, const FetchMetadata& metadata)>;

    // The settings element that keeps every account's bookmark under "specific".
    static constexpr char bookmarkElement[] = "messageFetchWebService";
    // The bookmark's texts, in the order of the fetch parameters.
    static constexpr const char* bookmarkNames[] = {"last_known_sms_id", "last_known_sending_date",
                                                    "last_known_sent_sms_id", "first_known_sent_sms_id",
                                                    "first_known_sms_id"};

    Http(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account);
    ~Http() override;

    TransportKind kind() const override { return mKind; }
    void setAccount(const Registrator::Account& account) override;

    // Served by the running fetch's successor when one runs; null when there is nothing to fetch from or the
    // request could not start, its completion then never called.
    qor::auto_ptr<CancelableHandle> fetch(FetchCompletion completion) override;
    // Withdraws a request; the running fetch is abandoned once it serves nobody, and a waiting one starts.
    bool cancelFetch(int32_t id);
    // A fetch runs and its reply has not been handed over yet.
    bool isBusy() const override;
    bool areDispositionNotificationsEnabled() const override { return mDispositionNotificationsEnabled; }
    bool isFetchingSupported() const override { return true; }
    // Requests are being served by a fetch.
    bool isFetchPending() const override { return mActiveFetches.size() != 0; }

    qor::string getLastError() const { return mLastError; }
    // The account's bookmark element in the engine's settings, made when missing; null without settings.
    qor::xml::tree* bookmark();

protected:
    // The description of a fetch; not configured (no URL) fetches nothing.
    virtual WebService::Request fetchRequest();
    virtual void prepareHttpClient(qor::network::http::client_options& options);
    // Reads the reply and reports it through `finished`, at most once; here nothing is read or reported.
    virtual void processFetchResponse(WebService::Response& response, FetchFinished finished);

    // The last error becomes the reply's error text, or the text; written to the log either way.
    void setError(const WebService::Response& response);
    void setError(qor::array_const_ref<char> text);

    const qor::xml::tree& accountDocument() const noexcept { return mAccountDocument; }
    // For a service that always offers notifications; set again after every `setAccount`.
    void setDispositionNotificationsEnabled(bool enabled) noexcept { mDispositionNotificationsEnabled = enabled; }
    bool isDeleteTrusted() const noexcept { return mDeleteTrusted; }
    const qor::array<qor::string>& acceptedContentTypes() const noexcept { return mAcceptedContentTypes; }

private:
    // Starts a fetch for the requests made so far; false, and nobody waits, when none could start.
    bool fetchActive();
    void onFetchMessagesFinished(WebService::Response& response);
    void onFetchFinished(bool success, const FetchMetadata& metadata);
    // Fills the empty parameters from the account's oldest and newest stored messages, and the bookmark with them.
    void fillFromHistory(WebService::Parameters& params, qor::xml::tree* bookmark);
    void updateBookmark(const FetchMetadata& metadata);

    TransportKind mKind;
    qor::network::http::cookie_jar mCookies;
    qor::string mLastError;
    qor::xml::tree mAccountDocument;
    qor::auto_ptr<WebService::SsoAwareAgent> mFetchAgent;
    bool mDispositionNotificationsEnabled = false;
    bool mDeleteTrusted = false;
    qor::array<qor::string> mAcceptedContentTypes;
    RequestCollection<FetchSharedData> mPendingFetches;
    RequestCollection<FetchSharedData> mActiveFetches;
    // The served requests are being told: a new request waits for the follow-up fetch, a withdrawn one ends nothing.
    bool mTellingCompletions = false;
    // The follow-up fetch; cancelled when a fetch starts another way first.
    qor::message::sender mFollowUp;
};
} // namespace Softphone::Messaging::IncomingTransport
