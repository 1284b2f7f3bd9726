// Fuzzes the record layer: TLS input in chunks of any size and DTLS datagrams, against the null state and,
// after a ChangeCipherSpec, keyed CBC and GCM states. The input is a list of steps: raw bytes as received,
// records that a peer protects first (so that the keyed paths are reached), and such records with a byte
// flipped. Whatever arrives, the layer fails at most once, delivers only whole fragments and sends nothing
// after its alert.
#include "tls/qor_protocol_tls_record2.h"

#include "qor_fuzz_support.h"
#include "qor_test_tls_record.h"

#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t setup = data[0];
    const tls::transport_kind kind = (setup & 1) != 0 ? tls::transport_kind::dtls : tls::transport_kind::tls;
    const bool dtls = kind == tls::transport_kind::dtls;
    static const tls::cipher_suite suites[] = {0x0000, 0x002F, 0x003C, 0x009C, 0xC030, 0x000A, 0x0005};
    const tls::cipher_suite suite = suites[(setup >> 1) % 7];
    const tls::protocol_version versions[] = {tls::tls_1_0, tls::tls_1_1, tls::tls_1_2};
    tls::protocol_version version = versions[(setup >> 4) % 3];
    if (dtls && version == tls::tls_1_0)
        version = tls::tls_1_1;
    if (dtls && suite == 0x0005)
        return 0;
    const tls::protocol_version wire = dtls ? (version == tls::tls_1_1 ? tls::dtls_1_0 : tls::dtls_1_2) : version;

    qor::pipe<tls::plaintext_record> incoming;
    qor::pipe<qor::array<unsigned char>> out;
    tls::record2 layer(tls::role::client, kind, nullptr, incoming, out);
    layer.start(dtls ? tls::tls_1_1 : tls::tls_1_0, tls::tls_1_2);
    layer.set_version(version);
    const tls::security_parameters parameters = qor::test::suite_parameters(suite, version);
    layer.set_pending_security_parameters(parameters);
    tls::connection_state peer0(tls::role::server, kind, version, 0, tls::security_parameters());
    tls::connection_state peer1(tls::role::server, kind, version, 1, parameters);
    bool peer_switched = false;

    bool failed_before = false;
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(data[at + 1] * (op & 0x80 ? 64u : 1u), size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + length;
        qor::array<unsigned char> chunk;
        if ((op & 3) == 0 || length == 0) {
            chunk.assign(qor::array_const_ref<unsigned char>(bytes, int32_t(length)));
        } else {
            // A record the peer protects: the first byte is its type.
            const tls::content_type type = tls::content_type(20 + bytes[0] % 4);
            const unsigned char header[5] = {uint8_t(type), wire.major, wire.minor, uint8_t((length - 1) >> 8),
                                             uint8_t(length - 1)};
            chunk.append(qor::array_const_ref<unsigned char>(header, 5));
            chunk.append(qor::array_const_ref<unsigned char>(bytes + 1, int32_t(length - 1)));
            tls::connection_state& peer = peer_switched ? peer1 : peer0;
            if (peer.protect(chunk) != tls::no_alert)
                continue;
            if (type == tls::content_type::change_cipher_spec)
                peer_switched = true;
            if ((op & 3) == 2 && !chunk.empty())
                chunk[int32_t(bytes[0]) % chunk.size()] ^= static_cast<unsigned char>(1 + (op >> 2));
        }
        layer.raw_input().push(std::move(chunk));
        layer.raw_input().notify();
        while (!incoming.empty()) {
            const tls::plaintext_record r = incoming.take();
            QOR_FUZZ_CHECK(r.fragment.size() <= 18432);
        }
        const bool failed = layer.state() == tls::record_state::failed;
        if (failed_before)
            QOR_FUZZ_CHECK(out.empty());
        while (!out.empty())
            out.take();
        QOR_FUZZ_CHECK(layer.errors().size() == (failed ? 1 : 0));
        QOR_FUZZ_CHECK(!dtls || !failed);
        failed_before = failed;
    }
    layer.raw_input().set_finished(true);
    layer.raw_input().notify();
    return 0;
}
