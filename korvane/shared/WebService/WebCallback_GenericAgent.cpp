#include "WebService/WebCallback_Agent.h"

namespace Softphone::WebCallback::Agents
{
GenericAgent::GenericAgent(qor::network::communicator2& agentContext, const WebService::Request& request,
                           qor::array_const_ref<char> accountId)
    : mAgentContext(agentContext), mRequest(request), mAccountId(accountId)
{
}

GenericAgent::~GenericAgent() = default;

bool GenericAgent::start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters)
{
    if (mAgent && mAgent->isRunning())
        return false;
    mCompletion = std::move(completion);
    mAgent.reset();
    mAgent = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, mRequest, mAccountId));

    WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(number));
    WebService::addTreeParameters(values, parameters);
    if (!mAgent->start(WebService::Agent::Completion(this, &GenericAgent::onResponse), &values)) {
        mCompletion = {};
        return false;
    }
    return true;
}

void GenericAgent::cancel()
{
    mAgent.reset();
    mCompletion = {};
}

void GenericAgent::onResponse(WebService::Response& response)
{
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (!completion)
        return;
    if (response.isValid() && response.isSuccess())
        completion(true, qor::string());
    else
        completion(false, response.getMessage());
}
} // namespace Softphone::WebCallback::Agents
