// The push processor of pushes that come through the push relay: each kind has the account collect what the relay
// holds for it.
#pragma once

#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

namespace Softphone::PushNotificationProcessor
{
class Nuvel;

// One message push while the transport's fetch ("transport") and the relay's collection ("nuvel") run, with the
// better of their results so far. Main thread; shared by the processor's pickups and the push's handle.
class PickupMessagesSharedData final : public MultiHandleCollection<qor::string, Nuvel, Completion>
{
public:
    using MultiHandleCollection::MultiHandleCollection;

    void report() override;
    void complete() override;

    PushNotificationCompletionInfo result;
};

// The relay processor, made by the engine context unless "nuvelDisabled" is on. Main thread; the context owns it for
// the engine's life, beside its host.
class Nuvel : public Base
{
public:
    using PushTestObserver = qor::callback<void(const qor::string& accountId)>;

    // Listens to the relay's missed-call and waiting-message notices through the host.
    Nuvel(Softphone::Engine& engine, Host& host);
    ~Nuvel() override;

    // Hears the account id of every push test, empty for an unknown selector; an empty observer stops it.
    void setPushTestObserver(PushTestObserver observer);

    // The relay reported missed calls for the account: all of them go to the missed-call handling at once.
    virtual void onNuvelMissedCalls(const qor::string& selector);
    // The relay holds messages of the account: they are collected without a completion.
    virtual void collectNuvelMessages(const qor::string& selector);

    RequestCollection<PickupMessagesSharedData>& messagePickups() noexcept { return mMessagePickups; }

protected:
    bool handlePushNotificationForCall(const qor::xml::tree& payload, const qor::stable_string& selector,
                                       const qor::dialable_address& remote, const qor::stable_string& media) override;
    qor::auto_ptr<CancelableHandle> handlePushNotificationForMessage(const qor::xml::tree& payload,
                                                                     const qor::stable_string& selector,
                                                                     Completion done) override;
    bool handlePushNotificationForVoiceMail(const qor::xml::tree& payload, const qor::stable_string& selector) override;
    qor::auto_ptr<CancelableHandle> handlePushNotificationForPushTest(const qor::xml::tree& payload,
                                                                      const qor::stable_string& selector,
                                                                      const qor::stable_string& pushId,
                                                                      Completion done) override;
    qor::auto_ptr<CancelableHandle> handlePushNotificationForAboutToExpire(const qor::xml::tree& payload,
                                                                           const qor::stable_string& selector,
                                                                           Completion done) override;
    bool handlePushNotificationForOther(const qor::xml::tree& payload) override;

private:
    void pickupDone(int32_t id, const char* key, int32_t result);
    // `done` for the relay's answer, reaching nothing once the processor is gone.
    Host::OutcomeCompletion relayed(Completion done);

    qor::shared_ptr<Nuvel*> mLiveness;
    PushTestObserver mPushTestObserver;
    RequestCollection<PickupMessagesSharedData> mMessagePickups;
};
} // namespace Softphone::PushNotificationProcessor
