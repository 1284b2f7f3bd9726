// One XCAP request at a time for one document: the URL, digest challenges and the whole response.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_auth.h"
#include "net/qor_http_basic_request.h"
#include "presence/ResourceLists_Storage.h"

#include <cstdint>

// One XCAP request at a time for one document: the URL, digest challenges and the whole response. Runs on the engine's
// loop thread; the storage's channel owns it.
class ResourceLists::Storage::XcapStorage
{
public:
    using Request = XcapRequest;
    using Response = XcapResponse;

    enum State : int32_t
    {
        Idle = 0,
        Busy = 1,
        Done = 2,
    };
    static qor::array_const_ref<char> stateText(int32_t state) noexcept;

    // A larger body is dropped: a server cannot fill the memory.
    static constexpr int32_t maxBodyBytes = 4 * 1024 * 1024;
    // Challenges answered for one request; a server that challenges for ever gets its 401 back.
    static constexpr int32_t maxRestarts = 3;

    // One attempt; the response stays null until a complete one was read. Part of the request.
    struct Exchange
    {
        qor::auto_ptr<Response> response;
        // The body passed the limit: sending the request again would not help.
        bool oversized = false;
    };

    XcapStorage(qor::network::communicator2& agentContext, const qor::string& accountId, const XcapSettings& settings,
                qor::array_const_ref<char> logOrigin);
    XcapStorage(const XcapStorage&) = delete;
    XcapStorage& operator=(const XcapStorage&) = delete;
    ~XcapStorage();

    // Only while Idle.
    void start(const Request& request);
    void restart();

    State state() const noexcept { return mState; }
    // The channel takes the result: back to Idle, the notifier posting what it holds.
    void setIdle();
    qor::message::notifier& stateNotifier() noexcept { return mStateNotifier; }
    qor::auto_ptr<Exchange> takeExchange() noexcept { return std::move(mExchange); }

private:
    void setState(State state);
    void finish();
    void failed();
    void canWriteBody(qor::network::http::basic_request& request);
    void requestWritten(qor::network::http::basic_request& request);
    void headerRead(qor::network::http::basic_request& request);
    void canReadBody(qor::network::http::basic_request& request);
    void concluded(bool complete, qor::array_const_ref<char> operation);
    bool unauthorizedTryAuthenticate(const Response& response);

    const qor::string* mAccountId;
    const XcapSettings* mSettings;
    qor::string mLogOrigin;
    qor::network::http::basic_request mRequest;
    qor::network::http::auth::digest::client mAuthenticator;
    State mState = Idle;
    qor::message::notifier mStateNotifier;
    qor::string mUrl;
    int32_t mKind = Request::Get;
    qor::string mNodeSelector;
    qor::string mContentType;
    qor::string mBody;
    qor::string mQuery;
    qor::auto_ptr<Exchange> mExchange;
    int32_t mBodySent = 0;
    int32_t mRestarts = 0;
    bool mResent = false;
};
