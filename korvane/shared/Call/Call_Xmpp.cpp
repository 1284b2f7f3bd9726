#include "Call/Call_Xmpp.h"

#include "Call/Call_PhoneState.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <utility>

namespace Call
{
Xmpp::Xmpp(qor::auto_ptr<Siphone::Call<Siphone::Xmpp>> call, CallEventPointer event,
           Softphone::EventHistory::Storage* storage, bool incoming)
    : mCall(std::move(call)), mEvent(std::move(event)), mStorage(storage), mIncoming(incoming)
{
}

Xmpp::~Xmpp() = default;

State::Type Xmpp::state() const
{
    return stateOfPhoneCall(mCall->callState());
}
} // namespace Call
