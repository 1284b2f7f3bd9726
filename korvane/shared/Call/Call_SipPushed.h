// The engine call of a pushed call: it rings before its INVITE arrives and then drives the SIP call joined to it.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Sip.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "sipua/Sip_Settings.h"

#include <cstdint>

namespace Call
{
// The engine call of a pushed call: it rings before its INVITE arrives and then drives the SIP call joined to it. Runs
// on the engine's loop thread; the push part of the account's agent keeps it until the repository takes it.
class SipPushed : public Base
{
public:
    // `waitingState` is what the call reports until it has a SIP call.
    SipPushed(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type waitingState,
              qor::string agentId, qor::string accountId, qor::string media);
    ~SipPushed() override;

    State::Type state() const override;
    const qor::string& accountId() const override { return mAccountId; }
    SipPushed* asSipPushed() override { return this; }
    const SipPushed* asSipPushed() const override { return this; }
    // Ends the SIP call, or, while there is none, the placeholder itself.
    bool hangup(qor::array_const_ref<char> reason) override;

    // From then on the call reads IncomingAnsweredElsewhere or IncomingMissed.
    bool markAnsweredElsewhere();
    bool markMissed();
    // True until a SIP call is joined.
    bool isWaiting() const noexcept { return !mCall; }
    void setIncomingCall(qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> call);
    // Stores "rejectReason" on the event and refuses the SIP call, if any.
    void reject(int32_t code, qor::array_const_ref<char> reason);
    // The call model answers after the delay.
    void scheduleAutoAnswer(int32_t seconds) { mAutoAnswerSeconds = seconds; }
    const qor::optional<int32_t>& autoAnswerSeconds() const noexcept { return mAutoAnswerSeconds; }
    // The call model forwards the call there.
    void forwardTo(::Sip::UriParts target) { mForwardTarget = std::move(target); }
    const qor::optional<::Sip::UriParts>& forwardTarget() const noexcept { return mForwardTarget; }

    ::Siphone::Call<::Siphone::Sip>* siphoneCall() const noexcept { return mCall.get(); }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    // None while it waits.
    const ::Sip::UriParts* remoteIdentity() const override;
    const qor::string& agentId() const noexcept { return mAgentId; }
    const qor::string& media() const noexcept { return mMedia; }

private:
    CallEventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
    State::Type mWaitingState;
    qor::string mAgentId;
    qor::string mAccountId;
    qor::string mMedia;
    qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> mCall;
    // Set by the marks, and by an end before any SIP call.
    qor::optional<State::Type> mFinalState;
    qor::optional<int32_t> mAutoAnswerSeconds;
    qor::optional<::Sip::UriParts> mForwardTarget;
};
} // namespace Call
