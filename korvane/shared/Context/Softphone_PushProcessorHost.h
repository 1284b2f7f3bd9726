// The engine context's side of the push processor: its registration agents, the product's reprovisioning and the
// process's translations.
#pragma once

#include "PushNotificationProcessor/PushNotificationProcessor_Host.h"

namespace Softphone
{
// A forward declaration is enough here because the class only keeps a reference; the source file
// includes the full definition.
class Context;

// Answers the processor from the context's agents and services. Main thread; made beside the processor by whoever
// makes that, over a context that outlives both.
class PushProcessorHost final : public PushNotificationProcessor::Host
{
public:
    // Only binds the reference and calls nothing on the context, so the host can be made before
    // the context has its agents.
    explicit PushProcessorHost(Context& context) noexcept : mContext(context) {}

    // Empty while there are no agents, so callers have to handle an empty id.
    qor::string findAccountIdBySelector(qor::array_const_ref<char> selector) override;
    void reportPushNotification(qor::array_const_ref<char> accountId, const qor::json::dict& summary) override;
    void cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId) override;
    void cancelPushedCallAsMissed(const qor::string& pushId) override;
    // Takes effect only if the agents exist at the time of the call.
    void setCallEventsListener(CallEventsListener listener) override;
    // Dropping the returned handle drops the completion but does not stop the run. A null handle
    // means that no run was started and the completion will not be called.
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
    requestExternalProvisioning(qor::array_const_ref<char> selector, ProvisioningCompletion done) override;
    bool startReprovisioning(qor::callback<void()> done) override;
    qor::shared_ptr<Translations::TranslationService> translations() override;
    qor::string collectPushedCall(qor::array_const_ref<char> selector, const qor::string& remote,
                                  const qor::string& media, const qor::string& displayName,
                                  const qor::string& pushId) override;
    // Accepts an account id or a selector, unlike collectPushedCall.
    qor::string announcePushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& remote,
                                   const qor::string& media, const qor::string& displayName,
                                   const qor::string& pushId) override;
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle> fetchMessages(qor::array_const_ref<char> selector,
                                                                             FetchCompletion done) override;
    // The completion may destroy the request that is calling it; the implementation copies it
    // before the call for that reason.
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle> collectRelayMessages(qor::array_const_ref<char> selector,
                                                                                    CollectCompletion done) override;
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
    renewRelayRegistration(qor::array_const_ref<char> selector, OutcomeCompletion done) override;
    // The completion may be empty; the report is then still made and its outcome ignored.
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
    reportPushTest(qor::array_const_ref<char> selector, const qor::string& pushId, OutcomeCompletion done) override;
    qor::string setVoicemail(qor::array_const_ref<char> selector, const VoicemailStatus& status) override;
    Call::CallEventPointer takeRelayMissedCall(qor::array_const_ref<char> selector) override;
    // Each call passes on both listeners, so an empty argument is handed over as well rather than
    // leaving the earlier one untouched.
    void setRelayListeners(SelectorListener missedCalls, SelectorListener messages) override;
    // Null without agents, so the result needs a check before use.
    const Registrator::Account* findAccount(qor::array_const_ref<char> accountId) override;
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
    registerInBackground(const qor::string& accountId, int32_t secondsRegistered, int32_t secondsWindow,
                         qor::callback<void(bool)> done) override;
    void updateAgents() override;

private:
    // Not owned. The agents are fetched through it on every call instead of being stored, so
    // agents that appear later or are replaced are picked up by the next call.
    Context& mContext;
};
} // namespace Softphone
