// The second-generation client's tests and fuzzer share this: the client wired to pipes of the test, and the
// settings of a DTLS offer.
#pragma once

#include "tls/qor_protocol_tls_client2.h"

#include "qor_test_dispatcher.h"

#include <cstdint>
#include <vector>

namespace qor::test
{
namespace dtls_client
{
namespace tls = protocol::tls;

// Versions, suites and the curves of the default offer; SRTP profiles when given.
inline tls::client2_settings settings_with(std::vector<tls::cipher_suite> suites,
                                           tls::protocol_version min = tls::tls_1_1,
                                           tls::protocol_version max = tls::tls_1_2,
                                           std::vector<uint16_t> srtp_profiles = {})
{
    tls::client2_settings s;
    s.min_version = min;
    s.max_version = max;
    for (tls::cipher_suite suite : suites)
        s.cipher_suites.push_back(suite);
    s.named_curves = {23, 24, 25, 26};
    for (uint16_t profile : srtp_profiles)
        s.srtp_protection_profiles.push_back(profile);
    return s;
}

// The client with the owner's pipes; datagrams out of the client wait in `out` until the test moves them.
struct wired_client
{
    explicit wired_client(const shared_ptr<message::dispatcher>& dispatcher,
                          tls::transport_kind kind = tls::transport_kind::dtls)
        : client(kind, dispatcher, application, out)
    {
    }

    void push(array<unsigned char>&& datagram)
    {
        client.bytes_in.push(std::move(datagram));
        client.bytes_in.notify();
    }

    pipe<array<unsigned char>> application;
    pipe<array<unsigned char>> out;
    tls::client2 client;
};
} // namespace dtls_client
} // namespace qor::test
