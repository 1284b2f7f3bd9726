// The push processor of pushes that reach the device without the push relay: a call push goes to the account's own
// agent, a message push makes its transport fetch, and accounts can be kept registered for the next push.
#pragma once

#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::PushNotificationProcessor
{
class Direct;

// One request to keep the push accounts registered in the background: their registrations under the accounts'
// indexes and whether one succeeded. Main thread; shared by the processor's requests and the caller's handle.
class BackgroundRegistrationSharedData final : public MultiHandleCollection<int32_t, Direct, Completion>
{
public:
    using MultiHandleCollection::MultiHandleCollection;

    void report() override;
    void complete() override;

    PushNotificationCompletionInfo result;
};

// The direct processor, made by the engine context while "nuvelDisabled" is on. Main thread; the context owns it for
// the engine's life, beside its host.
class Direct : public Base
{
public:
    Direct(Softphone::Engine& engine, Host& host);
    ~Direct() override;

    // Keeps the selector's account registered in the background; `done` hears NewData once it registered, Failed
    // when it did not. Empty, `done` dropped, for no account.
    virtual qor::auto_ptr<CancelableHandle> makeAccountRegisterInBackgroundForNext(const qor::string& selector,
                                                                                   int32_t secondsRegistered,
                                                                                   int32_t secondsWindow,
                                                                                   Completion done);
    // The same for every enabled account that takes its calls by push; `done` hears once, after the last one, NewData
    // when one registered. Empty, `done` dropped, when none could start.
    virtual qor::auto_ptr<CancelableHandle>
    makePushAccountsRegisterInBackgroundForNext(int32_t secondsRegistered, int32_t secondsWindow, Completion done);

    RequestCollection<BackgroundRegistrationSharedData>& backgroundRequests() noexcept { return mBackgroundRequests; }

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
    void accountRegistered(int32_t id, int32_t index, bool registered);

    // What the agents' late answers check, since they may outlive the processor.
    qor::shared_ptr<Direct*> mLiveness;
    RequestCollection<BackgroundRegistrationSharedData> mBackgroundRequests;
};
} // namespace Softphone::PushNotificationProcessor
