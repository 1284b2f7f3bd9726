// A web-service agent for services that take the engine's single sign-on token as "%ssoToken%": the token filled
// in, awaited when there is none, and renewed once, with the request repeated, when the service refuses it.
#pragma once

#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

namespace Softphone::Sso
{
class AgentBase;
}

namespace Softphone::WebService
{
// Used exactly like an `Agent`; with no refusal status it is one. Runs on the engine's thread; its owner owns it.
// The token goes only into https requests: elsewhere "%ssoToken%" reads "*****", and a refusal renews nothing.
class SsoAwareAgent : public Agent
{
public:
    // The refusal status: the request's bad-token status, else "401" when its URL, body or headers hold
    // "%ssoToken%", else none.
    SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request);
    SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request, const qor::xml::tree& account);
    SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request,
                  qor::array_const_ref<char> accountId);
    // A waiting or repeated request ends without a report.
    ~SsoAwareAgent() override;

    void setUnauthorizedStatus(qor::array_const_ref<char> status) { mUnauthorizedStatus = status; }
    const qor::string& unauthorizedStatus() const noexcept { return mUnauthorizedStatus; }
    // The parameter the token fills, "ssoToken" unless set.
    void setTokenParameter(qor::array_const_ref<char> name) { mTokenParameter = name; }
    // The constructor's rule for the request, except that a request naming neither keeps the status there is.
    void updateUnauthorizedStatus(const Request& request);
    // The constructor's rule for the request, as for a new agent.
    void deriveUnauthorizedStatus(const Request& request) { applyStatusRule(request, false); }

    // Also while the start waits for a token or its repetition is queued.
    bool isRunning() const override;
    bool doStart(ClientCompletion completion, qor::auto_ptr<qor::serializer> sink, const Parameters* params,
                 qor::network::http::cookie_jar* cookies, const Files* files) override;
    bool doStart(Completion completion, const Parameters* params, qor::network::http::cookie_jar* cookies,
                 const Files* files) override;

protected:
    void replaceParameters(bool secure, Encoding encoding, qor::string& text, const qor::xml::tree& account,
                           const Parameters* params) override;
    void processResponse(qor::network::http::client& client, bool& resetClient) override;

private:
    struct PendingStart;
    class SinkForwarder;

    void applyStatusRule(const Request& request, bool keepWithout);
    // Steps shared by both forms once the start is kept: waits for a token or starts now.
    bool keepAndStart(qor::auto_ptr<PendingStart> pending, const Parameters* params, const Files* files);
    bool startPending();
    void postPendingStart();
    void runPostedStart();
    void getNewToken(qor::callback<void(bool)> completion);
    void onTokenState();

    bool mRetried = false;
    qor::string mUnauthorizedStatus;
    qor::string mTokenParameter;
    qor::auto_ptr<PendingStart> mPendingStart;
    Parameters mParams;
    Files mFiles;
    bool mTokenFailed = false;
    bool mWaitingForToken = false;
    // The pending start is queued to run.
    bool mStartPosted = false;
    qor::callback<void(bool)> mTokenCompletion;
    // The client form's sink, kept across a repetition.
    qor::auto_ptr<qor::serializer> mSink;
    qor::message::sender mPosted;
};
} // namespace Softphone::WebService
