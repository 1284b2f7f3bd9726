// What a socket is made with: its kind, traffic class, TLS settings, client certificate and buffering.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"

#include <cstddef>
#include <cstdint>

namespace qor::public_key_cryptography::pem
{
class binary_data;
} // namespace qor::public_key_cryptography::pem

namespace qor::network
{
struct tls_settings;

// The name of a value that indexes the table; "!!!" for any other value.
template <size_t N>
constexpr array_const_ref<char> table_name(const array_const_ref<char> (&names)[N], int32_t value) noexcept
{
    return value >= 0 && value < int32_t(N) ? names[value] : array_const_ref<char>("!!!");
}

enum class stream_protocol : int32_t
{
    unspecified = 0,
    // TLS whose handshake starts later, on request.
    sasl = 1,
    tcp = 2,
    tls = 3,
};
// "Unspecified", "SASL", "TCP", "TLS"; "!!!" for other values.
array_const_ref<char> stream_protocol_name(stream_protocol kind) noexcept;

enum class datagram_protocol : int32_t
{
    unspecified = 0,
    icmp = 1,
    udp = 2,
};
// "Unspecified", "ICMP", "UDP"; "!!!" for other values.
array_const_ref<char> datagram_protocol_name(datagram_protocol kind) noexcept;

struct stream_socket_options
{
    // The platform marks the socket with the type of service that the communicator's table holds for it.
    int32_t traffic_class = 0;
    // No SOCKS4 layer even when the communicator has a proxy.
    bool proxy_bypass = false;
    stream_protocol kind = stream_protocol::tcp;
    // Empty: the settings of the communicator's TLS layer.
    shared_ptr<tls_settings> tls;
    // Offered when a server asks for a client certificate; may be empty.
    shared_ptr<const public_key_cryptography::pem::binary_data> client_certificate;
    // Stack a socket that takes every write whole.
    bool buffered = false;
    // Send each write at once (TCP_NODELAY), for protocols that wait for the peer's answer to what they wrote;
    // the communicator sets it below TLS itself.
    bool no_delay = false;
};

struct datagram_socket_options
{
    int32_t traffic_class = 0;
    datagram_protocol kind = datagram_protocol::udp;
    // The platform records a failed read or write as the socket's error.
    bool fail_on_io_error = false;
};
} // namespace qor::network
