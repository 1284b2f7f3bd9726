#include "net/qor_net_dns.h"

#include "core/qor_incident.h"
#include "net/qor_net_socket_options.h"

namespace qor::network::dns
{
array_const_ref<char> type_name(record_type type) noexcept
{
    switch (type) {
    case 1:
        return "A";
    case 2:
        return "NS";
    case 5:
        return "CNAME";
    case 6:
        return "SOA";
    case 11:
        return "WKS";
    case 12:
        return "PTR";
    case 13:
        return "HINFO";
    case 14:
        return "MINFO";
    case 15:
        return "MX";
    case 16:
        return "TXT";
    case 28:
        return "AAAA";
    case 33:
        return "SRV";
    case 35:
        return "NAPTR";
    case 41:
        return "OPT";
    case 46:
        return "RRSIG";
    case 48:
        return "DNSKEY";
    case 252:
        return "AXFR";
    case 253:
        return "MAILB";
    case 255:
        return "ALL";
    default:
        return "!!!";
    }
}

array_const_ref<char> result_name(result value) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Success", "Invalid Name", "Logic Error", "Invalid Answer",
                                                      "Timeout"};
    return table_name(names, int32_t(value));
}

void client::set_options(const options& replacement)
{
    m_options.nameservers = replacement.nameservers;
    m_options.dnssec_ok = replacement.dnssec_ok;
    ensure_valid_options();
}

void client::ensure_valid_options()
{
    incident::hidden::log log = incident::log_error(QOR_LOCATION);
    if (log.entry)
        log.message("qor::network::dns::client::ensure_valid_options\n"
                    "Removed the following invalid nameserver entries without an IP address:");
    bool removed = false;
    int32_t kept = 0;
    array<address>& servers = m_options.nameservers;
    for (int32_t i = 0; i < servers.size(); ++i) {
        if (servers[i].ipv4 == 0 && servers[i].ipv6.is_zero()) {
            removed = true;
            if (log.entry) {
                string line("\n");
                servers[i].append_text(line);
                log.message(line);
            }
            continue;
        }
        if (kept != i)
            servers[kept] = std::move(servers[i]);
        ++kept;
    }
    servers.pop_back(servers.size() - kept);
    if (!removed)
        log.dismiss();
}
} // namespace qor::network::dns
