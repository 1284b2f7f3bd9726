/*
 * Runs the shared TLS and DTLS engines between pipes that call their consumer back. Flights to
 * send enter at flights_out and leave as records_out; peer records enter at records_in and leave
 * as flights_in. The pipeline borrows the two output pipes by reference, so they must outlive it.
 */
#include "tls/qor_protocol_tls_handshake_transport2.h"

#include "core/qor_callback.h"

#include <utility>

namespace qor::protocol::tls::handshake::transport2
{
tls_transport::tls_transport(tls::role role, pipeline& owner)
    : abstract_transport(role), m_pipeline(owner), m_engine(role, owner.links())
{
    owner.flights_out.set_consumer(callback<void()>(this, &tls_transport::send_flight));
    owner.records_in.set_consumer(callback<void()>(this, &tls_transport::receive_records));
}

tls_transport::~tls_transport() = default;

void tls_transport::send_flight()
{
    const bool sent = m_engine.send_flight();
    pipe<plaintext_record>& out = m_pipeline.records_out();
    const bool finished = m_pipeline.flights_out.finished();
    // Set before notify, so that a woken consumer already sees the flag. A finished input wakes it
    // even when no record was pushed.
    out.set_finished(finished);
    if (sent || finished)
        out.notify();
}

void tls_transport::receive_records()
{
    const bool delivered = m_engine.receive_records();
    pipe<flight>& in = m_pipeline.flights_in();
    const bool finished = m_pipeline.records_in.finished();
    in.set_finished(finished);
    if (delivered || finished)
        in.notify();
}

void tls_transport::start()
{
    m_pipeline.flights_out.clear();
    m_pipeline.records_in.clear();
}

void tls_transport::reset()
{
    // Start empties only the input pipes; messages already collected in the engine's buffer go
    // here.
    start();
    m_engine.clear();
}

dtls_transport::dtls_transport(tls::role role, pipeline& owner, shared_ptr<message::dispatcher> dispatcher)
    : abstract_transport(role), m_pipeline(owner), m_engine(role, owner.links(), std::move(dispatcher))
{
    // The pipe calls the engine directly; with no result to act on here, waking consumers is left
    // to the callbacks in the links.
    owner.flights_out.set_consumer(callback<void()>(&m_engine, &dtls_engine::send_flight));
    owner.records_in.set_consumer(callback<void()>(&m_engine, &dtls_engine::receive_records));
}

dtls_transport::~dtls_transport() = default;

void dtls_transport::start()
{
    m_pipeline.flights_out.clear();
    m_pipeline.records_in.clear();
    m_engine.restart();
}

void dtls_transport::reset()
{
    // Nothing to add: the engine's restart in start already cancels the timer and empties the
    // stored records and both windows.
    start();
}

// The transport's constructor reads links() and installs consumers on flights_out and records_in,
// so these members must be constructed before m_transport.
pipeline::pipeline(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
                   pipe<flight>& flights_in, pipe<plaintext_record>& records_out)
    : m_flights_in(flights_in),
      m_records_out(records_out),
      m_links{&flights_in,
              &flights_out,
              &records_in,
              &records_out,
              callback<void()>(this, &pipeline::wake_records_out),
              callback<void()>(this, &pipeline::wake_flights_in)},
      m_transport(role, kind, *this, std::move(dispatcher))
{
}

pipeline::~pipeline() = default;

void pipeline::wake_flights_in() const
{
    m_flights_in.notify();
}

void pipeline::wake_records_out() const
{
    m_records_out.notify();
}
} // namespace qor::protocol::tls::handshake::transport2
