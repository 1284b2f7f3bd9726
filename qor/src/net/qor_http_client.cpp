#include "net/qor_http_client.h"

#include "core/qor_format.h"
#include "core/qor_message_loop.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace qor::network::http
{
struct client::exchange
{
    client* owner = nullptr; // null once the client is gone
    completion done;
    string host;
    string port;
    int32_t timeout_ms = 0;
    string request;
    array<unsigned char> body;

    bool responded = false;
    string error;
    string status_code;
    array<header> headers;
    array<unsigned char> response_body;
};

namespace
{
array_const_ref<char> view_of(const array<unsigned char>& bytes, int32_t start, int32_t count) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()) + start, count};
}

int32_t find_text(array_const_ref<char> text, array_const_ref<char> needle) noexcept
{
    for (int32_t i = 0; i + needle.size() <= text.size(); ++i)
        if (std::memcmp(text.data() + i, needle.data(), size_t(needle.size())) == 0)
            return i;
    return -1;
}

// "http://" host [":" port] [path]; false for anything else.
bool split_url(array_const_ref<char> url, string& host, string& port, string& target)
{
    const array_const_ref<char> prefix("http://");
    if (url.size() <= prefix.size() || !array_const_ref<char>::equals_nocase(url.slice(0, prefix.size()), prefix))
        return false;
    const array_const_ref<char> rest = url.slice(prefix.size());
    int32_t slash = 0;
    while (slash < rest.size() && rest[slash] != '/')
        ++slash;
    const array_const_ref<char> authority = rest.slice(0, slash);
    target = slash < rest.size() ? string(rest.slice(slash)) : string("/");
    int32_t colon = -1;
    if (!authority.empty() && authority[0] == '[') {
        const int32_t close = find_text(authority, "]");
        if (close < 0)
            return false;
        host = string(authority.slice(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = find_text(authority, ":");
        host = string(colon < 0 ? authority : authority.slice(0, colon));
    }
    port = colon < 0 ? string("80") : string(authority.slice(colon + 1));
    if (host.empty() || port.empty())
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool send_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

int connect_to(client::exchange& x)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(x.host.c_str(), x.port.c_str(), &hints, &found) != 0) {
        x.error = formatted("Cannot resolve %{}.", x.host);
        return -1;
    }
    int fd = -1;
    timeval timeout{x.timeout_ms / 1000, (x.timeout_ms % 1000) * 1000};
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        x.error = formatted("Cannot connect to %{}:%{}.", x.host, x.port);
    return fd;
}

// Status line and headers; false when they do not parse.
bool parse_head(client::exchange& x, array_const_ref<char> head, int64_t& content_length)
{
    array_const_ref<char> rest = head;
    int32_t end = find_text(rest, "\r\n");
    const array_const_ref<char> status_line = end < 0 ? rest : rest.slice(0, end);
    if (status_line.size() < 12 || find_text(status_line, "HTTP/1.") != 0 || status_line[8] != ' ')
        return false;
    x.status_code = string(status_line.slice(9, 3));
    for (char c : x.status_code)
        if (c < '0' || c > '9')
            return false;
    content_length = -1;
    while (end >= 0) {
        rest = rest.slice(end + 2);
        end = find_text(rest, "\r\n");
        const array_const_ref<char> line = end < 0 ? rest : rest.slice(0, end);
        const int32_t colon = find_text(line, ":");
        if (colon <= 0)
            continue;
        client::header h{string(line.slice(0, colon).trim()), string(line.slice(colon + 1).trim())};
        if (array_const_ref<char>::equals_nocase(h.name, "Content-Length")) {
            content_length = 0;
            for (char c : h.value)
                content_length =
                    c >= '0' && c <= '9' && content_length < (int64_t(1) << 40) ? content_length * 10 + (c - '0') : -1;
        }
        x.headers.push_back(std::move(h));
    }
    return true;
}

void perform(client::exchange& x)
{
    const int fd = connect_to(x);
    if (fd < 0)
        return;
    if (!send_all(fd, x.request.data(), size_t(x.request.size())) ||
        !send_all(fd, reinterpret_cast<const char*>(x.body.data()), size_t(x.body.size()))) {
        x.error = "Cannot send the request.";
        ::close(fd);
        return;
    }
    array<unsigned char> received;
    int32_t head_end = -1;
    int64_t content_length = -1;
    for (;;) {
        unsigned char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            x.error = "No response.";
            break;
        }
        received.append(array_const_ref<unsigned char>(chunk, int32_t(n)));
        if (head_end < 0) {
            head_end = find_text(view_of(received, 0, received.size()), "\r\n\r\n");
            if (head_end >= 0 && !parse_head(x, view_of(received, 0, head_end), content_length)) {
                x.error = "Malformed response.";
                break;
            }
        }
        const int64_t body_size = head_end < 0 ? 0 : received.size() - (head_end + 4);
        if (n == 0 || (head_end >= 0 && content_length >= 0 && body_size >= content_length)) {
            if (head_end < 0) {
                x.error = "Malformed response.";
                break;
            }
            const int64_t kept = content_length >= 0 && content_length < body_size ? content_length : body_size;
            x.response_body.append(array_const_ref<unsigned char>(received.data() + head_end + 4, int32_t(kept)));
            x.responded = true;
            break;
        }
    }
    ::close(fd);
}

class work_message final : public qor::message
{
public:
    explicit work_message(shared_ptr<client::exchange> x) noexcept
        : qor::message(QOR_LOCATION), m_exchange(std::move(x))
    {
    }
    void run() override { perform(*m_exchange); }

private:
    shared_ptr<client::exchange> m_exchange;
};

class done_message final : public qor::message
{
public:
    done_message(shared_ptr<client::exchange> x, callback<void(client::exchange&)> finish) noexcept
        : qor::message(QOR_LOCATION), m_exchange(std::move(x)), m_finish(std::move(finish))
    {
    }
    void run() override { m_finish(*m_exchange); }

private:
    shared_ptr<client::exchange> m_exchange;
    callback<void(client::exchange&)> m_finish;
};
} // namespace

client::client(communicator2& owner, const request_settings& settings, const authentication& credentials)
    : m_owner(owner), m_settings(settings), m_authentication(credentials)
{
}

client::~client()
{
    if (m_in_flight)
        m_in_flight->owner = nullptr;
}

const string* client::response_header(array_const_ref<char> name) const noexcept
{
    for (const header& h : m_response_headers)
        if (array_const_ref<char>::equals_nocase(h.name, name))
            return &h.value;
    return nullptr;
}

bool client::post(array_const_ref<char> url, array_const_ref<unsigned char> body, completion done,
                  array_const_ref<header> headers)
{
    if (m_state != idle && m_state != finished) {
        m_errors.push_back(string("Bad state."));
        return false;
    }
    shared_ptr<exchange> x = make_shared<exchange>();
    string target;
    if (!split_url(url, x->host, x->port, target)) {
        m_errors.push_back(formatted("Cannot parse URL '%{}'.", url));
        return false;
    }
    x->owner = this;
    x->done = std::move(done);
    x->timeout_ms = m_settings.timeout_ms;
    x->body.append(body);
    const bool bracketed = find_text(x->host, ":") >= 0;
    format_append(x->request,
                  "POST %{} HTTP/1.1\r\nHost: %{}%{}%{}%{}%{}\r\nContent-Length: %{d}\r\nConnection: close\r\n", target,
                  bracketed ? "[" : "", x->host, bracketed ? "]" : "", x->port == "80" ? "" : ":",
                  x->port == "80" ? array_const_ref<char>() : array_const_ref<char>(x->port), body.size());
    for (const header& h : headers)
        format_append(x->request, "%{}: %{}\r\n", h.name, h.value);
    x->request.append("\r\n");

    m_previous_state = m_state;
    m_state = busy;
    m_in_flight = x;
    auto_ptr<qor::message> work(new work_message(x));
    auto_ptr<qor::message> completion_message(new done_message(x, callback<void(exchange&)>([](exchange& result) {
                                                                   if (result.owner)
                                                                       result.owner->finish(result);
                                                               })));
    if (m_owner.dispatcher())
        m_owner.dispatcher()->post_background_work(std::move(work), std::move(completion_message));
    else
        message_loop::post_background_work(std::move(work), std::move(completion_message));
    return true;
}

void client::finish(exchange& result)
{
    m_in_flight = shared_ptr<exchange>();
    m_previous_state = m_state;
    m_state = result.responded ? finished : failed;
    m_status_code = std::move(result.status_code);
    m_response_headers = std::move(result.headers);
    m_response_body = std::move(result.response_body);
    if (!result.error.empty())
        m_errors.push_back(std::move(result.error));
    result.owner = nullptr;
    completion done = std::move(result.done);
    if (done)
        done(*this);
}

void client::reconfigure(const request_settings& settings)
{
    if (m_state == busy)
        return;
    m_settings = settings;
    m_previous_state = m_state;
    m_state = idle;
    m_status_code = string();
    m_response_headers.clear();
    m_response_body.clear();
    m_errors.clear();
}
} // namespace qor::network::http
