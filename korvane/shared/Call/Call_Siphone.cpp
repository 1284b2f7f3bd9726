/*
 * Carries an engine call from placeholder to protocol call and on to its end. A placeholder
 * reports its stored state until setCall or setIncomingCall hands over the protocol call; from
 * then on state() maps the protocol call's state anew at each reading. The callbacks registered on
 * the protocol call bring its changes back as notices. Notices from the constructors go through
 * the loop, and the destructor cancels them.
 */
#include "Call/Call_Siphone.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_incident.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <utility>

namespace Call
{
namespace
{
void logError(qor::location where, qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_error(where); log.entry)
        log.message("!!! ERROR !!! ").message(text);
}

// The three states in which the protocol call still waits for our answer.
bool offered(::Siphone::CallState state) noexcept
{
    return state == ::Siphone::CallState::IncomingActive ||
           state == ::Siphone::CallState::IncomingActiveStartingEarlySession ||
           state == ::Siphone::CallState::IncomingActiveWithEarlySession;
}

// Maps the protocol states that SIP and XMPP share. The switch has no default, so Error and values
// outside the enumeration both end in State::Error.
template <typename ProtocolCall>
State::Type mappedState(const ProtocolCall& call, bool incoming, bool ignored, bool answered)
{
    using PhoneState = ::Siphone::CallState;
    switch (call.callState()) {
    case PhoneState::IncomingActive:
    case PhoneState::IncomingActiveStartingEarlySession:
    case PhoneState::IncomingActiveWithEarlySession:
        // The protocol call goes on being offered when the user ignores it, so only the flag can
        // tell the two apart.
        return ignored ? State::IncomingIgnored : State::IncomingRinging;
    case PhoneState::IncomingRejected:
        return State::IncomingRejected;
    case PhoneState::IncomingMissed:
        return Phone::missedState(call);
    case PhoneState::IncomingIgnored:
        return State::IncomingIgnored;
    case PhoneState::IncomingForwarded:
        return State::IncomingForwarded;
    case PhoneState::IncomingReplacedAnotherCall:
        return State::Unknown;
    case PhoneState::Trying:
        // Trying serves both directions: incoming and answered gives IncomingAnswered, incoming
        // and not yet answered IncomingTrying, and an outgoing call gives Trying whatever the
        // answered flag says.
        if (incoming)
            return answered ? State::IncomingAnswered : State::IncomingTrying;
        return State::Trying;
    case PhoneState::Ringing:
        return State::Ringing;
    case PhoneState::Established:
        return State::Established;
    case PhoneState::Terminated:
        return State::Terminated;
    case PhoneState::Unauthorized:
        return State::Unauthorized;
    case PhoneState::CalledPartyBusy:
        return State::Busy;
    case PhoneState::RedirectedToAlternativeService:
        return State::RedirectedToAlternativeService;
    case PhoneState::Error:
        break;
    }
    return State::Error;
}
} // namespace

namespace Phone
{
State::Type stateOf(const SipCall& call, bool incoming, bool ignored, bool answered)
{
    return mappedState(call, incoming, ignored, answered);
}

State::Type stateOf(const XmppCall& call, bool incoming, bool ignored, bool answered)
{
    // A Jingle refusal leaves the protocol call offered until it goes: the refusal shows on its incoming call.
    const ::Xmpp::IncomingCall* offer = call.incomingCall();
    // Tested before the mapping, which would still read the refused call as ringing or ignored.
    if (offered(call.callState()) && offer && offer->mState == ::Xmpp::IncomingCall::Rejected)
        return State::IncomingRejected;
    return mappedState(call, incoming, ignored, answered);
}
} // namespace Phone

template <typename Protocol>
Siphone<Protocol>::Siphone(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial,
                           bool incoming, qor::string agentId, qor::string accountId)
    : mEvent(std::move(event)),
      mStorage(storage),
      mAgentId(std::move(agentId)),
      mAccountId(std::move(accountId)),
      mIncoming(incoming),
      mLastState(initial),
      mPlaceholder(true),
      mPlaceholderState(initial)
{
    // Posted because a virtual call from a constructor would not reach the overrides of the
    // derived classes.
    postStateChanged(QOR_LOCATION);
}

// The call must not be null, as its state and media are read at once. Agent and account id both
// come from the event's accountId and stay empty without an event.
template <typename Protocol>
Siphone<Protocol>::Siphone(qor::auto_ptr<ProtocolCall> call, CallEventPointer event,
                           Softphone::EventHistory::Storage* storage, bool incoming)
    : mCall(std::move(call)),
      mEvent(std::move(event)),
      mStorage(storage),
      mIncoming(incoming),
      mLastState(State::Unknown),
      mPlaceholder(false),
      mPlaceholderState(State::Trying)
{
    if (mEvent) {
        mAgentId = mEvent->accountId;
        mAccountId = mEvent->accountId;
    }
    mLastState = state();
    DesiredMedia media;
    // Bit 2 is incoming video and bit 4 outgoing: a mask of 6 sets both attributes to "1", a mask
    // of 2 only "incomingVideo".
    media.incomingVideo = (mCall->mediaInEffect() & 2u) != 0;
    media.outgoingVideo = (mCall->mediaInEffect() & 4u) != 0;
    setMediaAttributes(media);
    // Not virtual here: the protocols' registrations follow with the first state change.
    Siphone::connectProtocolCallbacks();
    postStateChanged(QOR_LOCATION);
}

template <typename Protocol>
Siphone<Protocol>::~Siphone()
{
    // Posted notices hold a bare this, so they must go before the object does.
    mSender.cancel_all();
    if (mCall) {
        // A call nobody answered is refused here, so that the peer is not left waiting for a
        // reply.
        if (offered(mCall->callState()))
            Phone::rejectNotAcceptable(*mCall, ::Sip::Warning("Call object destroyed."));
        if (mCall->callState() != ::Siphone::CallState::Terminated)
            logError(QOR_LOCATION, "Siphone::~Siphone - mCall is not null, will be reset\n");
        // These callbacks also hold this; they are emptied first so that the protocol call cannot
        // reach a half-destroyed object while it goes.
        mCall->setStateCallback({});
        mCall->setSignallingChannelFilter({});
        mCall.reset();
    }
}

template <typename Protocol>
State::Type Siphone<Protocol>::state() const
{
    if (mCall)
        return Phone::stateOf(*mCall, mIncoming, mIgnored, mAnswered);
    // A placeholder that has been handed its call never becomes one again here, so losing that
    // call reads as Terminated.
    return mPlaceholder ? mPlaceholderState : State::Terminated;
}

template <typename Protocol>
bool Siphone<Protocol>::protocolCallOffered() const noexcept
{
    return mCall && offered(mCall->callState());
}

// Clearing mPlaceholder makes the hand-over a one-time step: a second setCall or setIncomingCall
// ends the call it is given and returns false.
template <typename Protocol>
void Siphone<Protocol>::takeCall(qor::auto_ptr<ProtocolCall> call)
{
    mPlaceholder = false;
    mCall = std::move(call);
}

template <typename Protocol>
bool Siphone<Protocol>::setCall(qor::auto_ptr<ProtocolCall> call)
{
    if (!mPlaceholder) {
        logError(QOR_LOCATION, "Siphone::setCall: got call but we were not expecting any\n");
        Phone::end(std::move(call), ::Sip::Warning());
        return false;
    }
    if (mCall)
        logError(QOR_LOCATION, "Siphone::setCall: replacing previous non-null call\n");
    takeCall(std::move(call));
    // The stored hold is carried out before the callbacks are connected, here and in
    // setIncomingCall.
    applyPendingMedia();
    connectProtocolCallbacks();
    return true;
}

template <typename Protocol>
bool Siphone<Protocol>::setIncomingCall(qor::auto_ptr<ProtocolCall> call)
{
    if (!mPlaceholder) {
        logError(QOR_LOCATION, "Siphone::setIncomingCall: got call but we were not expecting any\n");
        Phone::end(std::move(call), ::Sip::Warning());
        return false;
    }
    if (mCall)
        logError(QOR_LOCATION, "Siphone::setIncomingCall: replacing previous non-null incoming call\n");
    takeCall(std::move(call));
    // At most one stored answer is carried out, and refusal comes first: with both a reject and an
    // auto-answer pending, the call is rejected.
    if (mRejectPending) {
        Logging::log("rejecting delayed call\n");
        // The reason is read back from the event, since the placeholder keeps only who rejected;
        // without an event it is empty.
        rejectHere(mRejectByUser, mEvent ? mEvent->attributes.text("rejectReason") : qor::string());
    } else if (mAutoAnswerPending) {
        Logging::log("accepting call due to auto-answer of delayed call\n");
        acceptIncoming(mAutoAnswerMedia, {});
    } else if (mRingPending) {
        ring();
    }
    applyPendingMedia();
    connectProtocolCallbacks();
    // The stored answer ran before the callbacks were connected, so the state it led to is
    // reported here.
    notifyStateChanged(QOR_LOCATION);
    return true;
}

template <typename Protocol>
void Siphone<Protocol>::connectProtocolCallbacks()
{
    if (!mCall)
        return;
    mCall->setStateCallback(qor::callback<void()>([this] { notifyStateChanged(QOR_LOCATION); }));
    mCall->setHoldStateCallback(qor::callback<void()>([this] { notifyHoldStateChanged(); }));
    mCall->setMediaStatusCallback(qor::callback<void()>([this] { notifyMediaStatusChanged(); }));
    // The protocol call asks this on a network change, and the answer tells it whether to
    // renegotiate its media.
    mCall->setSignallingChannelFilter(qor::callback<bool(const Rtp::HintAddresses::SignallingChannel&)>(
        [this](const Rtp::HintAddresses::SignallingChannel& channel) { return decideNetworkChange(channel); }));
}

template <typename Protocol>
void Siphone<Protocol>::postStateChanged(qor::location where)
{
    // Sent through mSender, whose messages the destructor cancels, so the captured this is valid
    // whenever the notice runs.
    mSender.post(qor::make_fun_message(where, qor::callback<void()>([this, where] { notifyStateChanged(where); })));
}

template <typename Protocol>
void Siphone<Protocol>::setMediaAttributes(const DesiredMedia& media)
{
    if (!mEvent)
        return;
    mEvent->attributes.setText("incomingVideo", media.incomingVideo ? "1" : "0");
    mEvent->markModified();
    mEvent->attributes.setText("outgoingVideo", media.outgoingVideo ? "1" : "0");
    mEvent->markModified();
}

// The header declares both instances extern, so their code is generated here; a further protocol
// needs a line in both places.
template class Siphone<::Siphone::Sip>;
template class Siphone<::Siphone::Xmpp>;
} // namespace Call
