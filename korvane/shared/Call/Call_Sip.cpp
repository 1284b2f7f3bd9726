#include "Call/Call_Sip.h"

#include "Call/Call_PhoneState.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
Softphone::EventHistory::RemoteUser remoteUserOf(const ::Sip::UriParts& address)
{
    ::Sip::UriParts generic;
    generic.scheme = address.scheme;
    generic.userName = address.userName;
    generic.domain = address.domain;
    generic.domainPort = address.domainPort;
    Softphone::EventHistory::RemoteUser user;
    user.transportUri = generic.toText("sip");
    user.genericUri = user.transportUri;
    user.displayName = address.userDisplayName;
    return user;
}

void hangUpPhoneCall(Siphone::Call<Siphone::Sip>& call, qor::array_const_ref<char> reason)
{
    call.setHangUpWarning(::Sip::Warning(reason));
    call.terminate(Siphone::TerminationReason::Terminated);
}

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

const ::Sip::UriParts* Sip::remoteIdentity() const
{
    return &mCall->remoteParty();
}

void Sip::hangup(qor::array_const_ref<char> reason)
{
    hangUpPhoneCall(*mCall, reason);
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

const ::Sip::UriParts* SipDelayed::remoteIdentity() const
{
    return mCall ? &mCall->remoteParty() : nullptr;
}
} // namespace Call
