// The engine SIP calls that wait for their protocol call: the call that waits for its account's registration, and
// the base it shares with the pushed call.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Sip.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace Softphone::EventHistory
{
class Storage;
}
namespace Tone
{
class Generator;
}

namespace Call
{
// An engine SIP call that its agent completes later: a placeholder until the agent hands it a protocol call or sets
// what it reports. While it waits, hold only marks it held: the source is dropped and the call, once placed, is not
// held. When it goes it tells its owner, so that the owner's agent looks at its registration again. Runs on the
// engine's loop thread; owned like every engine call, by the repository or by the agent that made it.
class SipDelayedBase : public Sip
{
public:
    // `finished` is posted with `owner` when the call goes, so that the owner's end cancels it; empty for none.
    SipDelayedBase(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial,
                   bool incoming, qor::string agentId, qor::string accountId, qor::callback<void()> finished = {},
                   const void* owner = nullptr);
    ~SipDelayedBase() override;

    bool hold(qor::auto_ptr<ToneGenerator::Base> source) override;
    bool unhold() override;
    // Both held at first; with a protocol call its states, kept for when it is gone.
    HoldStates holdStates() const override;
    // What the waiting call reports from now on, reported at once; a call no longer waiting keeps its state.
    virtual void setPlaceholderState(State::Type state);

private:
    mutable HoldStates mWaitingHoldStates{HoldStates::held, HoldStates::held};
    qor::callback<void()> mFinished;
    const void* mOwner;
};

// An outgoing call on an account that must register first: it shows Trying until the registration settles it.
// Runs on the engine's loop thread; owned like every engine call, by the repository or by the agent that made it.
class SipDelayed final : public SipDelayedBase
{
public:
    // `finished` is posted with `owner` when the call goes, so that the owner's end cancels it.
    SipDelayed(CallEventPointer event, Softphone::EventHistory::Storage* storage, qor::callback<void()> finished,
               const void* owner);
    ~SipDelayed() override;

    SipDelayed* asSipDelayed() noexcept override { return this; }
    const SipDelayed* asSipDelayed() const noexcept override { return this; }
};
} // namespace Call
