// The contact source "broadsoft": the XSI enterprise directory of the active account, read page by page into the
// web-service source's cache file.
#pragma once

#include "Contacts/Contacts_SourceSettings.h"
#include "Contacts/Contacts_WebServiceSource.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::Contacts::Source
{
// The BroadSoft directory source, made and owned by the contact store, on the loop thread. It keeps all of the
// web-service source but the download: one download requests the directory with "?start=" page after page, from
// posted messages, and caches the pages together after the last one. Redirects come back to it; it repeats the page
// on the configured server, a few times at most, and refuses one to another scheme, host or port, so that the
// account's credentials go nowhere else. From the start of a download to its last page's answer a request counts as
// pending, the gap between pages included.
class Broadsoft : public WebService
{
public:
    using Settings = BroadsoftSettings;
    // Reads the settings anew at each call.
    using SettingsProvider = qor::callback<Settings()>;

    // Redirects followed for one page; the next one fails the download.
    static constexpr int32_t maxRedirects = 5;

    Broadsoft(Softphone::Engine& engine, SettingsProvider provider);
    // Cancels the posted page request.
    ~Broadsoft() override;

    // From the first page: the paging, the redirect count and the collected contacts start anew.
    bool startDownload(const RequestContext& context) override;
    // Requests the page of the next start index; false, the agent dropped and the state failed, when it refuses.
    bool continueDownload(const RequestContext& context);
    void onPartialRequestDone(const RequestContext& context, ::Softphone::WebService::Response& response);
    bool isRequestPending() const override;
    // Also cancels the posted request of the next page.
    void cancelRequest() override;

    int32_t nextStartIndex() const noexcept { return mNextStartIndex; }

protected:
    // Sees the options of every page request: no redirect is followed by the client.
    virtual void prepareRequest(qor::network::http::client_options& options);

private:
    // The URL of the page request with its placeholders filled: the configured server.
    void noteRequestUrl(qor::string& url);
    // Requests the next page, or the same one again, from a posted message.
    void postPage(const RequestContext& context);
    // Ends the download with a failure for the parked questions.
    void fail(const char* reason);

    int32_t mNextStartIndex = 1;
    // Redirects of the page being requested.
    int32_t mRedirects = 0;
    qor::string mRequestUrl;
    // {"contacts": [...]} of the pages so far.
    qor::json::dict mAccumulated;
    bool mPagePosted = false;
    // Last: destroyed first, it cancels the posted page before what it calls goes.
    qor::message::sender mPageSender;
};
} // namespace Softphone::Contacts::Source
