#include "Call/Call_SipPushed.h"

#include "EventHistory/EventHistory_Storage.h"
#include "core/qor_integer_text.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
SipPushed::SipPushed(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type waitingState,
                     qor::string agentId, qor::string accountId, qor::string media)
    : mEvent(std::move(event)),
      mStorage(storage),
      mWaitingState(waitingState),
      mAgentId(std::move(agentId)),
      mAccountId(std::move(accountId)),
      mMedia(std::move(media))
{
}

SipPushed::~SipPushed() = default;

State::Type SipPushed::state() const
{
    if (mFinalState.has_value())
        return *mFinalState;
    return mCall ? Phone::stateOf(*mCall, true, false, false) : mWaitingState;
}

bool SipPushed::hangup(qor::array_const_ref<char> reason)
{
    if (mCall) {
        hangUpPhoneCall(*mCall, reason);
        return true;
    }
    if (mFinalState.has_value())
        return false;
    mFinalState = State::Terminated;
    return true;
}

bool SipPushed::markAnsweredElsewhere()
{
    mFinalState = State::IncomingAnsweredElsewhere;
    return true;
}

bool SipPushed::markMissed()
{
    mFinalState = State::IncomingMissed;
    return true;
}

void SipPushed::setIncomingCall(qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> call)
{
    mCall = std::move(call);
}

void SipPushed::reject(int32_t code, qor::array_const_ref<char> reason)
{
    mEvent->attributes.setText("rejectReason", reason);
    mEvent->markModified();
    if (mCall) {
        const qor::string status = qor::to_string(code);
        mCall->reject(status, reason, ::Sip::Warning(), {});
    } else if (!mFinalState.has_value()) {
        mFinalState = State::IncomingRejected;
    }
}

const ::Sip::UriParts* SipPushed::remoteIdentity() const
{
    return mCall ? &mCall->remoteParty() : nullptr;
}
} // namespace Call
