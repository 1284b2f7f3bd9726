// Handshake flights over records: the flight, the handshake message log with the Finished values, the TLS
// packing and the DTLS fragmentation, reassembly and retransmission that both transport generations share,
// and the first generation, which hands over through queues and posted notifications.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "crypto/qor_hash_computer.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_record.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace qor::protocol::tls::handshake
{
// The handshake messages (and a ChangeCipherSpec) that travel together; at most five.
class flight
{
public:
    static constexpr int32_t capacity = 5;

    // A handshake message in TLS form (type, 24-bit length, body) in a record of type 22, or a ChangeCipherSpec
    // (type 20, the byte 1, message_seq 0); the epoch is the one the record is sent in.
    struct entry
    {
        uint32_t message_seq = 0;
        plaintext_record record;
    };

    int32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    entry& operator[](int32_t index) noexcept { return m_entries[index]; }
    const entry& operator[](int32_t index) const noexcept { return m_entries[index]; }
    const entry* begin() const noexcept { return m_entries; }
    const entry* end() const noexcept { return m_entries + m_count; }

    // A sixth entry raises the capacity error.
    entry& push_back(entry&& added);
    entry& push_back(uint32_t message_seq, uint32_t epoch, tls::content_type type, array<unsigned char>&& bytes);
    void clear() noexcept;

    // Of entry i; none outside the flight, and for the handshake type also for a record that is not one.
    tls::content_type content_type_of(int32_t index) const noexcept;
    tls::handshake_type handshake_type_of(int32_t index) const noexcept;

private:
    int32_t m_count = 0;
    entry m_entries[capacity];
};

// The handshake messages of one handshake in the order sent and received, for the Finished values and the
// CertificateVerify signature. Entries that are not handshake messages are not hashed.
class message_log
{
public:
    explicit message_log(transport_kind kind = transport_kind::tls) noexcept : m_kind(kind) {}

    transport_kind kind() const noexcept { return m_kind; }
    void set_kind(transport_kind kind) noexcept { m_kind = kind; }
    int32_t size() const noexcept { return m_entries.size(); }
    const flight::entry& operator[](int32_t index) const noexcept { return m_entries[index]; }
    void add(const flight::entry& entry) { m_entries.push_back(entry); }
    void add(flight::entry&& entry) { m_entries.push_back(std::move(entry)); }
    void clear() noexcept { m_entries.clear(); }

    // Every message into the computer: whole for TLS; for DTLS in the unfragmented form of RFC 6347 section
    // 4.2.6 (the 12-byte header with offset 0 and the whole length), however it travelled.
    void feed(finished_hash_computer::computer_slot& computer) const;
    void feed(hash::computer& computer) const;

    // verify_data (the callers take 12 bytes) over the messages logged so far.
    void compute_client_finished(array_ref<unsigned char> out, const security_parameters& parameters) const;
    void compute_server_finished(array_ref<unsigned char> out, const security_parameters& parameters) const;
    bool verify_client_finished(const security_parameters& parameters, array_const_ref<unsigned char> received) const;
    bool verify_server_finished(const security_parameters& parameters, array_const_ref<unsigned char> received) const;

private:
    void feed_to(const callback<void(array_const_ref<unsigned char>)>& update) const;
    // The log's digest as the seed of the PRF with the label.
    void finished(array_ref<unsigned char> out, const security_parameters& parameters, array_const_ref<char> label,
                  const array_const_ref<unsigned char>* expected, bool& equal) const;

    transport_kind m_kind;
    array<flight::entry> m_entries;
};

// The content types, in order, of the entries that make up the peer's next complete flight; empty while no
// complete flight is there yet.
struct flight_shape
{
    int32_t count = 0;
    tls::content_type types[flight::capacity] = {};

    explicit operator bool() const noexcept { return count > 0; }
};

// The peer's next flight from the handshake types of the leading complete messages, for the role that
// receives it, and whether a ChangeCipherSpec is held.
flight_shape next_flight_shape(tls::role role, array_const_ref<handshake_type> leading,
                               bool change_cipher_spec_held) noexcept;

// TLS: one record per run of entries with the same epoch and content type, however long.
void pack_flight(const flight& sent, ring_queue<plaintext_record>& out);

// DTLS: every handshake message as fragments with the 12-byte header, at least one, appended as records in
// which no fragment starts beyond `budget` bytes (1212 handshake bytes at most with the default).
inline constexpr int32_t fragment_budget = 1200;
void fragment_flight(const flight& sent, array<plaintext_record>& out, int32_t budget = fragment_budget);

// The byte ranges [start, end) of a message body not received yet, sorted and disjoint.
class missing_ranges
{
public:
    struct range
    {
        uint32_t start = 0;
        uint32_t end = 0;

        friend bool operator==(const range&, const range&) noexcept = default;
    };

    bool empty() const noexcept { return m_ranges.empty(); }
    int32_t size() const noexcept { return m_ranges.size(); }
    const range& operator[](int32_t index) const noexcept { return m_ranges[index]; }
    void clear() noexcept { m_ranges.clear(); }

    // Inserts the range, merging it with those it overlaps or touches.
    void add(uint32_t start, uint32_t end);
    // Takes the range out, splitting a range that holds it.
    void remove(uint32_t start, uint32_t end);

private:
    array<range> m_ranges;
};

// One message being collected: its bytes in TLS form, grown as fragments arrive, and the body ranges missing.
struct message_slot
{
    uint32_t message_seq = 0;
    uint32_t epoch = 0;
    // none: empty.
    tls::content_type type = content_type::none;
    array<unsigned char> bytes;
    missing_ranges missing;

    bool empty() const noexcept { return type == content_type::none && missing.empty(); }
    bool complete() const noexcept { return type != content_type::none && missing.empty(); }
    // The length its header claims; 0 before the header is there.
    uint32_t claimed_length() const noexcept;
    // Empty again; the buffers keep their capacity.
    void clear() noexcept;
};

// TLS: messages collected from handshake records, which may split and join them, and a held ChangeCipherSpec.
class message_buffer
{
public:
    // Slots below the count are complete; slot `count` may hold a message still being collected.
    int32_t count() const noexcept { return m_count; }
    const message_slot& slot(int32_t index) const noexcept { return m_slots[index]; }
    const plaintext_record& change_cipher_spec() const noexcept { return m_change_cipher_spec; }

    // Takes the record's messages while fewer than five are complete, dropping the rest; true when one
    // completed.
    bool add_record(const plaintext_record& record);
    void hold_change_cipher_spec(plaintext_record&& record) noexcept { m_change_cipher_spec = std::move(record); }
    flight_shape next_flight(tls::role role) const noexcept;
    // Moves the shape's messages (and the ChangeCipherSpec) into the flight; the rest slide down.
    void take_flight(const flight_shape& shape, flight& out);
    void clear() noexcept;

private:
    int32_t m_count = 0;
    message_slot m_slots[flight::capacity];
    plaintext_record m_change_cipher_spec;
};

// DTLS: the five messages from message_seq `next` on, collected from fragments in any order, repeated or
// overlapping, and a held ChangeCipherSpec.
class receive_window
{
public:
    // Far above any real handshake message: fragments of a message that claims more are dropped, so that
    // unauthenticated datagrams cannot make the window allocate much.
    static constexpr uint32_t default_message_size_limit = 256 * 1024;

    uint32_t next() const noexcept { return m_next; }
    uint32_t end() const noexcept { return m_end; }
    bool accepts_change_cipher_spec() const noexcept { return m_accepts_change_cipher_spec; }
    const message_slot& slot(int32_t index) const noexcept { return m_slots[index]; }
    const plaintext_record& change_cipher_spec() const noexcept { return m_change_cipher_spec; }

    // The window for message_seq next to end; every slot and the ChangeCipherSpec empty.
    void reset(uint32_t next, uint32_t end, bool accepts_change_cipher_spec) noexcept;
    // Empties the slots and the ChangeCipherSpec, keeping the range and the flag.
    void clear_messages() noexcept;
    // Takes the record's fragments, stopping at the first malformed or out-of-window one and skipping those
    // that contradict their slot or claim more than the limit; true when any was taken.
    bool add_fragments(const plaintext_record& record, uint32_t message_size_limit = default_message_size_limit);
    void hold_change_cipher_spec(plaintext_record&& record) noexcept { m_change_cipher_spec = std::move(record); }
    flight_shape next_flight(tls::role role) const noexcept;
    // Moves the shape's messages into the flight: the rest slide down and the window moves on by as many; a
    // ChangeCipherSpec taken is no longer accepted.
    void take_flight(const flight_shape& shape, flight& out);

private:
    uint32_t m_next = 0;
    uint32_t m_end = 0;
    bool m_accepts_change_cipher_spec = false;
    message_slot m_slots[flight::capacity];
    plaintext_record m_change_cipher_spec;
};

// The queues a transport works on, and how it wakes their consumers; set by the generation's pipeline.
struct transport_links
{
    ring_queue<flight>* flights_in = nullptr;
    ring_queue<flight>* flights_out = nullptr;
    ring_queue<plaintext_record>* records_in = nullptr;
    ring_queue<plaintext_record>* records_out = nullptr;
    // Wake the record layer, and the state machine.
    callback<void()> wake_records_out;
    callback<void()> wake_flights_in;
};

// The TLS transport's work, the same in both generations; the generation moves the pipes' finished flags and
// wakes the consumers.
class tls_engine
{
public:
    tls_engine(tls::role role, const transport_links& links) noexcept : m_role(role), m_links(links) {}

    // The newest flight of flights-out as records, older ones discarded; true when records were pushed.
    bool send_flight();
    // Every record of records-in; true when flights were pushed.
    bool receive_records();
    void clear() noexcept { m_buffer.clear(); }
    const message_buffer& buffer() const noexcept { return m_buffer; }

private:
    bool deliver_flights();

    tls::role m_role;
    const transport_links& m_links;
    message_buffer m_buffer;
};

// The DTLS transport's work, the same in both generations: fragmentation, the two receive windows, the
// stored flight and its retransmission on a doubling timer posted to the owner's dispatcher.
class dtls_engine
{
public:
    static constexpr int32_t initial_timeout = 1000;
    static constexpr int32_t maximum_timeout = 60000;

    dtls_engine(tls::role role, const transport_links& links, shared_ptr<message::dispatcher> dispatcher) noexcept;
    dtls_engine(const dtls_engine&) = delete;
    dtls_engine& operator=(const dtls_engine&) = delete;

    // The newest flight of flights-out into the stored records, sent at once and kept for retransmission.
    void send_flight();
    void receive_records();
    // The timer's handler: re-arms with the current timeout, doubles it, and sends the stored records unless
    // records-out still holds some.
    void retransmit();
    // Timer cancelled, timeout back to the initial one, stored records emptied, both windows as at the start.
    void restart() noexcept;
    // The peer answered: nothing more to retransmit.
    void application_data_received() noexcept;

    void set_message_size_limit(uint32_t limit) noexcept { m_message_size_limit = limit; }
    uint32_t message_size_limit() const noexcept { return m_message_size_limit; }
    int32_t current_timeout() const noexcept { return m_current_timeout; }
    const array<plaintext_record>& stored_records() const noexcept { return m_stored; }
    const receive_window& previous_window() const noexcept { return m_previous; }
    const receive_window& current_window() const noexcept { return m_current; }

private:
    void deliver_flights();
    void previous_flight_received();
    void stop_retransmission() noexcept;

    tls::role m_role;
    const transport_links& m_links;
    message::sender m_timer;
    int32_t m_current_timeout = initial_timeout;
    uint32_t m_message_size_limit = receive_window::default_message_size_limit;
    array<plaintext_record> m_stored;
    receive_window m_previous;
    receive_window m_current;
};

// What a state machine sees of its transport, in both generations.
class abstract_transport
{
public:
    abstract_transport(const abstract_transport&) = delete;
    abstract_transport& operator=(const abstract_transport&) = delete;
    virtual ~abstract_transport() = default;

    // Empties the pipeline and begins a handshake.
    virtual void start() = 0;
    // The owner saw application data from the peer.
    virtual void application_data_received() {}
    // Back to the state after construction.
    virtual void reset() = 0;

    tls::role role() const noexcept { return m_role; }

protected:
    explicit abstract_transport(tls::role role) noexcept : m_role(role) {}

private:
    tls::role m_role;
};

// A pipeline's transport: the variant of its kind, built in place inside the pipeline, which it names.
template <typename Tls, typename Dtls>
class transport_slot
{
public:
    template <typename Pipeline>
    transport_slot(tls::role role, transport_kind kind, Pipeline& owner, shared_ptr<message::dispatcher> dispatcher)
        : m_kind(kind)
    {
        if (kind == transport_kind::dtls)
            m_transport = new (m_storage) Dtls(role, owner, std::move(dispatcher));
        else
            m_transport = new (m_storage) Tls(role, owner);
    }
    transport_slot(const transport_slot&) = delete;
    transport_slot& operator=(const transport_slot&) = delete;
    ~transport_slot() { m_transport->~abstract_transport(); }

    abstract_transport& get() noexcept { return *m_transport; }
    transport_kind kind() const noexcept { return m_kind; }
    // Null for the other kind.
    Tls* as_tls() noexcept { return m_kind == transport_kind::dtls ? nullptr : static_cast<Tls*>(m_transport); }
    Dtls* as_dtls() noexcept { return m_kind == transport_kind::dtls ? static_cast<Dtls*>(m_transport) : nullptr; }

private:
    static constexpr size_t storage_size = sizeof(Tls) > sizeof(Dtls) ? sizeof(Tls) : sizeof(Dtls);

    transport_kind m_kind;
    alignas(std::max_align_t) unsigned char m_storage[storage_size];
    abstract_transport* m_transport = nullptr;
};
} // namespace qor::protocol::tls::handshake

namespace qor::protocol::tls::handshake::transport
{
using handshake::abstract_transport;
class pipeline;

// What both first-generation transports do: each handler runs from a notification posted by the producer and
// installs the next one first; start and reset empty the queues and cancel what waits.
class posted_transport : public abstract_transport
{
public:
    void start() override;
    void reset() override;

protected:
    posted_transport(tls::role role, pipeline& owner);
    ~posted_transport() override;

    // The kind's work on the queues, and its part of a start and of a reset.
    virtual void send_flight() = 0;
    virtual void receive_records() = 0;
    virtual void restart() noexcept = 0;
    virtual void clear() noexcept = 0;

    pipeline& m_pipeline;

private:
    void run_send();
    void run_receive();
    void arm_send() noexcept;
    void arm_receive() noexcept;
};

class tls_transport final : public posted_transport
{
public:
    tls_transport(tls::role role, pipeline& owner);

    const message_buffer& buffer() const noexcept { return m_engine.buffer(); }

private:
    void send_flight() override;
    void receive_records() override;
    void restart() noexcept override {}
    void clear() noexcept override { m_engine.clear(); }

    tls_engine m_engine;
};

class dtls_transport final : public posted_transport
{
public:
    dtls_transport(tls::role role, pipeline& owner, shared_ptr<message::dispatcher> dispatcher);

    void application_data_received() override { m_engine.application_data_received(); }

    dtls_engine& engine() noexcept { return m_engine; }
    const dtls_engine& engine() const noexcept { return m_engine; }

private:
    void send_flight() override { m_engine.send_flight(); }
    void receive_records() override { m_engine.receive_records(); }
    void restart() noexcept override { m_engine.restart(); }
    void clear() noexcept override { m_engine.restart(); }

    dtls_engine m_engine;
};

// Four queues, each with the notifier that wakes its consumer, and the transport of the kind between them.
class pipeline
{
public:
    pipeline(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher);
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;
    ~pipeline();

    // Complete peer flights, for the state machine.
    ring_queue<flight> flights_in;
    message::notifier flights_in_notifier;
    // Flights to send; the state machine pushes and notifies.
    ring_queue<flight> flights_out;
    message::notifier flights_out_notifier;
    // Handshake and ChangeCipherSpec records from the record layer; the state machine pushes and notifies.
    ring_queue<plaintext_record> records_in;
    message::notifier records_in_notifier;
    // Records for the record layer.
    ring_queue<plaintext_record> records_out;
    message::notifier records_out_notifier;

    abstract_transport& transport() noexcept { return m_transport.get(); }
    // Null for the other kind.
    tls_transport* as_tls() noexcept { return m_transport.as_tls(); }
    dtls_transport* as_dtls() noexcept { return m_transport.as_dtls(); }
    transport_kind kind() const noexcept { return m_transport.kind(); }
    const transport_links& links() const noexcept { return m_links; }

private:
    transport_links m_links;
    // Last, so that it goes first.
    transport_slot<tls_transport, dtls_transport> m_transport;
};
} // namespace qor::protocol::tls::handshake::transport
