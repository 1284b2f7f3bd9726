/*
 * Moves video between the capture and display side and the RTP sessions of calls. Captured frames
 * enter at VideoIoRouter::writeFrame, run through encoders shared by sessions with equal encoder
 * keys, and fan out through a Dispatcher to its active sessions; a grouped session is fed by its
 * own encoder instead. Incoming packets go to the session's decoder, from which scheduleFrames
 * pulls pictures, times them against the audio and queues them per view for takeFrame. Locks nest
 * in the order session list, dispatcher, group, session, and a session's decoder lock comes before
 * its mLock.
 */
#include "rtp/Rtp_VideoIo.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"

#include <algorithm>

namespace Rtp::Private
{
namespace
{
// The size the capture side offers when no encoder asks for one: 352 x 288.
constexpr int32_t defaultWidth = 352;
constexpr int32_t defaultHeight = 288;
constexpr int32_t defaultFrameRate = 15;
constexpr int32_t accumulatingFormat = 6;
// NTP times here are 32.32 fixed point with whole seconds in the upper half, so this is six
// seconds. When the sender times of audio and picture lie this far apart or further, displayTime
// does not align by them and falls back on the frame's own time.
constexpr uint64_t lipSyncLimit = uint64_t(6) << 32;

// Decides how a frame joins a view's ready queue: an accumulating frame is appended behind those
// waiting, while any other clears them first. returnFrame also uses it, to drop such a frame
// rather than queue it a second time.
bool accumulates(const Bridge::IVideoFrame& frame) noexcept
{
    return frame.format().values[2] == accumulatingFormat;
}

// The sender's NTP time of an RTP timestamp, from the sender report's mapping; timestamps up to 2^31 - 1 units
// after the report's count forwards, others backwards.
uint64_t senderTime(const VideoCallContext::SenderReport& report, uint32_t rtpTimestamp, int32_t unitsPerMs) noexcept
{
    // unitsPerMs must be positive, as it becomes the divisor below. With 90 units per millisecond,
    // a timestamp 45000 units after the report gives (45000 << 32) / 90000 = 2^31, which is half a
    // second.
    const uint64_t perSecond = uint64_t(unitsPerMs) * 1000;
    // Unsigned subtraction keeps the distance right across a timestamp wrap: a report at
    // 0xFFFFFFF0 and a timestamp of 0x10 are 0x20 units apart. Whichever distance is used still
    // fits in 64 bits after the shift by 32.
    const uint32_t ahead = rtpTimestamp - report.rtpTimestamp;
    if (ahead < 0x7FFF'FFFFu)
        return report.ntpTimestamp + (uint64_t(ahead) << 32) / perSecond;
    const uint32_t behind = report.rtpTimestamp - rtpTimestamp;
    return report.ntpTimestamp - (uint64_t(behind) << 32) / perSecond;
}
} // namespace

// ---- Encoder side

VideoIo::EncoderBasic::WriteOnlyVideoPacket& VideoIo::EncoderBasic::WriteOnlyVideoPacketSet::add(int32_t length)
{
    // Spare packets are used up before a new one is allocated, so the objects are reused from
    // frame to frame. A negative length gives an empty packet.
    std::unique_ptr<WriteOnlyVideoPacket> packet;
    if (mSpare.empty()) {
        packet = std::make_unique<WriteOnlyVideoPacket>();
    } else {
        packet = std::move(mSpare.back());
        mSpare.pop_back();
    }
    packet->data().resize(0);
    packet->data().resize(std::max(length, 0));
    // The set owns its packets through pointers, so the returned reference stays valid while
    // further packets are added. After recycle the same object may be handed out again with other
    // contents.
    mInUse.push_back(std::move(packet));
    return *mInUse.back();
}

void VideoIo::EncoderBasic::WriteOnlyVideoPacketSet::recycle()
{
    for (std::unique_ptr<WriteOnlyVideoPacket>& packet : mInUse)
        mSpare.push_back(std::move(packet));
    mInUse.clear();
}

VideoIo::EncoderBasic::EncoderBasic(IPayloadSink& sink, qor::auto_ptr<Bridge::IVideoEncoder> encoder)
    : mSink(sink), mEncoder(std::move(encoder))
{
}

void VideoIo::EncoderBasic::writeFrame(const Bridge::IVideoFrame& frame)
{
    // The clock advances for every frame, sent or not, and this one timestamp goes on all packets
    // of the frame, payload and keep-alive alike.
    const uint32_t timestamp = mClock.advanceToNow();
    const Bridge::VideoFormat format = frame.format();
    if (!(format == mFormat)) {
        mFormat = format;
        // configure fills the set for the new format. The packets of the old format are taken out
        // first, or they would go on being sent beside the new ones.
        mParameterPackets.recycle();
        mEncoder->configure(mParameterPackets, format);
    }
    // When the sink is not sending, the frame is not encoded and a pending key frame request stays
    // set, so the first frame encoded afterwards meets it.
    if (mSink.isSending()) {
        mFramePackets.recycle();
        // exchange reads and clears the request in one step, so a request that arrives during the
        // encoding is kept for the next encoded frame.
        mEncoder->encodeFrame(mFramePackets, frame, mKeyFrameRequested.exchange(false));
        const auto& packets = mFramePackets.packets();
        for (size_t i = 0; i < packets.size(); ++i) {
            const qor::array<unsigned char>& data = packets[i]->data();
            mSink.writePayload(i + 1 == packets.size(), timestamp, data.data(), data.size());
        }
    }
    // The format travels with every frame; forced only over the first packets of the encoder's life.
    const auto& parameters = mParameterPackets.packets();
    for (size_t i = 0; i < parameters.size(); ++i) {
        const qor::array<unsigned char>& data = parameters[i]->data();
        // The count runs in packets, not frames: with two parameter packets, one frame uses up two
        // of the forced sends. A later format change does not restart it.
        const bool force = mParameterSends < forcedParameterSends;
        mSink.writeKeepAlive(i + 1 == parameters.size(), timestamp, data.data(), data.size(), force);
        if (force)
            ++mParameterSends;
    }
}

// ---- Decoder side

VideoIo::DecoderBasic::DecoderBasic(qor::auto_ptr<Bridge::IVideoDecoder> decoder) : mDecoder(std::move(decoder)) {}

void VideoIo::DecoderBasic::packetSinkWrite(bool marker, uint8_t, uint32_t extendedSequence, uint32_t timestamp,
                                            uint32_t, int32_t, const uint32_t*, int32_t, const unsigned char*, int32_t,
                                            const unsigned char* payload, int32_t payloadLength, uint64_t arrivalTime)
{
    // The padding length is not used here, so the caller must pass a payload that is already
    // trimmed. An arrival time of zero counts as not given and becomes the current time.
    mDecoder->packetSinkWrite(marker, extendedSequence, arrivalTime ? arrivalTime : ntpNow(), timestamp, payload,
                              payloadLength);
}

// ---- Dispatcher

VideoIoRouter::Dispatcher::Dispatcher(qor::auto_ptr<Bridge::IVideoEncoder> encoder)
    : mEncoder(*this, std::move(encoder))
{
}

// The encoder asks this before it encodes, so one active and sending session is enough to have the
// frame encoded. The target list has no lock of its own and relies on the router's dispatcher
// lock, which writeFrame and the code that changes targets hold.
bool VideoIoRouter::Dispatcher::isSending()
{
    for (size_t i = mTargets.size(); i-- > 0;)
        if (mTargets[i].active && mTargets[i].sink->isSending())
            return true;
    return false;
}

void VideoIoRouter::Dispatcher::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                             int32_t length)
{
    for (size_t i = mTargets.size(); i-- > 0;)
        if (mTargets[i].active)
            mTargets[i].sink->writePayload(marker, rtpTimestamp, payload, length);
}

void VideoIoRouter::Dispatcher::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    for (size_t i = mTargets.size(); i-- > 0;)
        if (mTargets[i].active)
            mTargets[i].sink->writeDtmf(rtpTimestamp, event, end);
}

void VideoIoRouter::Dispatcher::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                               int32_t length, bool force)
{
    for (size_t i = mTargets.size(); i-- > 0;)
        if (mTargets[i].active)
            mTargets[i].sink->writeKeepAlive(marker, rtpTimestamp, payload, length, force);
}

// Returns true when no target is left, which tells removeSession to take the dispatcher out of the
// map. Inactive targets count too, so the dispatcher lives on while its sessions are in a group.
bool VideoIoRouter::Dispatcher::removeTarget(IPayloadSink& sink)
{
    std::erase_if(mTargets, [&sink](const Target& target) { return target.sink == &sink; });
    return mTargets.empty();
}

void VideoIoRouter::Dispatcher::setTargetActive(IPayloadSink& sink, bool active)
{
    for (Target& target : mTargets)
        if (target.sink == &sink)
            target.active = active;
}

// ---- Session

VideoIoRouter::Session::Session(VideoIoRouter& io, const MediaIoParameters& parameters)
    : mIo(io),
      mCall(parameters.videoCall),
      mView(parameters.videoCall ? parameters.videoCall->viewIdentifier() : 0),
      mOptions(parameters.codecOptions ? *parameters.codecOptions : CodecOptions()),
      mSendCodecName(parameters.encoding),
      mKey(io.encoderKey(mOptions, parameters.encoding)),
      mOutgoing(parameters.payloadSink),
      mEarlySendAllowed(parameters.direction == Direction::Outgoing && parameters.liveOutgoingEarly),
      mNextDecodeTime(ntpNow())
{
    if (parameters.acceptedPayloads)
        for (const auto& entry : *parameters.acceptedPayloads)
            mPayloadMap.emplace_back(entry.key, entry.value);
    {
        // The session-list lock covers both lookup and registration. removeSession takes it too,
        // so the dispatcher found here cannot be emptied and destroyed before this session becomes
        // its target. Without a dispatcher the session stays unregistered and createSession
        // discards it.
        const qor::thread::mutex::lock hold(mIo.mSessionsLock);
        Dispatcher* dispatcher = mIo.forceGetDispatcher(mOptions, mSendCodecName);
        if (dispatcher) {
            const qor::thread::mutex::lock holdDispatchers(mIo.mDispatchersLock);
            dispatcher->addTarget(*this);
            mIo.mSessions.push_back(this);
            mDispatcher = dispatcher;
        }
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, parameters.name); log.entry)
        log.message("Rtp::Private::VideoIo::Session::Session")
            .message(mDispatcher ? "" : "\nNo video encoder for the send codec.")
            .attribute("Sink Payload Name", mSendCodecName)
            .attribute("Encoder Key", qor::array_const_ref<char>(mKey.data(), int32_t(mKey.size())));
    // Runs after the block above has released the session-list lock, because updateHandles takes
    // that lock again to count senders and receivers.
    if (mDispatcher)
        mIo.updateHandles();
}

VideoIoRouter::Session::~Session()
{
    // The group goes first: leaving it removes the member entry that points here and makes the
    // dispatcher target active again. removeSession then takes the session off the dispatcher and
    // the session list, so neither captured frames nor scheduling can reach it while the rest is
    // torn down.
    Group::removeFrom(*this);
    if (mDispatcher)
        mIo.removeSession(*this);
    // Declared outside the block so that this reference to the decoder is dropped after both locks
    // are released.
    qor::shared_ptr<DecoderBasic> decoder;
    {
        const qor::thread::mutex::lock holdDecoder(mDecoderLock);
        const qor::thread::mutex::lock hold(mLock);
        decoder = std::move(mDecoder);
        mFrames.clear();
    }
}

void VideoIoRouter::Session::packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence,
                                             uint32_t timestamp, uint32_t ssrc, int32_t csrcCount,
                                             const uint32_t* csrcs, int32_t paddingLength,
                                             const unsigned char* extension, int32_t extensionLength,
                                             const unsigned char* payload, int32_t payloadLength, uint64_t arrivalTime)
{
    // The decoder lock is held for the whole call, so schedule cannot pull a frame while the
    // decoder is being replaced or fed. It comes before mLock here and in the destructor; taking
    // them the other way round elsewhere could deadlock.
    const qor::thread::mutex::lock holdDecoder(mDecoderLock);
    const qor::thread::mutex::lock hold(mLock);
    if (payloadType != mLastPayloadType) {
        // The call's own payload map takes precedence. A number it does not list is then looked up
        // among the payload numbers of the codecs themselves.
        qor::array_const_ref<char> name;
        for (const auto& [number, encoding] : mPayloadMap)
            if (number == payloadType) {
                name = encoding;
                break;
            }
        if (name.empty())
            if (const Bridge::IVideoCodecInfo* codec = mIo.findCodecByPayloadNumber(payloadType))
                name = codec->encodingName();
        // Telephone events and unknown numbers leave the decoder and mLastPayloadType alone. With
        // video on 96 and events on 101, the next packet on 96 therefore carries on with the same
        // decoder and its state.
        if (name.empty() || qor::array_const_ref<char>::begins_with_nocase(name, "telephone-event/"))
            return;
        mDecoder = qor::shared_ptr<DecoderBasic>();
        if (const Bridge::IVideoCodecInfo* codec = mIo.findCodecByName(name))
            if (qor::auto_ptr<Bridge::IVideoDecoder> decoder = codec->createDecoder(mOptions))
                mDecoder =
                    qor::shared_ptr<DecoderBasic>(qor::auto_ptr<DecoderBasic>(new DecoderBasic(std::move(decoder))));
        // Remembered even if no decoder could be made, so further packets with this number are
        // dropped below without another lookup.
        mLastPayloadType = payloadType;
    }
    // The lower half of the hold word, our own hold, stops reception. A hold by the peer alone is
    // 1 << 32, whose lower half is zero, so packets still reach the decoder.
    if (!mDecoder || !mReceive || (mHoldWord & 0xFFFF'FFFFu) != 0)
        return;
    // The decoder sees the payload without its padding.
    const int32_t length = std::max(payloadLength - std::max(paddingLength, 0), 0);
    mDecoder->packetSinkWrite(marker, payloadType, extendedSequence, timestamp, ssrc, csrcCount, csrcs, 0, extension,
                              extensionLength, payload, length, arrivalTime);
}

// The caller must hold mLock. Unlike reception, sending stops for a hold by either side, since the
// whole word must be zero. While mEarlyGate is set, it also takes an outgoing call with
// liveOutgoingEarly.
bool VideoIoRouter::Session::sendAllowed() const noexcept
{
    return (!mEarlyGate || mEarlySendAllowed) && mSend && mHoldWord == 0 && mOutgoing;
}

bool VideoIoRouter::Session::isSending()
{
    const qor::thread::mutex::lock hold(mLock);
    return sendAllowed() && mOutgoing->isSending();
}

void VideoIoRouter::Session::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                          int32_t length)
{
    const qor::thread::mutex::lock hold(mLock);
    if (sendAllowed())
        mOutgoing->writePayload(marker, rtpTimestamp, payload, length);
}

void VideoIoRouter::Session::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    const qor::thread::mutex::lock hold(mLock);
    if (sendAllowed())
        mOutgoing->writeDtmf(rtpTimestamp, event, end);
}

// The peer's request for a full picture reaches whichever encoder feeds this session.
void VideoIoRouter::Session::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                            int32_t length, bool force)
{
    // EncoderBasic sends keep-alives after the frame's payload, so a request taken here applies to
    // a later frame. A grouped session asks its own encoder; otherwise the request goes to the
    // shared one, whose full picture also reaches the other active sessions on that dispatcher.
    const bool requested = mCall && mCall->takeKeyFrameRequest();
    const qor::thread::mutex::lock hold(mLock);
    if (requested) {
        if (mMemberEncoder)
            mMemberEncoder->requestKeyFrame();
        else if (mDispatcher)
            mDispatcher->encoder().requestKeyFrame();
    }
    // Keep-alives bypass the sendAllowed test, so they go out during a hold or with sending
    // switched off. While the early gate holds payload back, they are forced.
    if (mOutgoing)
        mOutgoing->writeKeepAlive(marker, rtpTimestamp, payload, length, force || (mEarlyGate && !mEarlySendAllowed));
}

VideoIo::Session::Group* VideoIoRouter::Session::group() const noexcept
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup.get();
}

// The counted reference keeps the group alive for the caller even if the session leaves it
// meanwhile, which the raw pointer from group does not.
qor::shared_ptr<VideoIoRouter::Group> VideoIoRouter::Session::groupReference() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup;
}

void VideoIoRouter::Session::setMediaDirections(bool receive, bool send)
{
    // Frames are swapped out under the lock but destroyed when the function returns, with mLock
    // already released.
    std::map<uint64_t, qor::auto_ptr<Bridge::IVideoFrame>> dropped;
    {
        const qor::thread::mutex::lock hold(mLock);
        if (receive == mReceive && send == mSend)
            return;
        mReceive = receive;
        mSend = send;
        if (receive)
            mNextDecodeTime = ntpNow();
        else
            dropped.swap(mFrames);
    }
    // mLock must be free by now, as updateHandles takes it for each registered session. Unchanged
    // directions have returned earlier and do not get here.
    mIo.updateHandles();
}

void VideoIoRouter::Session::setHoldWord(uint64_t word)
{
    // Declared before the lock and so destroyed after it, which frees the frames with mLock
    // released. A hold by either side empties the queue; once the word is zero again, decoding is
    // due at once.
    std::map<uint64_t, qor::auto_ptr<Bridge::IVideoFrame>> dropped;
    const qor::thread::mutex::lock hold(mLock);
    mHoldWord = word;
    if (word != 0)
        dropped.swap(mFrames);
    else
        mNextDecodeTime = ntpNow();
}

void VideoIoRouter::Session::setHoldState(HoldState ours, bool theirs)
{
    // Bit 0 is our hold and bit 32 the peer's, so both together give 0x100000001. The halves must
    // stay apart because packetSinkWrite tests the lower one alone and sendAllowed the whole word.
    setHoldWord((ours == HoldState::Held ? uint64_t(1) : 0) | (theirs ? uint64_t(1) << 32 : 0));
}

void VideoIoRouter::Session::endEarlyGate()
{
    const qor::thread::mutex::lock hold(mLock);
    mEarlyGate = false;
}

const Bridge::IVideoCodecInfo* VideoIoRouter::Session::codecInfo() const noexcept
{
    return mIo.findCodecByName(mSendCodecName);
}

void VideoIoRouter::Session::codecNames(qor::string& incoming, qor::string& outgoing) const
{
    const qor::thread::mutex::lock hold(mLock);
    incoming.clear();
    for (const auto& [number, name] : mPayloadMap)
        if (number == mLastPayloadType)
            incoming = name;
    // RTP payload numbers have seven bits, so a larger value is not looked up and incoming stays
    // empty.
    if (incoming.empty() && mLastPayloadType < 128)
        if (const Bridge::IVideoCodecInfo* codec = mIo.findCodecByPayloadNumber(mLastPayloadType))
            incoming = qor::string(codec->encodingName());
    outgoing = mSendCodecName;
}

VideoIoRouter::Session::StreamInfo VideoIoRouter::Session::streamInfo() const
{
    qor::string incoming;
    qor::string outgoing;
    // Called before the lock below is taken, because codecNames locks mLock itself.
    codecNames(incoming, outgoing);
    StreamInfo info;
    if (const Bridge::IVideoCodecInfo* codec = incoming.empty() ? nullptr : mIo.findCodecByName(incoming))
        info.receivePayload = qor::string(codec->payloadText());
    if (const Bridge::IVideoCodecInfo* codec = mIo.findCodecByName(outgoing))
        info.sendPayload = qor::string(codec->payloadText());
    const qor::thread::mutex::lock hold(mLock);
    info.receive = mReceive;
    info.send = mSend;
    return info;
}

IMediaClock* VideoIoRouter::Session::outgoingMediaClock() const noexcept
{
    return mDispatcher ? &mDispatcher->encoder().mediaClock() : nullptr;
}

int32_t VideoIoRouter::Session::queuedFrameCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mFrames.size());
}

uint64_t VideoIoRouter::Session::displayTime(const Bridge::IVideoFrame& frame, uint64_t now) const
{
    if (!mCall)
        return now;
    const VideoCallContext::LipSync sync = mCall->lipSync();
    if (!sync.anchor.valid || sync.audioUnitsPerMs <= 0)
        return now;
    if (sync.audio.valid && sync.video.valid && sync.videoUnitsPerMs > 0) {
        // h is the sender's time of the audio anchor and g that of the picture, each through its
        // own sender report. A picture taken 40 ms after the anchor's audio is thus shown 40 ms
        // after that audio plays.
        const uint64_t h = senderTime(sync.audio, sync.anchor.rtpTimestamp, sync.audioUnitsPerMs);
        const uint64_t g = senderTime(sync.video, frame.rtpTimestamp(), sync.videoUnitsPerMs);
        const uint64_t apart = g >= h ? g - h : h - g;
        // If the picture is the earlier one, g - h wraps; adding the wrapped value modulo 2^64
        // then moves the play time back by the right amount.
        if (apart < lipSyncLimit)
            return sync.anchor.ntpPlayTime + (g - h);
    }
    // Fallback without usable reports: a frame whose ntpTime is 30 ms after the anchor was taken
    // is shown 30 ms after the anchor's play time.
    return sync.anchor.ntpPlayTime + (frame.ntpTime() - sync.anchor.ntpTaken);
}

// Runs under the session-list lock held by scheduleFrames. It pulls at most one frame if the
// decode time has come, then moves the frames due by the horizon to the view, and returns the
// earliest of next, the next decode time and the first frame still waiting.
uint64_t VideoIoRouter::Session::schedule(uint64_t now, uint64_t horizon, uint64_t next)
{
    uint64_t due;
    {
        const qor::thread::mutex::lock hold(mLock);
        due = mNextDecodeTime;
    }
    if (now >= due) {
        qor::auto_ptr<Bridge::IVideoFrame> frame;
        int32_t status = 0;
        bool decoding;
        {
            // mLock is free while the decoder works, so the sending path, which needs mLock, does
            // not wait for it. Incoming packets do wait, as they need the decoder lock.
            const qor::thread::mutex::lock holdDecoder(mDecoderLock);
            decoding = bool(mDecoder);
            if (decoding)
                status = mDecoder->pullFrame(frame);
        }
        // A status of 1 makes the session ask the peer for a key frame. The first request goes out
        // at once and later ones keep the minimum spacing, so a run of such results does not flood
        // the peer.
        if (status == 1 && mCall &&
            (!mKeyFrameRequests.started() || mKeyFrameRequests.elapsed_ms() >= keyFrameRequestSpacingMs)) {
            mKeyFrameRequests.start();
            mCall->requestKeyFrameFromPeer();
        }
        const uint64_t shown = frame ? displayTime(*frame, now) : 0;
        const qor::thread::mutex::lock hold(mLock);
        if (!decoding) {
            mNextDecodeTime = qor::time::ntp_add_eighth_seconds(now, 1);
        } else {
            // Counting from the frame's own time lets a late session catch up: a frame stamped 100
            // ms ago puts the next decode 80 ms in the past, so the next call pulls again. Without
            // a frame, the wait is 20 ms from now.
            mNextDecodeTime = qor::time::ntp_add_milliseconds(frame ? frame->ntpTime() : now, 20);
            if (frame) {
                // The map is ordered by display time. A second frame with the same time replaces
                // the first, and beyond the limit the earliest frames are dropped.
                mFrames[shown] = std::move(frame);
                while (mFrames.size() > size_t(maximumQueuedFrames))
                    mFrames.erase(mFrames.begin());
            }
        }
    }
    const qor::thread::mutex::lock holdDisplay(mIo.mDispatchersLock);
    const qor::thread::mutex::lock hold(mLock);
    next = std::min(next, mNextDecodeTime);
    while (!mFrames.empty()) {
        auto earliest = mFrames.begin();
        // The horizon lies slightly ahead of now, so a frame due within that margin is handed over
        // in this pass. The first later one sets the wake-up time.
        if (earliest->first > horizon) {
            next = std::min(next, earliest->first);
            break;
        }
        View& view = mIo.mViews[mView];
        // An ordinary frame supersedes what is still waiting. If ordinary A, ordinary B and
        // accumulating C fall due together, the queue ends as B, C. Frames already taken by the
        // display sit in inUse and are not touched.
        if (!accumulates(*earliest->second))
            view.ready.clear();
        view.ready.push_back(std::move(earliest->second));
        mFrames.erase(earliest);
    }
    return next;
}

void VideoIoRouter::Session::joinGroup(Session& other)
{
    if (&other == this)
        return;
    Group::removeFrom(*this);
    // Read after this session has left its old group. Had the two been its sole members, that
    // removal took the other out as well, and a reference read earlier would name an emptied
    // group.
    qor::shared_ptr<Group> group = other.groupReference();
    if (!group) {
        group = qor::shared_ptr<Group>(qor::auto_ptr<Group>(new Group(mIo)));
        Group::add(group, other);
    }
    Group::add(group, *this);
}

// ---- Group

VideoIoRouter::Group::Group(VideoIoRouter& io) : mIo(io)
{
    mMembers.reserve(2);
    const qor::thread::mutex::lock hold(mIo.mDispatchersLock);
    mIo.mGroups.push_back(this);
}

VideoIoRouter::Group::~Group()
{
    // Waits for a writeFrame in progress, which walks mGroups under this lock, so the capture side
    // never meets a destroyed group. The last reference should therefore be dropped without this
    // lock held.
    const qor::thread::mutex::lock hold(mIo.mDispatchersLock);
    std::erase(mIo.mGroups, this);
}

int32_t VideoIoRouter::Group::memberCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mMembers.size());
}

// The member's encoder feeds it through its own gate, so that holds, directions and picture requests apply.
void VideoIoRouter::Group::add(const qor::shared_ptr<Group>& group, Session& session)
{
    VideoIoRouter& io = group->mIo;
    // The encoder is made before any lock is taken, so its creation does not hold up capture. If
    // none can be made, the member is listed with a null encoder, which writeFrame skips.
    std::unique_ptr<EncoderBasic> encoder;
    if (const Bridge::IVideoCodecInfo* codec = io.findCodecByName(session.mSendCodecName))
        if (qor::auto_ptr<Bridge::IVideoEncoder> made = codec->createEncoder(session.mOptions))
            encoder = std::make_unique<EncoderBasic>(session, std::move(made));
    EncoderBasic* member = encoder.get();
    const qor::thread::mutex::lock holdDispatchers(io.mDispatchersLock);
    {
        const qor::thread::mutex::lock hold(group->mLock);
        group->mMembers.push_back({&session, std::move(encoder)});
    }
    // The target is switched off rather than removed: the session must not get both streams, yet
    // its dispatcher has to stay for its return. As the dispatcher lock is held throughout, the
    // change falls between two captured frames.
    if (session.mDispatcher)
        session.mDispatcher->setTargetActive(session, false);
    const qor::thread::mutex::lock holdSession(session.mLock);
    session.mMemberEncoder = member;
    session.mGroup = group;
}

void VideoIoRouter::Group::removeFrom(Session& session)
{
    const qor::shared_ptr<Group> group = session.groupReference();
    if (!group)
        return;
    // Declared outside the locked block so that the member's encoder is destroyed after the
    // dispatcher lock is released.
    std::unique_ptr<EncoderBasic> encoder;
    Session* last = nullptr;
    {
        const qor::thread::mutex::lock holdDispatchers(group->mIo.mDispatchersLock);
        {
            const qor::thread::mutex::lock hold(group->mLock);
            for (auto it = group->mMembers.begin(); it != group->mMembers.end(); ++it)
                if (it->session == &session) {
                    encoder = std::move(it->encoder);
                    group->mMembers.erase(it);
                    break;
                }
            // A group of one is dissolved. With three members, one leaving keeps the other two
            // together; with two, the remaining one is removed as well by the call at the end,
            // which finds an empty list and goes no further.
            if (group->mMembers.size() == 1)
                last = group->mMembers.front().session;
        }
        if (session.mDispatcher)
            session.mDispatcher->setTargetActive(session, true);
        const qor::thread::mutex::lock holdSession(session.mLock);
        session.mMemberEncoder = nullptr;
    }
    // The session's reference is taken out under its lock but dropped later, since the group's
    // destructor takes the dispatcher lock, which comes before a session's lock.
    qor::shared_ptr<Group> released;
    {
        const qor::thread::mutex::lock hold(session.mLock);
        released = std::move(session.mGroup);
    }
    if (last)
        removeFrom(*last);
}

void VideoIoRouter::Group::writeFrame(const Bridge::IVideoFrame& frame)
{
    const qor::thread::mutex::lock hold(mLock);
    for (Member& member : mMembers)
        if (member.encoder)
            member.encoder->writeFrame(frame);
}

// ---- Video I/O

VideoIoRouter::VideoIoRouter(qor::array<qor::auto_ptr<Bridge::IVideoCodecInfo>> codecs,
                             Bridge::VideoIo::IController& controller)
    : mCodecs(std::move(codecs)), mController(controller)
{
    // Descriptions and catalogue follow the order of mCodecs. The catalogue holds plain pointers
    // into it, so the codecs must stay in place as long as the router lives.
    for (const qor::auto_ptr<Bridge::IVideoCodecInfo>& codec : mCodecs) {
        Codec::Description description = codec->description();
        codecMediaInfo(*codec, description);
        mDescriptions.push_back(std::move(description));
        mCatalogue.push_back(codec.get());
    }
}

VideoIoRouter::~VideoIoRouter()
{
    // Both handles are given this router for their callbacks, so they go before the state those
    // callbacks use. The views come last, as the display may hold their frames until playback has
    // ended.
    mCapture.reset();
    mPlayback.reset();
    clearDisplayState();
}

Bridge::CodecCatalogue VideoIoRouter::catalogue() const noexcept
{
    return {mCatalogue.data(), int32_t(mCatalogue.size())};
}

qor::auto_ptr<VideoIo::Session> VideoIoRouter::createSession(const MediaIoParameters& parameters)
{
    qor::auto_ptr<Session> session(new Session(*this, parameters));
    // A session without a dispatcher, because its codec is unknown or gave no encoder, is
    // destroyed here and the caller gets an empty pointer.
    if (!session->registered())
        return {};
    return session;
}

VideoIo::Session::Group* VideoIoRouter::groupOf(VideoIo::Session& added, VideoIo::Session& member)
{
    Session& session = static_cast<Session&>(added);
    session.joinGroup(static_cast<Session&>(member));
    return session.group();
}

void VideoIoRouter::codecMediaInfo(const Bridge::IVideoCodecInfo&, Codec::Description& record) noexcept
{
    record.media = Codec::Media::Video;
}

const Bridge::IVideoCodecInfo* VideoIoRouter::findCodecByName(qor::array_const_ref<char> name) const noexcept
{
    for (const qor::auto_ptr<Bridge::IVideoCodecInfo>& codec : mCodecs)
        if (qor::array_const_ref<char>::equals_nocase(codec->encodingName(), name))
            return codec.get();
    return nullptr;
}

const Bridge::IVideoCodecInfo* VideoIoRouter::findCodecByPayloadNumber(int32_t payloadType) const noexcept
{
    // Payload texts are compared in the form of a percent sign and the number, so 34 is looked up
    // as %34.
    const qor::string text = qor::formatted("%{}", payloadType);
    for (const qor::auto_ptr<Bridge::IVideoCodecInfo>& codec : mCodecs)
        if (codec->payloadText() == qor::array_const_ref<char>(text))
            return codec.get();
    return nullptr;
}

std::string VideoIoRouter::encoderKey(const CodecOptions& options, qor::array_const_ref<char> name) const
{
    return sendConfigurationKey(findCodecByName(name), options, name);
}

// Under the session-list lock; the map changes under the dispatcher lock too, as the capture thread reads it.
VideoIoRouter::Dispatcher* VideoIoRouter::forceGetDispatcher(const CodecOptions& options,
                                                             qor::array_const_ref<char> name)
{
    // The dispatcher lock is released between lookup and insertion, so creating an encoder does
    // not stall capture. The caller's session-list lock keeps a second caller from making a
    // dispatcher for the same key in that gap.
    const std::string key = encoderKey(options, name);
    {
        const qor::thread::mutex::lock hold(mDispatchersLock);
        if (auto found = mDispatchers.find(key); found != mDispatchers.end())
            return found->second.get();
    }
    const Bridge::IVideoCodecInfo* codec = findCodecByName(name);
    if (!codec)
        return nullptr;
    qor::auto_ptr<Bridge::IVideoEncoder> encoder = codec->createEncoder(options);
    if (!encoder)
        return nullptr;
    auto dispatcher = std::make_unique<Dispatcher>(std::move(encoder));
    Dispatcher* made = dispatcher.get();
    const qor::thread::mutex::lock hold(mDispatchersLock);
    mDispatchers[key] = std::move(dispatcher);
    // Restarts the spacing for scaleBitRate, so rate changes are refused for a while after a new
    // encoder joins.
    mRateChange.start();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "VideoIo"); log.entry)
        log.message("Rtp::Private::VideoIo::forceGetDispatcher")
            .message("\nCreated new video dispatcher.")
            .attribute("Payload Name", name)
            .attribute("Encoder Key", qor::array_const_ref<char>(key.data(), int32_t(key.size())));
    return made;
}

void VideoIoRouter::removeSession(Session& session)
{
    // Holds an emptied dispatcher until both locks are released, so its encoder is destroyed
    // outside them. The session's mDispatcher must not be used after this call.
    std::unique_ptr<Dispatcher> emptied;
    {
        const qor::thread::mutex::lock hold(mSessionsLock);
        std::erase(mSessions, &session);
        const qor::thread::mutex::lock holdDispatchers(mDispatchersLock);
        if (session.mDispatcher->removeTarget(session))
            if (auto found = mDispatchers.find(session.mKey); found != mDispatchers.end()) {
                emptied = std::move(found->second);
                mDispatchers.erase(found);
            }
    }
    emptied.reset();
    updateHandles();
}

void VideoIoRouter::updateHandles()
{
    int32_t sessions;
    int32_t sending = 0;
    int32_t receiving = 0;
    {
        // The locks cover the counting alone. Replacing a handle may wait for its thread to end,
        // and a thread blocked in scheduleFrames on the session-list lock could then never finish.
        const qor::thread::mutex::lock hold(mSessionsLock);
        sessions = int32_t(mSessions.size());
        for (const Session* session : mSessions) {
            const qor::thread::mutex::lock holdSession(session->mLock);
            sending += session->mSend ? 1 : 0;
            receiving += session->mReceive ? 1 : 0;
        }
    }
    if (sessions == 0) {
        mCapture.reset();
        mCaptureBlank = false;
        mPlayback.reset();
        clearDisplayState();
        return;
    }
    // One sending session is enough for a real capture; when the last one stops, a blank capture
    // takes its place. The old handle is released before its successor is created, so the two do
    // not overlap.
    if (sending > 0 && (!mCapture || mCaptureBlank)) {
        mCapture.reset();
        mCapture = mController.createCapture(*this, false);
        mCaptureBlank = false;
    } else if (sending == 0 && (!mCapture || !mCaptureBlank)) {
        mCapture.reset();
        mCapture = mController.createCapture(*this, true);
        mCaptureBlank = true;
    }
    if (receiving > 0 && !mPlayback) {
        mPlayback = mController.createPlayback(*this);
    } else if (receiving == 0) {
        // The display thread has ended once its handle is gone.
        mPlayback.reset();
        clearDisplayState();
    }
}

void VideoIoRouter::clearDisplayState()
{
    // Declared before the lock, so the frames are freed after it is released. Frames in use go
    // too, which makes pointers from takeFrame invalid; callers end playback first.
    std::map<uint32_t, View> views;
    const qor::thread::mutex::lock hold(mDispatchersLock);
    views.swap(mViews);
}

bool VideoIoRouter::scaleBitRate(double factor)
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    if (mDispatchers.empty() || (mRateChange.started() && mRateChange.elapsed_ms() < rateChangeSpacingMs))
        return false;
    const double n = double(mDispatchers.size());
    // The change is divided among the dispatchers: a factor of 0.7 with three of them gives (0.7 -
    // 1) / 3 + 1 = 0.9 for each. Encoders owned by group members are neither counted nor changed.
    for (auto& [key, dispatcher] : mDispatchers)
        dispatcher->encoder().setRateFactor(float((factor - 1.0) / n + 1.0));
    mRateChange.start();
    return true;
}

MediaClock2* VideoIoRouter::encoderMediaClock(const CodecOptions& options, qor::array_const_ref<char> name)
{
    const std::string key = encoderKey(options, name);
    const qor::thread::mutex::lock hold(mDispatchersLock);
    auto found = mDispatchers.find(key);
    return found == mDispatchers.end() ? nullptr : &found->second->encoder().mediaClock();
}

void VideoIoRouter::requestKeyFrame(const CodecOptions& options, qor::array_const_ref<char> name)
{
    const std::string key = encoderKey(options, name);
    const qor::thread::mutex::lock hold(mDispatchersLock);
    if (auto found = mDispatchers.find(key); found != mDispatchers.end())
        found->second->encoder().requestKeyFrame();
}

int32_t VideoIoRouter::dispatcherCount() const
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    return int32_t(mDispatchers.size());
}

int32_t VideoIoRouter::readyFrameCount(uint32_t view) const
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    auto found = mViews.find(view);
    return found == mViews.end() ? 0 : int32_t(found->second.ready.size());
}

void VideoIoRouter::preferredSize(int32_t& width, int32_t& height)
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    if (mDispatchers.empty()) {
        width = defaultWidth;
        height = defaultHeight;
        return;
    }
    // Each size turned landscape; the capture serves the widest and the tallest.
    width = 0;
    height = 0;
    for (auto& [key, dispatcher] : mDispatchers) {
        int32_t w = 0;
        int32_t h = 0;
        dispatcher->encoder().preferredSize(w, h);
        if (w < h)
            std::swap(w, h);
        // Width and height are maximised separately, so the result can be a size no encoder named:
        // 640 x 480 and 720 x 400 give 720 x 480.
        width = std::max(width, w);
        height = std::max(height, h);
    }
}

int32_t VideoIoRouter::preferredFrameRate()
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    if (mDispatchers.empty())
        return defaultFrameRate;
    int32_t rate = 0;
    for (auto& [key, dispatcher] : mDispatchers)
        rate = std::max(rate, dispatcher->encoder().preferredFrameRate());
    return rate;
}

bool VideoIoRouter::queryFlag()
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    // Without this test the loop would find no objection among zero encoders and answer true.
    if (mDispatchers.empty())
        return false;
    for (auto& [key, dispatcher] : mDispatchers)
        if (!dispatcher->encoder().queryFlag())
            return false;
    return true;
}

void VideoIoRouter::writeFrame(const Bridge::IVideoFrame& frame)
{
    // Held until the whole frame is encoded, so dispatchers, targets and groups cannot change
    // halfway. A dispatcher whose targets are all inactive is still called, but its isSending
    // answers false and it encodes nothing.
    const qor::thread::mutex::lock hold(mDispatchersLock);
    for (auto& [key, dispatcher] : mDispatchers)
        dispatcher->encoder().writeFrame(frame);
    for (Group* group : mGroups)
        group->writeFrame(frame);
}

void VideoIoRouter::forwardEvent(int32_t a, int32_t b, int32_t c)
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    for (auto& [key, dispatcher] : mDispatchers)
        dispatcher->encoder().forwardEvent(a, b, c);
}

uint64_t VideoIoRouter::scheduleFrames()
{
    const uint64_t now = ntpNow();
    const uint64_t horizon = qor::time::ntp_add_milliseconds(now, 5);
    // Upper bound for the returned wake-up time: with nothing due earlier, the next pass comes an
    // eighth of a second from now.
    uint64_t next = qor::time::ntp_add_eighth_seconds(now, 1);
    const qor::thread::mutex::lock hold(mSessionsLock);
    std::vector<uint32_t> seen;
    seen.reserve(mSessions.size());
    for (size_t i = mSessions.size(); i-- > 0;) {
        seen.push_back(mSessions[i]->mView);
        next = mSessions[i]->schedule(now, horizon, next);
    }
    // Sorting is needed for the binary search below, and sessions that share a view leave
    // duplicates to remove. Views found in no session lose their ready frames.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // Declared before the dispatcher lock so that the dropped frames are destroyed after that lock
    // is released.
    std::vector<qor::auto_ptr<Bridge::IVideoFrame>> dropped;
    const qor::thread::mutex::lock holdDisplay(mDispatchersLock);
    for (auto it = mViews.begin(); it != mViews.end();) {
        if (std::binary_search(seen.begin(), seen.end(), it->first)) {
            ++it;
            continue;
        }
        for (qor::auto_ptr<Bridge::IVideoFrame>& frame : it->second.ready)
            dropped.push_back(std::move(frame));
        it->second.ready.clear();
        // Frames the display still holds stay until it gives them back.
        if (it->second.inUse.empty())
            it = mViews.erase(it);
        else
            ++it;
    }
    return next;
}

Bridge::IVideoFrame* VideoIoRouter::takeFrame(uint32_t view)
{
    const qor::thread::mutex::lock hold(mDispatchersLock);
    auto found = mViews.find(view);
    if (found == mViews.end() || found->second.ready.empty())
        return nullptr;
    View& v = found->second;
    // The router keeps ownership; the caller gets a plain pointer that lasts until returnFrame,
    // releaseFrame or clearDisplayState. Frames are given back newest first, so each one taken
    // needs exactly one matching call.
    v.inUse.push_back(std::move(v.ready.front()));
    v.ready.pop_front();
    return v.inUse.back().get();
}

void VideoIoRouter::returnFrame(uint32_t view)
{
    qor::auto_ptr<Bridge::IVideoFrame> frame;
    const qor::thread::mutex::lock hold(mDispatchersLock);
    frame = takeBackInUse(view);
    // Put at the front, so the next takeFrame yields this frame again ahead of newer ones. An
    // accumulating frame is not requeued and is destroyed after the lock is released, as frame is
    // declared before it.
    if (frame && !accumulates(*frame))
        mViews[view].ready.push_front(std::move(frame));
}

void VideoIoRouter::releaseFrame(uint32_t view)
{
    qor::auto_ptr<Bridge::IVideoFrame> frame;
    const qor::thread::mutex::lock hold(mDispatchersLock);
    frame = takeBackInUse(view);
}

// The caller must hold the dispatcher lock. An unknown view or one with nothing in use gives an
// empty pointer, so a surplus return or release does nothing.
qor::auto_ptr<Bridge::IVideoFrame> VideoIoRouter::takeBackInUse(uint32_t view)
{
    auto found = mViews.find(view);
    if (found == mViews.end() || found->second.inUse.empty())
        return {};
    qor::auto_ptr<Bridge::IVideoFrame> frame = std::move(found->second.inUse.back());
    found->second.inUse.pop_back();
    return frame;
}
} // namespace Rtp::Private
