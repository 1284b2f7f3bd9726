#include "rtp/Rtp_Network.h"

#include "core/qor_byte_order.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random_uniform.h"

#include <algorithm>
#include <cmath>

namespace Rtp::Private
{
namespace
{
using qor::network::address;
using Log = qor::incident::hidden::log;
using IncomingPacket = NetworkShared::Ctrl::IncomingPacket;

constexpr uint32_t maxDropout = 3000;
constexpr uint32_t maxMisorder = 100;
constexpr int32_t portAttempts = 11;
constexpr int64_t keepAliveSeconds = 10;

uint32_t readUint32(const unsigned char* p) noexcept
{
    return qor::byte_order::load_be<uint32_t>(p);
}

uint16_t readUint16(const unsigned char* p) noexcept
{
    return qor::byte_order::load_be<uint16_t>(p);
}

// The record of a remote source at its creation or after it restarted.
void startRecord(ReceiveStatistics& r, uint16_t sequence, double transit) noexcept
{
    r.probation = 1;
    r.maxSequence = sequence;
    r.cycles = 0;
    r.badSequence = ReceiveStatistics::noSequence;
    r.jumpTransit = 0;
    r.baseSequence = sequence;
    r.extendedMax = sequence;
    r.received = 1;
    r.expectedPrior = uint32_t(sequence) - 1;
    r.receivedPrior = 0;
    r.senderReportCount = 0;
    r.lastTransit = transit;
    r.jitter = 0;
    r.lastSenderReportNtp = 0;
}
} // namespace

ReceiveStatistics::ReceiveStatistics(uint32_t source, uint16_t sequence, double transit)
    : ssrc(source), lastSenderReportTime(qor::time::performance_counter())
{
    startRecord(*this, sequence, transit);
}

void ReceiveStatistics::initialise(uint16_t sequence, double transit) noexcept
{
    startRecord(*this, sequence, transit);
}

bool ReceiveStatistics::update(uint16_t sequence, double transit) noexcept
{
    const uint32_t delta = uint16_t(sequence - maxSequence);
    if (delta < maxDropout) {
        badSequence = noSequence;
        if (probation > 0)
            --probation;
        if (sequence < maxSequence)
            ++cycles;
        maxSequence = sequence;
        extendedMax = cycles * 65536 + sequence;
    } else if (delta > 65536 - maxMisorder) {
        badSequence = noSequence;
        if (probation > 0)
            --probation;
    } else if (sequence != badSequence) {
        if (badSequence == noSequence) {
            badSequence = uint16_t(sequence + 1);
            jumpTransit = transit;
        } else {
            initialise(sequence, transit);
        }
        return false;
    } else {
        // Two sequential packets after a jump: the source restarted.
        lastTransit = jumpTransit;
        const uint16_t before = uint16_t(sequence - 1);
        baseSequence = before;
        expectedPrior = uint32_t(before) - 1;
        cycles = sequence < before ? 1 : 0;
        badSequence = noSequence;
        jumpTransit = 0;
        received = 1;
        receivedPrior = 0;
        senderReportCount = 0;
        jitter = 0;
        lastSenderReportNtp = 0;
        probation = 0;
        maxSequence = sequence;
        extendedMax = cycles * 65536 + sequence;
    }
    ++received;
    const double change = std::fabs(transit - lastTransit);
    if (change < 1000)
        jitter += (change - jitter) * 0.0625;
    lastTransit = transit;
    return probation == 0;
}

ReceiveQualityWindow::ReceiveQualityWindow(uint32_t source, int32_t packetMilliseconds) noexcept
    : ssrc(source), packetDurationMs(packetMilliseconds)
{
}

void ReceiveQualityWindow::setMark(int32_t index, int32_t kind) noexcept
{
    uint32_t& word = marks[index / 16];
    const int32_t shift = index % 16 * 2;
    word = (word & ~(3u << shift)) | (uint32_t(kind & 3) << shift);
}

void ReceiveQualityWindow::resetBurstState() noexcept
{
    inBurst = 0;
    receivedSinceLoss = minimumGap;
    periodLength = 0;
    burstCount = 0;
    gapLengthTotal = 0;
    gapLossCount = 0;
    gapCount = 0;
    burstLengthTotal = 0;
    burstLossCount = 0;
}

void ReceiveQualityWindow::feed(int32_t kind) noexcept
{
    const bool loss = kind != 1;
    ++periodLength;
    if (inBurst == 0) {
        if (loss) {
            if (receivedSinceLoss == minimumGap) {
                ++gapLossCount;
                receivedSinceLoss = 0;
            } else {
                const uint32_t run = receivedSinceLoss + 2;
                ++burstCount;
                gapLengthTotal += periodLength - run;
                --gapLossCount;
                burstLossCount += 2;
                inBurst = 1;
                receivedSinceLoss = 0;
                periodLength = run;
            }
        } else if (receivedSinceLoss < minimumGap) {
            ++receivedSinceLoss;
        }
    } else if (loss) {
        ++burstLossCount;
        receivedSinceLoss = 0;
    } else if (++receivedSinceLoss == minimumGap) {
        ++gapCount;
        burstLengthTotal += periodLength - minimumGap;
        inBurst = 0;
        periodLength = minimumGap;
    }
}

void ReceiveQualityWindow::mark(uint32_t extendedSequence, int32_t kind) noexcept
{
    const uint32_t centre = base + 512;
    const uint32_t distance = std::min(extendedSequence - centre, centre - extendedSequence);
    if (!initialised || distance >= uint32_t(size)) {
        base = extendedSequence - 255;
        resetBurstState();
        for (int32_t i = 0; i < size; ++i)
            setMark(i, i < 256 ? 1 : 0);
    }
    initialised = true;
    const uint32_t ahead = extendedSequence - base;
    const uint32_t behind = base - extendedSequence;
    if (behind <= ahead)
        return;
    uint32_t index = ahead;
    if (index >= uint32_t(size)) {
        shiftedCount += 512;
        for (int32_t i = 0; i < 512; ++i) {
            const int32_t m = markAt(i);
            feed(m);
            if (m == 0)
                ++lostCount;
            else if (m == 2)
                ++discardedCount;
        }
        for (int32_t i = 0; i < 512; ++i)
            setMark(i, markAt(i + 512));
        for (int32_t i = 512; i < size; ++i)
            setMark(i, 0);
        base += 512;
        index -= 512;
    }
    if (kind == 2 && markAt(int32_t(index)) == 1)
        return;
    setMark(int32_t(index), kind);
}

namespace
{
class UdpNetworkSocket final : public NetworkSocket
{
public:
    UdpNetworkSocket(const UdpSocket::Context& context, UdpSocket::SocketKind kind,
                     const UdpSocket::SignallingChannel& signalling,
                     const qor::array<qor::network::interface_info>& interfaces, uint16_t port,
                     Bridge::IIncomingUdpDataSink* sink, int32_t& result, qor::array_const_ref<char> tag)
        : mSocket(context, kind, signalling, interfaces, port, sink, result, tag)
    {
    }

    State state() const override { return mSocket.state(); }
    void setStateCallback(qor::auto_ptr<qor::message> callback) override
    {
        mSocket.setStateCallback(std::move(callback));
    }
    void resetAndGatherCandidates(UdpSocket::NatTraversalMode mode, qor::auto_ptr<UdpSocket::ServerSettings> settings,
                                  qor::auto_ptr<qor::message> candidatesCallback) override
    {
        mSocket.resetAndGatherCandidates(mode, std::move(settings), std::move(candidatesCallback));
    }
    void start(const address& local, const address& remote) override { mSocket.start(local, remote); }
    void update(const address& local, const address& remote) override { mSocket.update(local, remote); }
    void writePacket(const void* data, int size) override { mSocket.writePacket(data, size); }
    bool networkKindForAddress(const address& local, NetworkType& out) const override
    {
        return mSocket.networkKindForAddress(local, out);
    }
    UdpSocket::AddressInfo selectedAddressInfo() const override { return mSocket.selectedAddressInfo(); }
    void appendLocalCandidates(qor::network::ice::candidate_list& out) const override
    {
        mSocket.appendLocalCandidates(out);
    }

private:
    UdpSocket mSocket;
};
} // namespace

UdpNetworkSocketFactory::UdpNetworkSocketFactory(const UdpSocket::Context& context,
                                                 const UdpSocket::SignallingChannel& signalling,
                                                 qor::array<qor::network::interface_info> interfaces)
    : mContext(context), mSignalling(signalling), mInterfaces(std::move(interfaces))
{
}

qor::auto_ptr<NetworkSocket> UdpNetworkSocketFactory::create(UdpSocket::SocketKind kind, uint16_t port,
                                                             Bridge::IIncomingUdpDataSink* sink, int32_t& result,
                                                             qor::array_const_ref<char> tag)
{
    return qor::auto_ptr<NetworkSocket>(
        new UdpNetworkSocket(mContext, kind, mSignalling, mInterfaces, port, sink, result, tag));
}

// The receive path.

NetworkReceiver::NetworkReceiver(NetworkStream& network, IPacketSink* sink) : mNetwork(network), mPacketSink(sink) {}

bool NetworkReceiver::isRtcp(const unsigned char* data, int size) noexcept
{
    if (size < 4 || data[0] < 0x80 || data[0] > 0xBF)
        return false;
    const unsigned char type = data[1];
    return (type >= 192 && type <= 195) || (type >= 200 && type <= 209);
}

void NetworkReceiver::learnAddress(const address& source)
{
    if (!mNetwork.mIncomingRtpAddress.unspecified())
        return;
    if (source == mCandidateAddress) {
        if (mCandidateCount++ == 9)
            mNetwork.mIncomingRtpAddress = source;
    } else {
        mCandidateAddress = source;
        mCandidateCount = 1;
    }
}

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

void NetworkReceiver::incomingUdpDataSinkWrite(const address& local, const address* remote, const void* data, int size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    StreamState& state = mNetwork.mStreamState;
    {
        const std::lock_guard<std::mutex> hold(state.lock);
        ++state.receivedPackets;
        state.receivedBytes += uint64_t(std::max(size, 0));
    }
    if (size <= 0)
        return;
    bool multiplexed = false;
    {
        const std::lock_guard<std::mutex> hold(mNetwork.mLock);
        multiplexed = mNetwork.mRtcpMux == 1;
    }
    if (multiplexed && isRtcp(bytes, size)) {
        IncomingPacket packet;
        packet.localAddress = local;
        if (remote)
            packet.sourceAddress = *remote;
        packet.bytes.assign(qor::array_const_ref<unsigned char>(bytes, size));
        mNetwork.mRtcpQueueSink.privateWrite(std::move(packet));
        return;
    }
    if (mNetwork.mDtls.offerIncoming(bytes, size) || mNetwork.mZrtp.processIncomingPacket(bytes, size))
        return;

    // The fixed header, the CSRCs and the extension must all lie inside the datagram, with a payload after.
    if (size < 12 || (bytes[0] & 0xC0) != 0x80)
        return;
    const int32_t csrcCount = bytes[0] & 0x0F;
    const bool hasExtension = (bytes[0] & 0x10) != 0;
    int32_t offset = 12 + 4 * csrcCount;
    if (size < offset + (hasExtension ? 4 : 0))
        return;
    const unsigned char* extension = nullptr;
    int32_t extensionLength = 0;
    if (hasExtension) {
        extensionLength = 4 * int32_t(readUint16(bytes + offset + 2));
        if (size - offset < extensionLength + 4)
            return;
        extension = bytes + offset;
        offset += 4 + extensionLength;
    }
    const int32_t payloadLength = size - offset;
    if (payloadLength <= 0)
        return;
    const unsigned char* payload = bytes + offset;
    // The padding counts itself and must leave at least one payload byte.
    int32_t paddingLength = 0;
    if ((bytes[0] & 0x20) != 0) {
        paddingLength = payload[payloadLength - 1];
        if (paddingLength < 1 || paddingLength >= payloadLength)
            return;
    }
    const bool marker = (bytes[1] & 0x80) != 0;
    const uint8_t payloadType = bytes[1] & 0x7F;
    const uint16_t sequence = readUint16(bytes + 2);
    const uint32_t timestamp = readUint32(bytes + 4);
    const uint32_t ssrc = readUint32(bytes + 8);
    uint32_t csrcs[15];
    for (int32_t i = 0; i < csrcCount; ++i)
        csrcs[i] = readUint32(bytes + 12 + 4 * i);

    const address source = remote ? *remote : address();
    bool valid = false;
    uint32_t extendedSequence = 0;
    {
        const std::lock_guard<std::mutex> holdState(state.lock);
        const std::lock_guard<std::mutex> holdNetwork(mNetwork.mLock);
        if (mNetwork.mState != Network::State::Running)
            return;
        const double transit = state.outgoingMediaClock ? double(state.outgoingMediaClock->current() - timestamp) : 0;
        if (state.statistics && state.statistics->ssrc == ssrc) {
            ReceiveStatistics& statistics = *state.statistics;
            valid = statistics.update(sequence, transit);
            if (valid) {
                state.jitterStatistics.add(statistics.jitter);
                state.sequenceStatistics.add(statistics.extendedMax);
                extendedSequence = statistics.cycles * 65536 + sequence;
                for (HeldPacket& held : mHeldPackets) {
                    held.extendedSequence = statistics.cycles * 65536 + held.sequence;
                    learnAddress(held.sourceAddress);
                }
                learnAddress(source);
                std::swap(mHeldPackets, mDelivery);
            }
        } else {
            state.statistics = qor::auto_ptr<ReceiveStatistics>(new ReceiveStatistics(ssrc, sequence, transit));
            state.remoteSsrc = ssrc;
            mHeldPackets.clear();
        }
        if (!valid) {
            HeldPacket held;
            held.sourceAddress = source;
            held.marker = marker;
            held.payloadType = payloadType;
            held.sequence = sequence;
            held.timestamp = timestamp;
            held.ssrc = ssrc;
            held.csrcCount = csrcCount;
            std::copy(csrcs, csrcs + csrcCount, held.csrcs);
            held.paddingLength = paddingLength;
            if (extension)
                held.extension.assign(qor::array_const_ref<unsigned char>(extension, extensionLength + 4));
            held.payload.assign(qor::array_const_ref<unsigned char>(payload, payloadLength));
            mHeldPackets.insert(0, std::move(held));
            if (mHeldPackets.size() >= 2)
                mHeldPackets.resize(1);
            return;
        }
    }
    if (!mPacketSink) {
        mDelivery.clear();
        return;
    }
    const uint64_t arrival = qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now());
    for (int32_t i = mDelivery.size() - 1; i >= 0; --i) {
        const HeldPacket& held = mDelivery[i];
        mPacketSink->packetSinkWrite(
            held.marker, held.payloadType, held.extendedSequence, held.timestamp, held.ssrc, held.csrcCount, held.csrcs,
            held.paddingLength, held.extension.empty() ? nullptr : held.extension.data(),
            held.extension.empty() ? 0 : held.extension.size() - 4, held.payload.data(), held.payload.size(), arrival);
    }
    mDelivery.clear();
    mPacketSink->packetSinkWrite(marker, payloadType, extendedSequence, timestamp, ssrc, csrcCount, csrcs,
                                 paddingLength, extension, extensionLength, payload, payloadLength, arrival);
}

// The send path.

NetworkSender::NetworkSender(NetworkStream& network, uint32_t firstSequence)
    : mNetwork(network),
      mFirstSequence(firstSequence),
      mSequence(firstSequence),
      mLastSendTime(qor::time::performance_counter())
{
}

void NetworkSender::resetTelephoneEvent() noexcept
{
    mEventActive = false;
    mEventEnded = false;
    mEventStartTimestamp = 0;
    mEventEndTimestamp = 0;
}

bool NetworkSender::gateOpen(bool blocked) const
{
    using Mode = Settings::Srtp::Mode;
    // No SRTP context exists yet, so a required key exchange keeps the gate shut.
    const bool keysMissing = mNetwork.mConfig.dtlsMode == Mode::Required || mNetwork.mConfig.zrtpMode == Mode::Required;
    return mNetwork.mRtpSocket && mNetwork.mState == Network::State::Running && !blocked && !keysMissing;
}

bool NetworkSender::isSending()
{
    const bool blocked = mNetwork.mDtls.state() == 2 || mNetwork.mZrtp.blocksSending();
    const std::lock_guard<std::mutex> holdState(mNetwork.mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mNetwork.mLock);
    return gateOpen(blocked);
}

void NetworkSender::send(bool marker, int32_t payloadType, uint32_t timestamp, const unsigned char* payload,
                         int32_t length)
{
    StreamState& state = mNetwork.mStreamState;
    // Truncated, not cleared, so the packet's storage serves every packet.
    mPacket.resize(0);
    mPacket.push_back(0x80);
    mPacket.push_back((unsigned char)((marker ? 0x80 : 0) | (payloadType & 0x7F)));
    mPacket.append_uint16_be(uint16_t(mSequence));
    mPacket.append_uint32_be(timestamp);
    mPacket.append_uint32_be(state.ssrc);
    mPacket.append(qor::array_const_ref<unsigned char>(payload, length));
    mNetwork.mRtpSocket->writePacket(mPacket.data(), mPacket.size());
    ++mSequence;
    ++state.sentPackets;
    state.sentBytes += uint64_t(mPacket.size());
    ++state.senderReportPackets;
    state.senderReportOctets += uint32_t(length);
}

void NetworkSender::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length)
{
    if (length < 0 || (length > 0 && !payload))
        return;
    const bool blocked = mNetwork.mDtls.state() == 2 || mNetwork.mZrtp.blocksSending();
    const std::lock_guard<std::mutex> holdState(mNetwork.mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mNetwork.mLock);
    if (!gateOpen(blocked))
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
    using Mode = Settings::Srtp::Mode;
    const bool blocked = mNetwork.mDtls.state() == 2 || mNetwork.mZrtp.blocksSending();
    const std::lock_guard<std::mutex> holdState(mNetwork.mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mNetwork.mLock);
    const bool keysPending = mNetwork.mConfig.dtlsMode == Mode::Required || mNetwork.mConfig.zrtpMode == Mode::Required;
    if (!mNetwork.mRtpSocket || mNetwork.mState != Network::State::Running || blocked || rtpTimestamp == mLastTimestamp)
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
    const bool blocked = mNetwork.mDtls.state() == 2 || mNetwork.mZrtp.blocksSending();
    StreamState& state = mNetwork.mStreamState;
    const std::lock_guard<std::mutex> holdState(state.lock);
    const std::lock_guard<std::mutex> holdNetwork(mNetwork.mLock);
    if (!gateOpen(blocked) || state.telephoneEventPayloadType < 0)
        return;
    mLastTimestamp = rtpTimestamp;
    mLastSendTime = qor::time::performance_counter();
    bool marker = false;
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
    int64_t duration = std::max<uint32_t>(1, (ended ? mEventEndTimestamp : rtpTimestamp) - mEventStartTimestamp);
    const int32_t perMillisecond = state.outgoingMediaClock ? state.outgoingMediaClock->ratePerMillisecond() : 8;
    if (mNetwork.mConfig.eightKhzEventDurations && perMillisecond != 8 && perMillisecond > 0)
        duration = duration * 8 / perMillisecond;
    duration = std::clamp<int64_t>(duration, 1, 65535);
    const unsigned char payload[4] = {event,
                                      (unsigned char)((ended ? 0x80 : 0) | mNetwork.mConfig.telephoneEventVolume),
                                      (unsigned char)(duration >> 8), (unsigned char)duration};
    send(marker, state.telephoneEventPayloadType, mEventStartTimestamp, payload, 4);
}

// The network stream.

const char NetworkStream::rtpSocketFailure[] = "RTP socket failure.";
const char NetworkStream::rtcpSocketFailure[] = "RTCP socket failure.";

namespace
{
uint32_t randomValue()
{
    const qor::random::uniform::generator_ref generator;
    return generator.next();
}

qor::string makeTag(const StreamState& state, const void* network)
{
    qor::string tag(state.tag);
    qor::append_name_and_address(tag, "RtpNetwork", network);
    return tag;
}
} // namespace

NetworkStream::NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                             NetworkSocketFactory& sockets)
    : mConfig(config),
      mStreamState(streamState),
      mSockets(sockets),
      mTag(makeTag(streamState, this)),
      mStateNotifier(config.dispatcher),
      mRtcpQueueSink(mRtcpQueue.sink()),
      mKeyFrameQueueSink(mKeyFrameQueue.sink()),
      mSender(*this, randomValue()),
      mKeepAlive(*this),
      mReceiver(*this, packetSink),
      mIceNotifier(config.dispatcher),
      mRtcpTimer(config.dispatcher)
{
    createSockets();
}

NetworkStream::~NetworkStream()
{
    mRtpSocket.reset();
    mRtcpSocket.reset();
    mRtcpTimer.cancel_all();
}

void NetworkStream::createSockets()
{
    const bool audio = mConfig.audio;
    const uint32_t lowest = mConfig.lowestPort;
    const uint32_t span = mConfig.highestPort > lowest + 2 ? mConfig.highestPort - lowest - 2 : 0;
    int32_t result = 0;
    for (int32_t attempt = 0; attempt < portAttempts; ++attempt) {
        // An even RTP port from the range and the odd RTCP port above it.
        const uint32_t r = span == 0 ? 0 : randomValue() % (span + 1);
        const uint32_t port = (lowest + r) % 2 == 0 ? lowest + r : lowest + r + 1;
        if (port + 1 > 65535)
            break;
        mRtpPort = uint16_t(port);
        mRtpSocket.reset();
        mRtpSocket = mSockets.create(audio ? UdpSocket::SocketKind::AudioRtp : UdpSocket::SocketKind::VideoRtp,
                                     mRtpPort, &mReceiver, result, mTag);
        if (result == 0) {
            mRtcpSocket.reset();
            mRtcpSocket = mSockets.create(audio ? UdpSocket::SocketKind::AudioRtcp : UdpSocket::SocketKind::VideoRtcp,
                                          uint16_t(mRtpPort + 1), this, result, mTag);
            if (result != 0)
                mRtpSocket.reset();
        }
        if (result != 2)
            break;
    }
    if (result != 0 || !mRtpSocket || !mRtcpSocket) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
            log.message("Rtp::Private::Network::Network\nNo socket pair could be made.")
                .attribute_formatted("Result", "%{}", result);
        return;
    }
    {
        const std::lock_guard<std::mutex> holdState(mStreamState.lock);
        const std::lock_guard<std::mutex> holdNetwork(mLock);
        changeState(State::Gathering);
    }
    mRtcpQueue.setReader(qor::callback<void(ThreadSafeSharedQueue<IncomingPacket>::Batch&)>(
        [this](ThreadSafeSharedQueue<IncomingPacket>::Batch& batch) { rtcpArrived(batch); }));
    mKeyFrameQueue.setReader(qor::callback<void(ThreadSafeSharedQueue<bool>::Batch&)>(
        [this](ThreadSafeSharedQueue<bool>::Batch& batch) { keyFramesRequested(batch); }));
    socketStateChanged(true);
    socketStateChanged(false);
}

void NetworkStream::changeState(State next)
{
    const State previous = mState;
    mState = next;
    if (previous == State::Running) {
        mStreamState.senderReportPackets = 0;
        mStreamState.senderReportOctets = 0;
        mSender.resetTelephoneEvent();
        mReceiver.resetReceiveState();
        mIncomingRtcpAddress = address();
    }
    if (next != previous) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
            log.message("Rtp::Private::Network::setState\n")
                .attribute_formatted("Current State", "%{}", int32_t(previous))
                .attribute_formatted("Next State", "%{}", int32_t(next));
        mStateNotifier.notify();
    }
}

void NetworkStream::fail(qor::array_const_ref<char> text)
{
    const std::lock_guard<std::mutex> holdState(mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mLock);
    if (mState == State::Failed)
        return;
    mErrors.push_back(
        ErrorEntry{qor::generic_error::make(qor::generic_error::subcomponent_failure), qor::string(text)});
    changeState(State::Failed);
}

Network::State NetworkStream::state() const noexcept
{
    const std::lock_guard<std::mutex> hold(mLock);
    return mState;
}

void NetworkStream::installSocketCallbacks(bool rtp)
{
    socket(rtp)->setStateCallback(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { socketStateChanged(rtp); })));
}

void NetworkStream::socketStateChanged(bool rtp)
{
    NetworkSocket* own = socket(rtp);
    NetworkSocket* other = socket(!rtp);
    if (!own || !other)
        return;
    installSocketCallbacks(rtp);
    const State state = this->state();
    const NetworkSocket::State socketState = own->state();
    if (state == State::Gathering) {
        if (socketState == NetworkSocket::State::Ready) {
            qor::auto_ptr<UdpSocket::ServerSettings> settings;
            if (mConfig.natTraversalMode != UdpSocket::NatTraversalMode::Disabled)
                settings =
                    qor::auto_ptr<UdpSocket::ServerSettings>(new UdpSocket::ServerSettings(mConfig.serverSettings));
            own->resetAndGatherCandidates(
                mConfig.natTraversalMode, std::move(settings),
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { gatheringFinished(rtp); })));
        } else if (socketState == NetworkSocket::State::Error && other->state() != NetworkSocket::State::Initializing) {
            // While the other socket still initialises, its gathering end reports this failure.
            fail(rtp ? rtpSocketFailure : rtcpSocketFailure);
        }
    } else if ((state == State::Ready || state == State::Running) && socketState == NetworkSocket::State::Error) {
        fail(rtp ? rtpSocketFailure : rtcpSocketFailure);
    }
}

void NetworkStream::gatheringFinished(bool rtp)
{
    NetworkSocket* other = socket(!rtp);
    (rtp ? mRtpGathered : mRtcpGathered) = true;
    if (state() != State::Gathering || !other)
        return;
    const NetworkSocket::State otherState = other->state();
    if (otherState == NetworkSocket::State::Started || otherState == NetworkSocket::State::Error) {
        fail(rtp ? rtcpSocketFailure : rtpSocketFailure);
        return;
    }
    if (!(rtp ? mRtcpGathered : mRtpGathered))
        return;
    mRtpGathered = false;
    mRtcpGathered = false;
    const std::lock_guard<std::mutex> holdState(mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mLock);
    if (mState == State::Gathering)
        changeState(State::Ready);
}

Network::NatTraversalData NetworkStream::natTraversalData() const
{
    NatTraversalData data;
    if (!mRtpSocket)
        return data;
    const UdpSocket::AddressInfo info = mRtpSocket->selectedAddressInfo();
    data.localInterface.number = int32_t(info.networkKind);
    data.localInterface.address = info.interfaceAddress;
    data.localInterface.name = info.interfaceLabel;
    data.localInterface.secondText = info.interfaceName;
    data.natDetected = info.natDetected;
    data.symmetricNatDetected = info.symmetricNatDetected;
    data.usingRelay = info.throughTurnServer;
    data.relayAddress = info.turnServerAddress;
    return data;
}

UdpSocket::AddressInfo NetworkStream::selectedAddressInfo() const
{
    return mRtpSocket ? mRtpSocket->selectedAddressInfo() : UdpSocket::AddressInfo();
}

void NetworkStream::start(const address (&localAddresses)[2], const address (&remoteAddresses)[2], bool rtcpMux,
                          DtlsRole dtlsRole, const qor::sdp::fingerprint& theirFingerprint,
                          qor::auto_ptr<SrtpKeySet> sdesKeys)
{
    if (state() != State::Ready)
        return;
    startOrUpdate(localAddresses, remoteAddresses, rtcpMux, dtlsRole, theirFingerprint, std::move(sdesKeys));
}

void NetworkStream::startOrUpdate(const address (&localAddresses)[2], const address (&remoteAddresses)[2], bool rtcpMux,
                                  DtlsRole, const qor::sdp::fingerprint&, qor::auto_ptr<SrtpKeySet>)
{
    {
        const std::lock_guard<std::mutex> holdState(mStreamState.lock);
        const std::lock_guard<std::mutex> holdNetwork(mLock);
        if (mState != State::Ready && mState != State::Running)
            return;
        mRtcpMux = rtcpMux ? 1 : 0;
        for (int32_t i = 0; i < 2; ++i) {
            NetworkSocket* s = socket(i == 0);
            if (!s)
                continue;
            const NetworkSocket::State socketState = s->state();
            if (socketState == NetworkSocket::State::Ready)
                s->start(localAddresses[i], remoteAddresses[i]);
            else if (socketState == NetworkSocket::State::Started)
                s->update(localAddresses[i], remoteAddresses[i]);
        }
        changeState(State::Running);
    }
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("Rtp::Private::Network::startOrUpdate\n")
            .attribute("Local Address", localAddresses[0])
            .attribute("Remote Address", remoteAddresses[0])
            .attribute_formatted("RTCP Mux", "%{}", int32_t(rtcpMux));
    // SDES keys wait for the SRTP context; a key exchange that is required holds the first report back.
    using Mode = Settings::Srtp::Mode;
    const bool dtlsRequired = mConfig.dtlsMode == Mode::Required;
    const bool zrtpRequired = mConfig.zrtpMode == Mode::Required && mZrtp.state() == 0;
    if (!dtlsRequired && !zrtpRequired)
        sendRtcpReport(6);
}

void NetworkStream::stop()
{
    const std::lock_guard<std::mutex> holdState(mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mLock);
    if (mState == State::Running)
        changeState(State::Ready);
}

void NetworkStream::incomingAddresses(address (&out)[2]) const
{
    const std::lock_guard<std::mutex> hold(mLock);
    out[0] = mIncomingRtpAddress;
    out[1] = mIncomingRtcpAddress;
}

NetworkType NetworkStream::networkKindForAddress(const address& local) const
{
    const State current = state();
    if (current != State::Ready && current != State::Running)
        return NetworkType::Wifi;
    NetworkType kind = NetworkType::Wifi;
    if (mRtpSocket && mRtpSocket->networkKindForAddress(local, kind))
        return kind;
    if (mRtcpSocket && mRtcpSocket->networkKindForAddress(local, kind))
        return kind;
    return NetworkType::Wifi;
}

void NetworkStream::setStateCallback(qor::auto_ptr<qor::message> message)
{
    mStateNotifier.set(std::move(message));
}

void NetworkStream::appendLocalCandidates(qor::network::ice::candidate_list& out) const
{
    if (mRtpSocket)
        mRtpSocket->appendLocalCandidates(out);
    if (mRtcpSocket)
        mRtcpSocket->appendLocalCandidates(out);
}

void NetworkStream::appendErrors(qor::array<ErrorEntry>& out) const
{
    const std::lock_guard<std::mutex> hold(mLock);
    for (const ErrorEntry& e : mErrors)
        out.push_back(e);
}

void NetworkStream::incomingUdpDataSinkWrite(const address& local, const address* remote, const void* data, int size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (size <= 0 || mDtls.offerIncoming(bytes, size) || !NetworkReceiver::isRtcp(bytes, size))
        return;
    IncomingPacket packet;
    packet.localAddress = local;
    if (remote)
        packet.sourceAddress = *remote;
    packet.bytes.assign(qor::array_const_ref<unsigned char>(bytes, size));
    mRtcpQueueSink.privateWrite(std::move(packet));
}

void NetworkStream::rtcpArrived(ThreadSafeSharedQueue<IncomingPacket>::Batch& batch)
{
    const uint32_t count = uint32_t(batch.items.size());
    mRtcpRead += count;
    mRtcpDropped += batch.dropped;
    if (batch.dropped != 0) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
            log.message("Rtp::Private::Network::rtcpArrived\nThe RTCP queue was full.")
                .attribute_formatted("Dropped", "%{}", batch.dropped);
    }
    address source;
    while (!batch.items.empty()) {
        const IncomingPacket packet = batch.items.take();
        source = packet.sourceAddress;
    }
    if (count == 0)
        return;
    const std::lock_guard<std::mutex> holdState(mStreamState.lock);
    const std::lock_guard<std::mutex> holdNetwork(mLock);
    if (mState == State::Running)
        mIncomingRtcpAddress = source;
}

void NetworkStream::keyFramesRequested(ThreadSafeSharedQueue<bool>::Batch& batch)
{
    if (batch.items.empty())
        return;
    batch.items.clear();
    sendRtcpReport(13);
}

void NetworkStream::sendRtcpReport(int32_t flags)
{
    mLastReportFlags = flags;
    ++mReportsRequested;
}

void NetworkStream::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                   bool force)
{
    mSender.writeKeepAlive(marker, rtpTimestamp, payload, length, force);
    const std::lock_guard<std::mutex> holdState(mStreamState.lock);
    if (!mStreamState.keyFrameNeeded)
        return;
    mStreamState.keyFrameNeeded = false;
    mKeyFrameQueueSink.privateWrite(true);
    // An RFC 2032 full intra-frame request for our own source.
    unsigned char request[8] = {0x80, 192, 0, 1};
    qor::byte_order::store_be<uint32_t>(request + 4, mStreamState.ssrc);
    const std::lock_guard<std::mutex> holdNetwork(mLock);
    NetworkSocket* target = mRtcpMux == 1 ? mRtpSocket.get() : mRtcpSocket.get();
    if (target)
        target->writePacket(request, int(sizeof request));
}

// The ICE relay.

void NetworkStream::icePacketsWaiting(bool rtp)
{
    NetworkSocket* own = socket(rtp);
    if (!own)
        return;
    if (qor::auto_ptr<IcePacket> packet = own->popIcePacket())
        mIcePackets.push(std::move(packet));
    own->setIceCallback(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { icePacketsWaiting(rtp); })));
    mIceNotifier.notify();
}

void NetworkStream::setPacketCallback(qor::auto_ptr<qor::message> message)
{
    mIceNotifier.set(std::move(message));
    if (!mIcePackets.empty()) {
        mIceNotifier.notify();
        return;
    }
    if (mIceArmed || !mRtpSocket || !mRtcpSocket)
        return;
    mIceArmed = true;
    for (const bool rtp : {true, false})
        socket(rtp)->setIceCallback(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { icePacketsWaiting(rtp); })));
}

void NetworkStream::takePackets(qor::ring_queue<qor::auto_ptr<IcePacket>>& out)
{
    if (out.empty()) {
        std::swap(out, mIcePackets);
        return;
    }
    while (!mIcePackets.empty())
        out.push(mIcePackets.take());
}

void NetworkStream::cancelRequest(const qor::network::stun::transaction_id& id)
{
    if (mRtpSocket)
        mRtpSocket->iceCancelRequest(id);
    if (mRtcpSocket)
        mRtcpSocket->iceCancelRequest(id);
}

void NetworkStream::reset()
{
    mIceArmed = false;
    mIceNotifier.cancel();
    mIcePackets.clear();
    if (mRtpSocket)
        mRtpSocket->iceReset();
    if (mRtcpSocket)
        mRtcpSocket->iceReset();
}

void NetworkStream::writePacket(qor::auto_ptr<IcePacket> packet)
{
    if (!packet)
        return;
    NetworkSocket* target = packet->component == 1   ? mRtpSocket.get()
                            : packet->component == 2 ? mRtcpSocket.get()
                                                     : nullptr;
    if (target)
        target->iceWritePacket(std::move(packet));
}
} // namespace Rtp::Private
