// The hand-written epoll loop that socket benchmarks measure beside, with its bound loopback sockets.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::bench
{
// A UDP socket bound to an ephemeral port of 127.0.0.1.
inline int bound_udp_socket(int extra_type)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | extra_type, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return s;
}

// Reads back from the kernel the port that bind chose; the port and address in the result are in
// network byte order.
inline sockaddr_in address_of(int s)
{
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return a;
}

// The hand-written comparison: one thread, one epoll set, edge-triggered sockets and a stop eventfd.
class plain_epoll_loop
{
public:
    plain_epoll_loop(int socket_count, std::function<void(int, char*, ssize_t, sockaddr_in&)> received)
        : m_received(std::move(received))
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = m_stop;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stop, &e);
        for (int i = 0; i < socket_count; ++i) {
            const int s = bound_udp_socket(SOCK_NONBLOCK);
            e.events = EPOLLIN | EPOLLET;
            e.data.fd = s;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, s, &e);
            m_sockets.push_back(s);
        }
        // Started last, because run() reads the descriptors without a lock and they must be set
        // and registered by then.
        m_thread = std::thread([this] { run(); });
    }
    // The eventfd write wakes the wait that has no timeout. The join comes before the closes, so
    // the loop cannot touch a closed descriptor or a reused number.
    ~plain_epoll_loop()
    {
        const uint64_t one = 1;
        (void)::write(m_stop, &one, sizeof one);
        m_thread.join();
        for (int s : m_sockets)
            ::close(s);
        ::close(m_stop);
        ::close(m_epoll);
    }

    sockaddr_in address(int i) const { return address_of(m_sockets[size_t(i)]); }

private:
    void run()
    {
        epoll_event events[64];
        char buffer[256];
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                const int s = events[i].data.fd;
                // Stopping drops the rest of this batch, and datagrams still queued are never
                // delivered.
                if (s == m_stop)
                    return;
                // An edge-triggered socket is reported again only when something new arrives, so
                // it is read until recvfrom fails, normally because the queue is empty. Leaving
                // earlier could strand datagrams.
                for (;;) {
                    sockaddr_in from = {};
                    socklen_t length = sizeof from;
                    const ssize_t got =
                        ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                    // Zero is an empty datagram, not an end of stream, and is passed on like the
                    // others.
                    if (got < 0)
                        break;
                    // Runs on the loop's thread. The buffer is reused by the next read, and a
                    // datagram over 256 bytes arrives cut to 256.
                    m_received(s, buffer, got, from);
                }
            }
        }
    }

    std::function<void(int, char*, ssize_t, sockaddr_in&)> m_received;
    int m_epoll = -1;
    int m_stop = -1;
    std::vector<int> m_sockets;
    std::thread m_thread;
};
} // namespace qor::bench
