/*
 * Runs the inherited record processing from two input pipes and passes the results to the caller's
 * pipes. A notify on either input pipe runs run_output or run_input, and both end in hand_over,
 * which wakes just the consumers that have something new. Outside the open state, queued input is
 * dropped instead of processed.
 */
#include "tls/qor_protocol_tls_record2.h"

#include "core/qor_callback.h"

#include <utility>

namespace qor::protocol::tls
{
record2::record2(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
                 pipe<plaintext_record>& incoming, pipe<array<unsigned char>>& wire)
    : record_layer(role, kind),
      m_incoming_pipe(incoming),
      m_outgoing(callback<void()>(this, &record2::run_output)),
      m_raw_input(callback<void()>(this, &record2::run_input)),
      m_wire_pipe(wire),
      m_state_notifier(std::move(dispatcher))
{
    m_incoming = &incoming;
    m_wire = &wire;
}

record2::~record2() = default;

void record2::start(protocol_version minimum, protocol_version maximum)
{
    start_core(minimum, maximum);
}

void record2::set_pending_security_parameters(const security_parameters& parameters)
{
    // A true result runs the input again at once, so chunks already queued need no further notify
    // from their producer.
    if (set_pending_core(parameters))
        run_input();
}

void record2::close()
{
    m_state_notifier.cancel();
    close_core();
}

bool record2::may_transmit() const noexcept
{
    return !m_wire_pipe.finished();
}

void record2::state_entered(record_state state)
{
    m_state_notifier.notify();
    if (state == record_state::idle || state == record_state::failed) {
        m_outgoing.clear();
        m_raw_input.clear();
    }
}

void record2::run_output()
{
    if (state() != record_state::open) {
        m_outgoing.clear();
        return;
    }
    output(m_outgoing);
    // Records still queued hold the end back: the wire pipe finishes only once the producer has
    // finished and the queue is drained.
    const bool finished = m_outgoing.finished() && m_outgoing.empty();
    m_wire_pipe.set_finished(finished);
    // The end may come without new bytes, so the flag is set here to make hand_over notify the
    // wire consumer anyway.
    if (finished)
        m_transmitted = true;
    hand_over(false);
}

void record2::run_input()
{
    if (state() != record_state::open) {
        m_raw_input.clear();
        return;
    }
    bool finished = false;
    if (kind() == transport_kind::dtls) {
        dtls_input(m_raw_input);
        finished = m_raw_input.finished();
    } else {
        tls_input(m_raw_input);
        // tls_input may have left the open state, so it is checked again before the end of the
        // stream is judged.
        if (state() == record_state::open && m_raw_input.finished() && has_read_state())
            finished = tls_input_ended();
    }
    hand_over(finished);
}

void record2::hand_over(bool incoming_finished)
{
    if (incoming_finished) {
        m_incoming_pipe.set_finished(true);
        m_delivered = true;
    }
    // Each flag is cleared before its notify, because a consumer called synchronously may come
    // back in here and set it again; clearing afterwards would lose that.
    if (m_transmitted) {
        m_transmitted = false;
        m_wire_pipe.notify();
    }
    if (m_delivered) {
        m_delivered = false;
        m_incoming_pipe.notify();
    }
}
} // namespace qor::protocol::tls
