// The engine context's side of the push processor: its registration agents, the product's reprovisioning and the
// process's translations.
#pragma once

#include "PushNotificationProcessor/PushNotificationProcessor_Host.h"

namespace Softphone
{
class Context;

// Answers the processor from the context's agents and services. Main thread; made beside the processor by whoever
// makes that, over a context that outlives both.
class PushProcessorHost final : public PushNotificationProcessor::Host
{
public:
    explicit PushProcessorHost(Context& context) noexcept : mContext(context) {}

    qor::string findAccountIdBySelector(qor::array_const_ref<char> selector) override;
    void reportPushNotification(qor::array_const_ref<char> accountId, const qor::json::dict& summary) override;
    void cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId) override;
    void cancelPushedCallAsMissed(const qor::string& pushId) override;
    void setCallEventsListener(CallEventsListener listener) override;
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle>
    requestExternalProvisioning(qor::array_const_ref<char> selector, ProvisioningCompletion done) override;
    bool startReprovisioning(qor::callback<void()> done) override;
    qor::shared_ptr<Translations::TranslationService> translations() override;

private:
    Context& mContext;
};
} // namespace Softphone
