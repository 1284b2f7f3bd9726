#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sip_sofia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor_test::sip::compare_with_sofia;

// The test's UDP socket on 127.0.0.1 with a port of its own, to which the peers send.
class udp_listener
{
public:
    udp_listener() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    udp_listener(const udp_listener&) = delete;
    udp_listener& operator=(const udp_listener&) = delete;
    ~udp_listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    uint16_t port() const { return m_port; }

    // The datagrams that arrive until `quiet` passes without one after the first, or `patience` without any.
    std::vector<std::string> receive(std::chrono::milliseconds patience, std::chrono::milliseconds quiet)
    {
        std::vector<std::string> datagrams;
        for (;;) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, int((datagrams.empty() ? patience : quiet).count())) <= 0)
                return datagrams;
            std::string buffer(65536, '\0');
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                datagrams.push_back(buffer.substr(0, size_t(n)));
        }
    }

private:
    int m_fd;
    uint16_t m_port = 0;
};

// Each datagram is one message that both parsers accept and agree on.
void expect_parsed_and_agreed(const std::vector<std::string>& datagrams)
{
    ASSERT_FALSE(datagrams.empty()) << "the peer sent nothing";
    for (const std::string& datagram : datagrams) {
        SCOPED_TRACE(datagram);
        const auto result = compare_with_sofia(datagram);
        EXPECT_TRUE(result.ours);
        EXPECT_TRUE(result.theirs);
        EXPECT_EQ(result.differences, std::vector<std::string>{});
    }
}

TEST(SipPeers, SippUacInvitesParseAndAgreeWithTheComparisonParser)
{
    udp_listener target;
    ASSERT_NE(target.port(), 0);
    // Two ports of its own: SIP and the control port, which would otherwise be 8888 for every instance.
    qor::test::peer sipp({.command = {"sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(target.port()), "-i",
                                      "127.0.0.1", "-p", "{port}", "-cp", "{port2}", "-m", "1", "-nostdin"},
                          .package = "sip-tester",
                          .ports = 2,
                          .ready = qor::test::peer::at_once()});
    QOR_START_PEER(sipp);
    // Unanswered, sipp retransmits its INVITE: the first and a retransmission or two.
    expect_parsed_and_agreed(target.receive(std::chrono::seconds(10), std::chrono::milliseconds(1200)));
}

TEST(SipPeers, BaresipDialsAndItsInviteParsesAndAgrees)
{
    udp_listener target;
    ASSERT_NE(target.port(), 0);
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer baresip({.command = {"baresip", "-f", folder.root().string(), "-e",
                                         "/dial sip:peer@127.0.0.1:" + std::to_string(target.port()), "-t", "10"},
                             .package = "baresip-core",
                             .ready = qor::test::peer::at_once()});
    QOR_REQUIRE_PEER_PROGRAM(baresip);
    // The modules' folder as the package installs it. The account module reads the accounts file, the menu
    // module runs "/dial"; there is no audio device module.
    const qor::test::child_result listing = qor::test::run_child({"dpkg", "-L", "baresip-core"}, folder);
    const size_t g711 = listing.output.find("/g711.so\n");
    ASSERT_NE(g711, std::string::npos) << listing.output;
    const size_t line = listing.output.rfind('\n', g711) + 1;
    const std::string modules = listing.output.substr(line, g711 - line);
    folder.write("config", "sip_listen 127.0.0.1:" + std::to_string(baresip.port()) + "\nmodule_path " + modules +
                               "\nmodule g711.so\nmodule_app account.so\nmodule_app menu.so\n");
    folder.write("accounts", "<sip:test@127.0.0.1:" + std::to_string(baresip.port()) + ">;regint=0\n");
    ASSERT_TRUE(baresip.start());
    expect_parsed_and_agreed(target.receive(std::chrono::seconds(10), std::chrono::milliseconds(1200)));
}
} // namespace
