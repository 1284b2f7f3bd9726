// The engine calls of a SIP account: an outgoing call of its phone user agent, and one that waits for the
// account's registration.
#pragma once

#include "Call/Call_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

namespace Siphone
{
struct Sip;
template <typename Protocol>
class Call;
} // namespace Siphone
namespace Softphone::EventHistory
{
class Storage;
}
namespace Sip
{
struct UriParts;
}

namespace Call
{
using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;

// The party of a SIP address: its generic URI (scheme, user, host and port) and its display name.
Softphone::EventHistory::RemoteUser remoteUserOf(const ::Sip::UriParts& address);
// Ends the phone call with the reason as its warning.
void hangUpPhoneCall(Siphone::Call<Siphone::Sip>& call, qor::array_const_ref<char> reason);

// An engine call over a SIP call of the account's phone user agent, with the call's history event. Runs on the engine's
// loop thread; the call repository owns it once the agent has handed it over.
class Sip : public Base
{
public:
    Sip(qor::auto_ptr<Siphone::Call<Siphone::Sip>> call, CallEventPointer event,
        Softphone::EventHistory::Storage* storage);
    ~Sip() override;

    // The phone call's state in the engine's terms.
    State::Type state() const override;
    const qor::string& accountId() const override { return mEvent->accountId; }
    void hangup(qor::array_const_ref<char> reason) override;

    Siphone::Call<Siphone::Sip>& siphoneCall() const noexcept { return *mCall; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }
    const ::Sip::UriParts* remoteIdentity() const override;

private:
    qor::auto_ptr<Siphone::Call<Siphone::Sip>> mCall;
    CallEventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
};

// A call that waits for the account's registration: Trying until the registration settles it, unless its state is set
// before. Runs on the engine's loop thread; owned like every engine call, by the repository or by the agent that made
// it.
class SipDelayed : public Base
{
public:
    // `finished` is posted with `owner` when the call goes, so that the owner's end cancels it.
    SipDelayed(CallEventPointer event, qor::callback<void()> finished, const void* owner);
    ~SipDelayed() override;

    // The phone call's state once it has one.
    State::Type state() const override;
    const qor::string& accountId() const override { return mEvent->accountId; }
    void setState(State::Type state) noexcept { mState = state; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    // The registration came: the phone call made for it now carries the call.
    void setCall(qor::auto_ptr<Siphone::Call<Siphone::Sip>> call);
    Siphone::Call<Siphone::Sip>* siphoneCall() const noexcept { return mCall.get(); }
    // None while it waits.
    const ::Sip::UriParts* remoteIdentity() const override;

private:
    CallEventPointer mEvent;
    qor::auto_ptr<Siphone::Call<Siphone::Sip>> mCall;
    qor::callback<void()> mFinished;
    const void* mOwner;
    State::Type mState = State::Trying;
};
} // namespace Call
