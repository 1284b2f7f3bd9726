// The TLS and DTLS record layer: the protection state of one epoch, the wire behaviour that frames, checks,
// protects and opens records and switches epochs, and the first-generation layer that hands over through
// queues and posted notifications.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_mac.h"
#include "tls/qor_protocol_tls_record_decryptor.h"
#include "tls/qor_protocol_tls_record_encryptor.h"

#include <cstdint>

namespace qor::protocol::tls
{
// The unit on every queue and pipe of the TLS layer; the layer never splits or joins fragments.
struct plaintext_record
{
    // Only the low 16 bits go on the wire.
    uint32_t epoch = 0;
    tls::content_type type = content_type::none;
    array<unsigned char> fragment;

    // The first fragment byte of a handshake record, else none.
    handshake_type handshake() const noexcept
    {
        return type == content_type::handshake && !fragment.empty() ? handshake_type(fragment[0])
                                                                    : handshake_type::none;
    }
};

// What a received alert record ends the connection with: its alert when fatal or close_notify, no_alert for
// another warning; a record that is not two bytes is internal_error on TLS and ignored on DTLS.
alert received_alert(const plaintext_record& r, transport_kind kind) noexcept;

// Everything that protects and opens the records of one epoch in both directions: sequence numbers, the MACs
// and the bulk cipher, keyed from the master secret at construction.
class connection_state
{
public:
    // Raises "Unsupported TLS cipher algorithm" (or the MAC or PRF error) for parameters outside the tables.
    connection_state(tls::role role, transport_kind kind, protocol_version version, uint32_t epoch,
                     const security_parameters& parameters);
    connection_state(const connection_state&) = delete;
    connection_state& operator=(const connection_state&) = delete;

    // The buffer holds a 5-byte header (type, wire version, plaintext length) and the plaintext; afterwards
    // the wire record. On an alert it is emptied.
    alert protect(array<unsigned char>& record);
    // The buffer holds one wire record; afterwards a 5-byte header with the plaintext length and the
    // plaintext. On an alert it is emptied.
    alert unprotect(array<unsigned char>& record);

    uint32_t epoch() const noexcept { return m_epoch; }
    uint64_t write_sequence() const noexcept { return m_write_sequence; }
    uint64_t read_sequence() const noexcept { return m_read_sequence; }
    // Moves a sequence number on, as a long-lived connection would have; they only grow.
    void skip_to(uint64_t write_sequence, uint64_t read_sequence) noexcept;

private:
    // The MAC of a stream-cipher or null record, and the one of a CBC record, judged with its padding in
    // time that does not depend on the padding.
    alert check_mac(array<unsigned char>& record);
    alert check_mac_cbc(array<unsigned char>& record, const decryptor::padding& padding);
    // The sequence number that follows, or the exhausted mark.
    void advance(uint64_t& sequence, bool& exhausted) const noexcept;

    transport_kind m_kind;
    bool m_write_exhausted = false;
    bool m_read_exhausted = false;
    uint64_t m_write_sequence;
    uint64_t m_read_sequence;
    uint32_t m_epoch;
    // Destroyed in reverse: decryptor, encryptor, read MAC, write MAC.
    mac::computer_slot m_write_mac;
    mac::computer_slot m_read_mac;
    encryptor_slot m_encryptor;
    decryptor_slot m_decryptor;
};

// The record layer's states.
enum class record_state : int32_t
{
    idle = 0,
    open = 1,
    failed = 2,
};

// The wire behaviour that both record layers share: framing, header limits, the version lock, epochs and the
// switch of states, protection and the failure path. What differs is the hand-over, left to the two layers:
// the queues it fills are theirs, and they learn of state changes and of what was added.
class record_layer
{
public:
    record_layer(const record_layer&) = delete;
    record_layer& operator=(const record_layer&) = delete;

    record_state state() const noexcept { return m_state; }
    const array<error_stack::entry>& errors() const noexcept { return m_errors; }
    uint32_t epoch() const noexcept { return m_epoch; }
    // What owners stamp their records with: the epoch, plus 1 once the write state is the pending one.
    uint32_t write_epoch() const noexcept;
    protocol_version record_version() const noexcept { return m_record_version; }
    bool version_locked() const noexcept { return m_locked; }
    tls::role role() const noexcept { return m_role; }
    transport_kind kind() const noexcept { return m_kind; }

    // Sends the alert when it can, records the error and fails; nothing when failed already.
    void fail(alert failure, qor::location where, array_const_ref<char> message);

protected:
    record_layer(tls::role role, transport_kind kind) noexcept;
    ~record_layer();

    // Called after every change of state; the layer notifies its owner and does its plumbing.
    virtual void state_entered(record_state state) = 0;
    // False once nothing more may go to the wire output.
    virtual bool may_transmit() const noexcept { return true; }

    // Only when idle: the null state for the current epoch, then open.
    void start_core(protocol_version minimum, protocol_version maximum);
    // Only when open. True when waiting input should run now: a stream's, or held datagram records.
    bool set_pending_core(const security_parameters& parameters);
    // Idle from any state.
    void close_core();
    void lock_version(protocol_version version) noexcept;

    // Protects and frames every queued record, oldest first, until done or failed.
    void output(ring_queue<plaintext_record>& outgoing);
    // Reassembles the chunks and opens every whole record while a read state exists.
    void tls_input(ring_queue<array<unsigned char>>& raw);
    // Each datagram by itself; what fails is dropped without an alert. Records of the next epoch that come
    // before its keys are held and opened once the keys are set, held ones first.
    void dtls_input(ring_queue<array<unsigned char>>& raw);
    // At the end of a stream: true when nothing waits in the reassembly buffer; else fails with decode_error.
    bool tls_input_ended();
    bool has_read_state() const noexcept { return m_read != nullptr; }

    // The queues that the layer fills; set by the layer that owns the plumbing.
    ring_queue<plaintext_record>* m_incoming = nullptr;
    ring_queue<array<unsigned char>>* m_wire = nullptr;
    // Set when something was added to them; the plumbing clears them after notifying.
    bool m_delivered = false;
    bool m_transmitted = false;

private:
    void enter(record_state state);
    void reset() noexcept;
    // The state of a record's epoch: current, previous (epoch - 1) or pending (epoch + 1), or none.
    connection_state* state_for(uint32_t epoch) const noexcept;
    // Frames and protects the record into wire bytes with the state.
    alert protect(connection_state& state, plaintext_record& record, array<unsigned char>& wire) const;
    // The header checks of both framings: the length limit and the version; no alert when the record may be
    // taken.
    alert check_header(protocol_version version, int32_t length) const noexcept;
    // The opened wire record with its header taken off, delivered: the version lock and the ChangeCipherSpec
    // switch come first.
    void deliver(array<unsigned char>&& opened, uint32_t epoch, protocol_version version);
    // Opens and delivers the records of one datagram.
    void dtls_datagram(const array<unsigned char>& datagram);
    void activate() noexcept;

    tls::role m_role;
    transport_kind m_kind;
    protocol_version m_maximum_version{0, 0};
    protocol_version m_record_version{0, 0};
    bool m_locked = false;
    record_state m_state = record_state::idle;
    array<error_stack::entry> m_errors;
    uint32_t m_epoch = 0;
    array<unsigned char> m_buffer;
    // Wire records of the next epoch that came before its keys, oldest first.
    array<array<unsigned char>> m_held;
    auto_ptr<connection_state> m_previous;
    auto_ptr<connection_state> m_current;
    auto_ptr<connection_state> m_pending;
    connection_state* m_write = nullptr;
    connection_state* m_read = nullptr;
};

// The first-generation layer: four queues, each with a notifier; every processing step runs as a message
// posted on the owner's loop, never inside a producer's call.
class record final : public record_layer
{
public:
    record(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher);
    ~record();

    void start(protocol_version minimum, protocol_version maximum);
    void set_pending_security_parameters(const security_parameters& parameters);
    void close();

    // Records for the owner, and the notifier of its consumer.
    ring_queue<plaintext_record>& incoming() noexcept { return m_incoming_queue; }
    message::notifier& incoming_notifier() noexcept { return m_incoming_notifier; }
    // Records from the owner; it notifies the output notifier after pushing.
    ring_queue<plaintext_record>& outgoing() noexcept { return m_outgoing_queue; }
    message::notifier& output_notifier() noexcept { return m_output_notifier; }
    // Chunks from the socket; the socket side notifies the input notifier after pushing.
    ring_queue<array<unsigned char>>& raw_input() noexcept { return m_raw_input; }
    message::notifier& input_notifier() noexcept { return m_input_notifier; }
    // Chunks (datagrams) to transmit, and the notifier of their consumer.
    ring_queue<array<unsigned char>>& wire_output() noexcept { return m_wire_output; }
    message::notifier& wire_notifier() noexcept { return m_wire_notifier; }
    // Posted whenever the state changes.
    message::notifier& state_notifier() noexcept { return m_state_notifier; }

private:
    void state_entered(record_state state) override;
    void arm_output();
    void arm_input();
    void run_output();
    void run_input();
    void process_input();
    void hand_over();

    ring_queue<plaintext_record> m_incoming_queue;
    ring_queue<plaintext_record> m_outgoing_queue;
    message::notifier m_incoming_notifier;
    message::notifier m_output_notifier;
    ring_queue<array<unsigned char>> m_raw_input;
    ring_queue<array<unsigned char>> m_wire_output;
    message::notifier m_input_notifier;
    message::notifier m_wire_notifier;
    message::notifier m_state_notifier;
};
} // namespace qor::protocol::tls
