#include "PushNotificationProcessor/PushTokenReporter_Agent.h"

#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "net/qor_net_communicator2.h"

namespace Softphone::PushTokenReporter
{
Agent::~Agent() = default;

Factories& registrations()
{
    static const Factories::Entry generic{100, nullptr, &Agents::GenericAgent::create};
    static const Factories::Entry messagingService{0, nullptr, nullptr};
    static Factories factories{&generic, &messagingService};
    return factories;
}

namespace Agents
{
GenericAgent::GenericAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId,
                           const WebService::Request& request, qor::array_const_ref<char> selector)
    : mContext(context), mAccountId(accountId), mRequest(request), mSelector(selector)
{
}

qor::auto_ptr<Agent> GenericAgent::create(Softphone::Engine& context, const Registrator::Account& account)
{
    if (account.pushTokenReporter.url.empty())
        return {};
    return qor::auto_ptr<Agent>(
        new GenericAgent(context, account.id, account.pushTokenReporter, account.getSelector()));
}

bool GenericAgent::report(const PushToken::TokenSet& tokens, Completion done)
{
    checkThread("Softphone::PushTokenReporter::GenericAgent::report");
    if (mWebService && mWebService->isRunning())
        return false;
    PreferenceKeys::Settings* settings = mContext.getSettings();
    if (!settings || !settings->findAccount(mAccountId))
        return false;
    WebService::Parameters parameters;
    parameters["selector"] = qor::array_const_ref<char>(mSelector);
    parameters["pushToken"] = qor::array_const_ref<char>(tokens.other.token);
    parameters["pushTokenOther"] = qor::array_const_ref<char>(tokens.other.token);
    parameters["pushTokenIncomingCall"] = qor::array_const_ref<char>(tokens.incomingCall.token);
    if (!mWebService)
        mWebService = qor::auto_ptr<WebService::Agent>(
            new WebService::Agent(mContext.getAgentContext(), mRequest, qor::array_const_ref<char>(mAccountId)));
    return mWebService->start(WebService::Agent::Completion([done](WebService::Response& response) {
                                  done(response.isValid() && response.isSuccess());
                              }),
                              &parameters);
}
} // namespace Agents
} // namespace Softphone::PushTokenReporter
