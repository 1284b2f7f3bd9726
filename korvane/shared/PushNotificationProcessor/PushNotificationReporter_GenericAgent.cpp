#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"

namespace Softphone::PushNotificationReporter::Agents
{
GenericAgent::GenericAgent(Softphone::Engine& context, qor::array_const_ref<char> accountId,
                           const qor::filesystem2::path& folder, const WebService::Request& request)
    : Agent(accountId, folder), mContext(context), mRequest(request)
{
}

qor::auto_ptr<Agent> GenericAgent::create(Softphone::Engine& context, const Registrator::Account& account)
{
    if (account.pushNotificationReporter.url.empty())
        return {};
    return qor::auto_ptr<Agent>(new GenericAgent(context, account.id, Folders::data(context.getApplicationId()),
                                                 account.pushNotificationReporter));
}

bool GenericAgent::sendHead(SendCompletion done)
{
    if ((mWebService && mWebService->isRunning()) || queue().empty())
        return false;
    PreferenceKeys::Settings* settings = mContext.getSettings();
    if (!settings || !settings->findAccount(accountId()))
        return false;
    WebService::Parameters parameters;
    for (const auto& entry : queue()[0].get_dict())
        if (entry.value.kind() == qor::json::value_kind::string)
            parameters[qor::array_const_ref<char>(entry.key)] = qor::array_const_ref<char>(entry.value.get_string());
    if (mWebService)
        mWebService->setRequest(mRequest, accountId());
    else
        mWebService =
            qor::auto_ptr<WebService::Agent>(new WebService::Agent(mContext.getAgentContext(), mRequest, accountId()));
    if (!mWebService->start(WebService::Agent::Completion(this, &GenericAgent::onResponse), &parameters))
        return false;
    // The response comes from a posted message, after this returned.
    mPending = std::move(done);
    return true;
}

void GenericAgent::onResponse(WebService::Response& response)
{
    if (!mPending)
        return;
    SendCompletion done = std::move(mPending);
    mPending = {};
    done(response.isValid() && response.isSuccess());
}
} // namespace Softphone::PushNotificationReporter::Agents
