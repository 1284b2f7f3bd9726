// Recorded sessions between openssl's client and server, relayed by the test: from the randoms and the
// logged master secret our connection states open every record of both directions, and where protection is
// deterministic they protect the plaintext again to the very bytes on the wire.
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_record.h"

#include "qor_test_folder.h"
#include "qor_test_netns.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls_record.h"
#include "qor_test_tls_relay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::bytes;
using qor::test::hex_bytes;
using qor::test::to_array;
using qor::test::to_bytes;
using ct = tls::content_type;
using qor::test::capture;
using qor::test::hex_text;
using qor::test::relay;
using qor::test::split_records;
using qor::test::wire_record;

// One openssl session. The cipher and version option go to both the server and the client, so a
// row leaves them no choice and the states must cope with exactly that suite.
struct session_row
{
    // Becomes the last part of the gtest name through the generator at the end of the
    // instantiation, so it has to be unique in the list and made of letters, digits and
    // underscores.
    const char* name;
    // openssl's cipher name and version option.
    const char* cipher;
    const char* version_option;
    // Has to agree with the version option. It picks the relay's transport, the record parser, the
    // text the client sends and whether the server answers at all.
    bool datagram;
};

// gtest prints a failing parameter through this operator; without it the row would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const session_row& row)
{
    return out << row.name;
}

class TlsRecordInteropPeers : public ::testing::TestWithParam<session_row>
{};

// Each record of the session opens with the states made from its randoms and the logged master secret: the
// client's application data to what it sent, the server's to a text that starts with the reply.
void expect_session_opens(const capture& captured, bool dtls, const std::string& keys, const std::string& sent,
                          const std::string& reply)
{
    // The records of both directions are split first, because the parameters need data from each
    // side: the client's random from one and the server's random, suite and version from the
    // other.
    const tls::transport_kind kind = dtls ? tls::transport_kind::dtls : tls::transport_kind::tls;
    const std::vector<wire_record> from_client = split_records(captured.from_client, dtls);
    const std::vector<wire_record> from_server = split_records(captured.from_server, dtls);
    // A TLS handshake message starts with a type byte and a three-byte length. DTLS adds a message
    // sequence (2), a fragment offset (3) and a fragment length (3), which makes 12.
    const size_t handshake_header = dtls ? 12 : 4;

    // The randoms of the last ClientHello and of the ServerHello, the suite and the version.
    tls::security_parameters parameters;
    tls::protocol_version version{};
    // Stays 0 when no ServerHello is found, which the assertion after the two loops turns into a
    // failure.
    tls::cipher_suite suite = 0;
    for (const wire_record& r : from_client) {
        // A stream's records after its ChangeCipherSpec are protected, whatever their first byte.
        if (r.type == ct::change_cipher_spec)
            break;
        const bytes f = r.fragment(dtls);
        // Type 1 is the ClientHello. Its body starts with the version (2) and the random (32), so
        // on a stream the random is bytes 6 to 37 of the fragment. There is no break after the
        // copy, so a ClientHello repeated after a DTLS cookie request overwrites the earlier one.
        if (r.type == ct::handshake && r.epoch == 0 && f.size() > handshake_header + 34 && f[0] == 1)
            std::copy(f.begin() + long(handshake_header + 2), f.begin() + long(handshake_header + 34),
                      parameters.client_random.bytes);
    }
    for (const wire_record& r : from_server) {
        const bytes f = r.fragment(dtls);
        // Type 2 is the ServerHello; a DTLS HelloVerifyRequest has type 3 and is passed over. The
        // 38 bytes are version (2), random (32), session id length (1), suite (2) and compression
        // (1) with an empty session id.
        if (r.type != ct::handshake || r.epoch != 0 || f.size() < handshake_header + 38 || f[0] != 2)
            continue;
        const size_t body = handshake_header;
        qor::array_const_ref<unsigned char> v(f.data() + body, 2);
        // The transport kind is needed because DTLS writes versions in its own form, such as FE FD
        // for 1.2.
        tls::read_protocol_version(version, kind, v);
        std::copy(f.begin() + long(body + 2), f.begin() + long(body + 34), parameters.server_random.bytes);
        // The session id has a variable length and stands before the suite. With an id of 32 bytes
        // the suite is at body + 67 and body + 68, high byte first.
        const size_t id = f[body + 34];
        suite = tls::cipher_suite(f[body + 35 + id] << 8 | f[body + 36 + id]);
        break;
    }
    ASSERT_NE(suite, 0);
    const tls::cipher_suite_attributes a = tls::get_cipher_suite_attributes(suite, version);
    // A value-initialized cipher here means that the lookup gave no usable cipher for this suite
    // and version; the message prints the suite in hex.
    ASSERT_NE(a.bulk_cipher, tls::bulk_cipher_algorithm{}) << std::hex << suite;
    parameters.key_exchange = a.key_exchange;
    parameters.bulk_cipher = a.bulk_cipher;
    parameters.mac = a.mac;
    parameters.prf = a.prf;

    const std::string random_hex = hex_text(bytes(parameters.client_random.bytes, parameters.client_random.bytes + 32));
    // A key log line is "CLIENT_RANDOM", the random in hex and the master secret in hex, separated
    // by blanks. Searching by the random finds this session's line even if the log holds others.
    const size_t line = keys.find("CLIENT_RANDOM " + random_hex + " ");
    ASSERT_NE(line, std::string::npos) << keys;
    // Skips the 14 characters of the label and its blank, then 64 hex digits and a blank (65). The
    // next 96 digits are the 48 bytes of the master secret.
    const bytes master = hex_bytes(keys.substr(line + 14 + 65, 96));
    ASSERT_EQ(master.size(), 48u);
    std::copy(master.begin(), master.end(), parameters.master_secret);

    // Each direction: records of epoch 0 (before the ChangeCipherSpec on a stream) are clear, the others open
    // with the state of the sender's peer; senders' own states protect them again.
    const bool cbc = a.bulk_cipher == tls::bulk_cipher_algorithm::aes_128_cbc ||
                     a.bulk_cipher == tls::bulk_cipher_algorithm::aes_256_cbc ||
                     a.bulk_cipher == tls::bulk_cipher_algorithm::tdes_ede_cbc;
    // RC4 has no IV, and TLS 1.0 takes each CBC IV from the end of the previous record, so keys
    // and history fix every byte. Later CBC versions, DTLS and GCM carry a per-record IV or nonce
    // chosen by the sender, which our state can't be expected to repeat.
    const bool deterministic =
        !dtls && (a.bulk_cipher == tls::bulk_cipher_algorithm::rc4_128 || (cbc && version == tls::tls_1_0));
    std::string data[2];
    for (int direction = 0; direction < 2; ++direction) {
        const tls::role sender = direction == 0 ? tls::role::client : tls::role::server;
        const tls::role reader = direction == 0 ? tls::role::server : tls::role::client;
        // Both states live for a whole direction, since their sequence numbers, and for RC4 and
        // TLS 1.0 CBC the cipher state, run on from record to record. A skipped or reordered
        // record on a stream would make all later ones fail.
        tls::connection_state opener(reader, kind, version, 1, parameters);
        tls::connection_state protector(sender, kind, version, 1, parameters);
        bool switched = false;
        int opened = 0;
        for (const wire_record& r : direction == 0 ? from_client : from_server) {
            // Evaluated before the flag is set below, so the ChangeCipherSpec itself still counts
            // as clear. Datagrams carry their epoch and need no flag.
            const bool protected_record = dtls ? r.epoch == 1 : switched;
            if (r.type == ct::change_cipher_spec)
                switched = true;
            if (!protected_record)
                continue;
            // One buffer serves both ways: unprotect turns it into the plaintext record in place,
            // and protect then turns that same record back into wire form.
            qor::array<unsigned char> record = to_array(r.bytes_on_wire);
            ASSERT_EQ(opener.unprotect(record), tls::no_alert) << "direction " << direction << " record " << opened;
            ++opened;
            const bytes plain = to_bytes(record);
            // The opened record is read as a five-byte header and its content for both transports,
            // although a DTLS header on the wire has 13 bytes.
            if (r.type == ct::application_data)
                data[direction].append(plain.begin() + 5, plain.end());
            if (deterministic) {
                EXPECT_EQ(protector.protect(record), tls::no_alert);
                EXPECT_EQ(to_bytes(record), r.bytes_on_wire) << "direction " << direction;
            }
        }
        // At least the Finished.
        EXPECT_GE(opened, 1) << "direction " << direction;
    }
    EXPECT_EQ(data[0], sent);
    // A prefix test: rfind at position 0 matches only at the start. The empty reply of the
    // datagram rows matches whatever came back.
    EXPECT_EQ(data[1].rfind(reply, 0), 0u) << data[1].substr(0, 80);
}

TEST_P(TlsRecordInteropPeers, OurStatesOpenEveryRecordOfAnOpensslSession)
{
    const session_row& row = GetParam();
    // Security level 0 lets openssl negotiate the old versions and SHA-1 suites that its higher
    // levels refuse.
    const std::string cipher = std::string(row.cipher) + ":@SECLEVEL=0";
    // The stream server answers a GET with a status page; a datagram server only reads.
    std::vector<std::string> options = {row.version_option, "-cipher", cipher, "-no_etm"};
    if (!row.datagram)
        options.push_back("-www");
    qor::test::openssl_server server(options);
    QOR_REQUIRE_PEER_PROGRAM(server.server);
    ASSERT_TRUE(server.make_certificate());
    ASSERT_TRUE(server.server.start());

    // The relay has to exist before the client's command is built, because its port is what the
    // client connects to.
    relay between(row.datagram);
    ASSERT_NE(between.port(), 0);
    // The same text is written again in the shell command below, with doubled backslashes for
    // printf to expand. Change both together, or the comparison of the client's data fails.
    const std::string sent = row.datagram ? "hello over datagrams\n" : "GET / HTTP/1.0\r\n\r\n";
    qor::test::temp_folder folder;
    // The shell runs the client as "$@" with its standard input piped from the printf; the last
    // "sh" of the launcher only fills $0.
    qor::test::peer::settings s;
    // The request, then a second of silence for the answer before the input ends.
    s.launcher = {"sh", "-c",
                  "(printf '" + std::string(row.datagram ? "hello over datagrams\\n" : "GET / HTTP/1.0\\r\\n\\r\\n") +
                      "'; sleep 1) | \"$@\"",
                  "sh"};
    // Encrypt-then-MAC is switched off on both sides, since the states are built from parameters
    // that don't mention it and it would change the layout of the CBC records.
    s.command = {"openssl",
                 "s_client",
                 "-connect",
                 "127.0.0.1:" + std::to_string(between.port()),
                 row.version_option,
                 "-cipher",
                 cipher,
                 "-no_etm",
                 "-keylogfile",
                 folder.path("keys.txt")};
    s.package = "openssl";
    s.ports = 0;
    // The client can't finish its handshake until the relay runs below, so there is no output to
    // wait for at this point.
    s.ready = qor::test::peer::at_once();
    qor::test::peer client(s);
    ASSERT_TRUE(client.start());
    capture captured;
    ASSERT_TRUE(between.run(server.server.port(), captured));
    // The client is stopped before its key log is read.
    client.stop();
    expect_session_opens(captured, row.datagram, folder.read("keys.txt"), sent, row.datagram ? "" : "HTTP/1.0 200 ok");
}

// Only the two TLS 1.0 rows meet the condition for protecting again to the same bytes; the others
// check opening alone.
INSTANTIATE_TEST_SUITE_P(
    Openssl, TlsRecordInteropPeers,
    ::testing::Values(session_row{"Aes128CbcSha_Tls10", "AES128-SHA", "-tls1", false},
                      session_row{"Aes128CbcSha_Tls11", "AES128-SHA", "-tls1_1", false},
                      session_row{"Aes128CbcSha_Tls12", "AES128-SHA", "-tls1_2", false},
                      session_row{"Aes256CbcSha_Tls10", "AES256-SHA", "-tls1", false},
                      session_row{"Aes256CbcSha_Tls11", "AES256-SHA", "-tls1_1", false},
                      session_row{"Aes256CbcSha_Tls12", "AES256-SHA", "-tls1_2", false},
                      session_row{"Aes128CbcSha256", "AES128-SHA256", "-tls1_2", false},
                      session_row{"Aes256CbcSha256", "AES256-SHA256", "-tls1_2", false},
                      session_row{"EcdheAes256CbcSha384", "ECDHE-RSA-AES256-SHA384", "-tls1_2", false},
                      session_row{"Aes128Gcm", "AES128-GCM-SHA256", "-tls1_2", false},
                      session_row{"EcdheAes256Gcm", "ECDHE-RSA-AES256-GCM-SHA384", "-tls1_2", false},
                      session_row{"Dtls10Aes128CbcSha", "AES128-SHA", "-dtls1", true},
                      session_row{"Dtls12Aes256CbcSha", "AES256-SHA", "-dtls1_2", true},
                      session_row{"Dtls12Aes128Gcm", "AES128-GCM-SHA256", "-dtls1_2", true}),
    [](const ::testing::TestParamInfo<session_row>& row) { return std::string(row.param.name); });

// The suites that Debian's openssl lacks, between GnuTLS's client and its echo server, which takes only a
// fixed port on every address and so runs in a namespace of the test.
struct gnutls_row
{
    const char* name;
    // Given to both the server and the client. It must not contain blanks, because the capture
    // function splits its argument at them.
    const char* priority;
};

std::ostream& operator<<(std::ostream& out, const gnutls_row& row)
{
    return out << row.name;
}

class TlsRecordGnutlsInteropPeers : public ::testing::TestWithParam<gnutls_row>
{};

// Pasted into a single-quoted printf format by the capture function, so it must not contain
// quotes, percent signs or backslashes.
const char gnutls_message[] = "hello from the GnuTLS client\n";

TEST_P(TlsRecordGnutlsInteropPeers, OurStatesOpenEveryRecordOfAGnutlsSession)
{
    const gnutls_row& row = GetParam();
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // Used only for its certificate and key files; this openssl server is never started.
    qor::test::openssl_server certificate({});
    ASSERT_TRUE(certificate.make_certificate());
    qor::test::peer server(
        {.command = {"gnutls-serv", "--port", "{port}", "--x509certfile", certificate.folder.path("cert.pem"),
                     "--x509keyfile", certificate.folder.path("key.pem"), "--priority", row.priority, "--echo"},
         .package = "gnutls-bin",
         .launcher = ns.launcher(),
         .ready = qor::test::peer::prints("listening on IPv4")});
    QOR_START_PEER(server);

    qor::test::temp_folder folder;
    const std::string keys = folder.path("keys.txt");
    // The client and the relay run inside the namespace, where the server's port can be reached.
    // The captured bytes come back as text.
    const std::string text =
        ns.probe("tls_record_capture", std::to_string(server.port()) + " " + keys + " " + row.priority, folder);
    // The capture function returns an empty string when the client doesn't start or the relay
    // fails.
    ASSERT_FALSE(text.empty()) << server.output();
    capture captured;
    std::istringstream lines(text);
    std::string side, data;
    // Each line is "C" or "S" and one chunk in hex. The order within a direction is kept; the
    // order between directions isn't needed, as each is split into records on its own.
    while (lines >> side >> data)
        (side == "C" ? captured.from_client : captured.from_server).push_back(hex_bytes(data));
    // The echo server returns what the client sent.
    expect_session_opens(captured, false, folder.read("keys.txt"), gnutls_message, gnutls_message);
}

// Three rows are also protected again byte for byte: both RC4 rows and triple DES under TLS 1.0.
// Under TLS 1.2 triple DES has explicit IVs and is only opened.
INSTANTIATE_TEST_SUITE_P(
    Gnutls, TlsRecordGnutlsInteropPeers,
    ::testing::Values(
        gnutls_row{"Rc4Md5_Tls10",
                   "NORMAL:-CIPHER-ALL:+ARCFOUR-128:-MAC-ALL:+MD5:-KX-ALL:+RSA:-VERS-ALL:+VERS-TLS1.0:%NO_ETM"},
        gnutls_row{"Rc4Sha_Tls12",
                   "NORMAL:-CIPHER-ALL:+ARCFOUR-128:-MAC-ALL:+SHA1:-KX-ALL:+RSA:-VERS-ALL:+VERS-TLS1.2:%NO_ETM"},
        gnutls_row{"TdesSha_Tls10",
                   "NORMAL:-CIPHER-ALL:+3DES-CBC:-MAC-ALL:+SHA1:-KX-ALL:+RSA:-VERS-ALL:+VERS-TLS1.0:%NO_ETM"},
        gnutls_row{"TdesSha_Tls12",
                   "NORMAL:-CIPHER-ALL:+3DES-CBC:-MAC-ALL:+SHA1:-KX-ALL:+RSA:-VERS-ALL:+VERS-TLS1.2:%NO_ETM"}),
    [](const ::testing::TestParamInfo<gnutls_row>& row) { return std::string(row.param.name); });
} // namespace

namespace qor::test
{
// Relays one gnutls-cli session to the server on the given port and returns the captured chunks as
// text. The argument is the server's port, the key log path and the priority string.
std::string tls_record_capture(const std::string& argument)
{
    std::istringstream in(argument);
    // The key log path is put into the environment before the client starts, so that the client
    // inherits it and GnuTLS writes its secrets there.
    std::string port, keys, priority;
    in >> port >> keys >> priority;
    ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
    relay between(false);
    peer::settings s;
    s.launcher = {"sh", "-c", std::string("(printf '") + gnutls_message + "'; sleep 1) | \"$@\"", "sh"};
    // The server's certificate is made for the test, so the client is told not to insist on
    // verifying it.
    s.command = {"gnutls-cli", "--insecure", "--port",   std::to_string(between.port()),
                 "--priority", priority,     "127.0.0.1"};
    s.package = "gnutls-bin";
    s.ports = 0;
    s.ready = peer::at_once();
    peer client(s);
    capture captured;
    // The relay only runs if the client started; otherwise it would have nobody to serve.
    if (!client.start() || !between.run(uint16_t(std::stoi(port)), captured))
        return "";
    client.stop();
    std::string out;
    for (const bytes& chunk : captured.from_client)
        out += "C " + hex_text(chunk) + "\n";
    for (const bytes& chunk : captured.from_server)
        out += "S " + hex_text(chunk) + "\n";
    return out;
}
} // namespace qor::test
