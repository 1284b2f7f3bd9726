/*
 * Sends DNS queries over UDP to several nameservers, resends them on a schedule, and asks again
 * over TCP when an answer comes back truncated. start_transaction files a query in a slot of
 * m_transactions and adds one attempt per nameserver record; tick then expires, sends, reads
 * answers and finishes what has run out. Attempts and TCP callbacks name their transaction by slot
 * index, so slots are reused but not removed before destruction. Every finished transaction passes
 * through finish_transaction, which frees the slot and posts the completion instead of calling it.
 * The UDP socket is opened by tick on demand and replaced after errors or enough use.
 */
#include "net/qor_net_dns_transport2.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random_fortuna.h"

#include <algorithm>
#include <cstdint>

namespace qor::network::dns
{
namespace
{
constexpr int32_t receive_buffer_size = 2048;
// Bounds one reading pass, so that a steady flow of datagrams cannot hold up the rest of the tick.
constexpr int32_t receive_pass_ms = 50;
constexpr int32_t fortuna_source = 2;
constexpr int32_t receive_buffer_bytes = 4 << 20;

uint32_t start_flags(low_latency::datagram_socket& socket, low_latency::flags_changed_callback notify)
{
    // An empty socket reports the error flag instead of being dereferenced.
    return socket ? socket->do_start(std::move(notify)) : low_latency::socket_flags::error;
}

int64_t age_ms(int64_t since, int64_t now) noexcept
{
    return time::counter_to_milliseconds(now - since);
}

// The port counts too: an answer from the right host but another port is not from the server that
// was asked.
bool same_endpoint(const address& a, const address& b) noexcept
{
    return a.same_ip(b) && a.port == b.port;
}

uint32_t start_stream_flags(low_latency::stream_socket& socket, low_latency::flags_changed_callback notify)
{
    return socket ? socket->do_start(std::move(notify)) : low_latency::socket_flags::error;
}

constexpr int32_t stream_read_size = 4096;

// The responded sets grow with each call, while responding_nameserver gets just the family the
// source has. start_transaction clears that field beforehand, so an IPv4 answer leaves its IPv6
// part empty. The port is not recorded.
void note_responder(client::transaction& t, const address& source)
{
    if (source.ipv4 != 0) {
        t.responded_ipv4.insert(source.ipv4);
        t.responding_nameserver.ipv4 = source.ipv4;
    }
    if (!source.ipv6.is_zero()) {
        t.responded_ipv6.insert(source.ipv6);
        t.responding_nameserver.ipv6 = source.ipv6;
    }
}
} // namespace

// State of one query repeated over TCP. It is held by pointer in its slot and lives from
// start_stream until finish_transaction resets it. Both byte counts persist between calls, so
// stream_step can stop when the socket would block and resume later.
struct client::transport2::stream_exchange
{
    // Declared before the subscription on it: members are destroyed in reverse order, so the
    // subscription goes before the socket it watches.
    low_latency::stream_socket socket;
    low_latency::simple_flags_changed subscription;
    address server;
    // The answer handed back when TCP gives none.
    array<unsigned char> truncated;
    // The query behind its two-byte length, and how much of it went out.
    array<unsigned char> query;
    // Counts into query, so it includes the two length bytes.
    int32_t sent = 0;
    // What came back: the length, then the answer.
    array<unsigned char> received;
    int64_t start_time = 0;
};

// These are defaulted here, where stream_exchange is a complete type, because destroying the
// slot's pointer to it needs the full definition.
client::transport2::pending_transaction::pending_transaction() = default;
client::transport2::pending_transaction::pending_transaction(pending_transaction&&) noexcept = default;
client::transport2::pending_transaction&
client::transport2::pending_transaction::operator=(pending_transaction&&) noexcept = default;
client::transport2::pending_transaction::~pending_transaction() = default;

// Neither a socket nor a ticker entry is made yet: the first transaction brings the ticker entry,
// and a later tick opens the socket if communication is desired.
client::transport2::transport2(communicator2& owner) : m_sender(owner.dispatcher()), m_registration(owner)
{
    m_receive_buffer.resize(receive_buffer_size);
    arm_communication_notification();
}

client::transport2::~transport2()
{
    // The sources of callbacks are stopped first, since their handlers use the arrays cleared
    // below. Transactions still in their slots are destroyed without going through
    // finish_transaction, so no completion is posted for them here.
    m_registration.desire_changed.cancel();
    m_sender.cancel_all();
    m_ticker_entry.reset();
    std::fill(m_receive_buffer.begin(), m_receive_buffer.end(), static_cast<unsigned char>(0));
    m_transactions.clear();
    m_priorities.clear();
    m_nameservers.clear();
    // The ticker instance is released after m_ticker_entry, which was created on it, has gone.
    drop_socket();
    if (m_ticker)
        ticker::release_instance(m_ticker);
}

// A slot is in use exactly while it owns a transaction; free slots stay in the array for reuse.
int32_t client::transport2::in_flight() const noexcept
{
    int32_t count = 0;
    for (const pending_transaction& slot : m_transactions)
        count += slot.owned ? 1 : 0;
    return count;
}

void client::transport2::post_completion(auto_ptr<transaction> t, completion done)
{
    m_sender.post(make_handing_message(QOR_LOCATION, std::move(done), std::move(t)));
}

// Takes ownership of the transaction. Nothing is sent here: the attempts are only filed, and the
// next tick, or send_now, does the sending. Without a completion the transaction is simply
// destroyed, as nobody could receive its result.
void client::transport2::start_transaction(auto_ptr<transaction> t, completion done)
{
    if (!t)
        return;
    // Two bytes are the least that can hold the identifier written below. A request shorter than
    // that, or one without servers, is answered with logic_error through the same posted path as a
    // normal result.
    if (t->request_message.size() <= 1 || t->nameservers.empty()) {
        if (!done)
            return;
        t->response_message.clear();
        t->outcome = result::logic_error;
        return post_completion(std::move(t), std::move(done));
    }
    if (!done)
        return;
    // The first free slot is taken, and the array grows only when all are in use. With slots 0 and
    // 2 busy, the new transaction gets slot 1.
    int32_t slot = 0;
    while (slot < m_transactions.size() && m_transactions[slot].owned)
        ++slot;
    if (slot == m_transactions.size())
        m_transactions.emplace_back();

    // With several servers this leaves m_priorities ordered by record address, not by preference,
    // so the sort below is needed before the entries are given their turn.
    compute_priorities(t->nameservers, 0.8f, 1.0f);
    // Stable insertion sort, highest first; IPv4 before IPv6 at equal priority.
    for (int32_t i = 1; i < m_priorities.size(); ++i) {
        const priority_entry moving = m_priorities[i];
        int32_t j = i;
        auto before = [&](const priority_entry& a, const priority_entry& b) {
            return a.priority > b.priority ||
                   (a.priority == b.priority && a.record->where.ipv4 != 0 && b.record->where.ipv4 == 0);
        };
        while (j > 0 && before(moving, m_priorities[j - 1])) {
            m_priorities[j] = m_priorities[j - 1];
            --j;
        }
        m_priorities[j] = moving;
    }

    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        string lines("      Priority = Index Pr.   Nameserver\n");
        for (int32_t r = 0; r < m_priorities.size(); ++r) {
            if (r > 0)
                lines.push_back('\n');
            format_append(lines, "[%{3d}] %{8.3f} = %{9.3f}   %{}", r, m_priorities[r].priority,
                          m_priorities[r].priority, m_priorities[r].record->where.text());
        }
        log.message("qor::network::dns::client::transport2::start")
            .attribute("Query Name", t->query_name)
            .attribute("Query Type", type_name(t->query_type))
            .attribute("Nameservers", lines);
    }

    // Drawn before the transaction enters its slot, so it is compared only with the others in
    // flight. The high byte goes first, as DNS expects: 0x1234 is stored as 0x12, 0x34.
    const uint16_t id = draw_identifier();
    t->request_message[0] = static_cast<unsigned char>(id >> 8);
    t->request_message[1] = static_cast<unsigned char>(id);
    t->responding_nameserver = address();
    pending_transaction& p = m_transactions[slot];
    p.owned = std::move(t);
    p.done = std::move(done);
    p.start_time = time::performance_counter();
    p.sent_to.clear();
    p.carried = false;
    // The first server waits for the next tick; each further one is scheduled for its first send one
    // period later than the one before, up to three periods.
    for (int32_t r = 0; r < m_priorities.size(); ++r) {
        nameserver& record = *m_priorities[r].record;
        // With five servers the periods are 0, 1, 2, 3 and 3, so the last two get their first send
        // at the same time. All attempts share nearly the same start_time, and with it the same
        // expiry.
        const attempt a{slot, time::performance_counter(), std::min(r, 3)};
        ++p.open_attempts;
        if (r == 0) {
            // Attempts are kept in two parts: indices below scheduled_count wait for a time, the
            // rest wait for the next tick. Appending puts this one in the second part.
            record.attempts.push_back(a);
        } else {
            const int64_t due = a.start_time + time::milliseconds_to_counter(int64_t(a.period) * resend_period_ms);
            // next_resend is the earliest due time among the scheduled attempts and means nothing
            // while there are none, hence the test of the count.
            if (record.scheduled_count == 0 || due < record.next_resend)
                record.next_resend = due;
            // Inserting at the boundary and then raising the count keeps the scheduled part
            // contiguous.
            record.attempts.insert(record.scheduled_count, a);
            ++record.scheduled_count;
        }
    }
    // Created once and kept until destruction, so ticks go on while no transaction is in flight.
    if (!m_ticker_entry) {
        if (!m_ticker)
            m_ticker = ticker::instance();
        m_ticker_entry = ticker::find(m_ticker)->create_entry(
            QOR_LOCATION, callback<void(int32_t)>(this, &transport2::tick), ticker::resolution());
    }
}

uint16_t client::transport2::draw_identifier() const
{
    // Unpredictable, and unique among the transactions in flight so that an answer finds one slot.
    for (;;) {
        unsigned char bytes[2];
        random::fortuna::fill(array_ref<unsigned char>(bytes, 2));
        const uint16_t id = uint16_t((bytes[0] << 8) | bytes[1]);
        // Zero is treated as taken and drawn again. The loop ends as long as some nonzero
        // identifier is free.
        bool taken = id == 0;
        for (const pending_transaction& slot : m_transactions)
            if (slot.owned && slot.owned->request_message[0] == bytes[0] && slot.owned->request_message[1] == bytes[1])
                taken = true;
        if (!taken)
            return id;
    }
}

// Finds or creates the one record of an endpoint, shared by all transactions that use it. Records
// are held by pointer and stay until destruction, so the raw pointers in m_priorities remain valid
// when m_nameservers grows.
client::transport2::nameserver& client::transport2::record_for(const address& copy)
{
    for (auto_ptr<nameserver>& record : m_nameservers)
        if (same_endpoint(record->where, copy))
            return *record;
    auto_ptr<nameserver>& added = m_nameservers.emplace_back(new nameserver);
    added->where = copy;
    return *added;
}

// Fills m_priorities from the list, the first server getting the highest value and the last the
// lowest. With three servers and the range 0.8 to 1.0 they get 1.0, 0.9 and 0.8; a single server
// gets 0.8, because span is held at 1 to avoid dividing by zero.
void client::transport2::compute_priorities(const array<address>& servers, float lowest, float highest)
{
    const int32_t n = servers.size();
    const float span = float(std::max(n - 1, 1));
    m_priorities.clear();
    m_priorities.reserve(2 * n);
    for (int32_t index = n - 1; index >= 0; --index) {
        const address& listed = servers[index];
        const float priority = float(n - 1 - index) / span * (highest - lowest) + lowest;
        // An entry with both families becomes two records, each with one address. Later code
        // relies on this when it takes a nonzero ipv4 to mean that the record is not IPv6.
        if (!listed.ipv6.is_zero()) {
            address copy;
            copy.ipv6 = listed.ipv6;
            copy.port = listed.port;
            m_priorities.push_back(priority_entry{&record_for(copy), priority});
        }
        if (listed.ipv4 != 0) {
            address copy;
            copy.ipv4 = listed.ipv4;
            copy.port = listed.port;
            m_priorities.push_back(priority_entry{&record_for(copy), priority});
        }
    }
    if (m_priorities.size() <= 1)
        return;
    // One entry per record, with its highest priority.
    std::stable_sort(m_priorities.begin(), m_priorities.end(), [](const priority_entry& a, const priority_entry& b) {
        // Groups equal records together with the highest priority in front, so the pass below can
        // keep the first of each group.
        return a.record != b.record ? std::less<>()(a.record, b.record) : a.priority > b.priority;
    });
    // kept is the length of the finished front part. For records A, A, B it ends at 2 with A, B in
    // front, and the last entry is cut off. One entry per record also means that a transaction has
    // at most one attempt at each server.
    int32_t kept = 1;
    for (int32_t i = 1; i < m_priorities.size(); ++i)
        if (m_priorities[i].record != m_priorities[kept - 1].record)
            m_priorities[kept++] = m_priorities[i];
    m_priorities.pop_back(m_priorities.size() - kept);
}

// Sends waiting attempts without waiting for the ticker. Before the first accepted transaction
// there is no ticker entry and nothing to send.
void client::transport2::send_now()
{
    if (m_ticker_entry)
        tick(1);
}

void client::transport2::open_socket()
{
    address any;
    low_latency::datagram_options options;
    options.traffic_class = 1;
    options.protocol = datagram_protocol::udp;
    // Room for the answers to a burst of queries that arrive before the loop reads them.
    options.receive_buffer_bytes = receive_buffer_bytes;
    low_latency::datagram_socket made(m_registration.owner().sockets()->listen_datagram(any, options, string()));
    if (!made)
        return;
    // Both objects stay local until the subscription has succeeded. On failure m_socket remains
    // empty, and the next tick tries again if communication is still desired.
    low_latency::simple_flags_changed subscription = low_latency::simple_flags_changed::subscribe(
        made, &start_flags, sender(), low_latency::flags_changed_callback(this, &transport2::flags_changed));
    if (!subscription)
        return;
    m_socket = std::move(made);
    m_subscription = std::move(subscription);
    // The count belongs to the socket, so a new one starts with its full share.
    m_socket_transactions = 0;
}

void client::transport2::drop_socket() noexcept
{
    // The subscription refers to the socket, so it is released first.
    m_subscription.release();
    m_socket.reset();
}

void client::transport2::flags_changed(const low_latency::flags_changed_parameters&)
{
    // A change on the socket runs a whole tick: arrived answers are read, and an error flag is
    // seen by reset.
    tick(1);
}

// Every removal goes through here, to keep scheduled_count and the transaction's open_attempts in
// step with the array. Later attempts move down by one, so callers that remove several walk
// backwards. next_resend may then be too early, which costs one scan that picks nothing and sets
// it anew.
void client::transport2::remove_attempt(nameserver& record, int32_t index) noexcept
{
    if (index < record.scheduled_count)
        --record.scheduled_count;
    --m_transactions[record.attempts[index].slot].open_attempts;
    record.attempts.erase(index);
}

// What one tick gathers for its log entry and for the decision in reset. The strings are filled
// only when the log has an entry, the counts and flags in any case.
struct client::transport2::tick_notes
{
    explicit tick_notes(qor::location where) noexcept : log(incident::log_debug(where)) {}

    incident::hidden::log log;
    string sent;
    string unreachable;
    int32_t sends = 0;
    int32_t failed_sends = 0;
    bool ipv4_failed = false;
    bool ipv6_failed = false;
};

// The order matters. Answers are read before exhausted transactions are finished, so one already
// waiting in the socket still counts even if the last attempt has just expired. The socket is
// judged last, when in_flight reflects everything finished in this tick.
void client::transport2::tick(int32_t)
{
    if (!m_socket && m_registration.owner().communication_desired())
        open_socket();

    tick_notes notes(QOR_LOCATION);
    const int64_t now = time::performance_counter();
    for (auto_ptr<nameserver>& owned : m_nameservers) {
        nameserver& record = *owned;
        // Runs without a socket too, so queries started while communication is not wanted still
        // time out.
        expire(record, now);
        if (!m_socket)
            continue;
        // A 0.x.x.x server is dropped: that block means "this host on this network" (RFC 1122) and is never
        // a destination, so no answer could come and the kernel may hand the datagram to a local service. A
        // family that proved unroutable this tick is not tried again.
        const bool is_ipv4 = record.where.ipv4 != 0;
        bool drop = is_ipv4 ? ((record.where.ipv4 >> 24) == 0 || notes.ipv4_failed) : notes.ipv6_failed;
        if (!drop) {
            choose_resends(record, now);
            drop = !send_and_note(record, notes);
        }
        if (drop && !record.attempts.empty()) {
            if (notes.log.entry) {
                if (!notes.unreachable.empty())
                    notes.unreachable.push_back('\n');
                notes.unreachable.append(record.where.text());
            }
            // All attempts at this server go, whichever transaction they belong to. A transaction
            // with attempts elsewhere carries on; one without is finished later in this same tick.
            for (int32_t i = record.attempts.size() - 1; i >= 0; --i)
                remove_attempt(record, i);
        }
    }
    report(notes);
    process_incoming_messages();
    expire_streams(now);
    finish_exhausted();
    reset(notes);
}

void client::transport2::expire(nameserver& record, int64_t now) noexcept
{
    for (int32_t i = record.attempts.size() - 1; i >= 0; --i)
        if (age_ms(record.attempts[i].start_time, now) >= expiry_ms)
            remove_attempt(record, i);
}

// Every waiting attempt, and every scheduled one whose period is over: each query keeps its own schedule,
// however many others wait at the same server.
void client::transport2::choose_resends(nameserver& record, int64_t now)
{
    // Holds indices into record.attempts, valid until an attempt is removed; send_and_note uses
    // them before tick removes any.
    m_chosen.clear();
    // The number of the period now running, counted from 1: an age of 2.5 periods gives 3.
    const auto due_period = [&](const attempt& a) { return int32_t(age_ms(a.start_time, now) / resend_period_ms) + 1; };
    if (record.scheduled_count > 0 && now >= record.next_resend) {
        int64_t next = INT64_MAX;
        for (int32_t i = 0; i < record.scheduled_count; ++i) {
            attempt& a = record.attempts[i];
            // An attempt filed with period 2 is first sent once its age reaches two periods, when
            // due becomes 3. After a late tick the period jumps straight to the current one, so
            // missed sends are not made up in a burst.
            if (const int32_t due = due_period(a); a.period < due) {
                a.period = due;
                m_chosen.push_back(i);
            }
            // Attempts that were not chosen count as well, since next_resend must cover the whole
            // scheduled part.
            next = std::min(next, a.start_time + time::milliseconds_to_counter(int64_t(a.period) * resend_period_ms));
        }
        record.next_resend = next;
    }
    for (int32_t i = record.scheduled_count; i < record.attempts.size(); ++i) {
        attempt& a = record.attempts[i];
        // A waiting attempt is sent now and becomes scheduled where it stands: raising the count
        // by one moves the boundary past it. After the loop no attempt is left waiting.
        a.period = due_period(a);
        m_chosen.push_back(i);
        const int64_t next = a.start_time + time::milliseconds_to_counter(int64_t(a.period) * resend_period_ms);
        if (record.scheduled_count == 0 || next < record.next_resend)
            record.next_resend = next;
        ++record.scheduled_count;
    }
}

// Returns false when the server cannot be reached, and tick then drops its attempts. Other write
// errors only count as failed, and the attempt stays for its next resend.
bool client::transport2::send_and_note(nameserver& record, tick_notes& notes)
{
    const bool is_ipv4 = record.where.ipv4 != 0;
    for (const int32_t index : m_chosen) {
        pending_transaction& slot = m_transactions[record.attempts[index].slot];
        const array<unsigned char>& request = slot.owned->request_message;
        const low_latency::io_result written = m_socket->do_write(request, &record.where);
        ++notes.sends;
        if (written.code != low_latency::result_code::no_error)
            ++notes.failed_sends;
        // sent_to outlives the attempts, so refusal can still recognise an answer from a server
        // whose attempt has expired. Resends do not add the address again.
        bool listed = false;
        for (const address& destination : slot.sent_to)
            listed = listed || same_endpoint(destination, record.where);
        if (!listed)
            slot.sent_to.push_back(record.where);
        // Counts each transaction once, however many servers and resends it needs.
        if (!slot.carried) {
            slot.carried = true;
            ++m_socket_transactions;
        }
        if (notes.log.entry) {
            if (!notes.sent.empty())
                notes.sent.push_back('\n');
            format_append(notes.sent, "%{} (%{} active transaction(s)) [%{d}] %{} %{}", record.where.text(),
                          record.attempts.size(), (request[0] << 8) | request[1], type_name(slot.owned->query_type),
                          slot.owned->query_name);
        }
        // An unreachable network rules out the whole address family for the rest of this tick, an
        // unreachable host just this one server.
        if (written.code == low_latency::result_code::network_unreachable) {
            (is_ipv4 ? notes.ipv4_failed : notes.ipv6_failed) = true;
            return false;
        }
        if (written.code == low_latency::result_code::host_unreachable)
            return false;
    }
    return true;
}

void client::transport2::report(tick_notes& notes)
{
    incident::hidden::log& log = notes.log;
    if (!log.entry)
        return;
    if (notes.sent.empty() && notes.unreachable.empty()) {
        // Without this, every idle tick would leave an empty entry in the log.
        log.dismiss();
        return;
    }
    log.message("qor::network::dns::client::transport2::tick");
    if (!notes.sent.empty())
        log.attribute("Sent Packets", notes.sent);
    if (!notes.unreachable.empty())
        log.attribute("Unreachable Nameservers", notes.unreachable);
}

void client::transport2::finish_exhausted()
{
    // Attempts run out by expiry or because their servers were dropped. A transaction being asked
    // over TCP has none either, but is still alive, so the stream test spares it. The empty answer
    // becomes a timeout.
    for (int32_t slot = 0; slot < m_transactions.size(); ++slot)
        if (m_transactions[slot].owned && m_transactions[slot].open_attempts == 0 && !m_transactions[slot].stream)
            finish_transaction(slot, {});
}

// A tick whose every write failed, or a socket in error, costs the socket; one that has carried its share of
// transactions goes once it is idle, so that its port changes.
void client::transport2::reset(const tick_notes& notes)
{
    if (!m_socket)
        return;
    // A tick that sent nothing must not count as one whose writes all failed, hence the test for
    // at least one send.
    const bool all_failed = notes.sends > 0 && notes.failed_sends == notes.sends;
    const bool socket_error = (m_socket->do_flags() & low_latency::socket_flags::error) != 0;
    if (all_failed || socket_error) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
            log.message("qor::network::dns::client::transport2::tick\nResetting socket because of socket error.")
                .attribute("All Writes Failed", all_failed ? "Yes" : "No");
            if (socket_error) {
                error_stack errors;
                string text;
                m_socket.append_errors(errors).format(text);
                log.attribute("Socket Error", text);
            }
        }
        drop_socket();
    } else if (m_socket_transactions >= transactions_per_socket && in_flight() == 0) {
        drop_socket();
    }
}

// Gives the reason to ignore an answer, or an empty text if it is accepted. The caller has already
// matched the identifier; this adds the sender, the header and the question. UDP and TCP answers
// both pass through it.
array_const_ref<char> client::transport2::refusal(const pending_transaction& slot, const address& source,
                                                  array_const_ref<unsigned char> bytes) const
{
    bool sent_there = false;
    for (const address& destination : slot.sent_to)
        sent_there = sent_there || same_endpoint(destination, source);
    if (!sent_there)
        return "Unexpected remote address.";
    // A DNS header takes 12 bytes, and the top bit of its third byte marks a response. The reads
    // further down rely on this length.
    if (bytes.size() < 12 || (bytes[2] & 0x80) == 0)
        return "Not an answer.";
    const int32_t questions = (bytes[4] << 8) | bytes[5];
    // Some servers refuse without repeating the question.
    if (questions == 0 && (bytes[3] & 0x0F) != 0)
        return {};
    if (questions != 1 || !same_question(slot.owned->request_message, bytes))
        return "Question does not match.";
    return {};
}

// Reads until the socket has nothing more or the time for the pass is over. Each continue goes to
// the loop condition, so ignored datagrams use up that time as well.
void client::transport2::process_incoming_messages()
{
    if (!m_socket)
        return;
    const int64_t entry = time::performance_counter();
    do {
        address source;
        const low_latency::io_result got = m_socket->do_read(m_receive_buffer, &source);
        if (got.length <= 0)
            return;
        // A view into the shared buffer, overwritten by the next read; whatever must last is
        // copied by finish_transaction or start_stream.
        const array_const_ref<unsigned char> bytes(m_receive_buffer.data(), got.length);
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::transport2::process_incoming_messages\nProcessing incoming packet.")
                .attribute("Remote Address", source.unspecified() ? string("nullptr") : source.text())
                .details(formatted("%{HEX}", bytes));
        array_const_ref<char> reason;
        int32_t id = -1;
        int32_t found = -1;
        if (source.unspecified()) {
            reason = "Unexpected remote address family.";
        } else if (bytes.size() < 2) {
            reason = "Malformed packet.";
        } else {
            id = (bytes[0] << 8) | bytes[1];
            // Only slots in use are compared. draw_identifier keeps their identifiers distinct, so
            // at most one can match.
            for (int32_t slot = 0; slot < m_transactions.size() && found < 0; ++slot) {
                const auto_ptr<transaction>& t = m_transactions[slot].owned;
                if (t && t->request_message[0] == bytes[0] && t->request_message[1] == bytes[1])
                    found = slot;
            }
            if (found < 0)
                reason = "Matching transaction not found.";
            else if (m_transactions[found].stream)
                reason = "Asked again over TCP.";
            else
                reason = refusal(m_transactions[found], source, bytes);
        }
        if (!reason.empty()) {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
                log.message(
                    "qor::network::dns::client::transport2::process_incoming_messages\nIgnoring incoming packet.");
                if (id >= 0)
                    log.attribute("Packet Id", id);
                log.attribute("Reason", reason);
            }
            continue;
        }
        // This bit marks a truncated answer. refusal has already made sure that the third byte
        // exists.
        if ((bytes[2] & 0x02) != 0 && !m_transactions[found].stream) {
            start_stream(found, source, bytes);
            continue;
        }
        note_responder(*m_transactions[found].owned, source);
        finish_transaction(found, bytes);
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message("qor::network::dns::client::transport2::process_incoming_messages\nTransaction finished.")
                .attribute("Packet Id", int16_t(id));
    } while (m_socket && age_ms(entry, time::performance_counter()) < receive_pass_ms);
}

// Completes a slot with an answer, or with a timeout if the answer is empty. It destroys the TCP
// exchange, so callers must not use references into it afterwards.
void client::transport2::finish_transaction(int32_t slot, array_const_ref<unsigned char> received)
{
    pending_transaction& p = m_transactions[slot];
    if (p.open_attempts != 0) {
        for (auto_ptr<nameserver>& record : m_nameservers) {
            // Leaving after the first match is enough, as a transaction has at most one attempt
            // per record; it also avoids walking on over shifted indices.
            for (int32_t i = 0; i < record->attempts.size(); ++i) {
                if (record->attempts[i].slot == slot) {
                    remove_attempt(*record, i);
                    break;
                }
            }
        }
    }
    // From here the slot counts as free, though p stays valid and its start_time is still read
    // below.
    auto_ptr<transaction> t = std::move(p.owned);
    t->response_message.assign(received);
    // The answer may lie in the exchange: it goes once copied.
    p.stream.reset();
    t->outcome = received.empty() ? result::timeout : result::success;
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::transport2::finish_transaction")
            .attribute("Query Name", t->query_name)
            .attribute("Query Type", type_name(t->query_type))
            .attribute("Result", result_name(t->outcome));
    completion done = std::move(p.done);
    p.sent_to.clear();
    post_completion(std::move(t), std::move(done));

    const uint64_t took = uint64_t(time::performance_counter() - p.start_time);
    // The low 24 bits of the elapsed counter, the part that varies most between queries, are fed
    // to the random generator.
    const unsigned char sample[3] = {static_cast<unsigned char>(took), static_cast<unsigned char>(took >> 8),
                                     static_cast<unsigned char>(took >> 16)};
    m_entropy_pool = random::fortuna::add_event(fortuna_source, m_entropy_pool, sample);
}

// Moves a transaction from UDP to TCP. All its attempts are removed, which ends the resends and
// makes later datagrams for it ignored. If the connection cannot be started, the transaction
// finishes here with the truncated answer.
void client::transport2::start_stream(int32_t slot, const address& server, array_const_ref<unsigned char> truncated)
{
    pending_transaction& p = m_transactions[slot];
    for (auto_ptr<nameserver>& record : m_nameservers)
        for (int32_t i = record->attempts.size() - 1; i >= 0; --i)
            if (record->attempts[i].slot == slot)
                remove_attempt(*record, i);
    auto_ptr<stream_exchange> made(new stream_exchange);
    stream_exchange& s = *made;
    s.server = server;
    s.truncated.assign(truncated);
    s.start_time = time::performance_counter();
    const array<unsigned char>& request = p.owned->request_message;
    // DNS over TCP puts the message length in front, high byte first: a 300-byte query starts with
    // 0x01, 0x2C.
    s.query.push_back(static_cast<unsigned char>(request.size() >> 8));
    s.query.push_back(static_cast<unsigned char>(request.size()));
    s.query.append(request);
    // Stored before connecting, because end_stream takes the server and the truncated answer from
    // the slot.
    p.stream = std::move(made);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::transport2::start_stream\nTruncated answer; asking again over TCP.")
            .attribute("Query Name", p.owned->query_name)
            .attribute("Nameserver", server.text());
    low_latency::stream_options options;
    options.no_delay = true;
    s.socket = low_latency::stream_socket(
        m_registration.owner().sockets()->connect_stream(optional<address>(), server, options, string()));
    if (s.socket)
        s.subscription = low_latency::simple_flags_changed::subscribe(
            s.socket, &start_stream_flags, sender(),
            low_latency::flags_changed_callback(
                [this, slot](const low_latency::flags_changed_parameters&) { stream_step(slot); }));
    if (!s.subscription)
        end_stream(slot, "The connection could not be made.");
}

// Takes the exchange as far as the socket allows and is entered again on each flags change. A
// would_block result leaves everything in place for the next call.
void client::transport2::stream_step(int32_t slot)
{
    pending_transaction& p = m_transactions[slot];
    if (!p.stream)
        return;
    // s dies inside end_stream and finish_transaction, so each call to them below is the last
    // thing done on its path.
    stream_exchange& s = *p.stream;
    if ((s.socket->do_flags() & low_latency::socket_flags::error) != 0)
        return end_stream(slot, "The connection failed.");
    // A write may take only part of the query; the next one continues at sent.
    while (s.sent < s.query.size()) {
        const low_latency::io_result written =
            s.socket->do_write(array_const_ref<unsigned char>(s.query.data() + s.sent, s.query.size() - s.sent));
        if (written.code == low_latency::result_code::would_block)
            return;
        if (written.code != low_latency::result_code::no_error || written.length <= 0)
            return end_stream(slot, "The query could not be sent.");
        s.sent += written.length;
    }
    for (;;) {
        // The length first, then exactly the answer it announces: never more than 65 537 bytes.
        const int32_t wanted = s.received.size() < 2 ? 2 : 2 + ((s.received[0] << 8) | s.received[1]);
        if (s.received.size() == wanted)
            break;
        const int32_t had = s.received.size();
        // Grown by at most one piece before the read and cut back to what arrived, so the size of
        // received is the true progress. A failed read may give a negative length, which counts as
        // nothing.
        s.received.resize(had + std::min(wanted - had, stream_read_size));
        const low_latency::io_result got =
            s.socket->do_read(array_ref<unsigned char>(s.received.data() + had, s.received.size() - had));
        s.received.resize(had + std::max(got.length, 0));
        if (got.code == low_latency::result_code::would_block)
            return;
        if (got.code == low_latency::result_code::message_too_long)
            return end_stream(slot, "The server closed the connection before its answer.");
        if (got.code != low_latency::result_code::no_error)
            return end_stream(slot, "The connection failed.");
    }
    const array_const_ref<unsigned char> answer(s.received.data() + 2, s.received.size() - 2);
    // Stands unless the first two bytes match the request; only then does refusal decide.
    array_const_ref<char> reason = "Identifier does not match.";
    if (answer.size() >= 2 && answer[0] == p.owned->request_message[0] && answer[1] == p.owned->request_message[1])
        reason = refusal(p, s.server, answer);
    // An empty reason means refusal accepted the answer, so it has at least 12 bytes.
    if (reason.empty() && (answer[2] & 0x02) != 0)
        reason = "Truncated over TCP as well.";
    if (!reason.empty())
        return end_stream(slot, reason);
    note_responder(*p.owned, s.server);
    finish_transaction(slot, answer);
}

// Falls back to the truncated UDP answer, which is not empty, so the transaction ends with success
// and not with a timeout. Requires that the slot still has its stream.
void client::transport2::end_stream(int32_t slot, array_const_ref<char> reason)
{
    pending_transaction& p = m_transactions[slot];
    transaction& t = *p.owned;
    const address server = p.stream->server;
    if (incident::hidden::log log = incident::log_info(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::transport2\nNo answer over TCP; the truncated answer is used.")
            .attribute("Query Name", t.query_name)
            .attribute("Nameserver", server.text())
            .attribute("Reason", reason);
    note_responder(t, server);
    finish_transaction(slot, p.stream->truncated);
}

// TCP gets its own expiry_ms, counted from start_stream, on top of the time already spent on UDP.
// A stream begun earlier in this tick starts later than now, so it is not yet due.
void client::transport2::expire_streams(int64_t now)
{
    for (int32_t slot = 0; slot < m_transactions.size(); ++slot)
        if (m_transactions[slot].stream && age_ms(m_transactions[slot].stream->start_time, now) >= expiry_ms)
            end_stream(slot, "No answer in time.");
}

void client::transport2::communication_desired_changed()
{
    const bool desired = m_registration.owner().communication_desired();
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::dns::client::transport2::communication_desired_changed")
            .attribute("Is Communication Desired", desired ? "Yes" : "No");
    // Set again after each change, so that the next one is reported too.
    arm_communication_notification();
    // Only the UDP socket goes. Transactions stay in their slots until they are answered or
    // expire, and when communication is wanted again the next tick opens a new socket.
    if (!desired)
        drop_socket();
}

void client::transport2::arm_communication_notification()
{
    m_registration.desire_changed.set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &transport2::communication_desired_changed)));
}
} // namespace qor::network::dns
