// A DTLS 1.2 handshake between openssl's client and server, recorded by the test's relay: our DTLS transports
// reassemble both directions into flights, the message log made of them gives the Finished values that the
// peers sent, and the keying-material exporter gives what the server printed.
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_record.h"

#include "qor_test_folder.h"
#include "qor_test_handshake.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_tls_record.h"
#include "qor_test_tls_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace hs = qor::protocol::tls::handshake;
using qor::test::bytes;
using ct = tls::content_type;
using ht = tls::handshake_type;

// The receiving side of one direction: the records it was sent become the peer's flights.
struct receiver
{
    explicit receiver(tls::role role) : pipeline(role, tls::transport_kind::dtls, nullptr, flights, records) {}

    // Pushes one record and notifies the pipeline, then drains whatever flights that completed. A
    // record that completes none adds nothing to delivered, so the calls must follow the order of
    // the capture.
    void receive(ct type, uint32_t epoch, const bytes& fragment)
    {
        pipeline.records_in.push(qor::test::plaintext(type, fragment, epoch));
        pipeline.records_in.notify();
        while (!flights.empty())
            delivered.push_back(flights.take());
    }

    // The two pipes are declared before the pipeline because members are built in that order: its
    // constructor is handed both, and they are destroyed only after it.
    qor::pipe<hs::flight> flights;
    qor::pipe<tls::plaintext_record> records;
    hs::transport2::pipeline pipeline;
    std::vector<hs::flight> delivered;
};

// The flights of the receiver, by the handshake type of their first message (a ChangeCipherSpec passed over).
const hs::flight* flight_of(const receiver& r, ht type, bool last = false)
{
    const hs::flight* found = nullptr;
    for (const hs::flight& f : r.delivered)
        for (const hs::flight::entry& e : f)
            if (e.record.type == ct::handshake) {
                // Without last the first matching flight is kept; with it each later match
                // replaces the earlier one.
                if (e.record.handshake() == type && (found == nullptr || last))
                    found = &f;
                // Only the first handshake entry decides, so a message further back in a flight
                // does not make that flight match.
                break;
            }
    return found;
}

// Adds the handshake messages of a flight but leaves out a Finished, whose value covers only what
// came before it. The caller adds a Finished itself once its value has been checked.
// ChangeCipherSpec records are not handshake messages and stay out of the hash.
void log_messages(hs::message_log& log, const hs::flight& f)
{
    for (const hs::flight::entry& e : f)
        if (e.record.type == ct::handshake && e.record.handshake() != ht::finished)
            log.add(e);
}

// A Finished of 16 bytes is the 4-byte header of type and length followed by 12 bytes of verify
// data. Anything else gives an empty result, which cannot equal the 12 bytes computed by the test.
bytes verify_data(const hs::flight& f)
{
    for (const hs::flight::entry& e : f)
        if (e.record.handshake() == ht::finished && e.record.fragment.size() == 16)
            return bytes(e.record.fragment.begin() + 4, e.record.fragment.end());
    return {};
}

struct capture_row
{
    const char* name;
    // Passed to the server and the client alike, so that both ends agree on the cipher settings.
    std::vector<std::string> options;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const capture_row& row)
{
    return out << row.name;
}

class DtlsHandshakeCapturePeers : public ::testing::TestWithParam<capture_row>
{};

TEST_P(DtlsHandshakeCapturePeers, TheLogGivesTheFinishedValuesAndTheExporterTheKeyingMaterialOfOpenssl)
{
    const capture_row& row = GetParam();
    // The label and the length have to match the exporter call at the end of the test: 60 bytes
    // are printed as 120 hex digits.
    std::vector<std::string> server_options = {"-dtls1_2", "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen",
                                               "60"};
    server_options.insert(server_options.end(), row.options.begin(), row.options.end());
    qor::test::openssl_server server(server_options);
    QOR_REQUIRE_PEER_PROGRAM(server.server);
    ASSERT_TRUE(server.make_certificate());
    ASSERT_TRUE(server.server.start());

    qor::test::relay between(true);
    ASSERT_NE(between.port(), 0);
    qor::test::temp_folder folder;
    qor::test::peer::settings s;
    // The shell runs the arguments after the final sh, which itself only fills $0, as the command
    // behind the pipe. The sleep keeps the client's input open for a second after the line is
    // sent, because s_client quits when its input ends.
    s.launcher = {"sh", "-c", "(printf 'hello over datagrams\\n'; sleep 1) | \"$@\"", "sh"};
    // The client connects to the relay's port, not the server's, so both directions are recorded.
    // The key log file is where the master secret is read from later.
    s.command = {"openssl",
                 "s_client",
                 "-dtls1_2",
                 "-connect",
                 "127.0.0.1:" + std::to_string(between.port()),
                 "-keylogfile",
                 folder.path("keys.txt")};
    s.command.insert(s.command.end(), row.options.begin(), row.options.end());
    s.package = "openssl";
    s.ports = 0;
    s.ready = qor::test::peer::at_once();
    qor::test::peer client(s);
    ASSERT_TRUE(client.start());
    qor::test::capture captured;
    ASSERT_TRUE(between.run(server.server.port(), captured));
    client.stop();
    const std::vector<qor::test::wire_record> from_client = qor::test::split_records(captured.from_client, true);
    const std::vector<qor::test::wire_record> from_server = qor::test::split_records(captured.from_server, true);

    // The records in the clear first: the hellos give the randoms, the suite and the version.
    receiver at_server(tls::role::server);
    receiver at_client(tls::role::client);
    for (const auto& [records, side] : {std::pair{&from_client, &at_server}, std::pair{&from_server, &at_client}})
        for (const qor::test::wire_record& r : *records)
            if (r.epoch == 0)
                side->receive(r.type, 0, r.fragment(true));
    // If the server asked for a cookie there are two ClientHellos, and the last one is the one the
    // handshake goes on with.
    const hs::flight* hello = flight_of(at_server, ht::client_hello, true);
    const hs::flight* server_flight = flight_of(at_client, ht::server_hello);
    ASSERT_NE(hello, nullptr);
    ASSERT_NE(server_flight, nullptr);
    tls::client_hello client_hello;
    // The kind is set before reading because a DTLS ClientHello carries a cookie field that a TLS
    // one lacks.
    client_hello.kind = tls::transport_kind::dtls;
    // The body starts after the 4 bytes of type and length that the reassembled message keeps in
    // front.
    qor::array_const_ref<unsigned char> body =
        qor::array_const_ref<unsigned char>((*hello)[0].record.fragment).slice(4);
    ASSERT_TRUE(client_hello.read(body));
    tls::server_hello server_hello;
    server_hello.kind = tls::transport_kind::dtls;
    body = qor::array_const_ref<unsigned char>((*server_flight)[0].record.fragment).slice(4);
    ASSERT_TRUE(server_hello.read(body));
    EXPECT_EQ(server_hello.server_version, tls::tls_1_2);

    tls::security_parameters parameters;
    // The suite comes from the captured ServerHello, not from the row, so the default row works
    // with whatever the two peers agreed on.
    const tls::cipher_suite_attributes a =
        tls::get_cipher_suite_attributes(server_hello.suite, server_hello.server_version);
    ASSERT_NE(a.bulk_cipher, tls::bulk_cipher_algorithm{}) << std::hex << server_hello.suite;
    parameters.key_exchange = a.key_exchange;
    parameters.bulk_cipher = a.bulk_cipher;
    parameters.mac = a.mac;
    parameters.prf = a.prf;
    parameters.client_random = client_hello.random;
    parameters.server_random = server_hello.random;
    const std::string keys = folder.read("keys.txt");
    const std::string random_hex =
        qor::test::hex_text(bytes(parameters.client_random.bytes, parameters.client_random.bytes + 32));
    const size_t line = keys.find("CLIENT_RANDOM " + random_hex + " ");
    ASSERT_NE(line, std::string::npos) << keys;
    // A key log line is CLIENT_RANDOM and a space (14 characters), the random as 64 hex digits and
    // a space (65), then the master secret as 96 digits, which make 48 bytes. Searching by the
    // random finds the line of this very connection.
    const bytes master = qor::test::hex_bytes(keys.substr(line + 14 + 65, 96));
    ASSERT_EQ(master.size(), 48u);
    std::copy(master.begin(), master.end(), parameters.master_secret);

    // Then the protected records, opened in order with the states of the receivers.
    for (const auto& [records, side] : {std::pair{&from_client, &at_server}, std::pair{&from_server, &at_client}}) {
        // One state per direction, for epoch 1, made with the receiver's own role, since it has to
        // open what the other side protected.
        tls::connection_state opener(side->pipeline.as_dtls()->role(), tls::transport_kind::dtls, tls::tls_1_2, 1,
                                     parameters);
        for (const qor::test::wire_record& r : *records) {
            if (r.epoch != 1)
                continue;
            qor::array<unsigned char> record = qor::test::to_array(r.bytes_on_wire);
            // The record is opened in place and keeps a 5-byte header in front of the plaintext,
            // which is why the fragment below starts at 5.
            ASSERT_EQ(opener.unprotect(record), tls::no_alert);
            // Application data and alerts must open without an alert too, but only handshake
            // messages go on to the receiver.
            if (r.type == ct::handshake)
                side->receive(r.type, 1, bytes(record.begin() + 5, record.end()));
        }
    }
    const hs::flight* client_finished = flight_of(at_server, ht::finished);
    const hs::flight* server_finished = flight_of(at_client, ht::finished);
    ASSERT_NE(client_finished, nullptr);
    ASSERT_NE(server_finished, nullptr);

    // The log: the last ClientHello (a first one and the HelloVerifyRequest are not hashed), the server's
    // flight, the client's second flight, its Finished, and what the server sent before its own Finished.
    hs::message_log log(tls::transport_kind::dtls);
    log_messages(log, *hello);
    log_messages(log, *server_flight);
    // Everything the client sent between its hello and its Finished is logged here. ClientHello
    // flights are passed over since the one that counts is already in the log. The loop has no end
    // check and relies on client_finished being one of these flights.
    for (auto f = at_server.delivered.begin(); &*f != client_finished; ++f)
        if (f->handshake_type_of(0) != ht::client_hello)
            log_messages(log, *f);
    bytes ours(12);
    // A view of ours, so both computations below write their result there.
    const qor::array_ref<unsigned char> out(ours.data(), 12);
    log.compute_client_finished(out, parameters);
    EXPECT_EQ(ours, verify_data(*client_finished));
    EXPECT_TRUE(log.verify_client_finished(parameters, qor::test::view(verify_data(*client_finished))));
    // The server's Finished also covers the client's, so it joins the log only now, after the
    // client's value has been checked.
    for (const hs::flight::entry& e : *client_finished)
        if (e.record.handshake() == ht::finished)
            log.add(e);
    for (auto f = std::find_if(at_client.delivered.begin(), at_client.delivered.end(),
                               [&](const hs::flight& x) { return &x == server_flight; }) +
                  1;
         &*f != server_finished; ++f)
        log_messages(log, *f);
    log_messages(log, *server_finished);
    log.compute_server_finished(out, parameters);
    EXPECT_EQ(ours, verify_data(*server_finished));
    // The log has grown since the client's Finished was computed, so the same value must no longer
    // verify.
    EXPECT_FALSE(log.verify_client_finished(parameters, qor::test::view(verify_data(*client_finished))));

    // The exporter and the server's "Keying material:" line.
    const std::string output = server.server.output();
    const size_t printed = output.find("Keying material: ");
    ASSERT_NE(printed, std::string::npos) << output;
    std::string expected;
    // The 17 characters of the label are skipped and the digits lowered, to compare with the
    // lowercase text of hex_text. The first character that is not a hex digit ends the value.
    for (size_t i = printed + 17; i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i])); ++i)
        expected += static_cast<char>(std::tolower(static_cast<unsigned char>(output[i])));
    ASSERT_EQ(expected.size(), 120u) << output;
    const tls::keying_material_exporter exporter(parameters);
    bytes exported(60);
    // Two ranges of 30 bytes lie end to end in one buffer, so the comparison also shows that the
    // output runs on from one range into the next without restarting.
    const qor::array_ref<unsigned char> ranges[] = {qor::array_ref<unsigned char>(exported.data(), 30),
                                                    qor::array_ref<unsigned char>(exported.data() + 30, 30)};
    exporter.export_keying_material(ranges, "EXTRACTOR-dtls_srtp");
    EXPECT_EQ(qor::test::hex_text(exported), expected);
}

// The second row forces a CBC suite with an HMAC. Its -no_etm turns encrypt-then-MAC off at both
// peers, which fits the parameters filled in above, where no such extension is set.
INSTANTIATE_TEST_SUITE_P(Openssl, DtlsHandshakeCapturePeers,
                         ::testing::Values(capture_row{"Default", {}},
                                           capture_row{"RsaAes128CbcSha",
                                                       {"-cipher", "AES128-SHA:@SECLEVEL=0", "-no_etm"}}),
                         [](const ::testing::TestParamInfo<capture_row>& row) { return std::string(row.param.name); });
} // namespace
