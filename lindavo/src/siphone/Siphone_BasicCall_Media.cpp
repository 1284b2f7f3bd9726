/*
 * Connects a call to the media session it owns, which can be absent or replaced while the call
 * lives on. Settings, owner callbacks, queued text messages and traffic counters stay in the call,
 * and setRtpSession wires a new session to them after retireSession has saved the old one's
 * counters. Session reports are handed to the call's notifiers, where a handler has to subscribe
 * again to get the next report. Address requests run through one continuation slot, shared by
 * offer steps and network changes. Grouped calls have their sessions joined, and the group's
 * active flag is passed on to them.
 */
#include "siphone/Siphone_BasicCall.h"

#include <cmath>

namespace Siphone::Private
{
// The result counts units of 2 ms: 0.25 s at 48000 Hz gives 12000 samples, and 12000 * 500 / 48000
// is 125. Multiplying before the integer division keeps the fraction from being lost early. For
// durations of zero or more the three rates agree mathematically, so the minimum only matters when
// floating-point rounding drops a sample at one of them.
int64_t BasicCall::roundedDuration(double seconds) noexcept
{
    int64_t best = 0;
    bool first = true;
    for (const int64_t rate : {int64_t(48000), int64_t(16000), int64_t(8000)}) {
        const int64_t value = int64_t(std::floor(seconds * double(rate))) * 500 / rate;
        if (first || value < best)
            best = value;
        first = false;
    }
    return best;
}

void BasicCall::wireSession()
{
    mSession->setIncomingAudioEnergyUpdatePeriod(mIncomingEnergyPeriod);
    mSession->setIncomingTextMessageNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::incomingTextMessages)));
    mSession->setTextMessageResultNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::textMessageResults)));
    mSession->setVideoFastUpdateNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::sessionWantsKeyFrame)));
    subscribeSessionState();
    subscribeSessionReports();
}

// Must run before mSession is overwritten, or the old session's traffic is missing from
// statistics(). The index order here is the one statistics() reads back, and the 32-bit sums wrap
// on overflow. Without a session it does nothing.
void BasicCall::retireSession()
{
    if (!mSession)
        return;
    Rtp::Session::Statistics last;
    mSession->updateStats(last);
    mAccumulated[0] += last.datagramsReceived;
    mAccumulated[1] += last.bytesReceived;
    mAccumulated[2] += last.packetsSent;
    mAccumulated[3] += last.bytesSent;
    mSession.reset();
}

void BasicCall::setRtpSession(qor::auto_ptr<Rtp::Session> session, bool outgoing)
{
    // The state changes even when the new session is null; the call is then left without media.
    setState(outgoing ? State::Trying : State::IncomingActive);
    retireSession();
    mSession = std::move(session);
    if (!mSession)
        return;
    // A new session starts with the addresses the call already holds, since
    // signallingChannelAddressesReceived only tells the session present at that moment.
    mSession->setSignallingChannel(mSignallingChannel);
    wireSession();
    // The owner's callbacks, run now, set themselves again and so subscribe the new session's reports.
    mIncomingEnergyNotifier.notify();
    mOutgoingEnergyNotifier.notify();
    if (mGroup)
        if (Rtp::Session* other = mGroup->lastSession(); other && other != mSession.get()) {
            mSession->joinGroup(*other);
            mSession->group()->setActive(mGroup->active());
        }
    // Comes last so that an offer step started here finds the session wired and grouped. An
    // incoming call does not take this path.
    if (mState == State::Trying)
        rtpStateChanged();
}

void BasicCall::incomingTextMessages()
{
    if (!mSession)
        return;
    // Subscribes again before draining, so a message that arrives during the loop still raises a
    // report. A report that finds the queue already drained leaves the owner's notifier alone.
    mSession->setIncomingTextMessageNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::incomingTextMessages)));
    bool arrived = false;
    while (qor::auto_ptr<Rtp::Session::TextMessage> message = mSession->takeIncomingTextMessage()) {
        mTextMessages.push(std::move(message));
        arrived = true;
    }
    if (arrived)
        mTextMessageNotifier.notify();
}

void BasicCall::textMessageResults()
{
    if (!mSession)
        return;
    mSession->setTextMessageResultNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::textMessageResults)));
    bool arrived = false;
    while (qor::auto_ptr<Rtp::Session::TextMessageResult> result = mSession->takeTextMessageResult()) {
        mTextMessageResults.push(std::move(result));
        arrived = true;
    }
    if (arrived)
        mTextMessageResultNotifier.notify();
}

void BasicCall::sessionWantsKeyFrame()
{
    if (!mSession)
        return;
    // The subscription is renewed before the request goes to the signalling, so later key frame
    // wishes are reported too.
    mSession->setVideoFastUpdateNotification(
        qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::sessionWantsKeyFrame)));
    requestPictureFastUpdate();
}

void BasicCall::setIncomingTextMessageCallback(qor::callback<void()> callback)
{
    mTextMessageNotifier.cancel();
    mTextMessageNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    // Messages queued before the owner set its callback are announced at once; otherwise they
    // would wait unnoticed until the next arrival.
    if (!mTextMessages.empty())
        mTextMessageNotifier.notify();
}

void BasicCall::setTextMessageResultCallback(qor::callback<void()> callback)
{
    mTextMessageResultNotifier.cancel();
    mTextMessageResultNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    if (!mTextMessageResults.empty())
        mTextMessageResultNotifier.notify();
}

qor::auto_ptr<Rtp::Session::TextMessage> BasicCall::takeIncomingTextMessage()
{
    return mTextMessages.empty() ? qor::auto_ptr<Rtp::Session::TextMessage>() : mTextMessages.take();
}

qor::auto_ptr<Rtp::Session::TextMessageResult> BasicCall::takeTextMessageResult()
{
    return mTextMessageResults.empty() ? qor::auto_ptr<Rtp::Session::TextMessageResult>() : mTextMessageResults.take();
}

// There is one continuation slot: a continuation still waiting is cancelled and does not run. The
// old request is dropped first so that its answer cannot trigger the new continuation.
void BasicCall::withSignallingChannelAddresses(qor::callback<void()> continuation)
{
    mAddressRequest.reset();
    mContinuation.cancel();
    mContinuation.set(qor::make_fun_message(QOR_LOCATION, std::move(continuation)));
    requestSignallingChannelAddresses();
}

void BasicCall::requestSignallingChannelAddresses()
{
    mAddressRequest.reset();
    mAddressRequest = doSignallingChannelAddresses(SignallingChannelCallback(
        [this](const SignallingChannel& channel) { signallingChannelAddressesReceived(channel); }));
    // No request means no addresses will come, so the continuation proceeds with those in
    // mSignallingChannel.
    if (!mAddressRequest)
        mContinuation.notify();
}

void BasicCall::signallingChannelAddressesReceived(const SignallingChannel& channel)
{
    mAddressRequest.reset();
    mSignallingChannel = channel;
    // The session gets the addresses before the continuation is notified, because the continuation
    // may build on them.
    if (mSession)
        mSession->setSignallingChannel(channel);
    mContinuation.notify();
}

void BasicCall::networkParametersChanged()
{
    logEvent("networkParametersChanged");
    // A request under way was made for the former network. Dropping it leaves any waiting
    // continuation without an answer until networkParametersChangedDelayed asks again.
    mAddressRequest.reset();
    mNetworkChange.notify();
}

void BasicCall::networkParametersChangedDelayed()
{
    logEvent("networkParametersChangedDelayed");
    mNetworkChange.set(qor::make_fun_message(QOR_LOCATION, bound(&BasicCall::networkParametersChangedDelayed)));
    // A waiting continuation, such as that of an offer step, is kept and only its address request
    // is renewed. Replacing it here would lose that step.
    if (mContinuation.waiting())
        requestSignallingChannelAddresses();
    else
        withSignallingChannelAddresses(bound(&BasicCall::networkParametersChangedWithUpdatedHintAddresses));
}

void BasicCall::networkParametersChangedWithUpdatedHintAddresses()
{
    logEvent("networkParametersChangedWithUpdatedHintAddresses");
    // Without a filter every change passes. When the filter refuses, the session is not told of
    // the change, though it has already received the addresses.
    if (mSession && (!mFilter || mFilter(mSignallingChannel)))
        mSession->networkParametersChanged();
}

void BasicCall::hold()
{
    if (mSession)
        mSession->setHoldState(Rtp::HoldState::Held);
}

void BasicCall::unhold()
{
    if (mSession)
        mSession->setHoldState(Rtp::HoldState::Active);
}

Rtp::Session::HoldStates BasicCall::holdState() const noexcept
{
    return mSession ? mSession->holdState() : Rtp::Session::HoldStates{Rtp::HoldState::Held, Rtp::HoldState::Active};
}

void BasicCall::setDesiredMedia(Rtp::MediaKinds media)
{
    if (!mSession) {
        mMediaInEffect = media;
        return;
    }
    mSession->setDesiredMedia(media);
    // The session may settle on other media than asked for, so its own value is read back. The
    // second test covers a session given up during the call above.
    if (mSession)
        mMediaInEffect = mSession->desiredMedia();
}

void BasicCall::setIncomingAudioEnergyUpdatePeriod(double seconds)
{
    // Kept for later sessions as well: wireSession applies it to each new one.
    mIncomingEnergyPeriod = seconds;
    if (mSession)
        mSession->setIncomingAudioEnergyUpdatePeriod(seconds);
}

void BasicCall::setOutgoingAudioEnergyUpdatePeriod(double seconds)
{
    mOutgoingEnergyPeriod = seconds;
    if (mSession)
        mSession->setOutgoingAudioEnergyUpdatePeriod(seconds);
}

void BasicCall::setIncomingAudioEnergyCallback(qor::callback<void()> callback)
{
    setEnergyCallback(true, std::move(callback));
}

void BasicCall::setOutgoingAudioEnergyCallback(qor::callback<void()> callback)
{
    setEnergyCallback(false, std::move(callback));
}

// Without a session the callback just waits in the notifier; setRtpSession then notifies it, and
// by setting itself again it subscribes to the new session. After a normal report the notifier no
// longer waits, so setting the callback again subscribes the next report.
void BasicCall::setEnergyCallback(bool incoming, qor::callback<void()> callback)
{
    qor::message::notifier& notifier = incoming ? mIncomingEnergyNotifier : mOutgoingEnergyNotifier;
    // A callback that still waits has its report subscribed already.
    const bool subscribed = notifier.waiting();
    if (subscribed)
        notifier.cancel();
    notifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    if (!subscribed)
        subscribeEnergyReport(incoming);
}

void BasicCall::subscribeEnergyReport(bool incoming)
{
    if (!mSession)
        return;
    qor::message::notifier& notifier = incoming ? mIncomingEnergyNotifier : mOutgoingEnergyNotifier;
    // The capture refers to the member notifier, not to a local, so it stays valid after this
    // returns, but only as long as the call exists.
    qor::auto_ptr<qor::message> report =
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&notifier] { notifier.notify(); }));
    if (incoming)
        mSession->setIncomingAudioEnergyNotification(std::move(report));
    else
        mSession->setOutgoingAudioEnergyNotification(std::move(report));
}

int32_t BasicCall::incomingAudioEnergy() const
{
    return mSession ? mSession->incomingAudioEnergy() : 0;
}

int32_t BasicCall::outgoingAudioEnergy() const
{
    return mSession ? mSession->outgoingAudioEnergy() : 0;
}

void BasicCall::setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> source)
{
    // Without a session the source is released on return and is not kept for a later one.
    if (mSession)
        mSession->setMohSource(std::move(source));
}

void BasicCall::setHoldStateCallback(qor::callback<void()> callback)
{
    mHoldStateNotifier.cancel();
    mHoldStateNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    subscribeSessionReports();
}

void BasicCall::setMediaStatusCallback(qor::callback<void()> callback)
{
    mMediaStatusNotifier.cancel();
    mMediaStatusNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    subscribeSessionReports();
}

// Only callbacks that wait are subscribed, so no report is requested that nobody would receive.
// Callbacks set before there is a session are picked up when wireSession calls this.
void BasicCall::subscribeSessionReports()
{
    if (!mSession)
        return;
    if (mHoldStateNotifier.waiting())
        mSession->setHoldStateNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { mHoldStateNotifier.notify(); })));
    if (mMediaStatusNotifier.waiting())
        mSession->setStatusNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { mMediaStatusNotifier.notify(); })));
}

void BasicCall::forceOurOffer()
{
    if (mSession)
        mSession->forceOurOffer();
}

bool BasicCall::rtpTelephoneEventAvailable() const
{
    // Payload type 0 counts as available; a negative value means none was negotiated.
    return mSession && mSession->telephoneEventPayloadType() >= 0;
}

// The settings decide first: one Required mode gives true without asking the session, and all
// three Disabled gives false. Otherwise, for example with DTLS optional and the others disabled,
// the session's audio status decides; the video status is fetched but has no influence.
bool BasicCall::isMediaSecured(bool withoutSession)
{
    if (!mSession)
        return withoutSession;
    using Mode = Rtp::Settings::Srtp::Mode;
    const Rtp::Settings::Srtp& srtp = mSession->srtp();
    const Mode modes[] = {srtp.dtls.mode, srtp.zrtp.mode, srtp.sdes.mode};
    bool anyOn = false;
    for (const Mode mode : modes) {
        if (mode == Mode::Required)
            return true;
        anyOn = anyOn || mode != Mode::Disabled;
    }
    if (!anyOn)
        return false;
    Rtp::Session::SecurityStatus audio;
    Rtp::Session::SecurityStatus video;
    mSession->securityStatus(audio, video);
    return audio.state == 2;
}

void BasicCall::audioFlowStatus(Rtp::Session::MediaStatus& audio, Rtp::Session::MediaStatus& video)
{
    if (mSession) {
        mSession->mediaStatus(audio, video);
    } else {
        audio = {};
        video = {};
    }
}

void BasicCall::mediaSecurityStatus(Rtp::Session::SecurityStatus& audio, Rtp::Session::SecurityStatus& video)
{
    if (mSession) {
        mSession->securityStatus(audio, video);
    } else {
        audio.reset();
        video.reset();
    }
}

Rtp::Session::NatTraversalStatus BasicCall::natTraversalStatus()
{
    return mSession ? mSession->natTraversalStatus() : Rtp::Session::NatTraversalStatus();
}

Rtp::Session::Statistics& BasicCall::statistics(Rtp::Session::Statistics& record)
{
    if (!mSession)
        return record;
    mSession->updateStats(record);
    // With 100 datagrams from earlier sessions and 40 in this one, the record shows 140.
    record.datagramsReceived += mAccumulated[0];
    record.bytesReceived += mAccumulated[1];
    record.packetsSent += mAccumulated[2];
    record.bytesSent += mAccumulated[3];
    return record;
}

void BasicCall::joinGroup(BasicCall& other)
{
    if (&other == this)
        return;
    // Leaving comes before other.mGroup is tested: if both calls are the only members of one
    // group, leaving dissolves it and clears other.mGroup, and a new group is made below.
    leaveGroup();
    if (!other.mGroup) {
        other.mGroup = qor::make_shared<CallGroup>();
        other.mGroup->add(other);
    }
    other.mGroup->add(*this);
    mGroup = other.mGroup;
}

void BasicCall::leaveGroup()
{
    if (!mGroup)
        return;
    if (mSession)
        mSession->leaveGroup();
    // The local reference keeps the group alive while its member list is edited, even when the
    // last member drops its own.
    const qor::shared_ptr<CallGroup> group = std::move(mGroup);
    qor::array<BasicCall*>& members = group->mMembers;
    for (int32_t i = 0; i < members.size(); ++i)
        if (members[i] == this) {
            members.erase(i);
            break;
        }
    // A group of one has no purpose, so the remaining member leaves too. With A, B and C, A's
    // leaving keeps the group; when B leaves, C follows, the list is empty and the recursion ends.
    if (members.size() == 1)
        members[0]->leaveGroup();
}

bool BasicCall::offerSupports(Rtp::Shared& rtp, const Rtp::Settings& settings, const Description* offer,
                              Rtp::MediaKinds media)
{
    constexpr Rtp::MediaKinds video = Rtp::MediaKind::IncomingVideo | Rtp::MediaKind::OutgoingVideo;
    // Media without any audio or video bit is refused here, since both checks below would
    // otherwise pass it.
    if (!offer || (media & (Rtp::MediaKind::Audio | video)) == 0)
        return false;
    if ((media & Rtp::MediaKind::Audio) != 0 &&
        !Rtp::Session::theirOfferHasAcceptableAudio(rtp, settings, Rtp::NetworkType::Wifi, *offer))
        return false;
    // Either video direction alone calls for an acceptable video stream. Audio with incoming video
    // fails if the offer has only acceptable audio.
    return (media & video) == 0 ||
           Rtp::Session::theirOfferHasAcceptableVideo(rtp, settings, Rtp::NetworkType::Wifi, *offer);
}
} // namespace Siphone::Private

namespace Siphone
{
Rtp::Session* CallGroup::lastSession() const noexcept
{
    for (int32_t i = mMembers.size(); i-- > 0;)
        if (Rtp::Session* session = mMembers[i]->session())
            return session;
    return nullptr;
}

// The group stores plain pointers, so a call must leave before it is destroyed. Setting the call's
// own mGroup is left to joinGroup.
void CallGroup::add(Private::BasicCall& call)
{
    // Looked up before the call is appended; afterwards the search from the end would find the
    // call's own session first.
    Rtp::Session* last = lastSession();
    mMembers.push_back(&call);
    if (last && call.session() && last != call.session()) {
        call.session()->joinGroup(*last);
        call.session()->group()->setActive(mActive);
    }
}

void CallGroup::setActive(bool active)
{
    // Stored even when no session is grouped yet, so that sessions joined later take it over. One
    // session is enough to reach the others, as joined sessions share their group.
    mActive = active;
    if (Rtp::Session* last = lastSession(); last && last->group())
        last->group()->setActive(active);
}
} // namespace Siphone
