// The second generation of handshake transports: the same work as the first, handed over through pipes whose
// consumers run at once, on the producer's stack.
#pragma once

#include "core/qor_message.h"
#include "core/qor_pipe.h"
#include "core/qor_shared_ptr.h"
#include "tls/qor_protocol_tls_handshake_transport.h"

namespace qor::protocol::tls::handshake::transport2
{
using handshake::abstract_transport;
class pipeline;

// Carries the finished flags through: flights-out's to records-out, records-in's to flights-in.
class tls_transport final : public abstract_transport
{
public:
    tls_transport(tls::role role, pipeline& owner);
    ~tls_transport() override;

    void start() override;
    void reset() override;

    const message_buffer& buffer() const noexcept { return m_engine.buffer(); }

private:
    void send_flight();
    void receive_records();

    pipeline& m_pipeline;
    tls_engine m_engine;
};

// Reads and passes on no finished flag.
class dtls_transport final : public abstract_transport
{
public:
    dtls_transport(tls::role role, pipeline& owner, shared_ptr<message::dispatcher> dispatcher);
    ~dtls_transport() override;

    void start() override;
    void application_data_received() override { m_engine.application_data_received(); }
    void reset() override;

    dtls_engine& engine() noexcept { return m_engine; }
    const dtls_engine& engine() const noexcept { return m_engine; }

private:
    pipeline& m_pipeline;
    dtls_engine m_engine;
};

// The transport of the kind between the owner's flights-in pipe and the record layer's input pipe, both
// outliving it, and the two pipes it owns.
class pipeline
{
public:
    // Complete peer flights go to `flights_in`, whose consumer is the state machine's flight handler; records
    // for the record layer to `records_out`, its outgoing plaintext pipe.
    pipeline(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher, pipe<flight>& flights_in,
             pipe<plaintext_record>& records_out);
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;
    ~pipeline();

    pipe<flight>& flights_in() const noexcept { return m_flights_in; }
    pipe<plaintext_record>& records_out() const noexcept { return m_records_out; }

    // Flights to send, and handshake and ChangeCipherSpec records from the record layer: the producer pushes
    // and calls notify, which runs the transport.
    pipe<flight> flights_out;
    pipe<plaintext_record> records_in;

    abstract_transport& transport() noexcept { return m_transport.get(); }
    // Null for the other kind.
    tls_transport* as_tls() noexcept { return m_transport.as_tls(); }
    dtls_transport* as_dtls() noexcept { return m_transport.as_dtls(); }
    transport_kind kind() const noexcept { return m_transport.kind(); }
    const transport_links& links() const noexcept { return m_links; }

private:
    void wake_flights_in() const;
    void wake_records_out() const;

    pipe<flight>& m_flights_in;
    pipe<plaintext_record>& m_records_out;
    transport_links m_links;
    // Last, so that it goes first.
    transport_slot<tls_transport, dtls_transport> m_transport;
};
} // namespace qor::protocol::tls::handshake::transport2
