// What the DTLS fuzz targets share: the state kept across inputs, and the datagrams of an input, raw or as
// records and handshake messages of epoch 0 whose headers the harness writes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"
#include "qor_test_dispatcher.h"
#include "qor_test_dtls_server.h"

#include <algorithm>
#include <cstdint>

namespace qor_fuzz
{
// What a target keeps across its inputs: the tests' manual clock, an inline dispatcher and two test
// certificates.
struct dtls_world
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    qor::shared_ptr<qor::protocol::tls::private_certificate> rsa = qor::test::dtls_server::endpoint("rsa2048");
    qor::shared_ptr<qor::protocol::tls::private_certificate> ec = qor::test::dtls_server::endpoint("ec_P-256");

    // Before each input: the dispatcher's notes of every post would otherwise grow across the run.
    void next_input() noexcept { dispatcher->forget_posts(); }
};

// The 13-byte DTLS 1.2 header of epoch 0 and the sequence number, then the fragment.
inline qor::array<unsigned char> dtls_record(uint8_t type, uint64_t sequence,
                                             qor::array_const_ref<unsigned char> fragment)
{
    qor::array<unsigned char> out = {type, 0xFE, 0xFD, 0, 0};
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(uint8_t(sequence >> shift));
    out.push_back(uint8_t(fragment.size() >> 8));
    out.push_back(uint8_t(fragment.size()));
    out.append(fragment);
    return out;
}

// A whole handshake message as one DTLS fragment.
inline qor::array<unsigned char> dtls_message(uint8_t type, uint8_t message_seq,
                                              qor::array_const_ref<unsigned char> body)
{
    const uint32_t n = uint32_t(body.size());
    qor::array<unsigned char> out = {type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, message_seq, 0, 0,
                                     0,    uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.append(body);
    return out;
}

// Each entry of the input is a kind byte, a 16-bit length and that many bytes: a raw datagram (kind % 3 == 0),
// a record whose first byte is its type (1), or a handshake message whose first two bytes are its type and
// message_seq (2). The datagrams go to `push` while `going` holds, `after` running after each.
template <typename Push, typename Going, typename After>
void feed_dtls_datagrams(qor::array_const_ref<unsigned char> in, Push push, Going going, After after)
{
    uint64_t sequence = 100;
    while (in.size() >= 3 && going()) {
        const uint8_t kind = in[0];
        const int32_t length = std::min(int32_t(in[1]) << 8 | int32_t(in[2]), in.size() - 3);
        const qor::array_const_ref<unsigned char> chunk = in.slice(3, length);
        in = in.slice(3 + length);
        if (kind % 3 == 0)
            push(qor::array<unsigned char>(chunk));
        else if (kind % 3 == 1 && !chunk.empty())
            push(dtls_record(chunk[0], sequence++, chunk.slice(1)));
        else if (chunk.size() >= 2)
            push(dtls_record(22, sequence++, dtls_message(chunk[0], chunk[1], chunk.slice(2))));
        after();
    }
}
} // namespace qor_fuzz
