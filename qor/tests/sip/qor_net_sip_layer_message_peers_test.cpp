#include "qor_test_baresip.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sip_sofia.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using qor_test::sip::compare_with_sofia;
namespace message = qor::network::sip::layer::message;

// The test's UDP socket on 127.0.0.1 with a port of its own, to which the peers send.
class udp_listener
{
public:
    uint16_t port() const { return m_socket.port(); }

    void send(uint16_t port, const std::string& datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(m_socket.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The datagrams that arrive until `quiet` passes without one after the first, or `patience` without any.
    std::vector<std::string> receive(std::chrono::milliseconds patience, std::chrono::milliseconds quiet)
    {
        std::vector<std::string> datagrams;
        for (;;) {
            pollfd ready{m_socket.fd(), POLLIN, 0};
            if (::poll(&ready, 1, int((datagrams.empty() ? patience : quiet).count())) <= 0)
                return datagrams;
            std::string buffer(65536, '\0');
            const ssize_t n = ::recv(m_socket.fd(), buffer.data(), buffer.size(), 0);
            if (n > 0)
                datagrams.push_back(buffer.substr(0, size_t(n)));
        }
    }

private:
    qor::test::udp_loopback m_socket;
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
    qor::test::baresip_peer baresip;
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    const std::string dialled = baresip.command("dial", "sip:peer@127.0.0.1:" + std::to_string(target.port()));
    ASSERT_NE(dialled.find("\"ok\":true"), std::string::npos) << dialled;
    expect_parsed_and_agreed(target.receive(std::chrono::seconds(10), std::chrono::milliseconds(1200)));
}

// Answers 200 to a request that passes the default sanity checks, which answer a failing one themselves; an
// ACK, which gets no answer, is logged instead.
std::string sanity_config(const std::string& modules, uint16_t port)
{
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           std::to_string(port) + "\nmpath=\"" + modules +
           "\"\n"
           "loadmodule \"sl.so\"\nloadmodule \"sanity.so\"\nloadmodule \"xlog.so\"\n"
           "request_route {\n"
           "    if (!sanity_check()) { xlog(\"L_NOTICE\", \"refused by the sanity checks\\n\"); exit; }\n"
           "    if (method == \"ACK\") { xlog(\"L_NOTICE\", \"sane ACK\\n\"); exit; }\n"
           "    sl_send_reply(\"200\", \"OK\");\n"
           "}\n";
}

// The request with its top Via pointing at the test's socket, so that kamailio answers there.
std::string addressed_to(qor::xml::tree request, uint16_t port)
{
    qor::xml::tree& via = request["Headers"]["Via-List"]["Via"];
    via.attributes["host"] = "127.0.0.1";
    via.attributes["port"] = qor::array_const_ref<char>(std::to_string(port).c_str());
    via["Params"].attributes["rport"] = "";
    return qor_test::sip::written(request);
}

// Written requests sent over UDP pass kamailio's sanity checks: the corpus requests, the valid requests of
// RFC 4475 and an ACK of our builder. Two requests that its checks refuse show that they run.
TEST(SipPeers, KamailioSanityCheckPassesEveryWrittenRequest)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "sanity.so");
    ASSERT_FALSE(modules.empty());
    folder.write("kamailio.cfg", sanity_config(modules, kamailio.port()));
    ASSERT_TRUE(kamailio.start());

    udp_listener socket;
    ASSERT_NE(socket.port(), 0);
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<std::filesystem::path> files = qor_test::sip::data_files("", ".sip");
    // Not intmeth and esc02: kamailio's own reader refuses token characters ("%", "`", ...) in their header
    // names.
    for (const char* name :
         {"wsinv", "esc01", "escnull", "lwsdisp", "longreq", "dblreq", "semiuri", "transports", "mpart01"})
        files.push_back(qor_test::sip::data_path("rfc4475/" + std::string(name) + ".dat"));
    qor::auto_ptr<qor::xml::tree> invite;
    for (const auto& file : files) {
        auto tree = qor_test::sip::parse_datagram(qor::test::read_file(file));
        if (!tree || tree->name != "Request")
            continue;
        if (!invite && tree->attributes.get("method").value == "INVITE")
            invite = tree->clone();
        requests.emplace_back(file.filename().string(), addressed_to(*tree, socket.port()));
    }
    ASSERT_GE(requests.size(), 16u);
    ASSERT_TRUE(invite);
    for (const auto& [name, wire] : requests) {
        SCOPED_TRACE(name + "\n" + wire);
        socket.send(kamailio.port(), wire);
        const std::vector<std::string> answers = socket.receive(std::chrono::seconds(5), std::chrono::milliseconds(50));
        ASSERT_EQ(answers.size(), 1u);
        const auto answer = qor_test::sip::parse_datagram(answers[0]);
        ASSERT_TRUE(answer) << answers[0];
        EXPECT_EQ(std::string(answer->attributes.get("code").value.data()), "200") << answers[0];
    }

    // An ACK gets no answer: kamailio logs that it passed.
    invite->attributes["transport"] = "udp";
    auto ack = message::create_ack(*invite, *message::create_response("486", "Busy Here", *invite));
    socket.send(kamailio.port(), addressed_to(*ack, socket.port()));

    for (const auto& [name, code] : {std::pair{"bext01", "420"}, std::pair{"mismatch01", "400"}}) {
        SCOPED_TRACE(name);
        const auto tree = qor_test::sip::parse_datagram(
            qor::test::read_file(qor_test::sip::data_path("rfc4475/" + std::string(name) + ".dat")));
        ASSERT_TRUE(tree);
        socket.send(kamailio.port(), addressed_to(*tree, socket.port()));
        const std::vector<std::string> answers = socket.receive(std::chrono::seconds(5), std::chrono::milliseconds(50));
        ASSERT_EQ(answers.size(), 1u);
        const auto answer = qor_test::sip::parse_datagram(answers[0]);
        ASSERT_TRUE(answer) << answers[0];
        EXPECT_EQ(std::string(answer->attributes.get("code").value.data()), code) << answers[0];
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kamailio.output().find("sane ACK") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kamailio.output().find("sane ACK"), std::string::npos) << kamailio.output();
}
} // namespace
