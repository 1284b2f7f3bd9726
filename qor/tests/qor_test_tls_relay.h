// A relay on 127.0.0.1 that records a session between two peers, and the records of what it recorded.
#pragma once

#include "tls/qor_protocol_tls.h"

#include "qor_test_tls_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::test
{
// Sits between a client and a server on the loopback interface, forwards what each sends and keeps
// a copy per direction, which can then be cut into records. The constructor binds a port for the
// client to use, run() carries one session over it and fills a capture, and split_records() takes
// one direction of that capture. The same datagram choice must be given to the relay and to the
// splitting, as it decides both the socket type and the header layout.
inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of the type bound to a free port of 127.0.0.1 (listening for TCP).
inline int bound_socket(int type, uint16_t& port)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 1) != 0) || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        if (s >= 0)
            ::close(s);
        // On failure `port` is left as it was and no descriptor stays open; on success the caller
        // owns the socket.
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// Both directions as they passed the relay: stream chunks or datagrams.
struct capture
{
    // For a stream, an entry is whatever one recv returned, so records may span entries; for
    // datagrams, it is one datagram. The order between the two directions is not kept.
    std::vector<bytes> from_client;
    std::vector<bytes> from_server;
};

// Relays between a client that connects to the relay's port and the server, until both are quiet for a while
// or a side closes; what passes is captured.
class relay
{
public:
    explicit relay(bool datagram) : m_datagram(datagram)
    {
        // The socket is bound, and for TCP listening, before run() starts, so a client can connect
        // early and wait in the backlog. A failure shows up only in run().
        m_listener = bound_socket(datagram ? SOCK_DGRAM : SOCK_STREAM, m_port);
    }
    relay(const relay&) = delete;
    relay& operator=(const relay&) = delete;
    ~relay()
    {
        for (int s : {m_listener, m_client, m_server})
            if (s >= 0)
                ::close(s);
    }

    uint16_t port() const { return m_port; }

    ::testing::AssertionResult run(uint16_t server_port, capture& out)
    {
        if (m_listener < 0)
            return ::testing::AssertionFailure() << "no relay socket";
        m_server = ::socket(AF_INET, (m_datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(server_port);
        if (!m_datagram) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return ::testing::AssertionFailure() << "the client did not connect";
            m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        } else {
            m_client = m_listener;
            // With datagrams, the bound socket itself talks to the client. Clearing the listener
            // hands over ownership, so that the destructor does not close one descriptor twice.
            m_listener = -1;
        }
        // For a datagram socket, connect only fixes the peer address, so success here does not
        // show that a server is there.
        if (::connect(m_server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return ::testing::AssertionFailure() << "cannot reach the server";

        sockaddr_in client_address{};
        socklen_t client_size = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        bytes buffer(65536);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{m_client, POLLIN, 0}, {m_server, POLLIN, 0}};
            // Quiet for two seconds after the client's data ends the session.
            const int ready = ::poll(p, 2, 2000);
            if (ready <= 0)
                break;
            bool closed = false;
            for (int side = 0; side < 2; ++side) {
                if ((p[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                ssize_t n = 0;
                if (side == 0 && m_datagram) {
                    // recvfrom overwrites the size with the address's real length, so it is set
                    // again before each call. The address saved here is where the server's answers
                    // go.
                    client_size = sizeof client_address;
                    n = ::recvfrom(m_client, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&client_address), &client_size);
                } else {
                    n = ::recv(p[side].fd, buffer.data(), buffer.size(), 0);
                }
                // For a stream this is the end or an error. With datagrams it may also be an empty
                // one, which is neither captured nor forwarded.
                if (n <= 0) {
                    closed = true;
                    continue;
                }
                const bytes chunk(buffer.begin(), buffer.begin() + n);
                (side == 0 ? out.from_client : out.from_server).push_back(chunk);
                if (side == 0)
                    ::send(m_server, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                else if (m_datagram)
                    ::sendto(m_client, chunk.data(), chunk.size(), 0,
                             reinterpret_cast<const sockaddr*>(&client_address), client_size);
                else
                    ::send(m_client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            }
            // Checked after both sides were served, so data that the other side had ready in the
            // same pass is still relayed. Datagram sessions end only by quiet or the deadline.
            if (closed && !m_datagram)
                break;
        }
        // Success means that the relaying ran, not that anything was captured.
        return ::testing::AssertionSuccess();
    }

private:
    bool m_datagram;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_client = -1;
    int m_server = -1;
};

// One wire record as captured, with its header fields.
struct wire_record
{
    protocol::tls::content_type type;
    uint16_t epoch;
    bytes bytes_on_wire;

    bytes fragment(bool datagram) const
    {
        // Drops only the header; a protected record's fragment stays encrypted.
        return bytes(bytes_on_wire.begin() + (datagram ? 13 : 5), bytes_on_wire.end());
    }
};

inline std::vector<wire_record> split_records(const std::vector<bytes>& chunks, bool datagram)
{
    std::vector<wire_record> out;
    const size_t header = datagram ? 13 : 5;
    bytes stream;
    for (const bytes& chunk : chunks) {
        // A DTLS record never spans datagrams, so an incomplete rest is dropped here, while for
        // TLS it stays and the next chunk completes it.
        if (datagram)
            stream.clear();
        stream.insert(stream.end(), chunk.begin(), chunk.end());
        size_t at = 0;
        while (stream.size() - at >= header) {
            // The length is the header's last two bytes, big-endian, in both layouts: 01 02 means
            // 258 bytes after the header.
            const size_t length = size_t(stream[at + header - 2]) << 8 | stream[at + header - 1];
            if (stream.size() - at < header + length)
                break;
            // DTLS carries the epoch in bytes 3 and 4, after type and version; TLS has none, so 0
            // is stored.
            const uint16_t epoch = datagram ? uint16_t(stream[at + 3] << 8 | stream[at + 4]) : 0;
            out.push_back({protocol::tls::content_type(stream[at]), epoch,
                           bytes(stream.begin() + long(at), stream.begin() + long(at + header + length))});
            at += header + length;
        }
        // Removes the whole records just taken and keeps the unfinished tail. A tail left after
        // the last chunk is not reported.
        stream.erase(stream.begin(), stream.begin() + long(at));
    }
    return out;
}

inline std::string hex_text(const bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        // High digit first, two per byte, without separators: 0A FF becomes "0aff".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace qor::test
