// What the push processor asks of the registration agents and the product, which lie above it.
#pragma once

#include "Call/Call_Base.h"
#include "Provisioning/Provisioning_Result.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "Translations/Translations_Service.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace Softphone::PushNotificationProcessor
{
// The agents' and the product's side of the processor; each answers its empty value when it has nothing to ask.
// Called on the engine's main thread; the engine context implements it and outlives its processor.
class Host
{
public:
    using CallEventsListener =
        qor::callback<void(const qor::string& accountId, const qor::array<Call::CallEventPointer>&)>;
    using ProvisioningCompletion = qor::callback<void(Softphone::Provisioning::Result)>;

    virtual ~Host() = default;

    // The account id of the agent whose selector begins with the text; empty for none.
    virtual qor::string findAccountIdBySelector(qor::array_const_ref<char> selector) = 0;
    // Hands a push's summary to the account's push-notification reporter.
    virtual void reportPushNotification(qor::array_const_ref<char> accountId, const qor::json::dict& summary) = 0;
    virtual void cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId) = 0;
    virtual void cancelPushedCallAsMissed(const qor::string& pushId) = 0;
    // The agents' missed calls go to the listener; the last one set wins.
    virtual void setCallEventsListener(CallEventsListener listener) = 0;
    // The account's provisioning run; empty, the completion dropped, when none starts.
    virtual qor::auto_ptr<CancelableHandle> requestExternalProvisioning(qor::array_const_ref<char> selector,
                                                                        ProvisioningCompletion done) = 0;
    // The product's reprovisioning checks; false, `done` dropped, when it has none.
    virtual bool startReprovisioning(qor::callback<void()> done) = 0;
    // The process's translations, or null.
    virtual qor::shared_ptr<Translations::TranslationService> translations() = 0;
};
} // namespace Softphone::PushNotificationProcessor
