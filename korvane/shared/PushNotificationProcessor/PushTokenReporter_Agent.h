// Reporting the device's push tokens of one account to a web service: the reporter kinds registered for the
// process, the generic one, whose request the account's "pushTokenReporter" settings describe, and the one for the
// maker's messaging service ("/report_token").
#pragma once

#include "PushToken/PushToken_TokenSet.h"
#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_SsoAwareAgent.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace Softphone
{
class Engine;
}
namespace Registrator
{
struct Account;
}

namespace Softphone::PushTokenReporter
{
// Reports the device's push tokens of one account to its web service. Runs on the engine's loop thread; the
// token-reporter part of the account's agent owns it, made through the registry.
class Agent
{
public:
    using Completion = qor::callback<void(bool success)>;

    virtual ~Agent();

    // False, with the completion dropped, when nothing started; otherwise the completion runs once, later, from
    // the loop. Deleting the agent drops a running report without a call.
    virtual bool report(const PushToken::TokenSet& tokens, Completion done) = 0;

protected:
    // Ends the process in the checked builds when `call` runs off the thread that made the reporter.
    void checkThread(const char* call) const noexcept { mThread.check(call); }

private:
    Softphone::LoopThread mThread;
};

using Factories = Softphone::FactoryRegistry<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the generic agent (order 100) and the one for the maker's messaging service (0).
Factories& registrations();

namespace Agents
{
// Sends the account's "pushTokenReporter" request with "selector", "pushToken" and "pushTokenOther" (both the other
// token) and "pushTokenIncomingCall", through a single-sign-on-aware agent whose refusal status is "401"; a valid
// answer of 2xx or "304" is a success. Runs on the engine's loop thread; owned like every reporter.
class GenericAgent : public Agent
{
public:
    GenericAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId, const WebService::Request& request,
                 qor::array_const_ref<char> selector);

    // False while a report runs or once the account has left the settings.
    bool report(const PushToken::TokenSet& tokens, Completion done) override;

    // Made when the account's request has a URL.
    static qor::auto_ptr<Agent> create(Softphone::Engine& context, const Registrator::Account& account);

protected:
    // The request to send; asked once, when the web-service agent is made.
    virtual WebService::Request getRequest();
    virtual qor::auto_ptr<WebService::SsoAwareAgent> createWebServiceAgent();

    Softphone::Engine& mContext;

private:
    qor::string mAccountId;
    WebService::Request mRequest;
    qor::string mSelector;
    // Made at the first report; it keeps the request of that time.
    qor::auto_ptr<WebService::SsoAwareAgent> mWebService;
};

// Reports to the maker's messaging service: a form "POST" to its address + "/report_token" with the SSO token
// when the engine has an SSO agent, else with the account's credentials, and the other token. Runs on the engine's
// loop thread; owned like every reporter.
class TessaronAgent : public GenericAgent
{
public:
    TessaronAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId, const WebService::Request& request,
                  qor::array_const_ref<char> selector, qor::array_const_ref<char> messagingUrl);

    // Made when the account has a "tessaronMessagingUrl".
    static qor::auto_ptr<Agent> create(Softphone::Engine& context, const Registrator::Account& account);

protected:
    WebService::Request getRequest() override;

private:
    qor::string mMessagingUrl;
};
} // namespace Agents
} // namespace Softphone::PushTokenReporter
