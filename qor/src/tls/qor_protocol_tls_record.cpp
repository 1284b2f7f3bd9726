/*
 * Turns plaintext records into wire bytes and back for TLS streams and DTLS datagrams, and moves
 * each direction from one set of keys to the next. Queued records pass through output, which picks
 * a connection_state by epoch to add the MAC and encrypt. Received bytes pass through tls_input or
 * dtls_input to unprotect, and then to deliver. A ChangeCipherSpec moves its own direction to the
 * pending state; activate makes that state current once both directions use it. The record class
 * puts queues and notifiers around this, and handles data only after start has opened it.
 */
#include "tls/qor_protocol_tls_record.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_callback.h"
#include "crypto/qor_constant_time.h"

#include <cstring>
#include <utility>

namespace qor::protocol::tls
{
namespace
{
using record_cipher::header_size;
// 2^14 + 2048: the largest protected fragment a peer may send.
constexpr int32_t max_protected_length = 18432;
// The record counter without the epoch above it: 0x0001000000000005 is epoch 1, record 5.
constexpr uint64_t dtls_counter_mask = (uint64_t(1) << 48) - 1;

// What a record header holds past its type; on datagrams the sequence number, whose top 16 bits are the epoch.
struct record_header
{
    protocol_version version;
    // Stays 0 on a stream, where the number is counted by both ends and not sent.
    uint64_t sequence = 0;
    int32_t length = 0;
};

// Takes 5 bytes on a stream and 13 on datagrams. False means that the reader ran out or the
// version could not be read; tls_input then waits for more bytes, while dtls_datagram gives up the
// rest of the datagram.
bool read_record_header(byte_reader& r, transport_kind kind, record_header& out) noexcept
{
    uint32_t type = 0;
    return r.u8(type) && read_protocol_version(out.version, kind, r) &&
           (kind != transport_kind::dtls || r.u64(out.sequence)) && r.u16(out.length);
}

// Offset 3 is right only for the 5-byte form of the header. On DTLS the sequence number must
// therefore be cut out, or not yet inserted, when this runs.
void set_length_field(array<unsigned char>& record, int32_t length) noexcept
{
    byte_order::store_be<uint16_t>(record.data() + 3, uint16_t(length));
}

// The received MAC of a CBC record, which ends at a position that the padding decides: every byte of the
// window where it may lie is read, and the bytes are rotated into place with masks.
void copy_mac_constant_time(unsigned char* out, const unsigned char* data, int32_t length, uint64_t mac_start,
                            int32_t mac_size) noexcept
{
    namespace ct = constant_time;
    // Bounds mac_size to 64. The MAC is gathered here as a ring, starting at whatever slot the
    // scan had reached.
    unsigned char rotated[64] = {};
    // Padding takes at most 256 bytes, so the MAC cannot start earlier than this. Only public
    // sizes enter: with length 320 and mac_size 20 the scan starts at 44, wherever the MAC really
    // lies.
    const int32_t scan_start = length - mac_size - 256 > 0 ? length - mac_size - 256 : 0;
    uint64_t rotation = 0;
    int32_t j = 0;
    for (int32_t i = scan_start; i < length; ++i) {
        const uint64_t at_start = ct::equal_mask(uint64_t(i), mac_start);
        // Keeps the slot that receives the first MAC byte. With the scan starting at 44 and the
        // MAC at 290, that is (290 - 44) mod 20 = slot 6.
        rotation |= uint64_t(j) & at_start;
        const uint64_t in_mac =
            ~ct::less_mask(uint64_t(i), mac_start) & ct::less_mask(uint64_t(i), mac_start + uint64_t(mac_size));
        // Bytes outside the MAC are masked to zero, so OR-ing them in leaves the slot unchanged
        // while the memory accesses stay the same.
        rotated[j] = static_cast<unsigned char>(rotated[j] | (data[i] & in_mac));
        if (++j == mac_size)
            j = 0;
    }
    for (int32_t k = 0; k < mac_size; ++k) {
        uint64_t from = rotation + uint64_t(k);
        // Wraps the ring without a branch or a division: with rotation 6 and mac_size 20, byte 15
        // comes from 21 - 20 = slot 1.
        from -= uint64_t(mac_size) & ~ct::less_mask(from, uint64_t(mac_size));
        unsigned char byte = 0;
        // Reads every slot for each output byte, because indexing with from directly would let the
        // cache show the rotation, and with it the padding length.
        for (int32_t m = 0; m < mac_size; ++m)
            byte = static_cast<unsigned char>(byte | (rotated[m] & ct::equal_mask(uint64_t(m), from)));
        out[k] = byte;
    }
    qor::hidden::wipe(rotated, sizeof rotated);
}
} // namespace

alert received_alert(const plaintext_record& r, transport_kind kind) noexcept
{
    if (r.fragment.size() != 2)
        return kind == transport_kind::dtls ? no_alert : fatal_alert(alert_description::internal_error);
    // Reached only with exactly two bytes, so both indexes are in range.
    const alert a{r.fragment[0], r.fragment[1]};
    // Only the exact warning level is passed over. A level outside the defined ones is returned
    // like a fatal one, and close_notify is returned at either level.
    if (a.level == uint8_t(alert_level::warning) && a.description != alert_description::close_notify)
        return no_alert;
    return a;
}

// On DTLS both sequence numbers start with the epoch in their top 16 bits, so epoch 1 starts at
// 0x0001000000000000; on a stream both start at 0. The read number is copied from the write
// number, which relies on the members being declared in that order.
connection_state::connection_state(tls::role role, transport_kind kind, protocol_version version, uint32_t epoch,
                                   const security_parameters& parameters)
    : m_kind(kind == transport_kind::dtls ? transport_kind::dtls : transport_kind::tls),
      m_write_sequence(m_kind == transport_kind::dtls ? uint64_t(epoch & 0xFFFF) << 48 : 0),
      m_read_sequence(m_write_sequence),
      m_epoch(epoch)
{
    const fixed_bytes<64> seed = parameters.key_expansion_seed();
    // One key block serves all the calls below, each taking its part in turn. Changing the order
    // of the calls would give the two ends different keys.
    prf::prf_slot key_block(parameters.prf, array_const_ref<unsigned char>(parameters.master_secret, 48),
                            "key expansion", seed.view());
    // RFC 5246's order: client MAC key, server MAC key, client key, server key, client IV, server IV.
    const bool client = role == tls::role::client;
    // The first MAC key is the client's, which a client writes with and a server reads with.
    // Choosing by role keeps the order of creation the same on both ends.
    mac::computer_slot& first_mac = client ? m_write_mac : m_read_mac;
    mac::computer_slot& second_mac = client ? m_read_mac : m_write_mac;
    first_mac.create(parameters.mac, key_block);
    second_mac.create(parameters.mac, key_block);
    if (client) {
        m_encryptor.set(version, parameters.bulk_cipher, parameters.prf, key_block);
        m_decryptor.set(version, parameters.bulk_cipher, key_block);
        // The IVs are taken apart from set because both ciphers' keys come before either IV in the
        // key block.
        m_encryptor.take_iv(key_block);
        m_decryptor.take_iv(key_block);
    } else {
        m_decryptor.set(version, parameters.bulk_cipher, key_block);
        m_encryptor.set(version, parameters.bulk_cipher, parameters.prf, key_block);
        m_decryptor.take_iv(key_block);
        m_encryptor.take_iv(key_block);
    }
}

// A smaller number is ignored, so a sequence number already used for a record cannot come back.
// The exhausted marks are left as they are.
void connection_state::skip_to(uint64_t write_sequence, uint64_t read_sequence) noexcept
{
    if (write_sequence > m_write_sequence)
        m_write_sequence = write_sequence;
    if (read_sequence > m_read_sequence)
        m_read_sequence = read_sequence;
}

// The last number may still be used once: it is kept, and the mark makes the next call refuse. On
// DTLS this also stops a carry into the epoch, where 0x0001FFFFFFFFFFFF + 1 would read as epoch 2,
// record 0.
void connection_state::advance(uint64_t& sequence, bool& exhausted) const noexcept
{
    const bool at_maximum =
        m_kind == transport_kind::dtls ? (sequence & dtls_counter_mask) == dtls_counter_mask : sequence == ~uint64_t(0);
    if (at_maximum)
        exhausted = true;
    else
        ++sequence;
}

alert connection_state::protect(array<unsigned char>& record)
{
    // Going on after the last sequence number would repeat one under the same keys, so the state
    // refuses to write from then on.
    if (m_write_exhausted || record.size() < header_size) {
        record.clear();
        return fatal_alert(alert_description::internal_error);
    }
    mac::computer& mac = *m_write_mac;
    // A size of 0 means that no separate MAC is appended and the record goes to the encryptor as
    // it is.
    if (mac.mac_size != 0) {
        unsigned char sequence[8];
        byte_order::store_be<uint64_t>(sequence, m_write_sequence);
        mac.update(array_const_ref<unsigned char>(sequence, 8));
        // The MAC covers the header with the plaintext length still in it, so this must come
        // before encryption and before the length field is rewritten.
        mac.update(array_const_ref<unsigned char>(record.data(), record.size()));
        mac.finish();
        record.append(mac.result());
    }
    m_encryptor.encrypt(m_write_sequence, record);
    // From here the field counts everything after the header: 100 bytes of plaintext and a 20-byte
    // MAC make 120 if the cipher adds nothing.
    set_length_field(record, record.size() - header_size);
    if (m_kind == transport_kind::dtls) {
        unsigned char sequence[8];
        byte_order::store_be<uint64_t>(sequence, m_write_sequence);
        // Goes between the version and the length, making the 13-byte datagram header. It has to
        // follow set_length_field, which would otherwise write into the sequence number.
        record.insert(3, array_const_ref<unsigned char>(sequence, 8));
    }
    advance(m_write_sequence, m_write_exhausted);
    return no_alert;
}

alert connection_state::unprotect(array<unsigned char>& record)
{
    alert result = no_alert;
    byte_reader r(record);
    record_header header;
    if (m_read_exhausted) {
        // The buffer must hold exactly one record; trailing bytes are refused just like missing
        // ones.
        result = fatal_alert(alert_description::internal_error);
    } else if (!read_record_header(r, m_kind, header) || r.size() != header.length) {
        result = fatal_alert(alert_description::decode_error);
    } else if (m_kind == transport_kind::dtls) {
        if ((header.sequence >> 48) != (m_epoch & 0xFFFF)) {
            result = fatal_alert(alert_description::internal_error);
        } else {
            // Datagrams may be lost or reordered, so the number comes from the record itself and
            // not from a count. The decryptor and the MAC check both use it.
            m_read_sequence = header.sequence;
            // Back to the 5-byte header that the MAC is computed over and the caller expects.
            record.erase(3, 8);
        }
    }
    if (result != no_alert) {
        record.clear();
        return result;
    }

    decryptor::padding padding;
    result = m_decryptor.decrypt(m_read_sequence, record, padding);
    // A nonzero window marks a CBC record. Its padding verdict travels in padding.good and is
    // judged together with the MAC, not reported by itself.
    if (result == no_alert)
        result = padding.window == 0 ? check_mac(record) : check_mac_cbc(record, padding);
    // A stream counts the record whether or not it opened; on datagrams the next record brings its
    // own number.
    if (m_kind != transport_kind::dtls)
        advance(m_read_sequence, m_read_exhausted);
    if (result != no_alert)
        record.clear();
    return result;
}

alert connection_state::check_mac(array<unsigned char>& record)
{
    mac::computer& mac = *m_read_mac;
    // Keeps the length computed below from going negative.
    if (record.size() < header_size + mac.mac_size)
        return fatal_alert(alert_description::decode_error);
    if (mac.mac_size == 0) {
        set_length_field(record, record.size() - header_size);
        return no_alert;
    }
    const int32_t length = record.size() - header_size - mac.mac_size;
    // The sender's MAC covered the plaintext length, so the field has to be put back before the
    // header is fed to the MAC.
    set_length_field(record, length);
    unsigned char sequence[8];
    byte_order::store_be<uint64_t>(sequence, m_read_sequence);
    mac.update(array_const_ref<unsigned char>(sequence, 8));
    mac.update(array_const_ref<unsigned char>(record.data(), header_size + length));
    mac.finish();
    const bool equal = constant_time::equal(
        mac.result(), array_const_ref<unsigned char>(record.data() + header_size + length, mac.mac_size));
    // The MAC is removed even when it did not match; unprotect then empties the whole buffer.
    record.pop_back(mac.mac_size);
    return equal ? no_alert : fatal_alert(alert_description::bad_record_mac);
}

alert connection_state::check_mac_cbc(array<unsigned char>& record, const decryptor::padding& padding)
{
    namespace ct = constant_time;
    mac::computer& mac = *m_read_mac;
    const int32_t mac_size = mac.mac_size;
    // Public: the ciphertext cannot hold the MAC and one byte of padding.
    const int32_t length = record.size() - header_size;
    // From here on length - mac_size - 1 is at least 0, so the subtractions below cannot wrap. An
    // early return reveals nothing, since the record's size is visible on the wire.
    if (length < mac_size + 1)
        return fatal_alert(alert_description::bad_record_mac);

    // A padding that leaves no room for the MAC counts as malformed; a malformed one removes one byte, so
    // that the MAC runs over the longest text the record could hold.
    uint64_t good = padding.good & ~ct::less_mask(uint64_t(length - mac_size), padding.length);
    // With length 64 and mac_size 20, a good padding of 12 gives a plaintext of 64 - 20 - 12 = 32.
    // A padding of 45 exceeds the 44 bytes available, so good becomes 0, one byte is removed and
    // the plaintext counts as 43.
    const uint64_t removed = (padding.length & good) | (1 & ~good);
    const uint64_t plain = uint64_t(length - mac_size) - removed;

    unsigned char prefix[8 + header_size];
    byte_order::store_be<uint64_t>(prefix, m_read_sequence);
    std::memcpy(prefix + 8, record.data(), header_size);
    // The copied header still holds the length before decryption. Its length field lies at 8 + 3 =
    // 11, behind the sequence number.
    byte_order::store_be<uint16_t>(prefix + 11, uint16_t(plain));
    const unsigned char* data = record.data() + header_size;
    mac.update(array_const_ref<unsigned char>(prefix, int32_t(sizeof prefix)));
    mac.update(array_const_ref<unsigned char>(data, int32_t(plain)));
    const int64_t fed = int64_t(sizeof prefix) + int64_t(plain);
    // Given the bytes really fed and the most that this record size allows, so that the work can
    // be made equal: 13 + 32 = 45 against 13 + 43 = 56 in the example above.
    mac.finish_equalised(fed, int64_t(sizeof prefix) + int64_t(length - mac_size - 1));

    unsigned char received[64];
    copy_mac_constant_time(received, data, length, plain, mac_size);
    // The comparison is folded into the padding's mask, so bad padding and a bad MAC take the same
    // path and give the same alert.
    good &=
        ct::bit_mask(uint64_t(constant_time::equal(mac.result(), array_const_ref<unsigned char>(received, mac_size))));
    qor::hidden::wipe(received, sizeof received);
    if (good == 0)
        return fatal_alert(alert_description::bad_record_mac);
    // Takes off MAC and padding together: 69 - 5 - 32 = 32 bytes in the example, 20 of MAC and 12
    // of padding.
    record.pop_back(record.size() - header_size - int32_t(plain));
    set_length_field(record, int32_t(plain));
    return no_alert;
}

record_layer::record_layer(tls::role role, transport_kind kind) noexcept
    : m_role(role), m_kind(kind == transport_kind::dtls ? transport_kind::dtls : transport_kind::tls)
{
}

record_layer::~record_layer() = default;

uint32_t record_layer::write_epoch() const noexcept
{
    // The null test matters because m_pending may be empty too, and two null pointers would
    // compare equal and add 1 wrongly.
    return m_write != nullptr && m_write == m_pending.get() ? m_epoch + 1 : m_epoch;
}

void record_layer::start_core(protocol_version minimum, protocol_version maximum)
{
    if (m_state != record_state::idle)
        return;
    m_record_version = minimum;
    m_maximum_version = maximum;
    m_locked = false;
    // Made from default parameters, for the records before the first key change. It must exist
    // before enter, which points both directions at it.
    m_current.reset(new connection_state(m_role, m_kind, minimum, m_epoch, security_parameters()));
    enter(record_state::open);
}

bool record_layer::set_pending_core(const security_parameters& parameters)
{
    if (m_state != record_state::open)
        return false;
    // The negotiated version is the one the records carry by now.
    auto made =
        auto_ptr<connection_state>(new connection_state(m_role, m_kind, m_record_version, m_epoch + 1, parameters));
    // A state that a ChangeCipherSpec already chose moves on to the new keys with the replaced one.
    if (m_pending && m_write == m_pending.get())
        m_write = made.get();
    // Both pointers are moved before m_pending is assigned below, since that assignment destroys
    // the state they point to.
    if (m_pending && m_read == m_pending.get())
        m_read = made.get();
    m_pending = std::move(made);
    const bool held = !m_held.empty();
    if (m_read != nullptr)
        return held;
    // No read state while open means that the peer's ChangeCipherSpec arrived before these keys.
    // The switch that deliver could not finish is completed here.
    m_read = m_pending.get();
    activate();
    return m_kind == transport_kind::tls || held;
}

void record_layer::close_core()
{
    if (m_state != record_state::idle)
        enter(record_state::idle);
}

void record_layer::lock_version(protocol_version version) noexcept
{
    if (m_state != record_state::open)
        return;
    m_record_version = version;
    m_locked = true;
}

// The hook comes last because a layer may start processing inside it, and needs the new state and
// its read and write pointers in place by then.
void record_layer::enter(record_state state)
{
    m_state = state;
    if (state == record_state::idle)
        reset();
    else if (state == record_state::open)
        m_write = m_read = m_current.get();
    state_entered(state);
}

void record_layer::reset() noexcept
{
    m_record_version = m_maximum_version = protocol_version{0, 0};
    m_errors.clear();
    m_epoch = 0;
    m_buffer = array<unsigned char>();
    m_held = array<array<unsigned char>>();
    // These two only borrow; they are cleared together with the owners of the states they point
    // to.
    m_write = m_read = nullptr;
    m_previous.reset();
    m_current.reset();
    m_pending.reset();
}

connection_state* record_layer::state_for(uint32_t epoch) const noexcept
{
    if (epoch == m_epoch)
        return m_current.get();
    // For epoch 0 the subtraction wraps to the largest value, and the test of m_previous keeps
    // that from matching an empty state.
    if (epoch == m_epoch - 1 && m_previous)
        return m_previous.get();
    if (epoch == m_epoch + 1 && m_pending)
        return m_pending.get();
    return nullptr;
}

void record_layer::activate() noexcept
{
    // Each direction switches at its own ChangeCipherSpec. Until both have, the epoch stays and
    // the new state is reached as epoch + 1.
    if (!m_pending || m_write != m_pending.get() || m_read != m_pending.get())
        return;
    ++m_epoch;
    // Datagrams of the old epoch may still arrive or be sent again, so one older state is kept. A
    // stream is in order and has no use for it.
    if (m_kind == transport_kind::dtls)
        m_previous = std::move(m_current);
    else
        m_current.reset();
    m_current = std::move(m_pending);
}

alert record_layer::protect(connection_state& state, plaintext_record& record, array<unsigned char>& wire) const
{
    // Takes over the fragment's storage, so the caller's record has lost its contents afterwards,
    // whatever the result.
    wire = std::move(record.fragment);
    unsigned char header[header_size];
    header[0] = uint8_t(record.type);
    put_protocol_version(m_record_version, m_kind, array_ref<unsigned char>(header + 1, 2));
    byte_order::store_be<uint16_t>(header + 3, uint16_t(wire.size()));
    wire.insert(0, array_const_ref<unsigned char>(header, header_size));
    return state.protect(wire);
}

void record_layer::fail(alert failure, qor::location where, array_const_ref<char> message)
{
    if (m_state != record_state::open)
        return;
    // The alert has to go out before enter changes the state. If protecting it fails it is left
    // out, and the failure is still recorded.
    if (m_write != nullptr && may_transmit()) {
        plaintext_record notice;
        notice.epoch = write_epoch();
        notice.type = content_type::alert;
        notice.fragment.push_back(failure.level);
        notice.fragment.push_back(failure.description);
        array<unsigned char> wire;
        if (protect(*m_write, notice, wire) == no_alert) {
            m_wire->push(std::move(wire));
            m_transmitted = true;
        }
    }
    m_errors.push_back(error_stack::entry{alert_description::make(failure.description), where, string(message)});
    enter(record_state::failed);
}

void record_layer::output(ring_queue<plaintext_record>& outgoing)
{
    while (m_state == record_state::open && !outgoing.empty()) {
        plaintext_record record = outgoing.take();
        // The record's own epoch picks the keys, not m_write, so a datagram flight can be sent
        // again under the epoch it was first made for.
        connection_state* state = state_for(record.epoch);
        alert result = fatal_alert(alert_description::internal_error);
        array<unsigned char> wire;
        if (state != nullptr)
            result = protect(*state, record, wire);
        if (result != no_alert) {
            fail(result, QOR_LOCATION, "Record protection failed");
            return;
        }
        m_wire->push(std::move(wire));
        m_transmitted = true;
        // The ChangeCipherSpec itself still went out under the old keys; what follows uses the
        // pending ones. One repeated from an earlier epoch does not match m_epoch and switches
        // nothing.
        if (record.type == content_type::change_cipher_spec && record.epoch == m_epoch) {
            m_write = m_pending.get();
            activate();
        }
    }
}

alert record_layer::check_header(protocol_version version, int32_t length) const noexcept
{
    if (length > max_protected_length)
        return fatal_alert(alert_description::decode_error);
    // Before the lock a version up to the maximum passes, as the peer's choice is still unknown;
    // afterwards only the locked one does.
    if (m_locked ? version != m_record_version : version > m_maximum_version)
        return fatal_alert(alert_description::protocol_version);
    return no_alert;
}

void record_layer::deliver(array<unsigned char>&& opened, uint32_t epoch, protocol_version version)
{
    plaintext_record record;
    record.epoch = epoch;
    // Read before the header is erased, since the type is its first byte.
    record.type = content_type(opened[0]);
    opened.erase(0, header_size);
    record.fragment = std::move(opened);
    // The version of the record carrying the ServerHello becomes the one that later records must
    // match.
    if (!m_locked && m_role == tls::role::client && record.handshake() == handshake_type::server_hello) {
        m_record_version = version;
        m_locked = true;
    }
    if (record.type == content_type::change_cipher_spec && epoch == m_epoch) {
        // Without pending keys this leaves no read state, which stops tls_input at this point
        // until set_pending_core supplies them.
        m_read = m_pending.get();
        activate();
    }
    m_incoming->push(std::move(record));
    m_delivered = true;
}

void record_layer::tls_input(ring_queue<array<unsigned char>>& raw)
{
    while (!raw.empty()) {
        array<unsigned char> chunk = raw.take();
        // An empty buffer adopts the chunk instead of copying it, unless that would give up a
        // larger allocation.
        if (m_buffer.empty() && chunk.capacity() >= m_buffer.capacity())
            m_buffer = std::move(chunk);
        else
            m_buffer.append(chunk);
    }
    // Counts the bytes already opened, which are erased once at the end instead of shifting the
    // buffer after each record.
    int32_t taken = 0;
    while (m_state == record_state::open && m_read != nullptr) {
        byte_reader r(array_const_ref<unsigned char>(m_buffer).slice(taken));
        record_header header;
        if (!read_record_header(r, transport_kind::tls, header))
            break;
        const alert checked = check_header(header.version, header.length);
        if (checked != no_alert) {
            fail(checked, QOR_LOCATION, "Bad record header");
            return;
        }
        // Only part of the record is here; it stays in the buffer until more chunks arrive.
        if (r.size() < header.length)
            break;
        const int32_t whole = r.offset() + header.length;
        // A record that is the whole buffer takes the buffer's storage.
        array<unsigned char> wire;
        if (taken == 0 && m_buffer.size() == whole) {
            wire = std::move(m_buffer);
            m_buffer = array<unsigned char>();
        } else {
            wire.assign(array_const_ref<unsigned char>(m_buffer.data() + taken, whole));
            taken += whole;
        }
        connection_state& state = *m_read;
        const alert opened = state.unprotect(wire);
        if (opened != no_alert) {
            fail(opened, QOR_LOCATION, "Record protection removal failed");
            return;
        }
        // The epoch is passed by value because deliver may switch epochs, which on a stream
        // destroys the state that was just used.
        deliver(std::move(wire), state.epoch(), header.version);
    }
    if (taken != 0)
        m_buffer.erase(0, taken);
}

bool record_layer::tls_input_ended()
{
    if (m_buffer.empty())
        return true;
    fail(fatal_alert(alert_description::decode_error), QOR_LOCATION, "Unexpected end of stream");
    return false;
}

void record_layer::dtls_input(ring_queue<array<unsigned char>>& raw)
{
    if (!m_held.empty()) {
        // What still has no keys is held again.
        const array<array<unsigned char>> held = std::move(m_held);
        // Replaced before the loop, because dtls_datagram may append to m_held while the old list
        // is being walked.
        m_held = array<array<unsigned char>>();
        for (const array<unsigned char>& r : held)
            dtls_datagram(r);
    }
    while (!raw.empty())
        dtls_datagram(raw.take());
}

void record_layer::dtls_datagram(const array<unsigned char>& datagram)
{
    // Enough for a peer's ChangeCipherSpec flight and its resends; a flood of future records is dropped.
    constexpr int32_t max_held = 8;
    byte_reader r(datagram);
    while (m_state == record_state::open) {
        const int32_t start = r.offset();
        record_header header;
        // The end of the datagram also leaves the loop here. After a bad header the remaining
        // bytes are dropped too.
        if (!read_record_header(r, m_kind, header) || check_header(header.version, header.length) != no_alert ||
            !r.skip(header.length))
            break;
        array<unsigned char> wire(array_const_ref<unsigned char>(datagram).slice(start, r.offset() - start));
        // Widens the 16-bit wire epoch to the value nearest the current one. With m_epoch 65536, a
        // wire value of 0xFFFF differs by -1 and gives 65535, not 131071.
        const uint32_t epoch = m_epoch + uint32_t(int16_t(uint16_t(header.sequence >> 48) - uint16_t(m_epoch)));
        connection_state* state = state_for(epoch);
        if (state == nullptr) {
            // The peer's keys for it are still being computed.
            if (epoch == m_epoch + 1 && m_held.size() < max_held)
                m_held.push_back(std::move(wire));
            continue;
        }
        // Forged or damaged datagrams can come from anyone, so one that does not open is skipped
        // and the connection stays up.
        if (state->unprotect(wire) != no_alert)
            continue;
        deliver(std::move(wire), state->epoch(), header.version);
    }
}

record::record(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher)
    : record_layer(role, kind),
      m_incoming_notifier(dispatcher),
      m_output_notifier(dispatcher),
      m_input_notifier(dispatcher),
      m_wire_notifier(dispatcher),
      m_state_notifier(std::move(dispatcher))
{
    // The base class fills the queues through these pointers, so they are set before anything can
    // open the layer.
    m_incoming = &m_incoming_queue;
    m_wire = &m_wire_output;
    arm_output();
    arm_input();
}

record::~record() = default;

void record::start(protocol_version minimum, protocol_version maximum)
{
    start_core(minimum, maximum);
}

void record::set_pending_security_parameters(const security_parameters& parameters)
{
    // Runs the input at once, since no new chunk may arrive to trigger it for data that is already
    // waiting.
    if (set_pending_core(parameters))
        process_input();
}

void record::close()
{
    // Comes before close_core, so that the notification of the idle state is posted after the
    // cancel and not withdrawn by it.
    m_state_notifier.cancel();
    close_core();
}

void record::arm_output()
{
    m_output_notifier.set(make_fun_message(QOR_LOCATION, callback<void()>(this, &record::run_output)));
}

void record::arm_input()
{
    m_input_notifier.set(make_fun_message(QOR_LOCATION, callback<void()>(this, &record::run_input)));
}

void record::state_entered(record_state state)
{
    m_state_notifier.notify();
    switch (state) {
    case record_state::idle:
        m_incoming_queue.clear();
        m_outgoing_queue.clear();
        m_raw_input.clear();
        m_wire_output.clear();
        m_incoming_notifier.cancel();
        m_output_notifier.cancel();
        m_input_notifier.cancel();
        m_wire_notifier.cancel();
        // The cancels above come first; arming afterwards leaves both handlers ready for another
        // start.
        arm_output();
        arm_input();
        return;
    case record_state::open:
        run_output();
        run_input();
        return;
    case record_state::failed:
        // Nothing more goes out: what is queued now or later is dropped by the handlers.
        m_output_notifier.cancel();
        m_input_notifier.cancel();
        arm_output();
        arm_input();
        // The wire queue is left alone, so the alert that fail has just pushed can still be sent.
        m_outgoing_queue.clear();
        m_raw_input.clear();
        return;
    }
}

void record::run_output()
{
    // Armed again before the work, so that a notification made while records are processed finds a
    // handler in place.
    arm_output();
    if (state() != record_state::open) {
        m_outgoing_queue.clear();
        return;
    }
    output(m_outgoing_queue);
    // Runs after a failure as well, which is how the consumer learns of the alert that fail
    // queued.
    hand_over();
}

void record::run_input()
{
    arm_input();
    if (state() != record_state::open) {
        m_raw_input.clear();
        return;
    }
    process_input();
}

void record::process_input()
{
    if (kind() == transport_kind::dtls)
        dtls_input(m_raw_input);
    else
        tls_input(m_raw_input);
    hand_over();
}

void record::hand_over()
{
    // One notification stands for however many records were added, so the consumer has to empty
    // the queue. The flag is cleared first, so that anything added from within notify sets it
    // anew.
    if (m_transmitted) {
        m_transmitted = false;
        m_wire_notifier.notify();
    }
    if (m_delivered) {
        m_delivered = false;
        m_incoming_notifier.notify();
    }
}
} // namespace qor::protocol::tls
