// The badge feeds of the engine: missed calls from the calls and the missed-call pushes, the unread total of the
// history, and the badges that pushes carry.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "Softphone/Softphone_Badges.h"
#include "core/qor_array_ref.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

namespace Call
{
class Repository;
}

namespace Softphone::EventHistory
{
class Storage;
}

namespace Softphone
{
// Registers with the parts given (each may be missing) on construction and removes every registration when
// destroyed. Made by the engine context's createBadgeAggregator right after the manager, and owned by the context,
// whose manager, calls and history outlive it; the push processor may be replaced meanwhile. Main thread.
class EngineBadgeAggregator final : public BadgeAggregator, public qor::enable_handle2_disposer
{
public:
    EngineBadgeAggregator(BadgeManager& manager, const qor::shared_ptr<PushNotificationProcessor::Processor>& processor,
                          Call::Repository* calls, EventHistory::Storage* history);
    ~EngineBadgeAggregator() override;

    // A call that was rejected, though not by the user, counts as missed.
    void onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state);
    void onMissedCalls(const PushNotificationProcessor::Base::CallEvents& events);
    // Counts one missed call of the account; a call with a push call id counts once however often it comes.
    void addMissedCall(const qor::string& subchannel, const qor::string& id);

private:
    // Sets "msgs" to the unread total of every stream but the calls' legacy one.
    void onStreamChanged(qor::array_const_ref<char> streamKey);

    BadgeManager& mManager;
    // The processor it registered with, which ends every registration with it when it goes first.
    qor::weak_ptr<PushNotificationProcessor::Processor> mProcessor;
    Call::Repository* mCalls;
    EventHistory::Storage* mHistory;
};
} // namespace Softphone
