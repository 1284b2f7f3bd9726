// What the SIP transport's fuzz targets share: each input's fresh transport on the run's scripted world,
// whose deliveries pass the target's check and whose channel failures are counted.
#pragma once

#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

namespace qor_fuzz
{
class sip_transport_input
{
    // Made before the transport, which keeps it.
    qor::network::sip::layer::transport2::remote_table m_remotes;
    int m_reports = 0;

public:
    using transport2 = qor::network::sip::layer::transport2;
    using delivery_check = void (*)(const qor::xml::tree&);

    // The clock, the loop and the communicator live for the whole run; the sockets connect at once.
    sip_transport_input(const transport2::parameters& settings, delivery_check check)
        : world(qor_test::sip::scripted_world::shared()),
          transport(new qor_test::sip::scripted_transport(world.communicator, m_remotes, settings, "Fuzz"))
    {
        transport->on_response = [check](qor::auto_ptr<qor::xml::tree> message) { check(*message); };
        transport->on_request = [check](qor::auto_ptr<qor::xml::tree> message) { check(*message); };
        transport->on_error = [this](qor::auto_ptr<qor::network::sip::layer::abstract_transport::error_info> info) {
            QOR_FUZZ_CHECK(!info->errors.empty());
            ++m_reports;
        };
        world.factory->initial_flags = 0;
    }
    sip_transport_input(const sip_transport_input&) = delete;
    sip_transport_input& operator=(const sip_transport_input&) = delete;
    // The world forgets the input once its transport is gone.
    ~sip_transport_input()
    {
        transport.reset();
        world.forget();
    }

    // A channel reports at most once, and has gone exactly when it did.
    void check_reports() const
    {
        QOR_FUZZ_CHECK(m_reports <= 1);
        QOR_FUZZ_CHECK(transport->channels().empty() == (m_reports == 1));
    }

    qor_test::sip::scripted_world& world;
    qor::auto_ptr<qor_test::sip::scripted_transport> transport;
};
} // namespace qor_fuzz
