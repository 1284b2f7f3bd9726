/*
 * Exercises the backend over real loopback sockets, with traffic in both directions at once and
 * then a teardown under load. A sender thread floods the backend's port, and CountingSink records
 * what arrives on the group's thread. The main thread sends to a second Peer, provokes a recovery
 * and destroys the backend before running the loop again. The sink is declared before the backend
 * so that it outlives it.
 */
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include "core/qor_message_loop.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Backend = Rtp::Private::UdpSocket::LowLatencyBackend;
using Kind = Rtp::Private::UdpSocket::SocketKind;

// A plain UDP socket on 127.0.0.1 that plays the peer.
class Peer
{
public:
    // Binds to port 0, so the system picks a free port, and getsockname then reads the choice back
    // into port.
    Peer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        // Limits each receive to five seconds, so a lost datagram fails the test instead of
        // hanging it.
        timeval wait{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Peer() { ::close(m_fd); }

    void sendTo(uint16_t to, const std::string& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Gives an empty string on a timeout or an error, as well as for an empty datagram.
    std::string receive() const
    {
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

    uint16_t port = 0;

private:
    int m_fd = -1;
};

// A port that was free a moment ago.
uint16_t freePort()
{
    // The port number is copied out before the probe's destructor closes the socket and frees the
    // port for the backend to bind.
    const Peer probe;
    return probe.port;
}

// Written to on the group's thread and read on the main thread, so each access to the fields takes
// the lock while datagrams may arrive. A write without a remote address still counts but leaves
// lastRemotePort as it was.
class CountingSink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address* remote, const void*,
                                  int size) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (remote)
            lastRemotePort = remote->port;
        bytes += size;
        ++count;
    }
    std::mutex lock;
    int count = 0;
    int bytes = 0;
    uint16_t lastRemotePort = 0;
};

qor::array<qor::network::interface_info> loopbackInterface()
{
    qor::network::interface_info entry;
    entry.name = "lo";
    entry.address = qor::test::loopback(0);
    entry.kind = qor::network::interface_kind::loopback;
    qor::array<qor::network::interface_info> list;
    list.push_back(entry);
    return list;
}

// Datagrams arrive on the group's thread while the loop's thread sends, and the backend goes while a
// recovery is queued and the peer keeps sending.
TEST(LowLatencyBackendConcurrency, ReceivesWhileSendingAndGoesWithARecoveryQueued)
{
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    CountingSink sink;
    const uint16_t port = freePort();
    // Starts at a value other than 0, so the check below passes only if the constructor has stored
    // its result here.
    int32_t failed = -1;
    qor::auto_ptr<Backend> backend(
        new Backend(*sockets, Kind::AudioRtp, loopbackInterface(), port, &sink, failed, "Test"));
    ASSERT_EQ(failed, 0);
    backend->udpSocketStart();

    const Peer peer;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            peer.sendTo(port, "media from the peer");
    });
    ASSERT_TRUE(qor::test::pump_until([&] {
        const std::lock_guard<std::mutex> guard(sink.lock);
        return sink.count >= 50;
    }));
    {
        const std::lock_guard<std::mutex> guard(sink.lock);
        EXPECT_EQ(sink.lastRemotePort, peer.port);
    }

    // A second socket keeps the backend's outgoing data apart from the flood that the first peer
    // sends.
    const Peer echo;
    const std::string out = "media to the peer";
    for (int i = 0; i < 20; ++i)
        backend->outgoingUdpDataSinkWrite(qor::test::loopback(port), qor::test::loopback(echo.port), out.data(),
                                          int(out.size()));
    // Twenty copies went out, and one arrival is enough, since UDP may drop some.
    EXPECT_EQ(echo.receive(), out);

    // A destination without an IP fails the socket, which queues a recovery.
    qor::network::address nowhere;
    nowhere.port = 9;
    backend->outgoingUdpDataSinkWrite(qor::test::loopback(port), nowhere, out.data(), int(out.size()));
    // The order matters: the backend goes first, and only then does the loop run for a while, so a
    // recovery still in the queue finds its backend gone. The sender keeps the datagrams coming
    // throughout.
    backend.reset();
    qor::message_loop::run_for(400);
    stop = true;
    sender.join();
}
} // namespace
