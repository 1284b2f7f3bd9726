// DNS messages written by hand for the DNS tests: names, record data and whole answers in wire form.
#pragma once

#include "core/qor_array_ref.h"
#include "net/qor_net_address.h"

#include <cstdint>
#include <string>
#include <vector>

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
} // namespace qor_test::dns_wire
