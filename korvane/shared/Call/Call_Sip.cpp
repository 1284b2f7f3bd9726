#include "Call/Call_Sip.h"

#include "Call/Call_PhoneState.h"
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
    return stateOfPhoneCall(mCall->callState());
}

SipDelayed::SipDelayed(CallEventPointer event, qor::callback<void()> finished, const void* owner)
    : mEvent(std::move(event)), mFinished(std::move(finished)), mOwner(owner)
{
}

SipDelayed::~SipDelayed()
{
    mCall.reset();
    if (!mFinished.empty())
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(mFinished)), 0,
                                qor::message::dispatcher::immediate, mOwner, nullptr);
}
State::Type SipDelayed::state() const
{
    return mCall ? stateOfPhoneCall(mCall->callState()) : mState;
}

void SipDelayed::setCall(qor::auto_ptr<Siphone::Call<Siphone::Sip>> call)
{
    mCall = std::move(call);
}
} // namespace Call
