/*
 * Carries negotiated terms into a session's audio and video streams and takes the streams down
 * again. After a negotiation updateMediaStreams updates or stops each medium and then works out
 * the remote hold state. An update takes the stream's network out under networkLock, exchanges
 * terms and media I/O under mediaLock, publishes payload numbers and clock under the stream
 * state's own lock, and puts the network back last. Packet writers take networkLock too, so they
 * meet either a whole network or none. onTick repeats the network step when packets come from a
 * new address, and drives key-frame requests, text-message expiry and ICE.
 */
#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include <utility>

namespace Rtp
{
namespace
{
using qor::array_const_ref;

// Encoding names are compared without regard to case, so "opus" and "OPUS" count as the same
// codec.
bool sameNocase(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    return array_const_ref<char>::equals_nocase(a, b);
}

bool samePayloads(const qor::array_map<int32_t, qor::string>& a, const qor::array_map<int32_t, qor::string>& b) noexcept
{
    // The size check must come first: the loop indexes both maps by a's size, and a shorter b
    // would be read past its end.
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (a.at(i).key != b.at(i).key || !sameNocase(a.at(i).value, b.at(i).value))
            return false;
    return true;
}

// Whether the media I/O must be made anew for the new terms.
bool formatChanged(const Session::StreamInfo& current, const Session::StreamInfo& next) noexcept
{
    // selectedPayload is left out on purpose of the comparison's result: a new number alone keeps
    // the running media I/O, because setStreamPayloads hands the number over separately. Addresses
    // and hold states do not count either.
    return !(current.codecOptions == next.codecOptions) ||
           !sameNocase(current.selectedEncoding, next.selectedEncoding) ||
           !samePayloads(current.acceptedPayloads, next.acceptedPayloads);
}

// An update keeps the addresses the new terms leave out.
void keepAddresses(Session::StreamInfo& next, const Session::StreamInfo& current)
{
    // RTP and RTCP are judged separately. Terms that bring a new RTP address but no RTCP address
    // take the new one for RTP and keep the old one for RTCP.
    if (next.theirRtp.unspecified())
        next.theirRtp = current.theirRtp;
    if (next.theirRtcp.unspecified())
        next.theirRtcp = current.theirRtcp;
}

// Looks the encoding up in the catalogue, skipping null entries; the first match wins. An unknown
// encoding gives 0, which updateAudioStream then uses as its telephone-event key.
int32_t clockRateOf(Bridge::CodecCatalogue catalogue, array_const_ref<char> encoding) noexcept
{
    for (const Bridge::ICommonCodecInfo* codec : catalogue)
        if (codec && sameNocase(codec->encodingName(), encoding))
            return codec->clockRate();
    return 0;
}

// What the network's sender stamps on its packets, negative for none, and the clock its reports read; set
// before the media I/O that owned the previous clock goes.
void setStreamPayloads(Private::StreamState& state, int32_t payload, int32_t telephoneEvent,
                       Private::IMediaClock* clock)
{
    // The three values change under one lock, so a reader holding it never pairs the new payload
    // number with the old clock. readSenderReport dereferences the clock under this same lock.
    const qor::thread::mutex::lock hold(state.lock);
    state.sendPayloadType = payload;
    state.telephoneEventPayloadType = telephoneEvent;
    state.outgoingMediaClock = clock;
}
} // namespace

bool Session::MediaStream::isSending()
{
    // The lock is held across the call into the sink, so the network cannot be moved out of the
    // stream while it is in use. During an update the stream has no network, and the answer is
    // then false.
    const qor::thread::mutex::lock hold(networkLock);
    Private::IPayloadSink* sink = network ? network->payloadSink() : nullptr;
    return sink && sink->isSending();
}

void Session::MediaStream::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                        int32_t length)
{
    // A payload that arrives while an update has the network out is dropped, neither queued nor
    // reported to the caller. The same holds for writeDtmf and writeKeepAlive.
    const qor::thread::mutex::lock hold(networkLock);
    if (Private::IPayloadSink* sink = network ? network->payloadSink() : nullptr)
        sink->writePayload(marker, rtpTimestamp, payload, length);
}

void Session::MediaStream::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    const qor::thread::mutex::lock hold(networkLock);
    if (Private::IPayloadSink* sink = network ? network->payloadSink() : nullptr)
        sink->writeDtmf(rtpTimestamp, event, end);
}

void Session::MediaStream::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                          int32_t length, bool force)
{
    const qor::thread::mutex::lock hold(networkLock);
    if (Private::IPayloadSink* sink = network ? network->payloadSink() : nullptr)
        sink->writeKeepAlive(marker, rtpTimestamp, payload, length, force);
}

void Session::updateMediaStreams(qor::auto_ptr<StreamInfo> audio, qor::auto_ptr<StreamInfo> video,
                                 qor::auto_ptr<MessageStream::Info> textMessage)
{
    // The casts give both list elements one pointer type, which the braced list needs. Clearing
    // the learned addresses makes onTick treat the next source address it sees as new, even if it
    // equals the one learned under the earlier terms.
    for (MediaStream* stream : {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
        stream->networkRecord.incomingRtp = qor::network::address();
        stream->networkRecord.incomingRtcp = qor::network::address();
    }
    if (audio)
        updateAudioStream(audio);
    else
        stopAudioStream();
    if (video)
        updateVideoStream(video);
    else
        stopVideoStream();
    if (textMessage)
        updateTextMessageStream(textMessage);
    else
        stopTextMessageStream();
    updateAndNotifyStatus();

    // A medium without terms counts as held, so it cannot keep the session active. Held audio with
    // no video gives Held; held audio with running video gives Active; a session with neither
    // medium gives Held.
    const bool audioHeld = !mAudioStream.info || mAudioStream.info->remoteHoldState == HoldState::Held;
    const bool videoHeld = !mVideoStream.info || mVideoStream.info->remoteHoldState == HoldState::Held;
    const HoldState remote = audioHeld && videoHeld ? HoldState::Held : HoldState::Active;
    // Listeners are told of a change only, not of each negotiation that confirms the same state.
    if (remote != mHoldState.remote) {
        mHoldState.remote = remote;
        mHoldNotifier.notify();
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        log.attribute("State", stateName(mState));
        if (iceInUse()) {
            log.message("Finished updating ICE state based on the received SDP.");
            mIce->addStateToLog(log, Ice::ReportScope());
        }
    }
}

void Session::updateAudioStream(qor::auto_ptr<StreamInfo>& info)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAudioStream.name); log.entry)
        log.message("Rtp::Session::updateAudioStream")
            .message("\nChosen outgoing audio format.")
            .attribute("State", stateName(mState))
            .attribute_formatted("Media Index", "%{}", info->mediaIndex)
            .attribute_formatted("Payload Number", "%{}", info->selectedPayload)
            .attribute("Payload Name", info->selectedEncoding);
    AudioStream& stream = mAudioStream;
    // Taken out for the whole update and put back at the end. Until then the packet writers find
    // no network, and no lock has to be held while the network is started or changed.
    qor::auto_ptr<Private::Network> network;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        network = std::move(stream.network);
    }
    // Declared outside the mediaLock block so that the old media I/O and the old terms outlive it.
    // They are destroyed further down, with the lock released and the clock already exchanged.
    qor::auto_ptr<Private::AudioIo::Session> replaced;
    qor::auto_ptr<Private::AudioIo::Session> made;
    qor::auto_ptr<StreamInfo> previous;
    {
        const qor::thread::mutex::lock hold(stream.mediaLock);
        if (stream.info) {
            // Must run before the old terms are moved away, since it copies addresses out of them.
            keepAddresses(*info, *stream.info);
            if (formatChanged(*stream.info, *info))
                replaced = std::move(stream.io);
        }
        previous = std::move(stream.info);
        stream.info = std::move(info);
        Private::AudioIo* audioIo = mShared.audioIo();
        // Media I/O is made when there was none or when the format change above has just taken it
        // out. With an unchanged format the running one stays and gets no new parameters here.
        if (!stream.io && audioIo) {
            // Jitter-buffer settings depend on the kind of network behind the default RTP address.
            // A stream without a network yet uses the Wifi settings.
            const NetworkType kind =
                network ? network->networkKindForAddress(stream.networkRecord.defaultRtp) : NetworkType::Wifi;
            Private::MediaIoParameters parameters;
            parameters.jitterBuffer = &mSettings.forNetwork(kind).audioJitterBuffer;
            // These pointers go through stream.info because info was emptied by the move above.
            parameters.codecOptions = &stream.info->codecOptions;
            parameters.encoding = stream.info->selectedEncoding;
            parameters.payloadSink = &stream;
            parameters.acceptedPayloads = &stream.info->acceptedPayloads;
            parameters.direction = mDirection;
            parameters.liveOutgoingEarly = mSettings.enableLiveOutgoingDataDuringOutgoingEarlySession;
            parameters.playout = &mPlayoutAnchor;
            parameters.name = stream.name;
            made = audioIo->createSession(parameters);
        }
    }
    // Handed over with mediaLock released; the code below reads the result through stream.io.
    if (made)
        audioIoMade(std::move(made));
    // The telephone-event map goes from clock rate to payload number. The entry with the codec's
    // own rate is preferred; failing that the first entry is used, and -1 means that there is
    // none. With a 16000 Hz codec and the single entry 8000 to 101, the look-up for 16000 fails
    // and 101 is used all the same.
    int32_t event = -1;
    const qor::array_map<int32_t, int32_t>& events = stream.info->telephoneEvents;
    const int32_t rate = clockRateOf(mShared.audioCatalogue(), stream.info->selectedEncoding);
    if (const qor::array_map<int32_t, int32_t>::entry* found = events.find_entry(rate)) {
        event = found->value;
    } else if (!events.empty()) {
        event = events.at(0).value;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, stream.name); log.entry)
            log.message("Rtp::Session::updateAudioStream")
                .message(qor::formatted("\nProper telephone-event/%{} payload is not available.", rate))
                .message(qor::formatted("\nUsing telephone-event/%{} instead.", events.at(0).key))
                .attribute("State", stateName(mState));
    }
    // Has to come before replaced.reset(): until this call the stream state may still point to the
    // clock inside the old media I/O.
    setStreamPayloads(stream.streamState, stream.info->selectedPayload, event,
                      stream.io ? stream.io->outgoingMediaClock() : nullptr);
    {
        // Hold state is applied to kept and new media I/O alike. If the early session is already
        // over, a newly made one must be told so here, as it was not there when that happened.
        const qor::thread::mutex::lock hold(stream.mediaLock);
        if (stream.io) {
            stream.io->setHoldState(stream.info->localHoldState, stream.info->remoteHoldState == HoldState::Held);
            if (stream.earlySessionConcluded)
                stream.io->concludeEarlySession();
        }
    }
    replaced.reset();
    previous.reset();
    // Runs without networkLock; the network is reachable through the local pointer alone. It goes
    // back into the stream once this call has finished with it.
    stream.startOrUpdateNetwork(*this, network.get());
    const qor::thread::mutex::lock hold(stream.networkLock);
    stream.network = std::move(network);
}

void Session::updateVideoStream(qor::auto_ptr<StreamInfo>& info)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mVideoStream.name); log.entry)
        log.message("Rtp::Session::updateVideoStream")
            .message("\nChosen outgoing video format.")
            .attribute("State", stateName(mState))
            .attribute_formatted("Media Index", "%{}", info->mediaIndex)
            .attribute_formatted("Payload Number", "%{}", info->selectedPayload)
            .attribute("Payload Name", info->selectedEncoding);
    VideoStream& stream = mVideoStream;
    qor::auto_ptr<Private::Network> network;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        network = std::move(stream.network);
    }
    // As for audio, these two outlive the lock block so that their destruction happens after it. A
    // flag stands in for the new media I/O here, because it is stored in the stream at once.
    qor::auto_ptr<Private::VideoIo::Session> replaced;
    qor::auto_ptr<StreamInfo> previous;
    bool made = false;
    {
        const qor::thread::mutex::lock hold(stream.mediaLock);
        if (stream.info) {
            keepAddresses(*info, *stream.info);
            if (formatChanged(*stream.info, *info))
                replaced = std::move(stream.io);
        }
        previous = std::move(stream.info);
        stream.info = std::move(info);
        Private::VideoIo* videoIo = mShared.videoIo();
        if (!stream.io && videoIo) {
            const NetworkType kind =
                network ? network->networkKindForAddress(stream.networkRecord.defaultRtp) : NetworkType::Wifi;
            Private::MediaIoParameters parameters;
            parameters.jitterBuffer = &mSettings.forNetwork(kind).videoJitterBuffer;
            parameters.codecOptions = &stream.info->codecOptions;
            parameters.encoding = stream.info->selectedEncoding;
            parameters.payloadSink = &stream;
            parameters.acceptedPayloads = &stream.info->acceptedPayloads;
            parameters.direction = mDirection;
            parameters.liveOutgoingEarly = mSettings.enableLiveOutgoingDataDuringOutgoingEarlySession;
            parameters.videoCall = &mVideoCall;
            parameters.name = stream.name;
            // Creation may yield nothing, so made follows the pointer and not the attempt. The
            // group below then hears only of media I/O that exists.
            stream.io = videoIo->createSession(parameters);
            made = bool(stream.io);
        }
    }
    // Called after mediaLock is released, so the group can come back to this session's stream
    // without meeting a lock held by its own caller.
    if (made && mGroup)
        mGroup->videoIoAdded(*this);
    // Video has no telephone events, hence -1. As in updateAudioStream this goes before
    // replaced.reset(), which may destroy the previous clock.
    setStreamPayloads(stream.streamState, stream.info->selectedPayload, -1,
                      stream.io ? stream.io->outgoingMediaClock() : nullptr);
    {
        const qor::thread::mutex::lock hold(stream.mediaLock);
        if (stream.io) {
            stream.io->setHoldState(stream.info->localHoldState, stream.info->remoteHoldState == HoldState::Held);
            // Each direction is one bit of mDesiredMedia, so receiving and sending video are
            // switched independently. This is applied on each update, since new media I/O does not
            // know the wish.
            stream.io->setMediaDirections((mDesiredMedia & MediaKind::IncomingVideo) != 0,
                                          (mDesiredMedia & MediaKind::OutgoingVideo) != 0);
            if (stream.earlySessionConcluded)
                stream.io->endEarlyGate();
        }
    }
    replaced.reset();
    previous.reset();
    stream.startOrUpdateNetwork(*this, network.get());
    const qor::thread::mutex::lock hold(stream.networkLock);
    stream.network = std::move(network);
}

namespace
{
// Stops the stream's running network, then takes its media I/O out under the media lock and destroys it outside
// it; with one gone, the outgoing payload numbers and the negotiated terms go too.
template <typename Stream>
void stopStream(Stream& stream, const char* origin, qor::array_const_ref<char> state)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, stream.name); log.entry)
        log.message(origin).attribute("State", state);
    {
        // The network is stopped but stays in the stream, so that a later update can hand it to
        // startOrUpdateNetwork again. One that is not running is left alone.
        const qor::thread::mutex::lock hold(stream.networkLock);
        if (stream.network && stream.network->state() == Private::Network::State::Running)
            stream.network->stop();
    }
    if (!stream.io)
        return;
    // decltype lets the one template serve both streams, whose media I/O types differ.
    decltype(stream.io) io;
    {
        const qor::thread::mutex::lock hold(stream.mediaLock);
        io = std::move(stream.io);
    }
    // Drops the clock pointer before the media I/O that owns the clock is destroyed; in the other
    // order readSenderReport could follow a dangling pointer.
    setStreamPayloads(stream.streamState, -1, -1, nullptr);
    io.reset();
    stream.info.reset();
}
} // namespace

void Session::stopAudioStream()
{
    stopStream(mAudioStream, "Rtp::Session::stopAudioStream", stateName(mState));
    // Forgets the playout position of the audio that has ended, so lipSync no longer aligns video
    // to it.
    mPlayoutAnchor.set({});
}

// Merges two sources into one answer: the session's pictureFastUpdate and the keyFrameRequested
// flag of the video stream's state. Both are read and cleared, so requests that came through both
// since the last call lead to a single key frame. The first lock is released before the second is
// taken, so this method never holds both.
bool Session::VideoCall::takeKeyFrameRequest()
{
    bool requested;
    {
        const qor::thread::mutex::lock hold(session.mVideo.lock);
        requested = session.mVideo.pictureFastUpdate;
        session.mVideo.pictureFastUpdate = false;
    }
    Private::StreamState& state = session.mVideoStream.streamState;
    const qor::thread::mutex::lock hold(state.lock);
    requested = requested || state.keyFrameRequested;
    state.keyFrameRequested = false;
    return requested;
}

// The network asks with a FIR on its next keep-alive, the session's tick through the signalling.
void Session::VideoCall::requestKeyFrameFromPeer()
{
    {
        // Two consumers, two sets of flags. Those in the stream state are for the network;
        // decoderNeedsPicture waits for onTick. As in takeKeyFrameRequest, the locks are taken one
        // after the other and not nested.
        Private::StreamState& state = session.mVideoStream.streamState;
        const qor::thread::mutex::lock hold(state.lock);
        state.keyFrameNeeded = true;
        state.pictureLossRequested = true;
    }
    const qor::thread::mutex::lock hold(session.mVideo.lock);
    session.mVideo.decoderNeedsPicture = true;
}

namespace
{
// Copies one stream's last sender report under its lock, so validity and both timestamps belong
// together. The rate is 0 while the stream has no outgoing clock.
void readSenderReport(Private::StreamState& state, Private::VideoCallContext::SenderReport& report, int32_t& rate)
{
    const qor::thread::mutex::lock hold(state.lock);
    report.valid = state.senderReportReceived;
    report.rtpTimestamp = state.senderReportRtpTimestamp;
    report.ntpTimestamp = state.senderReportNtpTimestamp;
    rate = state.outgoingMediaClock ? state.outgoingMediaClock->ratePerMillisecond() : 0;
}
} // namespace

// Gathers what is needed to line video up with audio: the audio playout anchor, and for each
// stream its sender report and clock rate. A report ties an RTP timestamp to an NTP time, which
// gives the two streams a common time line. Each stream is read under its own lock.
Private::VideoCallContext::LipSync Session::VideoCall::lipSync()
{
    LipSync sync;
    sync.anchor = session.mPlayoutAnchor.get();
    readSenderReport(session.mAudioStream.streamState, sync.audio, sync.audioUnitsPerMs);
    readSenderReport(session.mVideoStream.streamState, sync.video, sync.videoUnitsPerMs);
    return sync;
}

void Session::stopVideoStream()
{
    stopStream(mVideoStream, "Rtp::Session::stopVideoStream", stateName(mState));
}

void Session::onTick(int32_t ticks)
{
    // With this setting, media is sent to where the peer's packets really come from. Index 0 of
    // seen is RTP and index 1 is RTCP.
    if (mNatTraversal.useIncomingMediaAddressForOutgoingMedia) {
        for (MediaStream* stream :
             {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
            qor::auto_ptr<Private::Network> network;
            {
                const qor::thread::mutex::lock hold(stream->networkLock);
                if (!stream->network || !stream->info)
                    continue;
                qor::network::address seen[2];
                stream->network->incomingAddresses(seen);
                MediaNetwork& record = stream->networkRecord;
                // An unspecified address means nothing was seen and never counts as a change. When
                // RTP first arrives from address A, the record is empty and the network is
                // updated; on the next tick A equals the record and the stream is skipped.
                const bool changed = (!seen[0].unspecified() && !(seen[0] == record.incomingRtp)) ||
                                     (!seen[1].unspecified() && !(seen[1] == record.incomingRtcp));
                if (!changed)
                    continue;
                if (!seen[0].unspecified())
                    record.incomingRtp = seen[0];
                if (!seen[1].unspecified())
                    record.incomingRtcp = seen[1];
                network = std::move(stream->network);
            }
            // Same pattern as in the update methods: the network is out of the stream and no lock
            // is held while it is changed. The new record is already written, so it is in place
            // for this call.
            stream->startOrUpdateNetwork(*this, network.get());
            const qor::thread::mutex::lock hold(stream->networkLock);
            stream->network = std::move(network);
        }
    }
    // The flag is looked at only while somebody waits on the notifier. Otherwise it stays set, and
    // a request raised early is still reported once a listener is there.
    if (mVideoStream.fastUpdateNotifier.waiting()) {
        bool requested = false;
        {
            const qor::thread::mutex::lock hold(mVideo.lock);
            requested = mVideo.decoderNeedsPicture;
            mVideo.decoderNeedsPicture = false;
        }
        if (requested)
            mVideoStream.fastUpdateNotifier.notify();
    }
    expireTextMessages();
    mIce->tick(ticks);
    // A new offer may start only between transactions. Until then ICE keeps its flag and the next
    // ticks try again; clearing it first makes one change lead to one offer.
    if (mIce->updateOurOffer() && mState == State::NotInTransaction) {
        mIce->setUpdateOurOffer(false);
        setState(State::PreparingOurOffer);
        finishOurOffer();
    }
    updateAndNotifyStatus();
}
} // namespace Rtp
