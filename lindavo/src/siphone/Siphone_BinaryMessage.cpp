/*
 * Carries one file over MSRP, with a SIP call to agree on it, either as the side that invites or
 * as the side that accepts an offer. An MSRP session that becomes Ready triggers the offer or the
 * answer, an established call starts connecting or listening on the session, and an established
 * session moves chunks and reports. Callbacks from the session, the call and the transfer drive
 * these steps, and they put themselves back when they run. Failures and endings meet in finish(),
 * which tears down session and call and may start a receiving transfer again for the bytes still
 * lacking.
 */
#include "siphone/Siphone_BinaryMessage.h"

#include "core/qor_incident.h"
#include "core/qor_integer_text.h"

namespace Siphone
{
namespace
{
using view = qor::array_const_ref<char>;
using SipState = ::Sip::Call::State;
using MsrpState = Msrp::Core::Session::State;
using Result = BinaryMessage<Sip>::Result;
using State = BinaryMessage<Sip>::State;
using qor::sdp::media_description;
using qor::sdp::session_description;

constexpr char transferIdAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Used just for the origin line of our description. The connection lines take their host from the
// session's local MSRP path instead.
constexpr char ourAddress[] = "172.138.170.170";

// Returns length characters picked from alphabet, so drawn(random, 10, "1234567890") gives a
// ten-digit session id. The string is resized first because the generator fills existing storage
// in place.
qor::string drawn(qor::random::uniform::generator& random, int32_t length, view alphabet)
{
    qor::string out;
    out.resize(length);
    qor::random::uniform::generator::fill_from_alphabet(qor::array_ref<char>(out.data(), length), random, alphabet);
    return out;
}

// Compares without regard to case and accepts just these two forms. This is stricter than
// established(), which takes any protocol that ends in "/MSRP".
bool msrpProtocol(view proto) noexcept
{
    return view::equals_nocase(proto, "TCP/MSRP") || view::equals_nocase(proto, "TCP/TLS/MSRP");
}

// The path attribute of a media section as MSRP URIs; false unless there is at least one and each parses.
bool readPath(const media_description& media, Msrp::Core::Path& out)
{
    Msrp::Core::Path path;
    for (const qor::string& text : media.attributes.msrp.path) {
        Msrp::Core::Uri uri;
        if (!uri.parse(text))
            return false;
        const view scheme = uri.scheme();
        if (!view::equals_nocase(scheme, "msrp") && !view::equals_nocase(scheme, "msrps"))
            return false;
        path.uris.push_back(std::move(uri));
    }
    if (path.uris.empty())
        return false;
    // Assigned only after every URI has passed, so a failed call leaves the caller's path as it
    // was.
    out = std::move(path);
    return true;
}

qor::sdp::value_ptr<qor::sdp::connection> connectionOf(view address)
{
    qor::sdp::value_ptr<qor::sdp::connection> c(new qor::sdp::connection);
    c->network_type = "IN";
    c->address_type = "IP4";
    c->address = address;
    return c;
}

// Every section but the first is refused.
void closeFurtherMedia(session_description& ours, const session_description& theirs)
{
    // An SDP answer must have as many media sections as the offer, in the same order. Each extra
    // section is copied so that its type and formats match, and port 0 marks it as refused: an
    // offer with three sections adds two closed ones to ours.
    for (int32_t i = 1; i < theirs.media.size(); ++i) {
        qor::sdp::value_ptr<media_description> closed(new media_description(*theirs.media[i]));
        closed->line.port = "0";
        closed->connections.clear();
        closed->connections.push_back(connectionOf("0.0.0.0"));
        ours.media.push_back(std::move(closed));
    }
}

// A section without a connection, in a description without one, gets the unspecified address.
void complete(session_description& sdp)
{
    // A connection at session level covers all sections, so nothing has to be added to them.
    if (sdp.connection)
        return;
    for (qor::sdp::value_ptr<media_description>& media : sdp.media)
        if (media->connections.empty())
            media->connections.push_back(connectionOf("0.0.0.0"));
}

// Both parts are compared as text and nothing but 200 in namespace 000 counts. Any other code,
// even another in the 200 range, makes takeReports() fail the sender.
bool successful(const Msrp::Core::Report& report) noexcept
{
    return view(report.statusNamespace) == view("000") && view(report.statusCode) == view("200");
}
} // namespace

// Takes ownership of the invite and reads the file description from its offer at once. The result
// stays in readable, which is set here only when the invite carries an offer.
IncomingBinaryMessageOffer::IncomingBinaryMessageOffer(UserAgentPrivate<Sip>& owner,
                                                       qor::auto_ptr<::Sip::IncomingCall> invite)
    : agent(owner), incoming(std::move(invite))
{
    caller = incoming->remoteContact();
    if (incoming->offer())
        readable = descriptor.read(incoming->offer()->description, 0);
}

// An accepted offer has handed its invite to a BinaryMessage, so there is nothing left to do for
// it. Otherwise notifications are cancelled first, and an invite nobody decided on is ignored
// rather than rejected.
IncomingBinaryMessageOffer::~IncomingBinaryMessageOffer()
{
    if (!incoming)
        return;
    incoming->cancelNotifications();
    if (incoming->state() == ::Sip::IncomingCall::State::Undecided)
        incoming->ignore();
}

// Looks at the first media section alone, which must be an MSRP message section with a file
// transfer id. The id is what tells a file offer from an ordinary MSRP chat; a file section in
// second place is not recognised.
bool IncomingBinaryMessageOffer::isFileOffer(const ::Sip::IncomingCall& invite) noexcept
{
    if (invite.state() != ::Sip::IncomingCall::State::Undecided || !invite.offer())
        return false;
    const session_description& sdp = invite.offer()->description;
    if (sdp.media.empty())
        return false;
    const media_description& first = *sdp.media[0];
    return view(first.line.media) == view("message") && msrpProtocol(first.line.proto) &&
           !first.attributes.msrp.file.transfer_id.empty();
}

// Does nothing once the invite has been handed over or decided, so a second call has no effect on
// a call already answered.
void IncomingBinaryMessageOffer::refuse()
{
    if (incoming && incoming->state() == ::Sip::IncomingCall::State::Undecided)
        incoming->rejectBusy(::Sip::Warning(), {});
}

// The inviting side, which may send or receive depending on the descriptor's direction. A transfer
// id given by the caller is kept, and one is drawn only when it is empty. The constructor ends in
// start(), so the session part of our description must be built before that.
BinaryMessage<Sip>::BinaryMessage(UserAgentPrivate<Sip>& agent, ::Sip::UriParts target,
                                  Msrp::BinaryMessage::FileDescription descriptor,
                                  qor::auto_ptr<Msrp::BinaryMessage::Storage> content, SessionMaker maker)
    : mAgent(agent),
      mOrigin(agent.origin()),
      mRemoteParty(std::move(target)),
      mDescriptor(std::move(descriptor)),
      mContent(std::move(content)),
      mStateNotifier(agent.registry().dispatcher()),
      mMaker(std::move(maker)),
      mTransferNotifier(agent.registry().dispatcher()),
      mRetrySender(agent.registry().dispatcher()),
      mPeerEndSender(agent.registry().dispatcher())
{
    qor::append_name_and_address(mOrigin, "SiphoneSipBinaryMessage", this);
    buildSessionPart();
    if (mDescriptor.transferId.empty())
        newTransferId();
    start();
}

// The accepting side takes the invite out of the offer object, which from then on no longer
// answers it. The peer's offer is copied because acceptOffer() needs it after the session has
// become ready, and the MSRP path is read now because established() reads one only from an answer.
BinaryMessage<Sip>::BinaryMessage(IncomingBinaryMessageOffer& offer,
                                  qor::auto_ptr<Msrp::BinaryMessage::Storage> content, SessionMaker maker)
    : mAgent(*offer.agent),
      mOrigin(offer.agent->origin()),
      mRemoteParty(offer.caller),
      mIncoming(std::move(offer.incoming)),
      mDescriptor(offer.descriptor),
      mContent(std::move(content)),
      mStateNotifier(offer.agent->registry().dispatcher()),
      mIncomingFlag(true),
      mMaker(std::move(maker)),
      mTransferNotifier(offer.agent->registry().dispatcher()),
      mRetrySender(offer.agent->registry().dispatcher()),
      mPeerEndSender(offer.agent->registry().dispatcher())
{
    qor::append_name_and_address(mOrigin, "SiphoneSipBinaryMessage", this);
    buildSessionPart();
    if (mIncoming && mIncoming->offer())
        mTheirOffer = mIncoming->offer()->description;
    // Without a usable path there is nowhere to exchange data, so the message finishes before a
    // session is made. This check also guarantees acceptOffer() a first media section to copy.
    if (mTheirOffer.media.empty() || !readPath(*mTheirOffer.media[0], mRemotePath)) {
        finish(Result::UnusableOfferPath);
        return;
    }
    start();
}

BinaryMessage<Sip>::~BinaryMessage()
{
    // The callbacks capture this, so delayed messages and notifiers are cancelled before any
    // member they would touch is released.
    mRetrySender.cancel_all();
    mPeerEndSender.cancel_all();
    mStateNotifier.cancel();
    mTransferNotifier.cancel();
    if (mTransfer)
        mTransfer->notifier().cancel();
    // The caller still waits for a decision at this point, so an undecided invite gets a rejection
    // instead of silence.
    if (mIncoming && mIncoming->state() == ::Sip::IncomingCall::State::Undecided)
        mIncoming->rejectTemporarilyUnavailable(::Sip::Warning());
    dropMsrpSession();
    mReceiver.reset();
    mSender.reset();
    // Only an established call is ended through destroyWithWarning(); a call in any other state is
    // simply released by the reset below.
    if (mSipCall && mSipCall->state() == SipState::Established)
        ::Sip::Call::destroyWithWarning(std::move(mSipCall), ::Sip::Warning());
    mSipCall.reset();
    mIncoming.reset();
}

void BinaryMessage<Sip>::log(view where) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mOrigin); entry.entry) {
        entry.scratch.assign("BinaryMessage<Sip>::").append(where);
        entry.message(entry.scratch)
            .attribute("State", int32_t(mState))
            .attribute("Result", int32_t(mResult))
            .attribute("Transfer Id", mDescriptor.transferId);
    }
}

// The version starts from a random number, and cancel() adds one before it offers again. An
// outgoing transfer is prepared before the session, so that mSender is there when the session
// connects. msrpStateChanged() is called directly because a new session may already be Ready, in
// which case no change would be announced.
void BinaryMessage<Sip>::start()
{
    mSdpVersion = 1 + mAgent->registry().random().uniform(65534);
    mOurSdp.origin.session_version = qor::to_string(mSdpVersion);
    if (mDescriptor.direction == Msrp::BinaryMessage::FileDescription::sending)
        makeOutgoingTransfer();
    newMsrpSession();
    msrpStateChanged();
}

// Fills the part of our description that stays the same across offers, answers and restarts. Media
// sections are added later, since they need the session's local path. Start and stop time 0 mean a
// session without time bounds in SDP.
void BinaryMessage<Sip>::buildSessionPart()
{
    qor::random::uniform::generator& random = mAgent->registry().random();
    mOurSdp.version = "0";
    mOurSdp.origin.username = "-";
    mOurSdp.origin.session_id = drawn(random, 10, "1234567890");
    mOurSdp.origin.network_type = "IN";
    mOurSdp.origin.address_type = "IP4";
    mOurSdp.origin.address = ourAddress;
    mOurSdp.session_name = drawn(random, 7, "abcdefghijklmnopqrstuvwxyz");
    qor::sdp::value_ptr<qor::sdp::timing> timing(new qor::sdp::timing);
    timing->start_time = "0";
    timing->stop_time = "0";
    mOurSdp.timings.push_back(std::move(timing));
}

void BinaryMessage<Sip>::newTransferId()
{
    mDescriptor.transferId = drawn(mAgent->registry().random(), 16, transferIdAlphabet);
}

// Hands the storage over to the transfer, so mContent no longer holds it afterwards. mTransfer and
// mSender are built on the same shared transfer: the sender advances it, while mTransfer lets this
// class watch it. A content type left empty becomes application/octet-stream.
void BinaryMessage<Sip>::makeOutgoingTransfer()
{
    if (!mContent)
        return;
    qor::auto_ptr<Msrp::BinaryMessage::Info> info(new Msrp::BinaryMessage::Info);
    Msrp::Core::newMessageId(info->messageId);
    info->contentType = mDescriptor.contentType;
    if (info->contentType.type.empty()) {
        info->contentType.type = "application";
        info->contentType.subtype = "octet-stream";
    }
    info->contentDisposition = mDescriptor.contentDisposition;
    info->storage = std::move(mContent);
    mOutgoing = Msrp::BinaryMessage::OutgoingTransfer::Shared::make(std::move(info), mAgent->registry().dispatcher());
    mTransfer.reset(new Msrp::BinaryMessage::OutgoingTransfer(mOutgoing));
    mSender.reset(new Msrp::BinaryMessage::Sender(mOutgoing));
    mLastChunkQueued = false;
    mLastChunkReported = false;
    subscribeTransfer();
}

// The notifiers are cancelled before the session goes, since their callbacks point to this object.
// The waiting transaction ids are cleared because they belong to the old session, and a leftover
// id at the front would keep responses on a new one from matching.
void BinaryMessage<Sip>::dropMsrpSession()
{
    if (!mSession)
        return;
    mSession->stateNotifier().cancel();
    mSession->incomingNotifier().cancel();
    mSession.reset();
    mWaiting.clear();
}

void BinaryMessage<Sip>::newMsrpSession()
{
    dropMsrpSession();
    if (mMaker) {
        mSession = mMaker();
    } else if (Msrp::Core::UserAgent* msrp = mAgent->msrp()) {
        qor::auto_ptr<Msrp::Core::PrivateSession> made = msrp->createSession();
        qor::mime::content_type any;
        any.type = "*";
        any.subtype = "*";
        made->acceptedTypes.push_back(any);
        mSession.reset(made.release());
    }
    if (mSession)
        mSession->stateNotifier().set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { msrpStateChanged(); })));
}

// Replaces line, connection, path and accepted types, and leaves the file attributes alone so that
// acceptOffer() can fill in a copy of the peer's section. Port, protocol and host come from the
// first URI of the local path: a secure first URI on port 2855 gives port "2855" and
// "TCP/TLS/MSRP". False means there is no path to offer yet.
bool BinaryMessage<Sip>::fillOurMedia(media_description& media) const
{
    if (!mSession || mSession->localPath().empty())
        return false;
    const Msrp::Core::Uri& first = mSession->localPath()[0];
    media.line.media = "message";
    media.line.port = qor::to_string(first.address().port);
    media.line.proto = first.secure() ? "TCP/TLS/MSRP" : "TCP/MSRP";
    media.line.formats.clear();
    media.line.formats.push_back(qor::string("*"));
    media.connections.clear();
    media.connections.push_back(connectionOf(first.address().host_text()));
    media.attributes.msrp.path.clear();
    for (const Msrp::Core::Uri& uri : mSession->localPath()) {
        qor::string text;
        media.attributes.msrp.path.push_back(uri.format(text));
    }
    media.attributes.msrp.accept_types.clear();
    media.attributes.msrp.accept_types.push_back(qor::string("*/*"));
    return true;
}

// Observers are told only of real changes. mConnected stays true after the connection ends and is
// cleared by restart(), so it tells whether this attempt ever got connected.
void BinaryMessage<Sip>::setState(State next)
{
    if (next == mState)
        return;
    mState = next;
    mConnected = mConnected || next == State::Connected;
    mStateNotifier.notify();
}

void BinaryMessage<Sip>::setStateCallback(qor::callback<void()> callback)
{
    mStateNotifier.cancel();
    mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void BinaryMessage<Sip>::setTransferCallback(qor::callback<void()> callback)
{
    mTransferNotifier.cancel();
    mTransferNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

// -1 means there is no transfer yet. On the receiving side that lasts until the first accepted
// chunk.
int64_t BinaryMessage<Sip>::transferSize() const noexcept
{
    return mTransfer ? mTransfer->shared().size : -1;
}

// Turns session states into the next signalling step. Finished is checked first so that a late
// notification cannot revive a message that has ended.
void BinaryMessage<Sip>::msrpStateChanged()
{
    if (!mSession || mState == State::Finished)
        return;
    mSession->stateNotifier().set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { msrpStateChanged(); })));
    // The numeric comparison depends on the order of the values in State: Starting and Ringing
    // must come before Connected and Finished.
    const bool beyondRinging = int32_t(mState) > int32_t(State::Ringing);
    switch (mSession->state()) {
    case MsrpState::Ready:
        if (beyondRinging)
            return finish(Result::UnexpectedState);
        // An existing call means the offer is already out, so a repeated Ready does not send a
        // second one.
        if (!mIncomingFlag)
            return mSipCall ? void() : sendOffer();
        if (mIncoming && mIncoming->state() == ::Sip::IncomingCall::State::Undecided)
            return acceptOffer();
        return finish(Result::NoLongerOffered);
    case MsrpState::Listening:
    case MsrpState::Connecting:
        if (beyondRinging)
            finish(Result::UnexpectedState);
        return;
    case MsrpState::Established:
        if (beyondRinging)
            return finish(Result::UnexpectedState);
        setState(State::Connected);
        // Called directly because chunks may already be waiting, and because a sender has to push
        // its first chunks without any incoming event. It can also finish the message, hence the
        // state check that follows.
        incomingData();
        if (mCancelRequested && mState == State::Connected) {
            // A cancel requested before the connection only set the flag. It has to be cleared
            // here, since cancel() returns at once while it is set.
            mCancelRequested = false;
            cancel();
        }
        return;
    case MsrpState::Error:
        return finish(Result::MsrpFailed);
    default:
        return;
    }
}

void BinaryMessage<Sip>::sendOffer()
{
    qor::sdp::value_ptr<media_description> media(new media_description);
    if (!fillOurMedia(*media))
        return finish(Result::MsrpFailed);
    mDescriptor.write(*media);
    // Clearing first keeps a single media section in the description.
    mOurSdp.media.clear();
    mOurSdp.media.push_back(std::move(media));
    complete(mOurSdp);
    qor::auto_ptr<::Sip::Call::Parameters> parameters(new ::Sip::Call::Parameters);
    parameters->target = mRemoteParty;
    parameters->offer.reset(new session_description(mOurSdp));
    mSipCall = mAgent->sip().createCall(std::move(parameters), mOrigin, ::Sip::Call::Referral());
    if (!mSipCall)
        return finish(Result::SignallingError);
    dialogStateChanged();
}

void BinaryMessage<Sip>::acceptOffer()
{
    // Starts from a copy of the offered section, so the transfer id and the other file attributes
    // come back to the peer unchanged. The direction is then stated from our side: sendonly if we
    // send the file, recvonly if we receive it.
    qor::sdp::value_ptr<media_description> first(new media_description(*mTheirOffer.media[0]));
    if (!fillOurMedia(*first))
        return finish(Result::MsrpFailed);
    first->attributes.direction = mDescriptor.direction == Msrp::BinaryMessage::FileDescription::sending
                                      ? qor::sdp::direction_kind::sendonly
                                      : qor::sdp::direction_kind::recvonly;
    mOurSdp.media.clear();
    mOurSdp.media.push_back(std::move(first));
    closeFurtherMedia(mOurSdp, mTheirOffer);
    complete(mOurSdp);
    // Notifications end before the invite is turned into a call; from here on dialogStateChanged()
    // follows the call.
    mIncoming->cancelNotifications();
    mSipCall = mIncoming->accept(mOurSdp, mOrigin, {});
    mIncoming.reset();
    if (!mSipCall)
        return finish(Result::SignallingError);
    dialogStateChanged();
}

void BinaryMessage<Sip>::subscribeDialog()
{
    if (mSipCall)
        mSipCall->notifyStateChanged(qor::callback<void()>([this] { dialogStateChanged(); }));
}

// Subscribes again before acting, then maps call states to our own. Trying is acceptable only
// while still Starting, and Ringing may not follow Connected; either one out of order ends the
// message as UnexpectedState.
void BinaryMessage<Sip>::dialogStateChanged()
{
    if (!mSipCall || mState == State::Finished)
        return;
    subscribeDialog();
    switch (mSipCall->state()) {
    case SipState::Trying:
        if (mState != State::Starting)
            finish(Result::UnexpectedState);
        return;
    case SipState::Ringing:
        if (int32_t(mState) <= int32_t(State::Ringing))
            setState(State::Ringing);
        else
            finish(Result::UnexpectedState);
        return;
    case SipState::Established:
        return established();
    case SipState::Terminated:
        return peerEnded();
    case SipState::Unauthorized:
        return finish(Result::Unauthorized);
    case SipState::CalledPartyBusy:
    case SipState::RedirectedToAlternativeService:
        return finish(Result::Refused);
    default:
        return finish(Result::SignallingError);
    }
}

// Runs for both sides, but only the inviting side has an answer to examine. The accepting side
// already read the remote path in its constructor.
void BinaryMessage<Sip>::established()
{
    if (int32_t(mState) > int32_t(State::Ringing))
        return finish(Result::UnexpectedState);
    if (!mIncomingFlag) {
        const session_description* answer = mSipCall->theirAnswer();
        if (!answer || answer->media.empty())
            return finish(Result::UnusableAnswer);
        const media_description& first = *answer->media[0];
        const view proto = first.line.proto;
        if (view(first.line.media) != view("message") || proto.size() < 5 || !view::ends_with_nocase(proto, "/MSRP"))
            return finish(Result::UnusableAnswer);
        // Tested before the path, so that a peer declining the file with port 0 is reported as
        // Refused even when its section has no path.
        if (view(first.line.port) == view("0"))
            return finish(Result::Refused);
        if (!readPath(first, mRemotePath))
            return finish(Result::UnusableAnswer);
    }
    if (!mSession || mSession->state() != MsrpState::Ready)
        return finish(Result::MsrpFailed);
    // Subscribed before the MSRP connection starts, so the peer can already close the media while
    // connecting. The side that sent the invite connects and the other one listens.
    subscribeTheirOffer();
    if (mIncomingFlag)
        mSession->listen(mRemotePath);
    else
        mSession->connect(mRemotePath);
}

void BinaryMessage<Sip>::subscribeTheirOffer()
{
    if (mSipCall)
        mSipCall->notifyTheirOfferChanged(qor::callback<void()>([this] { theirReOffer(); }));
}

// A new offer goes on with the transfer only if the first section is still open, names our
// transfer id and we have not asked to cancel. Otherwise it is answered with port 0 and the
// message finishes as Cancelled. An offer without media is rejected and the transfer carries on.
void BinaryMessage<Sip>::theirReOffer()
{
    if (!mSipCall || mState == State::Finished)
        return;
    const session_description* theirs = mSipCall->theirOffer();
    if (!theirs || theirs->media.empty()) {
        mSipCall->rejectTheirOffer();
        subscribeTheirOffer();
        return;
    }
    const media_description& first = *theirs->media[0];
    const bool keep = view(first.line.port) != view("0") &&
                      view(first.attributes.msrp.file.transfer_id) == view(mDescriptor.transferId) && !mCancelRequested;
    // The answer has to go out first, since finish() gives up the call.
    answerWithClosedMedia(*theirs, keep);
    if (!keep)
        finish(Result::Cancelled);
}

void BinaryMessage<Sip>::answerWithClosedMedia(const session_description& theirs, bool keep)
{
    if (mOurSdp.media.empty())
        mOurSdp.media.push_back(qor::sdp::value_ptr<media_description>(new media_description));
    media_description& ours = *mOurSdp.media[0];
    if (!keep)
        ours.line.port = "0";
    ours.attributes.msrp.file = theirs.media[0]->attributes.msrp.file;
    ours.attributes.direction = mDescriptor.direction == Msrp::BinaryMessage::FileDescription::sending
                                    ? qor::sdp::direction_kind::sendonly
                                    : qor::sdp::direction_kind::recvonly;
    // Drops the closed sections of an earlier answer before new ones are added. With three
    // sections offered each time, ours would otherwise grow from three to five.
    mOurSdp.media.resize(1);
    closeFurtherMedia(mOurSdp, theirs);
    mSipCall->acceptTheirOffer(mOurSdp);
    subscribeTheirOffer();
}

// Chunks come before reports, and reports before sends, because a matched response frees a place
// in the window that pumpSends() can use at once. Each step may finish the message, so the state
// is tested again in between.
void BinaryMessage<Sip>::incomingData()
{
    if (!mSession || mState != State::Connected)
        return;
    mSession->incomingNotifier().set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { incomingData(); })));
    takeChunks();
    if (mState == State::Connected)
        takeReports();
    if (mState == State::Connected)
        pumpSends();
}

void BinaryMessage<Sip>::takeChunks()
{
    while (mSession && mState == State::Connected) {
        qor::auto_ptr<Msrp::Core::Chunk> chunk = mSession->takeChunk();
        if (!chunk)
            return;
        const bool ours = mReceiver && mTransfer && mTransfer->shared().info &&
                          view(mTransfer->shared().info->messageId) == view(chunk->messageId);
        // Chunks are turned away when we are the sender, when they are empty, when they belong to
        // another message than the one being received, or when no storage is left. The storage
        // goes to the first receiver, so after that one is gone further messages are aborted here.
        if (mDescriptor.direction == Msrp::BinaryMessage::FileDescription::sending || chunk->data.empty() ||
            (mReceiver && !ours) || (!mReceiver && !mContent)) {
            mSession->abortMessage(chunk->messageId);
            continue;
        }
        if (!mReceiver) {
            mReceiver.reset(
                new Msrp::BinaryMessage::Receiver(std::move(mContent), *chunk, mAgent->registry().dispatcher()));
            mTransfer = mReceiver->transfer();
            subscribeTransfer();
        }
        mReceiver->deliver(*chunk);
        // The receiver goes, but mTransfer stays, so transferChanged() can still read the outcome
        // and mayRestart() the byte count.
        if (mCancelRequested || mReceiver->completed() || mReceiver->failed()) {
            mSession->abortMessage(chunk->messageId);
            mReceiver.reset();
        }
    }
}

void BinaryMessage<Sip>::takeReports()
{
    while (mSession && mState == State::Connected) {
        qor::auto_ptr<Msrp::Core::Report> report = mSession->takeReport();
        if (!report)
            return;
        // A response names the transaction; a REPORT only the message.
        const bool fromReceiver = report->transactionId.empty();
        // A response must match the oldest waiting transaction, as responses are expected in
        // sending order; a report must name the message being sent. Anything else is skipped.
        if (fromReceiver ? !mSender || view(report->messageId) != view(mSender->chunk().messageId)
                         : mWaiting.empty() || view(report->transactionId) != view(mWaiting.front()))
            continue;
        if (!successful(*report)) {
            if (!mWaiting.empty())
                mWaiting.take();
            if (mSender) {
                mSender->fail();
                mSender.reset();
            }
            continue;
        }
        if (!fromReceiver) {
            mWaiting.take();
        } else if (mLastChunkQueued) {
            // Responses come from the next hop; only the receiver's report says the last bytes arrived.
            const Msrp::Core::Chunk& last = mSender->chunk();
            // Compares where the report ends with where the last chunk ends. For a last chunk at
            // offset 6144 with 1000 bytes, a report with offset 0 and length 7144 matches, while
            // one of length 6144 does not.
            mLastChunkReported = report->offset + report->length == last.offset + last.data.size();
        }
        // The final response and the receiver's report may come in either order, so completion
        // waits until both conditions hold.
        if (mWaiting.empty() && mLastChunkQueued && mLastChunkReported && mSender) {
            mSender->complete();
            mSender.reset();
        }
    }
}

void BinaryMessage<Sip>::pumpSends()
{
    // At most `window` SENDs wait for their outcome; the next one waits for a report.
    while (mSession && mSession->state() == MsrpState::Established && mSender && !mLastChunkQueued &&
           mWaiting.size() < window) {
        const Msrp::Core::Chunk& chunk = mSender->chunk();
        if (chunk.end == Msrp::Core::Continuation::Aborted) {
            mSender->fail();
            mSender.reset();
            return;
        }
        const bool last = chunk.end == Msrp::Core::Continuation::Complete;
        // sendChunk() returns the transaction id that takeReports() compares with later responses.
        // A success report is requested for the last chunk alone, as that is the one completion
        // depends on.
        mWaiting.push(mSession->sendChunk(chunk, last ? Msrp::Core::ReportMode::Yes : Msrp::Core::ReportMode::No));
        if (last) {
            // prepareNext() is not called after the last chunk, so mSender->chunk() still gives
            // takeReports() its offset and size.
            mLastChunkQueued = true;
            return;
        }
        mSender->prepareNext();
    }
}

void BinaryMessage<Sip>::subscribeTransfer()
{
    if (mTransfer)
        mTransfer->notifier().set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { transferChanged(); })));
}

// A failed transfer ends as Cancelled, which mayRestart() never restarts.
void BinaryMessage<Sip>::transferChanged()
{
    if (!mTransfer || mState == State::Finished)
        return;
    subscribeTransfer();
    switch (mTransfer->shared().state) {
    case Msrp::BinaryMessage::State::Running:
        mTransferNotifier.notify();
        return;
    case Msrp::BinaryMessage::State::Failed:
        return finish(Result::Cancelled);
    case Msrp::BinaryMessage::State::Complete:
        // Must be set before finish(), where mayRestart() reads it.
        mTransferCompleted = true;
        // A whole received file outlives its storage; an unfinished one goes with it.
        if (mDescriptor.direction == Msrp::BinaryMessage::FileDescription::receiving && mTransfer->shared().info &&
            mTransfer->shared().info->storage)
            mTransfer->shared().info->storage->keep();
        return finish(Result::Done);
    }
}

// Before the connection only the request is noted, and msrpStateChanged() carries it out once the
// session is established. With no session at all, for example during the delay before a retry, it
// finishes right away.
void BinaryMessage<Sip>::cancel()
{
    if (mCancelRequested || mState == State::Finished)
        return;
    if (mState == State::Starting && !mSession)
        return finish(Result::Cancelled);
    mCancelRequested = true;
    if (mState != State::Connected)
        return;
    // A sender stops at once; a receiver closes the message media and finishes once the peer answers.
    if (mDescriptor.direction == Msrp::BinaryMessage::FileDescription::sending) {
        if (mSender) {
            // The failed transfer comes back through transferChanged(), which finishes the
            // message.
            mSender->fail();
            mSender.reset();
        } else {
            finish(Result::Cancelled);
        }
        return;
    }
    if (!mSipCall || !mSipCall->canMakeOffer() || mOurSdp.media.empty())
        return finish(Result::Cancelled);
    // SDP requires a higher version for a changed description. Port 0 closes the file section, and
    // the call stays up until the answer arrives.
    ++mSdpVersion;
    mOurSdp.origin.session_version = qor::to_string(mSdpVersion);
    mOurSdp.media[0]->line.port = "0";
    mSipCall->makeOffer(mOurSdp, qor::callback<void()>([this] { cancellingOfferAnswered(); }));
}

void BinaryMessage<Sip>::cancellingOfferAnswered()
{
    finish(Result::Cancelled);
}

// With no open outgoing transfer the result is Done, even if a receiver still lacks bytes;
// mayRestart() then goes by the byte count. If the last report arrives within the grace period,
// the transfer completes and finish() cancels the pending failure.
void BinaryMessage<Sip>::peerEnded()
{
    if (mPeerEnded)
        return;
    if (mState != State::Connected || !mSender)
        return finish(Result::Done);
    // Our transfer is open: only the receiver's report of the last chunk says the file arrived whole. A receiver
    // that hangs up before the last chunk has left cannot have it (one that refuses the file hangs up at once); once
    // it has left, the report, sent before the BYE, may still be on the longer way through a relay.
    if (!mLastChunkQueued)
        return failSending();
    mPeerEnded = true;
    mPeerEndSender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { failSending(); })),
                                peerEndGrace);
}

void BinaryMessage<Sip>::failSending()
{
    if (mSender) {
        mSender->fail();
        mSender.reset();
    }
    finish(Result::Cancelled);
}

// Restarts only receiving transfers with bytes left, so an unknown size of -1 does not qualify. If
// the last restart was at 4000 bytes and 9000 have arrived now, the count returns to 0; stopping
// at 9000 again makes it 1. It gives up when the count reaches fruitlessRestarts.
bool BinaryMessage<Sip>::mayRestart()
{
    if (mResult == Result::Cancelled || mDescriptor.direction != Msrp::BinaryMessage::FileDescription::receiving)
        return false;
    // A finished transfer is finished; one that restarts without ever moving on is given up.
    if (mTransferCompleted)
        return false;
    const int64_t done = mTransfer ? mTransfer->transferredBytes() : 0;
    const int64_t total = mTransfer ? mTransfer->shared().size : -1;
    const bool bytesToDo = mTransfer ? total > 0 && done < total : mContent && mContent->size() > 0;
    if (!bytesToDo)
        return false;
    mRestartsWithoutProgress = done > mDoneAtRestart ? 0 : mRestartsWithoutProgress + 1;
    mDoneAtRestart = done;
    return mRestartsWithoutProgress < fruitlessRestarts;
}

// If already finished, only the result is replaced and announced again. Otherwise the state
// changes before the teardown, so handlers called meanwhile return early.
void BinaryMessage<Sip>::finish(Result result)
{
    mPeerEndSender.cancel_all();
    mPeerEnded = false;
    mResult = result;
    if (mState == State::Finished) {
        mStateNotifier.notify();
        return;
    }
    log("finish");
    mState = State::Finished;
    if (mIncoming && mIncoming->state() == ::Sip::IncomingCall::State::Undecided) {
        mIncoming->cancelNotifications();
        mIncoming->rejectTemporarilyUnavailable(::Sip::Warning());
    }
    dropMsrpSession();
    mIncoming.reset();
    if (mSipCall) {
        // The call is moved to a local first, so that a callback during its destruction finds
        // mSipCall empty.
        qor::auto_ptr<::Sip::Call> call = std::move(mSipCall);
        if (call->state() == SipState::Established)
            ::Sip::Call::destroyWithWarning(std::move(call), ::Sip::Warning());
    }
    // Comes before the notification, so observers of a restarted transfer do not see it as
    // Finished.
    if (mayRestart())
        restart();
    mStateNotifier.notify();
}

// The new attempt is always an invite from our side, even if the first one came from the peer, and
// it gets a fresh transfer id. Without a transfer nothing was received, so the same storage is
// tried again after a delay.
void BinaryMessage<Sip>::restart()
{
    mOurSdp.media.clear();
    mReceiver.reset();
    mRemotePath = Msrp::Core::Path();
    mIncomingFlag = false;
    mState = State::Starting;
    mConnected = false;
    mCancelRequested = false;
    newTransferId();
    if (!mTransfer) {
        mRetrySender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                            newMsrpSession();
                                                            msrpStateChanged();
                                                        })),
                                  retryDelay);
        return;
    }
    // The rest of the file, from where the transfer got to.
    const int64_t reached = mTransfer->transferredBytes();
    // The byte count has to be read before this, as takeInfo() consumes the transfer to get the
    // storage back. After 6000 of 10000 bytes, storage and descriptor both continue at 6000 with
    // an open end.
    mTransfer->notifier().cancel();
    qor::auto_ptr<Msrp::BinaryMessage::Info> info = Msrp::BinaryMessage::takeInfo(std::move(mTransfer));
    if (info && info->storage) {
        mContent = std::move(info->storage);
        mContent->setRange(reached, Msrp::BinaryMessage::endOfData);
    }
    mDescriptor.rangeStart = reached;
    mDescriptor.rangeStop = INT64_MAX;
    newMsrpSession();
    msrpStateChanged();
}
} // namespace Siphone
