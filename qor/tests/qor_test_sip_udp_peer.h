// The transaction layer's requests to a SIP peer on 127.0.0.1 over the standard transport's UDP channel, for
// the tests and benchmarks against real peers, and the channel opened before a peer that sends first starts.
#pragma once

#include "qor_test_sip.h"

#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "sip/qor_net_sip_layer_transport_channel.h"

#include <cstdint>
#include <string>

namespace qor_test::sip
{
// `server_request` addressed to the peer's port over UDP; null when it does not parse.
inline qor::auto_ptr<qor::xml::tree> udp_request(const std::string& method, uint16_t peer_port,
                                                 const std::string& call_id, int cseq = 1)
{
    qor::auto_ptr<qor::xml::tree> made = server_request(method, peer_port, call_id, cseq);
    if (!made)
        return made;
    const std::string port = std::to_string(peer_port);
    made->attributes["host"] = "127.0.0.1";
    made->attributes["port"] = qor::array_const_ref<char>(port.data(), int32_t(port.size()));
    made->attributes["transport"] = "udp";
    return made;
}

// A channel starts its socket with its first message: the layer sends a stateless OPTIONS to the port, where
// nothing listens yet, and the loop runs until the transport's only channel is up, so that the peer's first
// datagrams find it. The channel's local port; 0 when it did not come up within the patience.
inline uint16_t open_udp_channel(qor::network::sip::layer::transaction& layer,
                                 const qor::network::sip::layer::transport2& transport, uint16_t peer_port,
                                 int32_t patience_ms = 5000)
{
    qor::auto_ptr<qor::xml::tree> options = udp_request("OPTIONS", peer_port, "channel-opening");
    if (!options)
        return 0;
    layer.send_stateless(std::move(options));
    const auto local_port = [&transport]() -> uint16_t {
        return transport.channels().size() == 1 ? transport.channels()[0]->endpoints().local.port : 0;
    };
    qor::message_loop::run_until([&local_port] { return local_port() != 0; }, patience_ms);
    return local_port();
}
} // namespace qor_test::sip
