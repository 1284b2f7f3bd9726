// What every push processor does whatever way a push travelled: classifying the payload, dispatching it to its handler,
// merging the handlers' partial results into one completion, reporting a summary of the push to its account, and
// turning missed calls into history entries presented once.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "PushNotification/PushNotification_CustomTextMessage.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Event.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Host.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Processor.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "PushToken/PushToken_TokenSet.h"
#include "Softphone/Softphone_WeakListenerList.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <map>
#include <string>

namespace Softphone
{
class Engine;
}

namespace Softphone::PushNotificationProcessor
{
class Base;

using Completion = qor::callback<void(Base& processor, const PushNotificationCompletionInfo& info)>;

// One push while its handlers work: the handles of the asynchronous ones under their kinds and the best result so far.
// Main thread; shared by the processor's collection and the caller's handle.
class PushSharedData final : public MultiHandleCollection<Event::Type, Base, Completion>
{
public:
    using MultiHandleCollection::MultiHandleCollection;

    void report() override;
    void complete() override;

    PushNotificationCompletionInfo result;
};

// One reprovisioning push: the provisioning run of its account once the context's checks are done. Main thread;
// shared like every record.
class UpdateProvisioningSharedData final : public SharedData<Base, Completion>
{
public:
    using SharedData::SharedData;

    void cancel() override;

    qor::auto_ptr<CancelableHandle> provisioning;
};

// The processor core; the relay and direct processors derive from it and supply the handlers that depend on the relay.
// Runs on the engine's main thread; the engine context owns the one it makes, for the engine's life.
class Base : public Processor
{
public:
    using CallEvents = qor::array<Call::CallEventPointer>;
    using MissedCallsObserver = qor::callback<void(const CallEvents& calls)>;
    using PushObserver = qor::callback<void(const qor::xml::tree& payload, const qor::stable_string& selector)>;
    using ParseResultListeners = Softphone::WeakListenerList<const PushMessageVariantParseResult&>;
    using ParseResultListener = ParseResultListeners::Listener;

    // "pnpNuvel" for the relay processor, "pnpDirect" for the direct one. Takes the agents' missed calls and watches
    // the context's calls for those missed here.
    Base(Softphone::Engine& engine, Host& host, qor::array_const_ref<char> typeName);
    ~Base() override;

    const qor::string& typeName() const noexcept { return mTypeName; }

    // The entry of every push. Empty when no completion will come: the push was done at once (a custom message,
    // which completes before this returns) or nothing was done; otherwise `done` runs once on a later turn. The
    // usage is not looked at.
    virtual qor::auto_ptr<CancelableHandle> handlePushNotification(const qor::xml::tree& payload,
                                                                   PushToken::Usage usage, Completion done);
    // Presents the calls that were not presented before to the missed-call observers.
    virtual void handleMissedCalls(const qor::string& accountId, const CallEvents& calls);
    virtual void onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state);
    // The history's missed-call event of the push call id, made and stored when there is none. `time` counts seconds
    // from 2001-01-01 UTC, 0 for none; `alreadyTracked` tells whether one with the id was in the history.
    virtual Call::CallEventPointer makeMissedCallEvent(const qor::string& callId, const qor::string& displayName,
                                                       const qor::string& remote, int64_t time,
                                                       const qor::string& accountId, bool& alreadyTracked);
    // A call that the application heard of by a notification: its missed-call event as made above, presented to the
    // missed-call observers unless it was tracked already.
    virtual Call::CallEventPointer trackCall(const qor::string& callId, const qor::string& displayName,
                                             const qor::string& remote, int64_t time, const qor::string& accountId,
                                             bool& alreadyTracked);

    // Observers with `first` set are called before the others; one entry per owner.
    void addMissedCallsObserver(const void* owner, MissedCallsObserver observer, bool first);
    void removeMissedCallsObserver(const void* owner);
    void addPushObserver(const void* owner, PushObserver observer);
    void removePushObserver(const void* owner);
    // Hears every custom message parsed; the token keeps the listener registered while it is held.
    qor::handle2 addMessageObserver(ParseResultListener listener);
    void rememberCallEvent(const qor::string& key, Call::CallEventPointer event) override;

    RequestCollection<PushSharedData>& pushRequests() noexcept { return mPushRequests; }
    RequestCollection<UpdateProvisioningSharedData>& reprovisioningRequests() noexcept
    {
        return mReprovisioningRequests;
    }

protected:
    // The kinds' handlers: the synchronous ones answer whether they did something, the asynchronous ones give the
    // handle of what they started (empty for nothing) and call `done` once or drop it.
    virtual bool handlePushNotificationForCall(const qor::xml::tree& payload, const qor::stable_string& selector,
                                               const qor::dialable_address& remote,
                                               const qor::stable_string& media) = 0;
    virtual qor::auto_ptr<CancelableHandle> handlePushNotificationForMessage(const qor::xml::tree& payload,
                                                                             const qor::stable_string& selector,
                                                                             Completion done) = 0;
    virtual bool handlePushNotificationForVoiceMail(const qor::xml::tree& payload,
                                                    const qor::stable_string& selector) = 0;
    virtual qor::auto_ptr<CancelableHandle> handlePushNotificationForPushTest(const qor::xml::tree& payload,
                                                                              const qor::stable_string& selector,
                                                                              const qor::stable_string& pushId,
                                                                              Completion done) = 0;
    virtual bool handlePushNotificationForNewSmartContact(const qor::xml::tree& payload,
                                                          const qor::stable_string& notice);
    virtual bool handlePushNotificationForMissedCall(const qor::xml::tree& payload);
    virtual bool handlePushNotificationForAnsweredElsewhere(const qor::xml::tree& payload);
    virtual qor::auto_ptr<CancelableHandle> handlePushNotificationForAboutToExpire(const qor::xml::tree& payload,
                                                                                   const qor::stable_string& selector,
                                                                                   Completion done) = 0;
    virtual bool handlePushNotificationForOther(const qor::xml::tree& payload) = 0;
    virtual qor::auto_ptr<CancelableHandle> handlePushNotificationForReprovisioning(const qor::stable_string& selector,
                                                                                    Completion done);

    Softphone::Engine& mEngine;
    Host& mHost;

private:
    struct MissedCallsEntry
    {
        const void* owner;
        MissedCallsObserver observer;
        int32_t order;
    };
    struct PushObserverEntry
    {
        const void* owner;
        PushObserver observer;
    };

    void handleJson(const qor::xml::tree& payload, Completion& done);
    void reportPush(const qor::xml::tree& payload, Event::Type type);
    void runCommand(const qor::xml::tree& payload, PushSharedData& record);
    Completion kindCompletion(int32_t id, Event::Type type);
    void kindCompleted(int32_t id, Event::Type type, const PushNotificationCompletionInfo& info);
    bool startAccountProvisioning(const qor::string& selector, int32_t id);
    void provisioningDone(int32_t id, Softphone::Provisioning::Result result);
    Call::CallEventPointer findPushedCall(const qor::string& callId);

    ParseResultListeners mParseResultListeners;
    qor::string mTypeName;
    std::map<std::string, uint32_t> mKnownPushCalls;
    qor::array<MissedCallsEntry> mMissedCallsObservers;
    qor::array<PushObserverEntry> mPushObservers;
    RequestCollection<PushSharedData> mPushRequests;
    RequestCollection<UpdateProvisioningSharedData> mReprovisioningRequests;
};
} // namespace Softphone::PushNotificationProcessor
