// DNS messages written by hand for the DNS tests: names, record data and whole answers in wire form, and a name
// server that counts what it is asked.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_byte_reader.h"
#include "net/qor_net_address.h"
#include "qor_test_sockets.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace qor_test::dns_wire
{
inline std::string u16(uint32_t v)
{
    return {char((v >> 8) & 0xFF), char(v & 0xFF)};
}

inline std::string u32(uint32_t v)
{
    return u16(v >> 16) + u16(v);
}

// Uncompressed labels and the zero byte.
inline std::string name(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        out += char(end - start);
        out += text.substr(start, end - start);
        start = end + 1;
    }
    return out + '\0';
}

inline std::string ipv4(uint32_t v)
{
    return u32(v);
}

inline std::string ipv6(std::vector<uint16_t> groups)
{
    groups.resize(8);
    std::string out;
    for (uint16_t g : groups)
        out += u16(g);
    return out;
}

inline std::string srv(uint16_t priority, uint16_t weight, uint16_t port, const std::string& target)
{
    return u16(priority) + u16(weight) + u16(port) + name(target);
}

inline std::string character_string(const std::string& text)
{
    return char(text.size()) + text;
}

inline std::string naptr(uint16_t order, uint16_t preference, const std::string& flags, const std::string& services,
                         const std::string& regexp, const std::string& replacement)
{
    return u16(order) + u16(preference) + character_string(flags) + character_string(services) +
           character_string(regexp) + name(replacement);
}

// A query of one question with RD set, as a peer's readiness probe sends it.
inline std::string query(const std::string& question, uint16_t type, uint16_t id = 0xABCD)
{
    return u16(id) + u16(0x0100) + u16(1) + u16(0) + u16(0) + u16(0) + name(question) + u16(type) + u16(1);
}

struct record
{
    std::string owner{};
    uint16_t type = 1;
    uint32_t ttl = 300;
    std::string data{};
    uint16_t record_class = 1;
};

// An answer to one question: QR set, RD and RA set, the rcode in the low bits.
struct answer
{
    uint16_t id = 0;
    std::string question{};
    uint16_t question_type = 1;
    std::vector<record> answers{};
    std::vector<record> authorities{};
    std::vector<record> additionals{};
    uint16_t rcode = 0;
    bool with_question = true;

    std::string bytes() const
    {
        std::string out = u16(id) + u16(0x8180u | rcode) + u16(with_question ? 1 : 0) + u16(uint32_t(answers.size())) +
                          u16(uint32_t(authorities.size())) + u16(uint32_t(additionals.size()));
        if (with_question)
            out += name(question) + u16(question_type) + u16(1);
        for (const std::vector<record>* section : {&answers, &authorities, &additionals})
            for (const record& r : *section)
                out += name(r.owner) + u16(r.type) + u16(r.record_class) + u32(r.ttl) + u16(uint32_t(r.data.size())) +
                       r.data;
        return out;
    }
};

inline qor::array_const_ref<unsigned char> view(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

inline qor::network::address server(uint32_t ipv4, uint16_t port = 53)
{
    qor::network::address a;
    a.ipv4 = ipv4;
    a.port = port;
    return a;
}

// The name and type of a query's first question; false when the datagram holds none.
inline bool read_question(const std::string& datagram, uint16_t& id, std::string& question, uint16_t& type)
{
    qor::byte_reader in(view(datagram));
    uint16_t count = 0;
    if (!in.u16(id) || !in.skip(2) || !in.u16(count) || count == 0 || !in.skip(6))
        return false;
    std::string out;
    for (uint8_t length = 0; in.u8(length) && length != 0;) {
        qor::array_const_ref<unsigned char> label;
        if (length > 63 || !in.take(length, label))
            return false;
        if (!out.empty())
            out += '.';
        out.append(reinterpret_cast<const char*>(label.data()), size_t(label.size()));
    }
    if (!in.u16(type))
        return false;
    question = std::move(out);
    return true;
}

// A name server on 127.0.0.1 that counts the questions it is asked, by name, and answers each A question with
// one address. The test serves it between the loop's messages, from its own thread; the socket never blocks.
class counting_name_server
{
public:
    explicit counting_name_server(uint32_t answered_ipv4 = 0xC0000201, uint32_t ttl = 300)
        : m_answered(answered_ipv4), m_ttl(ttl)
    {
    }

    // 0 when the socket could not be bound.
    uint16_t port() const noexcept { return m_socket.port(); }
    qor::network::address address() const { return server(0x7F000001, m_socket.port()); }
    // The questions asked for the name so far, of any type.
    int asked(const std::string& name) const
    {
        const auto found = m_asked.find(name);
        return found == m_asked.end() ? 0 : found->second;
    }

    // Answers every query waiting now.
    void serve()
    {
        char buffer[1500];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(m_socket.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                return;
            uint16_t id = 0;
            uint16_t type = 0;
            std::string question;
            if (!read_question(std::string(buffer, size_t(got)), id, question, type))
                continue;
            ++m_asked[question];
            answer reply{.id = id, .question = question, .question_type = type};
            if (type == 1)
                reply.answers.push_back({question, 1, m_ttl, ipv4(m_answered)});
            const std::string bytes = reply.bytes();
            ::sendto(m_socket.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }

private:
    qor::test::udp_loopback m_socket{SOCK_NONBLOCK};
    uint32_t m_answered;
    uint32_t m_ttl;
    std::map<std::string, int> m_asked;
};
} // namespace qor_test::dns_wire
