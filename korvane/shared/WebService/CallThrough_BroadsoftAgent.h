// The call-through agent of a BroadSoft XSI server: it asks for an IMRN to dial for the target.
#pragma once

#include "CallThrough/CallThrough_Agent.h"
#include "WebService/WebService_Request.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Softphone::CallThrough::Agents
{
// POSTs the XSI "calls/imrn" action with the account's BroadSoft credentials, the account's number as the calling
// party and the target as the called one; the answer's "imrn" is the number to dial. Runs on the engine's loop
// thread; the account's agent owns it.
class BroadsoftAgent final : public Agent
{
public:
    // What the agent takes of the account.
    struct Settings
    {
        qor::string accountId;
        // "broadsoft.url", "broadsoft.username", "broadsoft.password", "broadsoft.location[0].phoneNumber".
        qor::string url;
        qor::string username;
        qor::string password;
        qor::string phoneNumber;
    };
    // The account's values, read where the accounts are known.
    static Settings settingsOf(const Registrator::Account& account);

    BroadsoftAgent(Softphone::Engine& engine, const Settings& settings);
    ~BroadsoftAgent() override;

    // The request of the account, before the call's addresses are added.
    const WebService::Request& request() const noexcept { return mRequest; }

private:
    void configure(const Settings& settings);
    void doUpdateAccount(const Registrator::Account& account) override { configure(settingsOf(account)); }
    bool doNeedsDataNetwork() const override { return true; }
    bool doCallThrough(qor::array_const_ref<char> number, Completion completion,
                       const qor::xml::tree& parameters) override;
    void doCancel() override;

    void onResponse(WebService::Response& response);

    Softphone::Engine& mEngine;
    qor::string mAccountId;
    qor::string mMyNumber;
    qor::string mUsername;
    WebService::Request mRequest;
    qor::auto_ptr<WebService::Agent> mWebAgent;
    Completion mCompletion;
};
} // namespace Softphone::CallThrough::Agents
