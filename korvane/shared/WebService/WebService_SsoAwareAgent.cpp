/*
 * Runs a request that carries a single sign-on token, fetching the token first when there is none
 * and repeating the request once when the service refuses it. A start with a refusal status is
 * kept, parameters, files and sink included, because a repetition runs from what was kept; without
 * such a status the base agent runs it directly. Waiting is done by callback: the SSO agent's
 * state ends the wait, and the kept start then runs from a posted message. Two flags keep the
 * agent counted as running meanwhile, so no other start can replace the kept one.
 */
#include "WebService/WebService_SsoAwareAgent.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_message_loop.h"

#include <utility>

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr text tokenPlaceholder = "%ssoToken%";

// Null when no engine is current or the engine has no SSO agent; looked up at each use, never
// kept.
Sso::AgentBase* ssoAgent()
{
    Softphone::Engine* context = Softphone::Engine::current();
    return context ? context->getSsoAgent() : nullptr;
}

// The stored token; empty without an SSO agent.
qor::stable_string currentToken()
{
    Softphone::Engine* context = Softphone::Engine::current();
    if (!context || !context->getSsoAgent())
        return {};
    PreferenceKeys::Settings* settings = context->getSettings();
    return settings ? settings->getValue("lastKnownSsoToken") : qor::stable_string();
}
} // namespace

// What a start needs to run again: the owner's completion of its form and the cookies.
struct SsoAwareAgent::PendingStart
{
    // Each form of doStart fills one of the two completions; startPending picks the form to run by
    // whether `client` is set.
    Completion response;
    ClientCompletion client;
    // Kept by pointer, not copied: the jar must live until a repetition has run.
    qor::network::http::cookie_jar* cookies = nullptr;
};

// Hands the client's writes to the agent's kept sink, which a repetition writes into again.
class SsoAwareAgent::SinkForwarder : public qor::serializer
{
public:
    explicit SinkForwarder(qor::serializer& target) noexcept : mTarget(target) {}
    qor::seekable* seekable() override { return mTarget.seekable(); }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override { return mTarget.write(bytes); }
    int64_t room() override { return mTarget.room(); }

private:
    // A reference, so the kept sink must outlive a client that still holds a forwarder to it.
    qor::serializer& mTarget;
};

SsoAwareAgent::SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request)
    : Agent(agentContext, request), mTokenParameter("ssoToken")
{
    applyStatusRule(request, false);
}

SsoAwareAgent::SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request,
                             const qor::xml::tree& account)
    : Agent(agentContext, request, account), mTokenParameter("ssoToken")
{
    applyStatusRule(request, false);
}

SsoAwareAgent::SsoAwareAgent(qor::network::communicator2& agentContext, const Request& request,
                             qor::array_const_ref<char> accountId)
    : Agent(agentContext, request, accountId), mTokenParameter("ssoToken")
{
    applyStatusRule(request, false);
}

SsoAwareAgent::~SsoAwareAgent()
{
    // The listener is bound to `this` and would be called on a destroyed agent if it stayed
    // registered; the posted messages are cancelled for the same reason.
    if (Sso::AgentBase* sso = ssoAgent())
        sso->removeStateListener(this);
    mPosted.cancel_all();
    // The client may write into the kept sink: it goes first.
    resetClient();
}

void SsoAwareAgent::applyStatusRule(const Request& request, bool keepWithout)
{
    // A status named by the request wins over the placeholder search: with "%ssoToken%" in the URL
    // and a bad-token status of "403", the token is renewed on 403 and not on 401.
    if (!request.badTokenStatusCode.empty())
        mUnauthorizedStatus = request.badTokenStatusCode;
    else if (request.url.find(tokenPlaceholder) != qor::npos || request.postData.find(tokenPlaceholder) != qor::npos ||
             request.customHeaders.find(tokenPlaceholder) != qor::npos)
        mUnauthorizedStatus = "401";
    else if (!keepWithout)
        mUnauthorizedStatus.clear();
}

void SsoAwareAgent::updateUnauthorizedStatus(const Request& request)
{
    applyStatusRule(request, true);
}

bool SsoAwareAgent::isRunning() const
{
    // doStart turns down a second start by this answer, so it must also cover the times when
    // nothing is being sent but a kept start is still to run.
    return mWaitingForToken || mStartPosted || Agent::isRunning();
}

void SsoAwareAgent::replaceParameters(bool secure, Encoding encoding, qor::string& text, const qor::xml::tree& account,
                                      const Parameters* params)
{
    // A bearer token travels over TLS only: elsewhere it is a secret like a password.
    if (!secure && params) {
        // find_index answers the size for a missing name, so parameters without the token go on
        // unchanged.
        const int32_t index = params->find_index(mTokenParameter);
        if (index < params->size()) {
            // The mask goes into a copy, so the caller's parameters keep the real token.
            Parameters masked = *params;
            masked.set(mTokenParameter, qor::stable_string::intern(secretMask));
            Agent::replaceParameters(secure, encoding, text, account, &masked);
            return;
        }
    }
    Agent::replaceParameters(secure, encoding, text, account, params);
}

bool SsoAwareAgent::doStart(Completion completion, const Parameters* params, qor::network::http::cookie_jar* cookies,
                            const Files* files)
{
    // A start while one waits would replace what the waiting one runs with.
    if (isRunning())
        return false;
    if (mUnauthorizedStatus.empty())
        return Agent::doStart(std::move(completion), params, cookies, files);
    qor::auto_ptr<PendingStart> pending(new PendingStart);
    pending->response = std::move(completion);
    pending->cookies = cookies;
    // Drops the sink that an earlier start of the client form may have left.
    mSink.reset();
    return keepAndStart(std::move(pending), params, files);
}

bool SsoAwareAgent::doStart(ClientCompletion completion, qor::auto_ptr<qor::serializer> sink, const Parameters* params,
                            qor::network::http::cookie_jar* cookies, const Files* files)
{
    if (isRunning())
        return false;
    if (mUnauthorizedStatus.empty())
        return Agent::doStart(std::move(completion), std::move(sink), params, cookies, files);
    qor::auto_ptr<PendingStart> pending(new PendingStart);
    pending->client = std::move(completion);
    pending->cookies = cookies;
    mSink = std::move(sink);
    return keepAndStart(std::move(pending), params, files);
}

bool SsoAwareAgent::keepAndStart(qor::auto_ptr<PendingStart> pending, const Parameters* params, const Files* files)
{
    // The caller may pass the agent's own kept map, which is already in place. Null empties the
    // map, so values of an earlier start do not reach this one.
    if (params != &mParams)
        mParams = params ? *params : Parameters();
    if (files != &mFiles)
        mFiles = files ? *files : Files();
    mParams.set(mTokenParameter, currentToken());
    mPendingStart = std::move(pending);
    // After a failed renewal the flag lets the next start go out with an empty token instead of
    // waiting again; processResponse clears it when such a request is refused.
    if (ssoAgent() && currentToken().empty() && !mTokenFailed) {
        getNewToken(qor::callback<void(bool)>([this](bool valid) {
            if (!valid)
                mTokenFailed = true;
            postPendingStart();
        }));
        // True although nothing has been sent: the start has been accepted and runs once the wait
        // ends.
        return true;
    }
    return startPending();
}

bool SsoAwareAgent::startPending()
{
    // Read again, because a renewal may have replaced the token since the start was kept.
    mParams.set(mTokenParameter, currentToken());
    const PendingStart& pending = *mPendingStart;
    if (pending.client) {
        // The base takes ownership of the sink it is given, so each run gets a new forwarder and
        // mSink stays for a repetition.
        qor::auto_ptr<qor::serializer> forwarder;
        if (mSink)
            forwarder = qor::auto_ptr<qor::serializer>(new SinkForwarder(*mSink));
        return Agent::doStart(ClientCompletion(pending.client), std::move(forwarder), &mParams, pending.cookies,
                              &mFiles);
    }
    return Agent::doStart(Completion(pending.response), &mParams, pending.cookies, &mFiles);
}

void SsoAwareAgent::postPendingStart()
{
    // Set before posting, so isRunning stays true until the message runs.
    mStartPosted = true;
    mPosted.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &SsoAwareAgent::runPostedStart)));
}

void SsoAwareAgent::runPostedStart()
{
    // Cleared first: while it is set, doStart would refuse a new start made from the completion
    // below.
    mStartPosted = false;
    if (!mPendingStart || startPending())
        return;
    // The owner was told that a report would come: a start that fails now reports as a failed request.
    if (mPendingStart->response) {
        // A copy is called, because a new start made inside the completion replaces mPendingStart
        // and the completion it holds.
        Completion completion(mPendingStart->response);
        Response failed(qor::error_stack{});
        completion(failed);
    }
}

void SsoAwareAgent::getNewToken(qor::callback<void(bool)> completion)
{
    // Both callers have checked that there is an SSO agent. Setting mRetried here also covers a
    // start that waited for its first token: if that request is refused, no second renewal
    // follows.
    Sso::AgentBase* sso = ssoAgent();
    mRetried = true;
    mWaitingForToken = true;
    mTokenCompletion = std::move(completion);
    sso->renewToken();
    sso->addStateListener(this, Sso::AgentBase::Listener(this, &SsoAwareAgent::onTokenState));
    // A renewal that could not start changes no state: the question is settled by what the state is now.
    if (sso->getState() != Sso::AgentBase::State::Pending)
        mPosted.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &SsoAwareAgent::onTokenState)));
}

// Both the listener and the posted message lead here, perhaps for the same renewal; the later one
// finds mWaitingForToken off and does nothing.
void SsoAwareAgent::onTokenState()
{
    if (!mWaitingForToken)
        return;
    Sso::AgentBase* sso = ssoAgent();
    if (sso && sso->getState() == Sso::AgentBase::State::Pending)
        return;
    mWaitingForToken = false;
    // An SSO agent that is gone by now counts as a failed renewal.
    const bool valid = sso && sso->getState() == Sso::AgentBase::State::Valid;
    if (sso)
        sso->removeStateListener(this);
    // Moved out before the call, since the completion can lead to a new start that stores its own
    // callback in mTokenCompletion.
    qor::callback<void(bool)> completion = std::move(mTokenCompletion);
    if (completion)
        completion(valid);
}

void SsoAwareAgent::processResponse(qor::network::http::client& client, bool& resetClient)
{
    // Over plain http the token was never sent: its refusal says nothing about it.
    const bool tokenSent = text::equals_nocase(client.request_uri().scheme, "https");
    // Limits renewal to once per request: the first 401 sets mRetried through getNewToken and the
    // request is repeated; a second 401 finds the flag set, clears it in the last branch and goes
    // to the base as the final answer.
    if (mPendingStart && ssoAgent() && !mRetried && client.state() == qor::network::http::client::done &&
        client.status_code() == text(mUnauthorizedStatus) && tokenSent) {
        if (!mTokenFailed) {
            // The refused client has to stay while the renewal runs, since its response is what
            // gets reported if the renewal fails. The reset that was asked for is therefore held
            // back and done after that report.
            const bool reset = resetClient;
            resetClient = false;
            qor::network::http::client* refused = &client;
            getNewToken(qor::callback<void(bool)>([this, refused, reset](bool valid) {
                if (valid) {
                    postPendingStart();
                    return;
                }
                // Dropped meanwhile by a reset: nothing is to be reported.
                if (currentClient() != refused)
                    return;
                bool keepReset = reset;
                Agent::processResponse(*refused, keepReset);
                if (reset)
                    this->resetClient();
            }));
            return;
        }
        // An earlier renewal failed, so this refusal is reported at once; with the flag cleared, a
        // later start may wait for a token again.
        mTokenFailed = false;
    } else {
        mRetried = false;
    }
    Agent::processResponse(client, resetClient);
}
} // namespace Softphone::WebService
