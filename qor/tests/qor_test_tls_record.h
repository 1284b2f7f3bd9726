// Connection states and records for the tests of the record protection and the record layers: parameters of
// a suite, the key block drawn as RFC 5246 orders it, and byte helpers.
#pragma once

#include "core/qor_array.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_record.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qor::test
{
using bytes = std::vector<unsigned char>;

inline array_const_ref<unsigned char> view(const bytes& b)
{
    return array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}
inline bytes to_bytes(const array<unsigned char>& a)
{
    return bytes(a.data(), a.data() + a.size());
}
inline array<unsigned char> to_array(const bytes& b)
{
    return array<unsigned char>(view(b));
}
inline bytes hex_bytes(const std::string& text)
{
    bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (text[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The suite's attributes at the version, with fixed randoms and master secret unless given.
inline protocol::tls::security_parameters
suite_parameters(protocol::tls::cipher_suite suite, protocol::tls::protocol_version version, unsigned char fill = 0x40)
{
    protocol::tls::security_parameters p;
    const protocol::tls::cipher_suite_attributes a = protocol::tls::get_cipher_suite_attributes(suite, version);
    p.key_exchange = a.key_exchange;
    p.bulk_cipher = a.bulk_cipher;
    p.mac = a.mac;
    p.prf = a.prf;
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = static_cast<unsigned char>(i);
        p.server_random.bytes[i] = static_cast<unsigned char>(0x80 + i);
    }
    for (int i = 0; i < 48; ++i)
        p.master_secret[i] = static_cast<unsigned char>(fill + i);
    return p;
}

// The key block of the parameters as RFC 5246 lays it out, drawn independently of the connection state.
struct key_block
{
    bytes client_mac, server_mac, client_key, server_key, client_iv, server_iv;

    key_block(const protocol::tls::security_parameters& p, int mac_size, int key_size, int iv_size)
    {
        const fixed_bytes<64> seed = p.key_expansion_seed();
        protocol::tls::prf::prf_slot prf(p.prf, array_const_ref<unsigned char>(p.master_secret, 48), "key expansion",
                                         seed.view());
        for (bytes* part : {&client_mac, &server_mac}) {
            part->resize(size_t(mac_size));
            prf.generate(array_ref<unsigned char>(part->data(), mac_size));
        }
        for (bytes* part : {&client_key, &server_key}) {
            part->resize(size_t(key_size));
            prf.generate(array_ref<unsigned char>(part->data(), key_size));
        }
        for (bytes* part : {&client_iv, &server_iv}) {
            part->resize(size_t(iv_size));
            prf.generate(array_ref<unsigned char>(part->data(), iv_size));
        }
    }
};

// A record buffer as protect takes it: header with the plaintext length, then the plaintext.
inline array<unsigned char> plain_record(protocol::tls::content_type type, protocol::tls::protocol_version wire,
                                         const bytes& fragment)
{
    bytes b = {uint8_t(type), wire.major, wire.minor, uint8_t(fragment.size() >> 8), uint8_t(fragment.size())};
    b.insert(b.end(), fragment.begin(), fragment.end());
    return to_array(b);
}
// Inside a namespace of a test: relays GnuTLS's client (argument: "server-port keylog-file priority") to the
// server and gives the chunks of both directions, one "C hex" or "S hex" line each.
std::string tls_record_capture(const std::string& argument);
} // namespace qor::test
