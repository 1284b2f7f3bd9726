// The request logic of a provisioned web service without the engine context: templates filled, bodies built, the
// HTTP client run and kept, the outcome handed over as a response or as the finished client.
#pragma once

#include "WebService/WebService_FileInfo.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "files/qor_stream.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::WebService
{
// The method as sent: "GET" ... "PATCH"; empty for Invalid.
qor::array_const_ref<char> methodName(Method method) noexcept;

// The request logic of one provisioned web service, one request at a time; placeholders are filled by the derived
// agent. Runs on the loop thread of its agent context; the part that uses the service owns it.
class AgentContextFree : qor::noncopyable
{
public:
    using Completion = qor::callback<void(Response&)>;
    using ClientCompletion = qor::callback<void(qor::network::http::client*)>;

    // The account placeholders read an empty "account" element.
    AgentContextFree(qor::network::communicator2& agentContext, const Request& request);
    // They read the settings' account of the id when there is one.
    AgentContextFree(qor::network::communicator2& agentContext, const Request& request,
                     qor::array_const_ref<char> accountId);
    // They read a copy of the element.
    AgentContextFree(qor::network::communicator2& agentContext, const Request& request, const qor::xml::tree& account);
    // A request in flight ends without a report.
    virtual ~AgentContextFree();

    void setRequest(const Request& request, qor::array_const_ref<char> accountId);
    void setRequest(const Request& request, const qor::xml::tree& account);
    const Request& request() const noexcept { return mRequest; }

    // From a start until its completion has run, the report's posted wait included.
    virtual bool isRunning() const;
    // The finished client is handed to the completion at once, the body of a 200 written into the sink; GET,
    // POST, PUT and PATCH only. False, the completion dropped, when the request cannot be made or started.
    virtual bool doStart(ClientCompletion completion, qor::auto_ptr<qor::serializer> sink, const Parameters* params,
                         qor::network::http::cookie_jar* cookies, const Files* files);
    // The response comes once, later, from a posted message. False, the completion dropped, when busy or when the
    // request cannot be made or started.
    virtual bool doStart(Completion completion, const Parameters* params, qor::network::http::cookie_jar* cookies,
                         const Files* files);
    bool start(Completion completion, const Parameters* params = nullptr,
               qor::network::http::cookie_jar* cookies = nullptr, const Files* files = nullptr)
    {
        return doStart(std::move(completion), params, cookies, files);
    }
    // Cancels the reset timer and drops the client with any request in flight, without a report.
    void reset();
    // Drops the client, the timer left alone.
    void resetClient();

    // The bounds of an answer's body kept in memory: a few MiB, as token, provisioning and most service answers
    // take, and tens of MiB for a contact list.
    static constexpr int64_t defaultMaxBodySize = int64_t(4) << 20;
    static constexpr int64_t listMaxBodySize = int64_t(64) << 20;
    // A longer body fails the request. The agent's owner sets what its reader needs.
    int64_t mMaxBodySize = defaultMaxBodySize;
    // Unix seconds sent as "If-Modified-Since"; 0 sends none.
    int32_t mIfModifiedSince = 0;
    // Sent as "If-None-Match" when not empty.
    qor::string mIfNoneMatch;
    qor::callback<void(int64_t, int64_t)> mProgressCallback;
    // False keeps the client and its connection after every request.
    bool mResetClientAfterRequest = true;
    // Seconds a finished client is kept before it is dropped; 0 drops it at once.
    int32_t mAutoResetTimeout = 0;
    // Sees the options just before they go to the client.
    qor::callback<void(qor::network::http::client_options&)> mOptionsHook;
    // See the final URL and body text of every start.
    qor::callback<void(qor::string&)> mUrlObserver;
    qor::callback<void(qor::string&)> mBodyObserver;

    // The client goes after every request (true), or is kept that many seconds after each (false; 0 keeps it for
    // good); both set the two members above.
    void resetAfterRequest(bool reset) noexcept
    {
        mResetAfterRequest = reset;
        applyResetPair();
    }
    void autoResetDelay(int32_t seconds) noexcept
    {
        mAutoResetDelay = seconds;
        applyResetPair();
    }
    void setPreRequestHook(qor::callback<void(qor::network::http::client_options&)> hook)
    {
        mOptionsHook = std::move(hook);
    }
    // The URL with its placeholders filled, which the hook may change, before the request is built.
    void setUrlHook(qor::callback<void(qor::string&)> hook) { mUrlObserver = std::move(hook); }

protected:
    // Fills the placeholders of the text in place.
    virtual void replaceParameters(bool secure, Encoding encoding, qor::string& text, const qor::xml::tree& account,
                                   const Parameters* params) = 0;
    virtual void addDefaultHeaders(qor::network::http::headers& headers, const qor::xml::tree& account);
    // The settings' account element of the id; none here.
    virtual const qor::xml::tree* findAccount(qor::array_const_ref<char> accountId);
    // A finished request; `resetClient` may be cleared to keep the client.
    virtual void processResponse(qor::network::http::client& client, bool& resetClient);
    // One log line at any level above Debug.
    void log(qor::array_const_ref<char> message) const;
    // The client of the last start while it is kept; null once dropped.
    const qor::network::http::client* currentClient() const noexcept { return mClient.get(); }
    const qor::string& logTag() const noexcept { return mLogTag; }

private:
    struct Prepared;

    // Not busy and prepared; a failure is logged.
    bool prepare(Prepared& prepared, const Parameters* params, qor::network::http::cookie_jar* cookies,
                 const Files* files);
    bool commonStart(Prepared& prepared, const Parameters* params, qor::network::http::cookie_jar* cookies,
                     const Files* files);
    bool startPrepared(Prepared& prepared, bool clientForm, qor::auto_ptr<qor::serializer> sink);
    void failed(qor::array_const_ref<char> what) const;
    const qor::xml::tree& chosenAccount();
    // The client runs this start's exchange, or a start's completion is about to run on it.
    bool clientBusy() const;
    void applyResetPair() noexcept
    {
        // Kept for a while is a reset after a time-out.
        mResetClientAfterRequest = mResetAfterRequest || mAutoResetDelay > 0;
        mAutoResetTimeout = mResetAfterRequest ? 0 : mAutoResetDelay;
    }
    void onRequestFinished(qor::network::http::client& client);
    void deliver(Completion completion, Response response);
    void onAutoReset();
    void dropFinishedClient();

    Request mRequest;
    qor::string mAccountId;
    qor::xml::tree mAccount;
    qor::string mLogTag;
    qor::network::communicator2& mAgentContext;
    qor::auto_ptr<qor::network::http::client> mClient;
    Completion mResponseCallback;
    ClientCompletion mClientCallback;
    uint32_t mAutoResetTimer = 0;
    // Started and its completion not yet run: the client must not be reconfigured, which would drop it.
    bool mAwaitingClient = false;
    bool mResetAfterRequest = true;
    int32_t mAutoResetDelay = 0;
    // The report is posted and its completion has not run yet.
    bool mAwaitingDelivery = false;
    qor::message::sender mResultSender;
    qor::message::sender mResetSender;
    qor::message::sender mDropSender;
};
} // namespace Softphone::WebService
