#include "net/qor_net_low_latency_sockets.h"

#include "core/qor_format.h"

#include <algorithm>
#include <iterator>

namespace qor::network::low_latency
{
namespace
{
template <size_t N>
array_const_ref<char> name_in(const array_const_ref<char> (&names)[N], int32_t value) noexcept
{
    return value >= 0 && value < int32_t(N) ? names[value] : array_const_ref<char>("???");
}
} // namespace

array_const_ref<char> result_code_name(result_code code) noexcept
{
    static constexpr array_const_ref<char> names[] = {"no_error",         "general",
                                                      "would_block",      "message_too_long",
                                                      "network_unreachable", "host_unreachable"};
    return name_in(names, int32_t(code));
}

array_const_ref<char> datagram_protocol_name(int32_t protocol) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Unspecified", "ICMP", "UDP"};
    return name_in(names, protocol);
}

array_const_ref<char> stream_protocol_name(int32_t protocol) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Unspecified", "SASL", "TCP", "TLS"};
    return name_in(names, protocol);
}

string socket_flags_text(uint32_t flags)
{
    struct named
    {
        uint32_t bit;
        array_const_ref<char> name;
    };
    static constexpr named names[] = {{socket_flags::read_would_block, "read_would_block"},
                                      {socket_flags::write_would_block, "write_would_block"},
                                      {socket_flags::posted_flags_changed, "posted_flags_changed"},
                                      {socket_flags::error, "error"}};
    string out;
    for (const named& n : names) {
        if ((flags & n.bit) != 0)
            out.append(n.name).push_back(' ');
    }
    if ((flags & ~uint32_t(0x7F)) != 0)
        out.append("custom_flags ");
    format_append(out, "0x%{08X}", flags);
    return out;
}

void communicator::set_type_of_service(int32_t traffic_class, int32_t type_of_service)
{
    thread::mutex::lock hold(m_lock);
    int32_t at = 0;
    while (at < m_traffic_classes.size() && m_traffic_classes[at].traffic_class < traffic_class)
        ++at;
    if (at < m_traffic_classes.size() && m_traffic_classes[at].traffic_class == traffic_class)
        m_traffic_classes[at].type_of_service = type_of_service;
    else
        m_traffic_classes.insert(at, traffic_class_entry{traffic_class, type_of_service});
}

int32_t communicator::type_of_service(int32_t traffic_class)
{
    thread::mutex::lock hold(m_lock);
    const traffic_class_entry* begin = m_traffic_classes.begin();
    const traffic_class_entry* end = m_traffic_classes.end();
    const traffic_class_entry* found = std::lower_bound(
        begin, end, traffic_class, [](const traffic_class_entry& e, int32_t c) { return e.traffic_class < c; });
    return found != end && found->traffic_class == traffic_class ? found->type_of_service : 0;
}
} // namespace qor::network::low_latency
