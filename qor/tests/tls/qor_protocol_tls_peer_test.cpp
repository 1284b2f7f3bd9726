// Hello messages written and read by our formats, exchanged with openssl's test server on 127.0.0.1.
#include "tls/qor_protocol_tls.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace tls = qor::protocol::tls;
using bytes = std::vector<unsigned char>;

// Appends the low size bytes of value, most significant first, which is the network order:
// put(out, 0x0301, 2) appends 03 01. Higher bytes are dropped silently, so a length must fit the
// field it is written to.
void put(bytes& out, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One handshake message in one record: the TLS or the DTLS framing, first message of epoch 0.
bytes framed(const tls::client_hello& hello)
{
    // The body is written before any header because both headers carry lengths that depend on its
    // size.
    qor::array<unsigned char> body;
    hello.write(body);
    const bool datagram = hello.kind == tls::transport_kind::dtls;
    bytes message;
    put(message, uint8_t(tls::handshake_type::client_hello), 1);
    put(message, uint64_t(body.size()), 3);
    if (datagram) {
        // DTLS inserts a message sequence number, a fragment offset and a fragment length. Offset
        // 0 with a fragment length equal to the whole length marks a message sent in one piece,
        // and makes this header 12 bytes long instead of 4.
        put(message, 0, 2);
        put(message, 0, 3);
        put(message, uint64_t(body.size()), 3);
    }
    message.insert(message.end(), body.begin(), body.end());
    bytes record;
    put(record, uint8_t(tls::content_type::handshake), 1);
    // 0xFEFF is DTLS 1.0 and 0x0301 is TLS 1.0, in the record header only; the hello body carries
    // its own version.
    put(record, datagram ? 0xFEFF : 0x0301, 2);
    // Epoch in two bytes and record sequence number in six, all zero for the first record.
    if (datagram)
        put(record, 0, 8);
    put(record, message.size(), 2);
    record.insert(record.end(), message.begin(), message.end());
    return record;
}

// Returns a descriptor that the caller closes, or -1 with nothing left open. On a datagram socket
// connect only fixes the peer address, so success there does not show that a server is listening.
int connected_socket(int type, uint16_t port)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// What arrives within five seconds, one read; empty on a timeout or the end.
bytes receive(int s)
{
    pollfd p{s, POLLIN, 0};
    // poll gives 0 on a timeout and -1 on an error; both end here.
    if (::poll(&p, 1, 5000) != 1)
        return {};
    // No UDP datagram is larger than this, so one read cannot cut one short. On a stream the read
    // may return only part of a message.
    bytes in(65536);
    const ssize_t n = ::recv(s, in.data(), in.size(), 0);
    in.resize(n > 0 ? size_t(n) : 0);
    return in;
}

// The body of the first handshake message of the TLS records read from the stream, when it is complete.
bool first_handshake_body(const bytes& stream, bytes& body)
{
    // Payloads are joined across records first, since a handshake message may be spread over
    // several records and one record may hold several messages.
    bytes handshake;
    for (size_t at = 0; at + 5 <= stream.size();) {
        // Bytes 3 and 4 of the record header are the payload length, high byte first: 00 7A means
        // 122 bytes, so the next record starts 127 bytes further on.
        const size_t length = size_t(stream[at + 3]) << 8 | stream[at + 4];
        if (at + 5 + length > stream.size())
            break;
        // Records of other content types are stepped over without adding to the handshake bytes.
        if (stream[at] == uint8_t(tls::content_type::handshake))
            handshake.insert(handshake.end(), stream.begin() + long(at + 5), stream.begin() + long(at + 5 + length));
        at += 5 + length;
    }
    if (handshake.size() < 4)
        return false;
    // One type byte, then a 24-bit length: 02 00 00 4D announces 77 body bytes, so 81 must be
    // present. The type is not checked here, and body is assigned only on success.
    const size_t length = size_t(handshake[1]) << 16 | size_t(handshake[2]) << 8 | handshake[3];
    if (handshake.size() < 4 + length)
        return false;
    body.assign(handshake.begin() + 4, handshake.begin() + long(4 + length));
    return true;
}

TEST(TlsPeer, OpensslDecodesOurClientHelloAndWeReadItsServerHello)
{
    qor::test::openssl_server peer({"-trace"});
    QOR_REQUIRE_PEER_PROGRAM(peer.server);
    ASSERT_TRUE(peer.make_certificate());
    ASSERT_TRUE(peer.server.start());

    const tls::client_hello hello = qor::test::default_offer(tls::transport_kind::tls);
    // The counts pin the default offer, so a change to it shows here before anything is sent.
    ASSERT_EQ(hello.cipher_suites.size(), 24);
    ASSERT_EQ(hello.extensions.named_curves.size(), 7);
    const int s = connected_socket(SOCK_STREAM, peer.server.port());
    ASSERT_GE(s, 0);
    const bytes record = framed(hello);
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a SIGPIPE
    // that would end the test process.
    ASSERT_EQ(::send(s, record.data(), record.size(), MSG_NOSIGNAL), ssize_t(record.size()));
    bytes stream, body;
    // The stream is parsed again from its start after each read, so a record split between reads
    // needs no saved state. When nothing more arrives the loop ends with body still empty.
    while (!first_handshake_body(stream, body)) {
        const bytes more = receive(s);
        if (more.empty())
            break;
        stream.insert(stream.end(), more.begin(), more.end());
    }
    ::close(s);

    tls::server_hello answer;
    qor::array_const_ref<unsigned char> in(body.data(), int32_t(body.size()));
    ASSERT_TRUE(answer.read(in)) << peer.server.output();
    EXPECT_EQ(answer.server_version, tls::tls_1_2);
    EXPECT_NE(std::find(hello.cipher_suites.begin(), hello.cipher_suites.end(), answer.suite),
              hello.cipher_suites.end());
    EXPECT_FALSE(answer.extensions.ec_point_formats.empty());

    // The names looked for are openssl's own rendering of the hello, so finding them shows that it
    // parsed these extensions and their contents, beyond merely accepting the message.
    const std::string trace = peer.server.output();
    for (const char* decoded :
         {"extension_type=server_name(0)", "extension_type=supported_groups(10)", "extension_type=ec_point_formats(11)",
          "extension_type=signature_algorithms(13)", "localhost", "ecdsa_secp256r1_sha256", "rsa_pkcs1_sha1",
          "brainpoolP384r1 (27)", "ansiX962_compressed_prime"})
        EXPECT_NE(trace.find(decoded), std::string::npos) << decoded << "\n" << trace;
}

TEST(TlsPeer, OpensslAnswersOurDtlsClientHelloWithAHelloVerifyRequest)
{
    qor::test::openssl_server peer({"-trace", "-dtls1_2", "-listen"});
    QOR_REQUIRE_PEER_PROGRAM(peer.server);
    ASSERT_TRUE(peer.make_certificate());
    ASSERT_TRUE(peer.server.start());

    const int s = connected_socket(SOCK_DGRAM, peer.server.port());
    ASSERT_GE(s, 0);
    const bytes record = framed(qor::test::default_offer(tls::transport_kind::dtls));
    ASSERT_EQ(::send(s, record.data(), record.size(), 0), ssize_t(record.size()));
    // One read is enough because a datagram arrives whole. The hello is not sent again, so a
    // silent server shows up as an empty result in the size check.
    const bytes datagram = receive(s);
    ::close(s);

    // A 13-byte record header, then a 12-byte handshake header.
    ASSERT_GT(datagram.size(), 25u) << peer.server.output();
    EXPECT_EQ(datagram[0], uint8_t(tls::content_type::handshake));
    // Byte 13 is the first one after the record header, the handshake type; the body handed to
    // read starts at 13 + 12 = 25.
    EXPECT_EQ(datagram[13], uint8_t(tls::handshake_type::hello_verify_request));
    tls::hello_verify_request request;
    qor::array_const_ref<unsigned char> in(datagram.data() + 25, int32_t(datagram.size() - 25));
    ASSERT_TRUE(request.read(in));
    // Either version is accepted because a server may put DTLS 1.0 in this message whatever
    // version is negotiated later.
    EXPECT_TRUE(request.server_version == tls::dtls_1_0 || request.server_version == tls::dtls_1_2);
    EXPECT_FALSE(request.cookie.empty());
}
} // namespace
