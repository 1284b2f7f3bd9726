// Fuzzes the TLS handshake transport's message buffer: handshake bytes in records of any size, with
// ChangeCipherSpecs between them, for either role. Messages may span records and records may hold several;
// whatever arrives, every delivered flight holds whole messages, the buffer keeps at most five complete ones,
// and the delivered messages are, byte for byte, messages of the stream that was fed.
#include "tls/qor_protocol_tls_handshake_transport2.h"

#include "qor_fuzz_support.h"

#include <cstdint>
#include <cstring>

namespace
{
namespace tls = qor::protocol::tls;
namespace hs = qor::protocol::tls::handshake;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor in(data, size);
    const uint8_t setup = in.take_byte();
    qor::pipe<hs::flight> flights;
    qor::pipe<tls::plaintext_record> records;
    hs::transport2::pipeline pipeline((setup & 1) != 0 ? tls::role::server : tls::role::client,
                                      tls::transport_kind::tls, nullptr, flights, records);
    // Every handshake byte fed, in order, to find the delivered messages in.
    qor::array<unsigned char> fed;
    int32_t found_up_to = 0;
    for (int steps = 0; steps < 256; ++steps) {
        const uint8_t op = in.take_byte();
        const qor::array_const_ref<unsigned char> rest = in.rest_bytes();
        if (rest.empty())
            break;
        tls::plaintext_record r;
        if ((op & 0xC0) == 0xC0) {
            r.type = tls::content_type::change_cipher_spec;
            r.fragment.push_back(1);
        } else {
            const qor::array_const_ref<unsigned char> taken =
                rest.slice(0, int32_t(op & 0x3F) * ((op & 0x40) ? 16 : 1));
            r.type = tls::content_type::handshake;
            r.fragment.assign(taken);
            fed.append(taken);
            for (int32_t i = 0; i < taken.size(); ++i)
                in.take_byte();
        }
        pipeline.records_in.push(std::move(r));
        pipeline.records_in.notify();
        QOR_FUZZ_CHECK(pipeline.as_tls()->buffer().count() <= hs::flight::capacity);
        while (!flights.empty()) {
            const hs::flight f = flights.take();
            QOR_FUZZ_CHECK(f.size() >= 1 && f.size() <= hs::flight::capacity);
            for (const hs::flight::entry& e : f) {
                QOR_FUZZ_CHECK(e.message_seq == 0);
                if (e.record.type == tls::content_type::change_cipher_spec)
                    continue;
                const qor::array<unsigned char>& m = e.record.fragment;
                QOR_FUZZ_CHECK(m.size() >= 4);
                QOR_FUZZ_CHECK(uint32_t(m.size()) == 4 + (uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3]));
                // Dropped bytes may come between, never a change of the bytes of a message.
                bool found = false;
                for (int32_t at = found_up_to; !found && at + m.size() <= fed.size(); ++at) {
                    if (std::memcmp(fed.data() + at, m.data(), size_t(m.size())) == 0) {
                        found = true;
                        found_up_to = at + m.size();
                    }
                }
                QOR_FUZZ_CHECK(found);
            }
        }
    }
    return 0;
}
