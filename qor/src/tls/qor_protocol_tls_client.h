// What the TLS client starts a handshake with, converted from the TLS settings.
#pragma once

#include "core/qor_array.h"
#include "net/qor_tls_settings.h"

#include <cstdint>

namespace qor::protocol::tls
{
struct client_settings
{
    network::tls_version min_version;
    network::tls_version max_version;
    // TLS codes in order of preference.
    array<uint16_t> cipher_suites;
    // Named-curve numbers in order of preference.
    array<uint16_t> named_curves;
    int32_t min_rsa_modulus_bits = 1024;
    int32_t min_dh_modulus_bits = 1024;
    int32_t dh_prime_test_iterations = 0;
};
} // namespace qor::protocol::tls
