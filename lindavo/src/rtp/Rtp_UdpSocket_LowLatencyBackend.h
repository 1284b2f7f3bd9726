// The media socket's backend over the platform's low-latency socket groups: one datagram socket per local
// interface, re-created when it fails.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "net/qor_net_low_latency_sockets.h"
#include "rtp/Rtp_BridgeUdpSocket.h"
#include "rtp/Rtp_UdpSocket.h"

#include <atomic>
#include <cstdint>

namespace Rtp::Private
{
// The media socket's backend over the low-latency socket groups: receives on the group's network thread, sends from any
// thread, set up on the engine's loop thread; the media socket owns it.
class UdpSocket::LowLatencyBackend final : public Bridge::IUdpSocket
{
public:
    // What `failed` reports: a socket bound, none bound, or every interface's port in use.
    enum : int32_t
    {
        Bound = 0,
        NoneBound = 1,
        PortInUse = 2,
    };

    // Binds the port on every interface, in order; the interfaces that fail are left out. The tag prefixes
    // the backend's log tag.
    LowLatencyBackend(qor::network::low_latency::communicator& sockets, SocketKind kind,
                      const qor::array<qor::network::interface_info>& interfaces, uint16_t port,
                      Bridge::IIncomingUdpDataSink* sink, int32_t& failed, qor::array_const_ref<char> tag);
    ~LowLatencyBackend() override;

    // Any thread; drops the datagram unless started and bound to the local address.
    void outgoingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address& remote,
                                  const void* data, int size) override;
    State udpSocketState() const override;
    void udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification) override;
    void udpSocketCancelStateNotification() override;
    void udpSocketLocalAddresses(qor::array<LocalAddress>& out) const override;
    void udpSocketStart() override;

    // The traffic class and the socket group of a kind.
    static int32_t trafficClass(SocketKind kind) noexcept;
    static qor::array_const_ref<char> groupName(SocketKind kind) noexcept;

private:
    struct SocketContext
    {
        qor::network::interface_info interface;
        qor::thread::mutex lock;
        // Null while closed and waiting for recovery.
        qor::network::low_latency::datagram_socket socket;
    };

    enum class LossState
    {
        NothingReceived,
        Receiving,
        Handled,
    };

    // What the network thread's callbacks and the posted messages share with the backend.
    struct SharedWithSocket
    {
        qor::thread::mutex lock;
        // The next three are null once the backend is being destroyed.
        Bridge::IIncomingUdpDataSink* sink = nullptr;
        qor::array<qor::auto_ptr<SocketContext>>* contexts = nullptr;
        LowLatencyBackend* backend = nullptr;
        qor::shared_ptr<qor::message::dispatcher::multi_thread_context> ownerDispatcher;
        qor::string origin;
        SocketKind kind = SocketKind::Other;
        // The network thread's only.
        uint64_t receivedPackets = 0;
        std::atomic<uint64_t> sentPackets{0};
        qor::thread::mutex lossLock;
        LossState loss = LossState::NothingReceived;
        int64_t lastReceive = 0;
        int64_t firstReceive = 0;
        // One datagram at a time, under the lock.
        unsigned char buffer[2048] = {};
    };

    static void socketFlagsChanged(const qor::shared_ptr<SharedWithSocket>& shared, int32_t index);
    // True when incoming media stopped suddenly while we kept sending.
    static bool lossDetected(SharedWithSocket& shared);
    static void noteReceived(SharedWithSocket& shared);
    static void closeAndScheduleRecovery(const qor::shared_ptr<SharedWithSocket>& shared, SocketContext& context);
    static uint32_t installCallback(const qor::shared_ptr<SharedWithSocket>& shared,
                                    qor::network::low_latency::datagram_socket& socket, int32_t index);
    qor::network::low_latency::datagram_socket listen(const SocketContext& context);
    qor::shared_ptr<SharedWithSocket> shared() const;
    void attemptSocketRecovery();
    void armRecovery();

    qor::network::low_latency::communicator& mSockets;
    mutable qor::thread::mutex mStateLock;
    State mState = State::Initializing;
    qor::message::notifier mStateNotifier;
    qor::array<qor::auto_ptr<SocketContext>> mContexts;
    mutable qor::thread::mutex mSharedLock;
    qor::shared_ptr<SharedWithSocket> mShared;
    qor::message::notifier mRecoveryNotifier;
    qor::string mGroupName;
    qor::network::low_latency::datagram_options mOptions;
};
} // namespace Rtp::Private
