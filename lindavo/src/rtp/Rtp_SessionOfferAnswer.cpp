/*
 * Drives our side of the SDP offer/answer exchange as a state machine on the main thread. Requests
 * for media, hold or a new offer are first kept as pending values, which handlePendingChanges
 * applies only while no transaction is open. An offer of ours is completed by finishOurOffer and
 * closed by a final answer or by ourOfferFailed. An offer of theirs is answered by finishOurAnswer
 * and closed when takeOurAnswer hands the answer out after the early session was concluded.
 * mOurDescription is carried from one exchange to the next, while mOurAnswer belongs to the
 * current offer of theirs.
 */
#include "core/qor_incident.h"
#include "crypto/qor_uuid.h"
#include "rtp/Rtp_LoggingXml.h"
#include "rtp/Rtp_Session.h"

#include <cstring>
#include <utility>

namespace Rtp
{
namespace
{
using qor::array_const_ref;
using Kind = qor::sdp::direction_kind;

qor::string mediaText(MediaKinds kinds)
{
    qor::string out;
    appendMediaKinds(out, kinds);
    return out;
}

// Their media direction, then their session's, then what their connection implies.
Kind theirDirection(const qor::sdp::session_description& theirs, const Session::StreamInfo& info)
{
    // Kind::none means that no direction was given at this level, so the search moves on to the
    // next one. The index is checked because their description may have fewer media lines.
    if (info.mediaIndex < theirs.media.size() && theirs.media[info.mediaIndex]->attributes.direction != Kind::none)
        return theirs.media[info.mediaIndex]->attributes.direction;
    if (theirs.attributes.direction != Kind::none)
        return theirs.attributes.direction;
    // An unspecified RTP address with no direction given counts as sendonly, which holdsUs then
    // takes for a hold.
    return info.theirRtp.unspecified() ? Kind::sendonly : Kind::sendrecv;
}

// Judged from their side: with inactive or sendonly they take no media from us. With recvonly they
// still want ours, so that is not a hold.
bool holdsUs(Kind direction) noexcept
{
    return direction == Kind::inactive || direction == Kind::sendonly;
}

bool isZrtpHash(array_const_ref<char> attribute) noexcept
{
    constexpr array_const_ref<char> prefix("zrtp-hash:");
    // The size is compared first, so memcmp does not read past the end of a shorter attribute.
    return attribute.size() >= prefix.size() && std::memcmp(attribute.data(), prefix.data(), prefix.size()) == 0;
}

bool hasZrtpHash(const qor::sdp::media_description& line) noexcept
{
    for (const qor::string& attribute : line.attributes.other)
        if (isZrtpHash(attribute))
            return true;
    return false;
}

void removeZrtpHash(qor::sdp::media_description& line)
{
    qor::sdp::text_list& other = line.attributes.other;
    // Runs from the last entry to the first, so an erase shifts only entries already tested. With
    // three entries i takes the values 2, 1 and 0; with none the loop ends at once.
    for (int32_t i = other.size(); i-- > 0;)
        if (isZrtpHash(other[i]))
            other.erase(i);
}

void writeVersion(qor::sdp::session_description& description, uint32_t version)
{
    // A uint32_t has at most ten decimal digits, so the text fits.
    qor::fixed_string<22> text;
    description.origin.session_version = text.append_decimal(version).view();
}

// Taking the array by reference keeps its length in the type: sizeof out is 16 here, not the size
// of a pointer.
void newUuid(unsigned char (&out)[16])
{
    const qor::uuid value = qor::uuid::generate();
    std::memcpy(out, &value, sizeof out);
}
} // namespace

void Session::logCannotStart(array_const_ref<char> operation, array_const_ref<char> reason)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message(operation)
            .message("\nCannot start/update RTP session.")
            .attribute("State", stateName(mState))
            .attribute("Reason", reason);
}

// Reports a call that the current state does not allow and fails the session. In Error it returns
// at once, so a session that has already failed is not failed and logged again.
void Session::logicError(array_const_ref<char> operation)
{
    if (mState == State::Error)
        return;
    logCannotStart(operation, "Logic error.");
    fail(qor::generic_error::make(qor::generic_error::precondition_violation), "Unexpected state.");
}

Session& Session::setDesiredMedia(MediaKinds desiredMedia)
{
    onMainThread("Rtp::Session::setDesiredMedia");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::setDesiredMedia")
            .attribute("State", stateName(mState))
            .attribute("Current Value", mediaText(mDesiredMedia))
            .attribute("Pending Value", mediaText(mPendingDesiredMedia))
            .attribute("Requested Value", mediaText(desiredMedia));
    // Compared with the pending value, not the current one, so repeating a request that still
    // waits does nothing. Asking for the current value again during a transaction withdraws the
    // waiting change, because handlePendingChanges later finds no difference.
    if (desiredMedia != mPendingDesiredMedia) {
        mPendingDesiredMedia = desiredMedia;
        handlePendingChanges();
    }
    return *this;
}

Session& Session::setHoldState(HoldState holdState)
{
    onMainThread("Rtp::Session::setHoldState");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::setHoldState")
            .attribute("State", stateName(mState))
            .attribute("Current Value", holdStateText(mHoldState))
            .attribute("Pending Value", Rtp::name(mPendingHoldState))
            .attribute("Requested Value", Rtp::name(holdState));
    if (holdState != mPendingHoldState) {
        mPendingHoldState = holdState;
        // Sent as soon as the requested hold state changes, even when the change itself must wait
        // for the transaction to end.
        mHoldNotifier.notify();
        handlePendingChanges();
    }
    return *this;
}

// Each difference found here moves the state to PreparingOurOffer, and the notification at the end
// goes out once however many changes came together. processTheirAnswer and takeOurAnswer call this
// when they end a transaction, which is when changes requested in the meantime take effect.
void Session::handlePendingChanges()
{
    // Nothing has been negotiated yet, so the values become current directly and no offer is
    // started.
    if (mState == State::NotInitialized) {
        mDesiredMedia = mPendingDesiredMedia;
        mHoldState.ours = mPendingHoldState;
        return;
    }
    if (mState != State::NotInTransaction)
        return;
    using LoggingXml::yesNo;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::handlePendingChanges")
            .attribute("State", stateName(mState))
            .attribute("Current Desired Media", mediaText(mDesiredMedia))
            .attribute("Pending Desired Media", mediaText(mPendingDesiredMedia))
            .attribute("Current Hold State", holdStateText(mHoldState))
            .attribute("Pending Hold State", Rtp::name(mPendingHoldState))
            .attribute("Pending Force Offer", yesNo(mPendingForceOffer))
            .attribute("Pending Network Parameters Changed", yesNo(mPendingNetworkParametersChanged));
    if (mPendingDesiredMedia != mDesiredMedia)
        setState(State::PreparingOurOffer);
    // Must follow the comparison above, which could no longer see a difference once the two values
    // are equal.
    mDesiredMedia = mPendingDesiredMedia;
    if (mPendingNetworkParametersChanged) {
        // Cleared before the call, so that a flag set again during the call is kept for the next
        // round.
        mPendingNetworkParametersChanged = false;
        networkParametersChanged();
    } else {
        initializeNetworks();
    }
    // A new hold state leads to an offer only if an audio or video stream exists to carry it;
    // otherwise it is just stored. The io objects are told at once, together with whether the
    // other side holds us, without waiting for the answer.
    if (mPendingHoldState != mHoldState.ours) {
        mHoldState.ours = mPendingHoldState;
        if (mAudioStream.info) {
            setState(State::PreparingOurOffer);
            mAudioStream.info->localHoldState = mHoldState.ours;
            if (mAudioStream.io)
                mAudioStream.io->setHoldState(mHoldState.ours, mAudioStream.info->remoteHoldState == HoldState::Held);
        }
        if (mVideoStream.info) {
            setState(State::PreparingOurOffer);
            mVideoStream.info->localHoldState = mHoldState.ours;
            if (mVideoStream.io)
                mVideoStream.io->setHoldState(mHoldState.ours, mVideoStream.info->remoteHoldState == HoldState::Held);
        }
    }
    // Lets an offer go out although no setting differs. The flag is used up here, so one request
    // gives one offer.
    if (mPendingForceOffer) {
        mPendingForceOffer = false;
        setState(State::PreparingOurOffer);
    }
    if (mState == State::PreparingOurOffer)
        mNetworkChangedNotifier.notify();
}

// Starts an offer from either idle state and does nothing in the others. The first offer also
// starts the ticker and the resolving of servers; later ones go through handlePendingChanges, so
// waiting changes of media and hold join the same offer.
Session& Session::prepareOurOffer()
{
    onMainThread("Rtp::Session::prepareOurOffer");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::prepareOurOffer").attribute("State", stateName(mState));
    if (mState == State::NotInitialized) {
        setState(State::PreparingOurOffer);
        startTicker();
        resolveServers();
    } else if (mState == State::NotInTransaction) {
        // Stays off while the requested offer is built, until finishOurOffer turns it on again. An
        // offer caused just by a changed setting leaves the flag as it was.
        mOfferNegotiatedFormats = false;
        mPendingForceOffer = true;
        handlePendingChanges();
    }
    return *this;
}

Session& Session::forceOurOffer()
{
    onMainThread("Rtp::Session::forceOurOffer");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::forceOurOffer").attribute("State", stateName(mState));
    if (mState == State::NotInitialized || mState == State::NotInTransaction)
        return prepareOurOffer();
    // Unlike prepareOurOffer, this remembers a request made during a transaction: the flag waits
    // until handlePendingChanges next runs in NotInTransaction. While an offer is already being
    // prepared there is nothing to remember.
    if (mState != State::PreparingOurOffer) {
        mPendingForceOffer = true;
        handlePendingChanges();
    }
    return *this;
}

Session& Session::processTheirOffer(const qor::sdp::session_description& offer)
{
    onMainThread("Rtp::Session::processTheirOffer");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::processTheirOffer")
            .attribute("State", stateName(mState))
            .attribute("Their Offer", loggedDescription(offer));
    // Their offer cannot be taken while one of ours is being prepared or awaits its answer.
    if (mState == State::PreparingOurOffer || mState == State::OurOfferChanged || mState == State::Error) {
        logicError("Rtp::Session::processTheirOffer");
        return *this;
    }
    // The same offer arriving again must not start its answer over. A different offer in these
    // states replaces the earlier one and is negotiated anew.
    if ((mState == State::PreparingOurAnswer || mState == State::OurAnswerReady) && mTheirOffer &&
        *mTheirOffer == offer)
        return *this;
    // Kept as a copy, because finishOurAnswer reads it after this call has returned.
    mTheirOffer.reset(new qor::sdp::session_description(offer));
    if (mState == State::NotInitialized) {
        setState(State::PreparingOurAnswer);
        startTicker();
        resolveServers();
    } else {
        setState(State::PreparingOurAnswer);
        initializeNetworks();
        mNetworkChangedNotifier.notify();
    }
    return *this;
}

Session& Session::processTheirOfferAndConclude(const qor::sdp::session_description& offer, bool conclude)
{
    return processTheirOffer(offer).concludeEarlySession(conclude);
}

// Negotiates on copies and takes them over only if an audio, video or text stream results;
// otherwise mOurDescription and the running streams stay as they are. An answer without a usable
// stream still concludes the early session and ends the transaction when the caller asks for that.
Session& Session::processTheirAnswer(const qor::sdp::session_description& ourAnsweredOffer,
                                     const qor::sdp::session_description& theirAnswer, bool endTransaction,
                                     bool concludeEarly)
{
    onMainThread("Rtp::Session::processTheirAnswer");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::processTheirAnswer")
            .attribute("State", stateName(mState))
            .attribute("Our Original Offer", loggedDescription(mOurDescription))
            .attribute("Our Answered Offer", loggedDescription(ourAnsweredOffer))
            .attribute("Their Answer", loggedDescription(theirAnswer));
    if (mState != State::OurOfferChanged) {
        logicError("Rtp::Session::processTheirAnswer");
        return *this;
    }
    qor::sdp::session_description ours(mOurDescription);
    qor::sdp::session_description theirs(theirAnswer);
    qor::auto_ptr<StreamInfo> audio;
    qor::auto_ptr<StreamInfo> video;
    qor::auto_ptr<MessageStream::Info> text;
    processTheirSessionDescription(ours, audio, video, text, theirs);
    if (audio || video || text) {
        mOurDescription.swap(ours);
        mOurDescription.consolidate_connections();
        // There is no answer of ours in this direction, hence the null; finishOurAnswer passes its
        // answer here.
        updateIceState(nullptr, audio.get(), video.get(), theirAnswer);
        if (audio)
            theirAnswerDirection(*audio, theirAnswer);
        if (video)
            theirAnswerDirection(*video, theirAnswer);
        // The flag is false when they answered our offer and true when we answer theirs. Without a
        // resulting text stream, an index below the number of lines means that we did offer text,
        // so the work waiting on it is ended.
        if (text)
            text->flag = false;
        else if (findTextMessageLine(ours, Profile::MsrpMask) < ours.media.size())
            endTextMessageWork(3); // `ours` now holds the offer they answered
        // Ownership passes on here, so whatever reads or changes the three objects has to come
        // before.
        updateMediaStreams(std::move(audio), std::move(video), std::move(text));
    } else {
        logCannotStart("Rtp::Session::processTheirAnswer", "No acceptable audio, video or text message stream.");
    }
    concludeEarlySession(concludeEarly);
    // With endTransaction false the state stays OurOfferChanged, and a further answer to the same
    // offer can be processed. The state is tested again in case a step above changed it.
    if (endTransaction && mState == State::OurOfferChanged) {
        setState(State::NotInTransaction);
        handlePendingChanges();
    }
    return *this;
}

Session& Session::processTheirFinalAnswer(const qor::sdp::session_description& ourAnsweredOffer,
                                          const qor::sdp::session_description& theirAnswer)
{
    return processTheirAnswer(ourAnsweredOffer, theirAnswer, true, true);
}

// Pending changes are not applied here; they wait until handlePendingChanges next runs.
Session& Session::ourOfferFailed(const qor::sdp::session_description& ourOffer)
{
    onMainThread("Rtp::Session::ourOfferFailed");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::ourOfferFailed")
            .attribute("State", stateName(mState))
            .attribute("Our Offer", loggedDescription(ourOffer));
    // An Error stays the end of the session.
    if (mState != State::Error)
        setState(State::NotInTransaction);
    return *this;
}

Session& Session::concludeEarlySession(bool conclude)
{
    onMainThread("Rtp::Session::concludeEarlySession");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::concludeEarlySession")
            .attribute("State", stateName(mState))
            .attribute("Conclude Early Session", LoggingXml::yesNo(conclude));
    // Takes effect once. The audio flag stands for both streams, since the two are set together
    // below, and takeOurAnswer reads it to decide whether taking the answer ends the transaction.
    if (!conclude || mAudioStream.earlySessionConcluded)
        return *this;
    mAudioStream.earlySessionConcluded = true;
    mVideoStream.earlySessionConcluded = true;
    if (mAudioStream.io)
        mAudioStream.io->concludeEarlySession();
    if (mVideoStream.io)
        mVideoStream.io->endEarlyGate();
    return *this;
}

// Until the early session is concluded the caller gets a copy, and the answer can be taken again.
// After that the answer itself is handed over and the transaction ends. The result is null if
// there is no answer, for example when finishOurAnswer found no acceptable stream.
qor::auto_ptr<qor::sdp::session_description> Session::takeOurAnswer()
{
    onMainThread("Rtp::Session::takeOurAnswer");
    if (!mAudioStream.earlySessionConcluded)
        return mOurAnswer ? qor::auto_ptr<qor::sdp::session_description>(new qor::sdp::session_description(*mOurAnswer))
                          : qor::auto_ptr<qor::sdp::session_description>();
    qor::auto_ptr<qor::sdp::session_description> answer = std::move(mOurAnswer);
    // Only a prepared answer ends a transaction; in any other state nothing changes.
    if (mState == State::OurAnswerReady) {
        setState(State::NotInTransaction);
        handlePendingChanges();
    }
    return answer;
}

void Session::renewMediaStreamIds(qor::sdp::session_description& ours)
{
    newUuid(mMediaStreamId);
    newUuid(mAudio.trackId);
    newUuid(mVideo.trackId);
    qor::uuid value;
    std::memcpy(&value, mMediaStreamId, sizeof value);
    qor::string id;
    qor::uuid::append_text(value, id);
    qor::sdp::text_list& values = ours.attributes.msid_semantics["WMS"];
    // The description is reused from offer to offer, so the old id is removed before the new one
    // is added; otherwise the ids would pile up.
    values.clear();
    values.push_back(std::move(id));
}

// Works directly on mOurDescription, since an offer does not depend on the outcome of a
// negotiation. Audio and video are offered with the same two profile sets.
void Session::finishOurOffer()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::finishOurOffer").attribute("State", stateName(mState));
    if (mSettings.enableWmsSemantic)
        renewMediaStreamIds(mOurDescription);
    ProfileSet plain = 0;
    ProfileSet secure = 0;
    offerProfiles(plain, secure);
    updateMediaDescription(mOurDescription, mAudioStream, mShared.audioCatalogue(), plain, secure);
    updateMediaDescription(mOurDescription, mVideoStream, mShared.videoCatalogue(), plain, secure);
    updateMediaTextMessageDescription(mOurDescription);
    mOurDescription.consolidate_connections();
    // Offers and answers share this counter, which goes up before it is written: an offer with
    // version 4 is followed by an answer with version 5.
    writeVersion(mOurDescription, ++mVersion);
    mOfferNegotiatedFormats = true;
    // Set last, because processTheirAnswer accepts an answer in this state and needs the finished
    // description.
    setState(State::OurOfferChanged);
}

// Ends in OurAnswerReady on each path, with or without an answer, so the transaction can be closed
// by takeOurAnswer even when nothing was acceptable.
void Session::finishOurAnswer()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::finishOurAnswer").attribute("State", stateName(mState));
    // An answer left from an earlier offer must not be handed out for this one.
    mOurAnswer.reset();
    if (!mTheirOffer) {
        setState(State::OurAnswerReady);
        return;
    }
    qor::sdp::session_description ours(mOurDescription);
    // Negotiated on a copy, so that mTheirOffer stays as received for the ICE, direction and ZRTP
    // steps below.
    qor::sdp::session_description theirs(*mTheirOffer);
    qor::auto_ptr<StreamInfo> audio;
    qor::auto_ptr<StreamInfo> video;
    qor::auto_ptr<MessageStream::Info> text;
    processTheirSessionDescription(ours, audio, video, text, theirs);
    if (!audio && !video && !text) {
        logCannotStart("Rtp::Session::finishOurAnswer", "No acceptable audio, video or text message stream.");
        setState(State::OurAnswerReady);
        return;
    }
    if (mSettings.enableWmsSemantic) {
        renewMediaStreamIds(ours);
        // Labels go only to media we mean to send: we must not be holding, and mDesiredMedia must
        // contain audio or, for video, the outgoing kind.
        if (mHoldState.ours == HoldState::Active) {
            if (audio && (mDesiredMedia & MediaKind::Audio) && audio->mediaIndex < ours.media.size())
                writeMediaLabels(*ours.media[audio->mediaIndex], false);
            if (video && (mDesiredMedia & MediaKind::OutgoingVideo) && video->mediaIndex < ours.media.size())
                writeMediaLabels(*ours.media[video->mediaIndex], true);
        }
    }
    mOurDescription.swap(ours);
    // Has to exist before the calls below, as answeredDirection writes our direction into it.
    mOurAnswer.reset(new qor::sdp::session_description(mOurDescription));
    mOurDescription.consolidate_connections();
    updateIceState(mOurAnswer.get(), audio.get(), video.get(), *mTheirOffer);
    if (audio)
        answeredDirection(*audio, *mTheirOffer);
    if (video)
        answeredDirection(*video, *mTheirOffer);
    if (text)
        text->flag = true;
    // The streams are updated when this message is handled, not during this call as in
    // processTheirAnswer. The message takes ownership, so audio, video and text must not be used
    // after it.
    mStreamUpdateSender.post(qor::make_handing_message(
        QOR_LOCATION,
        qor::callback<void(qor::auto_ptr<StreamInfo>, qor::auto_ptr<StreamInfo>, qor::auto_ptr<MessageStream::Info>)>(
            this, &Session::updateMediaStreams),
        std::move(audio), std::move(video), std::move(text)));
    // We answer with a ZRTP hash only on lines where they sent one. Lines are paired by index, up
    // to the end of the shorter list.
    for (int32_t i = 0; i < mTheirOffer->media.size() && i < mOurAnswer->media.size(); ++i)
        if (!hasZrtpHash(*mTheirOffer->media[i]))
            removeZrtpHash(*mOurAnswer->media[i]);
    mOurAnswer->consolidate_connections();
    writeVersion(*mOurAnswer, ++mVersion);
    setState(State::OurAnswerReady);
}

// Used for answers and offers of theirs alike. The one mediaIndex serves both descriptions,
// because an SDP answer keeps the order of the offer's lines. The negotiated description must
// already have been swapped into mOurDescription.
void Session::theirAnswerDirection(StreamInfo& info, const qor::sdp::session_description& theirs)
{
    if (info.mediaIndex < mOurDescription.media.size())
        writeDirection(*mOurDescription.media[info.mediaIndex], info.localHoldState);
    info.remoteDirection = theirDirection(theirs, info);
    info.remoteHoldState = holdsUs(info.remoteDirection) ? HoldState::Held : HoldState::Active;
}

void Session::answeredDirection(StreamInfo& info, const qor::sdp::session_description& theirs)
{
    theirAnswerDirection(info, theirs);
    const bool held = info.localHoldState == HoldState::Held;
    Kind ours = Kind::inactive;
    // Our direction mirrors theirs, less what our own hold takes away. Their sendonly gives
    // recvonly, and their sendrecv gives sendrecv or, while we hold, sendonly. Either one-way
    // direction becomes inactive while we hold, and their inactive stays inactive through the
    // default.
    switch (info.remoteDirection.value) {
    case Kind::sendonly:
        ours = held ? Kind::inactive : Kind::recvonly;
        break;
    case Kind::recvonly:
        ours = held ? Kind::inactive : Kind::sendonly;
        break;
    case Kind::sendrecv:
        ours = held ? Kind::sendonly : Kind::sendrecv;
        break;
    default:
        break;
    }
    if (mOurAnswer && info.mediaIndex < mOurAnswer->media.size())
        mOurAnswer->media[info.mediaIndex]->attributes.direction = ours;
}
} // namespace Rtp
