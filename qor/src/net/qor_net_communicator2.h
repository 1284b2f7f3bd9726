// The network communicator: what the system supplies (host name, DNS servers, lookups), the hosts file
// and the interface detector.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_hosts_file_reader.h"
#include "net/qor_net_interfaces.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_socket.h"

namespace qor::network
{
class communicator2
{
public:
    // The sockets at the bottom of every stack, over the platform's stream and datagram sockets.
    class tcp_socket;
    class udp_socket;
    using notify_message = socket::notify_msg;

    using a_callback = callback<void(auto_ptr<string> name, auto_ptr<array<dns::a::record>> records)>;
    using aaaa_callback = callback<void(auto_ptr<string> name, auto_ptr<array<dns::aaaa::record>> records)>;

    // Creates the interface detector, and the platform's low-latency communicator when none is given.
    explicit communicator2(shared_ptr<low_latency::communicator> sockets = shared_ptr<low_latency::communicator>());
    communicator2(const communicator2&) = delete;
    communicator2& operator=(const communicator2&) = delete;
    virtual ~communicator2();

    virtual bool get_host_name(string& out);
    // Appends the configured servers; port 0 stands for the DNS port.
    virtual bool get_system_dns_servers(array<address>& servers);
    // The system resolver's lookups; an empty handle when there is none. Destroying the handle cancels.
    virtual auto_ptr<handle> system_lookup_aaaa(auto_ptr<string> name, aaaa_callback done);
    virtual auto_ptr<handle> system_lookup_a(auto_ptr<string> name, a_callback done);
    // Reads the hosts file again when its last-modified time has changed.
    virtual void reload_hosts_file();

    // Stores the path and loads the file at once.
    void set_hosts_file_path(const string& path);
    const hosts_file_reader& hosts() const noexcept { return m_hosts; }
    const shared_ptr<interface_detector_base>& interface_detector() const noexcept { return m_detector; }
    const shared_ptr<low_latency::communicator>& sockets() const noexcept { return m_sockets; }

private:
    shared_ptr<low_latency::communicator> m_sockets;
    hosts_file_reader m_hosts;
    shared_ptr<interface_detector_base> m_detector;
};
} // namespace qor::network
