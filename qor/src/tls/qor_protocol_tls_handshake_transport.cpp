#include "tls/qor_protocol_tls_handshake_transport.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qor::protocol::tls::handshake
{
namespace
{
using bytes = array_const_ref<unsigned char>;

constexpr int32_t tls_header_size = 4;
constexpr int32_t dtls_header_size = 12;
// A record with less room than this is closed before a fragment is started in it.
constexpr int32_t smallest_room = 24;

bool is_optional_server_message(handshake_type type) noexcept
{
    return type == handshake_type::certificate || type == handshake_type::server_key_exchange ||
           type == handshake_type::certificate_request;
}

flight_shape shape_of(int32_t handshake_messages, bool change_cipher_spec_last) noexcept
{
    flight_shape shape;
    for (; shape.count < handshake_messages; ++shape.count)
        shape.types[shape.count] = content_type::handshake;
    if (change_cipher_spec_last)
        shape.types[shape.count++] = content_type::change_cipher_spec;
    return shape;
}

flight_shape client_receives(array_const_ref<handshake_type> leading, bool change_cipher_spec_held) noexcept
{
    const int32_t n = leading.size();
    if (n == 0)
        return {};
    if (leading[0] == handshake_type::finished)
        return change_cipher_spec_held ? flight_shape{2, {content_type::change_cipher_spec, content_type::handshake}}
                                       : flight_shape{};
    if (leading[0] != handshake_type::server_hello)
        return shape_of(1, false);
    if (n == 1)
        return {};
    if (leading[1] == handshake_type::finished)
        return change_cipher_spec_held
                   ? flight_shape{3,
                                  {content_type::handshake, content_type::change_cipher_spec, content_type::handshake}}
                   : flight_shape{};
    // Certificate, ServerKeyExchange and CertificateRequest may each come once, in this order.
    int32_t i = 1;
    while (i < n && is_optional_server_message(leading[i]) && (i == 1 || uint8_t(leading[i]) > uint8_t(leading[i - 1])))
        ++i;
    if (i == n)
        return {};
    if (leading[i] == handshake_type::server_hello_done)
        return shape_of(i + 1, false);
    return shape_of(1, false);
}

flight_shape server_receives(array_const_ref<handshake_type> leading, bool change_cipher_spec_held) noexcept
{
    const int32_t n = leading.size();
    if (n == 0)
        return change_cipher_spec_held ? flight_shape{1, {content_type::change_cipher_spec}} : flight_shape{};
    int32_t i = leading[0] == handshake_type::certificate ? 1 : 0;
    if (i == n)
        return {};
    if (leading[i] != handshake_type::client_key_exchange)
        return shape_of(1, false);
    ++i;
    if (i < n && leading[i] == handshake_type::certificate_verify)
        ++i;
    return change_cipher_spec_held ? shape_of(i, true) : flight_shape{};
}

// Entry i of the flight taken from the slot, whose buffer goes with it.
void take_slot(message_slot& slot, flight& out)
{
    out.push_back(slot.message_seq, slot.epoch, content_type::handshake, std::move(slot.bytes));
    slot.clear();
}

void take_change_cipher_spec(plaintext_record& held, flight& out)
{
    flight::entry e;
    e.record = std::move(held);
    out.push_back(std::move(e));
    held = plaintext_record();
}

// Slots [taken, count) move to the front, the emptied ones behind them.
void slide(message_slot* slots, int32_t taken) noexcept
{
    std::rotate(slots, slots + taken, slots + flight::capacity);
}
} // namespace

flight::entry& flight::push_back(entry&& added)
{
    if (m_count == capacity)
        qor::hidden::raise_fixed_capacity_exceeded();
    m_entries[m_count] = std::move(added);
    return m_entries[m_count++];
}

flight::entry& flight::push_back(uint32_t message_seq, uint32_t epoch, tls::content_type type,
                                 array<unsigned char>&& bytes)
{
    entry e;
    e.message_seq = message_seq;
    e.record.epoch = epoch;
    e.record.type = type;
    e.record.fragment = std::move(bytes);
    return push_back(std::move(e));
}

void flight::clear() noexcept
{
    for (int32_t i = 0; i < m_count; ++i)
        m_entries[i] = entry();
    m_count = 0;
}

tls::content_type flight::content_type_of(int32_t index) const noexcept
{
    return index >= 0 && index < m_count ? m_entries[index].record.type : content_type::none;
}

tls::handshake_type flight::handshake_type_of(int32_t index) const noexcept
{
    return index >= 0 && index < m_count ? m_entries[index].record.handshake() : handshake_type::none;
}

void message_log::feed_to(const callback<void(array_const_ref<unsigned char>)>& update) const
{
    for (const flight::entry& e : m_entries) {
        const array<unsigned char>& message = e.record.fragment;
        if (e.record.type != content_type::handshake || message.size() < tls_header_size)
            continue;
        if (m_kind != transport_kind::dtls) {
            update(message);
            continue;
        }
        unsigned char header[dtls_header_size] = {};
        std::copy(message.begin(), message.begin() + tls_header_size, header);
        byte_order::store_be<uint16_t>(header + 4, uint16_t(e.message_seq));
        std::copy(message.begin() + 1, message.begin() + tls_header_size, header + 9);
        update(bytes(header, dtls_header_size));
        update(bytes(message).slice(tls_header_size));
    }
}

void message_log::feed(finished_hash_computer::computer_slot& computer) const
{
    feed_to([&computer](array_const_ref<unsigned char> b) { computer.update(b); });
}

void message_log::feed(hash::computer& computer) const
{
    feed_to([&computer](array_const_ref<unsigned char> b) { computer.update(b); });
}

void message_log::finished(array_ref<unsigned char> out, const security_parameters& parameters,
                           array_const_ref<char> label, const array_const_ref<unsigned char>* expected,
                           bool& equal) const
{
    finished_hash_computer::computer_slot computer(parameters.prf);
    feed(computer);
    computer.finish();
    prf::prf_slot prf(parameters.prf, bytes(parameters.master_secret, int32_t(sizeof parameters.master_secret)), label,
                      computer.digest());
    if (expected != nullptr)
        equal = prf.verify(*expected);
    else
        prf.generate(out);
}

void message_log::compute_client_finished(array_ref<unsigned char> out, const security_parameters& parameters) const
{
    bool unused = false;
    finished(out, parameters, "client finished", nullptr, unused);
}

void message_log::compute_server_finished(array_ref<unsigned char> out, const security_parameters& parameters) const
{
    bool unused = false;
    finished(out, parameters, "server finished", nullptr, unused);
}

bool message_log::verify_client_finished(const security_parameters& parameters,
                                         array_const_ref<unsigned char> received) const
{
    bool equal = false;
    finished(array_ref<unsigned char>(), parameters, "client finished", &received, equal);
    return equal;
}

bool message_log::verify_server_finished(const security_parameters& parameters,
                                         array_const_ref<unsigned char> received) const
{
    bool equal = false;
    finished(array_ref<unsigned char>(), parameters, "server finished", &received, equal);
    return equal;
}

flight_shape next_flight_shape(tls::role role, array_const_ref<handshake_type> leading,
                               bool change_cipher_spec_held) noexcept
{
    return role == tls::role::server ? server_receives(leading, change_cipher_spec_held)
                                     : client_receives(leading, change_cipher_spec_held);
}

void pack_flight(const flight& sent, ring_queue<plaintext_record>& out)
{
    plaintext_record open;
    bool opened = false;
    for (const flight::entry& e : sent) {
        if (opened && (e.record.epoch != open.epoch || e.record.type != open.type)) {
            out.push(std::move(open));
            open = plaintext_record();
            opened = false;
        }
        if (!opened) {
            open.epoch = e.record.epoch;
            open.type = e.record.type;
            opened = true;
        }
        open.fragment.append(e.record.fragment);
    }
    if (opened)
        out.push(std::move(open));
}

void fragment_flight(const flight& sent, array<plaintext_record>& out, int32_t budget)
{
    plaintext_record open;
    bool opened = false;
    const auto start_record = [&](uint32_t epoch, tls::content_type type) {
        if (opened)
            out.push_back(std::move(open));
        open = plaintext_record();
        open.epoch = epoch;
        open.type = type;
        opened = true;
    };
    for (const flight::entry& e : sent) {
        if (!opened || e.record.epoch != open.epoch || e.record.type != open.type)
            start_record(e.record.epoch, e.record.type);
        const array<unsigned char>& message = e.record.fragment;
        if (e.record.type != content_type::handshake || message.size() < tls_header_size) {
            open.fragment.append(message);
            continue;
        }
        const uint32_t length = uint32_t(message.size() - tls_header_size);
        uint32_t offset = 0;
        for (;;) {
            const int32_t used = open.fragment.size();
            const int32_t room = std::max(budget, used) - used;
            if (used > 0 && room < smallest_room) {
                start_record(open.epoch, open.type);
                continue;
            }
            const uint32_t fragment_length = std::min(length - offset, uint32_t(std::max(room, 12)));
            open.fragment.reserve_more(dtls_header_size + int32_t(fragment_length));
            // msg_type and the length as the message has them.
            byte_writer(open.fragment)
                .bytes(bytes(message.data(), tls_header_size))
                .u16(e.message_seq)
                .u24(offset)
                .u24(fragment_length)
                .bytes(bytes(message.data() + tls_header_size + offset, int32_t(fragment_length)));
            offset += fragment_length;
            if (offset >= length)
                break;
        }
    }
    if (opened)
        out.push_back(std::move(open));
}

void missing_ranges::add(uint32_t start, uint32_t end)
{
    if (start >= end)
        return;
    const int32_t first = first_ending_after(start, true);
    int32_t last = first;
    range merged{start, end};
    while (last < m_ranges.size() && m_ranges[last].start <= end) {
        merged.start = std::min(merged.start, m_ranges[last].start);
        merged.end = std::max(merged.end, m_ranges[last].end);
        ++last;
    }
    if (last == first) {
        m_ranges.insert(first, merged);
        return;
    }
    m_ranges[first] = merged;
    m_ranges.erase(first + 1, last - first - 1);
}

void missing_ranges::remove(uint32_t start, uint32_t end)
{
    if (start >= end)
        return;
    int32_t i = first_ending_after(start, false);
    if (i == m_ranges.size())
        return;
    if (m_ranges[i].start < start) {
        const range before{m_ranges[i].start, start};
        m_ranges[i].start = start;
        m_ranges.insert(i, before);
        ++i;
    }
    int32_t covered = i;
    while (covered < m_ranges.size() && m_ranges[covered].end <= end)
        ++covered;
    if (covered < m_ranges.size() && m_ranges[covered].start < end)
        m_ranges[covered].start = end;
    m_ranges.erase(i, covered - i);
}

int32_t missing_ranges::first_ending_after(uint32_t position, bool touching) const noexcept
{
    // A fragment at a time can split the ranges into many: search, do not walk.
    const range* found = std::partition_point(m_ranges.begin(), m_ranges.end(), [&](const range& r) {
        return touching ? r.end < position : r.end <= position;
    });
    return int32_t(found - m_ranges.begin());
}

uint32_t message_slot::claimed_length() const noexcept
{
    byte_reader r(bytes);
    uint32_t length = 0;
    return r.skip(1) && r.u24(length) ? length : 0;
}

void message_slot::clear() noexcept
{
    message_seq = 0;
    epoch = 0;
    type = content_type::none;
    bytes.pop_back(bytes.size());
    missing.clear();
}

bool message_buffer::add_record(const plaintext_record& record)
{
    bytes rest = record.fragment;
    bool completed = false;
    while (!rest.empty() && m_count < flight::capacity) {
        message_slot& slot = m_slots[m_count];
        if (slot.bytes.size() < tls_header_size) {
            slot.epoch = record.epoch;
            slot.type = record.type;
            const int32_t n = std::min(tls_header_size - slot.bytes.size(), rest.size());
            slot.bytes.append(rest.slice(0, n));
            rest = rest.slice(n);
            if (slot.bytes.size() < tls_header_size)
                break;
        }
        const int64_t needed = int64_t(slot.claimed_length()) + tls_header_size - slot.bytes.size();
        const int32_t n = int32_t(std::min<int64_t>(needed, rest.size()));
        slot.bytes.append(rest.slice(0, n));
        rest = rest.slice(n);
        if (n == needed) {
            ++m_count;
            completed = true;
        }
    }
    return completed;
}

flight_shape message_buffer::next_flight(tls::role role) const noexcept
{
    handshake_type leading[flight::capacity] = {};
    for (int32_t i = 0; i < m_count; ++i)
        leading[i] = handshake_type(m_slots[i].bytes[0]);
    return next_flight_shape(role, array_const_ref<handshake_type>(leading, m_count),
                             m_change_cipher_spec.type == content_type::change_cipher_spec);
}

void message_buffer::take_flight(const flight_shape& shape, flight& out)
{
    int32_t taken = 0;
    for (int32_t i = 0; i < shape.count; ++i) {
        if (shape.types[i] == content_type::change_cipher_spec)
            take_change_cipher_spec(m_change_cipher_spec, out);
        else
            take_slot(m_slots[taken++], out);
    }
    slide(m_slots, taken);
    m_count -= taken;
}

void message_buffer::clear() noexcept
{
    for (message_slot& slot : m_slots)
        slot.clear();
    m_count = 0;
    m_change_cipher_spec = plaintext_record();
}

void receive_window::reset(uint32_t next, uint32_t end, bool accepts_change_cipher_spec) noexcept
{
    clear_messages();
    m_next = next;
    m_end = end;
    m_accepts_change_cipher_spec = accepts_change_cipher_spec;
}

void receive_window::clear_messages() noexcept
{
    for (message_slot& slot : m_slots)
        slot.clear();
    m_change_cipher_spec = plaintext_record();
}

bool receive_window::add_fragments(const plaintext_record& record, uint32_t message_size_limit)
{
    if (record.type != content_type::handshake)
        return false;
    bool took = false;
    byte_reader r(record.fragment);
    for (;;) {
        const unsigned char* header = r.rest().data();
        uint32_t type = 0;
        uint32_t length = 0;
        uint32_t message_seq = 0;
        uint32_t offset = 0;
        bytes body;
        byte_reader fields = r;
        if (!fields.u8(type) || !fields.u24(length) || !fields.u16(message_seq) || !fields.u24(offset) ||
            !fields.vector24(body, 0, length) || offset > length || body.size() > int64_t(length - offset) ||
            message_seq < m_next || message_seq >= m_end)
            break;
        const uint32_t fragment_length = uint32_t(body.size());
        r = fields;
        if (length > message_size_limit)
            continue;
        message_slot& slot = m_slots[message_seq - m_next];
        if (slot.empty()) {
            slot.message_seq = message_seq;
            slot.epoch = record.epoch;
            slot.type = content_type::handshake;
            slot.bytes.pop_back(slot.bytes.size());
            slot.bytes.append(bytes(header, tls_header_size));
            slot.missing.clear();
            slot.missing.add(0, length);
        } else if (slot.bytes[0] != type || slot.claimed_length() != length) {
            continue;
        }
        if (fragment_length > 0) {
            // The buffer grows with what arrives, never ahead of it from the header's claim.
            const int32_t needed = tls_header_size + int32_t(offset + fragment_length);
            if (needed > slot.bytes.size()) {
                if (needed > slot.bytes.capacity())
                    slot.bytes.reserve(
                        std::min(tls_header_size + int32_t(length), std::max(needed, 2 * slot.bytes.capacity())));
                slot.bytes.resize(needed);
            }
            std::copy(body.begin(), body.end(), slot.bytes.data() + tls_header_size + offset);
            slot.missing.remove(offset, offset + fragment_length);
        }
        took = true;
    }
    return took;
}

flight_shape receive_window::next_flight(tls::role role) const noexcept
{
    handshake_type leading[flight::capacity] = {};
    int32_t n = 0;
    while (n < flight::capacity && m_slots[n].complete()) {
        leading[n] = handshake_type(m_slots[n].bytes[0]);
        ++n;
    }
    return next_flight_shape(role, array_const_ref<handshake_type>(leading, n),
                             m_change_cipher_spec.type == content_type::change_cipher_spec);
}

void receive_window::take_flight(const flight_shape& shape, flight& out)
{
    int32_t taken = 0;
    for (int32_t i = 0; i < shape.count; ++i) {
        if (shape.types[i] == content_type::change_cipher_spec) {
            take_change_cipher_spec(m_change_cipher_spec, out);
            m_accepts_change_cipher_spec = false;
        } else {
            take_slot(m_slots[taken++], out);
        }
    }
    slide(m_slots, taken);
    m_next += uint32_t(taken);
    m_end += uint32_t(taken);
}

bool tls_engine::send_flight()
{
    ring_queue<flight>& queued = *m_links.flights_out;
    if (queued.empty())
        return false;
    flight newest = queued.take();
    while (!queued.empty())
        newest = queued.take();
    const int32_t before = m_links.records_out->size();
    pack_flight(newest, *m_links.records_out);
    return m_links.records_out->size() != before;
}

bool tls_engine::receive_records()
{
    ring_queue<plaintext_record>& records = *m_links.records_in;
    bool delivered = false;
    while (!records.empty()) {
        plaintext_record record = records.take();
        if (record.type == content_type::handshake) {
            if (m_buffer.add_record(record))
                delivered |= deliver_flights();
        } else if (record.type == content_type::change_cipher_spec) {
            m_buffer.hold_change_cipher_spec(std::move(record));
            delivered |= deliver_flights();
        }
    }
    return delivered;
}

bool tls_engine::deliver_flights()
{
    bool delivered = false;
    while (const flight_shape shape = m_buffer.next_flight(m_role)) {
        flight taken;
        m_buffer.take_flight(shape, taken);
        m_links.flights_in->push(std::move(taken));
        delivered = true;
    }
    return delivered;
}

dtls_engine::dtls_engine(tls::role role, const transport_links& links,
                         shared_ptr<message::dispatcher> dispatcher) noexcept
    : m_role(role), m_links(links), m_timer(std::move(dispatcher))
{
    m_current.reset(0, flight::capacity, true);
}

void dtls_engine::send_flight()
{
    ring_queue<flight>& queued = *m_links.flights_out;
    if (queued.empty())
        return;
    flight newest = queued.take();
    while (!queued.empty())
        newest = queued.take();
    m_stored.pop_back(m_stored.size());
    fragment_flight(newest, m_stored);
    m_current_timeout = initial_timeout;
    retransmit();
}

void dtls_engine::retransmit()
{
    m_timer.cancel_all();
    m_timer.post_delayed(make_fun_message(QOR_LOCATION, callback<void()>(this, &dtls_engine::retransmit)),
                         m_current_timeout);
    m_current_timeout = std::min(2 * m_current_timeout, maximum_timeout);
    ring_queue<plaintext_record>& out = *m_links.records_out;
    if (!out.empty() || m_stored.empty())
        return;
    for (const plaintext_record& record : m_stored) {
        plaintext_record copy;
        copy.epoch = record.epoch;
        copy.type = record.type;
        copy.fragment = record.fragment;
        out.push(std::move(copy));
    }
    m_links.wake_records_out();
}

void dtls_engine::receive_records()
{
    ring_queue<plaintext_record>& records = *m_links.records_in;
    while (!records.empty()) {
        plaintext_record record = records.take();
        if (record.type == content_type::handshake) {
            if (m_current.add_fragments(record, m_message_size_limit))
                deliver_flights();
            else if (m_previous.add_fragments(record, m_message_size_limit))
                previous_flight_received();
        } else if (record.type == content_type::change_cipher_spec) {
            if (m_current.accepts_change_cipher_spec()) {
                m_current.hold_change_cipher_spec(std::move(record));
                deliver_flights();
            } else if (m_previous.accepts_change_cipher_spec()) {
                m_previous.hold_change_cipher_spec(std::move(record));
                previous_flight_received();
            }
        }
    }
}

void dtls_engine::deliver_flights()
{
    bool delivered = false;
    while (const flight_shape shape = m_current.next_flight(m_role)) {
        const uint32_t first = m_current.next();
        flight taken;
        m_current.take_flight(shape, taken);
        // A HelloRequest comes between flights: the peer's last flight stays the one to recognise.
        if (taken.size() != 1 || taken.handshake_type_of(0) != handshake_type::hello_request) {
            bool took_change_cipher_spec = false;
            for (int32_t i = 0; i < shape.count; ++i)
                took_change_cipher_spec |= shape.types[i] == content_type::change_cipher_spec;
            m_previous.reset(first, m_current.next(), took_change_cipher_spec);
        }
        m_links.flights_in->push(std::move(taken));
        delivered = true;
    }
    if (!delivered)
        return;
    stop_retransmission();
    m_links.wake_flights_in();
}

void dtls_engine::previous_flight_received()
{
    if (!m_previous.next_flight(m_role))
        return;
    // The whole of the peer's last flight came again: it lost ours.
    m_previous.clear_messages();
    if (!m_stored.empty())
        retransmit();
}

void dtls_engine::stop_retransmission() noexcept
{
    m_stored.pop_back(m_stored.size());
    m_timer.cancel_all();
}

void dtls_engine::restart() noexcept
{
    stop_retransmission();
    m_current_timeout = initial_timeout;
    m_current.reset(0, flight::capacity, true);
    m_previous.reset(0, 0, false);
}

void dtls_engine::application_data_received() noexcept
{
    if (!m_stored.empty())
        stop_retransmission();
}
} // namespace qor::protocol::tls::handshake

namespace qor::protocol::tls::handshake::transport
{
namespace
{
void clear_queues(pipeline& p) noexcept
{
    p.flights_in.clear();
    p.flights_out.clear();
    p.records_in.clear();
    p.records_out.clear();
}

void cancel_notifiers(pipeline& p) noexcept
{
    p.flights_in_notifier.cancel();
    p.flights_out_notifier.cancel();
    p.records_in_notifier.cancel();
    p.records_out_notifier.cancel();
}
} // namespace

posted_transport::posted_transport(tls::role role, pipeline& owner) : abstract_transport(role), m_pipeline(owner)
{
    arm_send();
    arm_receive();
}

posted_transport::~posted_transport() = default;

void posted_transport::arm_send() noexcept
{
    m_pipeline.flights_out_notifier.set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &posted_transport::run_send)));
}

void posted_transport::arm_receive() noexcept
{
    m_pipeline.records_in_notifier.set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &posted_transport::run_receive)));
}

void posted_transport::run_send()
{
    arm_send();
    send_flight();
}

void posted_transport::run_receive()
{
    arm_receive();
    receive_records();
}

void posted_transport::start()
{
    clear_queues(m_pipeline);
    m_pipeline.flights_out_notifier.cancel();
    m_pipeline.records_in_notifier.cancel();
    restart();
    run_send();
    run_receive();
}

void posted_transport::reset()
{
    clear_queues(m_pipeline);
    cancel_notifiers(m_pipeline);
    clear();
    arm_send();
    arm_receive();
}

tls_transport::tls_transport(tls::role role, pipeline& owner)
    : posted_transport(role, owner), m_engine(role, owner.links())
{
}

void tls_transport::send_flight()
{
    if (m_engine.send_flight())
        m_pipeline.records_out_notifier.notify();
}

void tls_transport::receive_records()
{
    if (m_engine.receive_records())
        m_pipeline.flights_in_notifier.notify();
}

dtls_transport::dtls_transport(tls::role role, pipeline& owner, shared_ptr<message::dispatcher> dispatcher)
    : posted_transport(role, owner), m_engine(role, owner.links(), std::move(dispatcher))
{
}

pipeline::pipeline(tls::role role, transport_kind kind, shared_ptr<message::dispatcher> dispatcher)
    : flights_in_notifier(dispatcher),
      flights_out_notifier(dispatcher),
      records_in_notifier(dispatcher),
      records_out_notifier(dispatcher),
      m_links{&flights_in,
              &flights_out,
              &records_in,
              &records_out,
              callback<void()>(&records_out_notifier, &message::notifier::notify),
              callback<void()>(&flights_in_notifier, &message::notifier::notify)},
      m_transport(role, kind, *this, std::move(dispatcher))
{
}

pipeline::~pipeline() = default;
} // namespace qor::protocol::tls::handshake::transport
