/*
 * Lets an engine SIP call answer hold requests and report a state while its protocol call is still
 * to come. The hold methods look at mCall first: with one they pass the work to Sip, without one
 * they work on mWaitingHoldStates alone. The destructor posts the owner's notice.
 */
#include "Call/Call_SipDelayedBase.h"

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
SipDelayedBase::SipDelayedBase(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial,
                               bool incoming, qor::string agentId, qor::string accountId,
                               qor::callback<void()> finished, const void* owner)
    : Sip(std::move(event), storage, initial, incoming, std::move(agentId), std::move(accountId)),
      mFinished(std::move(finished)),
      mOwner(owner)
{
}

SipDelayedBase::~SipDelayedBase()
{
    // The message takes the callback over, so it needs nothing of the call being destroyed.
    if (!mFinished.empty())
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(mFinished)), 0,
                                qor::message::dispatcher::immediate, mOwner, nullptr);
}

bool SipDelayedBase::hold(qor::auto_ptr<ToneGenerator::Base> source)
{
    if (mCall)
        return Sip::hold(std::move(source));
    mWaitingHoldStates.local = HoldStates::held;
    return true;
}

bool SipDelayedBase::unhold()
{
    if (mCall)
        return Sip::unhold();
    mWaitingHoldStates.local = HoldStates::active;
    return true;
}

HoldStates SipDelayedBase::holdStates() const
{
    // Only this reading refreshes the copy, so once the protocol call is gone the answer is what
    // the last reading saw.
    if (mCall)
        mWaitingHoldStates = Sip::holdStates();
    return mWaitingHoldStates;
}

void SipDelayedBase::setPlaceholderState(State::Type state)
{
    // Without this return a call no longer waiting would still send a state notice.
    if (!isPlaceholder())
        return;
    Sip::setPlaceholderState(state);
    notifyStateChanged(QOR_LOCATION);
}

// The event is copied to the base, not moved, because the same argument list reads its accountId
// and the order of evaluation is unspecified.
SipDelayed::SipDelayed(CallEventPointer event, Softphone::EventHistory::Storage* storage,
                       qor::callback<void()> finished, const void* owner)
    : SipDelayedBase(event, storage, State::Trying, false, event ? event->accountId : qor::string(),
                     event ? event->accountId : qor::string(), std::move(finished), owner)
{
}

SipDelayed::~SipDelayed() = default;
} // namespace Call
