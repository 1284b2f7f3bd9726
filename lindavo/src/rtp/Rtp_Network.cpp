/*
 * Runs one RTP/RTCP stream over a pair of UDP sockets: it opens the ports, gathers candidates,
 * starts the key exchanges, sends and reads RTCP, relays ICE packets and reports state changes.
 * Socket callbacks take it from Gathering to Ready, startOrUpdate takes it to Running, stop takes
 * it back to Ready, and an error ends it in Failed. Incoming RTCP and DTLS are queued on arrival
 * and handled by queue readers. The sequence and burst statistics at the top supply the RTCP
 * reports. Keys and counters live in StreamState; where its lock and mLock are both held,
 * StreamState's is taken first.
 */
#include "rtp/Rtp_Network.h"

#include "core/qor_byte_reader.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random_uniform.h"
#include "rtp/Rtp_NetworkDtls.h"
#include "rtp/Rtp_NetworkSrtp.h"
#include "rtp/Rtp_NetworkZrtp.h"
#include "rtp/Rtp_PlatformSockets.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Rtp::Private
{
namespace
{
using qor::network::address;
using Log = qor::incident::hidden::log;
using IncomingPacket = NetworkShared::Ctrl::IncomingPacket;

// A forward step of fewer than 3000 sequence numbers counts as loss or normal progress; a larger
// one counts as a jump that a second packet has to confirm.
constexpr uint32_t maxDropout = 3000;
// A packet up to 99 numbers behind the highest one counts as late rather than as a jump.
constexpr uint32_t maxMisorder = 100;
// How many random port pairs createSockets tries before it gives up.
constexpr int32_t portAttempts = 11;

// The record of a remote source at its creation or after it restarted.
void startRecord(ReceiveStatistics& r, uint16_t sequence, double transit) noexcept
{
    // One more packet in sequence brings this to 0, and from then on update returns true for the
    // source.
    r.probation = 1;
    r.maxSequence = sequence;
    r.cycles = 0;
    r.badSequence = ReceiveStatistics::noSequence;
    r.jumpTransit = 0;
    r.baseSequence = sequence;
    r.extendedMax = sequence;
    // The packet that creates the record is already counted, so the caller must not pass the same
    // packet to update as well.
    r.received = 1;
    // One below the first number, so that the first interval counts the first packet as expected.
    // For sequence 0 this wraps to 4294967295, and the unsigned subtraction in a later interval
    // wraps back.
    r.expectedPrior = uint32_t(sequence) - 1;
    r.receivedPrior = 0;
    r.senderReportCount = 0;
    r.lastTransit = transit;
    r.jitter = 0;
    r.lastSenderReportNtp = 0;
}

} // namespace

StreamState::StreamState() = default;
StreamState::~StreamState() = default;

ReceiveStatistics::ReceiveStatistics(uint32_t source, uint16_t sequence, double transit)
    : ssrc(source), lastSenderReportTime(qor::time::performance_counter())
{
    startRecord(*this, sequence, transit);
}

void ReceiveStatistics::initialise(uint16_t sequence, double transit) noexcept
{
    startRecord(*this, sequence, transit);
}

// Takes one packet into the record and returns whether the source is past probation. A packet that
// jumps out of the window returns false and leaves the highest sequence as it was, unless a second
// jump restarts the record.
bool ReceiveStatistics::update(uint16_t sequence, double transit) noexcept
{
    // The distance ahead modulo 65536, so a wrap looks like a small step: from 65534 to 2 gives 4.
    // A packet 5 behind gives 65531 and a duplicate gives 0, which takes the first branch and is
    // counted as received.
    const uint32_t delta = uint16_t(sequence - maxSequence);
    if (delta < maxDropout) {
        badSequence = noSequence;
        if (probation > 0)
            --probation;
        // A forward step to a smaller number means the 16-bit counter wrapped. From 65534 to 2
        // with cycles at 0, cycles becomes 1 and extendedMax becomes 65538.
        if (sequence < maxSequence)
            ++cycles;
        maxSequence = sequence;
        extendedMax = cycles * 65536 + sequence;
    } else if (delta > 65536 - maxMisorder) {
        // A late packet is counted, but maxSequence and cycles stay, since moving them back would
        // turn the next regular packet into a false wrap.
        badSequence = noSequence;
        if (probation > 0)
            --probation;
    } else if (sequence != badSequence) {
        // The first packet after a jump is held as a suspicion: its successor's number and its
        // transit are remembered. If a different jump follows while one is pending, the record
        // starts again from that packet.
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
        // The record restarts from the packet before this one, the one that was held back. With a
        // highest of 1000, packet 20000 is refused and 20001 comes here: baseSequence becomes
        // 20000 and received ends at 2 after the increment below.
        const uint16_t before = uint16_t(sequence - 1);
        baseSequence = before;
        expectedPrior = uint32_t(before) - 1;
        // The pair itself can straddle the wrap. For sequence 0 the packet before is 65535, so
        // cycles starts at 1 and extendedMax is 65536, one above the base.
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
    // The change in transit between two packets feeds the jitter with a gain of 1/16, as in RFC
    // 3550: jitter 10 and a change of 26 give 11. A change of 1000 or more is left out, so one
    // clock step does not distort the average, yet lastTransit still follows it.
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

// Marks take two bits each, sixteen to a word. Index 18 lies in word 1 at shift 4; the old two
// bits are cleared before the new kind is put in, and the neighbours stay as they are.
void ReceiveQualityWindow::setMark(int32_t index, int32_t kind) noexcept
{
    uint32_t& word = marks[index / 16];
    const int32_t shift = index % 16 * 2;
    word = (word & ~(3u << shift)) | (uint32_t(kind & 3) << shift);
}

void ReceiveQualityWindow::resetBurstState() noexcept
{
    inBurst = 0;
    // Starts as if a full run of received packets had gone before, so that a first loss counts as
    // isolated in a gap and does not open a burst.
    receivedSinceLoss = minimumGap;
    periodLength = 0;
    burstCount = 0;
    gapLengthTotal = 0;
    gapLossCount = 0;
    gapCount = 0;
    burstLengthTotal = 0;
    burstLossCount = 0;
}

// Advances the burst and gap state by one packet. Kind 1 is received and the other kinds count as
// loss. It must see packets in sequence order and once each, which is why mark calls it when a
// packet leaves the window and not when it arrives.
void ReceiveQualityWindow::feed(int32_t kind) noexcept
{
    const bool loss = kind != 1;
    ++periodLength;
    if (inBurst == 0) {
        if (loss) {
            // A loss after a full run of minimumGap received packets is isolated and stays part of
            // the gap.
            if (receivedSinceLoss == minimumGap) {
                ++gapLossCount;
                receivedSinceLoss = 0;
            } else {
                // Two losses closer than minimumGap form a burst that reaches back to the earlier
                // one: both losses plus the packets received between them. After 100 received, a
                // loss, 3 received and a loss, periodLength is 105 and run is 5, so 100 goes to
                // the gap and the burst starts at length 5.
                const uint32_t run = receivedSinceLoss + 2;
                ++burstCount;
                gapLengthTotal += periodLength - run;
                // The earlier loss was counted in the gap when it came; it moves to the burst,
                // which therefore gains two losses here.
                --gapLossCount;
                burstLossCount += 2;
                inBurst = 1;
                receivedSinceLoss = 0;
                periodLength = run;
            }
        } else if (receivedSinceLoss < minimumGap) {
            // The count stops at minimumGap, which lets the test for an isolated loss compare for
            // equality however long the gap lasts.
            ++receivedSinceLoss;
        }
    } else if (loss) {
        ++burstLossCount;
        receivedSinceLoss = 0;
    } else if (++receivedSinceLoss == minimumGap) {
        // A full run of received packets closes the burst. That run belongs to the new gap, so its
        // length is taken off the burst and becomes the starting length of the gap.
        ++gapCount;
        burstLengthTotal += periodLength - minimumGap;
        inBurst = 0;
        periodLength = minimumGap;
    }
}

// Records what became of one packet in a sliding window over extended sequence numbers. Marks can
// still change while they are in the window, so a packet that comes late replaces its loss; the
// counts are taken when the oldest 512 marks leave.
void ReceiveQualityWindow::mark(uint32_t extendedSequence, int32_t kind) noexcept
{
    const uint32_t centre = base + 512;
    // The smaller of the two unsigned differences is the distance from the centre in either
    // direction, which also holds across the 32-bit wrap.
    const uint32_t distance = std::min(extendedSequence - centre, centre - extendedSequence);
    if (!initialised || distance >= uint32_t(size)) {
        // A first packet, or one too far away to reach by sliding, starts the window afresh with
        // itself at index 255. The 256 marks up to there are set to received, so that packets
        // before the start are not reported as lost.
        base = extendedSequence - 255;
        resetBurstState();
        for (int32_t i = 0; i < size; ++i)
            setMark(i, i < 256 ? 1 : 0);
    }
    initialised = true;
    const uint32_t ahead = extendedSequence - base;
    const uint32_t behind = base - extendedSequence;
    // A sequence at or before base has left the window and changes nothing. Three before base
    // gives behind 3 and a huge ahead.
    if (behind <= ahead)
        return;
    // One slide is enough: the distance check above keeps the packet less than size from the
    // centre, so its index is below size + 512 and falls inside the window once 512 is taken off.
    uint32_t index = ahead;
    if (index >= uint32_t(size)) {
        shiftedCount += 512;
        for (int32_t i = 0; i < 512; ++i) {
            // Marks are counted in order before they are overwritten. 0 is a packet that never
            // came and 2 is one that was discarded; both reach feed as losses.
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
    // A discard does not replace a packet already marked as received, as with a second copy of it.
    if (kind == 2 && markAt(int32_t(index)) == 1)
        return;
    setMark(int32_t(index), kind);
}

namespace
{
// Puts a UdpSocket behind the NetworkSocket interface, so that NetworkStream can work with another
// kind of socket from its factory. Calls go straight through; the constructor reports success or
// failure through result.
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
    void setIceCallback(qor::auto_ptr<qor::message> callback) override { mSocket.setIceCallback(std::move(callback)); }
    qor::auto_ptr<IcePacket> popIcePacket() override { return mSocket.popIcePacket(); }
    void iceWritePacket(qor::auto_ptr<IcePacket> packet) override { mSocket.iceWritePacket(std::move(packet)); }
    void iceCancelRequest(const qor::network::stun::transaction_id& id) override { mSocket.iceCancelRequest(id); }
    void iceReset() override { mSocket.iceReset(); }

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

// A socket object is returned whatever the outcome, so the caller has to look at result and not at
// the pointer.
qor::auto_ptr<NetworkSocket> UdpNetworkSocketFactory::create(UdpSocket::SocketKind kind, uint16_t port,
                                                             Bridge::IIncomingUdpDataSink* sink, int32_t& result,
                                                             qor::array_const_ref<char> tag)
{
    return qor::auto_ptr<NetworkSocket>(
        new UdpNetworkSocket(mContext, kind, mSignalling, mInterfaces, port, sink, result, tag));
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

// The object's address in the tag tells streams apart in the log when they share the same state
// tag.
qor::string makeTag(const StreamState& state, const void* network)
{
    qor::string tag(state.tag);
    qor::append_name_and_address(tag, "RtpNetwork", network);
    return tag;
}
} // namespace

// The stream as its DTLS sees it.
class NetworkStream::DtlsOwner final : public NetworkDtls::Owner
{
public:
    explicit DtlsOwner(NetworkStream& network) noexcept : mNetwork(network) {}

    bool rtcpMultiplexed() const override
    {
        const qor::thread::mutex::lock hold(mNetwork.mLock);
        return mNetwork.mRtcpMux == 1;
    }
    // Sends through the RTP or the RTCP socket according to the channel. If that socket does not
    // exist the datagram is dropped.
    void writeDtlsDatagram(NetworkDtls::Channel channel, qor::array_const_ref<unsigned char> datagram) override
    {
        if (NetworkSocket* target = mNetwork.socket(channel == NetworkDtls::RtpChannel))
            target->writePacket(datagram.data(), datagram.size());
    }
    // The datagram is taken over and handled later by dtlsArrived, so the thread that received it
    // does not run the handshake itself.
    void queueIncomingDtls(NetworkDtls::Channel channel, qor::array<unsigned char>&& datagram) override
    {
        IncomingDtls item;
        item.channel = int32_t(channel);
        item.bytes = std::move(datagram);
        mNetwork.mDtlsQueueSink.privateWrite(std::move(item));
    }
    qor::thread::mutex& streamStateLock() override { return mNetwork.mStreamState.lock; }
    // This and installKeys use the stream state without locking it, so the caller must hold the
    // lock that streamStateLock returns.
    KeyExchange keyExchange() const override { return mNetwork.mStreamState.keyExchange.kind; }
    void installKeys(qor::auto_ptr<NetworkSrtp> srtp, KeyExchange kind, qor::array_const_ref<char> description) override
    {
        // A key set that builds no context leaves the keys in use.
        if (!srtp)
            return;
        KeyExchangeRecord& record = mNetwork.mStreamState.keyExchange;
        // The record is cleared before it is filled, so that no SAS or peer data of an earlier
        // exchange remains beside the new keys.
        record.reset();
        record.status = KeyExchangeRecord::Status::Completed;
        record.kind = kind;
        record.outgoingDescription = qor::string(description);
        record.incomingDescription = record.outgoingDescription;
        mNetwork.mStreamState.srtp = std::move(srtp);
    }

private:
    NetworkStream& mNetwork;
};

// A receive context on the keys a ZRTP exchange derived: whether a packet authenticates under them.
class NetworkStream::ZrtpTrial final : public NetworkZrtp::TrialReceiver
{
public:
    explicit ZrtpTrial(qor::auto_ptr<NetworkSrtp> srtp) noexcept : mSrtp(std::move(srtp)) {}

    bool authenticates(qor::array_const_ref<unsigned char> packet) override
    {
        PacketHeader header;
        // The header is read from the packet as it arrived; one that cannot be parsed does not
        // authenticate.
        if (!header.read(packet))
            return false;
        // Works on a copy because unprotectRtp changes the payload it is given, and the same
        // packet is still needed by the normal receive path.
        mPayload.assign(packet.slice(header.length));
        return mSrtp->unprotectRtp(mPayload, header.sequence, header.ssrc, packet) == NetworkSrtp::Accepted;
    }

private:
    qor::auto_ptr<NetworkSrtp> mSrtp;
    qor::array<unsigned char> mPayload;
};

// The stream as its ZRTP engine sees it; called with the engine's lock held.
class NetworkStream::ZrtpStream final : public NetworkZrtp::Stream
{
public:
    explicit ZrtpStream(NetworkStream& network) noexcept : mNetwork(network) {}

    // The engine's lock is held on entry and the stream state lock is taken inside. Code that
    // holds the stream state lock must therefore not wait for the engine, or the two could
    // deadlock.
    uint32_t ssrc() const override
    {
        const qor::thread::mutex::lock hold(mNetwork.mStreamState.lock);
        return mNetwork.mStreamState.ssrc;
    }
    void sendPacket(qor::array_const_ref<unsigned char> packet) override
    {
        if (mNetwork.mRtpSocket)
            mNetwork.mRtpSocket->writePacket(packet.data(), packet.size());
    }
    // Replaces the record but leaves mStreamState.srtp alone, so keys installed earlier stay in
    // use while the exchange runs.
    void keyExchangeStarted(const Bridge::Zrtp::Zid& peer) override
    {
        const qor::thread::mutex::lock hold(mNetwork.mStreamState.lock);
        KeyExchangeRecord& record = mNetwork.mStreamState.keyExchange;
        record.reset();
        record.status = KeyExchangeRecord::Status::Running;
        record.kind = KeyExchange::Zrtp;
        std::copy(peer, peer + 12, record.peerZid);
    }
    void keyExchangeFailed() override
    {
        const qor::thread::mutex::lock hold(mNetwork.mStreamState.lock);
        KeyExchangeRecord& record = mNetwork.mStreamState.keyExchange;
        // A record that has meanwhile been written by another kind of exchange is kept.
        if (record.kind == KeyExchange::Zrtp)
            record.reset();
    }
    void keyExchangeSucceeded(const NetworkZrtp::Outcome& outcome, const SrtpKeySet& sendKeys,
                              const SrtpKeySet& receiveKeys) override
    {
        // The context is built before the lock is taken, so media threads do not wait for the key
        // setup.
        qor::auto_ptr<NetworkSrtp> srtp = NetworkSrtp::create(pair(sendKeys, receiveKeys), ignoreErrata());
        const qor::thread::mutex::lock hold(mNetwork.mStreamState.lock);
        KeyExchangeRecord& record = mNetwork.mStreamState.keyExchange;
        record.reset();
        record.status = KeyExchangeRecord::Status::Completed;
        record.kind = KeyExchange::Zrtp;
        record.outgoingDescription = outcome.description;
        record.incomingDescription = outcome.description;
        if (!outcome.sas.empty()) {
            // The outcome says which slot its SAS belongs to. An exchange without a SAS leaves
            // both slots empty after the reset above.
            KeyExchangeRecord::SasSlot& slot = outcome.sasInSecondSlot ? record.sasFromMitm : record.sas;
            slot.present = true;
            slot.sas = outcome.sas;
            slot.verified = outcome.peerSasVerified;
            slot.disclosure = outcome.peerDisclosure;
        }
        std::copy(outcome.peerZid, outcome.peerZid + 12, record.peerZid);
        record.cacheFlags = int32_t(outcome.cacheFlags);
        std::copy(outcome.secretMatch, outcome.secretMatch + 4, record.matchStates);
        record.cacheMismatch = outcome.cacheMismatch;
        record.enrollment = outcome.enrollment;
        record.mitm = outcome.mitm;
        if (srtp)
            mNetwork.mStreamState.srtp = std::move(srtp);
    }
    // Adds a relayed SAS to the existing record without resetting it, so the peer data and the
    // descriptions of the completed exchange remain.
    void sasRelayed(const qor::string& sas, bool verified, bool disclosure, uint32_t cacheFlags) override
    {
        const qor::thread::mutex::lock hold(mNetwork.mStreamState.lock);
        KeyExchangeRecord& record = mNetwork.mStreamState.keyExchange;
        record.cacheFlags = int32_t(cacheFlags);
        record.sas.present = true;
        record.sas.sas = sas;
        record.sas.verified = verified;
        record.sas.disclosure = disclosure;
    }
    qor::auto_ptr<NetworkZrtp::TrialReceiver> trialReceiver(const SrtpKeySet& receiveKeys) override
    {
        // Only the receive half is used; the send half must still fit the suite.
        qor::auto_ptr<NetworkSrtp> srtp = NetworkSrtp::create(pair(receiveKeys, receiveKeys), ignoreErrata());
        if (!srtp)
            return {};
        return qor::auto_ptr<NetworkZrtp::TrialReceiver>(new ZrtpTrial(std::move(srtp)));
    }

private:
    static SrtpKeySet pair(const SrtpKeySet& send, const SrtpKeySet& receive)
    {
        return NetworkZrtp::streamKeys(send, receive);
    }
    bool ignoreErrata() const noexcept { return mNetwork.mConfig.ignoreRfc7714Errata4938; }

    NetworkStream& mNetwork;
};

namespace
{
NetworkZrtp::Options zrtpOptions(const NetworkStream::Config& config, const qor::string& tag,
                                 NetworkZrtp::Stream* stream)
{
    NetworkZrtp::Options options;
    // A pointer into config and not a copy. The constructor passes its member mConfig, which lives
    // as long as the stream, and not its own argument.
    options.settings = &config.zrtp;
    options.cache = config.zrtpCache;
    options.totalHashes = config.zrtpTotalHashes;
    options.sessionShared = config.sessionShared;
    options.audioStream = config.audio;
    options.clock = config.unixClock;
    options.name = tag;
    options.stream = stream;
    options.dispatcher = config.dispatcher;
    return options;
}
} // namespace

NetworkStream::NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                             NetworkSocketFactory& sockets)
    : NetworkStream(config, streamState, packetSink, &sockets, {})
{
}

NetworkStream::NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                             qor::auto_ptr<NetworkSocketFactory> sockets)
    : NetworkStream(config, streamState, packetSink, nullptr, std::move(sockets))
{
}

// Both public constructors end here, with either a borrowed factory or an owned one; at least one
// must be given, since mSockets is bound to it. The adapters and queue sinks get the stream before
// its construction is complete, so their constructors must do no more than store it.
NetworkStream::NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                             NetworkSocketFactory* borrowed, qor::auto_ptr<NetworkSocketFactory> owned)
    : mConfig(config),
      mStreamState(streamState),
      mOwnedSockets(std::move(owned)),
      mSockets(borrowed ? *borrowed : *mOwnedSockets),
      mTag(makeTag(streamState, this)),
      mStateNotifier(config.dispatcher),
      mDtlsOwner(new DtlsOwner(*this)),
      mZrtpStream(new ZrtpStream(*this)),
      mDtlsQueueSink(mDtlsQueue.sink()),
      mRtcpQueueSink(mRtcpQueue.sink()),
      mKeyFrameQueueSink(mKeyFrameQueue.sink()),
      mSender(*this, randomValue()),
      mKeepAlive(*this),
      mReceiver(*this, packetSink),
      mIceNotifier(config.dispatcher),
      mRtcpSchedule(config.dispatcher, mRandom.get(),
                    qor::callback<bool()>([this] { return state() == State::Running; }),
                    qor::callback<void(int32_t)>([this](int32_t flags) { sendRtcpReport(flags); }))
{
    using Mode = Settings::Srtp::Mode;
    // An engine exists just when its mode is not Disabled. The rest of the class tests the pointer
    // instead of the mode.
    if (mConfig.dtls.mode != Mode::Disabled)
        mDtls.reset(
            new NetworkDtls(*mDtlsOwner, mConfig.dispatcher, mConfig.dtls, mConfig.ignoreRfc7714Errata4938, mTag));
    if (mConfig.zrtp.mode != Mode::Disabled)
        mZrtp.reset(new NetworkZrtp(zrtpOptions(mConfig, mTag, mZrtpStream.get())));
    // Comes last, since sockets may call back as soon as they exist and the engines and queues
    // must be there by then.
    createSockets();
}

NetworkStream::~NetworkStream()
{
    // The sockets deliver to mReceiver and to this stream, so they go first, while the members
    // they write to still exist.
    mRtpSocket.reset();
    mRtcpSocket.reset();
}

// Draws random port pairs until two sockets open, then moves to Gathering and connects the queue
// readers. On failure it logs and returns before either, and the stream stays without a usable
// pair.
void NetworkStream::createSockets()
{
    const bool audio = mConfig.audio;
    const uint32_t lowest = mConfig.lowestPort;
    // Leaves room for the RTCP port above the drawn one. A range of 10000 to 10100 gives a span of
    // 98, so RTP gets an even port from 10000 to 10098 and RTCP at most 10099. A range too narrow
    // gives 0, which always yields the lowest even port.
    const uint32_t span = mConfig.highestPort > lowest + 2 ? mConfig.highestPort - lowest - 2 : 0;
    int32_t result = 0;
    for (int32_t attempt = 0; attempt < portAttempts; ++attempt) {
        // An even RTP port from the range and the odd RTCP port above it.
        const uint32_t r = span == 0 ? 0 : randomValue() % (span + 1);
        const uint32_t port = (lowest + r) % 2 == 0 ? lowest + r : lowest + r + 1;
        // The RTCP port would not fit into 16 bits. The loop ends, possibly with result still 0,
        // which is why the check after it also tests the pointers.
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
            // A pair is used whole or not at all: the RTP port is released and the next attempt
            // draws both anew.
            if (result != 0)
                mRtpSocket.reset();
        }
        // Result 2 is the one failure that is tried again with other ports; success and other
        // failures leave the loop.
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
        // This is the lock order for the whole class: first the stream state, then the network.
        // Reversing it in one place could deadlock against the others.
        const qor::thread::mutex::lock holdState(mStreamState.lock);
        const qor::thread::mutex::lock holdNetwork(mLock);
        changeState(State::Gathering);
    }
    mRtcpQueue.setReader(qor::callback<void(ThreadSafeSharedQueue<IncomingPacket>::Batch&)>(
        [this](ThreadSafeSharedQueue<IncomingPacket>::Batch& batch) { rtcpArrived(batch); }));
    mKeyFrameQueue.setReader(qor::callback<void(ThreadSafeSharedQueue<bool>::Batch&)>(
        [this](ThreadSafeSharedQueue<bool>::Batch& batch) { keyFramesRequested(batch); }));
    mDtlsQueue.setReader(qor::callback<void(ThreadSafeSharedQueue<IncomingDtls>::Batch&)>(
        [this](ThreadSafeSharedQueue<IncomingDtls>::Batch& batch) { dtlsArrived(batch); }));
    // Called by hand because a socket may have become ready before a callback was set. Both
    // sockets must exist by now, since the handler returns early otherwise.
    socketStateChanged(true);
    socketStateChanged(false);
}

// Needs both locks, as it writes mState and resets counters in the stream state. The notification
// goes out only when the state really differs.
void NetworkStream::changeState(State next)
{
    const State previous = mState;
    mState = next;
    // Also applies from Running to Running, as when startOrUpdate changes a running stream: the
    // report counters and the receive state start again, though nobody is notified.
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

// The first failure wins. Once Failed, further errors are not added, and no transition here leads
// out of that state.
void NetworkStream::fail(qor::array_const_ref<char> text)
{
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mLock);
    if (mState == State::Failed)
        return;
    mErrors.push_back(
        ErrorEntry{qor::generic_error::make(qor::generic_error::subcomponent_failure), qor::string(text)});
    changeState(State::Failed);
}

// Takes mLock itself, so code that already holds the lock reads mState directly.
Network::State NetworkStream::state() const noexcept
{
    const qor::thread::mutex::lock hold(mLock);
    return mState;
}

void NetworkStream::installSocketCallbacks(bool rtp)
{
    socket(rtp)->setStateCallback(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { socketStateChanged(rtp); })));
}

// Handles a state change of one socket. While gathering, a ready socket starts to collect
// candidates and an error fails the stream; afterwards only errors matter.
void NetworkStream::socketStateChanged(bool rtp)
{
    NetworkSocket* own = socket(rtp);
    NetworkSocket* other = socket(!rtp);
    if (!own || !other)
        return;
    // The callback is set again before the state is read, so a change that falls between the two
    // still leads to another call.
    installSocketCallbacks(rtp);
    const State state = this->state();
    const NetworkSocket::State socketState = own->state();
    if (state == State::Gathering) {
        if (socketState == NetworkSocket::State::Ready) {
            // Settings are passed only with NAT traversal enabled. Each socket gets its own copy,
            // as it takes ownership.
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

// Runs when one socket has its candidates. The stream becomes Ready with the second of the two
// calls, in whichever order they come.
void NetworkStream::gatheringFinished(bool rtp)
{
    NetworkSocket* other = socket(!rtp);
    (rtp ? mRtpGathered : mRtcpGathered) = true;
    if (state() != State::Gathering || !other)
        return;
    const NetworkSocket::State otherState = other->state();
    // The other socket can no longer finish its gathering. The text therefore names the other one,
    // not the one that called.
    if (otherState == NetworkSocket::State::Started || otherState == NetworkSocket::State::Error) {
        fail(rtp ? rtcpSocketFailure : rtpSocketFailure);
        return;
    }
    if (!(rtp ? mRtcpGathered : mRtpGathered))
        return;
    mRtpGathered = false;
    mRtcpGathered = false;
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mLock);
    // The state was read without the locks above and may have changed since, for example to
    // Failed, so it is tested again under them.
    if (mState == State::Gathering)
        changeState(State::Ready);
}

// Describes the path of the RTP socket alone; without one, the default values are returned.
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

void NetworkStream::onMainThread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(mThread.here(), call, "the main thread");
}

// The first start, accepted from Ready alone. A running stream is changed through startOrUpdate.
void NetworkStream::start(const address (&localAddresses)[2], const address (&remoteAddresses)[2], bool rtcpMux,
                          DtlsRole dtlsRole, const qor::sdp::fingerprint& theirFingerprint,
                          qor::auto_ptr<SrtpKeySet> sdesKeys)
{
    onMainThread("Rtp::Private::NetworkStream::start");
    if (state() != State::Ready)
        return;
    startOrUpdate(localAddresses, remoteAddresses, rtcpMux, dtlsRole, theirFingerprint, std::move(sdesKeys));
}

// Starts the sockets or moves them to new addresses, installs SDES keys and decides which key
// exchanges to run. It may be called again on a running stream; exchanges that already supplied
// the keys, or are under way with the same role, are not restarted.
void NetworkStream::startOrUpdate(const address (&localAddresses)[2], const address (&remoteAddresses)[2], bool rtcpMux,
                                  DtlsRole dtlsRole, const qor::sdp::fingerprint& theirFingerprint,
                                  qor::auto_ptr<SrtpKeySet> sdesKeys)
{
    onMainThread("Rtp::Private::NetworkStream::startOrUpdate");
    {
        const qor::thread::mutex::lock holdState(mStreamState.lock);
        const qor::thread::mutex::lock holdNetwork(mLock);
        if (mState != State::Ready && mState != State::Running)
            return;
        mRtcpMux = rtcpMux ? 1 : 0;
        // Index 0 is RTP and index 1 is RTCP in both address arrays. After a stop the sockets are
        // still Started, so a second start goes through update.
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
    // Read before the stream state lock is taken, because the engine calls into the stream with
    // its own lock held and then takes that one.
    const bool zrtpInactive = !mZrtp || mZrtp->state() == NetworkZrtp::State::Inactive;
    using Mode = Settings::Srtp::Mode;
    bool dtlsWanted = false;
    bool zrtpWanted = false;
    {
        const qor::thread::mutex::lock holdState(mStreamState.lock);
        KeyExchangeRecord& record = mStreamState.keyExchange;
        // Kinds of exchange are ranked, and SDES keys may replace keys of the same or a lower rank
        // but not those of a higher one.
        if (sdesKeys && rank(record.kind) <= rank(KeyExchange::Sdes)) {
            // Copied now, because the keys are moved into the context before the name of the suite
            // is needed.
            const qor::srtp::crypto_suite suite = sdesKeys->suite;
            // Keys that do not fit their suite build nothing, and the keys in use stay.
            if (qor::auto_ptr<NetworkSrtp> srtp =
                    NetworkSrtp::create(std::move(*sdesKeys), mConfig.ignoreRfc7714Errata4938)) {
                record.reset();
                record.status = KeyExchangeRecord::Status::Completed;
                record.kind = KeyExchange::Sdes;
                record.outgoingDescription = qor::string(qor::srtp::crypto_suite_name(suite));
                record.outgoingDescription.append(", SDES");
                record.incomingDescription = record.outgoingDescription;
                mStreamState.srtp = std::move(srtp);
            }
        }
        sdesKeys.reset();
        // Includes the SDES keys just installed. An exchange of higher rank is still wanted over
        // them, so media can flow while it runs.
        const bool keyed = bool(mStreamState.srtp);
        dtlsWanted = mDtls && (!keyed || rank(record.kind) < rank(KeyExchange::Dtls));
        // An engine that is already at work is left alone, so that an address update does not
        // break off its exchange.
        zrtpWanted = mZrtp && (!keyed || rank(record.kind) < rank(KeyExchange::Zrtp)) && zrtpInactive;
    }
    // A key exchange that is required holds the first report back until it keyed the stream.
    mRtcpSchedule.streamStarted((dtlsWanted && mConfig.dtls.mode == Mode::Required) ||
                                (zrtpWanted && mConfig.zrtp.mode == Mode::Required));
    if (dtlsWanted && dtlsRole != DtlsRole::Unspecified) {
        // Only a changed role restarts the handshake. The notification is set before start so that
        // the first state change is heard.
        if (mDtls->role() != int32_t(dtlsRole)) {
            mDtls->stop();
            installDtlsHandler();
            mDtls->start(dtlsRole == DtlsRole::Active ? NetworkDtls::Mode::Active : NetworkDtls::Mode::Passive,
                         theirFingerprint);
        }
    } else if (mDtls && mDtls->state() != NetworkDtls::State::Inactive) {
        // Reached when DTLS is no longer wanted, for instance after its keys are in place, or when
        // no role was agreed.
        mDtls->stop();
    }
    if (zrtpWanted) {
        mZrtp->reset();
        mZrtp->start(false);
        // Called by hand to set the first observer; later calls come from the observer itself.
        zrtpStateChanged();
    }
}

void NetworkStream::installDtlsHandler()
{
    mDtls->setStateNotification(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { dtlsStateChanged(); })));
}

// Follows the DTLS engine. The handler is set again before the state is read, so a change in
// between is not missed.
void NetworkStream::dtlsStateChanged()
{
    installDtlsHandler();
    const bool required = mConfig.dtls.mode == Settings::Srtp::Mode::Required;
    const NetworkDtls::State current = mDtls->state();
    if (current == NetworkDtls::State::Finished) {
        // Remembered because an error after a success fails the stream even when DTLS is not
        // required.
        mDtlsSucceeded = true;
        if (required)
            mRtcpSchedule.requiredKeyExchangeCompleted();
    } else if (current == NetworkDtls::State::Error) {
        if (required || mDtlsSucceeded) {
            qor::error_stack errors;
            mDtls->errors(errors);
            qor::array<ErrorEntry> entries;
            for (const qor::error_stack::entry& e : errors.entries)
                entries.push_back(ErrorEntry{e.error, e.text});
            keyExchangeFailed(entries);
        } else {
            // Best effort: the stream goes on with the keys it has.
            mDtls->stop();
        }
    }
}

// Follows the ZRTP engine. Either confirmed state counts as success; an error fails the stream if
// ZRTP is required or had succeeded before, and otherwise the engine goes back to listening.
void NetworkStream::zrtpStateChanged()
{
    const NetworkZrtp::State current = mZrtp->state();
    const bool required = mConfig.zrtp.mode == Settings::Srtp::Mode::Required;
    // Observing the state read, so that every later change runs the handler again.
    mZrtp->setStateObserver(current,
                            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { zrtpStateChanged(); })));
    if (current == NetworkZrtp::State::Confirmed1 || current == NetworkZrtp::State::Confirmed2) {
        mZrtpSucceeded = true;
        if (required)
            mRtcpSchedule.requiredKeyExchangeCompleted();
    } else if (current == NetworkZrtp::State::Error) {
        if (required || mZrtpSucceeded) {
            keyExchangeFailed(mZrtp->errors());
        } else {
            // Best effort: wait for the peer's Hello; the observer of Error hears the restarted engine at once.
            mZrtp->reset();
            mZrtp->start(true);
            mZrtp->setStateObserver(
                current, qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { zrtpStateChanged(); })));
        }
    }
}

// Fails the stream with the engine's own errors, which replace those collected so far. Like fail,
// it does nothing once the stream has failed.
void NetworkStream::keyExchangeFailed(const qor::array<ErrorEntry>& errors)
{
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mLock);
    if (mState == State::Failed)
        return;
    mErrors = errors;
    changeState(State::Failed);
}

// True while a required exchange has not yet produced keys. Keys of another kind, such as SDES,
// also end the wait. The stream state lock must be held.
bool NetworkStream::keysPending() const
{
    mStreamState.lock.assert_held();
    using Mode = Settings::Srtp::Mode;
    return !mStreamState.srtp && (mConfig.dtls.mode == Mode::Required || mConfig.zrtp.mode == Mode::Required);
}

// True in the middle of an exchange. An engine that is idle, finished or in error gives false, and
// so do ZRTP states not listed below.
bool NetworkStream::keyExchangeBlocks() const
{
    if (mDtls && mDtls->state() == NetworkDtls::State::KeyExchangeInProgress)
        return true;
    if (!mZrtp)
        return false;
    using Z = NetworkZrtp::State;
    switch (mZrtp->state()) {
    case Z::WaitingForCommitOrDhPart1:
    case Z::WaitingForDhPart1:
    case Z::WaitingForConfirm1:
    case Z::WaitingForCommitOrConfirm1:
    case Z::WaitingForConf2Ack:
    case Z::WaitingForDhPart2:
    case Z::WaitingForConfirm2:
        return true;
    default:
        return false;
    }
}

qor::sdp::fingerprint NetworkStream::dtlsFingerprint() const
{
    return mDtls ? mDtls->fingerprint() : qor::sdp::fingerprint();
}

// The engine's role number is cast directly, so DtlsRole and the engine must use the same values.
Network::DtlsRole NetworkStream::dtlsRole() const noexcept
{
    return mDtls ? DtlsRole(mDtls->role()) : DtlsRole::Unspecified;
}

qor::string NetworkStream::zrtpHashAttribute() const
{
    return mZrtp ? mZrtp->zrtpHashAttribute() : qor::string();
}

int32_t NetworkStream::dtlsState() const
{
    return mDtls ? int32_t(mDtls->state()) : 0;
}

int32_t NetworkStream::zrtpState() const
{
    return mZrtp ? int32_t(mZrtp->state()) : 0;
}

// Returns to Ready and keeps sockets and keys, so the stream can be started again. In other states
// nothing happens.
void NetworkStream::stop()
{
    onMainThread("Rtp::Private::NetworkStream::stop");
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mLock);
    if (mState == State::Running)
        changeState(State::Ready);
}

void NetworkStream::incomingAddresses(address (&out)[2]) const
{
    const qor::thread::mutex::lock hold(mLock);
    out[0] = mIncomingRtpAddress;
    out[1] = mIncomingRtcpAddress;
}

// Asks the RTP socket and then the RTCP socket. Wifi is the answer when neither knows the address
// or the stream is neither Ready nor Running.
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
    onMainThread("Rtp::Private::NetworkStream::setStateCallback");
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
    const qor::thread::mutex::lock hold(mLock);
    for (const ErrorEntry& e : mErrors)
        out.push_back(e);
}

// Receives what arrives at the RTCP socket. DTLS is offered the datagram first, and what it does
// not take must look like RTCP or is dropped. The size test comes first, so an empty datagram is
// never inspected.
void NetworkStream::incomingUdpDataSinkWrite(const address& local, const address* remote, const void* data, int size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (size <= 0 || (mDtls && mDtls->offerIncomingRtcp(qor::array_const_ref<unsigned char>(bytes, size))) ||
        !NetworkReceiver::isRtcp(bytes, size))
        return;
    IncomingPacket packet;
    packet.localAddress = local;
    if (remote)
        packet.sourceAddress = *remote;
    // The bytes are copied because they are handled later, after the caller's buffer has gone.
    packet.bytes.assign(qor::array_const_ref<unsigned char>(bytes, size));
    // Stamped here and not in the reader, so that time spent in the queue does not count towards
    // the round trip.
    packet.arrival = qor::time::performance_counter();
    mRtcpQueueSink.privateWrite(std::move(packet));
}

// Reads the RTCP queue. Packets and drops are counted in any state, but handled only while
// Running.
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
    // Outside Running the batch is dropped with the reader's buffer.
    if (state() != State::Running)
        return;
    while (!batch.items.empty())
        processIncomingRtcp(batch.items.take());
}

// Decrypts one compound packet, then passes its sender reports, report blocks and key frame
// requests to the stream state. A packet that fails authentication changes nothing.
void NetworkStream::processIncomingRtcp(const IncomingPacket& packet)
{
    // A copy, since unprotectRtcp works in place and the queued packet is const.
    qor::array<unsigned char> compound(packet.bytes);
    RtcpCompound parsed;
    {
        const qor::thread::mutex::lock holdState(mStreamState.lock);
        StreamState& state = mStreamState;
        if (state.srtp) {
            // The sender's SSRC follows the first four header bytes and is not encrypted in SRTCP,
            // so it can be read before decryption. A packet too short to hold it is dropped.
            qor::byte_reader in(compound);
            uint32_t sender = 0;
            if (!in.skip(4) || !in.u32(sender) || state.srtp->unprotectRtcp(compound, sender) != NetworkSrtp::Accepted)
                return;
        }
        readRtcpCompound(compound, state.ssrc, parsed);
        if (parsed.keyFrameRequested)
            state.keyFrameRequested = true;
        const int64_t now = qor::time::performance_counter();
        // A missing arrival time, or one later than now, is replaced by now, which keeps the
        // waiting time below from going negative.
        const int64_t arrival = packet.arrival != 0 && packet.arrival <= now ? packet.arrival : now;
        for (const RtcpCompound::SenderReport& report : parsed.senderReports) {
            if (state.statistics)
                noteRtcpSenderReport(*state.statistics, report, arrival);
            state.senderReportRtpTimestamp = report.rtpTimestamp;
            state.senderReportNtpTimestamp = report.ntpTimestamp;
            state.senderReportReceived = true;
        }
        if (!parsed.blocksAboutUs.empty()) {
            // Must be the clock that sendRtcpReport puts into sender reports, because the peer's
            // blocks echo those stamps and the round trip is the difference.
            uint64_t ntp = 0;
            if (state.outgoingMediaClock)
                state.outgoingMediaClock->now(ntp);
            else
                ntp = ntpNow();
            // Back to the arrival: 2^32 units per second.
            const uint64_t waited = uint64_t(qor::time::counter_to_microseconds(now - arrival));
            // Whole seconds and the rest are shifted separately. 1500000 microseconds give 2^32 +
            // 2^31 units, one and a half seconds. Shifting the full count by 32 would overflow
            // after about 71 minutes.
            ntp -= ((waited / 1000000) << 32) + ((waited % 1000000) << 32) / 1000000;
            for (const RtcpReportBlock& block : parsed.blocksAboutUs)
                state.remoteReports.add(block, ntp);
        }
    }
    // Only a packet with recognised content updates the address shown as the source of RTCP.
    if (!parsed.recognised)
        return;
    const qor::thread::mutex::lock holdNetwork(mLock);
    mIncomingRtcpAddress = packet.sourceAddress;
}

// Sorts the batch by channel and gives the engine one list for each, with the order of arrival
// kept within a channel.
void NetworkStream::dtlsArrived(ThreadSafeSharedQueue<IncomingDtls>::Batch& batch)
{
    qor::array<qor::array<unsigned char>> channels[2];
    while (!batch.items.empty()) {
        IncomingDtls item = batch.items.take();
        channels[item.channel == 0 ? 0 : 1].push_back(std::move(item.bytes));
    }
    for (int32_t channel = 0; channel < 2; ++channel)
        if (mDtls && !channels[channel].empty())
            mDtls->processIncoming(NetworkDtls::Channel(channel), std::move(channels[channel]));
}

// However many requests are waiting, they are cleared together and lead to a single report.
void NetworkStream::keyFramesRequested(ThreadSafeSharedQueue<bool>::Batch& batch)
{
    if (batch.items.empty())
        return;
    batch.items.clear();
    sendRtcpReport(13);
}

// Composes, protects and sends one compound report. The schedule calls it, and so does
// keyFramesRequested. Both locks are held to the end, so the counters, the keys and the choice of
// socket belong to the same moment.
void NetworkStream::sendRtcpReport(int32_t flags)
{
    mLastReportFlags = flags;
    // Counts requests and not packets sent: those refused below are included.
    ++mReportsRequested;
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    const qor::thread::mutex::lock holdNetwork(mLock);
    StreamState& state = mStreamState;
    if (mState != State::Running)
        return;
    RtcpReportContent content;
    content.ssrc = state.ssrc;
    content.remoteSsrc = state.remoteSsrc;
    content.packetCount = state.senderReportPackets;
    content.octetCount = state.senderReportOctets;
    if (state.outgoingMediaClock)
        content.rtpTimestamp = state.outgoingMediaClock->now(content.ntpTimestamp);
    else
        content.ntpTimestamp = ntpNow();
    // The block and the metrics below are declared outside their conditions because content only
    // points to them and they must last until the report is composed.
    RtcpReportBlock block;
    if (state.statistics) {
        block = makeRtcpReportBlock(*state.statistics, qor::time::performance_counter());
        content.reportBlock = &block;
    }
    RtcpVoipMetrics metrics;
    if (mConfig.audio && state.qualityWindow) {
        metrics = makeRtcpVoipMetrics(*state.qualityWindow);
        content.voipMetrics = &metrics;
    }
    content.cname = mConfig.cname;
    qor::array<unsigned char> compound;
    composeRtcpReport(compound, flags, content);
    if (state.srtp) {
        // An exhausted key sends nothing; the schedule goes on.
        if (state.srtp->isKeyLifetimeExhausted(state.ssrc))
            return;
        state.srtp->protectRtcp(compound, state.ssrc);
    }
    // With RTCP multiplexing the report leaves through the RTP socket, otherwise through its own.
    if (NetworkSocket* target = socket(mRtcpMux == 1))
        target->writePacket(compound.data(), compound.size());
}

// Sends the keep-alive and then, if the receiver asked for a key frame, requests one from the peer
// in two ways: at once with a full intra request, and through the queue with a regular report.
void NetworkStream::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                   bool force)
{
    mSender.writeKeepAlive(marker, rtpTimestamp, payload, length, force);
    const qor::thread::mutex::lock holdState(mStreamState.lock);
    if (!mStreamState.keyFrameNeeded)
        return;
    // Cleared before sending, so one need gives one request even if an exhausted key stops the
    // packet below.
    mStreamState.keyFrameNeeded = false;
    mKeyFrameQueueSink.privateWrite(true);
    qor::array<unsigned char> request;
    appendRtcpFullIntraRequest(request, mStreamState.ssrc);
    if (NetworkSrtp* srtp = mStreamState.srtp.get()) {
        if (srtp->isKeyLifetimeExhausted(mStreamState.ssrc))
            return;
        srtp->protectRtcp(request, mStreamState.ssrc);
    }
    const qor::thread::mutex::lock holdNetwork(mLock);
    if (NetworkSocket* target = socket(mRtcpMux == 1))
        target->writePacket(request.data(), request.size());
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

// Sets who is told about ICE packets. Packets already waiting trigger the message at once;
// otherwise the first call arms both sockets, which icePacketsWaiting then keeps armed.
void NetworkStream::setPacketCallback(qor::auto_ptr<qor::message> message)
{
    onMainThread("Rtp::Private::NetworkStream::setPacketCallback");
    mIceNotifier.set(std::move(message));
    if (!mIcePackets.empty()) {
        mIceNotifier.notify();
        return;
    }
    // mIceArmed keeps a later call from arming the sockets twice. It is set only if both sockets
    // exist, and reset clears it.
    if (mIceArmed || !mRtpSocket || !mRtcpSocket)
        return;
    mIceArmed = true;
    for (const bool rtp : {true, false})
        socket(rtp)->setIceCallback(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, rtp] { icePacketsWaiting(rtp); })));
}

void NetworkStream::takePackets(qor::ring_queue<qor::auto_ptr<IcePacket>>& out)
{
    onMainThread("Rtp::Private::NetworkStream::takePackets");
    // An empty target simply trades places with the waiting list; otherwise packets are appended
    // in order. In both cases the waiting list is empty afterwards.
    if (out.empty()) {
        std::swap(out, mIcePackets);
        return;
    }
    while (!mIcePackets.empty())
        out.push(mIcePackets.take());
}

// The id does not tell which socket sent the request, so both are asked to cancel it.
void NetworkStream::cancelRequest(const qor::network::stun::transaction_id& id)
{
    onMainThread("Rtp::Private::NetworkStream::cancelRequest");
    if (mRtpSocket)
        mRtpSocket->iceCancelRequest(id);
    if (mRtcpSocket)
        mRtcpSocket->iceCancelRequest(id);
}

// Disarms the relay, drops waiting packets and resets both sockets. setPacketCallback has to be
// called again before packets are relayed.
void NetworkStream::reset()
{
    onMainThread("Rtp::Private::NetworkStream::reset");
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
    onMainThread("Rtp::Private::NetworkStream::writePacket");
    if (!packet)
        return;
    // The ICE component chooses the socket: 1 is RTP and 2 is RTCP. Packets for another component
    // are dropped.
    NetworkSocket* target = packet->component == 1   ? mRtpSocket.get()
                            : packet->component == 2 ? mRtcpSocket.get()
                                                     : nullptr;
    if (target)
        target->iceWritePacket(std::move(packet));
}
} // namespace Rtp::Private

namespace Rtp::Private
{
NetworkStreamFactory::NetworkStreamFactory(const UdpSocket::Context& context, Bridge::Zrtp::ICache* zrtpCache,
                                           ZrtpTotalHashes* zrtpTotalHashes)
    : mContext(context), mZrtpCache(zrtpCache), mZrtpTotalHashes(zrtpTotalHashes)
{
}

// Turns the parameters into a stream configuration. SRTP and NAT settings given for this stream
// take precedence over the general ones. parameters.settings must not be null, which create checks
// first.
NetworkStream::Config NetworkStreamFactory::configFor(const NetworkParameters& parameters) const
{
    const Settings& settings = *parameters.settings;
    const Settings::Srtp& srtp = parameters.srtp ? *parameters.srtp : settings.outgoingSrtp;
    const Settings::NatTraversal& nat = parameters.natTraversal ? *parameters.natTraversal : settings.natTraversal;
    NetworkStream::Config config;
    config.audio = parameters.audio;
    config.lowestPort = settings.rtpPortRangeStart;
    config.highestPort = settings.rtpPortRangeEnd;
    config.natTraversalMode = UdpSocket::NatTraversalMode(int32_t(nat.mode));
    for (const Settings::NatTraversal::TurnServer& server : nat.servers) {
        // The first server that is enabled and has an address is used and the rest are ignored. If
        // none fits, the server settings keep their defaults apart from the symmetric NAT options
        // below.
        if (!server.enabled || server.address.unspecified())
            continue;
        UdpSocket::ServerSettings& out = config.serverSettings;
        out.enabled = true;
        out.server = server.address;
        out.userName = server.userName;
        out.password = server.password;
        out.userAgent = server.userAgent;
        out.requireResponseMac = server.requireResponseMac;
        break;
    }
    config.serverSettings.ignoreSymmetricNat = nat.symmetricNat.ignore;
    config.serverSettings.substituteIpv4 = nat.symmetricNat.substituteIpv4;
    config.serverSettings.substituteIpv6 = nat.symmetricNat.substituteIpv6;
    config.dtls = srtp.dtls;
    config.zrtp = srtp.zrtp;
    config.ignoreRfc7714Errata4938 = srtp.ignoreRfc7714Errata4938;
    config.cname = settings.cName;
    config.zrtpCache = mZrtpCache;
    config.zrtpTotalHashes = mZrtpTotalHashes;
    config.sessionShared = parameters.sessionShared;
    // The volume field of a telephone event has six bits, so larger or negative settings are
    // brought into 0 to 63.
    config.telephoneEventVolume = static_cast<unsigned char>(std::clamp(settings.dtmfRfc2833.volume, 0, 63));
    config.eightKhzEventDurations = settings.dtmfRfc2833.enforceDurationIn8kHzTimestampUnits;
    config.dispatcher = parameters.dispatcher;
    return config;
}

// Returns null only if the stream state or the settings are missing. A stream that could not open
// its ports is still returned, so the caller must watch its state.
qor::auto_ptr<Network> NetworkStreamFactory::create(const NetworkParameters& parameters)
{
    if (!parameters.streamState || !parameters.settings)
        return {};
    UdpSocket::SignallingChannel signalling;
    signalling.local = parameters.signallingLocal;
    signalling.remote = parameters.signallingRemote;
    qor::array<qor::network::interface_info> interfaces;
    if (parameters.interfaces)
        interfaces = *parameters.interfaces;
    // A copy, so a platform factory applies to this stream without changing the context used for
    // later ones.
    UdpSocket::Context context = mContext;
    if (const Bridge::PlatformUdpSocketFactory platform = Bridge::platformUdpSocketFactory()) {
        context.platformSockets = true;
        context.platformFactory = platform;
    }
    qor::auto_ptr<NetworkSocketFactory> sockets(
        new UdpNetworkSocketFactory(context, signalling, std::move(interfaces)));
    return qor::auto_ptr<Network>(
        new NetworkStream(configFor(parameters), *parameters.streamState, parameters.packetSink, std::move(sockets)));
}
} // namespace Rtp::Private

namespace Rtp::Bridge
{
namespace
{
// Shared by the whole process and atomic, so it can be set on one thread while another creates a
// stream.
std::atomic<PlatformUdpSocketFactory> chosenPlatformSockets{nullptr};
} // namespace

// Takes effect for streams created afterwards; existing ones keep their sockets. Null returns to
// the context's own choice.
void setPlatformUdpSocketFactory(PlatformUdpSocketFactory factory) noexcept
{
    chosenPlatformSockets.store(factory);
}

PlatformUdpSocketFactory platformUdpSocketFactory() noexcept
{
    return chosenPlatformSockets.load();
}
} // namespace Rtp::Bridge
