// The media UDP socket of one RTP or RTCP component: its backend, STUN hand-over to the loop thread, TURN
// channels, NAT64 synthesis and the gathering of host, server-reflexive and relayed addresses.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_format.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_ticker.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_nat64_detector.h"
#include "protocols/qor_net_ice.h"
#include "protocols/qor_net_stun.h"
#include "rtp/Rtp_BridgeUdpSocket.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Private
{
// One STUN packet between the session's ICE agent and a media socket. A value, handed between the loop thread and the
// socket's network thread.
struct IcePacket
{
    // 1 RTP, 2 RTCP.
    int32_t component = 0;
    qor::network::address localAddress;
    qor::network::address remoteAddress;
    qor::network::stun::message message;
    // The encoded message: as the agent wrote it, or as it came.
    qor::array<unsigned char> received;
    // What the message integrity covers.
    qor::array<unsigned char> covered;
    // A request that got no response or could not be sent.
    bool timedOut = false;
};

// The media UDP socket of one RTP or RTCP component. Set up on the engine's loop thread; its datagrams come on the
// backend's network thread and go out from any thread, under the socket's lock; the network stream owns it.
class UdpSocket final : public Bridge::IIncomingUdpDataSink
{
public:
    // What the socket carries; it chooses the socket group, the traffic class and the ICE component.
    enum class SocketKind : int32_t
    {
        Other = 0,
        AudioRtp = 1,
        AudioRtcp = 2,
        VideoRtp = 3,
        VideoRtcp = 4,
    };

    enum class State : int32_t
    {
        Initializing = 0,
        Ready = 1,
        Started = 2,
        Error = 3,
    };

    enum class NatTraversalMode : int32_t
    {
        Disabled = 0,
        Stun = 1,
        Turn = 2,
        TurnOrStun = 3,
        TurnAlways = 4,
        IceWithStun = 5,
        IceWithTurn = 6,
    };

    enum class GatheringState : int32_t
    {
        Idle = 0,
        QueryingMappedAddress = 1,
        QueryingChangedAddress = 2,
        AllocatingRelayedAddress = 3,
        Done = 4,
    };

    // Sends and receives through the platform's low-latency socket groups.
    class LowLatencyBackend;

    // The signalling channel of the session; its remote address gets the priming datagrams. A value.
    struct SignallingChannel
    {
        qor::network::address local;
        qor::network::address remote;
    };

    // Makes the platform's media socket; a null result leaves the socket on the low-latency backend.
    using PlatformSocketFactory = qor::auto_ptr<Bridge::IUdpSocket> (*)(SocketKind kind,
                                                                        const SignallingChannel& signalling,
                                                                        uint16_t port,
                                                                        Bridge::IIncomingUdpDataSink* sink,
                                                                        int32_t& error);

    // What the socket reaches through its RTP context. A value, copied into each socket; what it points to outlives the
    // sockets.
    struct Context
    {
        qor::network::low_latency::communicator* sockets = nullptr;
        // Null where no NAT64 detection runs.
        qor::network::nat64_detector* nat64 = nullptr;
        // The context asks for the platform's media sockets.
        bool platformSockets = false;
        PlatformSocketFactory platformFactory = nullptr;
    };

    // The STUN/TURN server and what the settings say about symmetric NATs. A value, handed to the socket on the loop
    // thread.
    struct ServerSettings
    {
        bool enabled = false;
        // Its IPv4 and IPv6 values; either may be zero.
        qor::network::address server;
        qor::string userName;
        qor::string password;
        qor::string userAgent;
        bool requireResponseMac = false;
        bool ignoreSymmetricNat = false;
        uint32_t substituteIpv4 = 0;
        qor::network::ipv6_address substituteIpv6;
    };

    // An outgoing ICE packet waiting in an address entry's queue. A value, under the socket's lock.
    struct QueuedIcePacket
    {
        qor::auto_ptr<IcePacket> packet;
        // The peer, or the TURN server when relayed.
        qor::network::address destination;
        // The packet's bytes, or the Send indication that carries them.
        qor::array<unsigned char> bytes;
        int32_t transmissionsLeft = 0;
        int32_t ticksToNext = 0;
        int32_t currentWait = 0;
    };

    // A TURN channel the socket bound to a peer; a value, under the socket's lock.
    struct TurnChannel
    {
        uint16_t number = 0;
        qor::network::address peer;
    };

    // Retransmission waits in ticks of the thread's shared ticker.
    struct Timing
    {
        // 200 ms rounded up to whole ticks.
        int32_t initialWait = 0;
        // Four times the initial wait.
        int32_t maximumWait = 0;

        static Timing initial() noexcept;
    };

    // One request to a STUN or TURN server. A value, under the socket's lock.
    struct StunRequest
    {
        explicit StunRequest(qor::network::stun::message_method method);

        // A new transaction with a fresh budget; the attributes go unless kept.
        void start(qor::network::stun::message_method method, bool keepAttributes);
        void encode(const ServerSettings* settings);

        qor::string realm;
        qor::string nonce;
        // The request class, the magic cookie and a zero transaction id until the request starts.
        qor::network::stun::message message;
        qor::array<unsigned char> encoded;
        Timing timing;
        int32_t transmissionsLeft = 0;
        int32_t ticksToNext = 0;
        int32_t currentWait = 0;
        int32_t refreshCountdown = 0;
        int32_t refreshPeriod = 0;
    };

    // What the socket keeps of one local address it gathers for. Under the socket's lock; the socket owns it.
    class Interface
    {
    public:
        explicit Interface(const InterfaceEntry& entry);

        // True when the first mapped address is known and differs from the interface address.
        bool natDetected() const noexcept;
        bool symmetricNatDetected() const noexcept;

        // The number is the network kind, the name the interface label and the second text its name.
        InterfaceEntry entry;
        // The address offered as host candidate; the entry's address at first.
        qor::network::address workingAddress;
        qor::network::address changedServerAddress;
        qor::network::address mappedAddresses[2];
        qor::network::address relayedAddress;
        TurnChannel wantedChannel;
        GatheringState gatheringState = GatheringState::Idle;
        // Binding, Allocate, Refresh and ChannelBind with the server.
        StunRequest serverRequest;
        // The peers with TURN permissions, and the request that creates them.
        qor::array<qor::network::address> permissions;
        StunRequest permissionRequest;
        Timing iceTiming;
        qor::array<QueuedIcePacket> iceQueue;
    };
    using AddressEntry = Interface;

    // A STUN datagram waiting for the loop thread.
    struct ReceivedPacket
    {
        qor::network::address local;
        qor::network::address remote;
        qor::array<unsigned char> bytes;
    };

    // A local address the socket gathers on, with its STUN and TURN state. A value, under the socket's lock.
    struct AddressInfo
    {
        bool valid = false;
        NetworkType networkKind = NetworkType::Wifi;
        qor::network::address interfaceAddress;
        qor::string interfaceName;
        qor::string interfaceLabel;
        bool natDetected = false;
        bool symmetricNatDetected = false;
        bool throughTurnServer = false;
        qor::network::address turnServerAddress;
    };

    // The error is 0 when created, 2 when the port is in use on every interface, another value otherwise.
    UdpSocket(const Context& context, SocketKind kind, const SignallingChannel& signalling,
              const qor::array<qor::network::interface_info>& interfaces, uint16_t port,
              Bridge::IIncomingUdpDataSink* upperSink, int32_t& error, qor::array_const_ref<char> namePrefix);
    ~UdpSocket() override;

    State state() const;
    void setStateCallback(qor::auto_ptr<qor::message> callback);
    void setCandidatesCallback(qor::auto_ptr<qor::message> callback);
    void start(const qor::network::address& local, const qor::network::address& remote);
    void update(const qor::network::address& local, const qor::network::address& remote);
    // Any thread.
    void writePacket(const void* data, int size);
    // The backend's network thread.
    void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                  const void* data, int size) override;
    bool networkKindForAddress(const qor::network::address& address, NetworkType& out) const;
    AddressInfo selectedAddressInfo() const;

    // Settings may be null (mode 0).
    void resetAndGatherCandidates(NatTraversalMode mode, qor::auto_ptr<ServerSettings> settings,
                                  qor::auto_ptr<qor::message> candidatesCallback);
    void appendLocalCandidates(qor::array<qor::network::ice::ref<qor::network::ice::candidate>>& out) const;
    bool gatheringFinished() const noexcept { return mGatheringFinished; }
    int32_t component() const noexcept { return mComponent; }
    qor::array_const_ref<char> name() const noexcept { return mName; }

    // The ticker's call, with the number of 100 ms periods elapsed.
    void tick(int32_t elapsed);

    // The ICE agent's transport: the callback runs, once per installation, while packets wait for the agent.
    void setIceCallback(qor::auto_ptr<qor::message> callback);
    qor::auto_ptr<IcePacket> popIcePacket();
    // Sent from the entry that holds the packet's local address, directly or relayed, on the next tick.
    void iceWritePacket(qor::auto_ptr<IcePacket> packet);
    // The request is dropped without being handed back.
    void iceCancelRequest(const qor::network::stun::transaction_id& id);
    // Forgets every queued packet; received checks wait for the next callback.
    void iceReset();

    // The destination as it must be written from the local address: an IPv4-only destination gets the
    // NAT64 prefix when the local address is IPv6.
    qor::network::address synthesizeNat64Address(const qor::network::address& local,
                                                 const qor::network::address& destination) const;

    // "Other", "Audio RTP", "Audio RTCP", "Video RTP", "Video RTCP"; "!!!" for other values.
    static qor::array_const_ref<char> socketKindName(SocketKind kind) noexcept;
    static qor::array_const_ref<char> stateName(State state) noexcept;
    static qor::array_const_ref<char> modeName(NatTraversalMode mode) noexcept;

    // USERNAME and DATA: the header, the value, then zeros up to a multiple of four bytes.
    static void appendUserName(qor::network::stun::message& message, qor::array_const_ref<char> name);
    static void appendData(qor::network::stun::message& message, qor::array_const_ref<unsigned char> data);

    static constexpr int32_t poolSize = 16;
    static constexpr int32_t refreshTicks = 600;
    // The free packets a Binding request must leave, and its spacing.
    static constexpr int32_t bindingReserve = 8;
    static constexpr int64_t bindingSpacingMilliseconds = 70;

private:
    // A ring of owned packets whose indexes only grow.
    struct Ring
    {
        qor::array<qor::auto_ptr<ReceivedPacket>> slots;
        uint32_t read = 0;
        uint32_t write = 0;

        int32_t count() const noexcept { return int32_t(write - read); }
        void push(qor::auto_ptr<ReceivedPacket> packet);
        qor::auto_ptr<ReceivedPacket> pop() noexcept;
    };

    void backendStateChanged();
    void setState(State next);
    void sendPriming();
    // Under the socket lock: queues a STUN datagram unless a limit drops it.
    bool queueStun(const qor::network::address& local, const qor::network::address& remote,
                   qor::array_const_ref<unsigned char> bytes, bool bindingRequest) QOR_REQUIRES(mLock);
    bool fromTurnServer(const qor::network::address& local, const qor::network::address& remote) const noexcept
        QOR_REQUIRES(mLock);
    void refreshTurnSources();
    // The steps of a received datagram under the socket lock. STUN for the loop thread, bare or in a Data
    // message whose content looks like STUN: true when it was taken (or dropped by a limit). Otherwise the Data
    // message's content and whether it is an indication are left for the TURN step.
    bool takeStun(const qor::network::address& local, const qor::network::address& remote,
                  qor::array_const_ref<unsigned char> bytes, qor::array_const_ref<unsigned char>& dataContent,
                  bool& dataIndication) QOR_REQUIRES(mLock);
    // A Data indication from the server: its content from the peer it names.
    void unwrapDataIndication(qor::array_const_ref<unsigned char> bytes,
                              qor::array_const_ref<unsigned char> dataContent, qor::network::address& effectiveRemote,
                              qor::array_const_ref<unsigned char>& payload) QOR_REQUIRES(mLock);
    // ChannelData of a bound channel: its content from the channel's peer; true when it was STUN, which the
    // loop thread gets.
    bool unwrapChannelData(const qor::network::address& local, const qor::network::address& remote,
                           qor::array_const_ref<unsigned char> bytes, qor::network::address& effectiveRemote,
                           qor::array_const_ref<unsigned char>& payload) QOR_REQUIRES(mLock);
    void queueChannelStun(const qor::network::address& local, const qor::network::address& remote,
                          const qor::network::address& peer, qor::array_const_ref<unsigned char> payload)
        QOR_REQUIRES(mLock);
    void nat64DetectorStateChanged();

    // Gathering.
    qor::network::address serverAddressFor(const Interface& entry) const;
    bool serverMatchesFamily(const Interface& entry) const noexcept;
    // The step an interface finished, logged; the step after it; both taken.
    void logStepOutcome(const Interface& entry) const;
    GatheringState nextGatheringState(const Interface& entry, bool timedOut) const;
    void advanceState(Interface& entry, bool timedOut);
    void startStep(Interface& entry);
    // The entry that holds a local address of ICE's, and whether that is its relayed one.
    Interface* entryForLocal(const qor::network::address& local, bool& relayed);
    // A check to send from the relayed address, wrapped in a Send indication to the server after the permission
    // it needs.
    void queueThroughRelay(Interface& entry, const IcePacket& packet, QueuedIcePacket& queued, bool logs);
    void finishGatheringIfPossible();
    void notifyCandidates();
    void substituteLocalPublicAddresses();
    void prepareRefresh(Interface& entry);
    // A STUN datagram the loop thread took: parsed, to the ICE transport unless it answers a request of ours,
    // checked, retried on a new realm or nonce, then handed to the request's step.
    void processIncomingPacket(Interface& entry, const ReceivedPacket& packet);
    bool parseIncoming(const ReceivedPacket& packet, bool logs, qor::network::stun::message& response,
                       qor::array<unsigned char>& covered);
    void logRejectedIntegrity(const StunRequest& request, const qor::network::stun::message& response,
                              const ReceivedPacket& packet);
    // An error response that names a new realm (401, with credentials) or nonce (438): the request is sent
    // again with them, and true.
    bool retryAuthentication(Interface& entry, StunRequest& request, bool toPermission,
                             const qor::network::stun::message& response, const ReceivedPacket& packet, bool logs);
    // A response to the server request, by the gathering step it answers.
    void processServerResponse(Interface& entry, const qor::network::stun::message& response,
                               const ReceivedPacket& packet);
    bool checkIntegrity(const StunRequest& request, const qor::network::stun::message& response,
                        const qor::array<unsigned char>& covered) const;
    void processMappedAddressResponse(Interface& entry, const qor::network::stun::message& response);
    void processRefreshResponse(Interface& entry, const qor::network::stun::message& response,
                                const ReceivedPacket& packet);
    void tickServerRequest(int32_t elapsed, Interface& entry);
    void transmit(Interface& entry, StunRequest& request, const qor::network::address& destination);
    void processCreatePermissionResponse(Interface& entry, const qor::network::stun::message& response,
                                         const ReceivedPacket& packet);
    // True when the peer was new: the permission request then starts with every listed peer.
    bool addPermission(Interface& entry, const qor::network::address& peer);
    void startPermissionRequest(Interface& entry);
    void tickPermissionRequest(int32_t elapsed, Interface& entry);

    // ICE transport.
    bool iceReceivePacket(Interface& entry, const qor::network::stun::message& message,
                          const qor::array<unsigned char>& covered, const ReceivedPacket& packet);
    void makeIcePacket(const qor::network::stun::message& message, const qor::array<unsigned char>& covered,
                       const ReceivedPacket& packet);
    void tickIceQueue(int32_t elapsed, Interface& entry);
    // A request comes back as failed; anything else is dropped.
    void returnIcePacket(qor::auto_ptr<IcePacket> packet);
    void queueForAgent(qor::auto_ptr<IcePacket> packet);
    void notifyIce();
    void releaseAllocations();
    // Counts a packet of one direction; true while it lies in the logging window, whose edges are logged.
    bool countPacket(int64_t& counter, qor::array_const_ref<char> operation, const char* direction);

    Context mContext;
    SocketKind mKind;
    qor::string mName;
    qor::thread::local_registry* mTicker = nullptr;
    Bridge::IIncomingUdpDataSink* mUpperSink;
    mutable qor::thread::mutex mLock;
    State mState = State::Initializing;
    qor::message::notifier mStateNotifier;
    qor::auto_ptr<qor::message> mStateCallback;
    qor::auto_ptr<qor::ticker::entry> mTick;
    int32_t mComponent = 1;
    NatTraversalMode mMode = NatTraversalMode::Disabled;
    qor::auto_ptr<ServerSettings> mSettings;
    qor::array<qor::auto_ptr<Interface>> mEntries;
    qor::message::notifier mCandidatesNotifier;
    qor::auto_ptr<qor::message> mCandidatesCallback;
    bool mGatheringFinished = false;
    qor::array<TurnChannel> mChannels;
    Ring mWork;
    Ring mFilling;
    Ring mPool;
    int64_t mLastBinding = 0;
    qor::network::address mSignallingRemote;
    qor::network::address mSelectedLocal;
    qor::network::address mSelectedRemote;
    TurnChannel mSelectedChannel;
    qor::array<unsigned char> mChannelData;
    // What the network thread checks TURN sources against, under the socket lock: the server in both
    // families and the local addresses that hold a relayed address.
    qor::network::address mTurnServer QOR_GUARDED_BY(mLock);
    qor::array<qor::network::address> mRelayedLocals QOR_GUARDED_BY(mLock);
    qor::auto_ptr<Bridge::IUdpSocket> mBackend;
    qor::auto_ptr<qor::network::nat64_detector::notify_state_changed_info> mNat64Subscription;
    int32_t mNat64State = 0;
    mutable qor::thread::mutex mNat64Lock;
    qor::network::nat64_prefix mNat64Prefix QOR_GUARDED_BY(mNat64Lock);
    bool mIceActive = false;
    qor::message::notifier mIceNotifier;
    qor::ring_queue<qor::auto_ptr<IcePacket>> mIceAgentQueue;
    // A STUN payload of ChannelData, re-queued as a Data indication; used under the socket lock (the message
    // unannotated: its setter's closure reaches it where the analysis does not follow the lock).
    qor::network::stun::message mChannelStun;
    qor::array<unsigned char> mChannelStunBytes QOR_GUARDED_BY(mLock);
    // Its transaction ids never leave the process.
    qor::random::uniform::generator mChannelStunIds QOR_GUARDED_BY(mLock);
    int64_t mIncomingPackets = 0;
    int64_t mOutgoingPackets = 0;
    uint32_t mDroppedBindingRequests = 0;
    uint32_t mDroppedForBuffer = 0;
};
} // namespace Rtp::Private

namespace qor::format
{
// "%{}" writes an interface state as its interface entry. A trait of the formatter, on any thread.
template <>
struct argument<Rtp::Private::UdpSocket::Interface>
{
    static void append(string& out, const Rtp::Private::UdpSocket::Interface& value, array_const_ref<char>)
    {
        value.entry.appendText(out);
    }
};
} // namespace qor::format

namespace Rtp::Bridge
{
// The seam of the platform's media sockets: what a platform socket factory is given, and the factory itself.
using UdpSocketKind = Private::UdpSocket::SocketKind;
using UdpSignallingChannel = Private::UdpSocket::SignallingChannel;
using PlatformUdpSocketFactory = Private::UdpSocket::PlatformSocketFactory;
} // namespace Rtp::Bridge
