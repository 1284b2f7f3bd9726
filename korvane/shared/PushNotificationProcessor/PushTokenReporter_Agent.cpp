#include "PushNotificationProcessor/PushTokenReporter_Agent.h"

#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "net/qor_net_communicator2.h"

#include <utility>

namespace Softphone::PushTokenReporter
{
Agent::~Agent() = default;

Factories& registrations()
{
    static const Factories::Registration generic{100, nullptr, &Agents::GenericAgent::create};
    static const Factories::Registration messagingService{0, nullptr, &Agents::TessaronAgent::create};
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
        mWebService = createWebServiceAgent();
    return mWebService->start(WebService::Agent::Completion([done](WebService::Response& response) {
                                  done(response.isValid() && response.isSuccess());
                              }),
                              &parameters);
}

WebService::Request GenericAgent::getRequest()
{
    return mRequest;
}

qor::auto_ptr<WebService::SsoAwareAgent> GenericAgent::createWebServiceAgent()
{
    qor::auto_ptr<WebService::SsoAwareAgent> agent(new WebService::SsoAwareAgent(
        mContext.getAgentContext(), getRequest(), qor::array_const_ref<char>(mAccountId)));
    agent->setUnauthorizedStatus("401");
    return agent;
}

TessaronAgent::TessaronAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId,
                             const WebService::Request& request, qor::array_const_ref<char> selector,
                             qor::array_const_ref<char> messagingUrl)
    : GenericAgent(context, accountId, request, selector), mMessagingUrl(messagingUrl)
{
}

qor::auto_ptr<Agent> TessaronAgent::create(Softphone::Engine& context, const Registrator::Account& account)
{
    const qor::stable_string& url = account.property("tessaronMessagingUrl");
    if (url.empty())
        return {};
    return qor::auto_ptr<Agent>(
        new TessaronAgent(context, account.id, account.pushTokenReporter, account.getSelector(), url));
}

WebService::Request TessaronAgent::getRequest()
{
    WebService::Request request;
    request.url = mMessagingUrl;
    request.url.append("/report_token");
    // With single sign-on the token stands for the credentials, which then stay at home.
    request.postData = mContext.getSsoAgent()
                           ? "sso_token=%ssoToken%&token=%pushTokenOther%&selector=%selector%&appid=%pushappid_other%"
                           : "username=%account[username]%&password=%account[password]%&host=%account[host]%"
                             "&token=%pushTokenOther%&selector=%selector%&appid=%pushappid_other%";
    request.contentType = "application/x-www-form-urlencoded";
    request.method = WebService::Method::Post;
    request.valid = true;
    return request;
}
} // namespace Agents
} // namespace Softphone::PushTokenReporter
