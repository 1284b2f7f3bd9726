// Plain loopback sockets for the tests that relay or serve peers with system calls.
#pragma once

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::test
{
inline sockaddr_in loopback_sockaddr(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of the type bound to a free port of 127.0.0.1 (listening for TCP); -1 when that fails.
inline int bound_socket(int type, uint16_t& port)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_sockaddr(0);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 1) != 0) || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}
} // namespace qor::test
