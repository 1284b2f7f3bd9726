/*
 * Answers the push processor's requests by handing them to the context's registration agents,
 * which are asked for anew on each call. While the context has no agents, texts come back empty,
 * handles and pointers come back null, and callbacks or listeners passed in are dropped without
 * being called or kept. Reprovisioning and translations do not depend on the agents: the first
 * goes to the context itself, the second to the service holder. Where the agents' callback or
 * handle types differ from the processor's, small adapters here convert between them.
 */
#include "Context/Softphone_PushProcessorHost.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithPush.h"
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
    // Held only for its lifetime: the processor sees the base type, and destroying this object
    // destroys the request handle with it.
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
    // The summary is passed on only if the account has an agent and that agent offers a reporter;
    // otherwise it is dropped silently.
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
    // A listener given before the agents exist is not remembered, so it has to be set again once
    // they do.
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->setCallEventsListener(std::move(listener));
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::requestExternalProvisioning(qor::array_const_ref<char> selector, ProvisioningCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return {};
    // The completion moves into the agents' request, so nothing may use it after this call.
    qor::auto_ptr<Registrator::AgentWithExternalProvisioning::RequestHandle> request =
        agents->requestExternalProvisioning(selector, std::move(done));
    // A refused request is returned as null rather than wrapped, so the processor can tell it from
    // a running one.
    if (!request)
        return {};
    return qor::auto_ptr<PushNotificationProcessor::CancelableHandle>(new ProvisioningHandle(std::move(request)));
}

bool PushProcessorHost::startReprovisioning(qor::callback<void()> done)
{
    // Needs no agents, so the context's answer is returned as it is.
    return mContext.startReprovisioning(std::move(done));
}

qor::shared_ptr<Translations::TranslationService> PushProcessorHost::translations()
{
    return SdkServiceHolder::get<Translations::TranslationService>();
}

qor::string PushProcessorHost::collectPushedCall(qor::array_const_ref<char> selector, const qor::string& remote,
                                                 const qor::string& media, const qor::string& displayName,
                                                 const qor::string& pushId)
{
    Registrator::Agents* agents = mContext.getAgents();
    // The agents' text is returned unchanged; an empty one also stands for a context without
    // agents.
    return agents ? agents->handlePushedCall(selector, remote, media, displayName, pushId) : qor::string();
}

qor::string PushProcessorHost::announcePushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& remote,
                                                  const qor::string& media, const qor::string& displayName,
                                                  const qor::string& pushId)
{
    Registrator::Agents* agents = mContext.getAgents();
    // Differs from collectPushedCall in the agents' method it reaches, and in that the first
    // argument may be an account id as well as a selector.
    return agents ? agents->handleDirectPushedCall(idOrSelector, remote, media, displayName, pushId) : qor::string();
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::fetchMessages(qor::array_const_ref<char> selector, FetchCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    // The completion is moved only on the branch that has agents; on the other it is destroyed
    // uncalled, and the null handle is the caller's only sign of that.
    return agents ? agents->fetchPushedMessages(selector, std::move(done))
                  : qor::auto_ptr<PushNotificationProcessor::CancelableHandle>();
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::collectRelayMessages(qor::array_const_ref<char> selector, CollectCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return {};
    using Info = Registrator::AgentWithPush::CollectMessageCompletionInfo;
    // Stays empty when the caller gave no completion, so the agents receive an empty callback
    // rather than a wrapper around nothing.
    Registrator::AgentWithPush::CollectMessagesCompletion relayed;
    // The processor's completion takes just the delivered flag and the count, so the agent
    // argument is left out and the info is unpacked. The lambda captures a copy of the completion,
    // as it may run long after this method has returned.
    if (done)
        relayed = [done](Registrator::AgentWithPush&, const Info& info) {
            // Taken out first: the caller's answer may drop the request that holds this callback.
            const CollectCompletion answer = done;
            answer(info.delivered, info.count);
        };
    return agents->collectPushedMessages(selector, std::move(relayed));
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::renewRelayRegistration(qor::array_const_ref<char> selector, OutcomeCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    // The agents report the outcome in the form the processor expects, so the completion needs no
    // wrapper.
    return agents ? agents->reportRegistrationStateForPush(selector, std::move(done))
                  : qor::auto_ptr<PushNotificationProcessor::CancelableHandle>();
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::reportPushTest(qor::array_const_ref<char> selector, const qor::string& pushId,
                                  OutcomeCompletion done)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return {};
    // Here the agents always get a callback, and whether the caller wanted an answer is checked
    // inside it.
    return agents->reportPushTestOk(
        selector, pushId, [done](Nuvel::Agent&, const PushNotificationProcessor::PushNotificationCompletionInfo& info) {
            // The local copy keeps the completion alive even if the answer destroys the lambda
            // that captured it.
            const OutcomeCompletion answer = done;
            if (answer)
                answer(info);
        });
}

qor::string PushProcessorHost::setVoicemail(qor::array_const_ref<char> selector, const VoicemailStatus& status)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return {};
    // Copies the status field by field into the agents' own record type. The record is marked as
    // set, so even a status with zero messages counts as a known state.
    Voicemail::Record record;
    record.newMessages = status.newMessages;
    record.oldMessages = status.oldMessages;
    record.messagesWaiting = status.messagesWaiting;
    record.isSet = true;
    record.account = status.account;
    return agents->setVoicemail(selector, record);
}

Call::CallEventPointer PushProcessorHost::takeRelayMissedCall(qor::array_const_ref<char> selector)
{
    Registrator::Agents* agents = mContext.getAgents();
    // An empty pointer means that there are no agents or that they returned no missed call.
    return agents ? agents->takeMissedCall(selector) : Call::CallEventPointer();
}

void PushProcessorHost::setRelayListeners(SelectorListener missedCalls, SelectorListener messages)
{
    // Both listeners reach the same agents or neither does, so the two kinds of relay news are
    // never half connected by this call.
    if (Registrator::Agents* agents = mContext.getAgents()) {
        agents->setMissedCallsListener(std::move(missedCalls));
        agents->setPushedMessagesListener(std::move(messages));
    }
}

const Registrator::Account* PushProcessorHost::findAccount(qor::array_const_ref<char> accountId)
{
    Registrator::Agents* agents = mContext.getAgents();
    return agents ? agents->findAccount(accountId) : nullptr;
}

qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
PushProcessorHost::registerInBackground(const qor::string& accountId, int32_t secondsRegistered, int32_t secondsWindow,
                                        qor::callback<void(bool)> done)
{
    Registrator::Agents* agents = mContext.getAgents();
    // Both durations are in seconds and go on unchecked and in the same order; swapping them would
    // still compile.
    return agents ? agents->registerInBackground(accountId, secondsRegistered, secondsWindow, std::move(done))
                  : qor::auto_ptr<PushNotificationProcessor::CancelableHandle>();
}

void PushProcessorHost::updateAgents()
{
    // Without agents there is nothing to update and the call does nothing.
    if (Registrator::Agents* agents = mContext.getAgents())
        agents->updateAll();
}
} // namespace Softphone
