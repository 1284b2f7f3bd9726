/*
 * Carries a Jingle call between the XMPP signalling and the media session managed by the
 * DialogCall base. The signalling lives first in mIncoming, for a received session-initiate, and
 * then in mXmppCall once the call is accepted or placed. Both report changes by messages that run
 * a handler here, and the handlers turn the protocol state into base calls such as theirAnswer,
 * theirDialogOffer or terminate. In the other direction, the base drives the overrides that place,
 * accept, offer, answer and release. The two state handlers subscribe again before they act, so a
 * subscription has to be renewed wherever a handler is bypassed.
 */
#include "siphone/Siphone_Call_Xmpp.h"

#include "core/qor_incident.h"

namespace Siphone
{
namespace
{
using XmppState = ::Xmpp::Call::State;

// The message captures the bare call pointer and keeps nothing alive, so a subscription made with
// it has to end before the call does.
qor::auto_ptr<qor::message> run(Call<Xmpp>* call, void (Call<Xmpp>::*method)())
{
    return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([call, method] { (call->*method)(); }));
}
} // namespace

qor::auto_ptr<Rtp::Session> Call<Xmpp>::newSession(UserAgentPrivate<Xmpp>& agent, Rtp::Direction direction,
                                                   Rtp::HoldState hold, Rtp::MediaKinds media)
{
    // The session gets its own copy of the account's RTP settings, and each call of this method
    // uses up one call number.
    return qor::auto_ptr<Rtp::Session>(
        new Rtp::Session(agent.registry().rtp(), agent.registry().takeCallNumber(),
                         qor::auto_ptr<Rtp::Settings>(new Rtp::Settings(*agent.settings().rtp)), direction, hold, media,
                         nullptr, agent.origin()));
}

Call<Xmpp>::Call(UserAgentPrivate<Xmpp>& agent, ::Xmpp::Jid peer, Rtp::HoldState hold, Rtp::MediaKinds media)
    : DialogCall(agent.registry().dispatcher(), newSession(agent, Rtp::Direction::Outgoing, hold, media),
                 agent.origin(), "SiphoneXmppCall"),
      mAgent(agent),
      mPeer(std::move(peer))
{
    registered("Outgoing");
    // No signalling channel to wait for: the offer is made at once.
    startOutgoingOffer();
}

Call<Xmpp>::Call(UserAgentPrivate<Xmpp>& agent, qor::auto_ptr<::Xmpp::IncomingCall> incoming, Rtp::HoldState hold,
                 Rtp::MediaKinds media)
    : DialogCall(agent.registry().dispatcher(), newSession(agent, Rtp::Direction::Incoming, hold, media),
                 agent.origin(), "SiphoneXmppCall"),
      mAgent(agent),
      mIncoming(std::move(incoming))
{
    // Read through the member, because the parameter was emptied when it was moved into mIncoming.
    mPeer = mIncoming->mRemote;
    registered("Incoming");
    // Run once by hand: this makes the first subscription and also notices a session-initiate that
    // has already ended.
    incomingCallStateChanged();
}

Call<Xmpp>::~Call()
{
    logEvent("~Call");
    // Only an offer still unanswered is refused; one that was accepted, ended or ignored is no
    // longer pending.
    if (incomingPending())
        mIncoming->rejectBusy();
    // Dropped before the log entry, so the count leaves this call out: with two live calls it
    // reports 1.
    mRegistration = {};
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, incidentContext()); log.entry)
        log.message("Call<Xmpp>::~Call").attribute("Active Call Count", mAgent->registry().activeCallCount());
    mXmppCall.reset();
    if (mIncoming)
        mIncoming->stopNotifications();
    mIncoming.reset();
}

void Call<Xmpp>::registered(qor::array_const_ref<char> direction)
{
    mRegistration = mAgent->registry().add(Private::Shared::Kind::Xmpp, this);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, incidentContext()); log.entry)
        log.message("Call<Xmpp>::Call")
            .attribute("Direction", direction)
            .attribute("Active Call Count", mAgent->registry().activeCallCount());
}

qor::array_const_ref<char> Call<Xmpp>::state() const
{
    // An incoming call that is not yet accepted also reads "nullptr", since only keepXmppCall
    // fills mXmppCall.
    return mXmppCall ? ::Xmpp::Call::stateName(mXmppCall->mState) : qor::array_const_ref<char>("nullptr");
}

void Call<Xmpp>::error(ErrorList&) {}

bool Call<Xmpp>::incomingPending() const
{
    return mIncoming && mIncoming->mState == ::Xmpp::IncomingCall::Offered;
}

const Private::BasicCall::Description* Call<Xmpp>::incomingOffer() const
{
    // Null has two meanings here: no session-initiate is held, or the one held came without an
    // offer.
    return mIncoming ? mIncoming->mTheirOffer.get() : nullptr;
}

void Call<Xmpp>::subscribeIncoming()
{
    if (mIncoming)
        mIncoming->mStateNotifier.set(run(this, &Call<Xmpp>::incomingCallStateChanged));
}

void Call<Xmpp>::incomingCallStateChanged()
{
    if (!mIncoming)
        return;
    subscribeIncoming();
    logEvent("incomingCallStateChanged");
    // Our own refusals leave the call to the engine; a caller that hangs up first makes it a missed call.
    const int32_t now = int32_t(callState());
    // The test on now relies on the numeric order of State, so inserting or reordering values
    // there changes which ended calls count as missed.
    if (mIncoming->mState == ::Xmpp::IncomingCall::Ended && (now <= 2 || now == int32_t(State::Trying)))
        terminate(TerminationReason::IncomingMissed);
}

void Call<Xmpp>::keepXmppCall(qor::auto_ptr<::Xmpp::Call> call)
{
    mXmppCall = std::move(call);
    // Both accept and makeCall hand their result here, and a null one ends the call. Otherwise the
    // state handler runs at once, to subscribe and to act on a state already reached. It may
    // terminate the call, so callers do nothing afterwards.
    if (!mXmppCall)
        return terminate(TerminationReason::SignalingError);
    callStateChanged();
}

void Call<Xmpp>::callStateChanged()
{
    if (!mXmppCall)
        return;
    // Subscribed before the switch, because a branch below may end the call and leave mXmppCall
    // null.
    mXmppCall->notifyOnStateChange(run(this, &Call<Xmpp>::callStateChanged));
    logEvent("callStateChanged");
    switch (mXmppCall->mState) {
    case XmppState::Trying:
        if (callState() != State::Trying)
            terminate(TerminationReason::LogicError);
        break;
    case XmppState::Ringing:
        provisionalResponse(mXmppCall->mRemoteDescription.get(), false);
        break;
    case XmppState::Established:
        // Established can be reported more than once. Only the first report takes the peer's
        // answer; a later one just renews the offer subscription.
        if (callState() != State::Established)
            theirAnswer(mXmppCall->mRemoteDescription.get());
        // Tested again because theirAnswer may have failed and ended the call.
        if (callState() == State::Established && mXmppCall)
            subscribeTheirOffer();
        break;
    case XmppState::Terminated:
        terminate(TerminationReason::Terminated);
        break;
    case XmppState::Unauthorized:
        terminate(TerminationReason::Unauthorized);
        break;
    case XmppState::CalledPartyBusy:
        terminate(TerminationReason::CalledPartyBusy);
        break;
    default:
        terminate(TerminationReason::SignalingError);
        break;
    }
}

bool Call<Xmpp>::hasIncoming() const noexcept
{
    return bool(mIncoming);
}

void Call<Xmpp>::acceptIncomingWith(const Description& ours)
{
    // The order matters: the new call is taken from the session-initiate, which is then silenced
    // and dropped before keepXmppCall runs the state handler. By then hasIncoming is false and
    // theirOfferSupports looks at the session instead.
    qor::auto_ptr<::Xmpp::Call> call = mIncoming->accept(ours, incidentContext());
    mIncoming->stopNotifications();
    mIncoming.reset();
    keepXmppCall(std::move(call));
}

void Call<Xmpp>::placeCall(const Description& offer)
{
    qor::auto_ptr<::Xmpp::Call::Target> target(new ::Xmpp::Call::Target);
    target->jid = mPeer;
    target->offer = offer;
    // An earlier session goes before the new one is made; left to the assignment in keepXmppCall,
    // it would overlap with its successor.
    mXmppCall.reset();
    keepXmppCall(mAgent->xmpp().makeCall(std::move(target), incidentContext()));
}

bool Call<Xmpp>::dialogCanMakeOffer() const
{
    return mXmppCall && mXmppCall->canMakeOffer();
}

void Call<Xmpp>::sendOffer(const Description& offer)
{
    // Needs a live mXmppCall, which dialogCanMakeOffer checks. The answer comes back later through
    // ourOfferAnswered.
    mXmppCall->makeOffer(offer, run(this, &Call<Xmpp>::ourOfferAnswered));
}

void Call<Xmpp>::ourOfferAnswered()
{
    // The answer arrives as a message, and by then the signalling or the media session may be
    // gone.
    if (mXmppCall && session())
        ourOfferAnsweredBy(mXmppCall->mRemoteDescription.get());
}

void Call<Xmpp>::earlyAnswer(qor::auto_ptr<Description>) {}

bool Call<Xmpp>::dialogEstablished() const
{
    return mXmppCall && mXmppCall->mState == XmppState::Established;
}

void Call<Xmpp>::answerInDialog(const Description* answer)
{
    // A null answer means that the peer's offer is refused; the session itself stays.
    if (answer)
        mXmppCall->acceptTheirOffer(*answer);
    else
        mXmppCall->rejectTheirOffer();
    // Renewed after either outcome, because theirOfferChanged does not subscribe again itself.
    subscribeTheirOffer();
}

void Call<Xmpp>::subscribeTheirOffer()
{
    if (mXmppCall)
        mXmppCall->notifyOnTheirOffer(run(this, &Call<Xmpp>::theirOfferChanged));
}

void Call<Xmpp>::theirOfferChanged()
{
    if (mXmppCall && mXmppCall->mTheirOfferPending)
        theirDialogOffer(mXmppCall->mTheirOffer.get());
}

void Call<Xmpp>::releaseSignalling(TerminationReason)
{
    if (mIncoming) {
        // Silenced first, so that our own refusal does not come back through
        // incomingCallStateChanged. With mIncoming gone afterwards, the destructor has nothing
        // left to refuse.
        mIncoming->stopNotifications();
        if (incomingPending())
            mIncoming->rejectUnsupported();
        mIncoming.reset();
    }
    mXmppCall.reset();
}

void Call<Xmpp>::requestPictureFastUpdate() {}

void Call<Xmpp>::acceptIncoming(Rtp::HoldState hold, Rtp::MediaKinds media)
{
    // The call ended already (the caller gave up, or the engine refused it): nothing to accept.
    if (!mIncoming)
        return;
    mIncoming->stopNotifications();
    // The caller may have given up before this point; the handler then deals with the ended state
    // and nothing is accepted.
    if (!incomingPending())
        return incomingCallStateChanged();
    subscribeIncoming();
    if (Rtp::Session* s = session(); s && s->holdState().ours != hold)
        s->setHoldState(hold);
    setDesiredMedia(media);
    beginAccept();
    // Goes on only if beginAccept left the call in Trying.
    if (callState() != State::Trying)
        return;
    // A session-initiate without an offer is answered with an offer of our own.
    if (const Description* offer = incomingOffer())
        theirOffer(offer);
    else
        startOutgoingOffer();
}

void Call<Xmpp>::ringing()
{
    if (incomingPending())
        mIncoming->ringing();
}

void Call<Xmpp>::rejectBusy()
{
    if (!mIncoming)
        return;
    // The handler is run directly at the end instead of by notification. It runs even when nothing
    // was pending, so a caller who hung up first is still noticed.
    mIncoming->stopNotifications();
    if (incomingPending())
        mIncoming->rejectBusy();
    incomingCallStateChanged();
}

void Call<Xmpp>::rejectNotAcceptable()
{
    if (!mIncoming)
        return;
    mIncoming->stopNotifications();
    if (incomingPending())
        mIncoming->rejectUnsupported();
    incomingCallStateChanged();
}

void Call<Xmpp>::ignoreIncoming()
{
    if (!mIncoming)
        return;
    mIncoming->stopNotifications();
    // Setting the state by hand sends no refusal, and since the call is then no longer Offered,
    // the destructor sends none either.
    if (incomingPending())
        mIncoming->setState(::Xmpp::IncomingCall::Ignored);
    incomingCallStateChanged();
}

bool Call<Xmpp>::theirOfferSupports(Rtp::MediaKinds media) const
{
    // The held session-initiate takes precedence even when it has no offer; with neither object
    // left, the offer is null.
    const Description* offer = mIncoming ? incomingOffer() : mXmppCall ? mXmppCall->mTheirOffer.get() : nullptr;
    return offerSupports(mAgent->registry().rtp(), *mAgent->settings().rtp, offer, media);
}
} // namespace Siphone
