// The send path of a network stream: payloads, telephone events and keep-alives as RTP packets.
#include "rtp/Rtp_Network.h"

#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_NetworkSrtp.h"

#include <algorithm>

namespace Rtp::Private
{
namespace
{
// A silent stream sends a keep-alive at least this often.
constexpr int64_t keepAliveSeconds = 10;
} // namespace

// The keep-alive interval is measured from mLastSendTime, so it starts to run at construction,
// before anything was sent. mFirstSequence never moves here, which lets the marker rule count
// packets by subtraction.
NetworkSender::NetworkSender(NetworkStream& network, uint32_t firstSequence)
    : mNetwork(network),
      mFirstSequence(firstSequence),
      mSequence(firstSequence),
      mLastSendTime(qor::time::performance_counter())
{
}

// With both flags down, the next writeDtmf opens a new event with a marker and its own start
// timestamp, even if that call carries the end.
void NetworkSender::resetTelephoneEvent() noexcept
{
    mEventActive = false;
    mEventEnded = false;
    mEventStartTimestamp = 0;
    mEventEndTimestamp = 0;
}

// Needs the state lock and the network lock held. The caller asks keyExchangeBlocks before it
// takes them and passes the answer in. The key lifetime is no part of this gate; the write methods
// ask keyExhausted beside it.
bool NetworkSender::gateOpen(bool blocked) const
{
    return mNetwork.mRtpSocket && mNetwork.mState == Network::State::Running && !blocked && !mNetwork.keysPending();
}

bool NetworkSender::keyExhausted() const
{
    const StreamState& state = mNetwork.mStreamState;
    return state.srtp && state.srtp->isKeyLifetimeExhausted(state.ssrc);
}

bool NetworkSender::isSending()
{
    const bool blocked = mNetwork.keyExchangeBlocks();
    // The state lock comes before the network lock here and in each write method; taking them the
    // other way round anywhere could deadlock.
    const qor::thread::mutex::lock holdState(mNetwork.mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mNetwork.mLock);
    return gateOpen(blocked);
}

// Builds, protects and writes one packet. The caller holds both locks and has passed the gate and
// the lifetime check, as none of that is looked at here.
void NetworkSender::send(bool marker, int32_t payloadType, uint32_t timestamp, const unsigned char* payload,
                         int32_t length)
{
    StreamState& state = mNetwork.mStreamState;
    // Truncated, not cleared, so the packet's storage serves every packet.
    mPacket.resize(0);
    qor::byte_writer out(mPacket);
    PacketHeader::write(out, marker, uint8_t(payloadType), uint16_t(mSequence), timestamp, state.ssrc);
    out.bytes(qor::array_const_ref<unsigned char>(payload, length));
    // The payload length tells the protection where the header ends, counted back from the
    // packet's end.
    if (state.srtp)
        state.srtp->protectRtp(mPacket, uint16_t(mSequence), state.ssrc, length);
    mNetwork.mRtpSocket->writePacket(mPacket.data(), mPacket.size());
    // Moves on whatever became of the write: a sequence number used twice under one key would
    // encrypt two payloads with the same keystream. Only the low 16 bits travel, so 65536 goes out
    // as 0.
    ++mSequence;
    ++state.sentPackets;
    // Counts the whole packet as sent, with header and SRTP trailer, while the sender report
    // octets below count the payload alone.
    state.sentBytes += uint64_t(mPacket.size());
    ++state.senderReportPackets;
    state.senderReportOctets += uint32_t(length);
}

void NetworkSender::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length)
{
    // An empty payload is accepted, even with a null pointer.
    if (length < 0 || (length > 0 && !payload))
        return;
    const bool blocked = mNetwork.keyExchangeBlocks();
    const qor::thread::mutex::lock holdState(mNetwork.mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mNetwork.mLock);
    if (!gateOpen(blocked) || keyExhausted())
        return;
    mLastTimestamp = rtpTimestamp;
    mLastSendTime = qor::time::performance_counter();
    // The first three packets always carry the marker.
    send(marker || mSequence - mFirstSequence < 3, mNetwork.mStreamState.sendPayloadType, rtpTimestamp, payload,
         length);
}

void NetworkSender::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                   bool force)
{
    if (length <= 0 || !payload)
        return;
    const bool blocked = mNetwork.keyExchangeBlocks();
    const qor::thread::mutex::lock holdState(mNetwork.mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mNetwork.mLock);
    const bool keysPending = mNetwork.keysPending();
    // Unlike in gateOpen, pending keys do not stop a keep-alive; they lift the interval below, as
    // force does. A timestamp equal to that of the last packet is refused in either case.
    if (!mNetwork.mRtpSocket || mNetwork.mState != Network::State::Running || blocked || keyExhausted() ||
        rtpTimestamp == mLastTimestamp)
        return;
    const int64_t now = qor::time::performance_counter();
    if (!keysPending && !force && qor::time::counter_to_units(now - mLastSendTime, 1) <= keepAliveSeconds)
        return;
    mLastTimestamp = rtpTimestamp;
    mLastSendTime = now;
    send(marker || mSequence - mFirstSequence < 3, mNetwork.mStreamState.sendPayloadType, rtpTimestamp, payload,
         length);
}

void NetworkSender::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    const bool blocked = mNetwork.keyExchangeBlocks();
    StreamState& state = mNetwork.mStreamState;
    const qor::thread::mutex::lock holdState(state.lock);
    const qor::thread::mutex::lock holdNetwork(mNetwork.mLock);
    if (!gateOpen(blocked) || state.telephoneEventPayloadType < 0 || keyExhausted())
        return;
    mLastTimestamp = rtpTimestamp;
    mLastSendTime = qor::time::performance_counter();
    bool marker = false;
    // With calls at 1000, 1160, 1320 (end) and 1480 (end), the first opens the event with the
    // marker and the third closes it. The fourth finds it ended and changes nothing, so it repeats
    // the final packet with duration 320.
    if (!mEventActive && !(mEventEnded && end)) {
        marker = true;
        mEventActive = true;
        mEventEnded = false;
        mEventStartTimestamp = rtpTimestamp;
    } else if (mEventActive && end) {
        mEventActive = false;
        mEventEnded = true;
        mEventEndTimestamp = rtpTimestamp;
    }
    // An event that goes on is reported without the end bit, up to this call.
    const bool ended = end && mEventEnded;
    // The unsigned difference stays right when the timestamp wraps. The first packet of an event
    // has a difference of 0 and reports 1.
    int64_t duration = std::max<uint32_t>(1, (ended ? mEventEndTimestamp : rtpTimestamp) - mEventStartTimestamp);
    const int32_t perMillisecond = state.outgoingMediaClock ? state.outgoingMediaClock->ratePerMillisecond() : 8;
    // At 48 ticks per millisecond, 7680 ticks are reported as 1280.
    if (mNetwork.mConfig.eightKhzEventDurations && perMillisecond != 8 && perMillisecond > 0)
        duration = duration * 8 / perMillisecond;
    duration = std::clamp<int64_t>(duration, 1, 65535);
    const unsigned char payload[4] = {event,
                                      (unsigned char)((ended ? 0x80 : 0) | mNetwork.mConfig.telephoneEventVolume),
                                      (unsigned char)(duration >> 8), (unsigned char)duration};
    // Each packet of an event carries the event's start as its RTP timestamp; only the duration
    // grows.
    send(marker, state.telephoneEventPayloadType, mEventStartTimestamp, payload, 4);
}

} // namespace Rtp::Private
