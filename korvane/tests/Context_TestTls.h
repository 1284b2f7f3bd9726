// What records the TLS settings the communicator hands its TLS layer, for the tests of the engine context's
// communicator settings.
#pragma once

#include "net/qor_net_communicator2.h"
#include "tls/qor_tls_settings.h"

#include <optional>

namespace Registrator::test
{
// Keeps the settings it is handed and counts them; makes no socket.
struct RecordingTls : qor::network::communicator2::tls_layer
{
    qor::auto_ptr<qor::network::socket> wrap(qor::auto_ptr<qor::network::socket>,
                                             const qor::network::stream_socket_options&,
                                             qor::network::communicator2::handler_callback, bool) override
    {
        return {};
    }
    void start_handshake(qor::network::socket&) override {}
    void set_settings(const qor::network::tls_settings& settings) override
    {
        handed = settings;
        ++handings;
    }
    std::optional<qor::network::tls_settings> handed;
    int handings = 0;
};
} // namespace Registrator::test
