// Fuzzes the receiving side of the DTLS handshake transport. One transport of each role lives for the whole
// run, so that its windows carry over from input to input as a connection's do from datagram to datagram.
// An input is a list of records: raw handshake bytes, fragments built from a few fields (which reach the
// reassembly quickly), ChangeCipherSpecs and application data; it may begin with a reset or a flight of our
// own, which arms retransmission. Whatever arrives, every delivered flight holds whole messages in
// message_seq order, and every slot stays inside its window, its limit and its missing ranges.
#include "core/qor_message_loop.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"

#include "qor_fuzz_support.h"

#include <cstdint>

namespace
{
namespace tls = qor::protocol::tls;
namespace hs = qor::protocol::tls::handshake;

struct side
{
    explicit side(tls::role role) : pipeline(role, tls::transport_kind::dtls, nullptr, flights, records)
    {
        // Small enough that the fuzzer reaches it.
        pipeline.as_dtls()->engine().set_message_size_limit(4096);
    }

    qor::pipe<hs::flight> flights;
    qor::pipe<tls::plaintext_record> records;
    hs::transport2::pipeline pipeline;
    // The message_seq that the next delivered handshake message must have.
    uint32_t expected_seq = 0;
};

struct world
{
    qor::message_loop loop;
    side client{tls::role::client};
    side server{tls::role::server};
};

uint32_t load_24(const unsigned char* p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

void check_window(const hs::receive_window& w, uint32_t limit)
{
    for (int32_t i = 0; i < hs::flight::capacity; ++i) {
        const hs::message_slot& slot = w.slot(i);
        if (slot.empty()) {
            QOR_FUZZ_CHECK(slot.bytes.empty());
            continue;
        }
        QOR_FUZZ_CHECK(slot.message_seq == w.next() + uint32_t(i));
        QOR_FUZZ_CHECK(slot.bytes.size() >= 4);
        const uint32_t length = slot.claimed_length();
        QOR_FUZZ_CHECK(length <= limit);
        QOR_FUZZ_CHECK(uint32_t(slot.bytes.size()) <= 4 + length);
        uint32_t previous_end = 0;
        for (int32_t r = 0; r < slot.missing.size(); ++r) {
            const hs::missing_ranges::range range = slot.missing[r];
            QOR_FUZZ_CHECK(range.start < range.end && range.end <= length);
            QOR_FUZZ_CHECK(r == 0 || range.start > previous_end);
            previous_end = range.end;
        }
        if (slot.complete())
            QOR_FUZZ_CHECK(uint32_t(slot.bytes.size()) == 4 + length);
    }
}

void check(side& s)
{
    hs::dtls_engine& engine = s.pipeline.as_dtls()->engine();
    while (!s.flights.empty()) {
        const hs::flight f = s.flights.take();
        QOR_FUZZ_CHECK(f.size() >= 1 && f.size() <= hs::flight::capacity);
        for (const hs::flight::entry& e : f) {
            if (e.record.type == tls::content_type::change_cipher_spec)
                continue;
            QOR_FUZZ_CHECK(e.record.type == tls::content_type::handshake);
            QOR_FUZZ_CHECK(e.record.fragment.size() >= 4);
            QOR_FUZZ_CHECK(uint32_t(e.record.fragment.size()) == 4 + load_24(e.record.fragment.data() + 1));
            QOR_FUZZ_CHECK(e.message_seq == s.expected_seq);
            ++s.expected_seq;
        }
    }
    s.records.clear();
    const hs::receive_window& current = engine.current_window();
    const hs::receive_window& previous = engine.previous_window();
    QOR_FUZZ_CHECK(current.next() == s.expected_seq);
    QOR_FUZZ_CHECK(current.end() == current.next() + hs::flight::capacity);
    QOR_FUZZ_CHECK(previous.next() <= previous.end() && previous.end() <= current.next());
    QOR_FUZZ_CHECK(previous.end() - previous.next() <= uint32_t(hs::flight::capacity));
    check_window(current, engine.message_size_limit());
    check_window(previous, engine.message_size_limit());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world* w = new world;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t setup = in.take_byte();
    side& s = (setup & 1) != 0 ? w->server : w->client;
    hs::abstract_transport& transport = s.pipeline.transport();
    // message_seq has 16 bits on the wire: a window beyond them would take nothing more.
    if ((setup & 2) != 0 || s.expected_seq > 60000) {
        transport.reset();
        s.expected_seq = 0;
    }
    if ((setup & 4) != 0) {
        hs::flight ours;
        ours.push_back(0, 0, tls::content_type::handshake, qor::array<unsigned char>({1, 0, 0, 2, 3, 3}));
        s.pipeline.flights_out.push(std::move(ours));
        s.pipeline.flights_out.notify();
    }
    for (int steps = 0; steps < 64; ++steps) {
        const uint8_t op = in.take_byte();
        const uint32_t length = uint32_t(in.take_byte()) << 4;
        const qor::array_const_ref<unsigned char> rest = in.rest_bytes();
        if (op == 0 && rest.empty())
            break;
        tls::plaintext_record r;
        r.epoch = uint32_t(op >> 6);
        switch (op & 3) {
        case 0: {
            // Raw handshake bytes.
            const qor::array_const_ref<unsigned char> taken = rest.slice(0, int32_t(length) + (op >> 2));
            r.type = tls::content_type::handshake;
            r.fragment.assign(taken);
            for (int32_t i = 0; i < taken.size(); ++i)
                in.take_byte();
            break;
        }
        case 1: {
            // A fragment from its fields: message_seq near the window, type, length, offset, fragment length.
            const uint32_t seq = s.expected_seq + (in.take_byte() % 12) - 4;
            const uint8_t type = in.take_byte() % 22;
            const uint32_t total = uint32_t(in.take_byte()) * 17 + (op >> 2);
            const uint32_t offset = total == 0 ? 0 : uint32_t(in.take_byte()) * 13 % (total + 1);
            const uint32_t piece = std::min<uint32_t>(total - offset, uint32_t(in.take_byte()) * 11);
            const unsigned char header[12] = {type,
                                              uint8_t(total >> 16),
                                              uint8_t(total >> 8),
                                              uint8_t(total),
                                              uint8_t(seq >> 8),
                                              uint8_t(seq),
                                              uint8_t(offset >> 16),
                                              uint8_t(offset >> 8),
                                              uint8_t(offset),
                                              uint8_t(piece >> 16),
                                              uint8_t(piece >> 8),
                                              uint8_t(piece)};
            r.type = tls::content_type::handshake;
            r.fragment.assign(qor::array_const_ref<unsigned char>(header, 12));
            for (uint32_t i = 0; i < piece; ++i)
                r.fragment.push_back(uint8_t(offset + i));
            break;
        }
        case 2:
            r.type = tls::content_type::change_cipher_spec;
            r.fragment.push_back(1);
            break;
        default:
            if ((op & 4) != 0)
                transport.application_data_received();
            r.type = tls::content_type::application_data;
            break;
        }
        s.pipeline.records_in.push(std::move(r));
        s.pipeline.records_in.notify();
        check(s);
    }
    while (qor::message_loop::dispatch_one(0)) {
    }
    check(s);
    return 0;
}
