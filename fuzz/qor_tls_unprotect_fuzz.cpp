// Fuzzes the removal of record protection for every bulk cipher: random buffers given to unprotect, and
// records protected from the input's plaintext that must open to it unchanged, and fail once tampered with.
#include "tls/qor_protocol_tls_record.h"

#include "qor_fuzz_support.h"
#include "qor_test_tls_record.h"

#include <cstdint>
#include <cstring>

namespace
{
namespace tls = qor::protocol::tls;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 20000)
        return 0;
    // One suite of each bulk cipher, with each MAC size among them.
    static const tls::cipher_suite suites[] = {0x0000, 0x0004, 0x0005, 0x000A, 0x002F,
                                               0x003C, 0x0035, 0xC028, 0x009C, 0x009D};
    const tls::cipher_suite suite = suites[data[0] % 10];
    const tls::protocol_version versions[] = {tls::tls_1_0, tls::tls_1_1, tls::tls_1_2};
    const tls::protocol_version version = versions[(data[0] / 10) % 3];
    const bool dtls = (data[1] & 1) != 0 && version != tls::tls_1_0 && suite != 0x0004 && suite != 0x0005;
    const tls::transport_kind kind = dtls ? tls::transport_kind::dtls : tls::transport_kind::tls;
    const tls::security_parameters p = qor::test::suite_parameters(suite, version, data[1]);
    tls::connection_state client(tls::role::client, kind, version, 0, p);
    tls::connection_state server(tls::role::server, kind, version, 0, p);
    const qor::array_const_ref<unsigned char> rest(data + 2, int32_t(size - 2));

    // The input as a wire record, to a reader of its own: the sequence number moves on.
    tls::connection_state reader(tls::role::server, kind, version, 0, p);
    qor::array<unsigned char> raw(rest);
    const tls::alert refused = reader.unprotect(raw);
    if (refused != tls::no_alert) {
        QOR_FUZZ_CHECK(raw.empty());
        QOR_FUZZ_CHECK(refused.level == 2);
    } else {
        QOR_FUZZ_CHECK(raw.size() >= 5);
        QOR_FUZZ_CHECK(int32_t(raw[3] << 8 | raw[4]) == raw.size() - 5);
    }

    // The input as plaintext: opens to itself, and not once a byte is flipped.
    if (rest.size() > 16384)
        return 0;
    const tls::protocol_version wire = dtls ? (version == tls::tls_1_1 ? tls::dtls_1_0 : tls::dtls_1_2) : version;
    const unsigned char header[5] = {23, wire.major, wire.minor, uint8_t(rest.size() >> 8), uint8_t(rest.size())};
    qor::array<unsigned char> record(qor::array_const_ref<unsigned char>(header, 5));
    record.append(rest);
    QOR_FUZZ_CHECK(client.protect(record) == tls::no_alert);
    qor::array<unsigned char> tampered(record);
    QOR_FUZZ_CHECK(server.unprotect(record) == tls::no_alert);
    QOR_FUZZ_CHECK(record.size() == rest.size() + 5);
    QOR_FUZZ_CHECK(std::memcmp(record.data() + 5, rest.data(), size_t(rest.size())) == 0);
    if (suite != 0x0000 && tampered.size() > 13) {
        const int32_t head = dtls ? 13 : 5;
        const int32_t at = head + int32_t(data[1]) % (tampered.size() - head);
        tampered[at] ^= 0x80;
        QOR_FUZZ_CHECK(server.unprotect(tampered) != tls::no_alert);
    }
    return 0;
}
