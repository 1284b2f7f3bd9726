// A small HTTP server on 127.0.0.1 for client tests: answers from a script and records the requests.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor_test
{
// Answers each connection with the next scripted response (the last one repeats) and records the requests.
class script_server
{
public:
    struct request
    {
        std::string line;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        std::string header(const std::string& name) const
        {
            for (const auto& h : headers)
                if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                    return h.second;
            return "<none>";
        }
    };

    explicit script_server(std::vector<std::string> responses) : m_responses(std::move(responses))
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
    ~script_server()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    std::vector<request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string received;
            char chunk[4096];
            size_t head_end = std::string::npos;
            size_t content_length = 0;
            while (head_end == std::string::npos || received.size() < head_end + 4 + content_length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                received.append(chunk, size_t(n));
                if (head_end == std::string::npos && (head_end = received.find("\r\n\r\n")) != std::string::npos) {
                    std::string head = received.substr(0, head_end);
                    for (char& c : head)
                        c = char(std::tolower((unsigned char)c));
                    const size_t at = head.find("\r\ncontent-length:");
                    content_length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
                }
            }
            request r;
            if (head_end != std::string::npos) {
                std::string head = received.substr(0, head_end);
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
                r.body = received.substr(head_end + 4);
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const size_t index =
                    m_requests.size() < m_responses.size() ? m_requests.size() : m_responses.size() - 1;
                answer = m_responses[index];
                m_requests.push_back(r);
            }
            const std::string response = "HTTP/1.1 " + answer + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)!::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::vector<std::string> m_responses;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<request> m_requests;
    std::thread m_thread;
};

} // namespace qor_test
