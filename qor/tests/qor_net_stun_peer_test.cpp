// The STUN codec against a real STUN and TURN server on 127.0.0.1.
#include "protocols/qor_net_stun.h"

#include "core/qor_auto_ptr.h"
#include "crypto/qor_random_uniform.h"
#include "qor_test_capture.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;
using qor::array_const_ref;
using qor_test::std_text;

// The server's -r option, the requests and the integrity checks share this realm. It is part of
// the long-term key, so a different value in one place would make the signatures disagree.
const char realm[] = "example.test";

// A UDP socket on 127.0.0.1 connected to the server.
class client
{
public:
    // Connecting a UDP socket sends nothing, but it fixes the peer for send and recv and makes the
    // kernel choose the local address and port. That is why getsockname can read the port
    // afterwards. The checks are EXPECT because the ASSERT macros return from the function, which
    // a constructor does not allow.
    explicit client(uint16_t server_port) : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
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

    // Sends the datagram and parses the answer, which must come within two seconds.
    ::testing::AssertionResult exchange(const bytes& datagram, stun::message& answer, bytes& covered)
    {
        if (::send(m_socket.get(), datagram.data(), size_t(datagram.size()), 0) != ssize_t(datagram.size()))
            return ::testing::AssertionFailure() << "send failed";
        pollfd ready = {m_socket.get(), POLLIN, 0};
        // poll gives 1 when the socket is ready, 0 after the 2000 ms and -1 on failure; the last
        // two both count as no answer.
        if (::poll(&ready, 1, 2000) != 1)
            return ::testing::AssertionFailure() << "no answer";
        unsigned char buffer[2048];
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (got < 0)
            return ::testing::AssertionFailure() << "recv failed";
        const array_const_ref<unsigned char> wire(buffer, int32_t(got));
        // The cheap look at the bytes comes before the full parse. The parse also fills covered,
        // which check_integrity needs later together with the answer from the same exchange.
        if (!stun::looks_like_message(wire) || !answer.parse(covered, wire))
            return ::testing::AssertionFailure() << "the answer is no STUN message";
        return ::testing::AssertionSuccess() << std_text(answer.to_string());
    }

private:
    qor::auto_generic_handle m_socket;
    uint16_t m_port = 0;
};

// Fills the random part of the transaction id and skips the first cookie_size bytes, which keep
// what the message's constructor put there. The random id is what lets a test match an answer to
// its request.
stun::message new_message(stun::message_method method)
{
    stun::message m;
    m.method = method;
    qor::random::uniform::generator_ref generator;
    qor::random::uniform::generator::fill(
        qor::array_ref<unsigned char>(m.id.bytes + stun::transaction_id::cookie_size, stun::transaction_id::id_size),
        generator.get());
    return m;
}

// find_attribute reports a missing attribute as an offset equal to the size of the attribute
// bytes. The result is then an empty string, the same as for an attribute with empty text.
std::string text_value(const stun::message& m, stun::attribute_type type)
{
    const stun::attribute_ref at = m.find_attribute(type);
    qor::string out;
    if (at.offset != m.attributes.size())
        stun::read_text(m.attributes, at.value_offset(), at.length, out);
    return std_text(out);
}

// Gives 0 when the attribute cannot be read, which no expected code equals. Otherwise class and
// number are combined: class 4 with number 1 is 401.
uint32_t error_code(const stun::message& m)
{
    const stun::attribute_ref at = m.find_attribute(stun::attribute_type::error_code);
    stun::error_info error;
    return stun::read_error_info(m.attributes, at.value_offset(), at.length, error) ? error.code() : 0;
}

// An Allocate request for UDP, signed when a nonce is given.
bytes allocate(const std::string& nonce, const char* password)
{
    stun::message m = new_message(stun::message_method::allocate);
    qor::array<unsigned char>& a = m.attributes;
    stun::attribute_ref at = stun::begin_attribute(a, stun::attribute_type::requested_transport);
    // 17 is the IP protocol number of UDP.
    stun::set_requested_transport(a, at.value_offset(), at.length, 17);
    // The last argument is where the value starts: the attribute's offset plus its 4-byte header
    // of type and length.
    stun::finish_attribute(a, at, at.offset + 4);
    bytes out;
    // The first request of a client has no nonce yet, so it goes out unsigned and the password,
    // which may then be null, is not used.
    if (nonce.empty())
        return m.write_without_integrity(out, true);
    const std::pair<stun::attribute_type, std::string> texts[] = {
        {stun::attribute_type::username, "alice"},
        {stun::attribute_type::realm, realm},
        {stun::attribute_type::nonce, nonce},
    };
    for (const auto& [type, value] : texts) {
        at = stun::begin_attribute(a, type);
        // Taken before the text goes in, so it marks the start of the value, as offset + 4 does
        // above.
        const int32_t size = a.size();
        stun::set_text(a, at.value_offset(), at.length, array_const_ref<char>(value.data(), int32_t(value.size())));
        stun::finish_attribute(a, at, size);
    }
    // Signing comes last because the integrity value covers the attributes before it; user name,
    // realm and nonce have to be in place by now.
    return m.write_long_term(out, realm, "alice", password, true);
}

TEST(StunPeer, CoturnMapsOurAddressAndAllocatesWithLongTermCredentials)
{
    // Declared before the server so that it is destroyed after it: the server's database and pid
    // file live in this folder.
    qor::test::temp_folder folder;
    // The smallest and the largest relay port are both {port2}, which leaves the server a single
    // port for allocations. That is what makes the relayed port predictable in the check against
    // server.port(1). The readiness probe is a real Binding request, built once by the lambda that
    // is called on the spot, since a UDP server accepts no connection that could show it is up.
    qor::test::peer server({
        .command = {"turnserver",   "-L",
                    "127.0.0.1",    "--listening-port",
                    "{port}",       "--min-port",
                    "{port2}",      "--max-port",
                    "{port2}",      "--no-tls",
                    "--no-dtls",    "--no-cli",
                    "--userdb",     (folder / "turn.db").string(),
                    "--pidfile",    (folder / "turn.pid").string(),
                    "--log-file",   "stdout",
                    "-a",           "-u",
                    "alice:secret", "-r",
                    realm},
        .package = "coturn",
        .ports = 2,
        .ready = qor::test::peer::answers_udp([] {
            bytes probe;
            new_message(stun::message_method::binding).write_without_integrity(probe, true);
            return std::string(reinterpret_cast<const char*>(probe.data()), size_t(probe.size()));
        }()),
    });
    QOR_START_PEER(server);

    // Binding: the server sees our socket's own address and port.
    client binder(server.port());
    const stun::message binding = new_message(stun::message_method::binding);
    bytes request;
    binding.write_without_integrity(request, true);
    stun::message answer;
    bytes covered;
    ASSERT_TRUE(binder.exchange(request, answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::success);
    EXPECT_TRUE(answer.id == binding.id);
    const stun::attribute_ref mapped = answer.find_attribute(stun::attribute_type::xor_mapped_address);
    qor::network::address ours;
    ASSERT_TRUE(stun::address_attribute::read(answer.attributes, mapped.value_offset(), mapped.length, ours));
    // The attribute carries the address XORed with the magic cookie, and for IPv6 with the
    // transaction id too, so what read returns must be unmasked before it is compared.
    stun::address_attribute::unxor(ours, answer.id);
    EXPECT_EQ(ours.ipv4, 0x7F000001u);
    EXPECT_EQ(ours.port, binder.port());

    // The server's own client shows the same IP for its port.
    const qor::test::child_result shown = qor::test::run_child(
        {"timeout", "5", "turnutils_stunclient", "-p", std::to_string(server.port()), "127.0.0.1"}, folder);
    const std::string shown_as = "reflexive addr: ";
    const size_t at = shown.output.find(shown_as);
    ASSERT_NE(at, std::string::npos) << shown.output << shown.errors;
    const size_t ip = at + shown_as.size();
    EXPECT_EQ(shown.output.substr(ip, shown.output.find(':', ip) - ip), "127.0.0.1");

    // Allocate: 401 with realm and nonce, then success under the long-term key.
    client allocator(server.port());
    ASSERT_TRUE(allocator.exchange(allocate("", nullptr), answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::error);
    EXPECT_EQ(error_code(answer), 401u);
    EXPECT_EQ(text_value(answer, stun::attribute_type::realm), realm);
    const std::string nonce = text_value(answer, stun::attribute_type::nonce);
    ASSERT_FALSE(nonce.empty());
    // Sent from the same socket as the unsigned request, so the nonce comes back from the address
    // it was given to.
    ASSERT_TRUE(allocator.exchange(allocate(nonce, "secret"), answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::success) << std_text(answer.to_string());
    EXPECT_EQ(answer.method, stun::message_method::allocate);
    EXPECT_EQ(answer.check_integrity(covered, realm, "alice", "secret"), 1);
    // The same answer and covered bytes give 1 with the right password and 3 with a wrong one, so
    // the result does depend on the key.
    EXPECT_EQ(answer.check_integrity(covered, realm, "alice", "wrong"), 3);
    const stun::attribute_ref relayed = answer.find_attribute(stun::attribute_type::xor_relayed_address);
    qor::network::address relay;
    ASSERT_TRUE(stun::address_attribute::read(answer.attributes, relayed.value_offset(), relayed.length, relay));
    stun::address_attribute::unxor(relay, answer.id);
    EXPECT_EQ(relay.port, server.port(1));

    // A wrong password, from a socket that holds no allocation, draws 401 again.
    client intruder(server.port());
    ASSERT_TRUE(intruder.exchange(allocate("", nullptr), answer, covered));
    // A fresh nonce for this socket leaves the password as the one thing wrong; an old nonce could
    // draw a different error code.
    const std::string second_nonce = text_value(answer, stun::attribute_type::nonce);
    ASSERT_TRUE(intruder.exchange(allocate(second_nonce, "guess"), answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::error);
    EXPECT_EQ(error_code(answer), 401u);
}

TEST(StunPeer, TsharkFindsOurFingerprintsGood)
{
    qor::test::peer tshark({.command = {"tshark"}, .package = "tshark"});
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    stun::message m = new_message(stun::message_method::binding);
    std::vector<std::string> datagrams;
    // Copies the bytes into a string, so the one wire buffer can be cleared and filled again for
    // the next message.
    auto add = [&](const bytes& wire) {
        datagrams.emplace_back(reinterpret_cast<const char*>(wire.data()), size_t(wire.size()));
    };
    bytes wire;
    add(m.write_without_integrity(wire, true));
    wire.clear();
    add(m.write_short_term(wire, "password", true));
    // The same message is turned into an Allocate error for the third datagram, so the three cover
    // no integrity, a short-term key and a long-term key.
    m.kind = stun::message_class::error;
    m.method = stun::message_method::allocate;
    const stun::attribute_ref at = stun::begin_attribute(m.attributes, stun::attribute_type::error_code);
    stun::set_error_info(m.attributes, at.value_offset(), at.length,
                         stun::error_info{4, 1, qor::string("Unauthorized")});
    stun::finish_attribute(m.attributes, at, at.offset + 4);
    wire.clear();
    add(m.write_long_term(wire, realm, "alice", "secret", true));

    qor::test::temp_folder folder;
    // 3478 is the standard STUN port, by which tshark picks its STUN dissector for the packets.
    folder.write("stun.pcap", qor::test::udp_capture_file(datagrams, 3478));
    const qor::test::child_result result = qor::test::run_child(
        {"tshark", "-n", "-r", folder.path("stun.pcap"), "-T", "fields", "-e", "stun.att.crc32.status"}, folder);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // tshark prints one line for each packet, and 1 means a good checksum: three datagrams, three
    // lines.
    EXPECT_EQ(result.output, "1\n1\n1\n") << result.errors;
}
} // namespace
