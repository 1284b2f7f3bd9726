// STUN servers as the tests run them on 127.0.0.1 (coturn, and a scripted responder that can answer as no
// real server would), and a plain UDP socket that asks them with the codec's messages.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "crypto/qor_random_uniform.h"
#include "protocols/qor_net_stun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace qor::test
{
// A request of the method with a fresh random transaction id and no attributes.
inline network::stun::message new_stun_message(network::stun::message_method method)
{
    namespace stun = network::stun;
    stun::message m;
    m.method = method;
    random::uniform::generator_ref generator;
    random::uniform::generator::fill(
        array_ref<unsigned char>(m.id.bytes + stun::transaction_id::cookie_size, stun::transaction_id::id_size),
        generator.get());
    return m;
}

// A Binding request with FINGERPRINT as the bytes of one datagram.
inline std::string binding_request_datagram()
{
    array<unsigned char> wire;
    new_stun_message(network::stun::message_method::binding).write_without_integrity(wire, true);
    return std::string(reinterpret_cast<const char*>(wire.data()), size_t(wire.size()));
}

// coturn in the foreground on {port}, relaying on {port2} alone, with its user database and pid file in the
// folder; the extra arguments follow (credentials, realm). Ready once it answers Binding.
inline peer::settings coturn_peer(const temp_folder& folder, const std::vector<std::string>& extra = {})
{
    peer::settings s{.command = {"turnserver", "-L", "127.0.0.1", "--listening-port", "{port}", "--min-port", "{port2}",
                                 "--max-port", "{port2}", "--no-tls", "--no-dtls", "--no-cli", "--userdb",
                                 folder.path("turn.db"), "--pidfile", folder.path("turn.pid"), "--log-file", "stdout"},
                     .package = "coturn",
                     .ports = 2,
                     .ready = peer::answers_udp(binding_request_datagram())};
    s.command.insert(s.command.end(), extra.begin(), extra.end());
    return s;
}

// qor_test_stun_responder.py with its JSON configuration, which names its sockets' ports as "{port}",
// "{port2}" and so on, `ports` of them. Ready once it has bound them all.
inline peer::settings stun_responder_peer(const std::string& configuration, int ports)
{
    return {.command = {python, "-u",
                        (std::filesystem::path(qor::test::repository_root()) / "qor/tests/qor_test_stun_responder.py")
                            .string(),
                        configuration},
            .package = "python3",
            .ports = ports,
            .ready = peer::prints("^ready")};
}

// A UDP socket on 127.0.0.1 connected to a server's port.
class stun_client
{
public:
    explicit stun_client(uint16_t server_port) : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(server_port);
        EXPECT_EQ(::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        EXPECT_EQ(::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
        m_port = ntohs(local.sin_port);
    }

    uint16_t port() const { return m_port; }

    // Sends the datagram and parses the answer, which must come within two seconds; the answer's text on
    // success.
    ::testing::AssertionResult exchange(const array<unsigned char>& datagram, network::stun::message& answer,
                                        array<unsigned char>& covered)
    {
        if (::send(m_socket.get(), datagram.data(), size_t(datagram.size()), 0) != ssize_t(datagram.size()))
            return ::testing::AssertionFailure() << "send failed";
        pollfd ready = {m_socket.get(), POLLIN, 0};
        if (::poll(&ready, 1, 2000) != 1)
            return ::testing::AssertionFailure() << "no answer";
        unsigned char buffer[2048];
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (got < 0)
            return ::testing::AssertionFailure() << "recv failed";
        const array_const_ref<unsigned char> wire(buffer, int32_t(got));
        if (!network::stun::looks_like_message(wire) || !answer.parse(covered, wire))
            return ::testing::AssertionFailure() << "the answer is no STUN message";
        const string text = answer.to_string();
        return ::testing::AssertionSuccess() << std::string(text.data(), size_t(text.size()));
    }

private:
    auto_generic_handle m_socket;
    uint16_t m_port = 0;
};
} // namespace qor::test
