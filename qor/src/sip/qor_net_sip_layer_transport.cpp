#include "sip/qor_net_sip_layer_transport.h"

namespace qor::network::sip::layer
{
array_const_ref<char> transport2::via_transport_token(array_const_ref<char> transport) noexcept
{
    if (transport == array_const_ref<char>("tcp"))
        return "TCP";
    if (transport == array_const_ref<char>("tls") || transport == array_const_ref<char>("tls+sip:"))
        return "TLS";
    return "UDP";
}

bool abstract_transport::error_info::concerns(array_const_ref<char> host, array_const_ref<char> port,
                                              array_const_ref<char> transport_name) const noexcept
{
    if (transport_name != array_const_ref<char>(transport))
        return false;
    for (const transport2::identical_destination& destination : identical_destinations) {
        if ((host == array_const_ref<char>(destination.host_name) || host == array_const_ref<char>(destination.host)) &&
            port == array_const_ref<char>(destination.port))
            return true;
    }
    return false;
}
} // namespace qor::network::sip::layer
