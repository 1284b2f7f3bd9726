// What the push processor asks of the registration agents and the product, which lie above it.
#pragma once

#include "Call/Call_Base.h"
#include "Messaging/Messaging_Incoming.h"
#include "Provisioning/Provisioning_Result.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "Translations/Translations_Service.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace Registrator
{
struct Account;
}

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
    using FetchCompletion = Messaging::IncomingTransport::Base::FetchCompletion;
    // Whether the relay handed its waiting messages over, and how many.
    using CollectCompletion = qor::callback<void(bool delivered, int32_t count)>;
    using OutcomeCompletion = qor::callback<void(const PushNotificationCompletionInfo& info)>;
    using SelectorListener = qor::callback<void(const qor::string& selector)>;

    // A voicemail summary pushed for an account.
    struct VoicemailStatus
    {
        int32_t newMessages = 0;
        int32_t oldMessages = 0;
        bool messagesWaiting = false;
        qor::string account;
    };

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

    // The account's push agent collects the call that the relay holds; the account id, empty for none.
    virtual qor::string collectPushedCall(qor::array_const_ref<char> selector, const qor::string& remote,
                                          const qor::string& media, const qor::string& displayName,
                                          const qor::string& pushId) = 0;
    // The account's own agent, found by id or selector, announces the pushed call; the account id, empty for none.
    virtual qor::string announcePushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& remote,
                                           const qor::string& media, const qor::string& displayName,
                                           const qor::string& pushId) = 0;
    // Each of these is empty, its completion dropped, when no account or part of it can start.
    virtual qor::auto_ptr<CancelableHandle> fetchMessages(qor::array_const_ref<char> selector,
                                                          FetchCompletion done) = 0;
    virtual qor::auto_ptr<CancelableHandle> collectRelayMessages(qor::array_const_ref<char> selector,
                                                                 CollectCompletion done) = 0;
    virtual qor::auto_ptr<CancelableHandle> renewRelayRegistration(qor::array_const_ref<char> selector,
                                                                   OutcomeCompletion done) = 0;
    virtual qor::auto_ptr<CancelableHandle> reportPushTest(qor::array_const_ref<char> selector,
                                                           const qor::string& pushId, OutcomeCompletion done) = 0;
    // Stores the summary with the account; the account id, empty for none.
    virtual qor::string setVoicemail(qor::array_const_ref<char> selector, const VoicemailStatus& status) = 0;
    // The next missed call that the relay reported for the account; null when none is left.
    virtual Call::CallEventPointer takeRelayMissedCall(qor::array_const_ref<char> selector) = 0;
    // The relay's notices of missed calls and of waiting messages, by selector; empty listeners to stop.
    virtual void setRelayListeners(SelectorListener missedCalls, SelectorListener messages) = 0;

    // The account of the agent under the id, or null.
    virtual const Registrator::Account* findAccount(qor::array_const_ref<char> accountId) = 0;
    // Keeps the account registered in the background for a while; the completion hears whether it registered.
    virtual qor::auto_ptr<CancelableHandle> registerInBackground(const qor::string& accountId,
                                                                 int32_t secondsRegistered, int32_t secondsWindow,
                                                                 qor::callback<void(bool)> done) = 0;
    // The agents follow the accounts, and the background requests with them.
    virtual void updateAgents() = 0;
};
} // namespace Softphone::PushNotificationProcessor
