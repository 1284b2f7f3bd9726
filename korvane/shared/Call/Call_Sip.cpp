#include "Call/Call_Sip.h"

#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
Sip::Sip(qor::auto_ptr<Siphone::Call<Siphone::Sip>> call, CallEventPointer event,
         Softphone::EventHistory::Storage* storage)
    : mCall(std::move(call)), mEvent(std::move(event)), mStorage(storage)
{
}

Sip::~Sip() = default;

State::Type Sip::state() const
{
    using Phone = Siphone::Private::BasicCall::State;
    switch (mCall->callState()) {
    case Phone::IncomingActive:
        return State::IncomingRinging;
    case Phone::IncomingActiveStartingEarlySession:
    case Phone::IncomingActiveWithEarlySession:
        return State::IncomingTrying;
    case Phone::IncomingRejected:
        return State::IncomingRejected;
    case Phone::IncomingMissed:
        return State::IncomingMissed;
    case Phone::IncomingIgnored:
        return State::IncomingIgnored;
    case Phone::IncomingForwarded:
        return State::IncomingForwarded;
    case Phone::IncomingReplacedAnotherCall:
        return State::IncomingAnswered;
    case Phone::Trying:
        return State::Trying;
    case Phone::Ringing:
        return State::Ringing;
    case Phone::Established:
        return State::Established;
    case Phone::Terminated:
        return State::Terminated;
    case Phone::Unauthorized:
        return State::Unauthorized;
    case Phone::CalledPartyBusy:
        return State::Busy;
    case Phone::RedirectedToAlternativeService:
        return State::RedirectedToAlternativeService;
    case Phone::Error:
        break;
    }
    return State::Error;
}

SipDelayed::SipDelayed(CallEventPointer event, qor::callback<void()> finished, const void* owner)
    : mEvent(std::move(event)), mFinished(std::move(finished)), mOwner(owner)
{
}

SipDelayed::~SipDelayed()
{
    if (!mFinished.empty())
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(mFinished)), 0,
                                qor::message::dispatcher::immediate, mOwner, nullptr);
}
} // namespace Call
