/*
 * Drives a call's state from two sides, the signalling and the RTP session, and keeps the two in
 * step. Session changes arrive in rtpStateChanged, which hands our offers and answers to makeOffer
 * and answerTheirOffer; DialogCall turns these into a new call, an acceptance or a message within
 * the dialog. What the other party sends comes back through theirOffer, provisionalResponse and
 * theirAnswer, which feed the session. A step that does not fit the current state ends the call
 * through terminate, which sets the final state before it releases signalling and session. Since a
 * step may end in terminate, mSession is often tested again after a call.
 */
#include "siphone/Siphone_BasicCall.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"

namespace Siphone::Private
{
namespace
{
using State = BasicCall::State;
using Reason = BasicCall::TerminationReason;
using SessionState = Rtp::Session::State;

// Indexed by the numeric value of State, so the order here must follow the enum; a new state needs
// its name at the same position.
constexpr const char* stateNames[] = {
    "IncomingActive",
    "IncomingActiveStartingEarlySession",
    "IncomingActiveWithEarlySession",
    "IncomingRejected",
    "IncomingMissed",
    "IncomingIgnored",
    "IncomingForwarded",
    "IncomingReplacedAnotherCall",
    "Trying",
    "Ringing",
    "Established",
    "Terminated",
    "Unauthorized",
    "CalledPartyBusy",
    "RedirectedToAlternativeService",
    "Error",
};

constexpr const char* reasonTexts[] = {
    "Terminated.",
    "Unauthorized.",
    "Called party busy.",
    "Redirected to alternative service.",
    "Incoming call rejected.",
    "Incoming call missed.",
    "Incoming call ignored.",
    "Incoming call forwarded.",
    "Incoming call replaced another call.",
    "Replaced by another call.",
    "Signaling error.",
    "Logic error.",
    "RTP error.",
    "Bad RTP state.",
    "RTP start failed.",
    "RTP update failed.",
};

// The final state of each reason that ends without an error entry.
constexpr State plainEnds[] = {
    State::Terminated,
    State::Unauthorized,
    State::CalledPartyBusy,
    State::RedirectedToAlternativeService,
    State::IncomingRejected,
    State::IncomingMissed,
    State::IncomingIgnored,
    State::IncomingForwarded,
    State::IncomingReplacedAnotherCall,
};

} // namespace

// The callback holds a plain pointer to the call and does not keep it alive, so whatever stores it
// must be cancelled before the call is destroyed.
qor::callback<void()> BasicCall::bound(void (BasicCall::*method)())
{
    return qor::callback<void()>([this, method] { (this->*method)(); });
}

qor::array_const_ref<char> BasicCall::stateName(State state) noexcept
{
    // The unsigned cast lets one comparison catch both ends: a value of -1 becomes 4294967295 and
    // falls outside the table like one that is too large.
    const auto index = uint32_t(state);
    return index < std::size(stateNames) ? qor::array_const_ref<char>(stateNames[index])
                                         : qor::array_const_ref<char>("!!!");
}

qor::array_const_ref<char> BasicCall::reasonText(TerminationReason reason) noexcept
{
    const auto index = uint32_t(reason);
    return index < std::size(reasonTexts) ? qor::array_const_ref<char>(reasonTexts[index])
                                          : qor::array_const_ref<char>("!!!");
}

// The initialisers that read the session must run before the one that moves it into mSession.
// Members are initialised in the order of their declaration, so the class has to declare mSession
// after them.
BasicCall::BasicCall(const qor::shared_ptr<qor::message::dispatcher>& dispatcher, qor::auto_ptr<Rtp::Session> session,
                     qor::array_const_ref<char> origin, qor::array_const_ref<char> word)
    : mDispatcher(dispatcher),
      mSessionNumber(session->number()),
      mOrigin(origin),
      mState(session->direction() == Rtp::Direction::Outgoing ? State::Trying : State::IncomingActive),
      mMediaInEffect(session->desiredMedia()),
      mStateNotifier(dispatcher),
      mIncomingEnergyNotifier(dispatcher),
      mOutgoingEnergyNotifier(dispatcher),
      mHoldStateNotifier(dispatcher),
      mMediaStatusNotifier(dispatcher),
      mTextMessageNotifier(dispatcher),
      mTextMessageResultNotifier(dispatcher),
      mSession(std::move(session)),
      mContinuation(dispatcher),
      mNetworkChange(dispatcher),
      mSender(dispatcher)
{
    qor::append_name_and_address(mOrigin, word, this);
    wireSession();
    mNetworkChange.set(qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::networkParametersChangedDelayed)));
}

// Pending messages are cancelled before the session goes, because those made by bound would
// otherwise run on a destroyed call.
BasicCall::~BasicCall()
{
    leaveGroup();
    mSender.cancel_all();
    mNetworkChange.cancel();
    mContinuation.cancel();
    mAddressRequest.reset();
    mOurOffer.reset();
    mSession.reset();
}

void BasicCall::setStateCallback(qor::callback<void()> callback)
{
    mStateNotifier.cancel();
    mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void BasicCall::setState(State state)
{
    // Setting the same state again is silent, so a second provisional response while Ringing does
    // not notify the observer twice.
    if (state == mState)
        return;
    mState = state;
    mStateNotifier.notify();
    logEvent("setState");
}

void BasicCall::addError(const qor::error_code& error, qor::location where, qor::array_const_ref<char> note)
{
    // The first error wins: once the call is in Error, later ones are dropped and the recorded
    // cause stays.
    if (mState == State::Error)
        return;
    // Stored before the state changes, so that an observer that sees Error also finds the entry.
    mErrors.push_back(ErrorEntry{error, where, qor::string(note)});
    setState(State::Error);
}

void BasicCall::setErrors(ErrorList errors)
{
    if (mState == State::Error)
        return;
    mErrors = std::move(errors);
    setState(State::Error);
}

void BasicCall::logEvent(qor::array_const_ref<char> name)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry) {
        qor::string text("Call::");
        text.append(name);
        log.message(text)
            .attribute("State", stateName(mState))
            .attribute("Rtp State",
                       mSession ? Rtp::Session::stateName(mSession->state()) : qor::array_const_ref<char>("nullptr"))
            .attribute("Call State", state());
    }
}

void BasicCall::terminate(TerminationReason reason)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Call::terminate").attribute("Reason", reasonText(reason));
    logEvent("terminate");
    const qor::location where = QOR_LOCATION;
    const auto index = uint32_t(reason);
    // Reasons below the size of plainEnds map to a final state by position: index 4 gives
    // IncomingRejected, for which reasonTexts holds "Incoming call rejected." at the same index.
    // Higher reasons end in Error with at least one entry.
    if (index < std::size(plainEnds)) {
        setState(plainEnds[index]);
    } else if (reason == Reason::SignalingError) {
        ErrorList list;
        error(list);
        if (!list.empty())
            setErrors(std::move(list));
        else
            addError(qor::generic_error::make(qor::generic_error::subcomponent_failure), where, reasonText(reason));
    } else if (reason == Reason::RtpError) {
        // The session's own errors are copied here because retireSession below gives the session
        // up. Each entry keeps its code and note but takes this function's location. With no
        // session or an empty list, a generic failure stands in.
        ErrorList list;
        if (mSession)
            for (const Rtp::Session::ErrorEntry& entry : mSession->errors())
                list.push_back(ErrorEntry{entry.error, where, entry.note});
        if (!list.empty())
            setErrors(std::move(list));
        else
            addError(qor::generic_error::make(qor::generic_error::subcomponent_failure), where, reasonText(reason));
    } else if (reason == Reason::LogicError) {
        addError(qor::generic_error::make(qor::generic_error::precondition_violation), where, {});
    } else {
        addError(qor::generic_error::make(qor::generic_error::subcomponent_failure), where, reasonText(reason));
    }
    releaseSignalling(reason);
    retireSession();
    mContinuation.cancel();
    mAddressRequest.reset();
}

void BasicCall::subscribeSessionState()
{
    mSession->setStateNotification(qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::rtpStateChanged)));
}

void BasicCall::rtpStateChanged()
{
    if (!mSession)
        return;
    // Subscribes anew before the state is handled, so that a further change caused by the handling
    // below finds a notification in place.
    subscribeSessionState();
    logEvent("rtpStateChanged");
    switch (mSession->state()) {
    case SessionState::NotInitialized:
        if (mState != State::Trying)
            terminate(Reason::LogicError);
        break;
    case SessionState::OurOfferChanged:
        mOurOffer = mSession->ourOffer();
        // False means that the offer could not be sent now; the session is then told, and
        // mOurOffer is read again from it.
        if (!makeOffer(*mOurOffer))
            ourOfferFailed();
        break;
    case SessionState::OurAnswerReady:
        if (mState == State::IncomingActiveWithEarlySession) {
            earlyAnswer(mSession->takeOurAnswer());
        } else {
            // Trying here means that this answer accepts the call, so it becomes Established
            // before the answer goes out. An answer to a later offer leaves the state alone.
            if (mState == State::Trying)
                setState(State::Established);
            if (mSession)
                answerTheirOffer(mSession->takeOurAnswer());
        }
        break;
    case SessionState::Error:
        terminate(Reason::RtpError);
        break;
    default:
        break;
    }
}

void BasicCall::ourOfferFailed()
{
    if (!mSession || !mOurOffer)
        return;
    mSession->ourOfferFailed(*mOurOffer);
    if (mSession)
        mOurOffer = mSession->ourOffer();
}

void BasicCall::beginAccept()
{
    // With an early session running, the state stays as it is; theirOffer moves it to Trying
    // later. If the addresses are still awaited, the change to Trying below makes
    // earlySessionAddressesArrived accept the call in full instead of starting an early session.
    if (mState == State::IncomingActiveWithEarlySession)
        return;
    if (mState == State::IncomingActive || mState == State::IncomingActiveStartingEarlySession)
        setState(State::Trying);
    else
        terminate(Reason::LogicError);
}

void BasicCall::startOutgoingOffer()
{
    if (mState != State::Trying)
        return terminate(Reason::LogicError);
    if (!mSession || mSession->state() != SessionState::NotInitialized)
        return terminate(Reason::BadRtpState);
    // The notification is cancelled because the new session state is handled directly below; left
    // in place, it could handle the same change a second time. rtpStateChanged subscribes again.
    mSession->cancelStateNotification();
    mSession->prepareOurOffer();
    rtpStateChanged();
}

void BasicCall::theirOffer(const Description* offer)
{
    // A missing session counts as Error, which none of the allowed combinations accepts, so
    // mSession can be used without a test once the check has passed.
    const SessionState now = mSession ? mSession->state() : SessionState::Error;
    const bool allowed = (mState == State::Trying && now == SessionState::NotInitialized) ||
                         (mState == State::IncomingActiveWithEarlySession &&
                          (now == SessionState::PreparingOurAnswer || now == SessionState::OurAnswerReady));
    if (!allowed)
        return terminate(mState == State::IncomingActiveWithEarlySession ? Reason::BadRtpState : Reason::LogicError);
    setState(State::Trying);
    mSession->cancelStateNotification();
    // Without an offer from the other side, we make one ourselves. With one, a session that
    // reaches OurAnswerReady at once takes the call from Trying to Established within
    // rtpStateChanged below.
    if (offer)
        mSession->processTheirOfferAndConclude(*offer, true);
    else
        mSession->prepareOurOffer();
    rtpStateChanged();
}

void BasicCall::provisionalResponse(const Description* answer, bool early)
{
    if (mState != State::Trying && mState != State::Ringing)
        return terminate(Reason::LogicError);
    // A response without a description, or one that comes when we hold no offer, leaves the media
    // untouched and just moves the call to Ringing.
    if (answer && mSession && mOurOffer) {
        mSession->processTheirAnswer(*mOurOffer, *answer, early, false);
        if (mSession && mSession->state() == SessionState::Error)
            return terminate(Reason::RtpStartFailed);
    }
    setState(State::Ringing);
}

void BasicCall::theirAnswer(const Description* answer)
{
    if (mState != State::Trying && mState != State::Ringing)
        return terminate(Reason::LogicError);
    if (!mSession)
        return terminate(Reason::BadRtpState);
    // NotInTransaction means that no exchange is open any more, so the early session is concluded
    // and the answer passed in, null or not, is not used. Otherwise both an answer and our offer
    // are required.
    if (mSession->state() == SessionState::NotInTransaction)
        mSession->concludeEarlySession(true);
    else if (answer && mOurOffer)
        mSession->processTheirFinalAnswer(*mOurOffer, *answer);
    else
        return terminate(Reason::RtpStartFailed);
    if (mSession && mSession->state() == SessionState::Error)
        return terminate(Reason::RtpStartFailed);
    setState(State::Established);
}

void BasicCall::startEarlySession(Rtp::HoldState hold, Rtp::MediaKinds media,
                                  qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> ringBack)
{
    if (mSession) {
        if (mSession->holdState().ours != hold)
            mSession->setHoldState(hold);
        if (mSession)
            mSession->setDesiredMedia(media);
        // Read back from the session rather than taken from the argument, so that it shows what
        // the session holds.
        if (mSession)
            mMediaInEffect = mSession->desiredMedia();
    }
    if (mState != State::IncomingActive)
        terminate(Reason::LogicError);
    else if (!mSession || mSession->state() != SessionState::NotInitialized)
        terminate(Reason::BadRtpState);
    else {
        mSession->setRbtSource(std::move(ringBack));
        setState(State::IncomingActiveStartingEarlySession);
    }
    withSignallingChannelAddresses(bound(&BasicCall::earlySessionAddressesArrived));
}

void BasicCall::earlySessionAddressesArrived()
{
    // The lookup takes time, and the incoming call may be gone by the time its result arrives.
    if (!incomingPending())
        return;
    if (mState == State::IncomingActiveStartingEarlySession) {
        if (!mSession || mSession->state() != SessionState::NotInitialized)
            return terminate(Reason::LogicError);
        setState(State::IncomingActiveWithEarlySession);
        mSession->cancelStateNotification();
        // The false flag sets this apart from the full acceptance in theirOffer, which passes
        // true; the state is already IncomingActiveWithEarlySession, so a ready answer goes to
        // earlyAnswer.
        if (const Description* offer = incomingOffer())
            mSession->processTheirOfferAndConclude(*offer, false);
        else
            mSession->prepareOurOffer();
        rtpStateChanged();
    } else if (mState == State::Trying) {
        theirOffer(incomingOffer());
    }
}

void BasicCall::requestPictureFastUpdate() {}

qor::auto_ptr<qor::handle> BasicCall::doSignallingChannelAddresses(SignallingChannelCallback)
{
    return {};
}

bool DialogCall::makeOffer(const Description& offer)
{
    const State now = callState();
    if (now == State::Trying || now == State::Ringing) {
        if (!hasIncoming()) {
            placeCall(offer);
            return true;
        }
        // An incoming call that is no longer pending ends as missed. True is still returned, as
        // the offer has been dealt with and must not be reported to the session as failed.
        if (!incomingPending())
            terminate(TerminationReason::IncomingMissed);
        else if (const Description* theirs = incomingOffer())
            theirOffer(theirs);
        else
            acceptIncomingWith(offer);
        return true;
    }
    // After setup, an offer can go out just while the dialog permits one; the false result makes
    // rtpStateChanged call ourOfferFailed.
    if (now != State::Established || !dialogCanMakeOffer())
        return false;
    sendOffer(offer);
    return true;
}

void DialogCall::answerTheirOffer(qor::auto_ptr<Description> answer)
{
    if (!hasIncoming()) {
        // The answer is lent as a plain pointer and destroyed when this method returns. It may be
        // null, as theirDialogOffer passes an empty one when the session is busy.
        if (dialogEstablished())
            answerInDialog(answer.get());
        return;
    }
    if (!incomingPending())
        return terminate(TerminationReason::IncomingMissed);
    if (!answer)
        return terminate(TerminationReason::RtpStartFailed);
    acceptIncomingWith(*answer);
}

void DialogCall::theirDialogOffer(const Description* offer)
{
    Rtp::Session* media = session();
    // Idle means that a session exists with no offer and answer exchange open; a new one is
    // started in that case alone, so two never overlap.
    const bool idle = media && media->state() == Rtp::Session::State::NotInTransaction;
    if (offer) {
        if (idle)
            media->processTheirOffer(*offer);
        else
            answerTheirOffer({});
    } else if (idle) {
        media->prepareOurOffer();
    }
}

void DialogCall::ourOfferAnsweredBy(const Description* answer)
{
    // A null answer means that our offer was not accepted, and the session is told so through
    // ourOfferFailed.
    if (answer && ourOffer())
        session()->processTheirFinalAnswer(*ourOffer(), *answer);
    else
        ourOfferFailed();
}
} // namespace Siphone::Private
