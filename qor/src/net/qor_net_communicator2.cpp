#include "net/qor_net_communicator2.h"

namespace qor::network
{
communicator2::communicator2(shared_ptr<low_latency::communicator> sockets)
    : m_sockets(sockets ? std::move(sockets) : low_latency::make_platform_communicator()),
      m_detector(make_platform_interface_detector())
{
}

communicator2::~communicator2() = default;

bool communicator2::get_host_name(string&)
{
    return false;
}

bool communicator2::get_system_dns_servers(array<address>&)
{
    return false;
}

auto_ptr<handle> communicator2::system_lookup_aaaa(auto_ptr<string>, aaaa_callback)
{
    return auto_ptr<handle>();
}

auto_ptr<handle> communicator2::system_lookup_a(auto_ptr<string>, a_callback)
{
    return auto_ptr<handle>();
}

void communicator2::reload_hosts_file()
{
    if (!m_hosts.path().empty())
        m_hosts.reload(m_hosts.path());
}

void communicator2::set_hosts_file_path(const string& path)
{
    m_hosts.reload(path);
}
} // namespace qor::network
