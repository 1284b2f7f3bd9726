#include "Rtp_Bridge_UdpSocket_Io.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Rtp::Bridge::UdpIo
{
namespace
{
// The largest datagram delivered; a longer one is read whole and dropped.
constexpr int32_t datagramLimit = 2048;
constexpr int32_t loggedBytes = 64;
// Below the process's own priority, as far as the system allows.
constexpr int niceStep = 5;

// The first 100 packets of a direction on one address, then every 100th.
void logPacket(const char* format, const Packet& packet, uint64_t number)
{
    if (number > 100 && number % 100 != 0)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::string text;
        qor::format_append(text, format, packet.local, packet.remote, number, packet.size,
                           qor::array_const_ref<unsigned char>(packet.data.data(), std::min(packet.size, loggedBytes)));
        log.message(text);
    }
}
} // namespace

// The packet pool.

qor::auto_ptr<Packet> PacketPool::take()
{
    {
        const Hold hold(mLock);
        if (!mIdle.empty())
            return mIdle.take();
    }
    return qor::auto_ptr<Packet>(new Packet);
}

void PacketPool::giveBack(qor::auto_ptr<Packet> packet) noexcept
{
    const Hold hold(mLock);
    if (mIdle.size() < kept) {
        try {
            mIdle.push(std::move(packet));
        } catch (...) {
            // The ring could not grow: the packet is freed instead.
        }
    }
}

// The wake-up event.

WakeEvent::WakeEvent(bool blocking) : mDescriptor(::eventfd(0, EFD_CLOEXEC | (blocking ? 0 : EFD_NONBLOCK)))
{
    if (mDescriptor < 0)
        throw std::bad_alloc();
}

WakeEvent::~WakeEvent()
{
    ::close(mDescriptor);
}

void WakeEvent::signal() noexcept
{
    mSignalled.store(true);
    if (mSleeping.load()) {
        const uint64_t one = 1;
        (void)!::write(mDescriptor, &one, sizeof one);
    }
}

bool WakeEvent::consume(bool sleeping) noexcept
{
    if (sleeping)
        mSleeping.store(true);
    if (!mSignalled.exchange(false))
        return false;
    mSleeping.store(false);
    return true;
}

void WakeEvent::woken() noexcept
{
    uint64_t count = 0;
    (void)!::read(mDescriptor, &count, sizeof count);
    mSleeping.store(false);
    mSignalled.store(false);
}

void WakeEvent::wait() noexcept
{
    // A write left over from a signal that was consumed before the read wakes once for nothing.
    while (!consume(true)) {
        uint64_t count = 0;
        if (::read(mDescriptor, &count, sizeof count) < 0 && errno != EINTR)
            return;
        mSleeping.store(false);
    }
}

// The thread records.

void ThreadRecord::ensureRunning()
{
    if (mThread)
        return;
    mThread = qor::thread::try_begin([this] {
        pthread_setname_np(pthread_self(), mName);
        const id_t thread = id_t(::gettid());
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, thread);
        if (errno == 0)
            (void)::setpriority(PRIO_PROCESS, thread, std::min(current + niceStep, 19));
        run();
    });
}

void ThreadRecord::handOver(qor::shared_ptr<SocketInfo> socket)
{
    {
        const Hold hold(mLock);
        mPending.push_back(std::move(socket));
    }
    mWake.signal();
}

void ThreadRecord::takeOver(qor::array<qor::shared_ptr<SocketInfo>>& working)
{
    qor::array<qor::shared_ptr<SocketInfo>> taken;
    {
        const Hold hold(mLock);
        taken = std::move(mPending);
    }
    for (qor::shared_ptr<SocketInfo>& socket : taken)
        working.push_back(std::move(socket));
}

void ThreadRecord::stop()
{
    mStop.store(true, std::memory_order_release);
    mWake.signal();
    if (mThread)
        mThread.join();
    qor::array<qor::shared_ptr<SocketInfo>> pending;
    {
        const Hold hold(mLock);
        pending = std::move(mPending);
    }
}

// The dispatcher threads.

void IncomingPacketDispatcherThread::run()
{
    qor::array<qor::shared_ptr<SocketInfo>> working;
    for (;;) {
        mWake.wait();
        if (stopping())
            return;
        takeOver(working);
        for (int32_t i = working.size() - 1; i >= 0; --i) {
            SocketInfo& socket = *working[i];
            qor::auto_ptr<Packet> packet;
            {
                const Hold hold(socket.queueLock);
                if (!socket.incoming.empty())
                    packet = socket.incoming.take();
                if (!socket.incoming.empty())
                    mWake.signal();
            }
            bool detached = false;
            {
                const Hold hold(socket.sinkLock);
                detached = !socket.sink;
                if (!detached && packet)
                    socket.sink->incomingUdpDataSinkWrite(packet->local, &packet->remote, packet->data.data(),
                                                          packet->size);
            }
            if (packet)
                socket.pool.giveBack(std::move(packet));
            if (!detached)
                continue;
            {
                const Hold hold(socket.queueLock);
                while (!socket.incoming.empty())
                    socket.pool.giveBack(socket.incoming.take());
            }
            working.erase(i);
        }
    }
}

// The network thread.

void NetworkIoThread::sendOne(SocketInfo& socket)
{
    Packet* next = nullptr;
    {
        const Hold hold(socket.queueLock);
        if (socket.outgoing.empty())
            return;
        next = socket.outgoing.front().get();
    }
    // Only this thread takes packets out of the queue, so the oldest stays put while it is sent.
    sockaddr_in6 to;
    toSocketAddress(next->remote, to);
    if (::sendto(socket.descriptor, next->data.data(), size_t(next->size), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Sent, or refused for good: either way it counts and leaves the queue.
    logPacket("Sent RTP packet: %{} -> %{}, #%{d}, size: %{d}, %{encode:HEX}...", *next, ++socket.sent);
    qor::auto_ptr<Packet> done;
    {
        const Hold hold(socket.queueLock);
        done = socket.outgoing.take();
    }
    socket.pool.giveBack(std::move(done));
}

bool NetworkIoThread::receiveOne(SocketInfo& socket)
{
    qor::auto_ptr<Packet> packet = socket.pool.take();
    if (packet->data.size() < datagramLimit)
        packet->data.resize(datagramLimit);
    sockaddr_in6 from = {};
    socklen_t length = sizeof from;
    // With MSG_TRUNC a longer datagram reports its whole length, so that it is dropped rather than cut.
    const ssize_t received = ::recvfrom(socket.descriptor, packet->data.data(), datagramLimit, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &length);
    if (received <= 0 || received > datagramLimit) {
        socket.pool.giveBack(std::move(packet));
        return received != -1;
    }
    packet->size = int32_t(received);
    packet->local = socket.local.localAddress;
    packet->remote = fromSocketAddress(from);
    logPacket("Received RTP packet: %{} <- %{}, #%{d}, size: %{d}, %{encode:HEX}...", *packet, ++socket.received);
    qor::auto_ptr<Packet> dropped;
    {
        const Hold hold(socket.queueLock);
        socket.incoming.push(std::move(packet));
        if (socket.incoming.size() > SocketInfo::incomingLimit)
            dropped = socket.incoming.take();
    }
    if (dropped)
        socket.pool.giveBack(std::move(dropped));
    socket.dispatcher.wake();
    return true;
}

void NetworkIoThread::run()
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
        return;
    epoll_event wakeEntry = {};
    wakeEntry.events = EPOLLIN;
    wakeEntry.data.fd = mWake.descriptor();
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, mWake.descriptor(), &wakeEntry) != 0) {
        ::close(poller);
        return;
    }
    qor::array<qor::shared_ptr<SocketInfo>> working;
    for (;;) {
        if (!mWake.consume(true)) {
            epoll_event ready[16];
            (void)::epoll_wait(poller, ready, 16, -1);
            mWake.woken();
        }
        if (stopping())
            break;
        const int32_t known = working.size();
        takeOver(working);
        for (int32_t i = known; i < working.size(); ++i) {
            epoll_event entry = {};
            entry.events = EPOLLIN;
            entry.data.fd = working[i]->descriptor;
            (void)::epoll_ctl(poller, EPOLL_CTL_ADD, working[i]->descriptor, &entry);
        }
        for (int32_t i = working.size() - 1; i >= 0; --i) {
            SocketInfo& socket = *working[i];
            sendOne(socket);
            // A socket that had a datagram may hold more: the next pass follows without waiting in epoll.
            if (receiveOne(socket))
                mWake.signal();
            bool leaves = false;
            {
                const Hold hold(socket.queueLock);
                if (!socket.outgoing.empty())
                    mWake.signal();
                else
                    leaves = !socket.sink;
            }
            if (leaves) {
                (void)::epoll_ctl(poller, EPOLL_CTL_DEL, socket.descriptor, nullptr);
                working.erase(i);
            }
        }
    }
    ::close(poller);
}
} // namespace Rtp::Bridge::UdpIo
