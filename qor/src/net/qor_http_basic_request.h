// One HTTP/1.1 exchange at a time over a communicator socket: connection reuse, the request head, the
// response head read in blocks, the transfer decoders of the body, and a time-out without progress.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_zlib.h"
#include "net/qor_http_headers.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_options.h"
#include "text/qor_uri.h"

#include <cstdint>

namespace qor::hidden
{
extern const table_error_domain http_error_domain;
} // namespace qor::hidden

namespace qor::network::http
{
class cookie_jar;

// "HTTP": "Protocol Violation", "Ill-Formed URL", "Unsupported Transfer Encoding", "Request Timed Out".
class error : public error_codes<qor::hidden::http_error_domain>
{
public:
    enum value : int32_t
    {
        protocol_violation = 0,
        ill_formed_url = 1,
        unsupported_transfer_encoding = 2,
        request_timed_out = 3,
    };
};

struct request_callbacks
{
    // The connect host and port, once an attempt has started.
    callback<void(array_const_ref<char> host, array_const_ref<char> port)> connect_hook;
    // (bytes sent, total); (0, -1) just before the head goes out.
    callback<void(int64_t sent, int64_t total)> upload_progress;
    // (body bytes received, declared length or -1).
    callback<void(int64_t received, int64_t total)> download_progress;
};

struct request_options
{
    request_options() { reset(); }
    void reset();

    stream_socket_options socket_options;
    // Applied to a new socket before it connects when it has an IP or a port.
    address local_address;
    string proxy_host;
    uint16_t proxy_port = 0;
    // With no proxy given, ask the communicator for one.
    bool use_default_proxy = true;
    // A proxy that cannot be reached is bypassed.
    bool proxy_fallback = false;
    headers default_headers;
    // Handed to each new socket.
    socket::traffic_callback socket_callback;
    request_callbacks callbacks;
    // Without progress for this long the request fails; 0 never.
    int32_t timeout_ms = 30000;
    bool accept_compressed = true;
    // The bytes of a compressed body as they come may reach this; beyond, reading fails. The reader bounds what
    // they inflate to.
    int64_t max_compressed_body_size = INT64_MAX;
};

// The response head parser, fed one byte at a time; complete at the head's last byte, so that its feeder can
// keep what follows for the body.
class response_reader
{
public:
    // A head larger than this, or with more header lines, is refused.
    static constexpr int32_t max_head_bytes = 64 * 1024;
    static constexpr int32_t max_header_lines = 256;

    // Empties the head and starts again.
    void clear(response& head);
    // False once the head is refused; then every later byte is refused too.
    bool feed(response& head, char c);
    bool complete() const noexcept { return m_complete; }
    bool failed() const noexcept { return m_state == in_failed; }

private:
    enum parse_state : int32_t
    {
        in_version,
        in_status,
        in_reason,
        in_line_lf,
        in_line_start,
        in_name,
        in_value,
        in_value_lf,
        in_head_lf,
        in_done,
        in_failed,
    };
    bool end_field(response& head);
    bool end_head(response& head);
    bool fail() noexcept;

    parse_state m_state = in_version;
    // After the CR of the status line.
    bool m_status_line = true;
    bool m_complete = false;
    int32_t m_bytes = 0;
    int32_t m_lines = 0;
    string m_name;
    string m_value;
};

class basic_request
{
public:
    enum state_value : int32_t
    {
        not_connected = 0,
        connecting = 1,
        connected = 2,
        disconnected = 3,
        error = 4,
    };
    // "Not Connected", "Connecting", "Connected", "Disconnected", "Error"; "!!!" for others.
    static array_const_ref<char> state_name(int32_t state) noexcept;

    using request_callback = callback<void(basic_request&)>;

    // Bytes read from the connection ahead of their reader: what a block read of the response head brought
    // past the head waits here for the body. Bytes left past the body answer no request (one goes out at a
    // time): a kept connection with any is not used again. Owned by the
    // request, read by it and its decoders on the loop thread.
    class connection_input
    {
    public:
        static constexpr int32_t block_size = 16 * 1024;

        explicit connection_input(communicator2& comm) noexcept : m_comm(comm) {}

        // The bytes kept first, else the socket's read: the count, 0 when the socket would block or has ended,
        // -1 on failure.
        int32_t read(int32_t id, array_ref<unsigned char> buffer);
        // With nothing kept, one socket read of at most `limit` bytes (at most a block) into the kept bytes;
        // the count as `read` gives it.
        int32_t fill(int32_t id, int32_t limit = block_size);
        array_const_ref<unsigned char> kept() const noexcept
        {
            return array_const_ref<unsigned char>(m_bytes.data() + m_at, m_end - m_at);
        }
        void consume(int32_t count) noexcept { m_at += count; }
        bool empty() const noexcept { return m_at == m_end; }
        void clear() noexcept
        {
            m_at = m_end = 0;
            m_stale = false;
        }
        // A decoder read past its answer's end and dropped what it took: the connection is no longer in step.
        void set_stale() noexcept { m_stale = true; }
        // Nothing kept and nothing dropped: only then may the next request go out on this connection.
        bool in_step() const noexcept { return empty() && !m_stale; }

    private:
        communicator2& m_comm;
        array<unsigned char> m_bytes;
        int32_t m_at = 0;
        int32_t m_end = 0;
        bool m_stale = false;
    };

    // Turns the bytes after a response head into body bytes.
    class transfer_decoder
    {
    public:
        explicit transfer_decoder(string name) : m_name(std::move(name)) {}
        transfer_decoder(const transfer_decoder&) = delete;
        transfer_decoder& operator=(const transfer_decoder&) = delete;
        virtual ~transfer_decoder() = default;

        // Posts the message once `read` can make progress; false, dropping it, once failed.
        virtual bool notify_can_read(auto_ptr<qor::message> notification) = 0;
        // The count, 0 when nothing is there now or the body has ended, -1 on failure.
        virtual int32_t read(array_ref<unsigned char> buffer) = 0;
        virtual int64_t content_length() const noexcept = 0;
        virtual bool is_eof() const noexcept = 0;
        virtual error_stack& append_errors(error_stack& out) const { return out; }

        bool failed() const noexcept { return !m_errors.entries.empty(); }
        const error_stack& errors() const noexcept { return m_errors; }
        const string& name() const noexcept { return m_name; }

    protected:
        void set_error(error_code code, qor::location where, array_const_ref<char> note);

        string m_name;
        error_stack m_errors;
    };
    class transfer_decoder_identity;
    class transfer_decoder_chunked2;
    class transfer_decoder_deflate;

    // The request's time-out, a delayed message on the communicator's loop.
    class timeout_scheduler
    {
    public:
        timeout_scheduler(const string& name, shared_ptr<qor::message::dispatcher> target) noexcept
            : m_name(name), m_pending(std::move(target))
        {
        }
        void schedule(callback<void()> handler, int32_t milliseconds);
        // Moves an armed time-out to the span from now. Only the due time changes: the posted timer, when it
        // comes early, waits again for the rest, so that each read of a body costs no timer work.
        void extend(int32_t milliseconds) noexcept;
        void cancel() noexcept;
        bool armed() const noexcept { return m_armed; }

    private:
        void timeout();

        const string& m_name;
        callback<void()> m_handler;
        qor::message::notifier m_pending;
        // On the performance counter.
        int64_t m_due = 0;
        bool m_armed = false;
    };

    basic_request(communicator2& comm, cookie_jar* jar, const request_options& options, array_const_ref<char> name);
    basic_request(communicator2& comm, const request_options& options, array_const_ref<char> name);
    basic_request(const basic_request&) = delete;
    basic_request& operator=(const basic_request&) = delete;
    ~basic_request();

    void reset(const request_options& options);
    // The options for the next exchange. An idle kept connection stays open when the new options would open
    // it the same way (socket options, local address, proxy); otherwise this is `reset`.
    void set_options(const request_options& options);

    // Starts an exchange: true when the callback will fire once the head is written or the exchange failed.
    bool write_header(array_const_ref<char> method, array_const_ref<char> uri_text, const headers& fields,
                      request_callback done);
    bool write_header(array_const_ref<char> method, const uri& target, const headers& fields, request_callback done);
    // The count written at once, 0 when the socket would block, -1 on failure.
    int32_t write_body(array_const_ref<unsigned char> bytes);
    bool notify_can_write(request_callback done);
    // Fires the write side at once.
    bool notify_soon(request_callback done);
    bool read_header(request_callback done);
    bool notify_can_read(request_callback done);
    // Decoded body bytes; 0 when none are ready or the body has ended, -1 on failure.
    int32_t read(array_ref<unsigned char> buffer);
    bool is_complete();

    state_value state() const noexcept { return m_state; }
    const error_stack& errors() const noexcept { return m_errors; }
    const response& response_head() const noexcept { return m_response; }
    bool head_complete() const noexcept { return m_reader.complete() && !m_reader.failed(); }
    // The response head was refused as ill-formed: a status with a letter in it, a line past the limits.
    bool head_refused() const noexcept { return m_reader.failed(); }
    const request_options& options() const noexcept { return m_options; }
    const uri& request_uri() const noexcept { return m_uri; }
    // The scheme of the open connection.
    const string& connection_scheme() const noexcept { return m_connection_scheme; }
    // Path and query as the request line carries them.
    const string& wire_target() const noexcept { return m_wire_target; }
    const string& name() const noexcept { return m_name; }
    int32_t socket_id() const noexcept { return m_socket; }
    int64_t received() const noexcept { return m_received; }
    // A kept connection was found closed or reset before any byte of the response: the exchange may be
    // sent again on a fresh one. Never after a time-out.
    bool connection_lost() const noexcept;
    // Moves a pending time-out on, as progress does.
    void rearm_timeout();

    // True for HEAD and for 1xx, 204 and 304.
    static bool response_has_no_body(array_const_ref<char> method, const response& head) noexcept;
    // The request-target of a path and query: "/" for an empty path, a space as "%20"; false when either
    // holds another byte below 0x20, or 0x7F.
    static bool make_target(string& out, array_const_ref<char> path, array_const_ref<char> query);

private:
    struct slot
    {
        explicit slot(shared_ptr<qor::message::dispatcher> target) noexcept : poster(std::move(target)) {}
        request_callback pending;
        bool armed = false;
        qor::message::notifier poster;
    };

    bool arm(slot& s, request_callback& done, qor::location where);
    void fire(slot& s);
    void cancel_slot(slot& s) noexcept;
    void set_state_error(error_code code, qor::location where, array_const_ref<char> note = {});
    void set_state(state_value next);
    bool connect();
    // The targets, the connect host and port, "Host" and "Cookie"; false when the head would be unsafe.
    bool prepare_head();
    void lost_connection();
    void on_connect(int32_t id);
    void send_header();
    void do_write_header();
    void read_step();
    void interpret_header();
    void select_transfer_decoder();
    void on_can_write(int32_t id);
    void on_decoder_readable();
    void arm_timeout();
    void on_timeout();
    void close_socket() noexcept;
    // The last answer on the connection was read to its end, as the next request on it needs.
    bool answer_read() const noexcept { return m_decoder && m_decoder->is_eof(); }

    communicator2& m_comm;
    cookie_jar* m_jar = nullptr;
    string m_name;
    request_options m_options;
    int32_t m_socket = -1;
    error_stack m_errors;
    uri m_uri;
    state_value m_state = not_connected;

    string m_cookie_host;
    string m_cookie_path;
    string m_connection_scheme;
    string m_connect_host;
    string m_connect_port;
    string m_proxy_host;
    uint16_t m_proxy_port = 0;
    string m_method;
    string m_wire_target;
    string m_log_target;
    headers m_headers;

    array<unsigned char> m_output;
    int32_t m_output_sent = 0;
    response m_response;
    response_reader m_reader;
    connection_input m_input;
    bool m_response_started = false;
    // This exchange went out on a connection kept from an earlier one.
    bool m_reused = false;
    bool m_timed_out = false;
    auto_ptr<transfer_decoder> m_decoder;
    int64_t m_received = 0;

    slot m_write_slot;
    slot m_read_slot;
    timeout_scheduler m_timeout;
};
} // namespace qor::network::http
