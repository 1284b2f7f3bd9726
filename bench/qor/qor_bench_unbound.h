// A local unbound for the benchmarks that resolve names: the caller's zones on a free loopback port, ready
// once it answers an A query for the probe name; and the loopback binding of their own sockets.
#pragma once

#include "net/qor_net_communicator2.h"

#include "qor_test_child.h"
#include "qor_test_dns.h"
#include "qor_test_folder.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qor_bench
{
// Binds the socket to 127.0.0.1 on a port the system picks, and returns the port.
inline uint16_t bind_loopback(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

class unbound
{
public:
    // The zones are unbound's "local-zone" and "local-data" lines of the server section.
    unbound(const std::string& zones, const std::string& probe_name)
    {
        port = free_udp_port();
        folder.write("unbound.conf",
                     "server:\n  interface: 127.0.0.1\n  port: " + std::to_string(port) +
                         "\n  do-daemonize: no\n  use-syslog: no\n  username: \"\"\n  chroot: \"\"\n"
                         "  pidfile: \"\"\n  directory: \"" +
                         folder.path("") +
                         "\"\n  do-ip6: no\n  do-tcp: no\n  module-config: \"iterator\"\n  num-threads: 1\n"
                         "  access-control: 127.0.0.0/8 allow\n  ratelimit: 0\n"
                         "  ip-ratelimit: 0\n  so-rcvbuf: 4m\n  so-sndbuf: 4m\n" +
                         zones + "remote-control:\n  control-enable: no\n");
        qor::test::child_streams streams;
        streams.output = folder.path("unbound.log");
        streams.errors_to_output = true;
        pid = qor::test::start_program({"unbound", "-d", "-c", folder.path("unbound.conf")}, streams);
        for (int i = 0; i < 250 && !ready; ++i) {
            ready = answers(probe_name);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    unbound(const unbound&) = delete;
    unbound& operator=(const unbound&) = delete;
    ~unbound()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            qor::test::wait_program(pid);
        }
    }

    // The communicator's DNS client asks this server.
    void serve(qor::network::communicator2& comm) const
    {
        qor::network::address a;
        a.ipv4 = 0x7F000001;
        a.port = port;
        comm.set_dns_servers(qor::array<qor::network::address>{a});
    }

    // A port that was free a moment ago.
    static uint16_t free_udp_port()
    {
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        const uint16_t free = bind_loopback(probe);
        ::close(probe);
        return free;
    }

    qor::test::temp_folder folder;
    uint16_t port = 0;
    pid_t pid = 0;
    // False when it never answered: its rounds would measure time-outs, not lookups.
    bool ready = false;

private:
    bool answers(const std::string& name) const
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        const timeval wait{0, 100'000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const std::string q = qor_test::dns_wire::query(name, 1, 1);
        ::sendto(s, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        char buffer[512];
        const bool ok = ::recv(s, buffer, sizeof buffer, 0) > 0;
        ::close(s);
        return ok;
    }
};
} // namespace qor_bench
