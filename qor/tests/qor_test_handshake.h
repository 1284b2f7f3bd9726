// Handshake messages, flights and records for the tests of the handshake transports and the message log.
#pragma once

#include "tls/qor_protocol_tls_handshake_transport.h"

#include "qor_test_tls_record.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace qor::test
{
// A handshake message in TLS form: type, 24-bit length, a body of `size` bytes counting up from `fill`.
inline bytes handshake_message(protocol::tls::handshake_type type, uint32_t size, uint8_t fill = 0)
{
    bytes m = {uint8_t(type), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    for (uint32_t i = 0; i < size; ++i)
        m.push_back(uint8_t(fill + i));
    return m;
}

inline protocol::tls::plaintext_record plaintext(protocol::tls::content_type type, const bytes& fragment,
                                                 uint32_t epoch = 0)
{
    protocol::tls::plaintext_record r;
    r.epoch = epoch;
    r.type = type;
    r.fragment = to_array(fragment);
    return r;
}

inline protocol::tls::plaintext_record change_cipher_spec(uint32_t epoch = 0)
{
    return plaintext(protocol::tls::content_type::change_cipher_spec, {1}, epoch);
}

// Handshake messages with message_seq from `first_seq` on in `epoch`, then optionally a ChangeCipherSpec and
// a last message in the next epoch.
inline protocol::tls::handshake::flight make_flight(const std::vector<bytes>& messages, uint32_t first_seq = 0,
                                                    uint32_t epoch = 0)
{
    protocol::tls::handshake::flight f;
    for (size_t i = 0; i < messages.size(); ++i)
        f.push_back(first_seq + uint32_t(i), epoch, protocol::tls::content_type::handshake, to_array(messages[i]));
    return f;
}

// The DTLS fragment header and body of [offset, offset + length) of a TLS-form message.
inline bytes dtls_fragment(const bytes& message, uint16_t message_seq, uint32_t offset, uint32_t length)
{
    bytes f(message.begin(), message.begin() + 4);
    f.push_back(uint8_t(message_seq >> 8));
    f.push_back(uint8_t(message_seq));
    for (uint32_t v : {offset, length}) {
        f.push_back(uint8_t(v >> 16));
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
    }
    f.insert(f.end(), message.begin() + 4 + long(offset), message.begin() + 4 + long(offset + length));
    return f;
}

// The entries of a flight as (content type, message_seq, epoch, bytes), to compare flights.
using entry_view = std::tuple<int, uint32_t, uint32_t, bytes>;
inline std::vector<entry_view> flight_view(const protocol::tls::handshake::flight& f)
{
    std::vector<entry_view> out;
    for (const auto& e : f)
        out.emplace_back(int(e.record.type), e.message_seq, e.record.epoch, to_bytes(e.record.fragment));
    return out;
}
} // namespace qor::test
