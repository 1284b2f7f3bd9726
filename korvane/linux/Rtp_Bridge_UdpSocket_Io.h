// What the media UDP sockets and their threads share: the bound addresses with their queues, the packet pool, the
// wake-up events, the thread records and the process's shared state.
#pragma once

#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread.h"
#include "core/qor_thread_check.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct sockaddr_in6;

namespace Rtp::Bridge::UdpIo
{
// The sockets' one family: an IPv4 address in its mapped form ::ffff:a.b.c.d, and back to IPv4 from that form.
void toSocketAddress(const qor::network::address& address, sockaddr_in6& out) noexcept;
qor::network::address fromSocketAddress(const sockaddr_in6& socketAddress) noexcept;

// A lock with its place in the unit's order sink < queue < pool < thread record: where locks nest, a thread takes
// them in that order only. The checked builds end the process on a lock taken out of order.
class RankedMutex
{
public:
    enum Rank : uint32_t
    {
        Sink = 1,
        Queue = 2,
        Pool = 4,
        Record = 8,
    };

    explicit RankedMutex(Rank rank) noexcept : mRank(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock()
    {
#if QOR_THREAD_CHECKS
        QOR_ASSERT(held() < mRank);
#endif
        mMutex.lock();
#if QOR_THREAD_CHECKS
        held() |= mRank;
#endif
    }
    void unlock() noexcept
    {
#if QOR_THREAD_CHECKS
        held() &= ~uint32_t(mRank);
#endif
        mMutex.unlock();
    }

private:
#if QOR_THREAD_CHECKS
    // The ranks the calling thread holds.
    static uint32_t& held() noexcept
    {
        thread_local uint32_t ranks = 0;
        return ranks;
    }
#endif

    std::mutex mMutex;
    const Rank mRank;
};

using Hold = std::lock_guard<RankedMutex>;

// One datagram; the buffer keeps its capacity while the packet goes round the pool.
struct Packet
{
    qor::network::address local;
    qor::network::address remote;
    qor::array<unsigned char> data;
    int32_t size = 0;
};

using PacketQueue = qor::ring_queue<qor::auto_ptr<Packet>>;

// The process's idle packets, at most `kept`, oldest first. Any thread.
class PacketPool
{
public:
    static constexpr int32_t kept = 64;

    qor::auto_ptr<Packet> take();
    void giveBack(qor::auto_ptr<Packet> packet) noexcept;

private:
    RankedMutex mLock{RankedMutex::Pool};
    PacketQueue mIdle;
};

// An automatic-reset event over an eventfd: a signal wakes the next wait, or the one in progress; signals while
// none waits fold into one. Any thread signals; one thread waits.
class WakeEvent
{
public:
    // A waiter blocks in `wait` on a blocking descriptor, or in epoll on a non-blocking one.
    explicit WakeEvent(bool blocking);
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent();

    void signal() noexcept;
    // Waits without time-out; the network thread waits in epoll instead, on `descriptor`.
    void wait() noexcept;
    // True, resetting the event, when it was signalled; `sleeping` marks the caller as about to block on the
    // descriptor, so that the next signal writes to it.
    bool consume(bool sleeping) noexcept;
    // After the descriptor woke the caller: it is reset and no longer counts as sleeping.
    void woken() noexcept;
    int descriptor() const noexcept { return mDescriptor; }

private:
    int mDescriptor;
    std::atomic<bool> mSignalled{false};
    std::atomic<bool> mSleeping{false};
};

class IncomingPacketDispatcherThread;

// One port bound on one local address: held by its socket object, the network thread and its dispatcher; the last
// holder closes the system socket and frees the queued packets.
class SocketInfo
{
public:
    SocketInfo(const IUdpSocket::LocalAddress& local, int descriptor, PacketPool& pool,
               IncomingPacketDispatcherThread& dispatcher, IIncomingUdpDataSink* sink) noexcept;
    SocketInfo(const SocketInfo&) = delete;
    SocketInfo& operator=(const SocketInfo&) = delete;
    ~SocketInfo();

    // Queues a copy for the network thread; any thread.
    void send(const qor::network::address& local, const qor::network::address& remote, const void* data, int size);
    // After it a delivery in progress has finished and none starts.
    void detach() noexcept;

    static constexpr int32_t incomingLimit = 128;

    const IUdpSocket::LocalAddress local;
    const int descriptor;
    PacketPool& pool;
    IncomingPacketDispatcherThread& dispatcher;
    // Guards the sink and every delivery to it.
    RankedMutex sinkLock{RankedMutex::Sink};
    // Guards both queues; the sink is written under both locks, so either reads it.
    RankedMutex queueLock{RankedMutex::Queue};
    // Null once its socket object is gone: detached.
    IIncomingUdpDataSink* sink;
    PacketQueue incoming;
    PacketQueue outgoing;
    // The network thread's own.
    uint64_t received = 0;
    uint64_t sent = 0;
};

// What the four threads share: the stop flag, the wake event, the sockets handed over and not yet taken, the thread.
// Started and stopped on the main thread.
class ThreadRecord
{
public:
    ThreadRecord(const char* name, bool blockingWait) : mWake(blockingWait), mName(name) {}
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    virtual ~ThreadRecord() = default;

    // Starts the thread unless it runs; a failed start is tried again at the next call.
    void ensureRunning();
    // Any thread.
    void handOver(qor::shared_ptr<SocketInfo> socket);
    void wake() noexcept { mWake.signal(); }
    // Ends the thread at once, unsent datagrams discarded with the references it holds, and waits for it.
    void stop();

protected:
    // The thread's body, at below-normal priority under its name.
    virtual void run() = 0;
    bool stopping() const noexcept { return mStop.load(std::memory_order_acquire); }
    // Moves the sockets handed over since the last call to the end of the list.
    void takeOver(qor::array<qor::shared_ptr<SocketInfo>>& working);

    WakeEvent mWake;

private:
    const char* mName;
    std::atomic<bool> mStop{false};
    RankedMutex mLock{RankedMutex::Record};
    qor::array<qor::shared_ptr<SocketInfo>> mPending;
    qor::thread::thread_handle mThread;
};

// Hands each socket's received datagrams to its sink, one per socket a pass, the sockets in turn.
class IncomingPacketDispatcherThread final : public ThreadRecord
{
public:
    explicit IncomingPacketDispatcherThread(const char* name) : ThreadRecord(name, true) {}

private:
    void run() override;
};

// Sends and receives for every started socket: one datagram each way per socket a pass, non-blocking, woken by the
// sockets' readiness through epoll and by its event.
class NetworkIoThread final : public ThreadRecord
{
public:
    explicit NetworkIoThread(const char* name) : ThreadRecord(name, false) {}

private:
    void run() override;
    void sendOne(SocketInfo& socket);
    // False when the socket had nothing to read.
    bool receiveOne(SocketInfo& socket);
};

// The process's one while media sockets exist. Main thread.
class SharedState
{
public:
    // Made with the first socket, over a snapshot of the interfaces; no thread starts yet.
    static SharedState& acquire();
    // The last release stops the threads (network, other, video, audio) and frees the state.
    void release();

    const qor::network::interface_snapshot& interfaces() const noexcept { return mInterfaces; }
    PacketPool& pool() noexcept { return mPool; }
    IncomingPacketDispatcherThread& dispatcherFor(UdpSocketKind kind) noexcept;
    NetworkIoThread& network() noexcept { return mNetwork; }

private:
    explicit SharedState(qor::network::interface_snapshot interfaces);
    ~SharedState();

    qor::thread::affinity mThread;
    int32_t mSockets = 0;
    qor::network::interface_snapshot mInterfaces;
    PacketPool mPool;
    IncomingPacketDispatcherThread mAudio{"MediaAudio"};
    IncomingPacketDispatcherThread mVideo{"MediaVideo"};
    IncomingPacketDispatcherThread mOther{"MediaOther"};
    NetworkIoThread mNetwork{"MediaNet"};
};

// One port on every bound address of the snapshot. Made, started and destroyed on the main thread; sends from any.
class UdpSocket final : public IUdpSocket
{
public:
    UdpSocket(UdpSocketKind kind, uint16_t port, IIncomingUdpDataSink* sink, int32_t& status);
    ~UdpSocket() override;

    void outgoingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address& remote,
                                  const void* data, int size) override;
    State udpSocketState() const override { return mState; }
    void udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification) override;
    void udpSocketCancelStateNotification() override { mNotifier.cancel(); }
    void udpSocketLocalAddresses(qor::array<LocalAddress>& out) const override;
    void udpSocketStart() override;

private:
    SharedState& mShared;
    State mState = State::Ready;
    qor::message::notifier mNotifier;
    IncomingPacketDispatcherThread& mDispatcher;
    // One per bound address, in snapshot order.
    qor::array<qor::shared_ptr<SocketInfo>> mSockets;
};
} // namespace Rtp::Bridge::UdpIo
