#include "Context/Softphone_PushProcessorHost.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"
#include "Registrator/Registrator_Agents.h"

namespace Softphone
{
namespace
{
// The provisioning run's handle as the processor keeps it: dropping it drops the completion, the run goes on.
class ProvisioningHandle final : public PushNotificationProcessor::CancelableHandle
{
public:
    explicit ProvisioningHandle(
        qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle> request) noexcept
        : mRequest(std::move(request))
    {
    }

private:
    qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle> mRequest;
};
} // namespace

qor::string PushProcessorHost::findAccountIdBySelector(qor::array_const_ref<char> selector)
{
    Registrator::Agents* agents = mContext.getAgents();
    return agents ? agents->findAccountIdBySelector(selector) : qor::string();
}

void PushProcessorHost::reportPushNotification(qor::array_const_ref<char> accountId, const qor::json::dict& summary)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (Registrator::AgentBase* agent = agents ? agents->findAgent(accountId) : nullptr)
        if (Registrator::AgentWithPushNotificationReporter* reporter = agent->getAgentWithPushNotificationReporter())
            reporter->reportPushNotification(summary);
}

void PushProcessorHost::cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId)
{
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->cancelPushedCallAsAnsweredElsewhere(pushId);
}

void PushProcessorHost::cancelPushedCallAsMissed(const qor::string& pushId)
{
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->cancelPushedCallAsMissed(pushId);
}

void PushProcessorHost::setCallEventsListener(CallEventsListener listener)
{
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->setCallEventsListener(std::move(listener));
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::requestExternalProvisioning(qor::array_const_ref<char> selector, ProvisioningCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return {};
    qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle> request =
        agents->requestExternalProvisioning(selector, std::move(done));
    if (!request)
        return {};
    return qor::auto_ptr<PushNotificationProcessor::CancelableHandle>(new ProvisioningHandle(std::move(request)));
}

bool PushProcessorHost::startReprovisioning(qor::callback<void()> done)
{
    return mContext.startReprovisioning(std::move(done));
}

qor::shared_ptr<Translations::TranslationService> PushProcessorHost::translations()
{
    return SdkServiceHolder::get<Translations::TranslationService>();
}
} // namespace Softphone
