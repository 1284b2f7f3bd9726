// The call-through agent of the account's provisioned dial string and "cth_ws_" web-service request.
#pragma once

#include "CallThrough/CallThrough_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Softphone::CallThrough::Agents
{
// Fills the account's "cth_dialString" with the target, after asking its "cth_ws_" service when one is set up: the
// answer's "dialString" replaces the template for that call, and a failed answer falls back to the dial string.
// Runs on the engine's loop thread; the account's agent owns it.
class GenericAgent final : public Agent
{
public:
    // The account's id, "cth_dialString" and "cth_ws_" request.
    GenericAgent(Softphone::Engine& engine, qor::array_const_ref<char> accountId, qor::array_const_ref<char> dialString,
                 const WebService::Request& request);
    ~GenericAgent() override;

    // "targetNumber", and the target with a leading "+" as "00" ("targetNumberPlusTo00") and a leading "00" as "+"
    // ("targetNumber00ToPlus"), each the target itself without that beginning.
    static WebService::Parameters targetParameters(qor::array_const_ref<char> number);
    // The template filled for the account element and target: with its secrets for the dialler, or masked as
    // "*****" for the log.
    static qor::string expand(Softphone::Engine& engine, qor::array_const_ref<char> pattern,
                              const qor::xml::tree& account, qor::array_const_ref<char> number, bool revealSecrets);

private:
    void doUpdateAccount(const Registrator::Account& account) override;
    bool doNeedsDataNetwork() const override;
    bool doCallThrough(qor::array_const_ref<char> number, Completion completion,
                       const qor::xml::tree& parameters) override;
    void doCancel() override;

    void onResponse(WebService::Response& response);
    // Delivers the template filled for the number; the log shows it with its secrets masked.
    void trigger(const qor::xml::tree& account, qor::array_const_ref<char> number, qor::array_const_ref<char> pattern,
                 bool immediate);

    Softphone::Engine& mEngine;
    qor::string mAccountId;
    qor::string mDialString;
    WebService::Request mRequest;
    qor::string mLastTarget;
    qor::auto_ptr<WebService::Agent> mWebAgent;
    Completion mCompletion;
};
} // namespace Softphone::CallThrough::Agents
