/*
 * Names the protocol kinds through table_name. Each table follows its enum's numbering, so a new
 * kind needs its text at the matching position.
 */
#include "net/qor_net_socket_options.h"

namespace qor::network
{
array_const_ref<char> stream_protocol_name(stream_protocol kind) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Unspecified", "SASL", "TCP", "TLS"};
    return table_name(names, int32_t(kind));
}

array_const_ref<char> datagram_protocol_name(datagram_protocol kind) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Unspecified", "ICMP", "UDP"};
    return table_name(names, int32_t(kind));
}
} // namespace qor::network
