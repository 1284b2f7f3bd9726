// The media network of one stream as an RTP session holds it, its relay to the session's ICE agent, the
// factory that makes networks, and the network stream itself: its sockets, packet paths, receive statistics,
// RTCP reports and the key exchanges that key its SRTP.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_mutex.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "protocols/qor_net_ice.h"
#include "protocols/qor_net_stun.h"
#include "protocols/qor_sdp.h"
#include "protocols/qor_srtp_crypto_suite.h"
#include "rtp/Rtp_MediaClock.h"
#include "rtp/Rtp_MediaIo.h"
#include "rtp/Rtp_NetworkCommon.h"
#include "rtp/Rtp_NetworkRtcp.h"
#include "rtp/Rtp_PacketHeader.h"
#include "rtp/Rtp_Settings.h"
#include "rtp/Rtp_Types.h"
#include "rtp/Rtp_UdpSocket.h"

#include <cstdint>

namespace Rtp::Bridge::Zrtp
{
class ICache;
} // namespace Rtp::Bridge::Zrtp

namespace Rtp::Private
{
class NetworkSrtp;
class NetworkDtls;
class NetworkZrtp;
class SessionSharedInfo;
class ZrtpTotalHashes;

// The master keys of one crypto suite: the master key and salt key what this side sends, the receive pair what
// the peer sends; the policy carries the lifetimes and the key derivation rate. A value: the key exchange that agreed
// it hands it to the network, which keys its SRTP with it.
struct SrtpKeySet
{
    qor::srtp::crypto_suite suite = qor::srtp::crypto_suite::none;
    qor::srtp::policy policy{};
    qor::secure_buffer masterKey;
    qor::secure_buffer masterSalt;
    qor::secure_buffer receiveMasterKey;
    qor::secure_buffer receiveMasterSalt;
    // Empty when no master key identifier is used.
    qor::array<unsigned char> mki;
};

// One entry of an error list. A value.
struct ErrorEntry
{
    qor::error_code error;
    qor::string note;
};

// The network of one media stream: its sockets, keys and state. Called on the engine's loop thread, where its state
// callbacks also run; its packets travel on the network threads. The session's media stream owns it.
class Network
{
public:
    enum class State : int32_t
    {
        Gathering = 0,
        Ready = 1,
        Running = 2,
        Failed = 3,
    };

    // 0 unspecified, 1 active (DTLS client), 2 passive (DTLS server).
    enum class DtlsRole : int32_t
    {
        Unspecified = 0,
        Active = 1,
        Passive = 2,
    };

    // The relay between the network's sockets and the session's ICE agent; main thread only.
    class Ice
    {
    public:
        virtual ~Ice() = default;
        // Posted once when packets wait, at once when some already do.
        virtual void setPacketCallback(qor::auto_ptr<qor::message> message) = 0;
        // Appends the waiting packets to the ring, oldest first.
        virtual void takePackets(qor::ring_queue<qor::auto_ptr<IcePacket>>& out) = 0;
        // Component 1 leaves by the RTP socket, 2 by the RTCP socket; others are dropped.
        virtual void writePacket(qor::auto_ptr<IcePacket> packet) = 0;
        // The request with this cookie and id is no longer retransmitted, timed out or answered.
        virtual void cancelRequest(const qor::network::stun::transaction_id& id) = 0;
        // Drops the queued packets, the pending callback and the sockets' pending transmissions.
        virtual void reset() = 0;
    };

    // What lies between the network and its peer. A value, read on the loop thread.
    struct NatTraversalData
    {
        InterfaceEntry localInterface;
        bool natDetected = false;
        bool symmetricNatDetected = false;
        bool usingRelay = false;
        qor::network::address relayAddress;
    };

    virtual ~Network() = default;
    // Read under the network's own lock.
    virtual State state() const noexcept = 0;
    virtual NatTraversalData natTraversalData() const = 0;
    // Addresses are indexed 0 RTP, 1 RTCP. Acts only in Ready; elsewhere only the keys are dropped.
    virtual void start(const qor::network::address (&localAddresses)[2],
                       const qor::network::address (&remoteAddresses)[2], bool rtcpMux, DtlsRole dtlsRole,
                       const qor::sdp::fingerprint& theirFingerprint, qor::auto_ptr<SrtpKeySet> sdesKeys) = 0;
    // Starts in Ready, updates in Running; elsewhere only the keys are dropped.
    virtual void startOrUpdate(const qor::network::address (&localAddresses)[2],
                               const qor::network::address (&remoteAddresses)[2], bool rtcpMux, DtlsRole dtlsRole,
                               const qor::sdp::fingerprint& theirFingerprint, qor::auto_ptr<SrtpKeySet> sdesKeys) = 0;
    // Running becomes Ready; other states stay.
    virtual void stop() = 0;
    // The sources of the RTP and of the RTCP received so far; empty when none.
    virtual void incomingAddresses(qor::network::address (&out)[2]) const = 0;
    // The kind of the interface that holds a local address; Wifi outside Ready and Running or when no socket
    // knows it.
    virtual NetworkType networkKindForAddress(const qor::network::address& local) const = 0;
    virtual Ice& ice() noexcept = 0;
    // The fingerprint of the certificate the network's DTLS uses; empty without DTLS.
    virtual qor::sdp::fingerprint dtlsFingerprint() const { return {}; }
    // The role its DTLS already runs in; Unspecified before it started.
    virtual DtlsRole dtlsRole() const noexcept { return DtlsRole::Unspecified; }
    // The "zrtp-hash:" attribute text of the stream's ZRTP engine; empty without one.
    virtual qor::string zrtpHashAttribute() const { return {}; }
    // Posted once on the next change of state; a new registration replaces the last.
    virtual void setStateCallback(qor::auto_ptr<qor::message>) {}
    // The RTP socket's and then the RTCP socket's gathered candidates, appended.
    virtual void appendLocalCandidates(qor::network::ice::candidate_list&) const {}
    // What explains a failure.
    virtual void appendErrors(qor::array<ErrorEntry>&) const {}
    // The sender's payload sink; null without a sender.
    virtual IPayloadSink* payloadSink() noexcept { return nullptr; }
};

struct StreamState;

// What a network is made for: the stream's packet sink and the interfaces it may use, in order; the stream
// state, settings and session context a network stream needs (all borrowed for the call). A value, filled on the
// engine's loop thread.
struct NetworkParameters
{
    IPacketSink* packetSink = nullptr;
    const qor::network::interface_snapshot* interfaces = nullptr;
    qor::network::address signallingLocal;
    qor::network::address signallingRemote;
    // Outlives the network.
    StreamState* streamState = nullptr;
    bool audio = true;
    const Settings* settings = nullptr;
    // The SRTP settings of the session's direction.
    const Settings::Srtp* srtp = nullptr;
    // The NAT traversal in use, with the servers resolved.
    const Settings::NatTraversal* natTraversal = nullptr;
    // Outlives the network.
    SessionSharedInfo* sessionShared = nullptr;
    qor::shared_ptr<qor::message::dispatcher> dispatcher;
};

// Makes the network of each media stream: a platform names it as Siphone::Platform::NetworkFactory. Called on the
// engine's loop thread; the phones' RTP context owns it.
class NetworkFactory
{
public:
    virtual ~NetworkFactory() = default;
    virtual qor::auto_ptr<Network> create() = 0;
    virtual qor::auto_ptr<Network> create(const NetworkParameters&) { return create(); }
};

// The remote source of one stream as RFC 3550 A.1 validates it, with the figures its report blocks carry. Updated on
// the network thread under the stream state's lock, which owns it.
struct ReceiveStatistics
{
    static constexpr uint32_t noSequence = 0x10000;

    ReceiveStatistics(uint32_t source, uint16_t sequence, double transit);
    // Starts the record again from this packet.
    void initialise(uint16_t sequence, double transit) noexcept;
    // True when the source is valid.
    bool update(uint16_t sequence, double transit) noexcept;

    uint32_t ssrc = 0;
    int32_t probation = 0;
    uint16_t maxSequence = 0;
    uint32_t cycles = 0;
    uint32_t badSequence = noSequence;
    double jumpTransit = 0;
    uint32_t baseSequence = 0;
    uint32_t extendedMax = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    uint32_t senderReportCount = 0;
    double lastTransit = 0;
    double jitter = 0;
    uint64_t lastSenderReportNtp = 0;
    // Performance counter.
    int64_t lastSenderReportTime = 0;
};

// What became of the last 1024 extended sequence numbers of an audio source, with the RFC 3611 burst and
// gap figures of those that left the window. Updated under the stream state's lock, which owns it.
struct ReceiveQualityWindow
{
    static constexpr int32_t size = 1024;
    static constexpr uint32_t minimumGap = 16;

    ReceiveQualityWindow(uint32_t source, int32_t packetMilliseconds) noexcept;

    // Kind 0 lost, 1 played, 2 discarded; a discard never replaces a play.
    void mark(uint32_t extendedSequence, int32_t kind) noexcept;
    int32_t markAt(int32_t index) const noexcept { return int32_t(marks[index / 16] >> (index % 16 * 2)) & 3; }

    uint32_t ssrc = 0;
    int32_t packetDurationMs = 0;
    uint32_t base = 0;
    uint32_t shiftedCount = 0;
    uint32_t lostCount = 0;
    uint32_t discardedCount = 0;
    uint32_t inBurst = 0;
    uint32_t receivedSinceLoss = minimumGap;
    uint32_t periodLength = 0;
    uint32_t burstCount = 0;
    uint32_t gapLengthTotal = 0;
    uint32_t gapLossCount = 0;
    uint32_t gapCount = 0;
    uint32_t burstLengthTotal = 0;
    uint32_t burstLossCount = 0;
    uint32_t marks[size / 16] = {};
    bool initialised = false;

private:
    void setMark(int32_t index, int32_t kind) noexcept;
    void resetBurstState() noexcept;
    void feed(int32_t kind) noexcept;
};

// The media stack's lock order, which the checked builds hold to: a session stream's lock, then its stream
// state's, then its network's.
enum LockRank : int32_t
{
    StreamLockRank = 1,
    StateLockRank = 2,
    NetworkLockRank = 3,
};

// What a stream's network side and media side share; the lock guards the record. Lock order: the session's
// stream lock, then this lock, then the network's (LockRank). Any thread under its lock; the session's stream owns it
// and it outlives its network.
struct StreamState
{
    StreamState();
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
    ~StreamState();

    qor::thread::mutex lock{StateLockRank};
    qor::string tag;
    uint32_t ssrc = 0;
    // Negative when none.
    int32_t sendPayloadType = -1;
    int32_t telephoneEventPayloadType = -1;
    uint32_t remoteSsrc = 0;
    bool keyFrameRequested = false;
    bool keyFrameNeeded = false;
    bool pictureLossRequested = false;
    qor::auto_ptr<ReceiveStatistics> statistics;
    qor::auto_ptr<ReceiveQualityWindow> qualityWindow;
    uint32_t senderReportPackets = 0;
    uint32_t senderReportOctets = 0;
    uint64_t receivedPackets = 0;
    uint64_t receivedBytes = 0;
    uint64_t sentPackets = 0;
    uint64_t sentBytes = 0;
    MaximumAndMean jitterStatistics;
    SequenceTracker sequenceStatistics;
    // Borrowed from the stream's encoder; null until it has one.
    IMediaClock* outgoingMediaClock = nullptr;
    // The last sender report received, from any source.
    bool senderReportReceived = false;
    uint32_t senderReportRtpTimestamp = 0;
    uint64_t senderReportNtpTimestamp = 0;
    // What the peer's report blocks say of our stream.
    RtcpRemoteReports remoteReports;
    // Null until a key exchange keyed the stream.
    qor::auto_ptr<NetworkSrtp> srtp;
    KeyExchangeRecord keyExchange;
};

// One media socket as a network stream drives it; the media UDP socket in use, scripted sockets in tests. Driven on the
// engine's loop thread; the network stream owns its two.
class NetworkSocket
{
public:
    using State = UdpSocket::State;

    virtual ~NetworkSocket() = default;
    virtual State state() const = 0;
    // Each runs on every later change, on the main thread.
    virtual void setStateCallback(qor::auto_ptr<qor::message> callback) = 0;
    virtual void resetAndGatherCandidates(UdpSocket::NatTraversalMode mode,
                                          qor::auto_ptr<UdpSocket::ServerSettings> settings,
                                          qor::auto_ptr<qor::message> candidatesCallback) = 0;
    virtual void start(const qor::network::address& local, const qor::network::address& remote) = 0;
    virtual void update(const qor::network::address& local, const qor::network::address& remote) = 0;
    // Any thread.
    virtual void writePacket(const void* data, int size) = 0;
    virtual bool networkKindForAddress(const qor::network::address& address, NetworkType& out) const = 0;
    virtual UdpSocket::AddressInfo selectedAddressInfo() const = 0;
    virtual void appendLocalCandidates(qor::network::ice::candidate_list& out) const = 0;
    // The ICE transport: the callback runs while packets wait for the agent.
    virtual void setIceCallback(qor::auto_ptr<qor::message>) {}
    virtual qor::auto_ptr<IcePacket> popIcePacket() { return {}; }
    virtual void iceWritePacket(qor::auto_ptr<IcePacket>) {}
    virtual void iceCancelRequest(const qor::network::stun::transaction_id&) {}
    virtual void iceReset() {}
};

// Makes a network's two sockets. Called on the engine's loop thread; the network stream owns or borrows it.
class NetworkSocketFactory
{
public:
    virtual ~NetworkSocketFactory() = default;
    // The result is 0 when created, 2 when the port is in use, another value on other failures; the socket is
    // returned also when it failed.
    virtual qor::auto_ptr<NetworkSocket> create(UdpSocket::SocketKind kind, uint16_t port,
                                                Bridge::IIncomingUdpDataSink* sink, int32_t& result,
                                                qor::array_const_ref<char> tag) = 0;
};

// The media UDP sockets of an RTP context. Called on the engine's loop thread; the network stream owns it.
class UdpNetworkSocketFactory final : public NetworkSocketFactory
{
public:
    UdpNetworkSocketFactory(const UdpSocket::Context& context, const UdpSocket::SignallingChannel& signalling,
                            qor::array<qor::network::interface_info> interfaces);
    qor::auto_ptr<NetworkSocket> create(UdpSocket::SocketKind kind, uint16_t port, Bridge::IIncomingUdpDataSink* sink,
                                        int32_t& result, qor::array_const_ref<char> tag) override;

private:
    UdpSocket::Context mContext;
    UdpSocket::SignallingChannel mSignalling;
    qor::array<qor::network::interface_info> mInterfaces;
};

class NetworkStream;

// Takes the datagrams of the RTP socket: multiplexed RTCP to the queue, then RTP to the packet sink. Called on the
// socket's network thread; the network stream owns it.
class NetworkReceiver final : public Bridge::IIncomingUdpDataSink
{
public:
    // An RTP packet kept until its source is valid. A value, held under the stream's lock.
    struct HeldPacket
    {
        qor::network::address sourceAddress;
        bool marker = false;
        uint8_t payloadType = 0;
        uint16_t sequence = 0;
        uint32_t extendedSequence = 0;
        uint32_t timestamp = 0;
        uint32_t ssrc = 0;
        int32_t csrcCount = 0;
        uint32_t csrcs[15] = {};
        // 0-255; the payload holds it at its end.
        int32_t paddingLength = 0;
        qor::array<unsigned char> extension;
        qor::array<unsigned char> payload;
    };

    NetworkReceiver(NetworkStream& network, IPacketSink* sink);
    void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                  const void* data, int size) override;
    // The network leaves Running; both locks are held.
    void resetReceiveState();

    // Version 2 and a packet type of 192-195 or 200-209.
    static bool isRtcp(const unsigned char* data, int size) noexcept;

private:
    // The steps of a datagram, in their order; each false one ends it.
    void countDatagram(int size);
    // Multiplexed RTCP to the queue, DTLS and ZRTP to their engines: true when the datagram was taken.
    bool demultiplex(const qor::network::address& local, const qor::network::address* remote,
                     qor::array_const_ref<unsigned char> datagram);
    // The payload behind the header, through SRTP when the stream is keyed; false when none is left.
    bool unprotect(const PacketHeader& header, qor::array_const_ref<unsigned char> datagram,
                   qor::array_const_ref<unsigned char>& payload);
    static bool readPadding(const PacketHeader& header, qor::array_const_ref<unsigned char> payload,
                            int32_t& paddingLength) noexcept;
    // Under both locks: the source's sequence validated, and the packet held while it is not yet.
    bool checkSource(const PacketHeader& header, const qor::network::address& source,
                     qor::array_const_ref<unsigned char> payload, int32_t paddingLength, uint32_t& extendedSequence);
    void hold(const PacketHeader& header, const qor::network::address& source,
              qor::array_const_ref<unsigned char> payload, int32_t paddingLength);
    // Outside the locks: the held packets, then this one.
    void deliver(const PacketHeader& header, uint32_t extendedSequence, qor::array_const_ref<unsigned char> payload,
                 int32_t paddingLength);
    // Under both locks.
    void learnAddress(const qor::network::address& source);

    NetworkStream& mNetwork;
    IPacketSink* mPacketSink;
    qor::array<unsigned char> mUnprotectBuffer;
    qor::network::address mCandidateAddress;
    int32_t mCandidateCount = 0;
    qor::array<HeldPacket> mHeldPackets;
    // Reused for delivery outside the locks.
    qor::array<HeldPacket> mDelivery;
};

// Builds and sends the RTP packets of payloads, telephone events and keep-alives. Called on the threads that encode,
// under the network's lock; the network stream owns it.
class NetworkSender final : public IPayloadSink
{
public:
    NetworkSender(NetworkStream& network, uint32_t firstSequence);

    bool isSending() override;
    void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override;
    void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
    void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                        bool force) override;
    // No event in progress, the last one ended, both event timestamps 0.
    void resetTelephoneEvent() noexcept;

private:
    // Under both locks.
    bool gateOpen(bool blocked) const;
    bool keyExhausted() const;
    void send(bool marker, int32_t payloadType, uint32_t timestamp, const unsigned char* payload, int32_t length);

    NetworkStream& mNetwork;
    qor::array<unsigned char> mPacket;
    uint32_t mFirstSequence;
    uint32_t mSequence;
    uint32_t mLastTimestamp = 0;
    int64_t mLastSendTime = 0;
    bool mEventActive = false;
    // Starts false, so that an event whose first report already ends it is still sent.
    bool mEventEnded = false;
    uint32_t mEventStartTimestamp = 0;
    uint32_t mEventEndTimestamp = 0;
};

// The transport of one media stream: an RTP and an RTCP socket on a random even port pair, the state the
// session observes, the packet paths, the queues to the main thread and the relay to the ICE agent. Owned by
// its session; made and driven on the main thread, the receive paths run on the sockets' threads.
class NetworkStream final : public Network, public Network::Ice, public Bridge::IIncomingUdpDataSink
{
public:
    // What the stream takes from its session. A value.
    struct Config
    {
        bool audio = true;
        uint16_t lowestPort = 1025;
        uint16_t highestPort = 65535;
        UdpSocket::NatTraversalMode natTraversalMode = UdpSocket::NatTraversalMode::Disabled;
        UdpSocket::ServerSettings serverSettings;
        // Their modes decide whether the stream runs DTLS-SRTP and ZRTP.
        Settings::Srtp::Dtls dtls;
        Settings::Srtp::Zrtp zrtp;
        bool ignoreRfc7714Errata4938 = false;
        // The SDES CNAME of the reports.
        qor::string cname;
        // The user agent's ZRTP cache and total hashes, the session's shared info.
        Bridge::Zrtp::ICache* zrtpCache = nullptr;
        ZrtpTotalHashes* zrtpTotalHashes = nullptr;
        SessionSharedInfo* sessionShared = nullptr;
        // Unix seconds for the ZRTP cache; the system's clock when empty.
        qor::callback<int64_t()> unixClock;
        // ORed into the RFC 4733 volume byte.
        unsigned char telephoneEventVolume = 0;
        // Event durations in 8 kHz units whatever the clock.
        bool eightKhzEventDurations = false;
        // The session's dispatcher; the platform loop when null.
        qor::shared_ptr<qor::message::dispatcher> dispatcher;
    };

    // The state and the sockets are borrowed for the stream's life; both must outlive it.
    NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                  NetworkSocketFactory& sockets);
    // Owns its socket factory.
    NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                  qor::auto_ptr<NetworkSocketFactory> sockets);
    ~NetworkStream() override;

    State state() const noexcept override;
    NatTraversalData natTraversalData() const override;
    void start(const qor::network::address (&localAddresses)[2], const qor::network::address (&remoteAddresses)[2],
               bool rtcpMux, DtlsRole dtlsRole, const qor::sdp::fingerprint& theirFingerprint,
               qor::auto_ptr<SrtpKeySet> sdesKeys) override;
    void startOrUpdate(const qor::network::address (&localAddresses)[2],
                       const qor::network::address (&remoteAddresses)[2], bool rtcpMux, DtlsRole dtlsRole,
                       const qor::sdp::fingerprint& theirFingerprint, qor::auto_ptr<SrtpKeySet> sdesKeys) override;
    void stop() override;
    void incomingAddresses(qor::network::address (&out)[2]) const override;
    NetworkType networkKindForAddress(const qor::network::address& local) const override;
    Network::Ice& ice() noexcept override { return *this; }
    void setStateCallback(qor::auto_ptr<qor::message> message) override;
    void appendLocalCandidates(qor::network::ice::candidate_list& out) const override;
    void appendErrors(qor::array<ErrorEntry>& out) const override;
    qor::sdp::fingerprint dtlsFingerprint() const override;
    DtlsRole dtlsRole() const noexcept override;
    qor::string zrtpHashAttribute() const override;
    IPayloadSink* payloadSink() noexcept override { return &mKeepAlive; }
    // The states of the two key exchanges, as NetworkDtls::State and NetworkZrtp::State count them.
    int32_t dtlsState() const;
    int32_t zrtpState() const;
    UdpSocket::AddressInfo selectedAddressInfo() const;
    uint16_t rtpPort() const noexcept { return mRtpPort; }
    // RTCP datagrams the main thread took from the queue, and those a full queue dropped.
    uint64_t rtcpDatagramsRead() const noexcept { return mRtcpRead; }
    uint64_t rtcpDatagramsDropped() const noexcept { return mRtcpDropped; }
    // The flags of the last report asked for (6 receiver report and description, 13 with a picture loss
    // indication) and how many were asked for.
    int32_t lastReportFlags() const noexcept { return mLastReportFlags; }
    uint32_t reportsRequested() const noexcept { return mReportsRequested; }

    // The ICE relay.
    void setPacketCallback(qor::auto_ptr<qor::message> message) override;
    void writePacket(qor::auto_ptr<IcePacket> packet) override;
    void cancelRequest(const qor::network::stun::transaction_id& id) override;
    void reset() override;
    void takePackets(qor::ring_queue<qor::auto_ptr<IcePacket>>& out) override;

    // Datagrams of the RTCP socket, on the thread that delivers them.
    void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                  const void* data, int size) override;
    // The stream's keep-alive entry: the sender's, then a pending key-frame request.
    void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length, bool force);

    // "RTP socket failure." and "RTCP socket failure.".
    static const char rtpSocketFailure[];
    static const char rtcpSocketFailure[];

private:
    friend class NetworkReceiver;
    friend class NetworkSender;
    class DtlsOwner;
    class ZrtpStream;
    class ZrtpTrial;

    // Ends the process in the checked builds unless on the thread that made the stream.
    void onMainThread(const char* call) const noexcept;
    // Uses the borrowed factory, else the owned one.
    NetworkStream(const Config& config, StreamState& streamState, IPacketSink* packetSink,
                  NetworkSocketFactory* borrowed, qor::auto_ptr<NetworkSocketFactory> owned);

    // One DTLS record for the loop: 0 the RTP channel, 1 the RTCP channel.
    struct IncomingDtls
    {
        int32_t channel = 0;
        qor::array<unsigned char> bytes;
    };

    // The payload sink the session's stream uses: the sender, with keep-alives through the network.
    struct KeepAliveSink final : IPayloadSink
    {
        explicit KeepAliveSink(NetworkStream& owner) noexcept : network(owner) {}
        bool isSending() override { return network.mSender.isSending(); }
        void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override
        {
            network.mSender.writePayload(marker, rtpTimestamp, payload, length);
        }
        void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override
        {
            network.mSender.writeDtmf(rtpTimestamp, event, end);
        }
        void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                            bool force) override
        {
            network.writeKeepAlive(marker, rtpTimestamp, payload, length, force);
        }

        NetworkStream& network;
    };

    void createSockets();
    // Both locks held.
    void changeState(State next);
    void fail(qor::array_const_ref<char> text);
    void socketStateChanged(bool rtp);
    void gatheringFinished(bool rtp);
    void installSocketCallbacks(bool rtp);
    void rtcpArrived(ThreadSafeSharedQueue<NetworkShared::Ctrl::IncomingPacket>::Batch& batch);
    void keyFramesRequested(ThreadSafeSharedQueue<bool>::Batch& batch);
    void sendRtcpReport(int32_t flags);
    void processIncomingRtcp(const NetworkShared::Ctrl::IncomingPacket& packet);
    void dtlsArrived(ThreadSafeSharedQueue<IncomingDtls>::Batch& batch);
    // Both locks free.
    void keyExchangeFailed(const qor::array<ErrorEntry>& errors);
    void dtlsStateChanged();
    void zrtpStateChanged();
    void installDtlsHandler();
    // Under the stream state's lock: a required key exchange has not keyed the stream yet.
    bool keysPending() const;
    // Whether a key exchange holds media back now; read before any lock.
    bool keyExchangeBlocks() const;
    void icePacketsWaiting(bool rtp);
    NetworkSocket* socket(bool rtp) const noexcept { return rtp ? mRtpSocket.get() : mRtcpSocket.get(); }

    // The main thread: its entries are start, update, stop, the state callback and the ICE relay.
    qor::thread::affinity mThread;
    Config mConfig;
    StreamState& mStreamState;
    qor::auto_ptr<NetworkSocketFactory> mOwnedSockets;
    NetworkSocketFactory& mSockets;
    qor::string mTag;
    qor::array<ErrorEntry> mErrors;
    uint16_t mRtpPort = 0;
    qor::auto_ptr<NetworkSocket> mRtpSocket;
    bool mRtpGathered = false;
    qor::auto_ptr<NetworkSocket> mRtcpSocket;
    bool mRtcpGathered = false;
    mutable qor::thread::mutex mLock{NetworkLockRank};
    State mState = State::Failed;
    int32_t mRtcpMux = 0;
    qor::network::address mIncomingRtpAddress;
    qor::network::address mIncomingRtcpAddress;
    qor::message::notifier mStateNotifier;
    qor::auto_ptr<DtlsOwner> mDtlsOwner;
    qor::auto_ptr<NetworkDtls> mDtls;
    qor::auto_ptr<ZrtpStream> mZrtpStream;
    qor::auto_ptr<NetworkZrtp> mZrtp;
    bool mDtlsSucceeded = false;
    bool mZrtpSucceeded = false;
    ThreadSafeSharedQueue<IncomingDtls> mDtlsQueue;
    ThreadSafeSharedQueue<IncomingDtls>::Sink mDtlsQueueSink;
    ThreadSafeSharedQueue<NetworkShared::Ctrl::IncomingPacket> mRtcpQueue;
    ThreadSafeSharedQueue<NetworkShared::Ctrl::IncomingPacket>::Sink mRtcpQueueSink;
    ThreadSafeSharedQueue<bool> mKeyFrameQueue;
    ThreadSafeSharedQueue<bool>::Sink mKeyFrameQueueSink;
    uint64_t mRtcpRead = 0;
    uint64_t mRtcpDropped = 0;
    int32_t mLastReportFlags = 0;
    uint32_t mReportsRequested = 0;
    NetworkSender mSender;
    KeepAliveSink mKeepAlive;
    NetworkReceiver mReceiver;
    // The relay.
    qor::message::notifier mIceNotifier;
    qor::ring_queue<qor::auto_ptr<IcePacket>> mIcePackets;
    bool mIceArmed = false;
    qor::random::uniform::generator_ref mRandom;
    RtcpSchedule mRtcpSchedule;
};

// Makes the network streams of sessions on the media UDP sockets of one RTP context. Called on the engine's loop
// thread; the phones' registry owns it.
class NetworkStreamFactory final : public NetworkFactory
{
public:
    // The cache and the total hashes are borrowed and may be null: ZRTP then keeps no retained secrets.
    explicit NetworkStreamFactory(const UdpSocket::Context& context, Bridge::Zrtp::ICache* zrtpCache = nullptr,
                                  ZrtpTotalHashes* zrtpTotalHashes = nullptr);
    // Null: a network stream needs its parameters.
    qor::auto_ptr<Network> create() override { return {}; }
    // Null without a stream state or settings.
    qor::auto_ptr<Network> create(const NetworkParameters& parameters) override;
    // The configuration of a stream made from these parameters, which hold a stream state and settings.
    NetworkStream::Config configFor(const NetworkParameters& parameters) const;

private:
    UdpSocket::Context mContext;
    Bridge::Zrtp::ICache* mZrtpCache;
    ZrtpTotalHashes* mZrtpTotalHashes;
};
} // namespace Rtp::Private
