/*
 * Runs an HTTP exchange as a chain of callbacks: start() stores the request, send() writes the
 * head, write_body() pushes the body through a small ring, on_head() takes the answer's head and
 * read_body() its body. handle_response() then ends the exchange or goes back to send() for a
 * challenge or a redirect; a dropped kept connection goes back the same way. restart_body() comes
 * before each such resend, because the body goes out again from its first byte. m_running tells
 * the callbacks whether the exchange still goes on, while m_state is what the caller sees.
 */
#include "net/qor_http_client.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_time_platform.h"
#include "net/qor_http_auth.h"
#include "text/qor_uri_origin.h"

#include <algorithm>
#include <utility>

namespace qor::network::http
{
namespace
{
using view = array_const_ref<char>;

// Indexed by client::state_value, so the order here must follow that enum.
constexpr view client_state_names[] = {"Ready", "Busy", "Done", "Error"};
// Upper bound of the upload ring in bytes; a shorter body gets a ring of its own length.
constexpr int32_t ring_limit = 4096;
// A body kept in memory is read with at least this much room, growing by half its size plus this.
constexpr int32_t least_read = 1500;
// A sink takes the body in blocks this large: each read and each write into a file costs a system call, and a
// file's page cache takes large writes for less.
constexpr int32_t sink_block = 256 * 1024;
// Checked after each read in read_body(), so a slice can run over by the length of one read.
constexpr int64_t read_slice_ms = 50;

// Requests running in this process; the limit is never reached, so nobody waits.
int32_t admitted_requests = 0;
constexpr int32_t admission_limit = INT32_MAX;

// Other 3xx codes, such as 300 and 304, are not followed and end the exchange as ordinary answers.
bool is_redirect(view status) noexcept
{
    return status == view("301") || status == view("302") || status == view("303") || status == view("307") ||
           status == view("308");
}

// The view may point into `u`, so it must not outlive it.
view effective_scheme(const uri& u) noexcept
{
    return u.scheme.empty() ? view("http") : view(u.scheme);
}

// The server ends the connection after this response: its "Connection" list holds "close", or it speaks HTTP/1.0
// and does not ask to keep the connection.
bool server_closes(const response& head) noexcept
{
    // "keep-alive, Close" returns true at its second token. With no "Connection" field, HTTP/1.0
    // gives true and HTTP/1.1 gives false.
    bool keep_alive = false;
    if (const string* field = head.headers.value_of("Connection")) {
        view rest = *field;
        while (!rest.empty()) {
            const int32_t comma = view::index_of_char_nocase(rest, ',');
            const view token = (comma < 0 ? rest : rest.slice(0, comma)).trim();
            if (view::equals_nocase(token, "close"))
                return true;
            keep_alive = keep_alive || view::equals_nocase(token, "keep-alive");
            // After a trailing comma the rest is empty, which ends the loop just as the last token
            // does.
            rest = comma < 0 ? view() : rest.slice(comma + 1);
        }
    }
    return head.version == view("HTTP/1.0") && !keep_alive;
}
} // namespace

array_const_ref<char> client::state_name(int32_t state) noexcept
{
    return table_name(client_state_names, state);
}

client::authentication::authentication() = default;
client::authentication::~authentication() = default;

// `jar` may be null, as the two shorter constructors pass it; the client then works without
// cookies of its own.
client::client(communicator2& comm, cookie_jar* jar, const client_options& options, view name)
    : m_options(options),
      m_request(comm, jar, options.request_options, name),
      m_completion(comm.dispatcher()),
      m_continuation(comm.dispatcher()),
      m_expect_timer(comm.dispatcher())
{
    // Only the method bits are taken over here; start() copies the user name and password anew for
    // each request, because a redirect may clear them.
    m_authentication.methods = options.authentication_methods;
}

client::client(communicator2& comm, const client_options& options, view name) : client(comm, nullptr, options, name) {}

client::client(communicator2& comm, view name) : client(comm, nullptr, client_options(), name) {}

client::~client()
{
    // The continuation and the timer capture `this`, and the completion may refer to the client as
    // well, so all three are cancelled before the members go away.
    leave_admission();
    m_completion.cancel();
    m_continuation.cancel();
    m_expect_timer.cancel();
}

// May be called repeatedly: m_admitted makes sure that one admission is given back once, though
// release(), reconfigure() and the destructor all come here.
void client::leave_admission() noexcept
{
    if (m_admitted)
        --admitted_requests;
    m_admitted = false;
}

bool client::start(view method, view uri_text, headers fields, request_body body, http::response_body response,
                   completion on_done)
{
    auto_ptr<qor::message> m;
    // An empty callback leaves `m` null, and the overload below then refuses the request with an
    // error entry instead of running it without a completion.
    if (on_done)
        m = make_fun_message(QOR_LOCATION, std::move(on_done), ref_holder<client>(*this));
    return start(method, uri_text, std::move(fields), std::move(body), std::move(response), std::move(m));
}

bool client::post(view uri_text, array<unsigned char> body, completion on_done, headers fields)
{
    request_body b;
    b.buffer = std::move(body);
    return start("POST", uri_text, std::move(fields), std::move(b), http::response_body(), std::move(on_done));
}

bool client::start(view method, view uri_text, headers fields, request_body body, http::response_body response,
                   auto_ptr<qor::message> on_done)
{
    // Starting while busy marks the client as failed, but m_running stays true, so the exchange
    // under way still posts its own completion. From then on each start returns false, without a
    // further entry, until reconfigure() is called.
    if (m_state == busy || m_state == error) {
        if (m_state == busy) {
            m_errors.entries.push_back(error_stack::entry{generic_error::make(generic_error::precondition_violation),
                                                          QOR_LOCATION, string("Bad state.")});
            m_state = error;
        }
        return false;
    }
    // A refusal records why but leaves the state alone, so a client that was ready or done can be
    // started again. The entry stays in m_errors until reconfigure() clears it.
    const auto refuse = [this](error_code code, qor::location where, view note) {
        m_errors.entries.push_back(error_stack::entry{code, where, string(note)});
        return false;
    };
    if (!on_done)
        return refuse(generic_error::make(generic_error::precondition_violation), QOR_LOCATION, "done.is_null()");
    // A resend after a lost connection, a challenge or a redirect has to go back to the first
    // byte, which a source that cannot seek does not allow.
    if (body.source && !body.source->seekable())
        return refuse(generic_error::make(generic_error::precondition_violation), QOR_LOCATION,
                      "Seekable body source required.");
    // Read as leniently as a browser would: a space goes out as "%20", and the head refuses control bytes.
    uri parsed;
    parsed.assign_text(uri_text);

    // From here on the outcome is reported through the completion: when send() fails below,
    // start() still returns true.
    m_completion.set(std::move(on_done));
    // Only a kept connection is ever resent on, and only once.
    m_retry = true;
    m_state = busy;
    m_running = true;
    m_method = method;
    m_headers = std::move(fields);
    m_uri = std::move(parsed);
    m_body = std::move(body);
    m_response = std::move(response);
    m_response.buffer.clear();
    m_redirects = 0;
    m_redirect_limit = m_options.max_redirects;

    // No scheme is carried over from an earlier request, so the first send goes out without an
    // answer from this object; a 401 makes answer_challenge() pick one.
    m_authentication.current.reset();
    m_authentication.user_name = m_options.user_name;
    m_authentication.password = m_options.password;
    if (!m_uri.user.empty() || !m_uri.password.empty()) {
        m_authentication.user_name = m_uri.user;
        m_authentication.password = m_uri.password;
    }

    if (admitted_requests < admission_limit) {
        ++admitted_requests;
        m_admitted = true;
    }
    restart_body();
    send();
    return true;
}

void client::restart_body()
{
    // For a resend the seek is relative, because the source need not have begun at offset 0: a
    // body that began at 100 with 4096 bytes taken goes back to 100.
    if (m_body.source && m_taken > 0)
        m_body.source->seekable()->seek_relative(-m_taken);
    m_ring_send = 0;
    m_ring_fill = 0;
    m_sent = 0;
    m_taken = 0;
    m_head_pending = false;
    m_body_started = false;
}

// Sends the request as the members now describe it, for the first time or again, so it must work
// out anew all that depends on the body, the URI or the connection.
void client::send()
{
    m_total = m_body.source ? m_body.source_length : m_body.buffer.size();
    // Set on each send, also when it is 0: after a redirect has turned POST into GET, this
    // replaces the length of the dropped body.
    m_headers.set("Content-Length", to_string(m_total));
    if (m_total > 0) {
        if (m_options.expect_continue)
            m_headers.set("Expect", "100-continue");
        // A body of 10 bytes needs a ring of 10, one of 1 MB gets 4096. A larger ring is kept. The
        // ring has at least one byte whenever there is a body, which the modulo in write_body()
        // relies on.
        const int32_t size = int32_t(std::min<int64_t>(m_total, ring_limit));
        if (m_ring.size() < size)
            m_ring.resize(size);
    }
    const basic_request::state_value rq = m_request.state();
    // A request sent on a connection its server said it closes would fail once the close arrives mid-request.
    if ((rq != basic_request::not_connected && rq != basic_request::connected) || m_connection_spoiled ||
        (rq == basic_request::connected && server_closes(m_request.response_head()))) {
        // The request now goes out on a new connection, where a loss is a real failure. Clearing
        // this makes retry_applies() false and so ends a chain of resends.
        m_retry = false;
        m_connection_spoiled = false;
        const request_options kept = m_request.options();
        m_request.reset(kept);
    }
    // Digest hashes the request-target as the request line carries it.
    if (m_authentication.current) {
        // When no target can be formed, the credentials are left out and write_header() is still
        // called.
        string target;
        if (basic_request::make_target(target, m_uri.path, m_uri.query))
            m_authentication.current->authorize(m_headers, m_method, target, m_body.buffer);
    }
    if (!m_request.write_header(m_method, m_uri, m_headers,
                                basic_request::request_callback(this, &client::after_head))) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_rq.write_header()");
        post_completion();
    }
}

// m_retry is set by start(), by an answered challenge and by a followed redirect, and is cleared
// once send() has to reset the connection. Callbacks ask this before they check for errors, since
// a lost connection would otherwise count as a failure.
bool client::retry_applies() const noexcept
{
    return m_running && m_retry && m_request.connection_lost();
}

void client::after_head(basic_request& rq)
{
    if (retry_applies()) {
        restart_body();
        send();
        return;
    }
    if (!m_running || rq.state() != basic_request::connected) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        return post_completion();
    }
    if (m_total > 0) {
        // The head is read while the body goes out: a server may answer early and end the connection.
        if (!m_options.expect_continue) {
            // Set before anything is read, so that a 100 arriving later does not make on_head()
            // start the body a second time.
            m_body_started = true;
            read_head();
            return write_body(rq);
        }
        // A server that ignores "Expect" gets the body after a short wait.
        m_expect_timer.set(make_fun_message(QOR_LOCATION, callback<void()>([this] {
                                                if (m_running && m_head_pending && !m_body_started) {
                                                    m_body_started = true;
                                                    write_body(m_request);
                                                }
                                            })));
        m_expect_timer.notify_after(expect_wait_ms);
        return read_head();
    }
    // Without a body the answer is awaited at once, and the progress callback still gets one call.
    read_head();
    if (m_options.request_options.callbacks.upload_progress)
        m_options.request_options.callbacks.upload_progress(m_sent, m_total);
}

// Moves the body from memory or the source through the ring until the connection takes no more,
// then waits to be called again. All progress is kept in members, so each call resumes where the
// last one stopped. m_taken counts bytes put into the ring, m_sent bytes the connection accepted.
void client::write_body(basic_request& rq)
{
    // Over, or answered before the whole body went out: the rest is not sent.
    if (!m_running || m_connection_spoiled)
        return;
    // A kept connection its server dropped while the body went out: sent once more on a fresh one.
    if (retry_applies()) {
        m_expect_timer.cancel();
        restart_body();
        send();
        return;
    }
    if (rq.state() != basic_request::connected) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        return post_completion();
    }
    const int32_t ring = m_ring.size();
    for (;;) {
        // Fill the free contiguous part of the ring.
        while (m_taken < m_total && m_ring_fill - m_ring_send < ring) {
            // With a ring of 4096, send position 1000 and fill position 4000, 1096 bytes are free
            // but only 96 lie before the end, so 96 are read first. The next turn starts at index
            // 0 and takes the other 1000.
            const int32_t at = m_ring_fill % ring;
            const int32_t free_part = std::min(ring - at, ring - (m_ring_fill - m_ring_send));
            const int32_t want = int32_t(std::min<int64_t>(free_part, m_total - m_taken));
            int32_t n = 0;
            if (m_body.source) {
                // A short read is fine, as the loop asks again. Getting nothing before m_total is
                // reached is a failure, because the length has already been announced in the head.
                n = m_body.source->read(array_ref<unsigned char>(m_ring.data() + at, want));
                if (n < 1) {
                    fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION,
                         "_wbody.data_source.read()");
                    return post_completion();
                }
            } else {
                n = want;
                std::copy(m_body.buffer.begin() + m_taken, m_body.buffer.begin() + m_taken + n, m_ring.data() + at);
            }
            m_taken += n;
            m_ring_fill += n;
        }
        if (m_ring_send == m_ring_fill)
            break;
        // Filled bytes that wrap go out in two writes. With send 1000 and fill 5096 the first
        // write offers 3096 bytes; if all are taken, both positions drop by 4096 to 0 and 1000,
        // and the next turn offers the rest.
        const int32_t at = m_ring_send % ring;
        const int32_t filled = std::min(ring - at, m_ring_fill - m_ring_send);
        const int32_t n = rq.write_body(array_const_ref<unsigned char>(m_ring.data() + at, filled));
        // The nested call goes through the checks at the top, which restart the whole request
        // there; the local values of this loop are stale by then.
        if (n < 0 && retry_applies())
            return write_body(rq);
        if (n < 0) {
            fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_rq.write_body()");
            return post_completion();
        }
        // The connection takes nothing more for now; the unsent bytes stay in the ring until
        // notify_can_write() brings the next call.
        if (n == 0)
            break;
        const int64_t before = m_sent;
        m_ring_send += n;
        m_sent += n;
        // Keep the positions small; only their difference and their value modulo the ring matter.
        if (m_ring_send >= ring) {
            m_ring_send -= ring;
            m_ring_fill -= ring;
        }
        if (m_options.request_options.callbacks.upload_progress)
            m_options.request_options.callbacks.upload_progress(before, m_total);
    }
    if (m_sent == m_total) {
        if (m_head_pending)
            return;
        if (!rq.notify_soon(basic_request::request_callback([this](basic_request&) { read_head(); }))) {
            fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
            post_completion();
        }
        return;
    }
    if (!rq.notify_can_write(basic_request::request_callback(this, &client::write_body))) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        post_completion();
    }
}

void client::read_head()
{
    if (!m_running)
        return;
    // Both the first head and the one after an interim answer arrive in on_head(), which clears
    // m_head_pending again.
    if (!m_request.read_header(basic_request::request_callback(this, &client::on_head))) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_rq.read_header()");
        return post_completion();
    }
    m_head_pending = true;
}

void client::on_head(basic_request& rq)
{
    m_head_pending = false;
    if (retry_applies()) {
        // The wait belongs to the send that was lost. Left armed, it could fire during the resend
        // and release the body before the new wait is over.
        m_expect_timer.cancel();
        restart_body();
        send();
        return;
    }
    // Comes after the retry check, so what is left here is a connection that may not be resent on,
    // or an incomplete or refused head.
    if (!m_running || !rq.head_complete() || rq.state() != basic_request::connected) {
        m_expect_timer.cancel();
        // A head that breaks the grammar is the server's answer, not a failure of the connection.
        if (m_running && rq.head_refused())
            fail(generic_error::make(generic_error::protocol_error), QOR_LOCATION);
        else
            fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        return post_completion();
    }
    const view status = rq.response_head().status_code;
    // An interim answer is followed by another head. Only a 100 releases the body, and only if the
    // timer has not done so; a 103, for example, just leads to the next read.
    if (!status.empty() && status[0] == '1') {
        // Worked out before read_header() starts on the next head, because `status` is a view into
        // the present one.
        const bool send_body = status == view("100") && m_total > 0 && !m_body_started;
        if (!m_request.read_header(basic_request::request_callback(this, &client::on_head))) {
            m_expect_timer.cancel();
            fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "_rq.read_header()");
            return post_completion();
        }
        // The next head is awaited before the body is written, so that a final answer given early
        // is noticed while the upload still runs.
        m_head_pending = true;
        if (send_body) {
            m_expect_timer.cancel();
            m_body_started = true;
            write_body(rq);
        }
        return;
    }
    m_expect_timer.cancel();
    // A final answer before the whole body went out: the connection is out of step with the server.
    if (m_sent < m_total)
        m_connection_spoiled = true;
    // The body of an early answer is still read on this connection; the spoiled flag takes effect
    // in the next send(), which then resets the connection.
    read_body(rq);
}

void client::read_body(basic_request& rq)
{
    if (!m_running)
        return;
    // Bodies of challenges and redirects stay in memory, so a resend has nothing to take back from
    // the sink.
    const bool to_sink = m_response.sink && rq.response_head().status_code == view("200");
    const int64_t start = time::performance_counter();
    int32_t n = 0;
    for (;;) {
        if (to_sink) {
            if (m_response.buffer.size() < sink_block)
                m_response.buffer.resize(sink_block);
            n = rq.read(m_response.buffer);
            // A short write counts as a failure, since the same block is reused by the next read
            // and the remainder would be lost.
            if (n > 0 && m_response.sink->write(array_const_ref<unsigned char>(m_response.buffer.data(), n)) != n) {
                fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION, "data_sink->write()");
                return post_completion();
            }
        } else {
            array<unsigned char>& buffer = m_response.buffer;
            const int32_t used = buffer.size();
            // One byte beyond the limit tells a body that is too large from one that just fits.
            const int64_t limit =
                std::min<int64_t>(m_options.max_body_size, array<unsigned char>::max_size - least_read) + 1;
            // Growth by half keeps copying low: with 6000 bytes used, 6000 + 3000 + 1500 = 10500
            // are reserved, unless the limit is lower.
            if (buffer.capacity() - used < least_read)
                buffer.reserve(int32_t(std::min<int64_t>(int64_t(used) + used / 2 + least_read, limit)));
            // With a maximum of 1000 the limit is 1001, so a body of exactly 1000 bytes still
            // leaves room for 1. The read then either finds the end or gets the byte that proves
            // the body too large.
            const int32_t room = int32_t(std::min<int64_t>(buffer.capacity() - used, limit - used));
            buffer.resize(used + room);
            n = rq.read(array_ref<unsigned char>(buffer.data() + used, room));
            // Cuts off the room that was not filled; a negative result counts as 0 here and is
            // dealt with after the loop.
            buffer.resize(used + std::max(n, 0));
            if (buffer.size() > m_options.max_body_size) {
                fail(generic_error::make(generic_error::out_of_memory), QOR_LOCATION, "Response body too large.");
                return post_completion();
            }
        }
        if (n <= 0 || time::counter_to_milliseconds(time::performance_counter() - start) >= read_slice_ms)
            break;
    }
    // The block stays allocated for the next readable event; emptied, the buffer shows no body of its own.
    if (to_sink)
        m_response.buffer.resize(0);
    // A read of 0 alone is no loss: the body may be complete, or the connection may be up with
    // nothing to read yet.
    const bool lost = n < 0 || (n == 0 && !m_request.is_complete() && rq.state() != basic_request::connected);
    // A server that answers a challenge without reading the request's body may reset the connection over that
    // body before its answer's own body is read; the challenge stands, and is answered on a new connection.
    if (lost && rq.response_head().status_code == view("401") && answer_challenge())
        return;
    if (n < 0) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        return post_completion();
    }
    if (m_request.is_complete())
        return handle_response();
    if (n > 0) {
        // The time slice is spent with data still coming: the next slice is posted, so that what else waits on
        // the loop runs first, and no time goes by in between.
        m_continuation.set(make_fun_message(QOR_LOCATION, callback<void()>([this] { read_body(m_request); })));
        // release() cancels this notifier, so a posted slice does not run on after the exchange
        // has ended.
        m_continuation.notify();
        return;
    }
    if (rq.state() != basic_request::connected) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        return post_completion();
    }
    // Nothing to read at the moment: the same method is called again once data arrives, and the
    // buffer keeps what it has.
    if (!rq.notify_can_read(basic_request::request_callback(this, &client::read_body))) {
        fail(generic_error::make(generic_error::subcomponent_failure), QOR_LOCATION);
        post_completion();
    }
}

// Takes the first offered scheme that the options allow, in the order of the response's fields, so
// the server's order decides between Basic and Digest when both are allowed. Without credentials
// nothing is chosen and the 401 stands.
void client::select_method()
{
    if (m_authentication.user_name.empty() && m_authentication.password.empty())
        return;
    // Basic counts as sent over https only if both the connection and the URI say so; otherwise it
    // needs bit 1.
    const bool https = view::equals_nocase(m_request.connection_scheme(), "https") &&
                       view::equals_nocase(effective_scheme(m_uri), "https");
    // The default 6 is 4 + 2: Digest on any connection and Basic over https. Over plain http 6 & 1
    // is 0, so Basic is passed over.
    const int32_t mask = m_authentication.methods;
    for (const header& field : m_request.response_head().headers) {
        if (!view::equals_nocase(field.name, "WWW-Authenticate"))
            continue;
        const view scheme = auth::scheme_of(field.value);
        if (view::equals_nocase(scheme, "Digest") && (mask & 4)) {
            m_authentication.current =
                authentication::instantiate_method_digest(m_authentication.user_name, m_authentication.password);
            return;
        }
        if (view::equals_nocase(scheme, "Basic") && (((mask & 1) && !https) || ((mask & 2) && https))) {
            m_authentication.current =
                authentication::instantiate_method_basic(m_authentication.user_name, m_authentication.password);
            return;
        }
    }
}

bool client::answer_challenge()
{
    if (!m_authentication.current)
        select_method();
    // A scheme chosen earlier in this request is asked again, and its refusal ends the exchange
    // with the 401 as the answer.
    if (!m_authentication.current || !m_authentication.current->handle_challenge(m_request.response_head()))
        return false;
    restart_body();
    // Drops what was read of the challenge's body, which would otherwise stand in front of the
    // real answer.
    m_response.buffer.clear();
    m_retry = true;
    send();
    return true;
}

void client::handle_response()
{
    const response& head = m_request.response_head();
    const view status = head.status_code;
    if (status == view("401")) {
        // An unanswered challenge is a finished exchange, not an error: the state becomes done and
        // succeeded() is false because of the status.
        if (!answer_challenge())
            finish();
        return;
    }
    if (m_authentication.current)
        m_authentication.current->response_hook();
    const string* location = head.headers.value_of("Location");
    // With a limit of 2 the third redirect is handed to the caller as the answer; the default
    // limit of 0 follows none.
    if (m_redirects < m_redirect_limit && is_redirect(status) && location) {
        uri next;
        if (next.try_parse(*location)) {
            next.resolve(m_uri.get_parts());
            const bool downgrade =
                view::equals_nocase(effective_scheme(m_uri), "https") && !view::equals_nocase(next.scheme, "https");
            const bool elsewhere = !same_origin(m_uri.get_parts(), next.get_parts());
            // Never from https to plain http, nor elsewhere when the options keep to the origin: the answer stands.
            if (!downgrade && (m_options.cross_origin_redirects || !elsewhere)) {
                ++m_redirects;
                if (elsewhere) {
                    // Credentials and cookies of this origin do not travel to another one.
                    for (view name : {view("Authorization"), view("Proxy-Authorization"), view("Cookie")}) {
                        // The list is rebuilt rather than one entry removed, so repeated fields of
                        // the same name go too.
                        headers kept;
                        for (const header& field : m_headers)
                            if (!view::equals_nocase(field.name, name))
                                kept.add(field.name, field.value);
                        m_headers = std::move(kept);
                    }
                    m_authentication.current.reset();
                    // Only this request's copies are cleared. They stay cleared if a later
                    // redirect leads back to the first origin, and the next start() takes them
                    // from the options again.
                    m_authentication.user_name.clear();
                    m_authentication.password.clear();
                }
                // Must follow the clearing above, so that credentials given in the new URI itself
                // survive a change of origin.
                if (!next.user.empty() || !next.password.empty()) {
                    m_authentication.current.reset();
                    m_authentication.user_name = next.user;
                    m_authentication.password = next.password;
                }
                m_uri = std::move(next);
                // A 303 turns POST and PUT into GET, a 302 does so if the options say so. 301, 307
                // and 308 repeat the method with its body, and other methods are left as they are.
                const bool to_get = (m_method == view("POST") || m_method == view("PUT")) &&
                                    (status == view("303") || (status == view("302") && m_options.change_post_to_get));
                restart_body();
                if (to_get) {
                    m_method = "GET";
                    m_body = request_body();
                    headers kept;
                    // send() adds "Expect" only when there is a body and does not remove an old
                    // one, so it has to go here; "Content-Length" is overwritten there.
                    for (const header& field : m_headers)
                        if (!view::equals_nocase(field.name, "Expect"))
                            kept.add(field.name, field.value);
                    m_headers = std::move(kept);
                }
                m_response.buffer.clear();
                m_retry = true;
                return send();
            }
        }
    }
    finish();
}

// Gives up what only a running exchange needs. The sink is destroyed before the completion is
// posted, while m_response.buffer stays for response_body().
void client::release() noexcept
{
    m_ring = array<unsigned char>();
    m_body = request_body();
    m_response.sink.reset();
    m_expect_timer.cancel();
    m_continuation.cancel();
    leave_admission();
}

void client::finish()
{
    // A client that a start while busy put in error stays there.
    if (m_state == busy)
        m_state = done;
    m_running = false;
    release();
    post_completion();
}

// Posting instead of calling lets the present call unwind before the caller's code runs, which may
// then start the next request.
void client::post_completion()
{
    m_completion.notify();
}

// Ends the exchange as failed but does not post the completion; the callers do that themselves
// right after.
void client::fail(error_code code, qor::location where, view note)
{
    m_running = false;
    // The error is already recorded, for instance by a start while busy, so no second entry is
    // added and only the clean-up is done.
    if (m_state == error) {
        release();
        return;
    }
    m_errors.entries.push_back(error_stack::entry{code, where, string(note)});
    // The texts are built only when the log hands out an entry.
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION, m_request.name()); log.entry) {
        string uri_text;
        uri::append_text_for_log(uri_text, m_uri.get_parts());
        string errors;
        m_errors.format(errors);
        log.message("qor::network::http::client::set_state_error")
            .attribute("Uri", uri_text)
            .attribute("Method", m_method)
            .attribute("Error", errors);
    }
    m_state = error;
    release();
}

// The only way out of the error state, since start() refuses until then.
void client::reconfigure(const client_options& options)
{
    // An idle kept connection outlives the change when the new options open connections the same way.
    if (m_state == busy || m_state == error || m_connection_spoiled)
        m_request.reset(options.request_options);
    else
        m_request.set_options(options.request_options);
    m_options = options;
    m_authentication.methods = options.authentication_methods;
    leave_admission();
    m_state = ready;
    m_running = false;
    m_retry = false;
    m_connection_spoiled = false;
    m_errors.entries.clear();
    m_method.clear();
    m_uri = uri();
    m_headers.clear();
    m_body = request_body();
    m_ring = array<unsigned char>();
    // Runs after the body has been replaced, so there is no source to seek and only the counters
    // and flags go back to their initial values.
    restart_body();
    m_total = 0;
    m_response = http::response_body();
    m_completion.cancel();
    m_continuation.cancel();
    m_expect_timer.cancel();
    m_redirects = 0;
    m_redirect_limit = options.max_redirects;
    m_authentication.current.reset();
}

// Adds to what `out` already holds and leaves the client's own lists unchanged, so errors of
// several objects can be gathered in one stack.
error_stack& client::append_error(error_stack& out) const
{
    out.entries.append(m_errors.entries);
    out.entries.append(m_request.errors().entries);
    return out;
}
} // namespace qor::network::http
