#include "Call/Call_Xmpp.h"

#include "siphone/Siphone_Call_Xmpp.h"

#include <utility>

namespace Call
{
namespace Phone
{
// Jingle carries no reason for a cancellation: only a session the XMPP client saw accepted elsewhere reads so.
State::Type missedState(const XmppCall& call)
{
    const ::Xmpp::IncomingCall* incoming = call.incomingCall();
    return incoming && incoming->mState == ::Xmpp::IncomingCall::Accepted ? State::IncomingAnsweredElsewhere
                                                                          : State::IncomingMissed;
}

// Nor status codes.
qor::string finalResponseCode(const XmppCall&)
{
    return {};
}

void accept(XmppCall& call, uint32_t media, qor::xml::trees)
{
    call.acceptIncoming(Rtp::HoldState::Active, media);
}

// A Jingle session is declined as busy, whatever the SIP code would have been.
void reject(XmppCall& call, qor::array_const_ref<char>, qor::array_const_ref<char>, const ::Sip::Warning&,
            const qor::xml::trees&)
{
    call.rejectBusy();
}

void rejectNotAcceptable(XmppCall& call, const ::Sip::Warning&)
{
    call.rejectNotAcceptable();
}

void ring(XmppCall& call)
{
    call.ringing();
}

void end(qor::auto_ptr<XmppCall> call, const ::Sip::Warning&)
{
    if (call)
        call->terminate(::Siphone::TerminationReason::Terminated);
}
} // namespace Phone

Xmpp::Xmpp(qor::auto_ptr<::Siphone::Call<::Siphone::Xmpp>> call, CallEventPointer event,
           Softphone::EventHistory::Storage* storage, bool incoming)
    : Siphone(std::move(call), std::move(event), storage, incoming)
{
    copyRemoteAddress();
}

Xmpp::~Xmpp() = default;

void Xmpp::notifyStateChanged(qor::location where)
{
    copyRemoteAddress();
    Siphone::notifyStateChanged(where);
}

void Xmpp::copyRemoteAddress()
{
    if (!mCall)
        return;
    const ::Xmpp::Jid& peer = mCall->remoteParty();
    mRemoteAddress.node = peer.node;
    mRemoteAddress.domain = peer.domain;
    mRemoteAddress.resource = peer.resource;
}
} // namespace Call
