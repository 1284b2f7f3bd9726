/*
 * Joins a call's media session to its SIP signalling. A call begins with either a received INVITE
 * in mIncoming or a target to dial, and accepting the one or dialling the other leads to a dialog
 * in mSipCall, whose state changes then drive the call state kept by the base class. The base
 * class decides when to offer, answer or end, and the overrides here turn that into SIP actions.
 * State handlers subscribe again whenever they run, and are also run by hand after a change so
 * that nothing that already happened is missed. When signalling is released the headers are kept,
 * so they can still be read after the call has ended.
 */
#include "siphone/Siphone_Call_Sip.h"

#include "siphone/Siphone_Info.h"

#include "core/qor_incident.h"

namespace Siphone
{
namespace
{
using SipState = ::Sip::Call::State;
using IncomingState = ::Sip::IncomingCall::State;

// The callback holds a bare pointer and does not keep the call alive, so whatever stores it must
// drop it before the call is destroyed.
qor::callback<void()> run(Call<Sip>* call, void (Call<Sip>::*method)())
{
    return qor::callback<void()>([call, method] { (call->*method)(); });
}
} // namespace

// Runs while the base class is being constructed, before mAgent exists, so all it needs comes in
// as parameters. The session gets its own copy of the account's RTP settings.
qor::auto_ptr<Rtp::Session> Call<Sip>::newSession(UserAgentPrivate<Sip>& agent, uint32_t number,
                                                  Rtp::Direction direction, Rtp::HoldState hold, Rtp::MediaKinds media,
                                                  qor::array_const_ref<char> origin)
{
    return qor::auto_ptr<Rtp::Session>(new Rtp::Session(
        agent.registry().rtp(), number, qor::auto_ptr<Rtp::Settings>(new Rtp::Settings(*agent.settings().rtp)),
        direction, hold, media, nullptr, origin));
}

Call<Sip>::Call(UserAgentPrivate<Sip>& agent, ::Sip::UriParts target, Rtp::HoldState hold, Rtp::MediaKinds media,
                qor::xml::trees headers, ::Sip::Call::Referral referral)
    : DialogCall(
          agent.registry().dispatcher(),
          newSession(agent, agent.registry().takeCallNumber(), Rtp::Direction::Outgoing, hold, media, agent.origin()),
          agent.origin(), "SiphoneSipCall"),
      mAgent(agent),
      mRemoteParty(std::move(target)),
      mExtraHeaders(std::move(headers)),
      mReferral(std::move(referral)),
      mFailureSender(agent.registry().dispatcher()),
      mRetrySender(agent.registry().dispatcher()),
      mTransferOffered(agent.registry().dispatcher()),
      mRemotePartyChanged(agent.registry().dispatcher()),
      mRemoteHoldRequest(agent.registry().dispatcher()),
      mRemoteUnholdRequest(agent.registry().dispatcher())
{
    registered("Outgoing");
    // No offer is made yet: start runs as the callback of the address lookup and, with no
    // mIncoming, goes on to startOutgoingOffer.
    withSignallingChannelAddresses(run(this, &Call<Sip>::start));
}

// Leaves the INVITE unanswered; ringing, acceptIncoming, reject and the like decide about it
// later.
Call<Sip>::Call(UserAgentPrivate<Sip>& agent, qor::auto_ptr<::Sip::IncomingCall> incoming, Rtp::HoldState hold,
                Rtp::MediaKinds media)
    : DialogCall(
          agent.registry().dispatcher(),
          newSession(agent, agent.registry().takeCallNumber(), Rtp::Direction::Incoming, hold, media, agent.origin()),
          agent.origin(), "SiphoneSipCall"),
      mAgent(agent),
      mIncoming(std::move(incoming)),
      mFailureSender(agent.registry().dispatcher()),
      mRetrySender(agent.registry().dispatcher()),
      mTransferOffered(agent.registry().dispatcher()),
      mRemotePartyChanged(agent.registry().dispatcher()),
      mRemoteHoldRequest(agent.registry().dispatcher()),
      mRemoteUnholdRequest(agent.registry().dispatcher())
{
    mRemoteParty = mIncoming->remoteContact();
    mCallerVerification = mIncoming->callerVerification();
    registered("Incoming");
    subscribeIncoming();
    // Run once by hand because the INVITE may have been cancelled before the subscription above.
    // While it is still undecided this changes nothing.
    incomingCallStateChanged();
}

// Settles whatever signalling is left: a pending INVITE is answered busy, the current dialog is
// ended with the hang-up warning, and so is a dialog still parked by a takeover.
Call<Sip>::~Call()
{
    logEvent("~Call");
    // A warning with code 0 and an empty phrase counts as not set, and a general text takes its
    // place.
    if (incomingPending())
        mIncoming->rejectBusy(mHangUpWarning.code() == 0 && mHangUpWarning.phrase().empty()
                                  ? ::Sip::Warning("Call object destroyed.")
                                  : mHangUpWarning,
                              {});
    if (mSipCall)
        ::Sip::Call::destroyWithWarning(std::move(mSipCall), mHangUpWarning);
    // Released before the log line below reads the number of active calls.
    mRegistration = {};
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, incidentContext()); log.entry)
        log.message("Call<Sip>::~Call").attribute("Active Call Count", mAgent->registry().activeCallCount());
    // Posted messages could otherwise run against a destroyed call.
    mFailureSender.cancel_all();
    mRetrySender.cancel_all();
    endDialog(std::move(mReplacedSipCall), mHangUpWarning);
    mIncoming.reset();
}

void Call<Sip>::registered(qor::array_const_ref<char> direction)
{
    mRegistration = mAgent->registry().add(Private::Shared::Kind::Sip, this);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, incidentContext()); log.entry)
        log.message("Call<Sip>::Call")
            .attribute("Direction", direction)
            .attribute("Active Call Count", mAgent->registry().activeCallCount());
}

// Takes ownership, and null is allowed. An established dialog is ended with the warning; in
// another state the object is simply destroyed on return.
void Call<Sip>::endDialog(qor::auto_ptr<::Sip::Call> call, const ::Sip::Warning& warning)
{
    if (call && call->state() == SipState::Established)
        ::Sip::Call::destroyWithWarning(std::move(call), warning);
}

// Undecided is the one state in which the INVITE can still be answered, so the methods below test
// this before they accept, refuse or redirect it.
bool Call<Sip>::incomingPending() const
{
    return mIncoming && mIncoming->state() == IncomingState::Undecided;
}

// Null both without an INVITE and for an INVITE that carries no offer; in the second case start
// makes the offer from this side.
const Private::BasicCall::Description* Call<Sip>::incomingOffer() const
{
    return mIncoming && mIncoming->offer() ? &mIncoming->offer()->description : nullptr;
}

qor::array_const_ref<char> Call<Sip>::state() const
{
    return mSipCall ? ::Sip::Call::stateName(mSipCall->state()) : qor::array_const_ref<char>("nullptr");
}

// Appends to the list without clearing it, and adds nothing when there is no dialog.
void Call<Sip>::error(ErrorList& list)
{
    if (mSipCall)
        for (const ErrorEntry& entry : mSipCall->error().entries)
            list.push_back(entry);
}

qor::auto_ptr<qor::handle> Call<Sip>::doSignallingChannelAddresses(SignallingChannelCallback callback)
{
    return mAgent->sip().channelAddresses(qor::callback<void(::Sip::Shared::ChannelAddresses)>(
        [callback = std::move(callback)](::Sip::Shared::ChannelAddresses addresses) mutable {
            callback(SignallingChannel{addresses.local, addresses.remote});
        }));
}

// Reached from the address lookup, or directly from acceptIncoming and takeOver. An INVITE with an
// offer is answered; without one, or for an outgoing call, this side makes the offer.
void Call<Sip>::start()
{
    if (mIncoming) {
        // The caller may have cancelled while the addresses were being looked up.
        if (!incomingPending())
            return terminate(TerminationReason::IncomingMissed);
        if (const Description* offer = incomingOffer())
            return theirOffer(offer);
    }
    startOutgoingOffer();
}

void Call<Sip>::subscribeIncoming()
{
    if (mIncoming)
        mIncoming->notifyStateChanged(run(this, &Call<Sip>::incomingCallStateChanged));
}

// Translates how the INVITE ended into the reason the call ends with. Accepted needs no action,
// since acceptIncomingWith moves on to the dialog.
void Call<Sip>::incomingCallStateChanged()
{
    if (!mIncoming)
        return;
    // Subscribing comes before terminate, because releaseSignalling resets mIncoming.
    subscribeIncoming();
    logEvent("incomingCallStateChanged");
    // A call state numbered above 2 is past waiting for a decision, so an INVITE that is refused
    // or still undecided then contradicts it. A Rejected INVITE gives IncomingRejected at state 2
    // but LogicError at state 3.
    const bool decided = int32_t(callState()) > 2;
    TerminationReason reason = TerminationReason::SignalingError;
    switch (mIncoming->state()) {
    case IncomingState::Undecided:
        if (decided)
            terminate(TerminationReason::LogicError);
        return;
    case IncomingState::Accepted:
        return;
    case IncomingState::Rejected:
        reason = TerminationReason::IncomingRejected;
        break;
    case IncomingState::Cancelled:
        reason = TerminationReason::IncomingMissed;
        break;
    case IncomingState::Ignored:
        reason = TerminationReason::IncomingIgnored;
        break;
    case IncomingState::Redirected:
        reason = TerminationReason::IncomingForwarded;
        break;
    // Keeps the SignalingError that reason started with.
    case IncomingState::OfferUnreadable:
        break;
    default:
        return terminate(TerminationReason::SignalingError);
    }
    terminate(decided ? TerminationReason::LogicError : reason);
}

// A null call means no dialog came about, and the call ends. Otherwise callStateChanged runs at
// once, which picks up the state the dialog already has and makes the state subscription that
// subscribeSipCall leaves out.
void Call<Sip>::setSipCall(qor::auto_ptr<::Sip::Call> call)
{
    mSipCall = std::move(call);
    if (!mSipCall)
        return terminate(TerminationReason::SignalingError);
    subscribeSipCall();
    callStateChanged();
}

void Call<Sip>::subscribeSipCall()
{
    mSipCall->notifyRemoteContactChanged(run(this, &Call<Sip>::remoteContactChanged));
    mSipCall->notifyRemoteControlHoldRequest(qor::callback<void()>([this] {
        if (mSipCall)
            mSipCall->notifyRemoteControlHoldRequest(qor::callback<void()>([this] { mRemoteHoldRequest.notify(); }));
        mRemoteHoldRequest.notify();
    }));
    mSipCall->notifyRemoteControlUnholdRequest(qor::callback<void()>([this] {
        if (mSipCall)
            mSipCall->notifyRemoteControlUnholdRequest(
                qor::callback<void()>([this] { mRemoteUnholdRequest.notify(); }));
        mRemoteUnholdRequest.notify();
    }));
    // The callback may have been set before there was a dialog. The empty argument keeps the
    // stored callback and just arms the new dialog.
    if (mTransferCallbackSet)
        setTransferOfferedCallback({});
}

void Call<Sip>::callStateChanged()
{
    if (!mSipCall)
        return;
    // The status line and remote party are copied before the switch, as terminate can release
    // mSipCall and they must outlast it.
    mFinalStatusLine = mSipCall->inviteResponseStatusLine();
    mRemoteParty = mSipCall->remoteContact();
    mSipCall->notifyStateChanged(run(this, &Call<Sip>::callStateChanged));
    logEvent("callStateChanged");
    switch (mSipCall->state()) {
    // A dialog that is still trying while the call is in another state means the two have come
    // apart.
    case SipState::Trying:
        if (callState() != State::Trying)
            terminate(TerminationReason::LogicError);
        break;
    // The answer is null when the provisional response carries no description; the flag tells the
    // base class which case it is.
    case SipState::Ringing: {
        const Description* answer = mSipCall->theirAnswer();
        provisionalResponse(answer, answer != nullptr);
        break;
    }
    case SipState::Established:
        if (callState() != State::Established)
            theirAnswer(mSipCall->theirAnswer());
        // Handling the answer can end the call and release the dialog, so both are tested again
        // before mSipCall is used.
        if (callState() != State::Established || !mSipCall)
            break;
        subscribeTheirOffer();
        mSipCall->notifyINFO(qor::callback<void(qor::auto_ptr<qor::xml::tree>)>(
            [this](qor::auto_ptr<qor::xml::tree> request) { infoReceived(std::move(request)); }));
        // The dialog that was taken over is kept until its replacement stands, and ended here.
        endDialog(std::move(mReplacedSipCall), mHangUpWarning);
        break;
    case SipState::Terminated:
        terminate(TerminationReason::Terminated);
        break;
    case SipState::Unauthorized:
        terminate(TerminationReason::Unauthorized);
        break;
    case SipState::CalledPartyBusy:
        terminate(TerminationReason::CalledPartyBusy);
        break;
    case SipState::RedirectedToAlternativeService:
        terminate(TerminationReason::RedirectedToAlternativeService);
        break;
    default:
        terminate(TerminationReason::SignalingError);
        break;
    }
}

void Call<Sip>::remoteContactChanged()
{
    if (!mSipCall)
        return;
    mSipCall->notifyRemoteContactChanged(run(this, &Call<Sip>::remoteContactChanged));
    mRemoteParty = mSipCall->remoteContact();
    mRemotePartyChanged.notify();
}

bool Call<Sip>::hasIncoming() const noexcept
{
    return bool(mIncoming);
}

// mIncoming is emptied before setSipCall, so the state handling that follows finds the dialog
// alone. The INVITE must still be pending when this is called.
void Call<Sip>::acceptIncomingWith(const Description& ours)
{
    qor::auto_ptr<::Sip::Call> call = mIncoming->accept(ours, incidentContext(), mExtraHeaders);
    mIncoming.reset();
    setSipCall(std::move(call));
}

// An earlier dialog object is dropped before the new one is created. The referral is passed
// without being moved out, so it remains for a further attempt.
void Call<Sip>::placeCall(const Description& offer)
{
    qor::auto_ptr<::Sip::Call::Parameters> parameters(new ::Sip::Call::Parameters);
    parameters->target = mRemoteParty;
    parameters->extraHeaders = mExtraHeaders;
    parameters->offer.reset(new Description(offer));
    mSipCall.reset();
    // This side sends the dialog's first INVITE, which decides the length of the wait in
    // callOurOfferAnswered.
    mCallIdOwner = true;
    setSipCall(mAgent->sip().createCall(std::move(parameters), incidentContext(), mReferral));
}

bool Call<Sip>::dialogCanMakeOffer() const
{
    return mSipCall && mSipCall->canMakeOffer();
}

// Needs a dialog; dialogCanMakeOffer tells whether there is one that can take an offer.
void Call<Sip>::sendOffer(const Description& offer)
{
    // This offer makes a waiting retry pointless.
    mRetrySender.cancel_all();
    mSipCall->makeOffer(offer, run(this, &Call<Sip>::callOurOfferAnswered));
    // theirOfferChanged does not subscribe again by itself; answerInDialog does that. When our own
    // offer goes out in place of an answer, it has to happen here, or later offers from the peer
    // would go unnoticed.
    if (mTheirOfferPending) {
        mTheirOfferPending = false;
        subscribeTheirOffer();
    }
}

// With a description the caller gets session progress, without one plain ringing. Once the INVITE
// is decided this does nothing.
void Call<Sip>::earlyAnswer(qor::auto_ptr<Description> answer)
{
    if (!incomingPending())
        return;
    if (answer)
        mIncoming->sessionProgress(*answer);
    else
        mIncoming->ringing();
}

bool Call<Sip>::dialogEstablished() const
{
    return mSipCall && mSipCall->state() == SipState::Established;
}

// A null answer refuses the peer's offer and leaves the dialog in place. The subscription is
// renewed after the answer, so the next offer is reported once this one is settled.
void Call<Sip>::answerInDialog(const Description* answer)
{
    if (answer)
        mSipCall->acceptTheirOffer(*answer);
    else
        mSipCall->rejectTheirOffer();
    mTheirOfferPending = false;
    subscribeTheirOffer();
}

void Call<Sip>::subscribeTheirOffer()
{
    if (mSipCall)
        mSipCall->notifyTheirOfferChanged(run(this, &Call<Sip>::theirOfferChanged));
}

void Call<Sip>::theirOfferChanged()
{
    if (!mSipCall)
        return;
    // Set before the offer is handed on, because answerInDialog may run within that call and clear
    // it; set afterwards, it would stay true with nothing pending.
    mTheirOfferPending = true;
    theirDialogOffer(mSipCall->theirOffer());
}

void Call<Sip>::callOurOfferAnswered()
{
    if (!mSipCall || !session())
        return;
    const Description* answer = mSipCall->theirAnswer();
    // 491 means both ends sent an offer at the same time, so ours is tried again after a random
    // wait.
    if (!answer && mSipCall->reinviteResponseStatusLine().code == qor::array_const_ref<char>("491")) {
        // Whoever sent the dialog's first INVITE waits longer, so the two ends do not collide again.
        qor::random::uniform::generator& random = mAgent->registry().random();
        // With a draw of 50 the owner waits 10 * 50 + 2100 = 2600 and the other end 10 * 50 = 500.
        const int32_t delay =
            mCallIdOwner ? int32_t(10 * random.uniform(190) + 2100) : int32_t(10 * random.uniform(200));
        mRetrySender.post_delayed(qor::make_fun_message(QOR_LOCATION, run(this, &Call<Sip>::retryOurOffer)), delay);
    }
    // The base class is told of the missing answer even when a retry has been scheduled.
    ourOfferAnsweredBy(answer);
}

void Call<Sip>::retryOurOffer()
{
    forceOurOffer();
}

// Lets go of the INVITE and the dialog once the call has ended or another INVITE takes it over.
// What is still wanted later, the headers and the cancel reason, is copied out before each object
// goes.
void Call<Sip>::releaseSignalling(TerminationReason reason)
{
    if (mIncoming) {
        if (incomingPending())
            mIncoming->rejectNotAcceptable(::Sip::Warning(reasonText(reason)));
        // The cancel reason lives in the INVITE object, so it is read before the reset below.
        if (reason == TerminationReason::IncomingMissed && mIncoming->state() == IncomingState::Cancelled)
            mCancelReason = mIncoming->reason();
        mSavedHeaders = mIncoming->sipHeaders();
        mIncoming.reset();
    }
    // On a takeover the old dialog is parked instead of ended, and the early return keeps it from
    // the endDialog at the bottom. callStateChanged ends it when the new dialog is established.
    if (reason == TerminationReason::ReplacedByAnotherCall) {
        if (mSipCall)
            mReplacedSipCall = std::move(mSipCall);
        return;
    }
    if (mSipCall) {
        // Replaces the headers saved from the INVITE, if there were both.
        mSavedHeaders = mSipCall->sipHeaders();
        // Our own failure on an established dialog: the peer is told, or it stays in a dead call.
        if (int32_t(reason) >= int32_t(TerminationReason::LogicError))
            endDialog(std::move(mSipCall), ::Sip::Warning(reasonText(reason)));
        mSipCall.reset();
    }
    // If the call ends before the new dialog is established, the parked one must go too.
    endDialog(std::move(mReplacedSipCall), mHangUpWarning);
}

void Call<Sip>::acceptIncoming(Rtp::HoldState hold, Rtp::MediaKinds media, qor::xml::trees headers)
{
    // The caller may cancel as the user answers: a call that has ended keeps its end.
    if (!mIncoming && isFinal(callState()))
        return;
    mExtraHeaders = std::move(headers);
    if (mIncoming) {
        // Drops a notification that may be on its way, so the state is handled once, by the direct
        // call below. If the INVITE is still pending, the subscription is made again.
        mIncoming->cancelNotifications();
        if (!incomingPending())
            return incomingCallStateChanged();
        subscribeIncoming();
    }
    if (Rtp::Session* s = session(); s && s->holdState().ours != hold)
        s->setHoldState(hold);
    setDesiredMedia(media);
    // Read before beginAccept, which may change the state.
    const State before = callState();
    beginAccept();
    // Without an early session the channel addresses are looked up first and start follows as the
    // callback; with one, start runs at once. From other states nothing is started here.
    if (before == State::IncomingActive)
        withSignallingChannelAddresses(run(this, &Call<Sip>::start));
    else if (before == State::IncomingActiveWithEarlySession)
        start();
}

void Call<Sip>::startEarlySession(Rtp::HoldState hold, Rtp::MediaKinds media,
                                  qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> ringBack)
{
    // An INVITE that is already over ends the call with its proper reason instead of starting
    // media for it.
    if (mIncoming && !incomingPending()) {
        mIncoming->cancelNotifications();
        return incomingCallStateChanged();
    }
    if (!mIncoming && isFinal(callState()))
        return;
    BasicCall::startEarlySession(hold, media, std::move(ringBack));
}

void Call<Sip>::ringing()
{
    if (incomingPending())
        mIncoming->ringing();
}

void Call<Sip>::reject(qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                       const ::Sip::Warning& warning, const qor::xml::trees& headers)
{
    if (incomingPending())
        mIncoming->reject(code, phrase, warning, headers);
    // Ends the call right away in line with the INVITE's state, also when the caller had cancelled
    // first and nothing was rejected. A notification arriving later finds mIncoming empty and
    // returns. The other refusals below work the same way.
    incomingCallStateChanged();
}

void Call<Sip>::rejectBusy(const ::Sip::Warning& warning, const qor::xml::trees& headers)
{
    if (incomingPending())
        mIncoming->rejectBusy(warning, headers);
    incomingCallStateChanged();
}

void Call<Sip>::rejectNotAcceptable(const ::Sip::Warning& warning)
{
    if (incomingPending())
        mIncoming->rejectNotAcceptable(warning);
    incomingCallStateChanged();
}

void Call<Sip>::redirect(const ::Sip::UriParts& target)
{
    if (incomingPending())
        mIncoming->redirect(target);
    incomingCallStateChanged();
}

void Call<Sip>::ignoreIncoming()
{
    if (!mIncoming)
        return;
    // Keeps the change made by ignore from being reported a second time besides the direct call
    // below.
    mIncoming->cancelNotifications();
    if (incomingPending())
        mIncoming->ignore();
    incomingCallStateChanged();
}

// Ownership passes to the caller and the destructor will no longer refuse the INVITE.
// Notifications are cancelled first because they point to this call.
qor::auto_ptr<::Sip::IncomingCall> Call<Sip>::takeIncomingCall()
{
    if (mIncoming)
        mIncoming->cancelNotifications();
    return std::move(mIncoming);
}

// A dialog matches in whatever state the call is; an INVITE matches just while the call still
// waits for a decision, up to state 2.
bool Call<Sip>::matchesReplaces(qor::array_const_ref<char> key) const
{
    if (mSipCall && mSipCall->replacesMatch(key))
        return true;
    return mIncoming && int32_t(callState()) <= 2 && mIncoming->replacesMatch(key);
}

// Swaps the signalling under a living call: the old dialog is parked, the new INVITE takes its
// place, and a new RTP session is made with the same number, hold state and media. The error and
// log entries look like a termination, but terminate is not called and the call goes on.
void Call<Sip>::takeOver(qor::auto_ptr<::Sip::IncomingCall> incoming, ::Sip::UriParts caller)
{
    // Taken before anything changes, since setRtpSession needs to know whether the call had been
    // decided before the takeover.
    const bool wasDecided = int32_t(callState()) > 2;
    const qor::array_const_ref<char> why = reasonText(TerminationReason::ReplacedByAnotherCall);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, incidentContext()); log.entry)
        log.message("Call::terminate").attribute("Reason", why);
    logEvent("terminate");
    addError(qor::generic_error::make(qor::generic_error::subcomponent_failure), QOR_LOCATION, why);
    releaseSignalling(TerminationReason::ReplacedByAnotherCall);
    // Still the old session here; without one the new session starts held.
    const Rtp::HoldState hold = session() ? session()->holdState().ours : Rtp::HoldState::Held;
    mRemoteParty = std::move(caller);
    mRemotePartyChanged.notify();
    mIncoming = std::move(incoming);
    subscribeIncoming();
    setRtpSession(
        newSession(*mAgent, sessionNumber(), Rtp::Direction::Incoming, hold, mediaInEffect(), mAgent->origin()),
        wasDecided);
    // A call already under way answers the new INVITE without asking the user again.
    if (callState() == State::Trying)
        start();
}

void Call<Sip>::transferTo(const ::Sip::UriParts& target, qor::callback<void(bool)> completion)
{
    if (!mSipCall) {
        // The failure is posted, not called directly, so the completion does not run inside the
        // caller's own call. The destructor cancels it if the call goes first.
        mFailureSender.post(qor::make_fun_message(QOR_LOCATION, std::move(completion), false));
        return;
    }
    mSipCall->transferTo(target, {}, std::move(completion));
}

// The other call must have an established dialog, which is passed along with its remote party and
// stays owned by that call.
void Call<Sip>::transferTo(Call<Sip>& other, qor::callback<void(bool)> completion)
{
    if (!mSipCall || !other.mSipCall || other.mSipCall->state() != SipState::Established) {
        mFailureSender.post(qor::make_fun_message(QOR_LOCATION, std::move(completion), false));
        return;
    }
    mSipCall->transferTo(other.mRemoteParty, *other.mSipCall, std::move(completion));
}

// Serves two purposes: a callback given is stored in place of the previous one, and an empty one
// leaves the stored callback alone and arms the dialog.
void Call<Sip>::setTransferOfferedCallback(qor::callback<void()> callback)
{
    if (callback) {
        mTransferOffered.cancel();
        mTransferOffered.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
        // The dialog was armed when the first callback was set, or will be by subscribeSipCall.
        if (mTransferCallbackSet)
            return;
        mTransferCallbackSet = true;
    }
    if (!mSipCall)
        return;
    mSipCall->notifyTransferOffered(qor::callback<void()>([this] {
        if (!mSipCall)
            return;
        // With no callback waiting, the offer is refused so that the peer gets an answer.
        if (mTransferOffered.waiting())
            mTransferOffered.notify();
        else
            mSipCall->rejectTransferOffer();
        // Arms the dialog again for the next offer.
        setTransferOfferedCallback({});
    }));
}

// Returns a copy owned by the caller, or null without a dialog.
qor::auto_ptr<::Sip::UriParts> Call<Sip>::transferTarget() const
{
    return mSipCall ? qor::auto_ptr<::Sip::UriParts>(new ::Sip::UriParts(mSipCall->transferOffer().target))
                    : qor::auto_ptr<::Sip::UriParts>();
}

// Makes a second call to the offered target with this call's extra headers, and the referral ties
// it to the transfer. This call is left running, and the caller owns the new one. Null without a
// dialog.
qor::auto_ptr<Call<Sip>> Call<Sip>::acceptTransferOffer(Rtp::HoldState hold, Rtp::MediaKinds media)
{
    if (!mSipCall)
        return {};
    ::Sip::UriParts target = mSipCall->transferOffer().target;
    ::Sip::Call::Referral referral = mSipCall->acceptTransferOffer();
    return qor::auto_ptr<Call<Sip>>(
        new Call<Sip>(*mAgent, std::move(target), hold, media, mExtraHeaders, std::move(referral)));
}

void Call<Sip>::rejectTransferOffer()
{
    if (mSipCall)
        mSipCall->rejectTransferOffer();
}

void Call<Sip>::setRemotePartyChangedCallback(qor::callback<void()> callback)
{
    // Drops the callback set before, so a change reaches just the latest one. The two hold setters
    // below do likewise.
    mRemotePartyChanged.cancel();
    mRemotePartyChanged.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call<Sip>::setRemoteHoldRequestCallback(qor::callback<void()> callback)
{
    mRemoteHoldRequest.cancel();
    mRemoteHoldRequest.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call<Sip>::setRemoteUnholdRequestCallback(qor::callback<void()> callback)
{
    mRemoteUnholdRequest.cancel();
    mRemoteUnholdRequest.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

// Looks in the dialog, then the INVITE, then the saved copy. The reference points into one of
// these, so it must not be held across a change of signalling.
const qor::xml::tree& Call<Sip>::sipHeaders() const
{
    if (mSipCall)
        return mSipCall->sipHeaders();
    if (mIncoming)
        return mIncoming->sipHeaders();
    return mSavedHeaders;
}

const qor::xml::tree* Call<Sip>::findSipHeader(qor::array_const_ref<char> name) const
{
    if (mSipCall)
        return mSipCall->findSipHeader(name);
    if (mIncoming)
        return mIncoming->findSipHeader(name);
    const int32_t at = mSavedHeaders.children.find_next(name, -1);
    return at < 0 ? nullptr : &mSavedHeaders.children[at];
}

// Not saved at release, unlike the headers, so it is empty once the call has ended.
qor::string Call<Sip>::callId() const
{
    if (mSipCall)
        return mSipCall->callId();
    if (mIncoming)
        return mIncoming->callId();
    return {};
}

bool Call<Sip>::theirOfferSupports(Rtp::MediaKinds media) const
{
    // A waiting INVITE comes before the dialog; with neither, the offer passed on is null.
    const Description* offer = mIncoming ? incomingOffer() : mSipCall ? mSipCall->theirOffer() : nullptr;
    return offerSupports(mAgent->registry().rtp(), *mAgent->settings().rtp, offer, media);
}

// Looks at a waiting INVITE alone, so it is false once the call has been accepted.
bool Call<Sip>::theirOfferHasVideo(Rtp::NetworkType kind) const
{
    const Description* offer = mIncoming ? incomingOffer() : nullptr;
    return offer &&
           Rtp::Session::theirOfferHasAcceptableVideo(mAgent->registry().rtp(), *mAgent->settings().rtp, kind, *offer);
}

// An INVITE with a Replaces header is meant to take the place of an existing call, so it gets no
// early session. The account setting must allow one as well.
bool Call<Sip>::canStartEarlySession() const
{
    return callState() == State::IncomingActive && mIncoming && mIncoming->offer() &&
           !mIncoming->findSipHeader("Replaces") && mAgent->settings().sip->optional.enableEarlySessionForIncomingCalls;
}

void Call<Sip>::requestPictureFastUpdate()
{
    if (mSipCall && mSipCall->state() == SipState::Established)
        mSipCall->writeINFO(Info::mediaControlContentType, Info::mediaControlBody);
}

bool Call<Sip>::canSendDtmfInfo()
{
    if (!mSipCall || mSipCall->state() != SipState::Established)
        return false;
    // Keys sent by INFO travel with the signalling. If the media is secured but the channel is not
    // encrypted, they would be more exposed than the speech, so the result is false; with
    // unsecured media it is true on either channel.
    return !isMediaSecured(true) || mSipCall->usesEncryptedChannel();
}

// Tests for a dialog and nothing more; whether INFO may be used is for the caller to ask
// canSendDtmfInfo first.
void Call<Sip>::sendDtmfInfo(int32_t key, int32_t duration)
{
    if (mSipCall)
        mSipCall->writeINFO(Info::dtmfRelayContentType, Info::dtmfRelayBody(key, duration));
}

void Call<Sip>::infoReceived(qor::auto_ptr<qor::xml::tree> request)
{
    // An INFO with other content is dropped here, as is one that arrives without a session.
    if (request && session() && Info::isPictureFastUpdateRequest(*request))
        session()->requestVideoFastUpdate();
}
} // namespace Siphone
