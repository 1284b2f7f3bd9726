/*
 * Drives a TLS client on top of an owned stream socket and offers the pair as one asynchronous
 * socket. Outgoing data goes from write into the client's application_out, comes back as bytes_out
 * and is pushed below by transport_can_write; incoming data goes from transport_can_read through
 * bytes_in to application_in, where read collects it. Two event paths move the state,
 * on_transport_event for the socket below and on_client_state for the client, and check_end
 * decides when both are finished. create has to come before connect. Waiting is done through
 * notifiers that call back later.
 */
#include "tls/qor_net_tls_socket_impl2.h"

#include "core/qor_time_platform.h"
#include "net/qor_net_socket_error.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <algorithm>

namespace qor::network::tlsimpl2
{
namespace
{
using client_state = protocol::tls::client::state;

// The most plaintext that waits in either direction before the socket stops taking more.
constexpr int32_t pending_limit = 2048;
// The most one wake-up reads from the socket below, in bytes and in time.
constexpr int32_t read_budget = 2048;
constexpr int64_t read_time_budget_ms = 50;

// The two end states of the client. Once in one of them, what is left in bytes_out is flushed and
// then the socket below is closed.
bool has_ended(client_state s) noexcept
{
    return s == client_state::disconnected || s == client_state::error;
}

// An IP literal names no host: RFC 6066 keeps it out of server_name.
bool is_ip_literal(array_const_ref<char> name) noexcept
{
    // The parsed addresses are thrown away; the caller needs just the yes or no.
    uint32_t v4 = 0;
    ipv6_address v6;
    return parse_ip_literal(name, v4, v6);
}

// The records waiting go out in one write: a flight split over several segments waits for the peer's
// delayed acknowledgement of the first.
void join_waiting(ring_queue<array<unsigned char>>& out)
{
    // With one chunk or none there is nothing to join, and take needs a chunk to be there.
    if (out.size() < 2)
        return;
    array<unsigned char> joined = out.take();
    while (!out.empty())
        joined.append(out.take());
    out.push(std::move(joined));
}
} // namespace

// The socket below must not be null, because its sender is read here. m_below is declared first in
// the class and so is set before the client and the notifiers that ask it for that sender.
tls_socket::tls_socket(auto_ptr<socket> below, const tls_settings& settings, certificate_callback verifier,
                       bool start_inactive)
    : m_below(std::move(below)),
      m_client(protocol::tls::transport_kind::tls, m_below->sender()),
      m_event_sender(m_below->sender()),
      m_can_write_notifier(m_below->sender()),
      m_can_read_notifier(m_below->sender()),
      m_verifier(std::move(verifier)),
      m_settings(make_client_settings(settings)),
      m_start_inactive(start_inactive)
{
}

tls_socket::~tls_socket()
{
    // A verdict that comes after this finds nobody waiting.
    if (m_pending_verification) {
        m_pending_verification->waiting = nullptr;
        m_pending_verification.reset();
    }
}

// Turns the user's lists into what the client may offer. An entry counts when its second_flag is
// set and its name is known, and list order is kept as the order of preference.
protocol::tls::client_settings tls_socket::make_client_settings(const tls_settings& settings)
{
    protocol::tls::client_settings out;
    out.min_version = settings.min_version;
    out.max_version = settings.max_version;
    array<bool> needs_curve;
    for (const tls_settings::entry& e : settings.cipher_suites) {
        protocol::tls::cipher_suite suite = 0;
        // The null suite protects nothing and is never offered.
        if (e.second_flag != 0 && protocol::tls::cipher_suite_from_name(e.name, suite) && suite != 0) {
            out.cipher_suites.push_back(suite);
            // The version passed does not matter here: it can change the PRF of a suite but not
            // its key exchange.
            needs_curve.push_back(protocol::tls::uses_curve(
                protocol::tls::get_cipher_suite_attributes(suite, settings.min_version).key_exchange));
        }
    }
    for (const tls_settings::entry& e : settings.named_curves) {
        protocol::tls::named_curve curve = 0;
        if (e.second_flag != 0 && protocol::tls::named_curve_from_name(e.name, curve))
            out.named_curves.push_back(curve);
    }
    // Compacts the suites in place. With suites C02F and 002F and no usable curve, C02F is
    // skipped, 002F moves to slot 0, kept ends at 1 and one slot is popped. any_ecdhe stays false.
    bool any_ecdhe = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < out.cipher_suites.size(); ++i) {
        if (needs_curve[i] && out.named_curves.empty())
            continue;
        any_ecdhe = any_ecdhe || needs_curve[i];
        out.cipher_suites[kept++] = out.cipher_suites[i];
    }
    out.cipher_suites.pop_back(out.cipher_suites.size() - kept);
    // Without an ECDHE suite the curves would advertise something no offered suite can use.
    if (!any_ecdhe)
        out.named_curves.clear();
    out.min_rsa_modulus_bits = settings.min_rsa_modulus_bits;
    out.min_dh_modulus_bits = settings.min_dh_modulus_bits;
    out.dh_prime_test_iterations = settings.dh_prime_test_iterations;
    return out;
}

// State and failure.

void tls_socket::set_state(socket_state next)
{
    if (next == m_state)
        return;
    m_state = next;
    // A notice not yet delivered is withdrawn first. The message carries the id and no state, so
    // one notice for the latest state is enough.
    m_event_sender.cancel_all();
    if (m_event_callback)
        m_event_sender.post(auto_ptr<message>(new notify_msg(m_event_callback, id(), QOR_LOCATION)));
    // After the end, a late client notification must not run on_client_state and move the state
    // again.
    if (next == disconnected || next == error)
        m_client.state_changed().cancel();
}

// Ends the socket in Error and stores the reason. The entries are added before set_state, so they
// are there when the user is told.
void tls_socket::fail(error_code failure, qor::location where, array_const_ref<char> note)
{
    // The first failure is the one reported; later ones add nothing.
    if (m_state == error)
        return;
    string remote("Remote Address: ");
    m_remote.append_text(remote);
    m_errors.entries.push_back(error_stack::entry{failure, where, std::move(remote)});
    if (!note.empty())
        m_errors.entries.push_back(error_stack::entry{failure, where, string(note)});
    set_state(error);
}

void tls_socket::append_errors(error_stack& out) const
{
    out.entries.append(m_errors.entries);
    m_client.append_errors(out);
    m_below->append_errors(out);
}

// The socket operations.

void tls_socket::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

// Creates the socket below with this object as its listener. Returns 2 when either socket is past
// its initial state; a failure below is passed on with its own code, and this socket stays
// invalid.
int32_t tls_socket::create(notify_callback state_changed, int32_t id)
{
    check_thread("qor::network::tlsimpl2::tls_socket::create");
    if (m_state != invalid || m_below->state() != invalid)
        return 2;
    const int32_t result = m_below->create(notify_callback(this, &tls_socket::on_transport_event), id);
    if (result != 0)
        return result;
    m_state = not_connected;
    m_event_callback = std::move(state_changed);
    // The notifier for outgoing bytes is armed here, before the client can be started, so the
    // first flight finds a listener.
    arm_bytes_out();
    return 0;
}

void tls_socket::set_local_address(const address& local)
{
    check_thread("qor::network::tlsimpl2::tls_socket::set_local_address");
    m_below->set_local_address(local);
}

void tls_socket::set_traffic_callback(traffic_callback callback)
{
    check_thread("qor::network::tlsimpl2::tls_socket::set_traffic_callback");
    m_below->set_traffic_callback(std::move(callback));
}

// Allowed once, straight after create; in other states the socket fails. TLS does not start here
// but in on_transport_event, when the socket below reports Connected.
void tls_socket::connect(const address& remote)
{
    check_thread("qor::network::tlsimpl2::tls_socket::connect");
    if (m_state != not_connected)
        return fail(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state");
    set_state(connecting);
    m_remote = remote;
    m_below->connect(m_remote);
    // second_text, when given, takes the place of the host as the name shown to the server.
    const string& name = m_remote.second_text.empty() ? m_remote.host : m_remote.second_text;
    if (name.empty() || is_ip_literal(name))
        return;
    array<protocol::tls::server_name>& names = m_settings.server_names;
    // One name is sent at most, so the list is cut or grown to a single entry.
    if (names.size() > 1)
        names.pop_back(names.size() - 1);
    if (names.empty())
        names.push_back(protocol::tls::server_name());
    // Type 0 is host_name in RFC 6066.
    names[0].name_type = 0;
    names[0].host_name = array<unsigned char>(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(name.data()), name.size()));
}

// Switches a plain connection to TLS. The client sits in its inactive state until then, passing
// data through.
bool tls_socket::start_handshake()
{
    check_thread("qor::network::tlsimpl2::tls_socket::start_handshake");
    // Once secured, a second start would leave the socket in Connecting for good.
    if (m_state != connected || !m_start_inactive) {
        fail(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "Bad state");
        return false;
    }
    // Cleared so that a second call fails the check above.
    m_start_inactive = false;
    // A notification still waiting from the plain phase is dropped; on_client_state sets the
    // notifier again.
    m_client.state_changed().cancel();
    set_state(connecting);
    const socket_state below = m_below->state();
    if (below == connected) {
        m_client.start(m_settings);
        on_client_state();
    } else if (below == disconnected || below == error) {
        // The socket below is already gone, so the move to Connecting ends in an error once no
        // plain data is left to read.
        check_end();
    }
    return true;
}

// Ends a Connected socket by a path that depends on the client: plain data closes the socket below
// at once, TLS first sends its closing alert. In other states the call does nothing.
void tls_socket::disconnect()
{
    check_thread("qor::network::tlsimpl2::tls_socket::disconnect");
    if (m_state != connected)
        return;
    // The user has given up on further data, so neither readiness callback may fire after this.
    m_can_write_notifier.cancel();
    m_can_read_notifier.cancel();
    switch (m_client.current_state()) {
    case client_state::inactive: {
        const socket_state below = m_below->state();
        if (below == connected) {
            set_state(disconnecting);
            m_below->disconnect();
        } else if (below == disconnecting || below == disconnected || below == error) {
            set_state(disconnecting);
            // The event from below may already have been handled, so it is replayed now that the
            // state is Disconnecting.
            on_transport_event(id());
        }
        return;
    }
    case client_state::connected:
        set_state(disconnecting);
        // The client reports its progress through on_client_state, which closes the socket below
        // once bytes_out is empty.
        m_client.close();
        return;
    case client_state::disconnecting:
    case client_state::disconnected:
    case client_state::error:
        set_state(disconnecting);
        m_client.state_changed().cancel();
        // The client finished earlier; running its state handler again closes the socket below or
        // ends this one.
        on_client_state();
        return;
    default:
        return;
    }
}

// There is room while the first waiting chunk is under 2048 bytes. write keeps its data in one
// chunk, so that chunk is the measure.
bool tls_socket::may_accept_write() const noexcept
{
    const ring_queue<array<unsigned char>>& out = m_client.application_out();
    return out.empty() || out.front().size() < pending_limit;
}

void tls_socket::notify_can_write(notify_callback callback)
{
    check_thread("qor::network::tlsimpl2::tls_socket::notify_can_write");
    if (m_state != connected)
        return;
    m_can_write_notifier.set(auto_ptr<message>(new notify_msg(std::move(callback), id(), QOR_LOCATION)));
    // With room already there the callback is due at once; otherwise transport_can_write triggers
    // it after the queue has drained.
    if (may_accept_write())
        m_can_write_notifier.notify();
}

// Takes as much as fits and returns the count, which may be less than offered or 0. With 2000
// bytes waiting and 100 offered, 48 are taken.
int32_t tls_socket::write(array_const_ref<unsigned char> bytes)
{
    check_thread("qor::network::tlsimpl2::tls_socket::write");
    if (m_state != connected)
        return 0;
    ring_queue<array<unsigned char>>& out = m_client.application_out();
    if (out.empty())
        out.push(array<unsigned char>());
    array<unsigned char>& chunk = out.back();
    const int32_t taken = std::min(bytes.size(), std::max(0, pending_limit - chunk.size()));
    chunk.append(array_const_ref<unsigned char>(bytes.data(), taken));
    // The client is woken just for new bytes; a full buffer has been announced already.
    if (taken > 0)
        m_client.application_out_notifier().notify();
    return taken;
}

void tls_socket::notify_can_read(notify_callback readable)
{
    check_thread("qor::network::tlsimpl2::tls_socket::notify_can_read");
    // The callback is set before the queue is looked at, so plaintext that is already waiting
    // triggers it.
    m_can_read_notifier.set(auto_ptr<message>(new notify_msg(std::move(readable), id(), QOR_LOCATION)));
    ring_queue<array<unsigned char>>& in = m_client.application_in();
    if (!in.empty() && !in.front().empty())
        m_can_read_notifier.notify();
    m_client.application_in_notifier().set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &tls_socket::application_in_ready)));
    // Reading from below may have paused because too much plaintext was waiting. This call resumes
    // it, so a user who stops asking also stops the flow.
    arm_read();
}

void tls_socket::application_in_ready()
{
    ring_queue<array<unsigned char>>& in = m_client.application_in();
    if (!in.empty() && !in.front().empty())
        m_can_read_notifier.notify();
}

// Copies across chunk borders. For a 10-byte buffer and chunks of 6 and 8, it takes 6, drops that
// chunk, then takes 4 and leaves 4. Returns 0 when nothing waits.
int32_t tls_socket::read(array_ref<unsigned char> buffer)
{
    check_thread("qor::network::tlsimpl2::tls_socket::read");
    ring_queue<array<unsigned char>>& in = m_client.application_in();
    int32_t copied = 0;
    while (copied < buffer.size() && !in.empty()) {
        array<unsigned char>& chunk = in.front();
        const int32_t n = std::min(buffer.size() - copied, chunk.size());
        std::copy(chunk.data(), chunk.data() + n, buffer.data() + copied);
        copied += n;
        chunk.erase(0, n);
        if (chunk.empty())
            in.take();
    }
    // check_end holds the end back while plaintext is unread, so it is asked again here. The
    // states are tested first because check_end would turn a Disconnected socket into a failed
    // one.
    if (m_state == connecting || m_state == connected || m_state == disconnecting)
        check_end();
    return copied;
}

// The plumbing between the socket below and the client.

void tls_socket::arm_client_state()
{
    m_client.state_changed().set(make_fun_message(QOR_LOCATION, callback<void()>(this, &tls_socket::on_client_state)));
}

void tls_socket::arm_bytes_out()
{
    m_client.bytes_out_notifier().set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &tls_socket::bytes_out_ready)));
}

void tls_socket::start_client()
{
    if (m_start_inactive)
        m_client.start_inactive();
    else
        m_client.start(m_settings);
}

// Handles a state change of the socket below: Connected starts the client, and an end is passed to
// check_end.
void tls_socket::on_transport_event(int32_t)
{
    if (m_state == disconnected || m_state == error)
        return;
    switch (m_below->state()) {
    case connected:
        start_client();
        // Called directly to pick up the state the start left behind and to arm the notifier for
        // later changes.
        on_client_state();
        return;
    case disconnected:
    case error:
        check_end();
        return;
    default:
        return;
    }
}

// Maps the client's state to the socket's. The notifier is armed first, so a change caused by the
// handling below is not lost.
void tls_socket::on_client_state()
{
    arm_client_state();
    switch (m_client.current_state()) {
    case client_state::not_started:
        return;
    case client_state::inactive:
    case client_state::connected:
        return set_state(connected);
    case client_state::waiting_for_server_hello_done:
    case client_state::connecting:
    case client_state::disconnecting:
        // The handshake and the closing need the peer's bytes even if the user has not asked to
        // read.
        return arm_read();
    case client_state::received_server_hello_done:
        return verify_certificates();
    case client_state::disconnected:
    case client_state::error:
        // Closing comes first; check_end then acts if the socket below has already ended.
        close_when_drained();
        return check_end();
    }
}

// Asks the verifier about the server's chain and pauses the handshake until
// on_certificate_verified runs. Without a verifier the chain is refused with a fatal alert (level
// 2).
void tls_socket::verify_certificates()
{
    // The client's state can be reported again while the question is open; it is asked once.
    if (m_pending_verification)
        return;
    if (!m_verifier) {
        m_certificate_refused = true;
        return m_client.send_alert(protocol::tls::alert{2, protocol::tls::alert_description::bad_certificate},
                                   QOR_LOCATION, {});
    }
    shared_ptr<certificate_async_operation::info> question = make_shared<certificate_async_operation::info>();
    question->peer_address = m_remote;
    question->certificates = m_client.server_certificates();
    question->completion_channel = sender();
    question->continuation =
        callback<void(shared_ptr<certificate_async_operation::info>)>(this, &tls_socket::on_certificate_verified);
    question->client_certificate_requested = m_client.received_certificate_request() != nullptr;
    // Points the operation at this member so that the destructor can cut the link if the socket
    // goes first.
    question->waiting = &m_pending_verification;
    // Stored before the call, since the next line moves the pointer away.
    m_pending_verification = question;
    m_verifier(certificate_async_operation(std::move(question)));
}

// Resumes the handshake with the verifier's answer, or ends it with a fatal alert. A refusal is
// remembered so that check_end can report a bad certificate instead of a failed connection.
void tls_socket::on_certificate_verified(shared_ptr<certificate_async_operation::info> answer)
{
    // The client may have failed or ended while the question was open; the answer then no longer
    // applies.
    if (m_client.current_state() != client_state::received_server_hello_done)
        return;
    if (!answer->accepted) {
        m_certificate_refused = true;
        return m_client.send_alert(protocol::tls::alert{2, protocol::tls::alert_description::bad_certificate},
                                   QOR_LOCATION, {});
    }
    // Our certificate goes along when the server asked for one. If its PEM cannot be read, the
    // handshake continues without it.
    if (answer->client_certificate_requested && answer->client_certificate) {
        shared_ptr<protocol::tls::private_certificate> mine = make_shared<protocol::tls::private_certificate>();
        if (mine->from_pem(answer->client_certificate))
            m_client.set_client_certificate(std::move(mine));
    }
    m_client.continue_handshake();
}

// Writes the client's outgoing bytes to the socket below until they are gone or it takes no more.
void tls_socket::transport_can_write(int32_t)
{
    if (m_state == disconnected || m_state == error)
        return;
    ring_queue<array<unsigned char>>& out = m_client.bytes_out();
    join_waiting(out);
    while (m_below->state() == connected && !out.empty()) {
        array<unsigned char>& chunk = out.front();
        const int32_t written = std::max(0, m_below->write(chunk));
        chunk.erase(0, written);
        // A partial write leaves the rest at the front, so the order on the wire is kept.
        if (!chunk.empty())
            break;
        out.take();
    }
    // Nobody can receive these bytes any more, and leaving them would hold up the steps below.
    if (m_below->state() != connected)
        out.clear();
    if (!out.empty())
        return m_below->notify_can_write(notify_callback(this, &tls_socket::transport_can_write));
    // The last bytes, such as a closing alert, have left, so the socket below can close now.
    if (m_below->state() == connected && has_ended(m_client.current_state()))
        m_below->disconnect();
    if (m_state == connected && may_accept_write())
        m_can_write_notifier.notify();
    // Armed again once the queue is empty; while bytes remain, the socket below makes the next
    // call.
    arm_bytes_out();
}

// Moves bytes from the socket below into the client's input, within a limit of size and time so
// that one busy connection does not hold the loop.
void tls_socket::transport_can_read(int32_t)
{
    m_read_armed = false;
    if (m_state == disconnected || m_state == error)
        return;
    ring_queue<array<unsigned char>>& in = m_client.bytes_in();
    if (in.empty())
        in.push(array<unsigned char>());
    array<unsigned char>& chunk = in.back();
    const int32_t before = chunk.size();
    const int64_t start = time::performance_counter();
    int32_t budget = read_budget;
    while (m_below->state() == connected && budget > 0) {
        if (time::counter_to_milliseconds(time::performance_counter() - start) >= read_time_budget_ms)
            break;
        const int32_t at = chunk.size();
        // The chunk grows by the whole remaining budget, is read into directly and is then cut to
        // what arrived. If the first read gives 1500 bytes, the next may ask for 548.
        chunk.resize(at + budget);
        const int32_t n = m_below->read(array_ref<unsigned char>(chunk.data() + at, budget));
        if (n <= 0) {
            chunk.resize(at);
            break;
        }
        chunk.resize(at + n);
        budget -= n;
    }
    if (chunk.size() > before)
        m_client.bytes_in_notifier().notify();
    arm_read();
}

// Asks the socket below for one read event if the client can use the bytes. While a certificate is
// being checked it does not ask, so the peer's data waits below.
void tls_socket::arm_read()
{
    if (m_read_armed || (m_state != connecting && m_state != connected && m_state != disconnecting) ||
        m_below->state() != connected)
        return;
    switch (m_client.current_state()) {
    case client_state::waiting_for_server_hello_done:
    case client_state::connecting:
    case client_state::disconnecting:
        break;
    case client_state::inactive:
    case client_state::connected: {
        ring_queue<array<unsigned char>>& in = m_client.application_in();
        // Merged, the waiting plaintext is one chunk to measure.
        while (in.size() > 1) {
            array<unsigned char> first = in.take();
            first.append(in.front());
            in.front() = std::move(first);
        }
        // 2048 bytes of unread plaintext stop the reading until the user takes some and asks
        // again.
        if (!in.empty() && in.front().size() >= pending_limit)
            return;
        break;
    }
    default:
        return;
    }
    m_read_armed = true;
    m_below->notify_can_read(notify_callback(this, &tls_socket::transport_can_read));
}

void tls_socket::close_when_drained()
{
    if (m_below->state() == connected && has_ended(m_client.current_state()) && m_client.bytes_out().empty())
        m_below->disconnect();
}

// Moves the socket to Disconnected or Error once the one below has ended. It holds back while
// plaintext is unread or a running client still has input to process.
void tls_socket::check_end()
{
    const socket_state below = m_below->state();
    if (below != disconnected && below != error)
        return;
    ring_queue<array<unsigned char>>& in = m_client.application_in();
    if (!in.empty() && !in.front().empty())
        return;
    const client_state client = m_client.current_state();
    if (m_client.has_pending_input() && !has_ended(client))
        return;
    if ((m_state == connected || m_state == disconnecting) &&
        (client == client_state::inactive || client == client_state::connected ||
         client == client_state::disconnecting || client == client_state::disconnected) &&
        below == disconnected)
        return set_state(disconnected);
    // An end during the handshake is a failed connection, with the refused certificate named as
    // the cause where that applies.
    if (m_state == connecting)
        return fail(socket_error::make(m_certificate_refused ? socket_error::bad_server_certificate
                                                             : socket_error::cannot_connect),
                    QOR_LOCATION, {});
    fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, {});
}

// Settings in the options replace the layer's own as a whole; the two are not merged.
auto_ptr<socket> tls_socket_layer::wrap(auto_ptr<socket> below, const stream_socket_options& options,
                                        communicator2::handler_callback certificates, bool deferred)
{
    return auto_ptr<socket>(
        new tls_socket(std::move(below), options.tls ? *options.tls : m_settings, std::move(certificates), deferred));
}

// The cast is unchecked: the socket passed must be one that wrap made.
void tls_socket_layer::start_handshake(socket& made)
{
    static_cast<tls_socket&>(made).start_handshake();
}
} // namespace qor::network::tlsimpl2
