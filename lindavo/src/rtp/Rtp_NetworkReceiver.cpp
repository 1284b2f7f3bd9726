// The receive path of a network stream: each RTP datagram counted, demultiplexed, read, unprotected, checked
// against its source and delivered.
#include "rtp/Rtp_Network.h"

#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_NetworkDtls.h"
#include "rtp/Rtp_NetworkSrtp.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <algorithm>

namespace Rtp::Private
{
namespace
{
using qor::network::address;
using IncomingPacket = NetworkShared::Ctrl::IncomingPacket;
} // namespace

NetworkReceiver::NetworkReceiver(NetworkStream& network, IPacketSink* sink) : mNetwork(network), mPacketSink(sink) {}

// Tells RTCP from RTP on a shared port by the first two bytes alone, so it can run before any
// parsing.
bool NetworkReceiver::isRtcp(const unsigned char* data, int size) noexcept
{
    // Version 2 puts the first byte between 0x80 and 0xBF, whatever the padding bit and count are.
    // The size test comes first, so a short or empty datagram is not indexed.
    if (size < 4 || data[0] < 0x80 || data[0] > 0xBF)
        return false;
    const unsigned char type = data[1];
    // An RTP packet with the marker set has 128 plus its payload type here, so payload type 72
    // with a marker reads as 200 and counts as RTCP. Payload types 64 to 67 and 72 to 81 therefore
    // clash on a multiplexed stream.
    return (type >= 192 && type <= 195) || (type >= 200 && type <= 209);
}

// Adopts an RTP source once ten packets in a row came from it; one from elsewhere starts the count
// again at 1. An adopted address stays until resetReceiveState. checkSource calls this with the
// network lock held.
void NetworkReceiver::learnAddress(const address& source)
{
    if (!mNetwork.mIncomingRtpAddress.unspecified())
        return;
    if (source == mCandidateAddress) {
        // The first sighting stored 1, so the old count is 9 on the tenth.
        if (mCandidateCount++ == 9)
            mNetwork.mIncomingRtpAddress = source;
    } else {
        mCandidateAddress = source;
        mCandidateCount = 1;
    }
}

// Takes no lock itself, although checkSource uses the same fields under two. mHeldPackets may keep
// a packet: with the statistics gone, the next checkSource takes its new-source branch, which
// clears it.
void NetworkReceiver::resetReceiveState()
{
    StreamState& state = mNetwork.mStreamState;
    state.statistics.reset();
    state.remoteSsrc = 0;
    state.qualityWindow.reset();
    state.jitterStatistics = MaximumAndMean();
    state.sequenceStatistics = SequenceTracker();
    mNetwork.mIncomingRtpAddress = address();
    mCandidateAddress = address();
    mCandidateCount = 0;
}

// The order matters: the padding count lies in the protected part, so it can be read only after
// unprotect, which also guarantees the non-empty payload that readPadding indexes. The payload is
// a view into the datagram or into mUnprotectBuffer, good only until the next packet.
void NetworkReceiver::incomingUdpDataSinkWrite(const address& local, const address* remote, const void* data, int size)
{
    // Counted before any test, so empty, rejected and non-RTP datagrams are in the totals too.
    countDatagram(size);
    if (size <= 0)
        return;
    const qor::array_const_ref<unsigned char> datagram(static_cast<const unsigned char*>(data), size);
    if (demultiplex(local, remote, datagram))
        return;
    PacketHeader header;
    if (!header.read(datagram))
        return;
    qor::array_const_ref<unsigned char> payload;
    int32_t paddingLength = 0;
    uint32_t extendedSequence = 0;
    if (!unprotect(header, datagram, payload) || !readPadding(header, payload, paddingLength) ||
        !checkSource(header, remote ? *remote : address(), payload, paddingLength, extendedSequence))
        return;
    deliver(header, extendedSequence, payload, paddingLength);
}

void NetworkReceiver::countDatagram(int size)
{
    StreamState& state = mNetwork.mStreamState;
    const qor::thread::mutex::lock hold(state.lock);
    ++state.receivedPackets;
    state.receivedBytes += uint64_t(std::max(size, 0));
}

bool NetworkReceiver::demultiplex(const address& local, const address* remote,
                                  qor::array_const_ref<unsigned char> datagram)
{
    // The flag is copied in a scope of its own, so the network lock is free again before the DTLS
    // and ZRTP objects are called.
    bool multiplexed = false;
    {
        const qor::thread::mutex::lock hold(mNetwork.mLock);
        multiplexed = mNetwork.mRtcpMux == 1;
    }
    if (multiplexed && isRtcp(datagram.data(), datagram.size())) {
        IncomingPacket packet;
        packet.localAddress = local;
        if (remote)
            packet.sourceAddress = *remote;
        packet.bytes.assign(datagram);
        // Stamped before the packet waits in the queue, so that the wait does not count as network
        // delay.
        packet.arrival = qor::time::performance_counter();
        mNetwork.mRtcpQueueSink.privateWrite(std::move(packet));
        return true;
    }
    // DTLS records start with 20 to 23, outside the range isRtcp accepts, so the earlier RTCP test
    // cannot take one.
    return (mNetwork.mDtls && mNetwork.mDtls->offerIncomingRtp(datagram)) ||
           (mNetwork.mZrtp && mNetwork.mZrtp->processIncomingPacket(datagram.data(), datagram.size()));
}

bool NetworkReceiver::unprotect(const PacketHeader& header, qor::array_const_ref<unsigned char> datagram,
                                qor::array_const_ref<unsigned char>& payload)
{
    payload = datagram.slice(header.length);
    bool offerToZrtp = true;
    {
        StreamState& state = mNetwork.mStreamState;
        const qor::thread::mutex::lock hold(state.lock);
        if (state.srtp) {
            // Unprotecting works on this member buffer, while the whole datagram goes along as
            // received.
            mUnprotectBuffer.assign(payload);
            if (state.srtp->unprotectRtp(mUnprotectBuffer, header.sequence, header.ssrc, datagram) ==
                NetworkSrtp::Accepted) {
                payload = mUnprotectBuffer;
                offerToZrtp = false;
            } else {
                // An empty payload marks the refusal for the return below. offerToZrtp stays true,
                // so ZRTP still sees the datagram, after the stream state's lock is released.
                payload = {};
            }
        }
    }
    // Media under keys the exchange derived but has not installed stands for its Conf2ACK.
    if (offerToZrtp && mNetwork.mZrtp)
        mNetwork.mZrtp->secureMediaReceived(datagram);
    return !payload.empty();
}

bool NetworkReceiver::readPadding(const PacketHeader& header, qor::array_const_ref<unsigned char> payload,
                                  int32_t& paddingLength) noexcept
{
    // The padding counts itself and must leave at least one payload byte.
    paddingLength = header.padding ? payload[payload.size() - 1] : 0;
    return !header.padding || (paddingLength >= 1 && paddingLength < payload.size());
}

// True when the packet may be delivered now. A packet that does not pass yet is held, and the next
// valid one of its source releases it through mDelivery.
bool NetworkReceiver::checkSource(const PacketHeader& header, const address& source,
                                  qor::array_const_ref<unsigned char> payload, int32_t paddingLength,
                                  uint32_t& extendedSequence)
{
    StreamState& state = mNetwork.mStreamState;
    bool valid = false;
    // The stream state's lock is taken before the network's; code that needs both must keep this
    // order or the two can deadlock.
    const qor::thread::mutex::lock holdState(state.lock);
    const qor::thread::mutex::lock holdNetwork(mNetwork.mLock);
    if (mNetwork.mState != Network::State::Running)
        return false;
    const double transit =
        state.outgoingMediaClock ? double(state.outgoingMediaClock->current() - header.timestamp) : 0;
    if (state.statistics && state.statistics->ssrc == header.ssrc) {
        ReceiveStatistics& statistics = *state.statistics;
        const uint32_t base = statistics.baseSequence;
        valid = statistics.update(header.sequence, transit);
        // A restarted source numbers anew.
        if (statistics.baseSequence != base)
            state.sequenceStatistics = SequenceTracker();
        if (valid) {
            state.jitterStatistics.add(statistics.jitter);
            // The loss figures count each packet of the stream's own source once: neither copies nor its SSRC
            // from another address once the address is known.
            const address& incoming = mNetwork.mIncomingRtpAddress;
            // The 16-bit difference places a late packet in its own cycle: with extendedMax 65541
            // and maxSequence 5, sequence 65534 lies 7 back and counts as 65534.
            if (incoming.unspecified() || source == incoming)
                state.sequenceStatistics.add(statistics.extendedMax -
                                             uint16_t(statistics.maxSequence - header.sequence));
            extendedSequence = statistics.cycles * 65536 + header.sequence;
            for (HeldPacket& held : mHeldPackets) {
                held.extendedSequence = statistics.cycles * 65536 + held.sequence;
                learnAddress(held.sourceAddress);
            }
            learnAddress(source);
            // Hands the held packets to deliver, which runs after the locks are released. deliver
            // empties mDelivery on each path, so this swap leaves mHeldPackets empty.
            std::swap(mHeldPackets, mDelivery);
        }
    } else {
        // A first packet or a changed SSRC starts new statistics. The packet itself is held rather
        // than delivered, and whatever was held for the former source is dropped.
        state.statistics =
            qor::auto_ptr<ReceiveStatistics>(new ReceiveStatistics(header.ssrc, header.sequence, transit));
        state.sequenceStatistics = SequenceTracker();
        state.remoteSsrc = header.ssrc;
        mHeldPackets.clear();
    }
    if (!valid)
        hold(header, source, payload, paddingLength);
    return valid;
}

void NetworkReceiver::hold(const PacketHeader& header, const address& source,
                           qor::array_const_ref<unsigned char> payload, int32_t paddingLength)
{
    HeldPacket held;
    held.sourceAddress = source;
    held.marker = header.marker;
    held.payloadType = header.payloadType;
    held.sequence = header.sequence;
    held.timestamp = header.timestamp;
    held.ssrc = header.ssrc;
    held.csrcCount = header.csrcCount;
    std::copy(header.csrcs, header.csrcs + header.csrcCount, held.csrcs);
    held.paddingLength = paddingLength;
    held.extension.assign(header.extension);
    held.payload.assign(payload);
    // The newest goes in front and the cut keeps only that one: if 100 and 101 both fail to
    // validate, 102 releases 101 alone.
    mHeldPackets.insert(0, std::move(held));
    if (mHeldPackets.size() >= 2)
        mHeldPackets.resize(1);
}

void NetworkReceiver::deliver(const PacketHeader& header, uint32_t extendedSequence,
                              qor::array_const_ref<unsigned char> payload, int32_t paddingLength)
{
    if (!mPacketSink) {
        // Cleared without a sink too, or the next swap would bring these packets back as held
        // ones.
        mDelivery.clear();
        return;
    }
    // One time serves the whole batch, so a held packet carries the arrival of the packet that
    // released it.
    const uint64_t arrival = qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now());
    // Back to front is oldest first, since hold inserts at the front.
    for (int32_t i = mDelivery.size() - 1; i >= 0; --i) {
        const HeldPacket& held = mDelivery[i];
        mPacketSink->packetSinkWrite(
            held.marker, held.payloadType, held.extendedSequence, held.timestamp, held.ssrc, held.csrcCount, held.csrcs,
            held.paddingLength, held.extension.empty() ? nullptr : held.extension.data(),
            held.extension.empty() ? 0 : held.extension.size() - 4, held.payload.data(), held.payload.size(), arrival);
    }
    mDelivery.clear();
    const qor::array_const_ref<unsigned char> extension = header.extension;
    // The extension's size is passed less 4 while its pointer is to the start; an absent extension
    // goes out as null and 0.
    mPacketSink->packetSinkWrite(header.marker, header.payloadType, extendedSequence, header.timestamp, header.ssrc,
                                 header.csrcCount, header.csrcs, paddingLength,
                                 extension.empty() ? nullptr : extension.data(),
                                 extension.empty() ? 0 : extension.size() - 4, payload.data(), payload.size(), arrival);
}

} // namespace Rtp::Private
