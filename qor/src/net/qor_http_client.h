// An HTTP/1.1 client holding one request at a time, over plain sockets; https is not available yet.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_http_headers.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace qor::network::http
{
struct request_settings
{
    // For connecting, sending and each wait for response bytes.
    int32_t timeout_ms = 30000;
};

struct authentication
{
    // Bits: 1 Basic over plain http, 2 Basic over https, 4 Digest.
    int32_t methods = 6;
    string user_name;
    string password;

    // A scheme's answers to challenges, built from the user name and password.
    class method;
    static auto_ptr<method> instantiate_method_basic(array_const_ref<char> user_name, array_const_ref<char> password);
    static auto_ptr<method> instantiate_method_digest(array_const_ref<char> user_name, array_const_ref<char> password);
};

class client
{
public:
    enum state_value : int32_t
    {
        idle = 0,
        busy = 1,
        finished = 2, // a response was received
        failed = 3,
    };

    using request_settings = http::request_settings;
    using authentication = http::authentication;
    using header = http::header;

    using completion = callback<void(client&)>;

    client(communicator2& owner, const request_settings& settings = {}, const authentication& credentials = {});
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    // Abandons a request in flight without calling its completion.
    ~client();

    // False while the client cannot reach https URLs.
    static bool supports_tls() noexcept { return false; }

    int32_t state() const noexcept { return m_state; }
    int32_t previous_state() const noexcept { return m_previous_state; }
    const request_settings& settings() const noexcept { return m_settings; }
    // The three digits of the last response's status, empty before one arrived.
    array_const_ref<char> status_code() const noexcept { return m_status_code; }
    // The first response header of that name (ignoring case), or null.
    const string* response_header(array_const_ref<char> name) const noexcept;
    array_const_ref<unsigned char> response_body() const noexcept { return m_response_body; }
    array_const_ref<string> errors() const noexcept { return m_errors; }

    // Starts the request; the completion then runs on the dispatcher's thread when it ends. False,
    // with an error recorded and the completion dropped uncalled, when the client is busy or failed
    // ("Bad state.") or the URL does not parse.
    bool post(array_const_ref<char> url, array_const_ref<unsigned char> body, completion done,
              array_const_ref<header> headers);
    // Only when not busy: applies the settings and returns to idle with errors and buffers cleared.
    void reconfigure(const request_settings& settings);

    struct exchange;

private:
    void finish(exchange& result);

    communicator2& m_owner;
    request_settings m_settings;
    authentication m_authentication;
    int32_t m_state = idle;
    int32_t m_previous_state = idle;
    string m_status_code;
    array<header> m_response_headers;
    array<unsigned char> m_response_body;
    array<string> m_errors;
    shared_ptr<exchange> m_in_flight;
};
} // namespace qor::network::http
