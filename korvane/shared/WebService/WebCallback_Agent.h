// A provider's web callback: its web service calls the user's phone and then the callee. One agent per
// account, chosen from the process's registered kinds: the account's own "wcb_" web service, the callback page of
// one provider family and the SOAP service of another.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
class Engine;
}
namespace Registrator
{
struct Account;
}

namespace Softphone::WebCallback
{
// A provider's web callback: its web service calls the user's phone and then the callee. Runs on the engine's loop
// thread; the phone-network part of the account's agent owns it.
class Agent
{
public:
    // Success, and the provider's text.
    using Completion = qor::callback<void(bool ok, const qor::string& text)>;

    virtual ~Agent();

    // False, with the completion dropped, when nothing started; otherwise the completion runs once, later, from
    // the loop, unless the callback is cancelled first.
    virtual bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) = 0;
    // Gives the running callback up; its completion does not run.
    virtual void cancel() = 0;
};

using Factories = Softphone::FactoryRegistry<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the generic web-service agent (order 100), then the callback page and the SOAP service
// (order 0). Each entry's test tells whether its kind serves the account; its factory also wants the account's
// "callbackNumber" for the providers.
Factories& registrations();
// Whether a registered kind serves the account, with or without a callback number.
bool isAvailable(const Registrator::Account& account);

// The callee as both providers take it: without one leading "+", else without one leading "00".
qor::array_const_ref<char> providerNumber(qor::array_const_ref<char> number) noexcept;
// Whether a callback page's answer is XML whose root's first "result" child holds exactly "success".
bool isBetamaxSuccess(qor::array_const_ref<char> body);
// The SOAP service's answer: false when it is not XML; otherwise the text of its "faultstring", empty without a
// fault.
bool readPennytelAnswer(qor::array_const_ref<char> body, qor::string& fault);

namespace Agents
{
// The account's own web-callback service ("wcb_" keys), the callee in "%targetNumber%" and the parameters'
// "params" values under their names. Runs on the engine's loop thread; the account's agent owns it.
class GenericAgent final : public Agent
{
public:
    GenericAgent(qor::network::communicator2& agentContext, const WebService::Request& request,
                 qor::array_const_ref<char> accountId);
    ~GenericAgent() override;

    bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) override;
    void cancel() override;

private:
    void onResponse(WebService::Response& response);

    qor::network::communicator2& mAgentContext;
    WebService::Request mRequest;
    qor::string mAccountId;
    qor::auto_ptr<WebService::Agent> mAgent;
    Completion mCompletion;
};

// What both providers' agents share: the account read from the settings at each start, one HTTP client while a
// request runs, and the completion.
class ProviderAgent : public Agent
{
public:
    ~ProviderAgent() override;
    void cancel() override;

protected:
    ProviderAgent(Softphone::Engine& engine, qor::array_const_ref<char> accountId);

    // The settings' element of the account when it can start: idle, a callee given and the account still there.
    const qor::xml::tree* startable(qor::array_const_ref<char> number) const;
    // Hands the finished client to a posted message that deletes it, for it may still be on the stack.
    void retireClient();
    // The completion, once, with the outcome.
    void complete(bool ok, const qor::string& text);

    Softphone::Engine& mEngine;
    qor::string mAccountId;
    qor::auto_ptr<qor::network::http::client> mClient;
    Completion mCompletion;

private:
    qor::message::sender mRetired;
};

// The callback page of a provider family: GET "https://www." + host + "/myaccount/makecall.php" with the account's
// credentials, callback number and the callee in the query. Runs on the engine's loop thread; the account's agent
// owns it.
class Betamax final : public ProviderAgent
{
public:
    Betamax(Softphone::Engine& engine, qor::array_const_ref<char> accountId) : ProviderAgent(engine, accountId) {}

    // The page's address for the account element and the callee; every value percent-encoded.
    static qor::string pageUrl(const qor::xml::tree& account, qor::array_const_ref<char> number);

    bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) override;

private:
    void onFinished(qor::network::http::client& client);
};

// The provider's SOAP service: a "triggerCallback" request with the account's credentials, its callback number
// and the callee. Runs on the engine's loop thread; the account's agent owns it.
class Pennytel final : public ProviderAgent
{
public:
    Pennytel(Softphone::Engine& engine, qor::array_const_ref<char> accountId) : ProviderAgent(engine, accountId) {}

    // The SOAP request text for the account element and the callee.
    static qor::string requestText(const qor::xml::tree& account, qor::array_const_ref<char> number);

    bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) override;

private:
    void onFinished(qor::network::http::client& client);
};
} // namespace Agents
} // namespace Softphone::WebCallback
