// The second-generation record layer: the same wire behaviour, handed over through pipes whose producers
// call it synchronously.
#pragma once

#include "core/qor_message.h"
#include "core/qor_pipe.h"
#include "tls/qor_protocol_tls_record.h"

namespace qor::protocol::tls
{
// Owns its two input pipes and writes into two output pipes of its caller, which outlive it; it carries the
// pipes' finished flags through.
class record2 final : public record_layer
{
public:
    // The caller's pipes: plaintext records for it, and chunks (datagrams) to transmit.
    record2(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher,
            pipe<plaintext_record>& incoming, pipe<array<unsigned char>>& wire);
    ~record2();

    void start(protocol_version minimum, protocol_version maximum);
    void set_pending_security_parameters(const security_parameters& parameters);
    // Only when open: the record version, locked (a server fixes the version it chose).
    void set_version(protocol_version version) noexcept { lock_version(version); }
    void close();

    // Records to protect and send; the producer pushes and calls notify.
    pipe<plaintext_record>& outgoing() noexcept { return m_outgoing; }
    // Chunks as received.
    pipe<array<unsigned char>>& raw_input() noexcept { return m_raw_input; }
    message::notifier& state_notifier() noexcept { return m_state_notifier; }

private:
    void state_entered(record_state state) override;
    bool may_transmit() const noexcept override;
    void run_output();
    // The TLS or the DTLS input processing, by the transport kind.
    void run_input();
    void hand_over(bool incoming_finished);

    pipe<plaintext_record>& m_incoming_pipe;
    pipe<plaintext_record> m_outgoing;
    pipe<array<unsigned char>> m_raw_input;
    pipe<array<unsigned char>>& m_wire_pipe;
    message::notifier m_state_notifier;
};
} // namespace qor::protocol::tls
