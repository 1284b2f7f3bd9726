// A small HTTP server on 127.0.0.1 for client tests: answers from a script and records the requests; and a
// TLS front for it, for https.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor_test
{
// Answers each request with the next scripted reply (the last one repeats) and records the requests.
class script_server
{
public:
    struct request
    {
        std::string line;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Whether the request came on a connection that had carried one before.
        bool kept = false;

        std::string header(const std::string& name) const
        {
            for (const auto& h : headers)
                if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                    return h.second;
            return "<none>";
        }
    };

    struct reply
    {
        // Sent as it stands.
        std::string bytes;
        // Read the next request on the same connection; otherwise close it.
        bool keep_open = false;
        // Answer "Expect: 100-continue" before the body is read.
        bool continue_first = true;
        // End the connection with a reset instead of a close.
        bool reset = false;
        // After the bytes, neither answer nor close until the client goes or the server ends.
        bool hold = false;
        // Reply at once, before any request arrived.
        bool without_request = false;
        // Reply once the head is in, without waiting for the body (which is then not recorded).
        bool before_body = false;
        // Reply once 64 KiB of the body are in (or all of it, when shorter), reading no more: the recorded
        // body is that part.
        bool mid_body = false;
        // Wait with the bytes until the test releases one reply.
        bool await_release = false;
        // After the bytes, `repeated` again and again up to this many bytes, sent as it goes until they are out
        // or the client goes: a large or endless body that the server never holds.
        std::string repeated{};
        int64_t repeated_bytes = 0;
    };

    // A status line (with header lines after it when wanted): sent with a two-byte body, then the
    // connection closes.
    static reply status(const std::string& line)
    {
        return reply{"HTTP/1.1 " + line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"};
    }

    explicit script_server(const std::vector<std::string>& responses) : script_server(replies_of(responses), nullptr) {}
    explicit script_server(std::initializer_list<reply> replies) : script_server(std::vector<reply>(replies), nullptr)
    {
    }
    // Answers each request with what the responder makes of it (called on the server's thread); the other
    // switches of a reply keep their defaults.
    using responder = std::function<reply(const request&)>;
    explicit script_server(responder answer) : script_server(std::vector<reply>{reply{}}, nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responder = std::move(answer);
    }
    // Serves every connection at once, each on a thread of its own.
    struct concurrent_t
    {};
    static constexpr concurrent_t concurrent{};
    script_server(std::initializer_list<reply> replies, concurrent_t)
        : script_server(std::vector<reply>(replies), nullptr, true)
    {
    }
    ~script_server()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_released.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        for (std::thread& t : m_connection_threads)
            t.join();
        ::close(m_listener);
    }

    // Lets one reply that awaits release go out.
    void release(int count = 1)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_releases += count;
        }
        m_released.notify_all();
    }

    int port() const { return m_port; }
    std::vector<request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    int connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

private:
    // The second parameter keeps a braced list of two status texts from reading as an iterator pair.
    script_server(std::vector<reply> replies, std::nullptr_t, bool each_on_a_thread = false)
        : m_replies(std::move(replies)), m_concurrent(each_on_a_thread)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    static std::vector<reply> replies_of(const std::vector<std::string>& responses)
    {
        std::vector<reply> out;
        for (const std::string& r : responses)
            out.push_back(status(r));
        return out;
    }

    static bool send_all(int fd, const std::string& bytes)
    {
        return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    static void send_repeated(int fd, const reply& answer)
    {
        for (int64_t left = answer.repeated.empty() ? 0 : answer.repeated_bytes; left > 0;) {
            const size_t n = size_t(std::min<int64_t>(left, int64_t(answer.repeated.size())));
            if (::send(fd, answer.repeated.data(), n, MSG_NOSIGNAL) != ssize_t(n))
                return;
            left -= int64_t(n);
        }
    }

    // Appends what arrives; false at the end of the stream.
    static bool receive(int fd, std::string& received)
    {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        received.append(chunk, size_t(n));
        return true;
    }

    static size_t content_length_of(const std::string& head)
    {
        std::string lower = head;
        for (char& c : lower)
            c = char(std::tolower((unsigned char)c));
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    }

    static request parse_head(const std::string& head)
    {
        request r;
        size_t start = 0;
        for (size_t end; start <= head.size(); start = end + 2) {
            end = head.find("\r\n", start);
            if (end == std::string::npos)
                end = head.size();
            const std::string line = head.substr(start, end - start);
            if (r.line.empty())
                r.line = line;
            else if (const size_t colon = line.find(": "); colon != std::string::npos)
                r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        return r;
    }

    const reply& next_reply(request r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t index = m_answered < m_replies.size() ? m_answered : m_replies.size() - 1;
        ++m_answered;
        if (m_responder) {
            m_made.push_back(m_responder(r));
            m_requests.push_back(std::move(r));
            return m_made.back();
        }
        if (!r.line.empty() || !r.body.empty() || !m_replies[index].without_request)
            m_requests.push_back(std::move(r));
        return m_replies[index];
    }

    // One connection: requests and replies until a reply ends it or the client goes.
    void serve_connection(int fd)
    {
        std::string received;
        bool kept = false;
        for (;;) {
            const reply* answer = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const size_t index = m_answered < m_replies.size() ? m_answered : m_replies.size() - 1;
                if (m_replies[index].without_request)
                    answer = &m_replies[index];
            }
            if (answer) {
                next_reply(request{});
            } else {
                size_t head_end;
                while ((head_end = received.find("\r\n\r\n")) == std::string::npos)
                    if (!receive(fd, received)) {
                        if (!received.empty())
                            next_reply(parse_head(received));
                        return;
                    }
                request r = parse_head(received.substr(0, head_end));
                r.kept = kept;
                const size_t length = content_length_of(received.substr(0, head_end + 2));
                received.erase(0, head_end + 4);
                size_t index;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    index = m_answered < m_replies.size() ? m_answered : m_replies.size() - 1;
                }
                if (m_replies[index].before_body) {
                    answer = &next_reply(std::move(r));
                    send_all(fd, answer->bytes);
                    std::string ignored;
                    while (receive(fd, ignored))
                        ignored.clear();
                    return;
                }
                if (length > 0 && received.empty() && m_replies[index].continue_first &&
                    strcasecmp(r.header("Expect").c_str(), "100-continue") == 0)
                    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                const size_t wanted = m_replies[index].mid_body ? std::min<size_t>(length, 65536) : length;
                while (received.size() < wanted)
                    if (!receive(fd, received))
                        break;
                r.body = received.substr(0, length);
                received.erase(0, std::min(length, received.size()));
                answer = &next_reply(std::move(r));
            }
            if (answer->await_release) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_released.wait(lock, [&] { return m_releases > 0 || m_ending; });
                if (m_ending)
                    return;
                --m_releases;
            }
            send_all(fd, answer->bytes);
            send_repeated(fd, *answer);
            if (answer->reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                return;
            }
            if (answer->hold) {
                std::string ignored;
                while (receive(fd, ignored))
                    ignored.clear();
                return;
            }
            if (!answer->keep_open)
                return;
            kept = true;
        }
    }

    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_connections;
                m_open.push_back(fd);
                if (m_ending)
                    ::shutdown(fd, SHUT_RDWR);
            }
            if (m_concurrent)
                m_connection_threads.emplace_back([this, fd] { serve_and_close(fd); });
            else
                serve_and_close(fd);
        }
    }

    void serve_and_close(int fd)
    {
        serve_connection(fd);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
        }
        ::close(fd);
    }

    std::vector<reply> m_replies;
    responder m_responder;
    // What the responder made; a deque keeps each in place while it is sent.
    std::deque<reply> m_made;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<request> m_requests;
    size_t m_answered = 0;
    int m_connections = 0;
    std::vector<int> m_open;
    bool m_ending = false;
    const bool m_concurrent = false;
    int m_releases = 0;
    std::condition_variable m_released;
    std::vector<std::thread> m_connection_threads;
    std::thread m_thread;
};

// socat ending TLS on a free 127.0.0.1 port in front of a plain server's port, with a self-signed
// certificate for localhost made once per process; each client connection gets a connection of its own to
// the server.
class tls_front
{
public:
    explicit tls_front(int backend_port)
        : m_peer([&] {
              qor::test::peer::settings s;
              s.command = {"socat",
                           "OPENSSL-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                               certificate().path("cert.pem") + ",key=" + certificate().path("key.pem"),
                           "TCP:127.0.0.1:" + std::to_string(backend_port)};
              s.package = "socat";
              return s;
          }())
    {
    }

    qor::test::peer& peer() { return m_peer; }
    uint16_t port() const { return m_peer.port(); }
    // False when the certificate could not be made.
    static bool made()
    {
        static const bool made =
            qor::test::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                    certificate().path("key.pem"), "-out", certificate().path("cert.pem"), "-subj",
                                    "/CN=localhost", "-days", "2"},
                                   certificate() / "req.out", certificate() / "req.err") == 0;
        return made;
    }

private:
    static const qor::test::temp_folder& certificate()
    {
        static const qor::test::temp_folder folder;
        return folder;
    }

    qor::test::peer m_peer;
};

#define QOR_START_TLS_FRONT(front)                                                                                     \
    do {                                                                                                               \
        QOR_REQUIRE_PEER_PROGRAM((front).peer());                                                                      \
        ASSERT_TRUE((front).made());                                                                                   \
        ASSERT_TRUE((front).peer().start());                                                                           \
    } while (0)

} // namespace qor_test
