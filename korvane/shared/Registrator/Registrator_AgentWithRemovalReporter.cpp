#include "Registrator/Registrator_AgentWithRemovalReporter.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "net/qor_net_communicator2.h"

namespace Registrator
{
AgentWithRemovalReporter::AgentWithRemovalReporter(AgentBase& agent) : mAgent(agent) {}

AgentWithRemovalReporter::~AgentWithRemovalReporter()
{
    mWebServiceAgent.reset();
}

void AgentWithRemovalReporter::setPushTokens(const Softphone::PushToken::TokenSet& tokens)
{
    mPushTokens = tokens;
}

bool AgentWithRemovalReporter::isReporting() const
{
    return mWebServiceAgent && mWebServiceAgent->isRunning();
}

void AgentWithRemovalReporter::reportRemoval()
{
    const Account& account = mAgent.getAccount();
    if (account.reportAccountRemoval.url.empty())
        return;
    // The account's own copy: the removed account is gone from the settings by now.
    mWebServiceAgent.reset();
    mWebServiceAgent = qor::auto_ptr<Softphone::WebService::Agent>(new Softphone::WebService::Agent(
        mAgent.getContext().getAgentContext(), account.reportAccountRemoval, account.element));
    Softphone::WebService::Parameters parameters;
    parameters["selector"] = qor::array_const_ref<char>(account.getSelector());
    parameters["pushToken"] = qor::array_const_ref<char>(mPushTokens.other.token);
    parameters["pushTokenOther"] = qor::array_const_ref<char>(mPushTokens.other.token);
    parameters["pushTokenIncomingCall"] = qor::array_const_ref<char>(mPushTokens.incomingCall.token);
    mWebServiceAgent->start(Softphone::WebService::Agent::Completion([](Softphone::WebService::Response&) {}),
                            &parameters);
}
} // namespace Registrator
