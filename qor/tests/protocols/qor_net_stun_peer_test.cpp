// The STUN codec against a real STUN and TURN server on 127.0.0.1.
#include "protocols/qor_net_stun.h"

#include "qor_test_capture.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;
using qor::array_const_ref;
using qor_test::std_text;

const char realm[] = "example.test";

using client = qor::test::stun_client;
using qor::test::new_stun_message;

// A missing attribute gives an empty text, the same as an empty value. The Allocate test asserts
// that the nonce is not empty, since allocate() would otherwise send an unsigned request again.
std::string text_value(const stun::message& m, stun::attribute_type type)
{
    const stun::attribute_ref at = m.find_attribute(type);
    qor::string out;
    if (at.offset != m.attributes.size())
        stun::read_text(m.attributes, at.value_offset(), at.length, out);
    return std_text(out);
}

// 0 stands for an attribute that is missing or cannot be read; code() joins class and number, as 4
// and 1 to 401.
uint32_t error_code(const stun::message& m)
{
    const stun::attribute_ref at = m.find_attribute(stun::attribute_type::error_code);
    stun::error_info error;
    return stun::read_error_info(m.attributes, at.value_offset(), at.length, error) ? error.code() : 0;
}

// An Allocate request for UDP, signed when a nonce is given.
bytes allocate(const std::string& nonce, const char* password)
{
    stun::message m = new_stun_message(stun::message_method::allocate);
    qor::array<unsigned char>& a = m.attributes;
    stun::attribute_ref at = stun::begin_attribute(a, stun::attribute_type::requested_transport);
    stun::set_requested_transport(a, at.value_offset(), at.length, 17);
    stun::finish_attribute(a, at, at.offset + 4);
    bytes out;
    // The first request of an exchange carries no credentials, because realm and nonce come only
    // with the server's 401. The password is not read on this path and may be null.
    if (nonce.empty())
        return m.write_without_integrity(out, true);
    const std::pair<stun::attribute_type, std::string> texts[] = {
        {stun::attribute_type::username, "alice"},
        {stun::attribute_type::realm, realm},
        {stun::attribute_type::nonce, nonce},
    };
    for (const auto& [type, value] : texts) {
        at = stun::begin_attribute(a, type);
        // Taken after the header is in and before the value goes in: finish_attribute needs this
        // size to set the length and padding. For a new attribute it equals at.offset + 4, as used
        // above.
        const int32_t size = a.size();
        stun::set_text(a, at.value_offset(), at.length, array_const_ref<char>(value.data(), int32_t(value.size())));
        stun::finish_attribute(a, at, size);
    }
    return m.write_long_term(out, realm, "alice", password, true);
}

TEST(StunPeer, CoturnMapsOurAddressAndAllocatesWithLongTermCredentials)
{
    qor::test::temp_folder folder;
    // -a turns on long-term credentials, -u and -r give user and realm. The folder is declared
    // before the server and so is destroyed after it.
    qor::test::peer server(qor::test::coturn_peer(folder, {"-a", "-u", "alice:secret", "-r", realm}));
    QOR_START_PEER(server);

    // Binding: the server sees our socket's own address and port.
    client binder(server.port());
    const stun::message binding = new_stun_message(stun::message_method::binding);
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
    // Sent from the same socket that drew the nonce. exchange fills answer and covered together,
    // and the integrity checks below need both from the same datagram.
    ASSERT_TRUE(allocator.exchange(allocate(nonce, "secret"), answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::success) << std_text(answer.to_string());
    EXPECT_EQ(answer.method, stun::message_method::allocate);
    EXPECT_EQ(answer.check_integrity(covered, realm, "alice", "secret"), 1);
    EXPECT_EQ(answer.check_integrity(covered, realm, "alice", "wrong"), 3);
    const stun::attribute_ref relayed = answer.find_attribute(stun::attribute_type::xor_relayed_address);
    qor::network::address relay;
    ASSERT_TRUE(stun::address_attribute::read(answer.attributes, relayed.value_offset(), relayed.length, relay));
    stun::address_attribute::unxor(relay, answer.id);
    EXPECT_EQ(relay.port, server.port(1));

    // A wrong password, from a socket that holds no allocation, draws 401 again.
    client intruder(server.port());
    // Fetches a nonce of its own first, so that the 401 below is due to the password and not to a
    // missing or foreign nonce.
    ASSERT_TRUE(intruder.exchange(allocate("", nullptr), answer, covered));
    const std::string second_nonce = text_value(answer, stun::attribute_type::nonce);
    ASSERT_TRUE(intruder.exchange(allocate(second_nonce, "guess"), answer, covered));
    EXPECT_EQ(answer.kind, stun::message_class::error);
    EXPECT_EQ(error_code(answer), 401u);
}

TEST(StunPeer, TsharkFindsOurFingerprintsGood)
{
    // This object serves only to check that the program is there; the run itself goes through
    // run_child.
    qor::test::peer tshark({.command = {"tshark"}, .package = "tshark"});
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    stun::message m = new_stun_message(stun::message_method::binding);
    std::vector<std::string> datagrams;
    // Copies the bytes into a string, so wire can be cleared and filled again. Without clear() the
    // writer would append the next message to the last one.
    auto add = [&](const bytes& wire) {
        datagrams.emplace_back(reinterpret_cast<const char*>(wire.data()), size_t(wire.size()));
    };
    bytes wire;
    add(m.write_without_integrity(wire, true));
    wire.clear();
    add(m.write_short_term(wire, "password", true));
    // From here the same record is a 401 answer to an Allocate, built from error class 4 and
    // number 1.
    m.kind = stun::message_class::error;
    m.method = stun::message_method::allocate;
    const stun::attribute_ref at = stun::begin_attribute(m.attributes, stun::attribute_type::error_code);
    stun::set_error_info(m.attributes, at.value_offset(), at.length,
                         stun::error_info{4, 1, qor::string("Unauthorized")});
    stun::finish_attribute(m.attributes, at, at.offset + 4);
    wire.clear();
    add(m.write_long_term(wire, realm, "alice", "secret", true));

    qor::test::temp_folder folder;
    // 3478 is the registered STUN port, by which tshark chooses its STUN decoder.
    folder.write("stun.pcap", qor::test::udp_capture_file(datagrams, 3478));
    const qor::test::child_result result = qor::test::run_child(
        {"tshark", "-n", "-r", folder.path("stun.pcap"), "-T", "fields", "-e", "stun.att.crc32.status"}, folder);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // One line for each datagram, in order; tshark prints 1 for a checksum it finds good. The
    // three cover no integrity, short-term and long-term.
    EXPECT_EQ(result.output, "1\n1\n1\n") << result.errors;
}
} // namespace
