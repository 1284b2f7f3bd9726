#include "Rtp/Rtp_Bridge_UdpSocket.h"

#include "Rtp_Bridge_UdpSocket_Io.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Rtp::Bridge::UdpIo
{
namespace
{
using Kind = UdpSocketKind;

SharedState* gShared = nullptr;
qor::shared_ptr<qor::network::interface_detector_base> gDetector;

bool isLinkLocalOrLoopback(const qor::network::address& ip) noexcept
{
    if (ip.ipv4 != 0)
        return (ip.ipv4 >> 24) == 127 || (ip.ipv4 >> 16) == 0xA9FE;
    const uint16_t* groups = ip.ipv6.groups;
    return ip.is_loopback() || (groups[0] == 0xFE80 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0);
}

// The descriptor of a non-blocking dual-stack UDP socket bound to the address, or -1; `inUse` tells a port held
// by another socket from every other failure.
int openBound(const qor::network::address& local, bool& inUse)
{
    inUse = false;
    const int descriptor = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (descriptor < 0)
        return -1;
    int on = 1;
    int off = 0;
    sockaddr_in6 bound;
    toSocketAddress(local, bound);
    if (::ioctl(descriptor, FIONBIO, &on) == 0 &&
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0)
            return descriptor;
        inUse = errno == EADDRINUSE;
    }
    ::close(descriptor);
    return -1;
}
} // namespace

void toSocketAddress(const qor::network::address& address, sockaddr_in6& out) noexcept
{
    out = {};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(address.port);
    const qor::network::ipv6_address ip =
        address.ipv4 != 0 ? qor::network::ipv6_address::make_mapped_ipv4(address.ipv4) : address.ipv6;
    for (int i = 0; i < 8; ++i) {
        out.sin6_addr.s6_addr[2 * i] = uint8_t(ip.groups[i] >> 8);
        out.sin6_addr.s6_addr[2 * i + 1] = uint8_t(ip.groups[i]);
    }
}

qor::network::address fromSocketAddress(const sockaddr_in6& socketAddress) noexcept
{
    qor::network::address out;
    for (int i = 0; i < 8; ++i)
        out.ipv6.groups[i] =
            uint16_t(socketAddress.sin6_addr.s6_addr[2 * i] << 8 | socketAddress.sin6_addr.s6_addr[2 * i + 1]);
    uint32_t ipv4 = 0;
    if (qor::network::ipv6_address::get_mapped_ipv4(out.ipv6, ipv4)) {
        out.ipv4 = ipv4;
        out.ipv6 = {};
    }
    out.port = ntohs(socketAddress.sin6_port);
    return out;
}

void filterInterfaces(qor::network::interface_snapshot& snapshot)
{
    qor::network::interface_snapshot kept;
    for (qor::network::interface_info& entry : snapshot)
        if (!isLinkLocalOrLoopback(entry.address))
            kept.push_back(std::move(entry));
    snapshot = std::move(kept);
}

void setInterfaceDetector(qor::shared_ptr<qor::network::interface_detector_base> detector)
{
    gDetector = std::move(detector);
}

void setUsedForMedia(bool used) noexcept
{
    setPlatformUdpSocketFactory(used ? &createUdpSocket : nullptr);
}

// The shared state.

SharedState::SharedState(qor::network::interface_snapshot interfaces) : mInterfaces(std::move(interfaces)) {}

SharedState::~SharedState() = default;

SharedState& SharedState::acquire()
{
    if (!gShared) {
        const qor::shared_ptr<qor::network::interface_detector_base> detector =
            gDetector ? gDetector : qor::network::make_platform_interface_detector();
        qor::network::interface_snapshot interfaces = detector->do_get_all_interfaces();
        filterInterfaces(interfaces);
        gShared = new SharedState(std::move(interfaces));
    }
    QOR_THREAD_CHECK(gShared->mThread.here(), "Rtp::Bridge::UdpIo::createUdpSocket", "the main thread");
    ++gShared->mSockets;
    return *gShared;
}

void SharedState::release()
{
    QOR_THREAD_CHECK(mThread.here(), "Rtp::Bridge::UdpIo::UdpSocket::~UdpSocket", "the main thread");
    if (--mSockets > 0)
        return;
    gShared = nullptr;
    mNetwork.stop();
    mOther.stop();
    mVideo.stop();
    mAudio.stop();
    delete this;
}

IncomingPacketDispatcherThread& SharedState::dispatcherFor(Kind kind) noexcept
{
    return kind == Kind::AudioRtp ? mAudio : kind == Kind::VideoRtp ? mVideo : mOther;
}

// One bound address.

SocketInfo::SocketInfo(const IUdpSocket::LocalAddress& address, int socket, PacketPool& packets,
                       IncomingPacketDispatcherThread& thread, IIncomingUdpDataSink* receiver) noexcept
    : local(address), descriptor(socket), pool(packets), dispatcher(thread), sink(receiver)
{
}

SocketInfo::~SocketInfo()
{
    ::close(descriptor);
}

void SocketInfo::send(const qor::network::address& from, const qor::network::address& to, const void* data, int size)
{
    qor::auto_ptr<Packet> packet = pool.take();
    packet->local = from;
    packet->remote = to;
    if (packet->data.size() < size)
        packet->data.resize(size);
    if (size > 0)
        std::memcpy(packet->data.data(), data, size_t(size));
    packet->size = size;
    const Hold hold(queueLock);
    outgoing.push(std::move(packet));
}

void SocketInfo::detach() noexcept
{
    const Hold delivering(sinkLock);
    const Hold queues(queueLock);
    sink = nullptr;
}

// The socket object.

UdpSocket::UdpSocket(Kind kind, uint16_t port, IIncomingUdpDataSink* sink, int32_t& status)
    : mShared(SharedState::acquire()), mDispatcher(mShared.dispatcherFor(kind))
{
    status = Created;
    qor::array<qor::shared_ptr<SocketInfo>> bound;
    for (const qor::network::interface_info& entry : mShared.interfaces()) {
        LocalAddress local;
        local.networkKind =
            entry.kind == qor::network::interface_kind::cellular ? NetworkType::ThreeG : NetworkType::Wifi;
        local.localAddress = entry.address;
        local.localAddress.port = port;
        local.interfaceName = entry.name;
        local.description = entry.name;
        bool inUse = false;
        const int descriptor = openBound(local.localAddress, inUse);
        if (descriptor >= 0) {
            bound.push_back(qor::make_shared<SocketInfo>(local, descriptor, mShared.pool(), mDispatcher, sink));
        } else if (inUse) {
            status = PortInUse;
            break;
        }
    }
    // No notification can be set up yet, so failing here posts nothing.
    if (bound.empty()) {
        if (status == Created)
            status = NoAddressBound;
        mState = State::Error;
    } else if (status == PortInUse) {
        mState = State::Error;
    } else {
        mSockets = std::move(bound);
    }
}

UdpSocket::~UdpSocket()
{
    for (const qor::shared_ptr<SocketInfo>& socket : mSockets)
        socket->detach();
    // The threads let go of detached sockets on their next pass; this one follows at once.
    if (!mSockets.empty()) {
        mSockets.clear();
        mDispatcher.wake();
        mShared.network().wake();
    }
    mNotifier.cancel();
    mShared.release();
}

void UdpSocket::outgoingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address& remote,
                                         const void* data, int size)
{
    if (size < 0)
        return;
    for (const qor::shared_ptr<SocketInfo>& socket : mSockets)
        if (socket->local.localAddress == local) {
            socket->send(local, remote, data, size);
            mShared.network().wake();
            return;
        }
}

void UdpSocket::udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification)
{
    mNotifier.set(std::move(notification));
}

void UdpSocket::udpSocketLocalAddresses(qor::array<LocalAddress>& out) const
{
    out.clear();
    for (const qor::shared_ptr<SocketInfo>& socket : mSockets)
        out.push_back(socket->local);
}

void UdpSocket::udpSocketStart()
{
    if (mState != State::Ready)
        return;
    if (!mSockets.empty()) {
        mDispatcher.ensureRunning();
        mShared.network().ensureRunning();
        for (const qor::shared_ptr<SocketInfo>& socket : mSockets) {
            mDispatcher.handOver(socket);
            mShared.network().handOver(socket);
        }
    }
    mState = State::Started;
    mNotifier.notify();
}

qor::auto_ptr<IUdpSocket> createUdpSocket(Kind kind, const UdpSignallingChannel&, uint16_t port,
                                          IIncomingUdpDataSink* sink, int32_t& status)
{
    qor::auto_ptr<IUdpSocket> socket(new UdpSocket(kind, port, sink, status));
    if (status != Created)
        socket.reset();
    return socket;
}
} // namespace Rtp::Bridge::UdpIo
