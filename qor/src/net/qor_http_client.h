// The HTTP/1.1 client: one request at a time over a kept connection, with bodies from memory or a seekable
// source, redirects, Basic and Digest challenges, cookies, and one posted completion.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_stream.h"
#include "net/qor_http_basic_request.h"
#include "net/qor_http_headers.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_uri.h"

#include <cstdint>

namespace qor::network::http
{
class cookie_jar;

struct client_options
{
    http::request_options request_options;
    // Redirects followed per request.
    int32_t max_redirects = 0;
    // A 302 answer to POST or PUT is followed with GET.
    bool change_post_to_get = true;
    // False: a redirect to another origin is not followed, and its answer stands.
    bool cross_origin_redirects = true;
    // Bits: 1 Basic over plain http, 2 Basic over https, 4 Digest.
    int32_t authentication_methods = 6;
    string user_name;
    string password;
    // "Expect: 100-continue" with every body.
    bool expect_continue = true;
    // A response body kept in memory may grow to this; beyond, the request fails. A sink is not limited.
    int64_t max_body_size = int64_t(256) << 20;
};

struct request_body
{
    array<unsigned char> buffer;
    // Read from its position for `source_length` bytes; it must be seekable.
    auto_ptr<deserializer> source;
    int64_t source_length = 0;
};

struct response_body
{
    array<unsigned char> buffer;
    // Takes the body of a 200; other bodies stay in the buffer.
    auto_ptr<serializer> sink;
};

// Runs on the communicator's loop thread only.
class client
{
public:
    enum state_value : int32_t
    {
        ready = 0,
        busy = 1,
        done = 2,
        error = 3,
    };
    // "Ready", "Busy", "Done", "Error"; "!!!" for others.
    static array_const_ref<char> state_name(int32_t state) noexcept;

    using completion = callback<void(client&)>;

    struct authentication
    {
        // A scheme's answers to challenges, built from the user name and password.
        class method;
        static auto_ptr<method> instantiate_method_basic(array_const_ref<char> user_name,
                                                         array_const_ref<char> password);
        static auto_ptr<method> instantiate_method_digest(array_const_ref<char> user_name,
                                                          array_const_ref<char> password);

        authentication();
        authentication(const authentication&) = delete;
        authentication& operator=(const authentication&) = delete;
        ~authentication();

        int32_t methods = 6;
        string user_name;
        string password;
        auto_ptr<method> current;
    };

    client(communicator2& comm, cookie_jar* jar, const client_options& options, array_const_ref<char> name);
    client(communicator2& comm, const client_options& options, array_const_ref<char> name);
    client(communicator2& comm, array_const_ref<char> name);
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    // A pending completion is dropped.
    ~client();

    // True: the completion is posted once, unless the client is reconfigured or destroyed first.
    bool start(array_const_ref<char> method, array_const_ref<char> uri_text, headers fields, request_body body,
               response_body response, auto_ptr<qor::message> on_done);
    bool start(array_const_ref<char> method, array_const_ref<char> uri_text, headers fields, request_body body,
               response_body response, completion on_done);
    // POST with the body kept in memory and the response collected in the buffer.
    bool post(array_const_ref<char> uri_text, array<unsigned char> body, completion on_done, headers fields = {});
    // Back to ready with the options; a running request and its completion are dropped. An idle kept
    // connection stays when the options would open it the same way.
    void reconfigure(const client_options& options);

    // The client's errors, then the request's.
    error_stack& append_error(error_stack& out) const;

    state_value state() const noexcept { return m_state; }
    const client_options& options() const noexcept { return m_options; }
    const error_stack& errors() const noexcept { return m_errors; }
    const basic_request& request() const noexcept { return m_request; }
    const response& response_head() const noexcept { return m_request.response_head(); }
    array_const_ref<char> status_code() const noexcept { return m_request.response_head().status_code; }
    // Whether the request ran to its end with a 2xx answer.
    bool succeeded() const noexcept
    {
        const array_const_ref<char> status = status_code();
        return m_state == done && !status.empty() && status[0] == '2';
    }
    // The first response header of that name, or null.
    const string* response_header(array_const_ref<char> name) const noexcept
    {
        return m_request.response_head().headers.value_of(name);
    }
    array_const_ref<unsigned char> response_body() const noexcept { return m_response.buffer; }
    const uri& request_uri() const noexcept { return m_uri; }
    int32_t redirects() const noexcept { return m_redirects; }

    // How long a request with "Expect" waits for the interim response before it sends the body.
    static constexpr int32_t expect_wait_ms = 1000;

private:
    void send();
    void after_head(basic_request& rq);
    void write_body(basic_request& rq);
    void read_head();
    void on_head(basic_request& rq);
    void read_body(basic_request& rq);
    void handle_response();
    void select_method();
    // Sends the request again with the answer to the response's challenge, when there is one to give.
    bool answer_challenge();
    void finish();
    void fail(error_code code, qor::location where, array_const_ref<char> note = {});
    bool retry_applies() const noexcept;
    void restart_body();
    void release() noexcept;
    void leave_admission() noexcept;
    void post_completion();

    client_options m_options;
    basic_request m_request;
    state_value m_state = ready;
    // An exchange is in flight; a start while busy sets the state to error but lets it run to its end.
    bool m_running = false;
    bool m_retry = false;
    error_stack m_errors;
    string m_method;
    uri m_uri;
    headers m_headers;
    request_body m_body;

    array<unsigned char> m_ring;
    int32_t m_ring_send = 0;
    int32_t m_ring_fill = 0;
    int64_t m_total = 0;
    int64_t m_sent = 0;
    int64_t m_taken = 0;
    // The head read is armed while the body goes out after the interim wait.
    bool m_head_pending = false;
    bool m_body_started = false;
    // The connection carries a body cut short: the next request takes a fresh one.
    bool m_connection_spoiled = false;

    http::response_body m_response;
    qor::message::notifier m_completion;
    qor::message::notifier m_continuation;
    qor::message::notifier m_expect_timer;
    int32_t m_redirects = 0;
    int32_t m_redirect_limit = 0;
    authentication m_authentication;
    bool m_admitted = false;
};
} // namespace qor::network::http
